// The keyboard's cookie slots by key usage (keyboard page 0x07): the one table the device objects
// fill (Keyboard::pokeTree) and the abstractions read (kaleon::KeyUsage). Implemented in Input.cpp.
#pragma once

#include <kaleon/events/Input.h>

#include <cstdint>

namespace kaleon {
// The variable slot of k that holds the cookie of the key with this usage; none for a usage
// without a slot (or no keyboard).
intptr_t* KeyCookieSlot(Keyboard* k, uint32_t usage);
// The usage whose slot of k holds cookie, the lowest when several do; 0 when none does.
int32_t KeyUsageOfCookie(Keyboard* k, intptr_t cookie);
}  // namespace kaleon
