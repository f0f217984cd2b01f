/*
 * Shows a text on a background that follows its size. Organize does the measuring: it has the
 * label organized, reads its bounds and feeds four clamps, two that size the panel and two that
 * place the text. UpgradeText and UpgradeBG install or replace a part together with its clamps;
 * init and initWithCoder both go through them, text first, because the panel's starting size is
 * worked out from the text. The caption's own size is the panel's times its scale.
 */
#include "Caption.h"

#include <kaleon/Module.h>

#include <GL/gl.h>

#include <algorithm>

namespace {

void releaseClamp(Clamp*& clamp) {
    send(clamp, release_);
    clamp = nullptr;
}

// Undoes an install: the part leaves the caption, then the reference the upgrade took over is
// released. Nulling the field makes a second call do nothing.
template <class Part>
void dropPart(Caption* caption, Part*& part) {
    if (!part) return;
    send(caption, Decapsulate_, static_cast<Construct*>(part));
    send(part, release_);
    part = nullptr;
}

Clamp* clampOn(Construct* owner, float* field, float initial) {
    return static_cast<Clamp*>(send(kaleon::alloc<Clamp>(), init_Data_InitialValue_, owner, field, initial));
}

// The left bound need not be zero: bounds from -1 to 39 are 40 wide.
float textWidth(const Label* label) { return label->bbox[3] - label->bbox[0]; }

// The widget classes live in their own modules: found by name, so reloaded ones still count.
bool isA(Construct* c, const char* className) { return send(c, isKindOfClass_, objc_getClass(className)); }

}  // namespace

KALEON_MODULE_CLASS(Caption) {
    cls.ivar("xinset", &Caption::xinset)
        .ivar("yinset", &Caption::yinset)
        .ivar("minWidth", &Caption::minWidth)
        .ivar("Text", &Caption::Text)
        .ivar("BG", &Caption::BG)
        .ivar("TextposxClamp", &Caption::TextposxClamp)
        .ivar("TextposyClamp", &Caption::TextposyClamp)
        .ivar("BGwClamp", &Caption::BGwClamp)
        .ivar("BGhClamp", &Caption::BGhClamp)
        .method<&Caption::init>(init_)
        .method<&Caption::UpgradeText>(UpgradeText_)
        .method<&Caption::UpgradeBG>(UpgradeBG_)
        .method<&Caption::Organize>(Organize_)
        .method<&Caption::Draw>(Draw_)
        .method<&Caption::Width>(Width_)
        .method<&Caption::Height>(Height_)
        .method<&Caption::dealloc>(dealloc_)
        .method<&Caption::encodeWithCoder>(encodeWithCoder_)
        .method<&Caption::initWithCoder>(initWithCoder_)
        .method<&Caption::getxinset>(xinset_)
        .method<&Caption::getyinset>(yinset_)
        .method<&Caption::getminWidth>(minWidth_)
        .method<&Caption::getText>(Text_)
        .method<&Caption::getBG>(BG_)
        .method<&Caption::setxinset>(setxinset_)
        .method<&Caption::setyinset>(setyinset_)
        .method<&Caption::setminWidth>(setminWidth_);
}

id Caption::init() {
    if (!sendSuper<Caption>(this, init_)) return nullptr;
    xinset = 3.0f;
    yinset = 2.0f;
    minWidth = 0;
    Construct* label = static_cast<Construct*>(send(objc_getClass("Label"), new_));
    // An upgrade that returns false has not taken the new object over, so the reference from new_
    // is still held here.
    if (!send(this, UpgradeText_, label)) send(label, release_);
    Construct* panel = static_cast<Construct*>(send(objc_getClass("Panel"), new_));
    if (!send(this, UpgradeBG_, panel)) send(panel, release_);
    return this;
}

// On true the caption owns the caller's reference; on false the caller keeps it. A label of the
// wrong kind, or one not ready, is turned away before anything changes, but when Encapsulate_
// fails the old label is already gone and Text stays null.
bool Caption::UpgradeText(Construct* label) {
    if (!isA(label, "Label") || !send(label, EncapsulateReady_)) return false;
    // These clamps hold addresses inside the old label, which dropPart may free.
    releaseClamp(TextposxClamp);
    releaseClamp(TextposyClamp);
    dropPart(this, Text);
    Text = static_cast<Label*>(send(this, Encapsulate_, label));
    if (!Text) return false;
    TextposxClamp = clampOn(Text, &Text->posx, xinset);
    TextposyClamp = clampOn(Text, &Text->posy, yinset);
    return true;
}

