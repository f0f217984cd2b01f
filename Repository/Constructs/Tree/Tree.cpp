/*
 * Lays out a node as a face on the left with its visible children in a column on the right, joined
 * to it by lines, and opens or closes it through two small controls. The Upgrade methods install
 * the owned parts, for init and for decoding alike, and tie click receptors to the controls. A
 * click ends in expand or collapse, which set `collapsed` and the children's visible flags.
 * Organize turns those flags into positions, the extents and the choice of control, and Draw
 * relies on its results, so Organize has to run after a change before the drawing is right.
 */
#include "Tree.h"

#include "NodeParts.h"

#include <kaleon/scene/Geometry.h>
#include <kaleon/Module.h>

#include <GL/gl.h>

#include <algorithm>

using kaleon::node::drawControl;
using kaleon::node::dropPart;
using kaleon::node::installPart;
using kaleon::node::releaseReceptor;

namespace {

// The receptors call back by this selector, so its text must stay the same as the handler's in the
// class table below.
const SEL kControlClicked = sel_registerName("controlClicked:Abs:Receiver:ER:");

}  // namespace

KALEON_MODULE_CLASS(Tree) {
    cls.ivar("collapsed", &Tree::collapsed)
        .ivar("visual", &Tree::visual)
        .ivar("branch", &Tree::branch)
        .ivar("expander", &Tree::expander)
        .ivar("collapser", &Tree::collapser)
        .ivar("hgap", &Tree::hgap)
        .ivar("vgap", &Tree::vgap)
        .ivar("extentw", &Tree::extentw)
        .ivar("extenth", &Tree::extenth)
        .ivar("expanderCursor", &Tree::expanderCursor)
        .ivar("expanderPass", &Tree::expanderPass)
        .ivar("collapserCursor", &Tree::collapserCursor)
        .ivar("collapserPass", &Tree::collapserPass)
        .method<&Tree::init>(init_)
        .method<&Tree::dealloc>(dealloc_)
        .method<&Tree::UpgradeVisual>(UpgradeVisual_)
        .method<&Tree::UpgradeBranch>(UpgradeBranch_)
        .method<&Tree::UpgradeExpander>(UpgradeExpander_)
        .method<&Tree::UpgradeCollapser>(UpgradeCollapser_)
        .method<&Tree::newchild>(newchild_)
        .method<&Tree::collapse>(collapse_)
        .method<&Tree::expand>(expand_)
        .method<&Tree::toggle>(toggle_)
        .method<&Tree::HasChildren>(HasChildren_)
        .handler<&Tree::controlClicked>("controlClicked:Abs:Receiver:ER:")
        .method<&Tree::Organize>(Organize_)
        .method<&Tree::Draw>(Draw_)
        .method<&Tree::Width>(Width_)
        .method<&Tree::Height>(Height_)
        .method<&Tree::getVisual>(Visual_)
        .method<&Tree::getBranch>(Branch_)
        .method<&Tree::encodeWithCoder>(encodeWithCoder_)
        .method<&Tree::initWithCoder>(initWithCoder_);
}

id Tree::init() {
    if (!sendSuper<Tree>(this, init_)) return nullptr;
    collapsed = 0;
    hgap = 30.0f;
    vgap = 4.0f;
    auto* face = static_cast<Caption*>(send(objc_getClass("Caption"), new_));
    if (face) face->minWidth = 20.0f;
    // An installed part takes over the reference from new; a refused one still belongs to the
    // caller, hence the release. The other three parts follow the same rule.
    if (!UpgradeVisual(face)) send(face, release_);
    Construct* line = static_cast<Construct*>(send(objc_getClass("Panel"), new_));
    send(line, r_g_b_, 0.8f, 0.8f, 0.8f);
    send(line, w_h_, 1.0f, 2.0f);
    if (!UpgradeBranch(line)) send(line, release_);
    Construct* plus = kaleon::node::makeSign("+");
    if (!UpgradeExpander(plus)) send(plus, release_);
    Construct* minus = kaleon::node::makeSign("-");
    if (!UpgradeCollapser(minus)) send(minus, release_);
    return this;
}

void Tree::dealloc() {
    // The receptors go before the controls they were made for. The parts in turn go before the
    // superclass's dealloc, because dropPart still sends Decapsulate to this node.
    for (EventReceptor** er : {&expanderCursor, &expanderPass, &collapserCursor, &collapserPass}) releaseReceptor(*er);
    dropPart(this, visual);
    dropPart(this, branch);
    dropPart(this, expander);
    dropPart(this, collapser);
    sendSuper<Tree>(this, dealloc_);
}

