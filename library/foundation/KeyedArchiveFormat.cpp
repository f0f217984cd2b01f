// The bytes of keyed archives (KeyedArchiveFormat.h), and archives as one document for tools.
//
// [SECTION] Key table
// [SECTION] Writing version 2
// [SECTION] Reading version 2
// [SECTION] Reading version 1
// [SECTION] Reading any version
// [SECTION] The document of an archive
#include "foundation/KeyedArchiveFormat.h"

#include "foundation/BoundedCborParser.h"
#include "foundation/Cbor.h"

#include <kaleon/foundation/ArchiveDocument.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace kaleon::archive {

using namespace kaleon::cbor;

// [SECTION] Key table --------------------------------------------------------------------------

uint32_t KeyTable::find(const char* key) {
    // The slot depends on the pointer alone: slotOf keeps nine bits, 0 to 511. A matching address
    // is not enough, because a buffer can be reused for another text, so the text is compared too.
    // An unused slot has a null address, so key must not be null.
    Slot& slot = cache_[slotOf(key)];
    if (slot.address == key && std::strcmp(key, texts_[slot.id].c_str()) == 0) return slot.id;
    auto at = ids_.find(std::string_view(key));
    if (at == ids_.end()) return none;
    // Only a hit takes the slot, replacing whatever address was there; a key the table lacks is
    // searched for again at each call.
    slot = {key, at->second};
    return at->second;
}

uint32_t KeyTable::add(const char* key) {
    // Goes through find first, so a repeated pointer costs no hashing of its text; the slot is
    // filled here because find leaves it alone on a miss.
    uint32_t id = find(key);
    if (id != none) return id;
    id = add(std::string_view(key));
    cache_[slotOf(key)] = {key, id};
    return id;
}

uint32_t KeyTable::add(std::string_view text) {
    auto at = ids_.find(text);
    if (at != ids_.end()) return at->second;
    // Ids are positions in texts_, taken before the text is appended: the first new text gets 0,
    // the next 1. Nothing is removed, so cached ids stay valid.
    auto id = static_cast<uint32_t>(texts_.size());
    // The map's view must be of the stored copy, not of the caller's text, which may go away.
    // emplace_back answers that copy, and growth at the end of a deque does not move it.
    ids_.emplace(texts_.emplace_back(text), id);
    return id;
}

// [SECTION] Writing version 2 ------------------------------------------------------------------

namespace {
void name(std::vector<uint8_t>& out, const char* text) { cbor::text(out, text, std::strlen(text)); }
}  // namespace

size_t beginArchive(std::vector<uint8_t>& out) {
    // Six pairs are promised here, but only $archive, $version and the head of $objects are
    // written; endArchive must supply $top, $keys and $classes or the map is left incomplete.
    head(out, Map, 6);
    name(out, "$archive"), name(out, formatName);
    name(out, "$version"), head(out, Unsigned, currentVersion);
    name(out, "$objects");
    // head would pick the shortest form for a count, and a later, larger one would not fit. The
    // byte written is 4 << 5 | 26 = 0x9A, and the four zeros after it can be overwritten in place.
    out.push_back(static_cast<uint8_t>(Array << 5 | 26));  // a count of four bytes, set at the end
    out.insert(out.end(), 4, 0);
    // An offset, not a pointer, since out may move its storage as objects are appended.
    return out.size() - 4;
}

void setObjectCount(uint8_t* at, uint32_t count) {
    // Highest byte first, as CBOR wants it: a count of 300 becomes 00 00 01 2C. Take the pointer
    // at only once out has stopped growing.
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(count >> (24 - 8 * i));
}

void objectHead(std::vector<uint8_t>& out, uint32_t index, uint32_t classId, uint32_t pairs) {
    // Index and class are two elements and each pair two more, so 3 pairs give 8. The caller must
    // append exactly that many keys and values next, or the items that follow are read as part of
    // this object.
    head(out, Array, 2 + 2ull * pairs);
    head(out, Unsigned, index);
    if (classId == none) null(out);
    else head(out, Unsigned, classId);
}

