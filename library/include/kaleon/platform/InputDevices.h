// The device layer under the device objects: lists of devices with their usages and element
// trees, a queue of element events per device, and the backends that fill them (X Input for mice
// and keyboards, evdev for game pads, a virtual backend for scripted devices).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kaleon {

// Usage pages and usages of the HID standard the device layer speaks.
inline constexpr uint32_t GenericDesktopPage = 0x01;
inline constexpr uint32_t KeyboardPage = 0x07;
inline constexpr uint32_t ButtonPage = 0x09;
inline constexpr uint32_t PointerUsage = 0x01, MouseUsage = 0x02, JoystickUsage = 0x04, GamePadUsage = 0x05,
                          KeyboardUsage = 0x06, KeypadUsage = 0x07;
inline constexpr uint32_t XUsage = 0x30, YUsage = 0x31, ZUsage = 0x32, RzUsage = 0x35, WheelUsage = 0x38,
                          HatSwitchUsage = 0x39;

// One control of a device; the elements of a device form a tree (child, sibling).
struct InputElement {
    uint32_t usagePage = 0, usage = 0;
    intptr_t cookie = 0;  // names the element in the device's queued events
    InputElement* child = nullptr;
    InputElement* sibling = nullptr;
};

struct InputEvent {
    intptr_t cookie = 0;
    int32_t value = 0;
};

class InputBackend;

// A device as the device layer lists it. Records live as long as their backend: a device object
// may still hold one after its device went away.
struct InputDevice {
    intptr_t interfaceRef = 0;  // unique for the life of the program
    uint32_t usagePage = 0, usage = 0;
    std::string product;
    InputElement* elements = nullptr;  // the first element of the tree
    std::vector<std::unique_ptr<InputElement>> owned;
    std::deque<InputEvent> queue;
    std::function<void(InputDevice*)> callback;  // called when events were queued
    bool queued = false;                          // the queue runs
    bool present = true;                          // in the backend's list
    // Speaks for other programs rather than for a device of the machine (the window system's
    // XTEST devices, which xdotool, remote desktops and accessibility tools drive): its device
    // object comes after every device of the machine, so it never takes one's place.
    bool standIn = false;
    InputBackend* backend = nullptr;

    // Appends an element as the last child of parent (at the top level without one); answers it.
    InputElement* addElement(uint32_t page, uint32_t usage, intptr_t cookie, InputElement* parent = nullptr);
    // Puts an event in the queue (when it runs) and calls the callback.
    void post(intptr_t cookie, int32_t value);
};

// A source of devices. refresh() brings the list up to date (devices that came or went);
// the list holds only present devices.
class InputBackend {
public:
    virtual ~InputBackend() = default;
    virtual void refresh() {}
    const std::vector<InputDevice*>& devices() const { return list_; }

protected:
    InputDevice* add(uint32_t page, uint32_t usage, std::string product);
    void remove(InputDevice* d);
    // Called when a device is gone for good from the list; the record stays alive.
    std::vector<InputDevice*> list_;
    std::vector<std::unique_ptr<InputDevice>> records_;
};

// Scripted devices and events, for tests and for running without input hardware.
class VirtualInput : public InputBackend {
public:
    InputDevice* addDevice(uint32_t page, uint32_t usage, std::string product = "virtual", bool standIn = false) {
        InputDevice* d = add(page, usage, std::move(product));
        d->standIn = standIn;
        return d;
    }
    void removeDevice(InputDevice* d) { remove(d); }
};

// The name of a usage: "Mouse", "Keyboard", "GamePad", "Joystick", "X-Axis", "Button #3",
// "Keyboard Usage 0x4", ...
std::string UsageName(uint32_t page, uint32_t usage);

// The backends the device objects are made from. The first call makes them: the virtual backend
// alone when KALEON_INPUT is "virtual", otherwise the X Input and evdev backends that can start.
std::vector<InputBackend*>& InputBackends();
// Replaces the backends (not owned); answers the previous list. For tests and embedding.
std::vector<InputBackend*> SetInputBackends(std::vector<InputBackend*> backends);

// Backends of the machine; nullptr when unavailable.
std::unique_ptr<InputBackend> MakeXInputBackend(const char* displayName = nullptr);
std::unique_ptr<InputBackend> MakeEvdevBackend(const char* directory = "/dev/input");

}  // namespace kaleon
