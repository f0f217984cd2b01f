// Device objects: the device list and the abstractions attached to each device.
#include <kaleon/Input.h>

#include <kaleon/Abstraction.h>

#include <cstdio>

// Keeps devices in one global linked list and, for each device, a second list of the abstractions
// on it. A new device is offered around before it joins the global list; one being deallocated
// first asks its abstractions to move, then unlinks itself. Both lists run through next fields
// inside the objects, so an abstraction can be on only one device's list at a time.
Hinterface* firstHinterface;

KALEON_CLASS(Hinterface) {
    cls.ivar("thaDev", &Hinterface::thaDev)
        .ivar("identity", &Hinterface::identity)
        .ivar("devType", &Hinterface::devType)
        .ivar("found", &Hinterface::found)
        .ivar("next", &Hinterface::next)
        .ivar("Abs", &Hinterface::Abs)
        .method<&Hinterface::initHinterface>(initHinterface_)
        .method<&Hinterface::dealloc>(dealloc_)
        .method<&Hinterface::hasAbs>(hasAbs_)
        .method<&Hinterface::addAbs>(addAbs_)
        .method<&Hinterface::removeAbs>(removeAbs_);
}

Hinterface* Hinterface::initHinterface(void* record) {
    if (!sendSuper<Hinterface>(this, init_)) return nullptr;
    thaDev = record;
    identity = reinterpret_cast<intptr_t>(record);
    next = nullptr;
    found = true;
    Abs = nullptr;

    // Offer the device to the abstractions that exist; the first to move onto it ends the offer.
    bool taken = false;
    // This device is not in the list yet, so only abstractions on other devices are asked. Abs is
    // already null, ready for one that attaches itself during the offer.
    for (Hinterface* d = firstHinterface; d && !taken; d = d->next)
        for (Abstraction* a = d->Abs; a && !taken; a = a->next) taken = send(a, NewDeviceNotification_, this);
    // Reached only when no existing abstraction took the device.
    if (!taken)
        for (AbstractionNeed* n = Needs; n; n = n->next) send(n->needed, NewDeviceNotification_, this);

    Hinterface** at = &firstHinterface;
    while (*at) at = &(*at)->next;
    *at = this;
    return this;
}

void Hinterface::dealloc() {
    for (Abstraction* a = Abs; a;) {
        // Read before the send, because moving to another device rewrites a->next.
        Abstraction* following = a->next;
        send(a, FindNewHome_);
        a = following;
    }
    // An abstraction that stayed must not keep a pointer to a device that is gone.
    for (Abstraction* a = Abs; a; a = a->next) a->device = nullptr;
    Abs = nullptr;
    // Walking the links rather than the nodes lets the first device be unlinked like any other,
    // with no special case for firstHinterface.
    for (Hinterface** at = &firstHinterface; *at; at = &(*at)->next) {
        if (*at != this) continue;
        *at = next;
        break;
    }
    sendSuper<Hinterface>(this, dealloc_);
}

// A subclass of cls matches too; the most recently added match wins, as addAbs inserts at the
// front. The class is sent need_ only on a match.
Abstraction* Hinterface::hasAbs(Class cls) {
    for (Abstraction* a = Abs; a; a = a->next) {
        if (!a->isKindOfClass(cls)) continue;
        send(cls, need_);
        return a;
    }
    return nullptr;
}

// An abstraction must be off its former device's list first, since its next link is overwritten
// here.
void Hinterface::addAbs(Abstraction* a) {
    if (!a) return;
    a->next = Abs;
    Abs = a;
    a->device = this;
}

void Hinterface::removeAbs(Abstraction* a) {
    if (!a) return;
    bool attached = false;
    for (Abstraction** at = &Abs; *at; at = &(*at)->next) {
        if (*at != a) continue;
        *at = a->next;
        attached = true;
        break;
    }
    if (!attached) std::printf("The Abstraction wasn't in the Hinterface.\n");
    a->next = nullptr;
    a->device = nullptr;
}