void endArchive(std::vector<uint8_t>& out, const KeyTable& keys, const std::vector<std::string>& classes,
                const std::vector<uint8_t>& top, uint32_t topPairs) {
    // The pairs in top already hold key indices, so their keys must have been added to the table
    // before this call; a key added later would be missing from the list written below.
    name(out, "$top"), head(out, Array, 2ull * topPairs);
    out.insert(out.end(), top.begin(), top.end());
    name(out, "$keys"), head(out, Array, keys.size());
    for (uint32_t k = 0; k < keys.size(); ++k) cbor::text(out, keys.text(k).data(), keys.text(k).size());
    name(out, "$classes"), head(out, Array, classes.size());
    for (const std::string& c : classes) cbor::text(out, c.data(), c.size());
}

// [SECTION] Reading version 2 ------------------------------------------------------------------

namespace {

const char* const cutShort = "the data is not a keyed archive (truncated or corrupt)";

// One pass over the whole archive: every item checked, each object's place recorded, and the
// indices of keys and classes checked against the tables at the end.
class Scanner {
public:
    // The bytes and size are taken from index here, so both must be set before the scanner is
    // made. why must be empty, because corrupt does not replace a reason already there.
    Scanner(Index& index, std::string& why) : x_(index), why_(why), p_(index.bytes), size_(index.size) {}

    bool run() {
        // Offsets are kept in 32 bits in Record and Entry; this limit lets every position be cast
        // to them without loss.
        if (size_ >= UINT32_MAX) return fail("the keyed archive is too large to read (4 GiB or more)");
        Item map;
        if (!readHead(p_, size_, 0, map) || map.major != Map || map.arg != 6) return corrupt("not the parts of version 2");
        pos_ = map.payload;
        Item version;
        // Each name that matches moves pos_ on, so the order of these calls is the order demanded
        // of the parts. The version's value is not compared: read has already chosen by it.
        if (!name("$archive") || !name(formatName) || !name("$version") || !item(version) || version.major != Unsigned)
            return corrupt("not the parts of version 2");
        pos_ = version.payload;
        // The four share pos_, each starting where the one before stopped, so they must run in the
        // order the parts are written.
        if (!objects() || !top() || !keys() || !classes()) return false;
        if (pos_ != size_) return corrupt("bytes after its end");
        // The tables come after the items that use them, so the largest index seen is kept and
        // checked here. Indices run from 0 without gaps, so one comparison covers them all: with 3
        // keys, a largest index of 3 is refused.
        if (maxKey_ != none && maxKey_ >= x_.keys.size()) return corrupt("a key not in the key table");
        if (maxClass_ != none && maxClass_ >= x_.classes.size()) return corrupt("an object of no listed class");
        return true;
    }

private:
    bool fail(const char* why) {
        why_ = why;
        return false;
    }
    bool corrupt(const char* what) {
        // An earlier reason is more exact: when item has already reported bytes cut short, the
        // caller's general message must not hide it.
        if (!why_.empty()) return false;
        why_ = std::string("the keyed archive is corrupt (") + what + ")";
        return false;
    }
    // Reads without moving pos_; callers move it themselves once the item is of the kind they
    // want.
    bool item(Item& it) { return readHead(p_, size_, pos_, it) || fail(cutShort); }
    // The text at pos, which must be expected.
    bool name(const char* expected) {
        Item it;
        if (!item(it)) return false;
        size_t n = std::strlen(expected);
        // The length is compared first, so memcmp reads no more than the text holds, and readHead
        // has checked that the text fits. A mismatch sets no reason; the caller gives one.
        if (it.major != Text || it.arg != n || std::memcmp(p_ + it.payload, expected, n) != 0) return false;
        pos_ = it.payload + n;
        return true;
    }
    // An array's head: its count, no more than the bytes left could hold.
    bool array(uint64_t& count) {
        Item it;
        if (!item(it) || it.major != Array) return false;
        pos_ = it.payload;
        count = it.arg;
        // An element takes at least one byte, so a count of a million with ten bytes left is
        // refused before anything is allocated or looped over for it.
        return count <= size_ - pos_ || fail(cutShort);
    }
    // An unsigned integer below limit.
    bool index(uint64_t limit, uint32_t& out) {
        Item it;
        if (!item(it) || it.major != Unsigned || it.arg >= limit) return false;
        pos_ = it.payload;
        out = static_cast<uint32_t>(it.arg);
        return true;
    }
    bool text(std::string_view& out) {
        Item it;
        if (!item(it) || it.major != Text) return false;
        // A view into the archive's bytes; keys and classes copy the text into their tables.
        out = {reinterpret_cast<const char*>(p_ + it.payload), static_cast<size_t>(it.arg)};
        pos_ = it.payload + it.arg;
        return std::memchr(out.data(), 0, out.size()) == nullptr;  // never a C string's
    }

