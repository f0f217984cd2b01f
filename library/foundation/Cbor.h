// CBOR items written into a byte vector and read back from bytes, one at a time, with no
// document tree: the few kinds of item keyed archives are made of. Private to the library.
//
// Reading checks every head against the end of the bytes; forms that archives never hold
// (indefinite lengths, tags, simple values other than false, true and null) are refused.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kaleon::cbor {

enum Major : uint8_t { Unsigned = 0, Negative = 1, Bytes = 2, Text = 3, Array = 4, Map = 5, Tag = 6, Simple = 7 };

// [SECTION] Writing --------------------------------------------------------------------------

// The head of an item: its major type and its count, length or value. Written byte by byte:
// heads are one to nine bytes, too short for a copy to pay. (flatten: the appends inlined, which
// the compiler would not do on its own.)
[[gnu::flatten]] inline void head(std::vector<uint8_t>& out, Major major, uint64_t value) {
    const auto m = static_cast<uint8_t>(major << 5);
    if (value < 24) return out.push_back(static_cast<uint8_t>(m | value));
    int bytes = value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : value <= 0xFFFFFFFF ? 4 : 8;
    out.push_back(static_cast<uint8_t>(m | (24 + std::countr_zero(static_cast<unsigned>(bytes)))));
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline void integer(std::vector<uint8_t>& out, int64_t value) {
    if (value >= 0) head(out, Unsigned, static_cast<uint64_t>(value));
    else head(out, Negative, ~static_cast<uint64_t>(value));  // -1 - value
}

[[gnu::flatten]] inline void float32(std::vector<uint8_t>& out, uint32_t bits) {
    out.push_back(0xFA);
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

[[gnu::flatten]] inline void float64(std::vector<uint8_t>& out, uint64_t bits) {
    out.push_back(0xFB);
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

inline void boolean(std::vector<uint8_t>& out, bool value) { out.push_back(value ? 0xF5 : 0xF4); }
inline void null(std::vector<uint8_t>& out) { out.push_back(0xF6); }

inline void bytes(std::vector<uint8_t>& out, const void* p, size_t n) {
    head(out, Bytes, n);
    if (n) out.insert(out.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
}

inline void text(std::vector<uint8_t>& out, const char* p, size_t n) {
    head(out, Text, n);
    if (n) out.insert(out.end(), p, p + n);
}

// [SECTION] Reading --------------------------------------------------------------------------

// One item's head. For byte and text strings the payload starts at payload and is arg bytes
// long; for arrays and maps arg counts the elements (pairs for maps), which follow at payload.
struct Item {
    Major major = Unsigned;
    uint8_t info = 0;   // the low five bits of the first byte
    uint64_t arg = 0;   // the count, length or value; a float's bits
    size_t payload = 0;
};

enum : uint8_t { False = 20, True = 21, Null = 22, Half = 25, Single = 26, Double = 27 };

// The head at pos of bytes[0, size); false when it runs past the end or is of a form refused.
// Strings are checked to fit too.
inline bool readHead(const uint8_t* p, size_t size, size_t pos, Item& item) {
    if (pos >= size) return false;
    uint8_t first = p[pos++];
    item.major = static_cast<Major>(first >> 5);
    item.info = first & 31;
    size_t extra = item.info < 24 ? 0 : item.info <= 27 ? size_t{1} << (item.info - 24) : 9;
    if (extra > 8 || size - pos < extra) return false;
    uint64_t arg = item.info < 24 ? item.info : 0;
    for (size_t i = 0; i < extra; ++i) arg = arg << 8 | p[pos + i];
    item.arg = arg;
    item.payload = pos + extra;
    switch (item.major) {
        case Tag: return false;
        case Simple: return item.info == False || item.info == True || item.info == Null || item.info == Half ||
                            item.info == Single || item.info == Double;
        case Bytes:
        case Text: return arg <= size - item.payload;
        default: return true;
    }
}

// Moves pos past the whole item at pos (its elements too, nesting at most depth containers);
// false when the item is cut short, refused or nested deeper.
inline bool skip(const uint8_t* p, size_t size, size_t& pos, int depth) {
    Item item;
    if (!readHead(p, size, pos, item)) return false;
    pos = item.payload;
    switch (item.major) {
        case Bytes:
        case Text: pos += item.arg; return true;
        case Array:
        case Map: {
            if (depth <= 0) return false;
            uint64_t count = item.arg;
            if (item.major == Map) {
                if (count > (size - pos) / 2) return false;
                count *= 2;
            }
            if (count > size - pos) return false;  // every element takes a byte at least
            for (uint64_t i = 0; i < count; ++i)
                if (!skip(p, size, pos, depth - 1)) return false;
            return true;
        }
        default: return true;
    }
}

// A half-precision float's value, exactly, as single precision.
inline float halfToFloat(uint16_t h) {
    uint32_t sign = static_cast<uint32_t>(h & 0x8000) << 16;
    uint32_t exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    uint32_t bits;
    if (exponent == 0x1F) bits = sign | 0x7F800000 | mantissa << 13;  // infinities and NaNs
    else if (exponent) bits = sign | (exponent + 112) << 23 | mantissa << 13;
    else if (!mantissa) bits = sign;
    else {  // subnormal: normalise
        int shift = 0;
        while (!(mantissa & 0x400)) mantissa <<= 1, ++shift;
        bits = sign | static_cast<uint32_t>(113 - shift) << 23 | (mantissa & 0x3FF) << 13;
    }
    return std::bit_cast<float>(bits);
}

}  // namespace kaleon::cbor
