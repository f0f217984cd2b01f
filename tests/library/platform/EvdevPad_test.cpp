// Game pads and joysticks read through evdev, from recorded input events: which controls become
// elements, and the element events each recorded sequence gives.
#include <gtest/gtest.h>

#include "platform/EvdevPad.h"

#include <cerrno>
#include <utility>
#include <vector>

using kaleon::EvdevPad;
using kaleon::InputDevice;

namespace {

// The page fills the upper 16 bits and the usage the lower 16, so a control is compared as one
// number. A usage of 65536 or more would run into the page.
intptr_t element(uint32_t page, uint32_t usage) { return static_cast<intptr_t>(page) << 16 | usage; }
const intptr_t X = element(kaleon::GenericDesktopPage, kaleon::XUsage);
const intptr_t Y = element(kaleon::GenericDesktopPage, kaleon::YUsage);
const intptr_t Z = element(kaleon::GenericDesktopPage, kaleon::ZUsage);
const intptr_t Rz = element(kaleon::GenericDesktopPage, kaleon::RzUsage);
const intptr_t Hat = element(kaleon::GenericDesktopPage, kaleon::HatSwitchUsage);
intptr_t button(uint32_t n) { return element(kaleon::ButtonPage, n); }

// Braces zero the time stamp too; the tests set type, code and value.
input_event ev(uint16_t type, uint16_t code, int32_t value) {
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}
// Closes a frame. The hat cases depend on it: both hat axes have to be known before they give one
// direction.
input_event syn() { return ev(EV_SYN, SYN_REPORT, 0); }

using Events = std::vector<std::pair<intptr_t, int32_t>>;

// A pad with two sticks (the second on RX and RY, triggers on Z and RZ), a hat and twelve buttons.
EvdevPad twoStickPad() {
    // Thirteen keys but twelve buttons: KEY_VOLUMEUP is a keyboard code and gets no element.
    // BTN_MODE is missing, and its code lies between BTN_START and BTN_THUMBL, so these become
    // buttons 10 and 11 with no gap.
    return EvdevPad({ABS_X, ABS_Y, ABS_Z, ABS_RX, ABS_RY, ABS_RZ, ABS_HAT0X, ABS_HAT0Y},
                    {BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_TL, BTN_TR, BTN_TL2, BTN_TR2, BTN_SELECT, BTN_START,
                     BTN_THUMBL, BTN_THUMBR, KEY_VOLUMEUP});
}
// A flight stick: throttle on Z, twist on RZ, a hat and four buttons.
EvdevPad flightStick() {
    // With no RX and RY present, Z and RZ keep their own values here, while on the pad above they
    // are triggers and are left out.
    return EvdevPad({ABS_X, ABS_Y, ABS_Z, ABS_RZ, ABS_HAT0X, ABS_HAT0Y},
                    {BTN_TRIGGER, BTN_THUMB, BTN_THUMB2, BTN_TOP});
}

// The pad is passed by reference and changed, because the hat position has to last from one event
// to the next. Events are gathered over the whole recording, so the result shows their order but
// not which input gave each one.
Events translate(EvdevPad& pad, const std::vector<input_event>& recorded) {
    std::vector<kaleon::InputEvent> out;
    for (const input_event& e : recorded) pad.translate(e, out);
    Events got;
    for (const kaleon::InputEvent& e : out) got.push_back({e.cookie, e.value});
    return got;
}

// Follows the sibling links from the head of the list, so the result has the order in which the
// elements are described.
std::vector<intptr_t> elements(const EvdevPad& pad) {
    InputDevice d;
    pad.describe(&d);
    std::vector<intptr_t> cookies;
    for (kaleon::InputElement* e = d.elements; e; e = e->sibling) cookies.push_back(e->cookie);
    return cookies;
}

}  // namespace

