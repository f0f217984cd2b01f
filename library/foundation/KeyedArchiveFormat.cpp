// The bytes of keyed archives (KeyedArchiveFormat.h), and archives as one document for tools.
//
// [SECTION] Key table
// [SECTION] Writing version 2
// [SECTION] Reading version 2
// [SECTION] Reading version 1
// [SECTION] Reading any version
// [SECTION] The document of an archive
#include "foundation/KeyedArchiveFormat.h"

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
    Slot& slot = cache_[slotOf(key)];
    if (slot.address == key && std::strcmp(key, texts_[slot.id].c_str()) == 0) return slot.id;
    auto at = ids_.find(std::string_view(key));
    if (at == ids_.end()) return none;
    slot = {key, at->second};
    return at->second;
}

uint32_t KeyTable::add(const char* key) {
    uint32_t id = find(key);
    if (id != none) return id;
    id = add(std::string_view(key));
    cache_[slotOf(key)] = {key, id};
    return id;
}

uint32_t KeyTable::add(std::string_view text) {
    auto at = ids_.find(text);
    if (at != ids_.end()) return at->second;
    auto id = static_cast<uint32_t>(texts_.size());
    ids_.emplace(texts_.emplace_back(text), id);
    return id;
}

// [SECTION] Writing version 2 ------------------------------------------------------------------

namespace {
void name(std::vector<uint8_t>& out, const char* text) { cbor::text(out, text, std::strlen(text)); }
}  // namespace

void assemble(std::vector<uint8_t>& out, const KeyTable& keys, const std::vector<std::string>& classes,
              const std::vector<uint8_t>& top, uint32_t topPairs, const std::vector<Body>& objects,
              const std::vector<uint8_t>& arena) {
    size_t tables = 0;
    for (uint32_t k = 0; k < keys.size(); ++k) tables += keys.text(k).size() + 9;
    for (const std::string& c : classes) tables += c.size() + 9;
    out.reserve(out.size() + 128 + tables + top.size() + arena.size() + objects.size() * 14);

    head(out, Map, 6);
    name(out, "$archive"), name(out, formatName);
    name(out, "$version"), head(out, Unsigned, currentVersion);
    name(out, "$keys"), head(out, Array, keys.size());
    for (uint32_t k = 0; k < keys.size(); ++k) cbor::text(out, keys.text(k).data(), keys.text(k).size());
    name(out, "$classes"), head(out, Array, classes.size());
    for (const std::string& c : classes) cbor::text(out, c.data(), c.size());
    name(out, "$top"), head(out, Array, 2ull * topPairs);
    out.insert(out.end(), top.begin(), top.end());
    name(out, "$objects"), head(out, Array, objects.size());
    for (const Body& o : objects) {
        head(out, Array, 1 + 2ull * o.pairs);
        if (o.classId == none) null(out);
        else head(out, Unsigned, o.classId);
        out.insert(out.end(), arena.begin() + static_cast<ptrdiff_t>(o.offset),
                   arena.begin() + static_cast<ptrdiff_t>(o.offset + o.length));
    }
}

// [SECTION] Reading version 2 ------------------------------------------------------------------

namespace {

const char* const cutShort = "the data is not a keyed archive (truncated or corrupt)";

class Scanner {
public:
    Scanner(Index& index, std::string& why) : x_(index), why_(why), p_(index.bytes.data()), size_(index.bytes.size()) {}

