/*
 * Places a construct by its middle: Set puts a clamp on each of its position fields, and Act feeds
 * each clamp the coordinate that leaves half the size on either side of the wanted centre. Until
 * Set has accepted a construct, Act has nothing to feed. Archiving carries the centre and the last
 * fed values; decoding makes new clamps through Set, then hands them those values so they carry on
 * from the saved position.
 */
#include "Midpoint.h"

#include <kaleon/scene/Construct.h>
#include <kaleon/Module.h>

namespace {
void releaseClamps(Midpoint* m) {
    for (Clamp** c : {&m->Cx, &m->Cy, &m->Cz}) {
        send(*c, release_);
        *c = nullptr;
    }
}

Clamp* clampOn(Construct* construct, float* field) {
    return static_cast<Clamp*>(send(kaleon::alloc<Clamp>(), init_Data_, construct, field));
}
}  // namespace

KALEON_MODULE_CLASS(Midpoint) {
    cls.ivar("centerx", &Midpoint::centerx)
        .ivar("centery", &Midpoint::centery)
        .ivar("centerz", &Midpoint::centerz)
        .ivar("Cx", &Midpoint::Cx)
        .ivar("Cy", &Midpoint::Cy)
        .ivar("Cz", &Midpoint::Cz)
        .method<&Midpoint::init>(init_)
        .method<&Midpoint::Set>(Set_)
        .method<&Midpoint::Act>(Act_)
        .method<&Midpoint::dealloc>(dealloc_)
        .method<&Midpoint::encodeWithCoder>(encodeWithCoder_)
        .method<&Midpoint::initWithCoder>(initWithCoder_)
        .method<&Midpoint::getcenterx>(centerx_)
        .method<&Midpoint::getcentery>(centery_)
        .method<&Midpoint::getcenterz>(centerz_)
        .method<&Midpoint::setcenterx>(setcenterx_)
        .method<&Midpoint::setcentery>(setcentery_)
        .method<&Midpoint::setcenterz>(setcenterz_);
}

id Midpoint::init() {
    if (!sendSuper<Midpoint>(this, init_)) return nullptr;
    centerx = centery = centerz = 0;
    Cx = Cy = Cz = nullptr;
    return this;
}

// A refused object changes nothing: its kind is checked before the passive or the clamps are
// touched, so an earlier binding stays in force.
bool Midpoint::Set(Construct* construct) {
    if (!send(construct, isKindOfClass_, kaleon::classOf<Construct>())) return false;
    passive = construct;
    // The old clamps point at the former construct's fields, so they cannot serve the new one.
    releaseClamps(this);
    Cx = clampOn(construct, &construct->posx);
    Cy = clampOn(construct, &construct->posy);
    Cz = clampOn(construct, &construct->posz);
    // Act feeds this clamp like the others; the flag is what keeps posz as it is.
    Cz->enable = false;
    return true;
}

void Midpoint::Act() {
    // Half the size is taken off the centre: centerx 10 with a width of 40 feeds -10. The size is
    // asked for on each call, so growth to 60 feeds -20 next time.
    if (Cx) send(Cx, Feed_, centerx + send(passive, Width_) * -0.5f);
    if (Cy) send(Cy, Feed_, centery + send(passive, Height_) * -0.5f);
    if (Cz) send(Cz, Feed_, centerz + send(passive, Depth_) * -0.5f);
}

void Midpoint::dealloc() {
    releaseClamps(this);
    sendSuper<Midpoint>(this, dealloc_);
}

// The values the clamps last applied go with the centre: the archived position holds the centring
// and the moves made since, which the decoded clamps then keep as offsets.
const char* const kFedKeys[] = {"fedx", "fedy", "fedz"};

void Midpoint::encodeWithCoder(NSCoder* coder) {
    sendSuper<Midpoint>(this, encodeWithCoder_, coder);
    send(this, encodeScalarsWithCoder_Class_, coder, kaleon::classOf<Midpoint>());
    Clamp* clamps[] = {Cx, Cy, Cz};
    for (int i = 0; i < 3; ++i)
        if (clamps[i]) send(coder, encodeFloat_forKey_, clamps[i]->value, kaleon::str(kFedKeys[i]));
}

id Midpoint::initWithCoder(NSCoder* coder) {
    if (!sendSuper<Midpoint>(this, initWithCoder_, coder)) return nullptr;
    send(this, initScalarsWithCoder_Class_, coder, kaleon::classOf<Midpoint>());
    // Set releases whatever these hold, so they have to be null before it runs.
    Cx = Cy = Cz = nullptr;
    // If Set refuses the decoded passive, the clamps stay null, and the loop below and Act pass
    // over them.
    send(this, Set_, passive);
    Clamp* clamps[] = {Cx, Cy, Cz};
    // A key missing from the archive leaves its clamp as Set made it.
    for (int i = 0; i < 3; ++i)
        if (clamps[i] && send(coder, containsValueForKey_, kaleon::str(kFedKeys[i])))
            send(clamps[i], clampfrom_, send(coder, decodeFloatForKey_, kaleon::str(kFedKeys[i])));
    return this;
}

KALEON_MODULE(Midpoint) { module.add<Midpoint>(); }
