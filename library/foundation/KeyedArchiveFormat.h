// The bytes of a keyed archive: writing the current layout, reading it (and the layout of version
// 1, which files saved before still hold) into a flat index over the bytes. Private to the
// library; NSKeyedArchiver.cpp gives the objects' meaning.
//
// Version 2 (written now): one CBOR map, its pairs in this order,
//   "$archive": "KaleonKeyedArchive", "$version": 2,
//   "$keys":    [text, ...]                       every key once, by first use; keys below are indices
//   "$classes": [text, ...]                       every class name once, by first use
//   "$top":     [key, value, key, value, ...]     the archiver's own keys
//   "$objects": [[class, key, value, ...], ...]   each object: its class's index (null: none), its pairs
// A value is an integer, a float (single precision, or double when a double needs it; a float's
// NaN keeps its bits), false or true, null (no object), a byte string, a text (strings), a list
// [value, ...] (arrays, dictionaries) or a reference [index into $objects]: an array of one
// unsigned integer. A list is never of one unsigned integer: it holds references, texts and null.
// An empty map stands for a value of no kind (only from reading version 1, see below).
//
// Version 1: {"$archive", "$version": 1, "$top": {key: value}, "$objects": [{"$class": name,
// key: value}]}, references as {"$ref": index}, NaNs other than the plain one as {"$float": bits}
// or {"$double": bits}, keys in any order. It is read by parsing it whole (nesting bounded) and
// writing it again in version 2, value by value: what a coder reads from either is the same,
// values of no kind (other maps, lists holding anything but references, texts and null) read as
// an empty map does.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kaleon::archive {

inline constexpr const char* formatName = "KaleonKeyedArchive";
inline constexpr int currentVersion = 2;
// Containers inside a value nest at most this deep (a list of references: 2).
inline constexpr int maxValueDepth = 32;
inline constexpr uint32_t none = UINT32_MAX;

// Key texts by index, looked up by C string. Coders pass the same literal or variable name again
// and again: a small cache by address answers those, checked against the text.
class KeyTable {
public:
    uint32_t find(const char* key);  // none when the table has no such key
    uint32_t add(const char* key);   // its index, added at the end when new
    uint32_t add(std::string_view text);
    size_t size() const { return texts_.size(); }
    const std::string& text(uint32_t id) const { return texts_[id]; }

private:
    struct Slot {
        const char* address = nullptr;
        uint32_t id = none;
    };
    static size_t slotOf(const char* key) {
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(key) * 0x9E3779B97F4A7C15ull) >> 57);
    }
    std::deque<std::string> texts_;  // stable: ids_ views them
    std::unordered_map<std::string_view, uint32_t> ids_;
    std::array<Slot, 128> cache_{};
};

// An object's pairs in the index: entries[first, first + count).
struct Record {
    uint32_t classId = none;  // none: the object names no class
    uint32_t first = 0;
    uint32_t count = 0;
};
struct Entry {
    uint32_t key;
    uint32_t value;  // the offset of the value's item in the bytes
};

// An archive read: its bytes in version 2 and where everything is in them. A key given twice in
// one object keeps its last value.
struct Index {
    std::vector<uint8_t> bytes;
    KeyTable keys;
    std::vector<std::string> classes;
    Record top;
    std::vector<Record> objects;
    std::vector<Entry> entries;
};

// Reads an archive of any version this program reads. False, with why (the end of a line), when
// the bytes are not one, are cut short or corrupt, or are of a newer version.
bool read(const uint8_t* bytes, size_t size, Index& index, std::string& why);

// An object's pairs as they are written, before its place in the archive is known.
struct Body {
    uint32_t classId = none;
    uint32_t pairs = 0;
    size_t offset = 0;  // its key and value items, in the arena
    size_t length = 0;
};

// Appends a version 2 archive made of its parts to out.
void assemble(std::vector<uint8_t>& out, const KeyTable& keys, const std::vector<std::string>& classes,
              const std::vector<uint8_t>& top, uint32_t topPairs, const std::vector<Body>& objects,
              const std::vector<uint8_t>& arena);

}  // namespace kaleon::archive