    bool run() {
        if (size_ >= UINT32_MAX) return fail("the keyed archive is too large to read (4 GiB or more)");
        Item map;
        if (!readHead(p_, size_, 0, map) || map.major != Map || map.arg != 6) return corrupt("not the parts of version 2");
        pos_ = map.payload;
        Item version;
        if (!name("$archive") || !name(formatName) || !name("$version") || !item(version) || version.major != Unsigned)
            return corrupt("not the parts of version 2");
        pos_ = version.payload;
        return keys() && classes() && top() && objects() && (pos_ == size_ || corrupt("bytes after its end"));
    }

private:
    bool fail(const char* why) {
        why_ = why;
        return false;
    }
    bool corrupt(const char* what) {
        if (!why_.empty()) return false;
        why_ = std::string("the keyed archive is corrupt (") + what + ")";
        return false;
    }
    bool item(Item& it) { return readHead(p_, size_, pos_, it) || fail(cutShort); }
    // The text at pos, which must be expected.
    bool name(const char* expected) {
        Item it;
        if (!item(it)) return false;
        size_t n = std::strlen(expected);
        if (it.major != Text || it.arg != n || std::memcmp(p_ + it.payload, expected, n) != 0) return false;
        pos_ = it.payload + n;
        return true;
    }
    // An array's head: its count, no more than the bytes left could hold.
    bool array(uint64_t& count) {
        Item it;
        if (!item(it)) return false;
        if (it.major != Array) return false;
        pos_ = it.payload;
        count = it.arg;
        return count <= size_ - pos_ || fail(cutShort);
    }
    bool text(std::string_view& out) {
        Item it;
        if (!item(it) || it.major != Text) return false;
        out = {reinterpret_cast<const char*>(p_ + it.payload), static_cast<size_t>(it.arg)};
        pos_ = it.payload + it.arg;
        return std::memchr(out.data(), 0, out.size()) == nullptr;  // never a C string's
    }

    bool keys() {
        uint64_t count;
        if (!name("$keys") || !array(count)) return corrupt("no key table");
        for (uint64_t k = 0; k < count; ++k) {
            std::string_view t;
            if (!text(t) || x_.keys.add(t) != k) return corrupt("a key that is no text, or listed twice");
        }
        seenIn_.assign(x_.keys.size(), none);
        entryOf_.assign(x_.keys.size(), 0);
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
    bool top() {
        uint64_t count;
        if (!name("$top") || !array(count) || count % 2) return corrupt("no top keys");
        return pairs(count / 2, 0, x_.top);
    }
    bool objects() {
        uint64_t count;
        if (!name("$objects") || !array(count)) return corrupt("no object list");
        x_.objects.reserve(std::min<uint64_t>(count, (size_ - pos_) / 8));
        x_.entries.reserve(x_.entries.size() + (size_ - pos_) / 6);
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t n;
            Item cls;
            if (!array(n) || n % 2 == 0 || !item(cls)) return corrupt("an object that is no list of its class and pairs");
            Record& r = x_.objects.emplace_back();
            if (cls.major == Unsigned && cls.arg < x_.classes.size()) r.classId = static_cast<uint32_t>(cls.arg);
            else if (!(cls.major == Simple && cls.info == Null)) return corrupt("an object of no listed class");
            pos_ = cls.payload;
            if (!pairs(n / 2, static_cast<uint32_t>(i + 1), r)) return false;
        }
        return true;
    }
    // count pairs of key and value into record (number: 0 for the top, objects from 1).
    bool pairs(uint64_t count, uint32_t number, Record& record) {
        record.first = static_cast<uint32_t>(x_.entries.size());
        for (uint64_t k = 0; k < count; ++k) {
            Item key;
            if (!item(key)) return false;
            if (key.major != Unsigned || key.arg >= x_.keys.size()) return corrupt("a key not in the key table");
            auto id = static_cast<uint32_t>(key.arg);
            pos_ = key.payload;
            auto value = static_cast<uint32_t>(pos_);
            if (!skip(p_, size_, pos_, maxValueDepth)) return fail(cutShort);
            if (seenIn_[id] == number) {  // written twice: the last value counts
                x_.entries[entryOf_[id]].value = value;
                continue;
            }
            seenIn_[id] = number;
            entryOf_[id] = static_cast<uint32_t>(x_.entries.size());
            x_.entries.push_back({id, value});
        }
        record.count = static_cast<uint32_t>(x_.entries.size()) - record.first;
        return true;
    }

