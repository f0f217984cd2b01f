// Registration of the fixture's classes.
#include "EventsFixture.h"

// With width and height both zero, the projected centre of a pad is its origin, the middle of the
// square.
KALEON_CLASS(TestPad) {
    cls.ivar("half", &TestPad::half).method<&TestPad::Draw>(Draw_).method<&TestPad::Zero>(Width_).method<&TestPad::Zero>(
        Height_);
}

KALEON_CLASS(TestOwnerPad) { cls.ivar("part", &TestOwnerPad::part).method<&TestOwnerPad::Draw>(Draw_); }

// The list head and the table size are set before the base initialiser runs, so that it finds
// them. The pointer position is set after it, and not at all when it fails and null is returned.
Abstraction* TestPointer::initAbs(Hinterface* d) {
    listhead = &testPointerHead;
    arrayx = kaleon::CursorEvents;
    arrayy = kaleon::EvaluationTypes;
    if (!sendSuper<TestPointer>(this, initAbs_, d)) return nullptr;
    x = y = 0;
    return this;
}

KALEON_CLASS(TestPointer) {
    cls.ivar("x", &TestPointer::x)
        .ivar("y", &TestPointer::y)
        .method<&TestPointer::initAbs>(initAbs_)
        .method<&TestPointer::Translate>(EventTranslator_Value_)
        .method<&Abstraction::DispatchStandard>(EventDispatcher_)
        .method<&TestPointer::AtPointer>(CursorPosPoint2D_)
        .method<&TestPointer::AtSelection>(CursorSelCenterPoint2D_);
}

// Returns false even when it has put an instance on the device.
bool TestPadPointer::Offered(Class self, Hinterface* d) {
    if (d && d->devType == kaleon::GamePadDevice) send(static_cast<Abstraction*>(send(self, alloc_)), initAbs_, d);
    return false;
}

KALEON_CLASS(TestPadPointer) { cls.classMethod<&TestPadPointer::Offered>(NewDeviceNotification_); }
KALEON_CLASS(TestFreshA) {}
KALEON_CLASS(TestFreshB) {}
KALEON_CLASS(TestFreshC) {}

// The victim is copied and cleared before its release, so a later call does not release it again.
// The entry is made last and stores bare addresses, whose objects may already be gone.
void Listener::kill(int32_t v, id a, Construct* r, EventReceptor* er) {
    send(er, release_);
    id other = victim;
    victim = nullptr;
    send(other, release_);
    calls().push_back({"kill", v, a, r, er});
}

// The inner dispatch and its callbacks finish before this returns, so the caller's queue goes on
// afterwards.
void Listener::again(int32_t v, id a, Construct* r, EventReceptor* er) {
    static bool inside;
    calls().push_back({"again", v, a, r, er});
    if (inside) return;
    inside = true;
    send(a, EventDispatcher_, kaleon::CursorButtonPressed(1));
    kaleon::CallQueuedCallbacks(static_cast<Abstraction*>(a), v + 1);
    inside = false;
}

KALEON_CLASS(Listener) {
    cls.ivar("victim", &Listener::victim)
        .handler<&Listener::hit>("hit:Abs:Receiver:ER:")
        .handler<&Listener::miss>("miss:Abs:Receiver:ER:")
        .handler<&Listener::bare>("bare")
        .handler<&Listener::kill>("kill:Abs:Receiver:ER:")
        .handler<&Listener::again>("again:Abs:Receiver:ER:");
}
