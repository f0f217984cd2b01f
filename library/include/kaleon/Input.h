// Input devices: the device objects the abstractions are attached to.
//
// This is the device base the abstractions need: the device list (firstHinterface), the device
// type, the list of attached abstractions and the offer of a new device to the abstractions and
// to the classes in use. The platform's device layer (device classes per kind, element slots,
// event queues, the re-scan) builds on it.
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
