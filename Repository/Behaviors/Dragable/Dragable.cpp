#include "Dragable.h"

#include <kaleon/scene/Construct.h>
#include <kaleon/scene/Geometry.h>
#include <kaleon/KaleonMain.h>
#include <kaleon/Module.h>

#include <cstdio>
#include <cstring>

namespace {

// The abstraction classes live in their own modules: found by name, so reloaded ones still count.
bool isCursor(id a) { return send(a, isKindOfClass_, objc_getClass("KaleonCursor")); }
bool isPassthrough(id a) { return send(a, isKindOfClass_, objc_getClass("KaleonPassthrough")); }

// The cursor's pointer (its x and y variables), as a window-centred point.
void cursorPoint(Abstraction* cursor, float* x, float* y) {
    void* at = nullptr;
    int32_t v = 0;
    if (object_getInstanceVariable(cursor, "x", &at)) std::memcpy(&v, at, sizeof v);
    *x = float(v);
    v = 0;
    if (object_getInstanceVariable(cursor, "y", &at)) std::memcpy(&v, at, sizeof v);
    *y = float(v);
}

// The point of the eye-depth plane d under the abstraction's pointer: the cursor's own, or the
// system pointer for the pass-through.
void planePoint(Abstraction* a, float d, float* x, float* y) {
    if (isCursor(a)) {
        cursorPoint(a, x, y);
    } else {
        *x = OSCursor.h;
        *y = OSCursor.v;
    }
    ScreenToZ(d, x, y);
}

// The depth of the drag plane: zplane, or the construct's own absolute depth for 0.
float dragDepth(const Dragable* drag, Construct* r) {
    if (drag->zplane != 0.0f) return drag->zplane;
    float z = 0;
    send(r, absoluteposx_absoluteposy_absoluteposz_, nullptr, nullptr, &z);
    return z;
}

EventReceptor* receptorOf(Class cls, Construct* r, int32_t event, int32_t result, Dragable* target, SEL callback,
                          int32_t priority) {
    return send(cls, Object_EventType_EvalType_ResultType_CallbackObject_Callback_Priority_Flags_, r, event,
                kaleon::NoEvaluationType, result, static_cast<id>(target), callback, priority, int8_t(0));
}

DragMoveEventReceptor* moveReceptor(Construct* r, int32_t event, Dragable* target) {
    return static_cast<DragMoveEventReceptor*>(receptorOf(kaleon::classOf<DragMoveEventReceptor>(), r, event,
                                                          kaleon::NearestResult, target, childMove_Abs_Rec_ER_.sel, 0));
}

// Destroys a press receptor with every drag it started: each release receptor hanging on it
// first destroys its wheel and move receptors, so none is left registered naming the behavior.
void dropPress(EventReceptor*& press) {
    if (!press) return;
    for (PeripheralEventReceptor* n = press->peripheral; n; n = n->next) send(n->ER, destroyAllPE_);
    send(press, destroyAllPE_);
    send(press, release_);
    press = nullptr;
}

// A drag under way (its release receptor hangs on a press receptor) ends with the behavior, or
// when it is bound to another construct: the dragged construct leaves every selection, so that
// no drop target adopts it at the next release.
void endDrag(Dragable* d) {
    bool dragging = (d->cursorselect && d->cursorselect->peripheral) || (d->passthroughselect && d->passthroughselect->peripheral);
    if (dragging && d->passive) CleanAbstractions(d->passive);
}

void callBack(id target, SEL callback, Abstraction* a) {
    if (target && callback) send(target, performSelector_withObject_, callback, static_cast<id>(a));
}

}  // namespace

KALEON_MODULE_CLASS(Dragable) {
    cls.ivar("cursorselect", &Dragable::cursorselect)
        .ivar("passthroughselect", &Dragable::passthroughselect)
        .ivar("SelectCallback", &Dragable::SelectCallback)
        .ivar("SelectCallbackObject", &Dragable::SelectCallbackObject)
        .ivar("UnSelectCallback", &Dragable::UnSelectCallback)
        .ivar("UnSelectCallbackObject", &Dragable::UnSelectCallbackObject)
        .ivar("Option", &Dragable::Option)
        .ivar("zplane", &Dragable::zplane)
        .ivar("enable", &Dragable::enable)
        .method<&Dragable::init>(init_)
        .method<&Dragable::dealloc>(dealloc_)
        .method<&Dragable::Set>(Set_)
        .method<&Dragable::Act>(Act_)
        .method<&Dragable::childSelect>(childSelect_Abs_Rec_)
        .method<&Dragable::childUnselect>(childUnselect_Abs_Rec_ER_)
        .method<&Dragable::childMove>(childMove_Abs_Rec_ER_)
        .method<&Dragable::childWheel>(childWheel_Abs_Rec_ER_)
        .method<&Dragable::encodeWithCoder>(encodeWithCoder_)
        .method<&Dragable::initWithCoder>(initWithCoder_);
}

