// Well-formed UTF-8: overlong forms, surrogates and characters beyond Unicode (above U+10FFFF)
// are not.
#pragma once

#include <string>
#include <string_view>

namespace kaleon {

inline constexpr char32_t LastUnicodeCharacter = 0x10FFFF;

// The length of the UTF-8 sequence at s, its character in *out; 0 when s starts no well-formed
// sequence (a zero byte inside a sequence ends it).
int decodeUtf8(const unsigned char* s, char32_t* out);

// Whether the zero-terminated text is well-formed UTF-8 throughout; true for "", false for none.
bool isUtf8(const char* text);
// Whether the bytes are well-formed UTF-8 throughout (zero bytes are the character U+0000).
bool isUtf8(std::string_view bytes);

// Appends the UTF-8 form of c; a surrogate or a value beyond Unicode appends U+FFFD.
void appendUtf8(std::string& out, char32_t c);

// Latin-1 for the older text formats (X's STRING): characters beyond it, and bytes that are not
// UTF-8, become '?'.
std::string latin1FromUtf8(std::string_view utf8);
// Latin-1 bytes as UTF-8 (every byte is a character).
std::string utf8FromLatin1(std::string_view latin1);

}  // namespace kaleon
