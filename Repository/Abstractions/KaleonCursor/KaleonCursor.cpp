/*
 * Turns mouse or keyboard input into numbered cursor events and keeps a window-centred pointer
 * that the input moves. The translator returns an event number, or -1 when the input gives none;
 * for motion it stores the new position first, through MoveX or MoveY. Draw and the pointer
 * picking then read that same position. Class methods create cursors and hand receptors to the
 * cursor of a chosen device, while instance methods move an existing cursor from one device to
 * another.
 */
#include "KaleonCursor.h"

#include <kaleon/scene/Environment.h>
#include <kaleon/platform/GLinterface.h>
#include <kaleon/Module.h>
#include <kaleon/platform/InputDevices.h>

#include <GL/gl.h>

#include <cstdio>

// The class's instances, newest first, linked by typenext.
extern "C" {
Abstraction* cursorhead = nullptr;
}

KALEON_MODULE_CLASS(KaleonCursor) {
    // Dragable looks up "x" and "y" by these names and copies each out as an int32_t, so a change
    // of name or type here must be made there too.
    cls.ivar("x", &KaleonCursor::x)
        .ivar("y", &KaleonCursor::y)
        .ivar("dx", &KaleonCursor::dx)
        .ivar("dy", &KaleonCursor::dy)
        .method<&KaleonCursor::initAbs>(initAbs_)
        .method<&KaleonCursor::Draw>(DrawNoArg_)
        .method<&KaleonCursor::EventTranslator_Value>(EventTranslator_Value_)
        .method<&Abstraction::DispatchStandard>(EventDispatcher_)
        .method<&KaleonCursor::CursorPosPoint2D>(CursorPosPoint2D_)
        .method<&KaleonCursor::CursorSelCenterPoint2D>(CursorSelCenterPoint2D_)
        .method<&KaleonCursor::NewDeviceNotification>(NewDeviceNotification_)
        .method<&KaleonCursor::FindNewHome>(FindNewHome_)
        .classMethod<&KaleonCursor::NewDevice>(NewDeviceNotification_)
        .classMethod<&KaleonCursor::EventReceptorOnNumbered_Priority>(EventReceptorOnNumbered_Priority_);
}

Abstraction* KaleonCursor::initAbs(Hinterface* d) {
    // The list head and both tables are in place before the superclass initialiser runs. The
    // pointer is reset only after it succeeds, since a null result leaves no object to write to.
    listhead = &cursorhead;
    arrayx = kaleon::CursorEvents;
    arrayy = kaleon::EvaluationTypes;
    if (!sendSuper<KaleonCursor>(this, initAbs_, d)) return nullptr;
    x = y = dx = dy = 0;
    return this;
}

void KaleonCursor::MoveX(int32_t to) {
    // The difference is taken from the requested position, so a push against the edge still counts
    // as movement. With winx 800 and x 395, a request for 405 gives dx -10 and x 400.
    dx = x - to;
    int32_t half = winx / 2;
    x = to > half ? half : to < -half ? -half : to;
}

void KaleonCursor::MoveY(int32_t to) {
    dy = y - to;
    int32_t half = winy / 2;
    y = to > half ? half : to < -half ? -half : to;
}

int32_t KaleonCursor::EventTranslator_Value(intptr_t cookie, int32_t value) {
    if (!device) return -1;
    if (device->devType == kaleon::MouseDevice) {
        if (cookie == 0) return -1;  // an empty slot names no element
        if (kaleon::SlotCookie(device, "XaxisC") == cookie) {
            MoveX(x + value);
            return kaleon::CursorMoved;
        }
        if (kaleon::SlotCookie(device, "YaxisC") == cookie) {
            MoveY(y - value);  // the device's y grows downward
            return kaleon::CursorMoved;
        }
        char slot[16];
        for (int n = 1; n <= 5; ++n) {
            std::snprintf(slot, sizeof slot, "Button%dC", n);
            // The slot number becomes the button number, and any nonzero value counts as a press.
            if (kaleon::SlotCookie(device, slot) == cookie)
                return value ? kaleon::CursorButtonPressed(n) : kaleon::CursorButtonReleased(n);
        }
        return kaleon::SlotCookie(device, "WheelC") == cookie ? kaleon::CursorWheel : -1;
    }
    if (device->devType == kaleon::KeyboardDevice) {
        // A key press (a key let go reports 0 and moves nothing), by the key's usage code.
        int32_t usage = kaleon::KeyUsage(device, cookie);
        if (!usage || !value) return -1;
        switch (usage) {
            case 0x4F: MoveX(x + 10); return kaleon::CursorMoved;  // Right Arrow
            case 0x50: MoveX(x - 10); return kaleon::CursorMoved;  // Left Arrow
            case 0x51: MoveY(y - 10); return kaleon::CursorMoved;  // Down Arrow
            case 0x52: MoveY(y + 10); return kaleon::CursorMoved;  // Up Arrow
            case 0x2C: return kaleon::CursorButtonPressed(1);      // Space
            case 0x05: return kaleon::CursorButtonPressed(2);      // b
            case 0x11: return kaleon::CursorButtonPressed(3);      // n
            default: return -1;
        }
    }
    return -1;
}