bool Tree::UpgradeVisual(Construct* c) { return installPart(this, visual, c, nullptr); }

// Unlike the other parts, which may be any construct, the branch must be a Panel: Draw stretches
// it by writing its width.
bool Tree::UpgradeBranch(Construct* panel) { return installPart(this, branch, panel, "Panel"); }

bool Tree::UpgradeExpander(Construct* c) {
    // A refusal returns before the receptors are touched, so the old control keeps working. After
    // a success the old receptors must be released first, since registerClicks overwrites both
    // pointers.
    if (!installPart(this, expander, c, nullptr)) return false;
    releaseReceptor(expanderCursor);
    releaseReceptor(expanderPass);
    kaleon::node::registerClicks(expander, this, kControlClicked, expanderCursor, expanderPass);
    return true;
}

bool Tree::UpgradeCollapser(Construct* c) {
    if (!installPart(this, collapser, c, nullptr)) return false;
    releaseReceptor(collapserCursor);
    releaseReceptor(collapserPass);
    kaleon::node::registerClicks(collapser, this, kControlClicked, collapserCursor, collapserPass);
    return true;
}

Construct* Tree::newchild() {
    auto* node = static_cast<Construct*>(send(isa, new_));
    if (!node) return nullptr;
    // Last whatever the children's sort keys: a new child goes after those with its own key.
    if (Construct* last = send(this, LastChild_)) node->organizationFlag = last->organizationFlag;
    if (!send(this, AddChild_, node)) {
        send(node, release_);
        return nullptr;
    }
    // A closed node keeps its new child hidden until expand shows it.
    if (collapsed) node->visible = 0.0f;
    return node;
}

// Only direct children are hidden; deeper nodes keep their own `collapsed`, so reopening brings
// the subtree back as it was. The extents and the controls do not change until Organize.
void Tree::collapse() {
    collapsed = 1;
    for (Construct* c = childConstruct; c; c = c->siblingConstruct) c->visible = 0.0f;
}

// Shows every direct child, including one that was hidden individually before.
void Tree::expand() {
    collapsed = 0;
    for (Construct* c = childConstruct; c; c = c->siblingConstruct) c->visible = 1.0f;
}

// By message: a subclass may make its children only when it is first opened.
void Tree::toggle() {
    if (collapsed) send(this, expand_);
    else send(this, collapse_);
}

void Tree::controlClicked(int32_t, id, Construct* receiver) {
    // The null test keeps a click without a receiver from matching a control that is not
    // installed. The messages let a subclass's own expand or collapse run, as in toggle.
    if (receiver && receiver == expander) send(this, expand_);
    else if (receiver && receiver == collapser) send(this, collapse_);
}

bool Tree::HasChildren() { return childConstruct != nullptr; }

void Tree::Organize() {
    // Asked by message, so a subclass that makes its children late can answer true and still get
    // an expander.
    const bool hasChildren = send(this, HasChildren_);
    // Children may have been added visible while the node was closed, so they are hidden again
    // before anything is measured.
    if (collapsed)
        for (Construct* c = childConstruct; c; c = c->siblingConstruct) c->visible = 0.0f;
    send(visual, OrganizeAll_);
    send(branch, OrganizeAll_);
    kaleon::node::organizeSign(expander);
    kaleon::node::organizeSign(collapser);
    if (expander) expander->visible = collapsed && hasChildren ? 1.0f : 0.0f;
    if (collapser) collapser->visible = !collapsed && hasChildren ? 1.0f : 0.0f;

    const float faceWidth = send(visual, Width_), faceHeight = send(visual, Height_);
    float columnHeight = 0, columnWidth = 0;
    int shown = 0;
    for (Construct* c = childConstruct; c; c = c->siblingConstruct) {
        if (c->visible == 0.0f) continue;
        columnHeight += send(c, Height_);
        columnWidth = std::max(columnWidth, send(c, Width_));
        ++shown;
    }
    // Gaps lie only between shown children: heights 20 and 30 with vgap 4 give 54. With a face 20
    // high, extenth is 54 and the face sits at y 17.
    if (shown) columnHeight += vgap * static_cast<float>(shown - 1);
    extenth = std::max(faceHeight, columnHeight);
    if (visual) {
        visual->posx = 0;
        visual->posy = (extenth - faceHeight) / 2;
    }
    // The controls sit on the face's right edge, where the branches leave it, in front of them.
    float controlWidth = 0;
    for (Construct* control : {expander, collapser}) {
        if (!control) continue;
        control->posx = faceWidth + 1.0f;
        control->posy = (extenth - send(control, Height_)) / 2;
        control->posz = 0.5f;
        if (control->visible != 0.0f) controlWidth = 1.0f + send(control, Width_);
    }
    const float x = faceWidth + hgap;
    // The column is centred in the extent and filled from the top down, y growing upward. In the
    // example top starts at 54, the first child gets y 34, top drops to 30 and the second gets y
    // 0.
    float top = (extenth + columnHeight) / 2;
    for (Construct* c = childConstruct; c; c = c->siblingConstruct) {
        if (c->visible == 0.0f) continue;
        float h = send(c, Height_);
        c->posx = x;
        c->posy = top - h;
        top -= h + vgap;
    }
    // With children shown, the control lies within hgap and adds no width of its own; otherwise
    // the visible control, if there is one, widens the node.
    extentw = shown ? x + columnWidth : faceWidth + controlWidth;
    sendSuper<Tree>(this, Organize_);
}

