// KaleonPassthrough: an abstraction that passes device elements through as numbered events,
// without a pointer of its own: mouse buttons, wheel and each axis, keyboard keys (one event
// carrying the key's usage code), game pad axes, buttons and hat switch. Its picking evaluation
// picks at the system pointer (OSCursor). It also keeps the state of the keyboard's eight
// modifier keys for other code to read.
//
// Every keyboard gets one as soon as the class is in use; mice and game pads get one when a
// receptor is registered for them. It stays on its device and goes with it.
#pragma once

#include <kaleon/events/Abstraction.h>

struct KaleonPassthrough : Abstraction {
    KALEON_OBJECT(KaleonPassthrough, Abstraction);

    bool lcontrol;  // true while the key is held
    bool lshift;
    bool lalt;
    bool lgui;
    bool rcontrol;
    bool rshift;
    bool ralt;
    bool rgui;

    Abstraction* initAbs(Hinterface* device);
    int32_t EventTranslator_Value(intptr_t cookie, int32_t value);
    // Picks at OSCursor; a pointer outside the window's content area calls nothing.
    void CursorPosPoint2D(EventReceptorPointer* list);
    // Picks at the primary selection's projected centre when it lies inside the window.
    void CursorSelCenterPoint2D(EventReceptorPointer* list);

    // Class side: a new keyboard gets an instance; the n-th device of any type gets the receptor.
    static bool NewDevice(Class self, Hinterface* device);
    static void EventReceptorOnNumbered_Priority(Class self, EventReceptor* er, int32_t n);
};