TEST(EvdevPad, ControlsBecomeElementsInTheirOrder) {
    // Starts as true so that the false expected below can come only from isPad writing it; the
    // next call must then turn it back.
    bool stick = true;
    EXPECT_TRUE(EvdevPad::isPad({BTN_SOUTH, BTN_EAST}, &stick));
    EXPECT_FALSE(stick);
    EXPECT_TRUE(EvdevPad::isPad({BTN_TRIGGER}, &stick));
    EXPECT_TRUE(stick);
    EXPECT_FALSE(EvdevPad::isPad({KEY_A, KEY_B, BTN_LEFT}, &stick)) << "a keyboard or a mouse is no pad";

    std::vector<intptr_t> pad = {X, Y, Z, Rz, Hat};
    // Button usages count from 1, not 0.
    for (uint32_t n = 1; n <= 12; ++n) pad.push_back(button(n));
    EXPECT_EQ(elements(twoStickPad()), pad);
    EXPECT_EQ(elements(flightStick()), (std::vector<intptr_t>{X, Y, Z, Rz, Hat, button(1), button(2), button(3),
                                                               button(4)}));
    // Without a hat axis there is no hat element, and the buttons follow the axes directly.
    EXPECT_EQ(elements(EvdevPad({ABS_X, ABS_Y}, {BTN_SOUTH})), (std::vector<intptr_t>{X, Y, button(1)}));
}

TEST(EvdevPad, RecordedSequencesGiveTheirElementEvents) {
    struct Case {
        const char* what;
        bool stick;
        std::vector<input_event> recorded;
        Events expected;
    };
    // Hat values count clockwise in eighths from up: 0 up, 1 up-right, 2 right, 3 down-right, 5
    // down-left, 6 left, and 8 when centred. HAT0Y is -1 for up and 1 for down. So X = 1 gives 2,
    // and adding Y = 1 in a later frame gives 3, since X is remembered. Axes and buttons are
    // reported in the order they come, the hat at the end of its frame.
    const std::vector<Case> cases = {
        {"left stick", false, {ev(EV_ABS, ABS_X, -32768), ev(EV_ABS, ABS_Y, 511), syn()}, {{X, -32768}, {Y, 511}}},
        {"second stick as Z and Z rotation; the triggers are left out", false,
         {ev(EV_ABS, ABS_RX, 1200), ev(EV_ABS, ABS_RY, -7), ev(EV_ABS, ABS_Z, 255), ev(EV_ABS, ABS_RZ, 3), syn()},
         {{Z, 1200}, {Rz, -7}}},
        {"buttons by the order of their codes; a repeat is a press", false,
         {ev(EV_KEY, BTN_SOUTH, 1), ev(EV_KEY, BTN_THUMBR, 1), ev(EV_KEY, BTN_THUMBR, 2), ev(EV_KEY, BTN_SOUTH, 0),
          ev(EV_KEY, BTN_START, 1), syn()},
         {{button(1), 1}, {button(12), 1}, {button(12), 1}, {button(1), 0}, {button(10), 1}}},
        {"keys and axes the pad does not name", false,
         {ev(EV_KEY, KEY_VOLUMEUP, 1), ev(EV_KEY, BTN_MODE, 1), ev(EV_ABS, ABS_BRAKE, 9), ev(EV_REL, REL_X, 4), syn()},
         {}},
        {"hat: up, up-right, centred, down-left, one value per frame", false,
         {ev(EV_ABS, ABS_HAT0Y, -1), syn(), ev(EV_ABS, ABS_HAT0X, 1), syn(), ev(EV_ABS, ABS_HAT0X, 0),
          ev(EV_ABS, ABS_HAT0Y, 0), syn(), ev(EV_ABS, ABS_HAT0X, -1), ev(EV_ABS, ABS_HAT0Y, 1), syn()},
         {{Hat, 0}, {Hat, 1}, {Hat, 8}, {Hat, 5}}},
        {"hat: a frame that leaves the direction as it was reports nothing", false,
         {ev(EV_ABS, ABS_HAT0X, 1), syn(), ev(EV_ABS, ABS_HAT0X, 1), syn(), syn(), ev(EV_ABS, ABS_HAT0Y, 1), syn()},
         {{Hat, 2}, {Hat, 3}}},
        {"stick: throttle and twist, trigger and top button, hat left", true,
         {ev(EV_ABS, ABS_Z, 40), ev(EV_ABS, ABS_RZ, -3), ev(EV_KEY, BTN_TRIGGER, 1), ev(EV_KEY, BTN_TOP, 1),
          ev(EV_ABS, ABS_HAT0X, -1), syn(), ev(EV_KEY, BTN_TRIGGER, 0), syn()},
         {{Z, 40}, {Rz, -3}, {button(1), 1}, {button(4), 1}, {Hat, 6}, {button(1), 0}}},
    };
    for (const Case& c : cases) {
        // A new pad for each case, so a hat left off centre by one case does not change what the
        // next reports.
        EvdevPad pad = c.stick ? flightStick() : twoStickPad();
        EXPECT_EQ(translate(pad, c.recorded), c.expected) << c.what;
    }
}