    bool objects() {
        uint64_t count;
        if (!name("$objects") || !array(count)) return corrupt("no object list");
        // The smallest object is an array head, an index and a class, such as 82 00 F6. Checked
        // before assign, which takes memory for every object claimed.
        if (count > (size_ - pos_) / 3) return fail(cutShort);  // an object takes three bytes at least
        x_.objects.assign(count, Record{});
        std::vector<uint8_t> seen(count, 0);
        for (uint64_t k = 0; k < count; ++k) {
            uint64_t n;
            uint32_t i;
            Item cls;
            // There are count objects, each with an index below count and none repeated, so once
            // the loop ends every record has been filled. An odd n would leave a key without a
            // value.
            if (!array(n) || n < 2 || n % 2 || !index(count, i) || seen[i] || !item(cls))
                return corrupt("an object that is no list of its index, class and pairs, or is listed twice");
            seen[i] = 1;
            Record& r = x_.objects[i];
            // The value none is refused as a class index, since in a record it means that there is
            // no class.
            if (cls.major == Unsigned && cls.arg < none) r.classId = static_cast<uint32_t>(cls.arg);
            else if (!(cls.major == Simple && cls.info == Null)) return corrupt("an object of no listed class");
            if (r.classId != none && (maxClass_ == none || r.classId > maxClass_)) maxClass_ = r.classId;
            pos_ = cls.payload;
            // n counts the index and class as well: 8 elements are 8 / 2 - 1 = 3 pairs.
            if (!pairs(n / 2 - 1, r)) return false;
        }
        return true;
    }
    bool top() {
        uint64_t count;
        if (!name("$top") || !array(count) || count % 2) return corrupt("no top keys");
        return pairs(count / 2, x_.top);
    }
    bool keys() {
        uint64_t count;
        if (!name("$keys") || !array(count)) return corrupt("no key table");
        for (uint64_t k = 0; k < count; ++k) {
            std::string_view t;
            // add answers k only for a new text. One listed before gets its earlier, lower index
            // and is refused, so positions in the file and ids in the table agree. This needs
            // x_.keys to be empty at the start.
            if (!text(t) || x_.keys.add(t) != k) return corrupt("a key that is no text, or listed twice");
        }
        return true;
    }
    bool classes() {
        uint64_t count;
        if (!name("$classes") || !array(count)) return corrupt("no class table");
        x_.classes.reserve(count);
        for (uint64_t k = 0; k < count; ++k) {
            std::string_view t;
            if (!text(t)) return corrupt("a class name that is no text");
            x_.classes.emplace_back(t);
        }
        return true;
    }
    bool pairs(uint64_t count, Record& record) {
        record.offset = static_cast<uint32_t>(pos_);
        record.count = static_cast<uint32_t>(count);
        for (uint64_t k = 0; k < count; ++k) {
            Item key;
            if (!item(key)) return false;
            if (key.major != Unsigned || key.arg >= none) return corrupt("a key not in the key table");
            // The largest key is only noted, as the key table has not been read yet; run compares
            // it at the end.
            if (maxKey_ == none || key.arg > maxKey_) maxKey_ = static_cast<uint32_t>(key.arg);
            pos_ = key.payload;
            // The value is checked for form and nesting but not decoded. pairsOf and documentValue
            // later walk the same bytes and rely on this check.
            if (!skip(p_, size_, pos_, maxValueDepth)) return fail(cutShort);
        }
        return true;
    }

