// Well-formed UTF-8: overlong forms, surrogates and characters beyond Unicode (above U+10FFFF)
// are not.
#pragma once

namespace kaleon {

inline constexpr char32_t LastUnicodeCharacter = 0x10FFFF;

// The length of the UTF-8 sequence at s, its character in *out; 0 when s starts no well-formed
// sequence (a zero byte inside a sequence ends it).
int decodeUtf8(const unsigned char* s, char32_t* out);

// Whether the zero-terminated text is well-formed UTF-8 throughout; true for "", false for none.
bool isUtf8(const char* text);

}  // namespace kaleon
