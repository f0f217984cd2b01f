// KaleonCursor: an abstraction that draws its own pointer in the window and moves it with a mouse
// or, when no mouse is free, with the arrow keys of a keyboard. It turns the device's events into
// twelve numbered events (button presses and releases, wheel, motion) and picks the scene at its
// pointer or at the centre of its selection.
//
// Every mouse gets a cursor of its own as soon as the class is in use; a cursor that loses its
// mouse moves to another free mouse or to a keyboard, and a cursor on a keyboard moves to a mouse
// when one is found.
#pragma once

#include <kaleon/events/Abstraction.h>

struct KaleonCursor : Abstraction {
    KALEON_OBJECT(KaleonCursor, Abstraction);

    int32_t x;   // pointer, pixels right of the window centre, within [-winx/2, winx/2]
    int32_t y;   // pointer, pixels above the window centre, within [-winy/2, winy/2]
    int32_t dx;  // previous x minus new x at the last horizontal move, before clamping
    int32_t dy;  // previous y minus new y at the last vertical move, before clamping

    Abstraction* initAbs(Hinterface* device);
    // The pointer: a red square of 2 by 2 pixels over the scene, never hidden by it.
    void Draw();
    int32_t EventTranslator_Value(intptr_t cookie, int32_t value);
    void CursorPosPoint2D(EventReceptorPointer* list);
    void CursorSelCenterPoint2D(EventReceptorPointer* list);
    // Moves from a keyboard onto a new mouse that has no cursor; answers whether it moved.
    bool NewDeviceNotification(Hinterface* device);
    // Its device is going: onto the first free mouse, else the first free keyboard, else released.
    void FindNewHome();

    // Class side: a new mouse gets a cursor; the n-th device, counting mice first and then
    // keyboards, gets the receptor.
    static bool NewDevice(Class self, Hinterface* device);
    static void EventReceptorOnNumbered_Priority(Class self, EventReceptor* er, int32_t n);

    void MoveX(int32_t to);  // stores dx and the clamped x
    void MoveY(int32_t to);
};