    Index& x_;
    std::string& why_;
    const uint8_t* p_;
    size_t size_;
    size_t pos_ = 0;
    uint32_t maxKey_ = none, maxClass_ = none;
};

}  // namespace

void pairsOf(const Index& x, const Record& record, std::vector<Entry>& out, PairScratch& seen) {
    out.clear();
    // Both arrays are indexed by key id and only grow. New stamps are 0, which is never a current
    // generation, so their keys count as unseen.
    if (seen.stamp.size() < x.keys.size()) seen.stamp.resize(x.keys.size(), 0), seen.at.resize(x.keys.size(), 0);
    // A new generation makes all old stamps stale without clearing them, so a call costs only its
    // own pairs. When the counter wraps to 0, old stamps could match again, so they are cleared
    // and counting restarts at 1.
    if (++seen.generation == 0) std::fill(seen.stamp.begin(), seen.stamp.end(), 0), seen.generation = 1;
    size_t pos = record.offset;
    for (uint32_t k = 0; k < record.count; ++k) {
        Item key;
        readHead(x.bytes, x.size, pos, key);  // checked when read
        auto id = static_cast<uint32_t>(key.arg);
        pos = key.payload;
        auto value = static_cast<uint32_t>(pos);
        skip(x.bytes, x.size, pos, maxValueDepth);
        // The entry keeps the place of the key's first use: key 5 with values at 40 and then 52
        // gives one entry, in the first position, with value 52.
        if (seen.stamp[id] == seen.generation) {  // written twice: the last value counts
            out[seen.at[id]].value = value;
            continue;
        }
        seen.stamp[id] = seen.generation;
        seen.at[id] = static_cast<uint32_t>(out.size());
        out.push_back({id, value});
    }
}

// [SECTION] Reading version 1 ------------------------------------------------------------------

