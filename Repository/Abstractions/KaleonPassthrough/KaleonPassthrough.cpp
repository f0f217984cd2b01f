/*
 * Translates the elements of keyboards, mice and game pads into event numbers, keeping no pointer
 * position of its own. Modifier keys only change the stored flags, while other keys hand over
 * their usage code before the shared key event is returned. Picking takes its point from the
 * system pointer or the selection and drops points outside the window. Instances are made on the
 * class side, either for a new keyboard or on demand when a receptor is registered for a numbered
 * device.
 */
#include "KaleonPassthrough.h"

#include <kaleon/platform/GLinterface.h>
#include <kaleon/KaleonMain.h>
#include <kaleon/Module.h>

#include <cstdio>

// The class's instances, newest first, linked by typenext.
extern "C" {
Abstraction* passhead = nullptr;
}

KALEON_MODULE_CLASS(KaleonPassthrough) {
    cls.ivar("lcontrol", &KaleonPassthrough::lcontrol)
        .ivar("lshift", &KaleonPassthrough::lshift)
        .ivar("lalt", &KaleonPassthrough::lalt)
        .ivar("lgui", &KaleonPassthrough::lgui)
        .ivar("rcontrol", &KaleonPassthrough::rcontrol)
        .ivar("rshift", &KaleonPassthrough::rshift)
        .ivar("ralt", &KaleonPassthrough::ralt)
        .ivar("rgui", &KaleonPassthrough::rgui)
        .method<&KaleonPassthrough::initAbs>(initAbs_)
        .method<&KaleonPassthrough::EventTranslator_Value>(EventTranslator_Value_)
        .method<&Abstraction::DispatchStandard>(EventDispatcher_)
        .method<&KaleonPassthrough::CursorPosPoint2D>(CursorPosPoint2D_)
        .method<&KaleonPassthrough::CursorSelCenterPoint2D>(CursorSelCenterPoint2D_)
        .classMethod<&KaleonPassthrough::NewDevice>(NewDeviceNotification_)
        .classMethod<&KaleonPassthrough::EventReceptorOnNumbered_Priority>(EventReceptorOnNumbered_Priority_);
}

Abstraction* KaleonPassthrough::initAbs(Hinterface* d) {
    listhead = &passhead;
    arrayx = kaleon::PassthroughEvents;
    arrayy = kaleon::EvaluationTypes;
    if (!sendSuper<KaleonPassthrough>(this, initAbs_, d)) return nullptr;
    // All modifiers start as released, so a key already held at this moment reads as up until its
    // next event arrives.
    lcontrol = lshift = lalt = lgui = rcontrol = rshift = ralt = rgui = false;
    return this;
}

namespace {

// The number of the button slot ("Button1C" ... ) of d holding cookie, 0 when none does.
int buttonOf(Hinterface* d, intptr_t cookie, int buttons) {
    // The longest int takes 11 characters, so the name needs at most 6 + 11 + 1 and a terminator,
    // 19 bytes in all.
    char slot[24];  // "Button" + any int + "C"
    for (int n = 1; n <= buttons; ++n) {
        std::snprintf(slot, sizeof slot, "Button%dC", n);
        if (kaleon::SlotCookie(d, slot) == cookie) return n;
    }
    return 0;
}

// Whether window-centred (x, y) lies in the content area: [-w/2, w/2) by [-h/2, h/2).
template <class T>
bool insideWindow(T x, T y) {
    // The lower edge belongs to the window and the upper one does not: for a width of 800, -400 is
    // inside and 400 is outside. Odd sizes are halved downward, so 801 gives the same bounds.
    return !(x < T(-(winx / 2)) || x >= T(winx / 2) || y < T(-(winy / 2)) || y >= T(winy / 2));
}

}  // namespace