// Reading a node: the events up to the end of what waits are posted; a pad that goes away
// mid-run posts what it gave before, and its reader says it is gone.
TEST(EvdevPad, ReadingPostsUntilThePadIsGone) {
    struct Read {
        // 0 means an ordinary event and 1 an event that belongs to a resync; a negative errno ends
        // the reading.
        int status;
        input_event e;
    };
    struct Case {
        const char* what;
        std::vector<Read> reads;
        // The result expected of ReadPad: true when reading stopped at -EAGAIN, false at -ENODEV.
        bool there;
        Events posted;
        std::vector<bool> resyncs;  // the flag of each read
    };
    // Fills the slot of a read that fails and so has no event to give.
    const input_event none{};
    // The second case lists a press after -ENODEV, yet three flags and no second press are
    // expected: nothing is read once the pad is gone. In the last case the statuses 1, 1, 0 give
    // the flags true, true, false to the reads after them, since each read passes on what the
    // previous status said.
    const std::vector<Case> cases = {
        {"nothing more for now", {{0, ev(EV_KEY, BTN_EAST, 1)}, {0, syn()}, {-EAGAIN, none}}, true,
         {{button(2), 1}}, {false, false, false}},
        {"gone mid-run", {{0, ev(EV_KEY, BTN_EAST, 1)}, {0, syn()}, {-ENODEV, none}, {0, ev(EV_KEY, BTN_WEST, 1)}},
         false, {{button(2), 1}}, {false, false, false}},
        {"a resync delivers the state it restores, then reads on normally",
         {{1, ev(EV_KEY, BTN_EAST, 0)}, {1, syn()}, {0, ev(EV_ABS, ABS_X, 5)}, {-EAGAIN, none}}, true,
         {{button(2), 0}, {X, 5}}, {false, true, true, false}},
    };
    for (const Case& c : cases) {
        EvdevPad pad = twoStickPad();
        InputDevice d;
        // The events are looked for in the device's queue below, so it is marked as queued before
        // reading starts.
        d.queued = true;
        size_t at = 0;
        std::vector<bool> resyncs;
        bool there = kaleon::ReadPad(pad, &d, [&](bool resync, input_event* e) {
            resyncs.push_back(resync);
            // The checked access throws when ReadPad reads more often than the case allows, which
            // fails the test instead of running past the list.
            const Read& r = c.reads.at(at++);
            *e = r.e;
            return r.status;
        });
        EXPECT_EQ(there, c.there) << c.what;
        Events posted;
        for (const kaleon::InputEvent& e : d.queue) posted.push_back({e.cookie, e.value});
        EXPECT_EQ(posted, c.posted) << c.what;
        // Comparing the flags also checks how many reads were made.
        EXPECT_EQ(resyncs, c.resyncs) << c.what;
    }
}