namespace {

using json = nlohmann::json;

// Containers deeper than this are refused while parsing (a document of ours nests 5 deep).
using BoundedParser = kaleon::BoundedCborParser<json, 64>;

// Whether every head of the bytes lies within them and is of a form version 1 archives hold:
// they were written with definite lengths only. A string of indefinite length, whose chunks may
// be strings of indefinite length again, is followed by nlohmann's reader one recursion per
// chunk, so that a long run of them would exhaust the stack before any bound on containers is
// met. One pass over the heads, in order, with no nesting.
bool headsOfVersion1(const uint8_t* bytes, size_t size) {
    for (size_t pos = 0; pos < size;) {
        Item item;
        if (!readHead(bytes, size, pos, item)) return false;
        // Only strings are jumped over. For an array or map pos stops after the head, so its
        // elements are met as the next heads; whether their number is right is left to the parser.
        // Each step moves at least one byte, so the loop ends.
        pos = item.payload + (item.major == Bytes || item.major == Text ? item.arg : 0);
    }
    return true;
}

void noKind(std::vector<uint8_t>& out) { head(out, Map, 0); }

// A value of version 1 as version 2 writes it; inList: an element of a list.
void rewrite(const json& v, std::vector<uint8_t>& out, bool inList) {
    if (v.is_null()) return null(out);
    if (v.is_string()) return cbor::text(out, v.get_ref<const std::string&>().data(), v.get_ref<const std::string&>().size());
    // Null, texts and references are handled before the inList test, as these are what a list may
    // hold. A reference must be the map's only pair: {"$ref": 7} becomes the bytes 81 07.
    if (v.is_object() && v.size() == 1) {
        auto ref = v.find("$ref");
        if (ref != v.end() && ref->is_number_unsigned()) {
            head(out, Array, 1);
            return head(out, Unsigned, ref->get<uint64_t>());
        }
    }
    // Without this, the list [7] would be written as 81 07 and read back as a reference to object
    // 7. It becomes 81 A0 instead, a list of one empty map.
    if (inList) return noKind(out);
    if (v.is_boolean()) return boolean(out, v.get<bool>());
    // Must come before the next test, which is true of unsigned numbers too; values above the
    // range of int64_t would be changed by get<int64_t>.
    if (v.is_number_unsigned()) return head(out, Unsigned, v.get<uint64_t>());
    if (v.is_number_integer()) return integer(out, v.get<int64_t>());
    if (v.is_number_float()) return float64(out, std::bit_cast<uint64_t>(v.get<double>()));
    if (v.is_binary()) return cbor::bytes(out, v.get_binary().data(), v.get_binary().size());
    if (v.is_array()) {
        head(out, Array, v.size());
        // Elements are rewritten with inList set and so never reach this branch: the recursion
        // goes one level down, however deep the parsed list is.
        for (const json& element : v) rewrite(element, out, true);
        return;
    }
    if (v.is_object() && v.size() == 1) {
        auto f = v.find("$float");
        // The number is the float's bit pattern, so it has to fit in 32 bits; a larger one ends as
        // a value of no kind.
        if (f != v.end() && f->is_number_unsigned() && f->get<uint64_t>() <= UINT32_MAX)
            return float32(out, static_cast<uint32_t>(f->get<uint64_t>()));
        auto d = v.find("$double");
        if (d != v.end() && d->is_number_unsigned()) return float64(out, d->get<uint64_t>());
    }
    noKind(out);
}

// The pairs of a version 1 object (or the top keys) written as version 2 writes them.
uint32_t rewritePairs(const json& object, KeyTable& keys, std::vector<uint8_t>& out, bool skipClass) {
    uint32_t pairs = 0;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // An object's class goes into its head through objectHead and must not be counted as a
        // pair. Among the top keys $class is a key like others and is kept.
        if (skipClass && it.key() == "$class") continue;
        head(out, Unsigned, keys.add(std::string_view(it.key())));
        rewrite(it.value(), out, false);
        ++pairs;
    }
    return pairs;
}

// A version 1 archive, parsed whole, written again in version 2 into out.
bool readVersion1(const uint8_t* bytes, size_t size, std::vector<uint8_t>& out, std::string& why) {
    json doc;
    bool ok = false;
    if (!headsOfVersion1(bytes, size)) return why = cutShort, false;
    try {
        BoundedParser parser(doc);
        // The last argument makes the parser demand that the input ends with the document, so
        // trailing bytes are refused.
        ok = json::sax_parse(bytes, bytes + size, &parser, nlohmann::detail::input_format_t::cbor, true) && !doc.is_discarded();
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) return why = cutShort, false;
    // value throws when called on anything but an object, so the type is tested first; a missing
    // $archive compares as null and is refused.
    if (!doc.is_object() || doc.value("$archive", json()) != formatName) return why = "the data is not a keyed archive", false;
    auto version = doc.find("$version");
    if (version != doc.end() && version->is_number_unsigned() && version->get<uint64_t>() > currentVersion) {
        why = "the keyed archive is of version " + std::to_string(version->get<uint64_t>()) +
              ", newer than this program reads (" + std::to_string(currentVersion) + ")";
        return false;
    }
    // Only 1 is accepted. An archive that says version 2 but has its first pairs in another order
    // also comes here, since leadingVersion answers 0 for it, and is refused.
    if (version == doc.end() || !version->is_number_integer() || *version != 1)
        return why = "the keyed archive has a version this program does not read", false;
    if (!doc.contains("$top") || !doc["$top"].is_object() || !doc.contains("$objects") || !doc["$objects"].is_array())
        return why = "the keyed archive is corrupt (no top keys or object list)", false;

    KeyTable keys;
    std::vector<std::string> classes;
    std::unordered_map<std::string, uint32_t> classIds;
    size_t countAt = beginArchive(out);
    std::vector<uint8_t> pairs;
    uint32_t index = 0;
    for (const json& entry : doc["$objects"]) {
        uint32_t classId = none;
        uint32_t count = 0;
        pairs.clear();
        if (entry.is_object()) {
            auto cls = entry.find("$class");
            if (cls != entry.end() && cls->is_string()) {
                // The id offered is the next free position in classes. A name met before keeps its
                // first id and adds nothing: names A, B, A get 0, 1, 0.
                auto [at, added] = classIds.emplace(cls->get<std::string>(), static_cast<uint32_t>(classes.size()));
                if (added) classes.push_back(at->first);
                classId = at->second;
            }
            count = rewritePairs(entry, keys, pairs, true);
        }
        // References name objects by their position in the list, so an entry that is no object is
        // still written, with no class and no pairs; leaving it out would shift every later index.
        objectHead(out, index++, classId, count);
        out.insert(out.end(), pairs.begin(), pairs.end());
    }
    setObjectCount(out.data() + countAt, index);
    std::vector<uint8_t> top;
    // Rewriting the top keys can add to the key table, so it has to happen before endArchive
    // writes that table.
    uint32_t topPairs = rewritePairs(doc["$top"], keys, top, false);
    endArchive(out, keys, classes, top, topPairs);
    return true;
}

