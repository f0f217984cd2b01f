/*
 * Builds a tree node that stacks its visible children under a face and folds them away on a click.
 * A click reaches clicked through the receptors, toggle flips collapsed and the children's visible
 * values, and the next Organize turns those into positions and extents. Draw paints the face and
 * the control itself. Installing a part through UpgradeVisual or UpgradeControl applies the stored
 * inputStopped or collapsed state to it, so those fields must be set first.
 */
#include "Outline.h"

#include "../Tree/NodeParts.h"

#include <kaleon/Module.h>

#include <GL/gl.h>

#include <algorithm>

using kaleon::node::dropPart;
using kaleon::node::installPart;
using kaleon::node::releaseReceptor;

namespace {

// The receptors are registered with this selector, so it must stay the same string under which the
// class registers the clicked handler.
const SEL kClicked = sel_registerName("clicked:Abs:Receiver:ER:");

// The control's sign follows the node's state (when the control is a captioned kind).
void showState(Outline* node) { send(send(node->control, Text_), setasciistring_, node->collapsed ? "+" : "-"); }

}  // namespace

KALEON_MODULE_CLASS(Outline) {
    cls.ivar("collapsed", &Outline::collapsed)
        .ivar("visual", &Outline::visual)
        .ivar("control", &Outline::control)
        .ivar("inputStopped", &Outline::inputStopped)
        .ivar("indent", &Outline::indent)
        .ivar("spacing", &Outline::spacing)
        .ivar("extentw", &Outline::extentw)
        .ivar("extenth", &Outline::extenth)
        .ivar("faceCursor", &Outline::faceCursor)
        .ivar("facePass", &Outline::facePass)
        .ivar("controlCursor", &Outline::controlCursor)
        .ivar("controlPass", &Outline::controlPass)
        .method<&Outline::init>(init_)
        .method<&Outline::dealloc>(dealloc_)
        .method<&Outline::UpgradeVisual>(UpgradeVisual_)
        .method<&Outline::UpgradeControl>(UpgradeControl_)
        .method<&Outline::newchild>(newchild_)
        .method<&Outline::collapse>(collapse_)
        .method<&Outline::expand>(expand_)
        .method<&Outline::toggle>(toggle_)
        .method<&Outline::StopInput>(StopInput_)
        .handler<&Outline::clicked>("clicked:Abs:Receiver:ER:")
        .method<&Outline::Organize>(Organize_)
        .method<&Outline::Draw>(Draw_)
        .method<&Outline::Width>(Width_)
        .method<&Outline::Height>(Height_)
        .method<&Outline::getVisual>(Visual_)
        .method<&Outline::encodeWithCoder>(encodeWithCoder_)
        .method<&Outline::initWithCoder>(initWithCoder_);
}

id Outline::init() {
    if (!sendSuper<Outline>(this, init_)) return nullptr;
    collapsed = 0;
    inputStopped = 0;
    indent = 14.0f;
    spacing = 2.0f;
    auto* face = static_cast<Caption*>(send(objc_getClass("Caption"), new_));
    if (face) face->minWidth = 20.0f;
    // A refused part stays with the caller, hence the release.
    if (!UpgradeVisual(face)) send(face, release_);
    Construct* sign = kaleon::node::makeSign("-");
    if (!UpgradeControl(sign)) send(sign, release_);
    // These receptors are registered on the node, not on the face, so replacing the face later
    // needs no new registration.
    kaleon::node::registerClicks(this, this, kClicked, faceCursor, facePass);
    return this;
}

void Outline::dealloc() {
    // Receptors go first, before the control that two of them were registered on.
    for (EventReceptor** er : {&faceCursor, &facePass, &controlCursor, &controlPass}) releaseReceptor(*er);
    dropPart(this, visual);
    dropPart(this, control);
    sendSuper<Outline>(this, dealloc_);
}

bool Outline::UpgradeVisual(Construct* c) {
    if (!installPart(this, visual, c, nullptr)) return false;
    // A face installed after StopInput is stopped too, so the setting survives a change of face.
    if (inputStopped) send(visual, StopInput_);
    return true;
}

bool Outline::UpgradeControl(Construct* c) {
    if (!installPart(this, control, c, nullptr)) return false;
    // The old receptors were made for the previous control; new ones are registered for the one
    // just installed.
    releaseReceptor(controlCursor);
    releaseReceptor(controlPass);
    kaleon::node::registerClicks(control, this, kClicked, controlCursor, controlPass);
    showState(this);
    return true;
}

Construct* Outline::newchild() {
    // Created from isa, so a subclass gets children of its own class.
    auto* node = static_cast<Construct*>(send(isa, new_));
    if (!node) return nullptr;
    // Last whatever the children's sort keys: a new child goes after those with its own key.
    if (Construct* last = send(this, LastChild_)) node->organizationFlag = last->organizationFlag;
    if (!send(this, AddChild_, node)) {
        send(node, release_);
        return nullptr;
    }
    // A child added to a closed node starts hidden, as collapse would have left it.
    if (collapsed) node->visible = 0.0f;
    return node;
}

void Outline::collapse() {
    collapsed = 1;
    // Just the direct children change. Deeper nodes keep their own visible and collapsed values,
    // so a branch reopens with its inner folding intact.
    for (Construct* c = childConstruct; c; c = c->siblingConstruct) c->visible = 0.0f;
    showState(this);
}