void KaleonCursor::CursorPosPoint2D(EventReceptorPointer* list) { PickingEvaluation(list, float(x), float(y), nullptr); }

void KaleonCursor::CursorSelCenterPoint2D(EventReceptorPointer* list) {
    float sx, sy;
    // The centre is read only when SelectionCenter answers true; otherwise sx and sy hold nothing
    // and no pick is made.
    if (SelectionCenter(&sx, &sy)) PickingEvaluation(list, sx, sy, selected->dasel);
}

void KaleonCursor::Draw() {
    // The cursor of a stand-in (the window system's XTEST pointer, driven by other programs) is
    // drawn once it has moved: until then it would sit frozen in the middle of the window.
    if (x == 0 && y == 0 && dx == 0 && dy == 0 && kaleon::IsStandIn(device)) return;
    // Without the depth test the square covers whatever is already drawn at its place. The test is
    // turned on again at the end for later drawing.
    glDisable(GL_DEPTH_TEST);
    glLoadIdentity();
    glColor3f(1, 0, 0);
    glDisable(GL_TEXTURE_2D);
    // The square lies half the window height in front of the eye, at -300 for a height of 600, and
    // takes x and y unscaled.
    float z = float(-winy / 2), fx = float(x), fy = float(y);
    glBegin(GL_QUADS);
    glVertex3f(fx - 1, fy - 1, z);
    glVertex3f(fx + 1, fy - 1, z);
    glVertex3f(fx + 1, fy + 1, z);
    glVertex3f(fx - 1, fy + 1, z);
    glEnd();
    glEnable(GL_DEPTH_TEST);
}

bool KaleonCursor::NewDeviceNotification(Hinterface* d) {
    // Refuses a null device, a device that is not a mouse, and any move when this cursor already
    // has a mouse.
    if (!d || (device && device->devType == kaleon::MouseDevice) || d->devType != kaleon::MouseDevice) return false;
    if (send(d, hasAbs_, isa)) return false;
    send(device, removeAbs_, static_cast<Abstraction*>(this));
    send(d, addAbs_, static_cast<Abstraction*>(this));
    return true;
}

void KaleonCursor::FindNewHome() {
    Hinterface* home = nullptr;
    // The whole device list is searched for a mouse before any keyboard is considered, and devices
    // that already have a cursor are passed over.
    for (int32_t type : {kaleon::MouseDevice, kaleon::KeyboardDevice}) {
        for (Hinterface* d = firstHinterface; d && !home; d = d->next)
            if (d->devType == type && !send(d, hasAbs_, isa)) home = d;
        if (home) break;
    }
    if (!home) {
        // The release may destroy this cursor, so the method returns at once without touching it
        // again.
        send(this, release_);
        return;
    }
    send(device, removeAbs_, static_cast<Abstraction*>(this));
    send(home, addAbs_, static_cast<Abstraction*>(this));
}

bool KaleonCursor::NewDevice(Class self, Hinterface* d) {
    if (d && d->devType == kaleon::MouseDevice) send(static_cast<Abstraction*>(send(self, alloc_)), initAbs_, d);
    return false;
}

void KaleonCursor::EventReceptorOnNumbered_Priority(Class self, EventReceptor* er, int32_t n) {
    if (!er) return;
    // A receptor already in use is first taken off the class and all its cursors. This happens
    // before the device is looked up, so a number that matches no device leaves it detached.
    if (er->flags & kaleon::HookedFlag) {
        er->flags &= int8_t(~(kaleon::CapsuleNamingFlag | kaleon::HookedFlag));  // bits 0 and 1
        send(send(self, GetNeed_), RemoveHookedReceptor_, er);
        for (Abstraction* a = cursorhead; a; a = a->typenext) send(a, RemoveEventReceptor_, er);
    }
    Hinterface* chosen = nullptr;
    int32_t count = 0;
    // The count runs on from the mice to the keyboards: with two mice and one keyboard, 3 picks
    // the keyboard. Zero and negative numbers match nothing, because the first device counts as 1.
    for (int32_t type : {kaleon::MouseDevice, kaleon::KeyboardDevice})
        for (Hinterface* d = firstHinterface; d && !chosen; d = d->next)
            if (d->devType == type && ++count == n) chosen = d;
    if (!chosen) return;
    // A cursor already on the device is reused, so registering several receptors for one device
    // does not add more cursors.
    Abstraction* a = send(chosen, hasAbs_, self);
    if (!a) a = send(static_cast<Abstraction*>(send(self, alloc_)), initAbs_, chosen);
    send(a, AddEventReceptor_, er);
}

KALEON_MODULE(KaleonCursor) { module.add<KaleonCursor>(); }
