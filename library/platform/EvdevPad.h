// A game pad or joystick read through evdev: which of its controls become elements, and the
// translation of its input events into element events.
#pragma once

#include <kaleon/platform/InputDevices.h>

#include <linux/input.h>

#include <functional>
#include <vector>

namespace kaleon {

class EvdevPad {
public:
    // A pad made from the codes it reports: its absolute axes (EV_ABS) and keys (EV_KEY).
    EvdevPad(const std::vector<unsigned>& axes, const std::vector<unsigned>& keys);

    // Whether the codes are those of a pad or a stick (its first buttons); stick: which of them.
    static bool isPad(const std::vector<unsigned>& keys, bool* stick);
    // Adds the pad's elements to its device record: the axes, the hat switch, then the buttons
    // numbered from 1 in the order of their codes.
    void describe(InputDevice* d) const;
    // The element events for one input event, appended to out. The hat reports once per frame
    // (at the frame's end), and only when its direction changed.
    void translate(const input_event& ev, std::vector<InputEvent>& out);

    // The usages of the axes reported, by code: the left stick as X and Y, the second stick (or,
    // without one, the Z and Rz axes) as Z and Z rotation.
    struct Axis {
        unsigned code;
        uint32_t usage;
    };
    const std::vector<Axis>& axes() const { return axes_; }
    const std::vector<unsigned>& buttons() const { return buttons_; }

private:
    std::vector<Axis> axes_;
    std::vector<unsigned> buttons_;  // key codes, in the order of their numbers
    bool hat_ = false;
    int hatX_ = 0, hatY_ = 0;
    int32_t hatSent_ = 8;  // centred
    bool hatMoved_ = false;
};

// Reads the events waiting at a pad's node and posts their element events to d. next reads one
// event as libevdev_next_event does, given whether a resync is under way: 0 an event, 1 an event
// of a resync, a negative errno otherwise (-EAGAIN: nothing more for now). Answers whether the
// node is still there: false once a read fails with anything but -EAGAIN.
bool ReadPad(EvdevPad& pad, InputDevice* d, const std::function<int(bool resync, input_event* ev)>& next);

// The hat as one value: 0 up, then clockwise in eighths, 8 centred (x and y as evdev gives them,
// y growing downward).
int32_t HatValue(int x, int y);

}  // namespace kaleon