KALEON_MODULE_CLASS(DragMoveEventReceptor) {
    cls.ivar("lastx", &DragMoveEventReceptor::lastx)
        .ivar("lasty", &DragMoveEventReceptor::lasty)
        .ivar("lastz", &DragMoveEventReceptor::lastz);
}

id Dragable::init() {
    if (!sendSuper<Dragable>(this, init_)) return nullptr;
    cursorselect = passthroughselect = nullptr;
    SelectCallback = UnSelectCallback = nullptr;
    SelectCallbackObject = UnSelectCallbackObject = nullptr;
    Option = 0;
    zplane = 0.0f;
    enable = true;
    return this;
}

void Dragable::dealloc() {
    endDrag(this);
    dropPress(cursorselect);
    dropPress(passthroughselect);
    sendSuper<Dragable>(this, dealloc_);
}

bool Dragable::Set(Construct* construct) {
    endDrag(this);
    passive = construct;
    dropPress(cursorselect);
    dropPress(passthroughselect);
    Class receptor = kaleon::classOf<EventReceptor>();
    auto press = [&] {
        return send(receptor, Object_EventType_EvalType_ResultType_CallbackObject_Callback_Flags_, passive,
                    kaleon::CursorButtonPressed(1), kaleon::PointerPickEvaluation, kaleon::NearestResult,
                    static_cast<id>(this), childSelect_Abs_Rec_.sel, int8_t(0));
    };
    Class cursor = objc_getClass("KaleonCursor");
    if (cursor && send(cursor, GetNeed_)) {
        cursorselect = press();
        send(cursor, EventReceptorOnAll_, cursorselect);
    }
    Class pass = objc_getClass("KaleonPassthrough");
    if (pass && send(pass, GetNeed_)) {
        passthroughselect = press();
        send(pass, EventReceptorOnAllOfDeviceType_Device_, passthroughselect, kaleon::MouseDevice);
    }
    return true;
}

void Dragable::childSelect(int32_t, Abstraction* a, Construct* r) {
    if (!enable || !r) return;
    // A part another construct owns cannot leave it: no drag.
    if (send(r, isEncapsulated_)) return;
    send(a, SelectPrimary_, r);
    r->thetax = r->thetay = r->thetaz = 0;
    r->thetaposx = r->thetaposy = r->thetaposz = 0;
    float d = dragDepth(this, r);
    float x = 0, y = 0, z = 0;
    Projected2DContextPoint(r, &x, &y, &z);
    send(r, UnhookSelf_);
    send(world, AddChild_, r);
    ScreenToZ(d, &x, &y);
    r->posx = x;
    r->posy = y;
    r->posz = d;

    if (isCursor(a)) {
        DragMoveEventReceptor* move = moveReceptor(r, kaleon::CursorMoved, this);
        planePoint(a, d, &move->lastx, &move->lasty);
        move->lastz = r->posz;
        send(a, AddEventReceptor_, static_cast<EventReceptor*>(move));
        EventReceptor* wheel = receptorOf(kaleon::classOf<EventReceptor>(), r, kaleon::CursorWheel,
                                          kaleon::EveryHitResult, this, childWheel_Abs_Rec_ER_.sel, 0);
        send(wheel, addPE_, static_cast<EventReceptor*>(move));
        send(a, AddEventReceptor_, wheel);
        EventReceptor* release = receptorOf(kaleon::classOf<EventReceptor>(), r, kaleon::CursorButtonReleased(1),
                                            kaleon::NearestResult, this, childUnselect_Abs_Rec_ER_.sel, 10);
        send(release, addPE_, wheel);
        send(release, addPE_, static_cast<EventReceptor*>(move));
        send(a, AddEventReceptor_, release);
        send(cursorselect, addPE_, release);
    } else if (isPassthrough(a)) {
        float px = 0, py = 0;
        planePoint(a, d, &px, &py);
        DragMoveEventReceptor* moveX = moveReceptor(r, kaleon::PassMouseX, this);
        moveX->lastx = px;
        moveX->lasty = floatNaN;
        moveX->lastz = r->posz;
        send(a, AddEventReceptor_, static_cast<EventReceptor*>(moveX));
        DragMoveEventReceptor* moveY = moveReceptor(r, kaleon::PassMouseY, this);
        moveY->lastx = floatNaN;
        moveY->lasty = py;
        moveY->lastz = r->posz;
        send(a, AddEventReceptor_, static_cast<EventReceptor*>(moveY));
        EventReceptor* wheel = receptorOf(kaleon::classOf<EventReceptor>(), r, kaleon::PassMouseWheel,
                                          kaleon::EveryHitResult, this, childWheel_Abs_Rec_ER_.sel, 0);
        send(wheel, addPE_, static_cast<EventReceptor*>(moveX));
        send(wheel, addPE_, static_cast<EventReceptor*>(moveY));
        send(a, AddEventReceptor_, wheel);
        EventReceptor* release = receptorOf(kaleon::classOf<EventReceptor>(), r,
                                            kaleon::PassMouseButtonReleased(1), kaleon::NearestResult, this,
                                            childUnselect_Abs_Rec_ER_.sel, 1);
        send(release, addPE_, wheel);
        send(release, addPE_, static_cast<EventReceptor*>(moveX));
        send(release, addPE_, static_cast<EventReceptor*>(moveY));
        send(a, AddEventReceptor_, release);
        send(passthroughselect, addPE_, release);
    }
    callBack(SelectCallbackObject, SelectCallback, a);
}

