// Input devices: one device object per mouse, keyboard and game pad, made from the device layer's
// list (kaleon/platform/InputDevices.h), with the cookies of the controls the abstractions
// interpret, the abstractions attached to it, and the device's queued events dispatched through
// them. A re-scan every two seconds follows devices that come and go.
#pragma once

#include <kaleon/runtime/NSObject.h>

#include <cstdint>

struct Abstraction;

namespace kaleon {
// Device types.
inline constexpr int32_t MouseDevice = 1;
inline constexpr int32_t KeyboardDevice = 2;
inline constexpr int32_t GamePadDevice = 3;
}  // namespace kaleon

struct Hinterface : NSObject {
    KALEON_OBJECT(Hinterface, NSObject);

    void* thaDev;         // the device layer's record of the device; not owned
    intptr_t identity;    // how the device layer recognises the device across scans
    int32_t devType;      // MouseDevice, KeyboardDevice, GamePadDevice; set before initHinterface:
    bool found;           // seen by the last scan
    Hinterface* next;     // next device object, in order of creation
    Abstraction* Abs;     // first attached abstraction, newest first (linked by their next)

    // Stores the record (identity: its address), offers the new device to the existing
    // abstractions until one moves onto it, else to every class in use (their class message
    // NewDeviceNotification:), then appends the device to the list. Set devType first.
    Hinterface* initHinterface(void* record);
    // Each attached abstraction finds a new home (or releases itself); the device leaves the list.
    void dealloc();
    // The first attached abstraction of cls or a subclass (and then cls is sent need); none.
    Abstraction* hasAbs(Class cls);
    // Puts a at the head of Abs and sets its device.
    void addAbs(Abstraction* a);
    // Unlinks a from Abs and clears its device; prints a line when it was not attached.
    void removeAbs(Abstraction* a);
};

KALEON_MESSAGE(initHinterface_, Hinterface*(void*), "initHinterface:");
KALEON_MESSAGE(hasAbs_, Abstraction*(Class), "hasAbs:");
KALEON_MESSAGE(addAbs_, void(Abstraction*), "addAbs:");
KALEON_MESSAGE(removeAbs_, void(Abstraction*), "removeAbs:");

// The first device object; the list runs through next, in order of creation.
extern Hinterface* firstHinterface;

namespace kaleon {
struct InputDevice;
struct InputElement;
}  // namespace kaleon

// A device class's slot for one control: the element record and its cookie, both nil when the
// device lacks the control.
struct Mouse : Hinterface {
    KALEON_OBJECT(Mouse, Hinterface);
    void* Xaxis; intptr_t XaxisC;
    void* Yaxis; intptr_t YaxisC;
    void* Button1; intptr_t Button1C;
    void* Button2; intptr_t Button2C;
    void* Button3; intptr_t Button3C;
    void* Button4; intptr_t Button4C;
    void* Button5; intptr_t Button5C;
    void* Wheel; intptr_t WheelC;

    Hinterface* initHinterface(void* record);  // record: a kaleon::InputDevice
    void pokeTree(void* element);  // a kaleon::InputElement
};

struct GamePad : Hinterface {
    KALEON_OBJECT(GamePad, Hinterface);
    void* Xaxis; intptr_t XaxisC;
    void* Yaxis; intptr_t YaxisC;
    void* Zaxis; intptr_t ZaxisC;
    void* Zrot; intptr_t ZrotC;
    void* Button1; intptr_t Button1C;
    void* Button2; intptr_t Button2C;
    void* Button3; intptr_t Button3C;
    void* Button4; intptr_t Button4C;
    void* Button5; intptr_t Button5C;
    void* Button6; intptr_t Button6C;
    void* Button7; intptr_t Button7C;
    void* Button8; intptr_t Button8C;
    void* Button9; intptr_t Button9C;
    void* Button10; intptr_t Button10C;
    void* Button11; intptr_t Button11C;
    void* Button12; intptr_t Button12C;
    void* Hatswitch; intptr_t HatswitchC;

    Hinterface* initHinterface(void* record);
    void pokeTree(void* element);  // a kaleon::InputElement
};

// Cookies of the keys by group (entry i: the first usage of the group + i).
struct Keyboard : Hinterface {
    KALEON_OBJECT(Keyboard, Hinterface);
    intptr_t CookieAZ[26];      // 0x04 - 0x1D
    intptr_t Cookie09[10];      // 0x1E - 0x27
    intptr_t CookieMain[17];    // 0x28 - 0x38
    intptr_t CookieF1[12];      // 0x3A - 0x45
    intptr_t CookieSecond[9];   // 0x46 - 0x4E
    intptr_t CookieDir[4];      // 0x4F - 0x52
    intptr_t CookieKeyP1[6];    // 0x53 - 0x58
    intptr_t CookieKeyP09[10];  // 0x59 - 0x62
    intptr_t CookieKeyP2[5];    // 0x63 - 0x67
    intptr_t CookieF2[3];       // 0x68 - 0x6A
    intptr_t CookieMod[8];      // 0xE0 - 0xE7
    bool Control, Shift, Alt, GUI;

    Hinterface* initHinterface(void* record);
    void pokeTree(void* element);  // a kaleon::InputElement
};

KALEON_MESSAGE(pokeTree_, void(void*), "pokeTree:");

// A recipient of NewDeviceNotification: and LeavingDeviceNotification: (device object). The
// recipient is not retained.
struct NotificationClient : NSObject {
    KALEON_OBJECT(NotificationClient, NSObject);
    id recipiant;
    NotificationClient* next;

    NotificationClient* initNC(id recipient);  // at the head of the client list
    void dealloc();                            // leaves the list
};
KALEON_MESSAGE(initNC_, NotificationClient*(id), "initNC:");
KALEON_MESSAGE(LeavingDeviceNotification_, void(Hinterface*), "LeavingDeviceNotification:");

// The character a key of the keyboard page gives, 0 for none. shift counts when exactly 1,
// for letters when non-zero.
int32_t KeyEventToChar(int32_t usage, int32_t shift);
// While disabled, device events wait in their queues.
void SetInputEnable(bool enable);
// The first device object of the type after previous (from the start when nil); nil when none,
// or when previous is not in the list.
Hinterface* GetDevicesOfType(int32_t type, Hinterface* previous);

namespace kaleon {
// Start-up: the device list, then a re-scan now and every two seconds.
void InitInput();
// Makes device objects for new devices, releases those of devices that went.
void ScanDevices();
// Takes the device's queued events and dispatches them through its device object.
void DeviceEventCallback(InputDevice* record);
Hinterface* HinterfaceForIdentity(intptr_t identity);
void ClearFoundFlags();
// Whether the device object was made for a stand-in device (InputDevice::standIn).
bool IsStandIn(Hinterface* device);
}  // namespace kaleon