    Index& x_;
    std::string& why_;
    const uint8_t* p_;
    size_t size_;
    size_t pos_ = 0;
    std::vector<uint32_t> seenIn_;   // per key: the number of the record that last held it
    std::vector<uint32_t> entryOf_;  // per key: its entry in that record
};

// [SECTION] Reading version 1 ------------------------------------------------------------------

using json = nlohmann::json;

// Containers deeper than this are refused while parsing (a document of ours nests 5 deep).
constexpr int maxDocumentDepth = 64;

// The DOM parser with a bound on nesting, so that a hostile document cannot exhaust the stack.
struct BoundedParser : nlohmann::detail::json_sax_dom_parser<json> {
    using Base = nlohmann::detail::json_sax_dom_parser<json>;
    BoundedParser(json& root) : Base(root, false) {}
    int depth = 0;
    bool start_object(std::size_t n) { return ++depth <= maxDocumentDepth && Base::start_object(n); }
    bool end_object() { return --depth, Base::end_object(); }
    bool start_array(std::size_t n) { return ++depth <= maxDocumentDepth && Base::start_array(n); }
    bool end_array() { return --depth, Base::end_array(); }
};

void noKind(std::vector<uint8_t>& out) { head(out, Map, 0); }

// A value of version 1 as version 2 writes it; inList: an element of a list.
void rewrite(const json& v, std::vector<uint8_t>& out, bool inList) {
    if (v.is_null()) return null(out);
    if (v.is_string()) return cbor::text(out, v.get_ref<const std::string&>().data(), v.get_ref<const std::string&>().size());
    if (v.is_object() && v.size() == 1) {
        auto ref = v.find("$ref");
        if (ref != v.end() && ref->is_number_unsigned()) {
            head(out, Array, 1);
            return head(out, Unsigned, ref->get<uint64_t>());
        }
    }
    if (inList) return noKind(out);
    if (v.is_boolean()) return boolean(out, v.get<bool>());
    if (v.is_number_unsigned()) return head(out, Unsigned, v.get<uint64_t>());
    if (v.is_number_integer()) return integer(out, v.get<int64_t>());
    if (v.is_number_float()) return float64(out, std::bit_cast<uint64_t>(v.get<double>()));
    if (v.is_binary()) return cbor::bytes(out, v.get_binary().data(), v.get_binary().size());
    if (v.is_array()) {
        head(out, Array, v.size());
        for (const json& element : v) rewrite(element, out, true);
        return;
    }
    if (v.is_object() && v.size() == 1) {
        auto f = v.find("$float");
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
    try {
        BoundedParser parser(doc);
        ok = json::sax_parse(bytes, bytes + size, &parser, nlohmann::detail::input_format_t::cbor, true) && !doc.is_discarded();
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) return why = cutShort, false;
    if (!doc.is_object() || doc.value("$archive", json()) != formatName) return why = "the data is not a keyed archive", false;
    auto version = doc.find("$version");
    if (version != doc.end() && version->is_number_unsigned() && version->get<uint64_t>() > currentVersion) {
        why = "the keyed archive is of version " + std::to_string(version->get<uint64_t>()) +
              ", newer than this program reads (" + std::to_string(currentVersion) + ")";
        return false;
    }
    if (version == doc.end() || !version->is_number_integer() || *version != 1)
        return why = "the keyed archive has a version this program does not read", false;
    if (!doc.contains("$top") || !doc["$top"].is_object() || !doc.contains("$objects") || !doc["$objects"].is_array())
        return why = "the keyed archive is corrupt (no top keys or object list)", false;

    KeyTable keys;
    std::vector<std::string> classes;
    std::unordered_map<std::string, uint32_t> classIds;
    std::vector<uint8_t> top, arena;
    uint32_t topPairs = rewritePairs(doc["$top"], keys, top, false);
    std::vector<Body> objects;
    objects.reserve(doc["$objects"].size());
    for (const json& entry : doc["$objects"]) {
        Body& body = objects.emplace_back();
        body.offset = arena.size();
        if (!entry.is_object()) continue;
        auto cls = entry.find("$class");
        if (cls != entry.end() && cls->is_string()) {
            auto [at, added] = classIds.emplace(cls->get<std::string>(), static_cast<uint32_t>(classes.size()));
            if (added) classes.push_back(at->first);
            body.classId = at->second;
        }
        body.pairs = rewritePairs(entry, keys, arena, true);
        body.length = arena.size() - body.offset;
    }
    assemble(out, keys, classes, top, topPairs, objects, arena);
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
    if (!readHead(p, size, pos, map) || map.major != Map || map.arg < 2) return 0;
    pos = map.payload;
    if (!textIs("$archive") || !textIs(formatName) || !textIs("$version")) return 0;
    if (!readHead(p, size, pos, value) || value.major != Unsigned) return 0;
    return value.arg;
}

}  // namespace

bool read(const uint8_t* bytes, size_t size, Index& index, std::string& why) {
    if (!bytes) size = 0;
    uint64_t version = leadingVersion(bytes, size);
    if (version > currentVersion) {
        why = "the keyed archive is of version " + std::to_string(version) + ", newer than this program reads (" +
              std::to_string(currentVersion) + ")";
        return false;
    }
    if (version == currentVersion) index.bytes.assign(bytes, bytes + size);
    else if (!readVersion1(bytes, size, index.bytes, why)) return false;
    return Scanner(index, why).run();
}

}  // namespace kaleon::archive

