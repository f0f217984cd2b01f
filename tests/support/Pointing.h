// Test helpers for widgets that are clicked and dragged: a mouse of the virtual input backend made
// a device object by the scan, a wall clock the test moves by hand (timers advance only when told),
// and the system pointer set the way a frame samples it.
#pragma once

#include <kaleon/Kaleon.h>
#include <kaleon/platform/InputDevices.h>

#include <cstdint>

namespace kaleon::test {

// Two axes (relative: device y grows downwards), a wheel and five buttons, with fixed cookies.
class VirtualMouse {
public:
    static constexpr intptr_t X = 10, Y = 11, Wheel = 12;
    static constexpr intptr_t Button(int b) { return 20 + b; }

    // Adds the mouse to backend and scans the devices: its device object exists afterwards.
    explicit VirtualMouse(VirtualInput& backend) : backend_(backend) {
        record_ = backend.addDevice(GenericDesktopPage, MouseUsage, "test mouse");
        record_->addElement(GenericDesktopPage, XUsage, X);
        record_->addElement(GenericDesktopPage, YUsage, Y);
        record_->addElement(GenericDesktopPage, WheelUsage, Wheel);
        for (int b = 1; b <= 5; ++b) record_->addElement(ButtonPage, uint32_t(b), Button(b));
        ScanDevices();
        for (Hinterface* d = firstHinterface; d; d = d->next)
            if (d->thaDev == record_) device_ = d;
    }
    // The device goes, with its device object and abstractions.
    ~VirtualMouse() {
        backend_.removeDevice(record_);
        ScanDevices();
    }
    VirtualMouse(const VirtualMouse&) = delete;
    VirtualMouse& operator=(const VirtualMouse&) = delete;

    Hinterface* device() const { return device_; }
    // Moves right by dx and up by dy pixels (one event per axis that changes).
    void move(int dx, int dy) {
        if (dx) record_->post(X, dx);
        if (dy) record_->post(Y, -dy);
    }
    void press(int b = 1) { record_->post(Button(b), 1); }
    void release(int b = 1) { record_->post(Button(b), 0); }
    void wheel(int v) { record_->post(Wheel, v); }

private:
    VirtualInput& backend_;
    InputDevice* record_ = nullptr;
    Hinterface* device_ = nullptr;
};

// While alive, WallClock() reads a time the test moves with advance(); frames then step timers by
// exactly that much.
class ManualClock {
public:
    ManualClock() {
        now() = {1000, 0};
        SetWallClockSource([] { return now(); });
        InitTimers();  // both frame stamps at the driven time
    }
    ~ManualClock() { SetWallClockSource(nullptr); }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    void advance(double seconds) {
        int64_t us = int64_t(now().tv_sec) * 1000000 + now().tv_usec + int64_t(seconds * 1e6);
        now() = {int32_t(us / 1000000), int32_t(us % 1000000)};
    }

private:
    static TimeStamp& now() {
        static TimeStamp t;
        return t;
    }
};

// Sets the system pointer (OSCursor) to the window-centred point (h, v) and draws a frame, which
// samples it.
inline void pointerAt(int h, int v) {
    SetHeadlessPointer(windowrect.left + winx / 2 + h, windowrect.top + winy / 2 - v);
    RunFrame();
}

}  // namespace kaleon::test
