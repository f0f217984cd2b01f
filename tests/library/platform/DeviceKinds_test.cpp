// Which devices the window system lists as keyboards are keyboards one types on.
#include <gtest/gtest.h>

#include "platform/DeviceKinds.h"

#include <linux/input-event-codes.h>

#include <vector>

TEST(DeviceKinds, ButtonSetsAreNotKeyboards) {
    struct Case {
        const char* name;
        std::vector<unsigned> keys;  // empty: the event node could not be read
        bool typing;
    };
    const std::vector<Case> cases = {
        {"AT Translated Set 2 keyboard", {KEY_ESC, KEY_A, KEY_Z, KEY_ENTER}, true},
        {"USB Numeric Keypad", {KEY_NUMLOCK, KEY_KP1, KEY_KPENTER}, true},
        {"Cursor Pad", {KEY_UP, KEY_DOWN}, true},
        {"Power Button", {KEY_POWER}, false},
        {"Video Bus", {KEY_BRIGHTNESSUP, KEY_BRIGHTNESSDOWN, KEY_SWITCHVIDEOMODE}, false},
        {"Logitech USB Keyboard Consumer Control", {KEY_VOLUMEUP, KEY_MUTE, KEY_PLAYPAUSE}, false},
        {"Some Keyboard", {KEY_A}, true},
        {"Mislabelled Power Button", {KEY_A, KEY_S}, true},  // the keys decide when they are known
        // Without the node, by name.
        {"AT Translated Set 2 keyboard", {}, true},
        {"Xvfb keyboard", {}, true},
        {"Power Button", {}, false},
        {"Sleep Button", {}, false},
        {"Lid Switch", {}, false},
        {"Video Bus", {}, false},
        {"Asus WMI hotkeys", {}, false},
        {"Logitech USB Keyboard System Control", {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kaleon::IsTypingKeyboard(c.name, c.keys.empty() ? nullptr : &c.keys), c.typing) << c.name;
}
