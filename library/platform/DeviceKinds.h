// What a device the window system lists really is.
#pragma once

#include <string>
#include <vector>

namespace kaleon {

// Whether a device listed as a keyboard is one to type on: one with letter, digit, keypad or
// arrow keys. keys: the device's key codes (Linux input codes) when its event node could be read;
// without them the name decides, and the system's power, sleep and lid buttons, the video bus,
// and hot-key and media-control devices are sets of buttons, not keyboards.
bool IsTypingKeyboard(const std::string& name, const std::vector<unsigned>* keys);

}  // namespace kaleon
