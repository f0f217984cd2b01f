#include <kaleon/foundation/Utf8.h>

namespace kaleon {

int decodeUtf8(const unsigned char* s, char32_t* out) {
    unsigned char b = s[0];
    if (b < 0x80) {
        *out = b;
        return 1;
    }
    int length;
    char32_t c, lowest;
    if (b >= 0xC2 && b <= 0xDF) length = 2, c = b & 0x1F, lowest = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) length = 3, c = b & 0x0F, lowest = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) length = 4, c = b & 0x07, lowest = 0x10000;
    else return 0;
    for (int i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;  // also stops at the terminating zero
        c = (c << 6) | (s[i] & 0x3F);
    }
    if (c < lowest || c > LastUnicodeCharacter || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    *out = c;
    return length;
}

bool isUtf8(const char* text) {
    if (!text) return false;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    char32_t c;
    while (*s) {
        int length = decodeUtf8(s, &c);
        if (!length) return false;
        s += length;
    }
    return true;
}

}  // namespace kaleon
