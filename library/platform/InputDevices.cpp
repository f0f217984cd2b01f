// The device layer: device records, usage names and the choice of backends.
#include <kaleon/platform/InputDevices.h>

#include "platform/DevicesChanged.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kaleon {

// Adds the element at the end of the parent's children, or of the top-level list without a parent,
// so siblings keep the order they were added in. The walk follows the links themselves, so an
// empty list and the end of a long one are handled by the same assignment. The element is owned by
// the device; the returned pointer is only borrowed.
InputElement* InputDevice::addElement(uint32_t page, uint32_t usage, intptr_t cookie, InputElement* parent) {
    owned.push_back(std::make_unique<InputElement>());
    InputElement* e = owned.back().get();
    e->usagePage = page;
    e->usage = usage;
    e->cookie = cookie;
    InputElement** at = parent ? &parent->child : &elements;
    while (*at) at = &(*at)->sibling;
    *at = e;
    return e;
}

void InputDevice::post(intptr_t cookie, int32_t value) {
    // Values are dropped while the device is not queued. Otherwise the callback runs once for each
    // value, inside this call and after the value is in the queue.
    if (!queued) return;
    queue.push_back({cookie, value});
    if (callback) callback(this);
}

InputDevice* InputBackend::add(uint32_t page, uint32_t usage, std::string product) {
    // Shared by all backends, so a reference is never given to two devices, whichever backends
    // they come from. The first one is 1.
    static intptr_t lastRef;
    records_.push_back(std::make_unique<InputDevice>());
    InputDevice* d = records_.back().get();
    d->interfaceRef = ++lastRef;
    d->usagePage = page;
    d->usage = usage;
    d->product = std::move(product);
    d->backend = this;
    list_.push_back(d);
    return d;
}

// Takes the device off the list but keeps its record in records_, so a pointer held elsewhere
// still works and shows present as false. A device that is not in the list is ignored.
void InputBackend::remove(InputDevice* d) {
    for (size_t i = 0; i < list_.size(); ++i) {
        if (list_[i] != d) continue;
        list_.erase(list_.begin() + static_cast<long>(i));
        d->present = false;
        d->queued = false;  // a device that is gone queues nothing more
        d->queue.clear();
        return;
    }
}

// Answers a readable name for any pair, known or not: usage 3 on the button page gives "Button
// #3", and an unlisted generic desktop usage 0x40 gives "Generic Desktop Usage 0x40".
std::string UsageName(uint32_t page, uint32_t usage) {
    char buffer[64];
    if (page == GenericDesktopPage) {
        switch (usage) {
        case PointerUsage: return "Pointer";
        case MouseUsage: return "Mouse";
        case JoystickUsage: return "Joystick";
        case GamePadUsage: return "GamePad";
        case KeyboardUsage: return "Keyboard";
        case KeypadUsage: return "Keypad";
        case XUsage: return "X-Axis";
        case YUsage: return "Y-Axis";
        case ZUsage: return "Z-Axis";
        case 0x33: return "X-Rotation";
        case 0x34: return "Y-Rotation";
        case RzUsage: return "Z-Rotation";
        case WheelUsage: return "Wheel";
        case HatSwitchUsage: return "Hatswitch";
        default: break;
        }
        std::snprintf(buffer, sizeof buffer, "Generic Desktop Usage 0x%lx", static_cast<unsigned long>(usage));
        return buffer;
    }
    if (page == ButtonPage) {
        std::snprintf(buffer, sizeof buffer, "Button #%lu", static_cast<unsigned long>(usage));
        return buffer;
    }
    if (page == KeyboardPage) {
        std::snprintf(buffer, sizeof buffer, "Keyboard Usage 0x%lx", static_cast<unsigned long>(usage));
        return buffer;
    }
    std::snprintf(buffer, sizeof buffer, "Page 0x%lx Usage 0x%lx", static_cast<unsigned long>(page),
                  static_cast<unsigned long>(usage));
    return buffer;
}

namespace {
// owned keeps the backends made here alive, while list is what callers get and may be replaced
// with backends owned elsewhere. made is needed because an empty list can also be the result of a
// finished choice.
struct Backends {
    std::vector<std::unique_ptr<InputBackend>> owned;
    std::vector<InputBackend*> list;
    bool made = false;
};
// Never destroyed: a backend's run-loop watch must not outlive the loop at exit.
Backends& backends() {
    static Backends* b = new Backends;
    return *b;
}
}  // namespace

namespace {
std::vector<DevicesChangedHook>& devicesChangedHooks() {
    // Made on first use, so a hook can be added while other files are still setting up their
    // globals.
    static auto* hooks = new std::vector<DevicesChangedHook>;  // lives as long as the process
    return *hooks;
}
}  // namespace

void AddDevicesChangedHook(DevicesChangedHook hook) {
    if (hook) devicesChangedHooks().push_back(hook);
}

void DevicesChanged() {
    for (DevicesChangedHook hook : devicesChangedHooks()) hook();
}

std::vector<InputBackend*>& InputBackends() {
    Backends& b = backends();
    if (!b.made) {
        // Set before the backends are made, so a call that comes back here meanwhile gets the list
        // as it stands instead of making a second set.
        b.made = true;
        const char* choice = std::getenv("KALEON_INPUT");
        // Only the exact value "virtual" shuts out the machine's devices; any other value acts as
        // if the variable were unset.
        if (choice && std::strcmp(choice, "virtual") == 0) {
            b.owned.push_back(std::make_unique<VirtualInput>());
        } else {
            // A backend that cannot be made here answers null and is left out of the list.
            if (auto x = MakeXInputBackend()) b.owned.push_back(std::move(x));
            if (auto e = MakeEvdevBackend()) b.owned.push_back(std::move(e));
        }
        for (auto& o : b.owned) b.list.push_back(o.get());
    }
    return b.list;
}

std::vector<InputBackend*> SetInputBackends(std::vector<InputBackend*> list) {
    Backends& b = backends();
    // Without this a later InputBackends call would add the default backends to the given list.
    // Called before the first use, it answers an empty list and the defaults are not made. The
    // given pointers are not owned, so the caller must keep them alive while they are listed.
    b.made = true;
    std::vector<InputBackend*> previous = std::move(b.list);
    b.list = std::move(list);
    return previous;
}

}  // namespace kaleon