void Dragable::childMove(int32_t, Abstraction* a, Construct* r, EventReceptor* er) {
    if (!send(er, isKindOfClass_, kaleon::classOf<DragMoveEventReceptor>())) return;
    auto* m = static_cast<DragMoveEventReceptor*>(er);
    float d = dragDepth(this, r);
    float px = 0, py = 0;
    planePoint(a, d, &px, &py);
    if (m->lastz != r->posz) {  // the depth changed since the last move (the wheel, other code)
        if (isCursor(a)) {
            m->lastx = px;
            m->lasty = py;
        } else if (!kaleon::isFloatNaN(m->lastx)) {
            m->lastx = px;
        } else if (!kaleon::isFloatNaN(m->lasty)) {
            m->lasty = py;
        }
        m->lastz = r->posz;
    }
    if (isCursor(a)) {
        r->posx += px - m->lastx;
        r->posy += py - m->lasty;
        m->lastx = px;
        m->lasty = py;
    } else if (!kaleon::isFloatNaN(m->lastx)) {
        r->posx += px - m->lastx;
        m->lastx = px;
    } else if (!kaleon::isFloatNaN(m->lasty)) {
        r->posy += py - m->lasty;
        m->lasty = py;
    }
    r->posz = d;
    // The depth the bearings were taken at: with a fixed plane the construct is back on it now,
    // and the next move must not take its bearings afresh (and lose its motion) once more.
    m->lastz = r->posz;
}

void Dragable::childWheel(int32_t value, Abstraction*, Construct* r, EventReceptor*) {
    if (r) r->posz -= float(10 * int64_t(value));
}

void Dragable::childUnselect(int32_t, Abstraction* a, Construct*, EventReceptor* release) {
    send(a, ClearSelection_);
    if (isCursor(a)) send(cursorselect, removePE_, release);
    else if (isPassthrough(a)) send(passthroughselect, removePE_, release);
    send(release, destroyAllPE_);
    send(release, release_);
    // The callback may let the dragged construct go (a trash can the construct was dropped on),
    // and this behavior with it: both are held until the end.
    Construct* dragged = passive;
    send(this, retain_);
    send(dragged, retain_);
    callBack(UnSelectCallbackObject, UnSelectCallback, a);
    // Nothing adopted it during the release, nor let it go: it goes, and this behavior with it.
    bool dropped = Option == 1 && dragged && dragged->rootConstruct == dragged && send(dragged, retainCount_) > 1;
    if (dropped) send(dragged, release_);
    // This behavior first: a construct that goes releases its behaviors while it is still whole.
    send(this, release_);  // nothing after that touches this: it may be gone
    send(dragged, release_);
}

void Dragable::encodeWithCoder(NSCoder* coder) {
    sendSuper<Dragable>(this, encodeWithCoder_, coder);
    send(coder, encodeBytes_length_forKey_, reinterpret_cast<const uint8_t*>(&Option), NSUInteger(4),
         kaleon::str("Option"));
    send(coder, encodeFloat_forKey_, zplane, kaleon::str("zplane"));
    send(coder, encodeBool_forKey_, enable, kaleon::str("enable"));
}

id Dragable::initWithCoder(NSCoder* coder) {
    if (!sendSuper<Dragable>(this, initWithCoder_, coder)) return nullptr;
    cursorselect = passthroughselect = nullptr;
    SelectCallback = UnSelectCallback = nullptr;
    SelectCallbackObject = UnSelectCallbackObject = nullptr;
    NSUInteger length = 0;
    const uint8_t* bytes = send(coder, decodeBytesForKey_returnedLength_, kaleon::str("Option"), &length);
    Option = 0;
    if (bytes && length >= 4) std::memcpy(&Option, bytes, 4);  // as stored, in the writer's byte order
    else if (bytes) std::printf("Dragable: \"Option\" holds %lu bytes, not 4; read as 0\n", (unsigned long)length);
    zplane = send(coder, decodeFloatForKey_, kaleon::str("zplane"));
    enable = send(coder, decodeBoolForKey_, kaleon::str("enable"));
    send(this, Set_, passive);
    return this;
}

KALEON_MODULE(Dragable, "KaleonPassthrough/KaleonPassthrough.dylib", "KaleonCursor/KaleonCursor.dylib") {
    module.add<Dragable>();
    module.add<DragMoveEventReceptor>();
}