// [SECTION] Reading any version -----------------------------------------------------------------

// The version an archive of version 2 or later says it is, from its first two pairs; 0 when the
// bytes do not start so (version 1 keeps its pairs in any order).
uint64_t leadingVersion(const uint8_t* p, size_t size) {
    Item map, key, value;
    size_t pos = 0;
    auto textIs = [&](const char* expected) {
        size_t n = std::strlen(expected);
        if (!readHead(p, size, pos, key) || key.major != Text || key.arg != n || std::memcmp(p + key.payload, expected, n))
            return false;
        pos = key.payload + n;
        return true;
    };
    // Asks for two pairs, not six, so that a newer version with other parts is still recognised
    // and reported as newer.
    if (!readHead(p, size, pos, map) || map.major != Map || map.arg < 2) return 0;
    pos = map.payload;
    if (!textIs("$archive") || !textIs(formatName) || !textIs("$version")) return 0;
    if (!readHead(p, size, pos, value) || value.major != Unsigned) return 0;
    return value.arg;
}

}  // namespace

bool read(const uint8_t* bytes, size_t size, bool stable, Index& index, std::string& why) {
    // A null pointer is read as no bytes, so that readHead stops at its size check before it
    // touches them.
    if (!bytes) size = 0;
    uint64_t version = leadingVersion(bytes, size);
    if (version > currentVersion) {
        why = "the keyed archive is of version " + std::to_string(version) + ", newer than this program reads (" +
              std::to_string(currentVersion) + ")";
        return false;
    }
    // Both 1 and 0 come here: a version 1 archive may have its pairs in any order, so only the
    // full parse can tell it from other data. index must be fresh, as readVersion1 appends to
    // owned.
    if (version != currentVersion) {
        if (!readVersion1(bytes, size, index.owned, why)) return false;
        // index.bytes points into owned, so owned must not be changed while the index is in use.
        index.bytes = index.owned.data(), index.size = index.owned.size();
    } else if (stable) {
        index.bytes = bytes, index.size = size;
    } else {
        index.owned.assign(bytes, bytes + size);
        index.bytes = index.owned.data(), index.size = index.owned.size();
    }
    // Converted bytes are scanned as well: this is what fills the records and tables, and it holds
    // both versions to the same checks.
    return Scanner(index, why).run();
}

}  // namespace kaleon::archive

// [SECTION] The document of an archive ---------------------------------------------------------

