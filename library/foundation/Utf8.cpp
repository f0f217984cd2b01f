/*
 * Decodes, checks and writes UTF-8, and converts it to and from Latin-1. decodeUtf8 holds the
 * rules for one sequence and relies on a terminating zero; the string_view functions reach it
 * through sequenceAt, which supplies that zero.
 */
#include <kaleon/foundation/Utf8.h>

namespace kaleon {

// Returns the sequence's length, or 0 with *out untouched when it is malformed. The terminating
// zero itself decodes as length 1, so callers test for the end first.
int decodeUtf8(const unsigned char* s, char32_t* out) {
    unsigned char b = s[0];
    if (b < 0x80) {
        *out = b;
        return 1;
    }
    int length;
    char32_t c, lowest;
    // C0 and C1 could only start overlong forms. For C3 A9, c starts as 3 and becomes 3 << 6 |
    // 0x29 = 0xE9.
    if (b >= 0xC2 && b <= 0xDF) length = 2, c = b & 0x1F, lowest = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) length = 3, c = b & 0x0F, lowest = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) length = 4, c = b & 0x07, lowest = 0x10000;
    else return 0;
    for (int i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;  // also stops at the terminating zero
        c = (c << 6) | (s[i] & 0x3F);
    }
    // Rejects overlong forms (E0 80 80 gives 0, below 0x800) and surrogates (ED A0 80 gives
    // 0xD800).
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

namespace {
// The length of the well-formed sequence at `at` in bytes that need not end in a zero; 0 for none.
int sequenceAt(std::string_view bytes, size_t at, char32_t* c) {
    // Zero padding makes a sequence cut off by the end of bytes fail the continuation test. Needs
    // at < bytes.size(), or the padding would pass for a zero character.
    unsigned char s[5] = {};
    for (size_t i = 0; i < 4 && at + i < bytes.size(); ++i) s[i] = static_cast<unsigned char>(bytes[at + i]);
    if (s[0] == 0) {  // a zero byte of the text, not its end
        *c = 0;
        return 1;
    }
    return decodeUtf8(s, c);
}
}  // namespace

bool isUtf8(std::string_view bytes) {
    char32_t c;
    for (size_t at = 0; at < bytes.size();) {
        int length = sequenceAt(bytes, at, &c);
        if (!length) return false;
        at += static_cast<size_t>(length);
    }
    return true;
}

void appendUtf8(std::string& out, char32_t c) {
    // Surrogates and values out of range become U+FFFD (EF BF BD), so the appended bytes are
    // well-formed.
    if (c > LastUnicodeCharacter || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string latin1FromUtf8(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    char32_t c;
    for (size_t at = 0; at < utf8.size();) {
        int length = sequenceAt(utf8, at, &c);
        out += length && c <= 0xFF ? static_cast<char>(c) : '?';
        at += length ? static_cast<size_t>(length) : 1;
    }
    return out;
}

std::string utf8FromLatin1(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size());
    // Where char is signed, 0xE9 without the cast would turn into a huge char32_t and come out as
    // U+FFFD.
    for (char b : latin1) appendUtf8(out, static_cast<unsigned char>(b));
    return out;
}

}  // namespace kaleon