// [SECTION] The document of an archive ---------------------------------------------------------

namespace {

using namespace kaleon::cbor;
using kaleon::archive::none;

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
        if (it.arg == 1 && readHead(p, size, pos, element) && element.major == Unsigned) {  // a reference
            pos = element.payload;
            head(out, Map, 1), mapKey(out, "$ref"), head(out, Unsigned, element.arg);
            return;
        }
        head(out, Array, it.arg);
        for (uint64_t i = 0; i < it.arg; ++i) documentValue(p, size, pos, out);
        return;
    }
    if (it.major == Map) {
        head(out, Map, it.arg);
        for (uint64_t i = 0; i < 2 * it.arg; ++i) documentValue(p, size, pos, out);
        return;
    }
    if (it.major == Simple && it.info == Single && std::isnan(std::bit_cast<float>(static_cast<uint32_t>(it.arg))) &&
        it.arg != plainFloatNaN) {
        head(out, Map, 1), mapKey(out, "$float"), head(out, Unsigned, it.arg);
        return;
    }
    if (it.major == Simple && it.info == Double && std::isnan(std::bit_cast<double>(it.arg)) && it.arg != plainDoubleNaN) {
        head(out, Map, 1), mapKey(out, "$double"), head(out, Unsigned, it.arg);
        return;
    }
    skip(p, size, pos = start, kaleon::archive::maxValueDepth);
    out.insert(out.end(), p + start, p + pos);
}

void documentPairs(const kaleon::archive::Index& x, const kaleon::archive::Record& r, std::vector<uint8_t>& out) {
    for (uint32_t i = r.first; i < r.first + r.count; ++i) {
        mapKey(out, x.keys.text(x.entries[i].key));
        size_t pos = x.entries[i].value;
        documentValue(x.bytes.data(), x.bytes.size(), pos, out);
    }
}

}  // namespace

std::vector<uint8_t> kaleon::archiveDocument(const uint8_t* bytes, size_t size) {
    std::vector<uint8_t> same(bytes, bytes ? bytes + size : bytes);
    if (archive::leadingVersion(bytes, bytes ? size : 0) != archive::currentVersion) return same;
    archive::Index x;
    std::string why;
    if (!archive::read(bytes, size, x, why)) return same;
    std::vector<uint8_t> out;
    head(out, Map, 4);
    mapKey(out, "$archive"), mapKey(out, archive::formatName);
    mapKey(out, "$version"), head(out, Unsigned, 1);
    mapKey(out, "$top"), head(out, Map, x.top.count);
    documentPairs(x, x.top, out);
    mapKey(out, "$objects"), head(out, Array, x.objects.size());
    for (const archive::Record& r : x.objects) {
        head(out, Map, r.count + (r.classId != none));
        if (r.classId != none) mapKey(out, "$class"), mapKey(out, x.classes[r.classId]);
        documentPairs(x, r, out);
    }
    return out;
}
