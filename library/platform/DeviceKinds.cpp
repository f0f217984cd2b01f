/*
 * Decides whether a device listed as a keyboard is one to type on. When the caller has the
 * device's key codes they settle it alone, and a single letter, digit, keypad digit or arrow key
 * is enough. Without them the lower-cased name is checked for the words of button-like devices,
 * and a name that matches none of them counts as a keyboard.
 */
#include "platform/DeviceKinds.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cctype>

namespace kaleon {

namespace {

bool typingKey(unsigned code) {
    switch (code) {
    case KEY_Q: case KEY_W: case KEY_E: case KEY_R: case KEY_T: case KEY_Y: case KEY_U: case KEY_I: case KEY_O:
    case KEY_P: case KEY_A: case KEY_S: case KEY_D: case KEY_F: case KEY_G: case KEY_H: case KEY_J: case KEY_K:
    case KEY_L: case KEY_Z: case KEY_X: case KEY_C: case KEY_V: case KEY_B: case KEY_N: case KEY_M:
    case KEY_1: case KEY_2: case KEY_3: case KEY_4: case KEY_5: case KEY_6: case KEY_7: case KEY_8: case KEY_9:
    case KEY_0: case KEY_KP0: case KEY_KP1: case KEY_KP2: case KEY_KP3: case KEY_KP4: case KEY_KP5: case KEY_KP6:
    case KEY_KP7: case KEY_KP8: case KEY_KP9: case KEY_UP: case KEY_DOWN: case KEY_LEFT: case KEY_RIGHT:
        return true;
    default:
        return false;
    }
}

std::string lower(std::string s) {
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // above 127 would be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool IsTypingKeyboard(const std::string& name, const std::vector<unsigned>* keys) {
    // An empty list is still an answer, and it is false; only a null pointer falls through to the
    // name.
    if (keys) return std::any_of(keys->begin(), keys->end(), typingKey);
    const std::string n = lower(name);
    if (endsWith(n, " button") || endsWith(n, " buttons") || endsWith(n, " switch")) return false;
    for (const char* part : {"video bus", "hotkey", "hot key", "consumer control", "system control"})
        if (n.find(part) != std::string::npos) return false;
    return true;
}

}  // namespace kaleon
