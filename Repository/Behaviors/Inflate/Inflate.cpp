/*
 * Sizes a Panel to fit its direct children plus a border. Set creates one clamp for the panel's
 * width and one for its height, and each Act measures the children and feeds both clamps. Until
 * Set has accepted a panel there are no clamps, and Act feeds nothing. Only the border is archived
 * here; decoding builds the clamps again through Set.
 */
#include "Inflate.h"

#include "../../Constructs/Panel/Panel.h"

#include <kaleon/Module.h>

namespace {
void releaseClamps(Inflate* inflate) {
    for (Clamp** c : {&inflate->Cw, &inflate->Ch}) {
        // Clearing each pointer after its release keeps a later Set or dealloc from releasing the
        // same clamp twice.
        send(*c, release_);
        *c = nullptr;
    }
}
}  // namespace

KALEON_MODULE_CLASS(Inflate) {
    cls.ivar("border", &Inflate::border)
        .ivar("Cw", &Inflate::Cw)
        .ivar("Ch", &Inflate::Ch)
        .method<&Inflate::init>(init_)
        .method<&Inflate::Set>(Set_)
        .method<&Inflate::Act>(Act_)
        .method<&Inflate::dealloc>(dealloc_)
        .method<&Inflate::encodeWithCoder>(encodeWithCoder_)
        .method<&Inflate::initWithCoder>(initWithCoder_)
        .method<&Inflate::getborder>(border_)
        .method<&Inflate::setborder>(setborder_);
}

id Inflate::init() {
    if (!sendSuper<Inflate>(this, init_)) return nullptr;
    border = 5.0f;
    Cw = Ch = nullptr;
    return this;
}

bool Inflate::Set(Construct* construct) {
    // Panel lives in its own module: found by name, so a reloaded Panel still counts.
    if (!send(construct, isKindOfClass_, objc_getClass("Panel"))) return false;
    auto* panel = static_cast<Panel*>(construct);
    passive = panel;
    releaseClamps(this);
    Cw = static_cast<Clamp*>(send(kaleon::alloc<Clamp>(), init_Data_, panel, &panel->width));
    Ch = static_cast<Clamp*>(send(kaleon::alloc<Clamp>(), init_Data_, panel, &panel->height));
    return true;
}

void Inflate::Act() {
    // Both maxima start at 0, so an empty panel is fed just the border. Children at posx 10 with
    // width 30 and posx 50 with width 20 give 70, fed as 75 with a border of 5.
    float right = 0, top = 0;
    for (Construct* c = passive ? passive->childConstruct : nullptr; c; c = c->siblingConstruct) {
        float x = c->posx + send(c, Width_), y = c->posy + send(c, Height_);
        if (x > right) right = x;
        if (y > top) top = y;
    }
    if (Cw) send(Cw, Feed_, right + border);
    if (Ch) send(Ch, Feed_, top + border);
}

void Inflate::dealloc() {
    releaseClamps(this);
    sendSuper<Inflate>(this, dealloc_);
}

void Inflate::encodeWithCoder(NSCoder* coder) {
    sendSuper<Inflate>(this, encodeWithCoder_, coder);
    send(coder, encodeFloat_forKey_, border, kaleon::str("border"));
}

id Inflate::initWithCoder(NSCoder* coder) {
    if (!sendSuper<Inflate>(this, initWithCoder_, coder)) return nullptr;
    // Set releases whatever these point to, so they must be null before it is called below.
    Cw = Ch = nullptr;
    border = send(coder, decodeFloatForKey_, kaleon::str("border"));
    send(this, Set_, passive);
    return this;
}

KALEON_MODULE(Inflate, "Panel/Panel.dylib") { module.add<Inflate>(); }