namespace {

using namespace kaleon::cbor;
using kaleon::archive::none;

// NaNs with exactly these bits are written as ordinary floats; others go into a $float or $double
// map as integers, which keeps their bits.
constexpr uint32_t plainFloatNaN = 0x7FC00000u;
constexpr uint64_t plainDoubleNaN = 0x7FF8000000000000ull;

void mapKey(std::vector<uint8_t>& out, std::string_view key) { text(out, key.data(), key.size()); }

// The value at pos (of a version 2 archive, already checked) in the layout of version 1.
void documentValue(const uint8_t* p, size_t size, size_t& pos, std::vector<uint8_t>& out) {
    Item it;
    readHead(p, size, pos, it);
    size_t start = pos;
    pos = it.payload;
    if (it.major == Array) {
        Item element;
        // A list of one text or null fails this test and goes on below; pos still stands at the
        // first element, since readHead does not move it.
        if (it.arg == 1 && readHead(p, size, pos, element) && element.major == Unsigned) {  // a reference
            pos = element.payload;
            head(out, Map, 1), mapKey(out, "$ref"), head(out, Unsigned, element.arg);
            return;
        }
        head(out, Array, it.arg);
        // The recursion is bounded, because the scan refused values nested deeper than
        // maxValueDepth.
        for (uint64_t i = 0; i < it.arg; ++i) documentValue(p, size, pos, out);
        return;
    }
    if (it.major == Map) {
        head(out, Map, it.arg);
        for (uint64_t i = 0; i < 2 * it.arg; ++i) documentValue(p, size, pos, out);
        return;
    }
    // info is tested before the cast: for a single-precision item arg holds just 32 bits.
    if (it.major == Simple && it.info == Single && std::isnan(std::bit_cast<float>(static_cast<uint32_t>(it.arg))) &&
        it.arg != plainFloatNaN) {
        head(out, Map, 1), mapKey(out, "$float"), head(out, Unsigned, it.arg);
        return;
    }
    if (it.major == Simple && it.info == Double && std::isnan(std::bit_cast<double>(it.arg)) && it.arg != plainDoubleNaN) {
        head(out, Map, 1), mapKey(out, "$double"), head(out, Unsigned, it.arg);
        return;
    }
    // Other items look the same in both versions and are copied as they stand. pos goes back to
    // the head because skip starts there.
    skip(p, size, pos = start, kaleon::archive::maxValueDepth);
    out.insert(out.end(), p + start, p + pos);
}

void documentPairs(const kaleon::archive::Index& x, const kaleon::archive::Record& r, kaleon::archive::PairScratch& seen,
                   std::vector<uint8_t>& out) {
    std::vector<kaleon::archive::Entry> entries;
    kaleon::archive::pairsOf(x, r, entries, seen);
    // The map's count comes before its pairs, so repeated keys must be gone by now; pairsOf has
    // dropped them. $class adds one when there is a class: 3 entries give a map of 4.
    head(out, Map, entries.size() + (r.classId != none));
    if (r.classId != none) mapKey(out, "$class"), mapKey(out, x.classes[r.classId]);
    for (const kaleon::archive::Entry& e : entries) {
        mapKey(out, x.keys.text(e.key));
        size_t pos = e.value;
        documentValue(x.bytes, x.size, pos, out);
    }
}

}  // namespace

std::vector<uint8_t> kaleon::archiveDocument(const uint8_t* bytes, size_t size) {
    std::vector<uint8_t> same(bytes, bytes ? bytes + size : bytes);
    // Anything but the current version is given back unchanged; version 1 already has the layout
    // built below. Bytes that read refuses come back unchanged too.
    if (archive::leadingVersion(bytes, bytes ? size : 0) != archive::currentVersion) return same;
    archive::Index x;
    std::string why;
    // stable is true because the caller's bytes outlive x, which spares a second copy.
    if (!archive::read(bytes, size, true, x, why)) return same;
    archive::PairScratch seen;
    std::vector<uint8_t> out;
    // Four pairs, not six: the key and class tables are not written, as documentPairs puts their
    // texts in place of the indices.
    head(out, Map, 4);
    mapKey(out, "$archive"), mapKey(out, archive::formatName);
    mapKey(out, "$version"), head(out, Unsigned, 1);
    mapKey(out, "$top");
    documentPairs(x, x.top, seen, out);
    mapKey(out, "$objects"), head(out, Array, x.objects.size());
    // Records are in order of index, not of writing, so each object lands at the position its
    // references name.
    for (const archive::Record& r : x.objects) documentPairs(x, r, seen, out);
    return out;
}