// Draws the face, the branches and the controls; the children themselves are not drawn here.
void Tree::Draw(int pass) {
    send(visual, EncapsulatedFullDraw_, pass);  // an interactive face takes its own clicks
    if (branch) {
        // Clears the pick name the face may have left, so that a branch is not picked as the face.
        if (pass == kaleon::PickPass) glLoadName(0);
        if (collapsed == 0) {
            const float bh = send(branch, Height_);
            const float x0 = send(visual, Width_), y0 = extenth / 2 - bh / 2;
            for (Construct* c = childConstruct; c; c = c->siblingConstruct) {
                if (c->visible == 0.0f) continue;
                glPushMatrix();
                glTranslatef(x0, y0, 0);
                float cx = 0, cy = 0, cz = 0;
                send(this, AbsoluteChildPosition_posx_posy_posz_, c, &cx, &cy, &cz);
                cy += send(c, Height_) / 2 - bh / 2;
                // One panel serves all the branches, resized and turned for each child. Half its
                // height is taken off both ends so that its middle line joins the two centres.
                // With extenth 54, a branch 2 high, a face 20 wide and a child 20 high at (50,
                // 34), it runs from (20, 26) to (50, 43), about 34.5 long.
                branch->width = distance2D(x0, y0, cx, cy);
                glRotatef(rad2deg(angle(x0, y0, cx, cy)), 0, 0, 1);
                send(branch, Draw_, pass);
                glPopMatrix();
            }
        }
    }
    drawControl(expander, pass);
    drawControl(collapser, pass);
}

// The receptors are not among the objects written here, as initWithCoder makes new ones. The four
// keys must match its table.
void Tree::encodeWithCoder(NSCoder* coder) {
    sendSuper<Tree>(this, encodeWithCoder_, coder);
    send(this, encodeScalarsWithCoder_Class_, coder, kaleon::classOf<Tree>());
    send(coder, encodeObject_forKey_, visual, kaleon::str("visual"));
    send(coder, encodeObject_forKey_, branch, kaleon::str("branch"));
    send(coder, encodeObject_forKey_, expander, kaleon::str("expander"));
    send(coder, encodeObject_forKey_, collapser, kaleon::str("collapser"));
}

id Tree::initWithCoder(NSCoder* coder) {
    send(this, initScalarsWithCoder_Class_, coder, kaleon::classOf<Tree>());
    // The pointers must be null before the loop: installPart would drop, and the control upgrades
    // would release, whatever they held.
    visual = expander = collapser = nullptr;
    branch = nullptr;
    expanderCursor = expanderPass = collapserCursor = collapserPass = nullptr;
    // The decoded parts name this node as their owner already: installed afresh, with receptors.
    const std::pair<const char*, bool (Tree::*)(Construct*)> parts[] = {{"visual", &Tree::UpgradeVisual},
                                                                        {"branch", &Tree::UpgradeBranch},
                                                                        {"expander", &Tree::UpgradeExpander},
                                                                        {"collapser", &Tree::UpgradeCollapser}};
    for (auto [key, upgrade] : parts) {
        // The list of parts is built anew on each turn, so it includes those installed by the
        // turns before.
        Construct* part = kaleon::freeDecodedPart(this, coder, key, nullptr, {visual, branch, expander, collapser});
        if (part && !(this->*upgrade)(part)) send(part, release_);
    }
    return sendSuper<Tree>(this, initWithCoder_, coder);
}

// Hierarchy comes in here for the builder, which uses it without loading it.
KALEON_MODULE(Tree, "Panel/Panel.dylib", "Caption/Caption.dylib", "Hierarchy/Hierarchy.dylib",
              "KaleonPassthrough/KaleonPassthrough.dylib", "KaleonCursor/KaleonCursor.dylib") {
    module.add<Tree>();
}
