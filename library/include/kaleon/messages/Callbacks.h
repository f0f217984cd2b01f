// Callbacks: the objects and selectors a widget calls when the user has changed it, the value of
// a control, and the event-receptor callback form (kaleon/events/Events.h) that click handlers take.
#pragma once

#include <kaleon/runtime/Runtime.h>

#include <cstdint>

struct Abstraction;
struct Construct;
struct EventReceptor;

KALEON_MESSAGE(CallbackObject_, id(), "CallbackObject");
KALEON_MESSAGE(Callback_, SEL(), "Callback");
KALEON_MESSAGE(setCallbackObject_, void(id), "setCallbackObject:");
KALEON_MESSAGE(setCallback_, void(SEL), "setCallback:");
// The current value of a value control.
KALEON_MESSAGE(Value_, float(), "Value");
// Switches off a widget's own input handling (before a caller registers its own receptors on it).
KALEON_MESSAGE(StopInput_, void(), "StopInput");
// A click callback: the event value, the abstraction, the receiver, the receptor. A handler may
// declare fewer parameters when registered by name (.handler<&F>("click:Abs:Receiver:ER:")).
KALEON_MESSAGE(click_Abs_Receiver_ER_, void(int32_t, Abstraction*, Construct*, EventReceptor*),
               "click:Abs:Receiver:ER:");