int32_t KaleonPassthrough::EventTranslator_Value(intptr_t cookie, int32_t value) {
    if (!device) return -1;
    switch (device->devType) {
        case kaleon::KeyboardDevice: {
            // Every key is an element of its own: the modifiers set their flags; any other key
            // gives the key event, whose callbacks get the key's usage code (0 on its release).
            int32_t usage = kaleon::KeyUsage(device, cookie);
            if (!usage) return -1;
            if (usage >= 0xE0 && usage <= 0xE7) {
                // The array follows the order of the usage codes, so its order must not change:
                // 0xE5 gives index 5, which is rshift.
                bool* modifiers[] = {&lcontrol, &lshift, &lalt, &lgui, &rcontrol, &rshift, &ralt, &rgui};
                *modifiers[usage - 0xE0] = value != 0;
                return -1;
            }
            // One event number serves all ordinary keys, so the value must be set here for
            // callbacks to tell them apart.
            kaleon::PassEventValue(value ? usage : 0);
            return kaleon::PassKey;
        }
        case kaleon::GamePadDevice: {
            // An empty slot (cookie 0) names no element.
            if (cookie == 0) return -1;
            // The position in this array is added to PassPadX, so the order decides the event:
            // ZaxisC at index 2 gives PassPadX + 2.
            const char* axes[] = {"XaxisC", "YaxisC", "ZaxisC", "ZrotC"};
            for (int i = 0; i < 4; ++i)
                if (kaleon::SlotCookie(device, axes[i]) == cookie) return kaleon::PassPadX + i;
            // A result of 0 means that no button slot matched, and the search goes on to the hat
            // switch.
            if (int n = buttonOf(device, cookie, 12))
                return value ? kaleon::PassPadButtonPressed(n) : kaleon::PassPadButtonReleased(n);
            return kaleon::SlotCookie(device, "HatswitchC") == cookie ? kaleon::PassPadHat : -1;
        }
        case kaleon::MouseDevice: {
            // Empty slots have cookie 0 too, so without this test a zero cookie could be taken for
            // a missing axis or button.
            if (cookie == 0) return -1;
            if (kaleon::SlotCookie(device, "XaxisC") == cookie) return kaleon::PassMouseX;
            if (kaleon::SlotCookie(device, "YaxisC") == cookie) return kaleon::PassMouseY;
            if (int n = buttonOf(device, cookie, 5))
                return value ? kaleon::PassMouseButtonPressed(n) : kaleon::PassMouseButtonReleased(n);
            return kaleon::SlotCookie(device, "WheelC") == cookie ? kaleon::PassMouseWheel : -1;
        }
        default:
            return -1;
    }
}

void KaleonPassthrough::CursorPosPoint2D(EventReceptorPointer* list) {
    if (!insideWindow<int32_t>(OSCursor.h, OSCursor.v)) return;
    PickingEvaluation(list, float(OSCursor.h), float(OSCursor.v), nullptr);
}

void KaleonPassthrough::CursorSelCenterPoint2D(EventReceptorPointer* list) {
    float x, y;
    // The order of the tests matters: x and y are set only once SelectionCenter has answered true.
    if (!SelectionCenter(&x, &y) || !insideWindow<float>(x, y)) return;
    PickingEvaluation(list, x, y, selected->dasel);
}

bool KaleonPassthrough::NewDevice(Class self, Hinterface* d) {
    // Only keyboards get an instance here, which keeps the modifier flags current even with no
    // receptor registered. The answer is false whether or not one was made.
    if (d && d->devType == kaleon::KeyboardDevice)
        send(static_cast<Abstraction*>(send(self, alloc_)), initAbs_, d);
    return false;
}

void KaleonPassthrough::EventReceptorOnNumbered_Priority(Class self, EventReceptor* er, int32_t n) {
    if (!er) return;
    // As the receptor is detached before the device is looked up, a number out of range leaves it
    // registered with no instance.
    if (er->flags & kaleon::HookedFlag) {
        er->flags &= int8_t(~(kaleon::CapsuleNamingFlag | kaleon::HookedFlag));  // bits 0 and 1
        send(send(self, GetNeed_), RemoveHookedReceptor_, er);
        for (Abstraction* a = passhead; a; a = a->typenext) send(a, RemoveEventReceptor_, er);
    }
    Hinterface* d = firstHinterface;
    // Devices count in list order whatever their type, unlike the cursor class, which counts mice
    // first. For n of 1 the loop does not run and the first device stays chosen; the same would
    // happen for 0 or less, hence the separate test of n below.
    for (int32_t i = 1; d && i < n; ++i) d = d->next;
    if (n < 1 || !d) return;
    Abstraction* a = send(d, hasAbs_, self);
    if (!a) a = send(static_cast<Abstraction*>(send(self, alloc_)), initAbs_, d);
    send(a, AddEventReceptor_, er);
}

KALEON_MODULE(KaleonPassthrough) { module.add<KaleonPassthrough>(); }
