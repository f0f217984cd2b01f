// The bytes of a keyed archive: writing the current layout, reading it (and the layout of version
// 1, which files saved before still hold) into a flat index over the bytes. Private to the
// library; NSKeyedArchiver.cpp gives the objects' meaning.
//
// Version 2 (written now): one CBOR map, its pairs in this order,
//   "$archive": "KaleonKeyedArchive", "$version": 2,
//   "$objects": [[index, class, key, value, ...], ...]   every object once, in the order finished
//   "$top":     [key, value, key, value, ...]            the archiver's own keys
//   "$keys":    [text, ...]                              every key once, by first use
//   "$classes": [text, ...]                              every class name once, by first use
// An object holds its index (what references name), its class (an index into $classes; null:
// none) and its pairs, each key an index into $keys. The objects are written as each is finished,
// so that nothing is built before it is written: an object's count is written in four bytes, set
// when the archive is finished, and the tables come last. A value is an integer, a float (single
// precision, or double when a double needs it; a float's NaN keeps its bits), false or true, null
// (no object), a byte string, a text (strings), a list [value, ...] (arrays, dictionaries) or a
// reference [index]: an array of one unsigned integer. A list is never of one unsigned integer:
// it holds references, texts and null. An empty map stands for a value of no kind (only from
// reading version 1, see below).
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
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(key) * 0x9E3779B97F4A7C15ull) >> 55);
    }
    std::deque<std::string> texts_;  // stable: ids_ views them
    std::unordered_map<std::string_view, uint32_t> ids_;
    std::array<Slot, 512> cache_{};
};

// Where an object's pairs are: count pairs from offset in the bytes.
struct Record {
    uint32_t classId = none;  // none: the object names no class
    uint32_t offset = 0;
    uint32_t count = 0;
};
struct Entry {
    uint32_t key;
    uint32_t value;  // the offset of the value's item in the bytes
};

// An archive read (checked whole): its bytes in version 2 and where its objects are in them.
struct Index {
    std::vector<uint8_t> owned;  // the bytes, unless they are the caller's
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    KeyTable keys;
    std::vector<std::string> classes;
    Record top;
    std::vector<Record> objects;  // by index
};

// Reads an archive of any version this program reads; the bytes are copied unless stable (the
// caller keeps them, unchanged, while the index is used). False, with why (the end of a line),
// when the bytes are not one, are cut short or corrupt, or are of a newer version.
bool read(const uint8_t* bytes, size_t size, bool stable, Index& index, std::string& why);

// The pairs of an object, into out; a key given twice keeps its last value. seen is scratch
// space of the caller's, kept from one call to the next.
struct PairScratch {
    std::vector<uint32_t> stamp, at;
    uint32_t generation = 0;
};
void pairsOf(const Index& index, const Record& record, std::vector<Entry>& out, PairScratch& seen);

// Writing, as objects are finished. Each part goes to out; an object's pairs are written
// beforehand (keys as indices) and given with their count.
// The header and the object list's head; answers where in out the four bytes of its count are.
size_t beginArchive(std::vector<uint8_t>& out);
void objectHead(std::vector<uint8_t>& out, uint32_t index, uint32_t classId, uint32_t pairs);
void endArchive(std::vector<uint8_t>& out, const KeyTable& keys, const std::vector<std::string>& classes,
                const std::vector<uint8_t>& top, uint32_t topPairs);
void setObjectCount(uint8_t* at, uint32_t count);

}  // namespace kaleon::archive