void Outline::expand() {
    collapsed = 0;
    for (Construct* c = childConstruct; c; c = c->siblingConstruct) c->visible = 1.0f;
    showState(this);
}

void Outline::toggle() {
    if (collapsed) expand();
    else collapse();
}

// The face's own clicks go too (an editable face stops editing), so that the whole face is the
// owner's to click.
void Outline::StopInput() {
    inputStopped = 1;
    releaseReceptor(faceCursor);
    releaseReceptor(facePass);
    send(visual, StopInput_);
}

void Outline::clicked(int32_t, id, Construct* receiver) {
    if (!childConstruct) return;  // nothing to open or close
    // Covers a face click that still arrives after StopInput has released the receptors.
    if (receiver == this && inputStopped) return;
    // The null test keeps a missing receiver from matching a missing control.
    if (receiver == this || (receiver && receiver == control)) toggle();
}

void Outline::Organize() {
    // Hides again those children that were made visible or added by other means while the node was
    // closed.
    if (collapsed)
        for (Construct* c = childConstruct; c; c = c->siblingConstruct) c->visible = 0.0f;
    // The parts are organized before their sizes are read below.
    send(visual, OrganizeAll_);
    kaleon::node::organizeSign(control);

    const float faceWidth = send(visual, Width_), faceHeight = send(visual, Height_);
    float listHeight = 0, listWidth = 0;
    for (Construct* c = childConstruct; c; c = c->siblingConstruct) {
        if (c->visible == 0.0f) continue;
        // With a face 20 high, children 10 and 30 high and spacing 2, listHeight becomes 12 + 32 =
        // 44 and extenth 64.
        listHeight += spacing + send(c, Height_);
        listWidth = std::max(listWidth, send(c, Width_));
    }
    extenth = faceHeight + listHeight;
    extentw = indent + std::max(faceWidth, listWidth);
    if (visual) {
        visual->posx = indent;
        visual->posy = extenth - faceHeight;
    }
    if (control) {
        control->visible = childConstruct ? 1.0f : 0.0f;
        // Centres the control in the indent: width 8 in 14 gives (14 - 8) / 2 = 3. A control wider
        // than the indent starts at 0.
        control->posx = std::max(0.0f, (indent - send(control, Width_)) / 2);
        control->posy = extenth - (faceHeight + send(control, Height_)) / 2;
        control->posz = 0.5f;
    }
    // In the same example top starts at 44; the first child goes to 44 - 12 = 32 and the second to
    // 32 - 32 = 0, the node's bottom edge.
    float top = extenth - faceHeight;
    for (Construct* c = childConstruct; c; c = c->siblingConstruct) {
        if (c->visible == 0.0f) continue;
        top -= spacing + send(c, Height_);
        c->posx = indent;
        c->posy = top;
    }
    sendSuper<Outline>(this, Organize_);
}

void Outline::Draw(int pass) {
    send(visual, EncapsulatedFullDraw_, pass);  // an interactive face takes its own clicks
    if (!control || control->visible == 0.0f) return;
    glPushMatrix();
    if (pass == kaleon::PickPass) {
        // The name has to be loaded before the control is drawn, so that OpenGL records hits on it
        // under that name. The flag serves this one pass and is then cleared.
        glLoadName(static_cast<GLuint>(control->eventFlag));
        control->eventFlag = 0;
    }
    kaleon::applyLocalTransform(control);
    send(control, Draw_, pass);
    glPopMatrix();
}

void Outline::encodeWithCoder(NSCoder* coder) {
    sendSuper<Outline>(this, encodeWithCoder_, coder);
    send(this, encodeScalarsWithCoder_Class_, coder, kaleon::classOf<Outline>());
    send(coder, encodeObject_forKey_, visual, kaleon::str("visual"));
    send(coder, encodeObject_forKey_, control, kaleon::str("control"));
}

id Outline::initWithCoder(NSCoder* coder) {
    // Plain values come first because the Upgrade calls below read collapsed and inputStopped.
    send(this, initScalarsWithCoder_Class_, coder, kaleon::classOf<Outline>());
    visual = control = nullptr;
    // Cleared because UpgradeControl releases whatever the control's two slots hold.
    faceCursor = facePass = controlCursor = controlPass = nullptr;
    // The decoded parts name this node as their owner already: installed afresh, with receptors.
    Construct* face = kaleon::freeDecodedPart(this, coder, "visual", nullptr);
    if (face && !UpgradeVisual(face)) send(face, release_);
    Construct* sign = kaleon::freeDecodedPart(this, coder, "control", nullptr, {visual});
    if (sign && !UpgradeControl(sign)) send(sign, release_);
    // A node archived after StopInput comes back without face receptors.
    if (!inputStopped) kaleon::node::registerClicks(this, this, kClicked, faceCursor, facePass);
    return sendSuper<Outline>(this, initWithCoder_, coder);
}

KALEON_MODULE(Outline, "Caption/Caption.dylib", "KaleonPassthrough/KaleonPassthrough.dylib",
              "KaleonCursor/KaleonCursor.dylib") {
    module.add<Outline>();
}