bool Caption::UpgradeBG(Construct* panel) {
    if (!isA(panel, "Panel") || !send(panel, EncapsulateReady_)) return false;
    releaseClamp(BGwClamp);
    releaseClamp(BGhClamp);
    dropPart(this, BG);
    BG = static_cast<Panel*>(send(this, Encapsulate_, panel));
    if (!BG) return false;
    // Without a text the panel starts from the insets alone, 6 by 4 with the defaults.
    float w = 2 * xinset + (Text ? textWidth(Text) : 0);
    float h = 2 * yinset + (Text ? Text->size : 0);
    BGwClamp = clampOn(BG, &BG->width, w);
    BGhClamp = clampOn(BG, &BG->height, h);
    return true;
}

void Caption::Organize() {
    // The organize walk does not reach parts, so the label is organized from here, and before its
    // bounds and size are read below.
    send(Text, Organize_);
    // With no label nothing is fed, and the panel keeps the size it had.
    if (Text) {
        // With xinset 3 and bounds from -1 to 39 this feeds 46, unless minWidth is larger.
        send(BGwClamp, Feed_, std::max(minWidth, 2 * xinset + textWidth(Text)));
        send(BGhClamp, Feed_, 2 * yinset + Text->size);
        // Subtracting the left bound puts the text's visible edge at the inset, not the label's
        // origin: a bound of -1 feeds 4, and the edge lands on 3.
        send(TextposxClamp, Feed_, xinset - Text->bbox[0]);
        send(TextposyClamp, Feed_, yinset);
    }
    sendSuper<Caption>(this, Organize_);
}

void Caption::Draw(int pass) {
    send(BG, EncapsulatedDraw_, pass);
    glPolygonOffset(1.0f, 1.0f);
    send(Text, EncapsulatedDraw_, pass);
    // The offset is GL state that outlives this call, so it is put back to zero for whatever is
    // drawn next.
    glPolygonOffset(0, 0);
}

float Caption::Width() { return send(BG, Width_) * scalex; }
float Caption::Height() { return send(BG, Height_) * scaley; }

void Caption::dealloc() {
    dropPart(this, BG);
    dropPart(this, Text);
    releaseClamp(BGwClamp);
    releaseClamp(BGhClamp);
    releaseClamp(TextposxClamp);
    releaseClamp(TextposyClamp);
    sendSuper<Caption>(this, dealloc_);
}

void Caption::encodeWithCoder(NSCoder* coder) {
    sendSuper<Caption>(this, encodeWithCoder_, coder);
    send(this, encodeScalarsWithCoder_Class_, coder, kaleon::classOf<Caption>());
    send(coder, encodeObject_forKey_, BG, kaleon::str("BG"));
    send(coder, encodeObject_forKey_, Text, kaleon::str("Text"));
}

id Caption::initWithCoder(NSCoder* coder) {
    // The insets are read before the parts go in, since the upgrades build the clamps' initial
    // values from them.
    send(this, initScalarsWithCoder_Class_, coder, kaleon::classOf<Caption>());
    // The upgrades drop whatever part and clamps these fields hold, so all are nulled first.
    Text = nullptr;
    BG = nullptr;
    TextposxClamp = TextposyClamp = BGwClamp = BGhClamp = nullptr;
    // The parts this caption held, of their kinds, installed afresh; anything else is left out.
    Construct* label = kaleon::freeDecodedPart(this, coder, "Text", "Label");
    // The label is passed as already taken, so an object archived under both keys is not installed
    // twice.
    Construct* panel = kaleon::freeDecodedPart(this, coder, "BG", "Panel", {label});
    for (auto [part, upgrade] : {std::pair{label, &UpgradeText_}, std::pair{panel, &UpgradeBG_}})
        if (part && !send(this, *upgrade, part)) send(part, release_);
    return sendSuper<Caption>(this, initWithCoder_, coder);
}

KALEON_MODULE(Caption, "Panel/Panel.dylib", "Label/Label.dylib") { module.add<Caption>(); }
