/*
 * Maps a pad's evdev codes to element cookies and turns its input events into posted element
 * values. The constructor fixes which axes, hat and buttons exist. describe and translate both
 * build cookies from those same members, so a posted value carries the cookie of the element
 * registered for it. ReadPad feeds translate with events until its source returns a negative
 * status.
 */
#include "platform/EvdevPad.h"

#include <algorithm>
#include <cerrno>

namespace kaleon {

namespace {
// The page sits above the low 16 bits and the usage in them: page 1 with usage 0x30 gives 0x10030.
// A usage must stay below 0x10000 or it would run into the page.
intptr_t cookieOf(uint32_t page, uint32_t usage) { return static_cast<intptr_t>(page) << 16 | usage; }
bool has(const std::vector<unsigned>& codes, unsigned code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}
}  // namespace

// Only the signs of x and y count, which keeps the index in range for any axis value. Left and up
// (-1, -1) reads table[0][0], 7; right alone (1, 0) reads table[2][1], 2.
int32_t HatValue(int x, int y) {
    static const int32_t table[3][3] = {{7, 6, 5}, {0, 8, 4}, {1, 2, 3}};  // [x + 1][y + 1]
    x = x < 0 ? -1 : x > 0 ? 1 : 0;
    y = y < 0 ? -1 : y > 0 ? 1 : 0;
    return table[x + 1][y + 1];
}

bool EvdevPad::isPad(const std::vector<unsigned>& keys, bool* stick) {
    bool pad = has(keys, BTN_GAMEPAD);
    bool joystick = has(keys, BTN_JOYSTICK);
    // A device with both codes is a pad, so stick is true only when BTN_GAMEPAD is absent.
    if (stick) *stick = !pad && joystick;
    return pad || joystick;
}

EvdevPad::EvdevPad(const std::vector<unsigned>& axes, const std::vector<unsigned>& keys) {
    for (auto [code, usage] : {Axis{ABS_X, XUsage}, Axis{ABS_Y, YUsage}})
        if (has(axes, code)) axes_.push_back({code, usage});
    // A pad with a second stick reports it on RX and RY (its triggers on Z and RZ); the pad's Z
    // and Z rotation are that stick, as on pads that speak HID.
    bool secondStick = has(axes, ABS_RX) && has(axes, ABS_RY);
    // Both RX and RY must be there for the switch; with only one of them Z and RZ are used. When
    // the switch is made, ABS_Z and ABS_RZ get no element.
    unsigned z = secondStick ? ABS_RX : ABS_Z, rz = secondStick ? ABS_RY : ABS_RZ;
    for (auto [code, usage] : {Axis{z, ZUsage}, Axis{rz, RzUsage}})
        if (has(axes, code)) axes_.push_back({code, usage});
    hat_ = has(axes, ABS_HAT0X) || has(axes, ABS_HAT0Y);
    // A button's number is its position in this list plus one, so gaps between the codes leave no
    // gaps in the numbers.
    for (unsigned code = BTN_JOYSTICK; code < BTN_DIGI; ++code)
        if (has(keys, code)) buttons_.push_back(code);
}

void EvdevPad::describe(InputDevice* d) const {
    for (const Axis& a : axes_) d->addElement(GenericDesktopPage, a.usage, cookieOf(GenericDesktopPage, a.usage));
    if (hat_) d->addElement(GenericDesktopPage, HatSwitchUsage, cookieOf(GenericDesktopPage, HatSwitchUsage));
    for (size_t b = 0; b < buttons_.size(); ++b) {
        auto number = static_cast<uint32_t>(b + 1);
        d->addElement(ButtonPage, number, cookieOf(ButtonPage, number));
    }
}

void EvdevPad::translate(const input_event& ev, std::vector<InputEvent>& out) {
    if (ev.type == EV_KEY) {
        // A key code not in buttons_ yields nothing. Any nonzero value, including evdev's
        // autorepeat 2, is reported as 1.
        for (size_t b = 0; b < buttons_.size(); ++b)
            if (buttons_[b] == ev.code)
                out.push_back({cookieOf(ButtonPage, static_cast<uint32_t>(b + 1)), ev.value ? 1 : 0});
        return;
    }
    if (ev.type == EV_ABS) {
        if (hat_ && (ev.code == ABS_HAT0X || ev.code == ABS_HAT0Y)) {
            (ev.code == ABS_HAT0X ? hatX_ : hatY_) = ev.value;
            // A diagonal move arrives as two axis events, so the direction is worked out only at
            // SYN_REPORT, when both halves are in.
            hatMoved_ = true;
            return;
        }
        for (const Axis& a : axes_)
            if (a.code == ev.code) out.push_back({cookieOf(GenericDesktopPage, a.usage), ev.value});
        return;
    }
    if (ev.type == EV_SYN && ev.code == SYN_REPORT && hatMoved_) {
        hatMoved_ = false;
        int32_t value = HatValue(hatX_, hatY_);
        if (value == hatSent_) return;
        hatSent_ = value;
        out.push_back({cookieOf(GenericDesktopPage, HatSwitchUsage), value});
    }
}

bool ReadPad(EvdevPad& pad, InputDevice* d, const std::function<int(bool resync, input_event* ev)>& next) {
    std::vector<InputEvent> events;
    input_event ev{};
    bool resync = false;
    int status;
    while ((status = next(resync, &ev)) >= 0) {
        // A status of 1 makes the next read ask for more of the resync, and 0 goes back to normal
        // reading.
        resync = status == 1;
        events.clear();
        pad.translate(ev, events);
        for (const InputEvent& e : events) d->post(e.cookie, e.value);
    }
    return status == -EAGAIN;
}

}  // namespace kaleon
