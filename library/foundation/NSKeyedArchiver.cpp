// Keyed archiver and unarchiver, and the coder messages of the Foundation classes.
//
// [SECTION] Registration
// [SECTION] Shared: the document, values, the stack guard
// [SECTION] NSKeyedArchiver
// [SECTION] NSKeyedUnarchiver
// [SECTION] C-string key operations
// [SECTION] Foundation classes archive themselves
#include <kaleon/foundation/NSKeyedArchiver.h>

#include <kaleon/foundation/NSArray.h>
#include <kaleon/foundation/NSDictionary.h>

#include <nlohmann/json.hpp>
#include <pthread.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

using json = nlohmann::json;

// [SECTION] Registration ---------------------------------------------------------------------

KALEON_CLASS(NSCoder) {}

KALEON_CLASS(NSKeyedArchiver) {
    cls.ivar("data", &NSKeyedArchiver::data)
        .ivar("state", &NSKeyedArchiver::state)
        .method<&NSKeyedArchiver::initForWritingWithMutableData>(initForWritingWithMutableData_)
        .method<&NSKeyedArchiver::dealloc>(dealloc_)
        .method<&NSKeyedArchiver::encodeObject_forKey>(encodeObject_forKey_)
        .method<&NSKeyedArchiver::encodeInt_forKey>(encodeInt_forKey_)
        .method<&NSKeyedArchiver::encodeInt64_forKey>(encodeInt64_forKey_)
        .method<&NSKeyedArchiver::encodeFloat_forKey>(encodeFloat_forKey_)
        .method<&NSKeyedArchiver::encodeDouble_forKey>(encodeDouble_forKey_)
        .method<&NSKeyedArchiver::encodeBool_forKey>(encodeBool_forKey_)
        .method<&NSKeyedArchiver::encodeBytes_length_forKey>(encodeBytes_length_forKey_)
        .method<&NSKeyedArchiver::finishEncoding>(finishEncoding_);
}

KALEON_CLASS(NSKeyedUnarchiver) {
    cls.ivar("data", &NSKeyedUnarchiver::data)
        .ivar("state", &NSKeyedUnarchiver::state)
        .method<&NSKeyedUnarchiver::initForReadingWithData>(initForReadingWithData_)
        .method<&NSKeyedUnarchiver::dealloc>(dealloc_)
        .method<&NSKeyedUnarchiver::decodeObjectForKey>(decodeObjectForKey_)
        .method<&NSKeyedUnarchiver::decodeIntForKey>(decodeIntForKey_)
        .method<&NSKeyedUnarchiver::decodeInt64ForKey>(decodeInt64ForKey_)
        .method<&NSKeyedUnarchiver::decodeFloatForKey>(decodeFloatForKey_)
        .method<&NSKeyedUnarchiver::decodeDoubleForKey>(decodeDoubleForKey_)
        .method<&NSKeyedUnarchiver::decodeBoolForKey>(decodeBoolForKey_)
        .method<&NSKeyedUnarchiver::decodeBytesForKey_returnedLength>(decodeBytesForKey_returnedLength_)
        .method<&NSKeyedUnarchiver::containsValueForKey>(containsValueForKey_)
        .method<&NSKeyedUnarchiver::finishDecoding>(finishDecoding_);
}

// [SECTION] Shared: the document, values, the stack guard --------------------------------------

namespace {

constexpr const char* formatName = "KaleonKeyedArchive";
constexpr int formatVersion = 1;
// Containers deeper than this are refused while parsing (a document of ours nests 5 deep).
constexpr int maxDocumentDepth = 64;

constexpr uint32_t plainFloatNaN = 0x7FC00000u;
constexpr uint64_t plainDoubleNaN = 0x7FF8000000000000ull;

json reference(uint64_t index) { return json{{"$ref", index}}; }

// Whether the stack has room for another nested object (the objects of an archive nest as deep
// as their references chain: a list of siblings as deep as it is long).
bool stackHasRoom() {
    thread_local const char* floor = [] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return static_cast<const char*>(nullptr);
        void* base = nullptr;
        size_t size = 0;
        pthread_attr_getstack(&attr, &base, &size);
        pthread_attr_destroy(&attr);
        size_t reserve = std::min<size_t>(256 * 1024, size / 2);  // what the coders of one object may use
        return static_cast<const char*>(base) + reserve;
    }();
    char here;
    return !floor || &here > floor;
}

const char* keyText(NSString* key) { return key ? kaleon::cString(key) : nullptr; }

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

}  // namespace

namespace kaleon {

struct ArchiverState {
    // Objects written by a later pass of the loop that wrote the object holding them (chains).
    struct Pending {
        id object;
        uint64_t index;
    };
    struct Frame {
        std::vector<Pending> items;
        size_t next = 0;
    };

    json top = json::object();
    std::deque<json> objects;  // stable addresses while nested objects are added
    std::unordered_map<const objc_object*, uint64_t> indexOf;
    std::vector<id> retained;
    std::vector<Frame> frames;  // one per object being written now
    json* current = &top;
    bool finished = false;
    bool failed = false;  // objects nested too deeply: nothing is written at the end

    void put(const char* key, json value, const char* selector) {
        if (!key) {
            std::printf("-[NSKeyedArchiver %s]: no key given; nothing written\n", selector);
            return;
        }
        if (finished) {
            std::printf("-[NSKeyedArchiver %s]: the archive is finished; \"%s\" not written\n", selector, key);
            return;
        }
        (*current)[key] = std::move(value);
    }

    // The value that refers to object, writing object first when it is new. A later object is
    // only given its place: the loop that is writing the object holding it writes it afterwards.
    json refer(NSKeyedArchiver* coder, id object, bool later = false) {
        if (!object || failed) return nullptr;
        auto found = indexOf.find(object);
        if (found != indexOf.end()) return reference(found->second);
        Class cls = send(object, classForCoder_);
        if (!class_respondsToSelector(object->isa, encodeWithCoder_.sel)) {
            std::printf("NSKeyedArchiver: an object of class %s cannot be archived (it has no encodeWithCoder:); "
                        "written as none\n", class_getName(object->isa));
            return nullptr;
        }
        later = later && !frames.empty();
        if (!later && !stackHasRoom()) {
            std::printf("NSKeyedArchiver: objects nested too deeply to archive (at an object of class %s); "
                        "the archive is not written\n", class_getName(object->isa));
            failed = true;
            return nullptr;
        }
        uint64_t index = objects.size();
        indexOf.emplace(object, index);
        retained.push_back(send(object, retain_));
        json& entry = objects.emplace_back(json::object());
        entry["$class"] = class_getName(cls ? cls : object->isa);
        if (later) {
            frames.back().items.push_back({object, index});
            return reference(index);
        }
        frames.emplace_back();
        size_t frame = frames.size() - 1;
        write(coder, object, index);
        while (frames[frame].next < frames[frame].items.size()) {
            Pending p = frames[frame].items[frames[frame].next++];
            write(coder, p.object, p.index);
        }
        frames.pop_back();
        return reference(index);
    }

    void write(NSKeyedArchiver* coder, id object, uint64_t index) {
        json* outer = current;
        current = &objects[index];
        send(object, encodeWithCoder_, coder);
        current = outer;
    }
};

struct UnarchiverState {
    // A chain link read by a later pass of the loop that decoded the object holding it.
    struct Pending {
        uint64_t owner;  // the index of the object holding the link
        id ownerObject;
        const json* value;
        std::string key;
        std::function<void(id)> done;
    };
    struct Frame {
        std::vector<Pending> items;
        size_t next = 0;
    };

    json document;
    const json* objects = nullptr;  // the "$objects" array
    std::vector<id> byIndex;        // decoded objects by their index in $objects
    std::vector<uint8_t> progress;  // per index: 0 not yet, 1 being decoded or decoded, 2 failed
    std::vector<id> owned;          // one reference each, in the order decoded
    std::vector<std::string> missingClasses;  // names of classes not loaded, each once, in the order met
    std::vector<Frame> frames;      // one per decodeObject running
    const json* current = nullptr;
    bool finished = false;
    bool failed = false;  // refused: every object decodes as none from then on

    // The value under key in the object being decoded; none when missing.
    const json* find(const char* key, const char* selector) const {
        if (!key) {
            std::printf("-[NSKeyedUnarchiver %s]: no key given\n", selector);
            return nullptr;
        }
        if (finished) {
            std::printf("-[NSKeyedUnarchiver %s]: decoding is finished; \"%s\" not read\n", selector, key);
            return nullptr;
        }
        auto at = current->find(std::string_view(key));
        return at == current->end() ? nullptr : &*at;
    }

    static void mismatch(const char* key, const char* wanted) {
        std::printf("NSKeyedUnarchiver: the value under \"%s\" is not %s; read as 0\n", key, wanted);
    }

    void refuse(const char* why) {
        if (failed) return;
        failed = true;
        std::printf("NSKeyedUnarchiver: the archive is refused: %s\n", why);
    }

    // The object value refers to, decoded with the chains it holds; at the top level, the decoded
    // objects are then checked as a whole.
    id decode(NSKeyedUnarchiver* coder, const json& value, const char* key);
    // The object alone: its chain links go to the innermost running decode.
    id object(NSKeyedUnarchiver* coder, const json& value, const char* key);
};

}  // namespace kaleon

using kaleon::ArchiverState;
using kaleon::UnarchiverState;

// [SECTION] NSKeyedArchiver ----------------------------------------------------------------------

NSKeyedArchiver* NSKeyedArchiver::initForWritingWithMutableData(NSMutableData* target) {
    if (!target) {
        std::printf("-[NSKeyedArchiver initForWritingWithMutableData:]: no data to write into\n");
        send(this, release_);
        return nullptr;
    }
    if (!sendSuper<NSKeyedArchiver>(this, init_)) return nullptr;
    data = static_cast<NSMutableData*>(send(target, retain_));
    state = new ArchiverState;
    return this;
}

void NSKeyedArchiver::dealloc() {
    if (state) {
        for (id object : state->retained) send(object, release_);
        delete state;
        state = nullptr;
    }
    send(data, release_);
    data = nullptr;
    sendSuper<NSKeyedArchiver>(this, dealloc_);
}

void NSKeyedArchiver::encodeObject_forKey(id object, NSString* key) {
    kaleon::encodeObject(this, object, keyText(key));
}
void NSKeyedArchiver::encodeInt_forKey(int value, NSString* key) { kaleon::encodeInt(this, value, keyText(key)); }
void NSKeyedArchiver::encodeInt64_forKey(int64_t value, NSString* key) {
    kaleon::encodeInt64(this, value, keyText(key));
}
void NSKeyedArchiver::encodeFloat_forKey(float value, NSString* key) { kaleon::encodeFloat(this, value, keyText(key)); }
void NSKeyedArchiver::encodeDouble_forKey(double value, NSString* key) {
    kaleon::encodeDouble(this, value, keyText(key));
}
void NSKeyedArchiver::encodeBool_forKey(bool value, NSString* key) { kaleon::encodeBool(this, value, keyText(key)); }
void NSKeyedArchiver::encodeBytes_length_forKey(const uint8_t* bytes, NSUInteger length, NSString* key) {
    kaleon::encodeBytes(this, bytes, length, keyText(key));
}

void NSKeyedArchiver::finishEncoding() {
    if (!state || state->finished) return;
    state->finished = true;
    if (state->failed) return;  // said when it failed: an archive missing objects is never written
    json document = json::object();
    document["$archive"] = formatName;
    document["$version"] = formatVersion;
    document["$top"] = std::move(state->top);
    json objects = json::array();
    objects.get_ref<json::array_t&>().reserve(state->objects.size());
    for (json& object : state->objects) objects.push_back(std::move(object));
    document["$objects"] = std::move(objects);
    state->objects.clear();
    std::vector<uint8_t> bytes = json::to_cbor(document);
    send(data, appendBytes_length_, bytes.data(), bytes.size());
}

// [SECTION] NSKeyedUnarchiver ----------------------------------------------------------------

NSKeyedUnarchiver* NSKeyedUnarchiver::initForReadingWithData(NSData* source) {
    auto refuse = [this](const char* why) {
        std::printf("-[NSKeyedUnarchiver initForReadingWithData:]: %s\n", why);
        send(this, release_);
        return nullptr;
    };
    if (!source) return refuse("no data");
    auto* parsed = new UnarchiverState;
    bool ok = false;
    try {
        const auto* begin = static_cast<const uint8_t*>(send(source, bytes_));
        const uint8_t* end = begin ? begin + send(source, length_) : begin;
        BoundedParser parser(parsed->document);
        ok = json::sax_parse(begin, end, &parser, nlohmann::detail::input_format_t::cbor, true) &&
             !parsed->document.is_discarded();
    } catch (const std::exception&) {
        ok = false;
    }
    const json& doc = parsed->document;
    const char* why = nullptr;
    if (!ok) why = "the data is not a keyed archive (truncated or corrupt)";
    else if (!doc.is_object() || doc.value("$archive", json()) != formatName) why = "the data is not a keyed archive";
    else if (!doc.contains("$version") || !doc["$version"].is_number_integer() || doc["$version"] != formatVersion)
        why = "the keyed archive has a version this program does not read";
    else if (!doc.contains("$top") || !doc["$top"].is_object() || !doc.contains("$objects") || !doc["$objects"].is_array())
        why = "the keyed archive is corrupt (no top keys or object list)";
    if (why) {
        delete parsed;
        return refuse(why);
    }
    if (!sendSuper<NSKeyedUnarchiver>(this, init_)) {
        delete parsed;
        return nullptr;
    }
    parsed->objects = &doc["$objects"];
    parsed->current = &doc["$top"];
    parsed->byIndex.assign(parsed->objects->size(), nullptr);
    parsed->progress.assign(parsed->objects->size(), 0);
    state = parsed;
    data = static_cast<NSData*>(send(source, retain_));
    return this;
}

void NSKeyedUnarchiver::dealloc() {
    if (state) {
        // The most recently decoded first: children go before the parents that own them.
        std::vector<id> owned = std::move(state->owned);
        for (auto at = owned.rbegin(); at != owned.rend(); ++at) send(*at, release_);
        delete state;
        state = nullptr;
    }
    send(data, release_);
    data = nullptr;
    sendSuper<NSKeyedUnarchiver>(this, dealloc_);
}

id UnarchiverState::object(NSKeyedUnarchiver* coder, const json& value, const char* key) {
    if (value.is_null() || failed) return nullptr;
    auto ref = value.is_object() ? value.find("$ref") : value.end();
    if (ref == value.end() || !ref->is_number_unsigned() || value.size() != 1) {
        mismatch(key, "an object");
        return nullptr;
    }
    uint64_t index = ref->get<uint64_t>();
    if (index >= byIndex.size()) {
        std::printf("NSKeyedUnarchiver: the archive is corrupt: \"%s\" refers to object %llu of %zu; read as none\n",
                    key, static_cast<unsigned long long>(index), byIndex.size());
        return nullptr;
    }
    if (progress[index]) return byIndex[index];  // decoded, being decoded (a cycle), or failed
    progress[index] = 2;
    const json& entry = (*objects)[index];
    auto name = entry.is_object() ? entry.find("$class") : entry.end();
    if (name == entry.end() || !name->is_string()) {
        std::printf("NSKeyedUnarchiver: the archive is corrupt: object %llu has no class name; read as none\n",
                    static_cast<unsigned long long>(index));
        return nullptr;
    }
    const std::string& className = name->get_ref<const std::string&>();
    Class cls = objc_getClass(className.c_str());
    if (!cls) {
        // One line per class, however many of its objects the archive holds.
        if (std::find(missingClasses.begin(), missingClasses.end(), className) == missingClasses.end()) {
            std::printf("NSKeyedUnarchiver: cannot decode objects of class %s: no class of that name is loaded; "
                        "read as none\n", className.c_str());
            missingClasses.push_back(className);
        }
        return nullptr;
    }
    if (!class_respondsToSelector(cls, initWithCoder_.sel)) {
        std::printf("NSKeyedUnarchiver: cannot decode an object of class %s: it has no initWithCoder:; read as none\n",
                    className.c_str());
        return nullptr;
    }
    if (!stackHasRoom()) {
        std::string why = "objects nested too deeply to decode (at an object of class " + className + ")";
        refuse(why.c_str());
        return nullptr;
    }
    id fresh = send(cls, alloc_);
    if (!fresh) return nullptr;
    byIndex[index] = fresh;
    progress[index] = 1;
    const json* outer = current;
    current = &entry;
    id decoded = send(fresh, initWithCoder_, coder);
    current = outer;
    byIndex[index] = decoded;
    if (!decoded) {
        progress[index] = 2;
        return nullptr;
    }
    owned.push_back(decoded);
    return decoded;
}

id UnarchiverState::decode(NSKeyedUnarchiver* coder, const json& value, const char* key) {
    if (failed) return nullptr;
    bool top = frames.empty();
    size_t firstNew = owned.size();
    frames.emplace_back();
    size_t frame = frames.size() - 1;
    id result = object(coder, value, key);
    while (frames[frame].next < frames[frame].items.size()) {
        Pending p = std::move(frames[frame].items[frames[frame].next++]);
        if (failed || progress[p.owner] != 1 || byIndex[p.owner] != p.ownerObject) continue;
        id link = object(coder, *p.value, p.key.c_str());
        if (!failed) p.done(link);
    }
    frames.pop_back();
    if (!top) return failed ? nullptr : result;

    // Every object this decoding made, checked together: a refused archive gives none, and its
    // objects are cut apart so that each is freed alone.
    std::vector<id> fresh(owned.begin() + static_cast<ptrdiff_t>(firstNew), owned.end());
    for (const kaleon::DecodedGraphHook& hook : kaleon::decodedGraphHooks()) {
        std::string why;
        if (!failed && hook.check && !hook.check(fresh, why)) refuse(why.c_str());
    }
    if (!failed) return result;
    for (const kaleon::DecodedGraphHook& hook : kaleon::decodedGraphHooks())
        if (hook.cut) hook.cut(fresh);
    return nullptr;
}

id NSKeyedUnarchiver::decodeObjectForKey(NSString* key) { return kaleon::decodeObject(this, keyText(key)); }
int NSKeyedUnarchiver::decodeIntForKey(NSString* key) { return kaleon::decodeInt(this, keyText(key)); }
int64_t NSKeyedUnarchiver::decodeInt64ForKey(NSString* key) { return kaleon::decodeInt64(this, keyText(key)); }
float NSKeyedUnarchiver::decodeFloatForKey(NSString* key) { return kaleon::decodeFloat(this, keyText(key)); }
double NSKeyedUnarchiver::decodeDoubleForKey(NSString* key) { return kaleon::decodeDouble(this, keyText(key)); }
bool NSKeyedUnarchiver::decodeBoolForKey(NSString* key) { return kaleon::decodeBool(this, keyText(key)); }
const uint8_t* NSKeyedUnarchiver::decodeBytesForKey_returnedLength(NSString* key, NSUInteger* length) {
    return kaleon::decodeBytes(this, keyText(key), length);
}
bool NSKeyedUnarchiver::containsValueForKey(NSString* key) { return kaleon::containsValue(this, keyText(key)); }

void NSKeyedUnarchiver::finishDecoding() {
    if (state) state->finished = true;
}

// [SECTION] C-string key operations ------------------------------------------------------------

namespace {

NSKeyedArchiver* archiverOf(NSCoder* coder) {
    Class cls = kaleon::classOf<NSKeyedArchiver>();
    for (Class c = coder ? coder->isa : nullptr; c; c = c->superclass)
        if (c == cls) return static_cast<NSKeyedArchiver*>(coder);
    return nullptr;
}

NSKeyedUnarchiver* unarchiverOf(NSCoder* coder) {
    Class cls = kaleon::classOf<NSKeyedUnarchiver>();
    for (Class c = coder ? coder->isa : nullptr; c; c = c->superclass)
        if (c == cls) return static_cast<NSKeyedUnarchiver*>(coder);
    return nullptr;
}

// Another kind of coder gets the message, with the key as a string object.
template <class R, class... A, class... B>
R forward(NSCoder* coder, const Message<R(A...)>& m, const char* key, B... args) {
    if (!coder || !key) return kaleon::zero<R>();
    auto* name = static_cast<NSString*>(send(kaleon::alloc<NSString>(), initWithCString_encoding_, key, NSASCIIStringEncoding));
    if constexpr (std::is_void_v<R>) {
        send(coder, m, args..., name);
        send(name, release_);
    } else {
        R result = send(coder, m, name, args...);
        send(name, release_);
        return result;
    }
}

// The value under key of an unarchiver, or none (after a line when decoding cannot go on).
const json* valueOf(NSKeyedUnarchiver* u, const char* key, const char* selector) {
    if (!u->state) return nullptr;
    return u->state->find(key, selector);
}

}  // namespace

void kaleon::encodeObject(NSCoder* coder, id object, const char* key) {
    NSKeyedArchiver* a = archiverOf(coder);
    if (!a) return forward(coder, encodeObject_forKey_, key, object);
    if (!a->state) return;
    if (!key || a->state->finished) return a->state->put(key, nullptr, "encodeObject:forKey:");
    json value = a->state->refer(a, object);
    a->state->put(key, std::move(value), "encodeObject:forKey:");
}

void kaleon::encodeInt(NSCoder* coder, int value, const char* key) {
    NSKeyedArchiver* a = archiverOf(coder);
    if (!a) return forward(coder, encodeInt_forKey_, key, value);
    if (a->state) a->state->put(key, value, "encodeInt:forKey:");
}

void kaleon::encodeInt64(NSCoder* coder, int64_t value, const char* key) {
    NSKeyedArchiver* a = archiverOf(coder);
    if (!a) return forward(coder, encodeInt64_forKey_, key, value);
    if (a->state) a->state->put(key, value, "encodeInt64:forKey:");
}

void kaleon::encodeFloat(NSCoder* coder, float value, const char* key) {
    NSKeyedArchiver* a = archiverOf(coder);
    if (!a) return forward(coder, encodeFloat_forKey_, key, value);
    if (!a->state) return;
    uint32_t bits = std::bit_cast<uint32_t>(value);
    if (std::isnan(value) && bits != plainFloatNaN) a->state->put(key, json{{"$float", bits}}, "encodeFloat:forKey:");
    else a->state->put(key, static_cast<double>(value), "encodeFloat:forKey:");
}

void kaleon::encodeDouble(NSCoder* coder, double value, const char* key) {
    NSKeyedArchiver* a = archiverOf(coder);
    if (!a) return forward(coder, encodeDouble_forKey_, key, value);
    if (!a->state) return;
    uint64_t bits = std::bit_cast<uint64_t>(value);
    if (std::isnan(value) && bits != plainDoubleNaN) a->state->put(key, json{{"$double", bits}}, "encodeDouble:forKey:");
    else a->state->put(key, value, "encodeDouble:forKey:");
}

void kaleon::encodeBool(NSCoder* coder, bool value, const char* key) {
    NSKeyedArchiver* a = archiverOf(coder);
    if (!a) return forward(coder, encodeBool_forKey_, key, value);
    if (a->state) a->state->put(key, value, "encodeBool:forKey:");
}

void kaleon::encodeBytes(NSCoder* coder, const void* bytes, NSUInteger length, const char* key) {
    NSKeyedArchiver* a = archiverOf(coder);
    if (!a) return forward(coder, encodeBytes_length_forKey_, key, static_cast<const uint8_t*>(bytes), length);
    if (!a->state) return;
    const auto* begin = static_cast<const uint8_t*>(bytes);
    if (!begin) length = 0;
    a->state->put(key, json::binary(std::vector<uint8_t>(begin, begin + length)), "encodeBytes:length:forKey:");
}

id kaleon::decodeObject(NSCoder* coder, const char* key) {
    NSKeyedUnarchiver* u = unarchiverOf(coder);
    if (!u) return forward(coder, decodeObjectForKey_, key);
    const json* v = valueOf(u, key, "decodeObjectForKey:");
    return v ? u->state->decode(u, *v, key) : nullptr;
}

void kaleon::encodeObjectLater(NSCoder* coder, id object, const char* key) {
    NSKeyedArchiver* a = archiverOf(coder);
    if (!a) return forward(coder, encodeObject_forKey_, key, object);
    if (!a->state) return;
    if (!key || a->state->finished) return a->state->put(key, nullptr, "encodeObject:forKey:");
    json value = a->state->refer(a, object, true);
    a->state->put(key, std::move(value), "encodeObject:forKey:");
}

void kaleon::decodeObjectLater(NSCoder* coder, const char* key, std::function<void(id)> done) {
    NSKeyedUnarchiver* u = unarchiverOf(coder);
    if (!u) return done(forward(coder, decodeObjectForKey_, key));
    const json* v = valueOf(u, key, "decodeObjectForKey:");
    UnarchiverState* s = u->state;
    if (!v || v->is_null() || !s || s->failed) return done(nullptr);
    // The object being decoded is the entry current points into; at the top level, at once.
    const json::array_t& entries = s->objects->get_ref<const json::array_t&>();
    if (s->frames.empty() || s->current < entries.data() || s->current >= entries.data() + entries.size())
        return done(s->decode(u, *v, key));
    auto owner = static_cast<uint64_t>(s->current - entries.data());
    s->frames.back().items.push_back({owner, s->byIndex[owner], v, key, std::move(done)});
}

void kaleon::refuseArchive(NSCoder* coder, const char* why) {
    NSKeyedUnarchiver* u = unarchiverOf(coder);
    if (u && u->state) u->state->refuse(why ? why : "a coder refused it");
}

bool kaleon::archiveFailed(NSCoder* coder) {
    if (NSKeyedUnarchiver* u = unarchiverOf(coder)) return u->state && u->state->failed;
    if (NSKeyedArchiver* a = archiverOf(coder)) return a->state && a->state->failed;
    return false;
}

namespace {
std::vector<kaleon::DecodedGraphHook>& hookList() {
    static std::vector<kaleon::DecodedGraphHook> hooks;
    return hooks;
}
}  // namespace

const std::vector<kaleon::DecodedGraphHook>& kaleon::decodedGraphHooks() { return hookList(); }
void kaleon::AddDecodedGraphHook(DecodedGraphHook hook) { hookList().push_back(hook); }

int kaleon::decodeInt(NSCoder* coder, const char* key) {
    NSKeyedUnarchiver* u = unarchiverOf(coder);
    if (!u) return forward(coder, decodeIntForKey_, key);
    const json* v = valueOf(u, key, "decodeIntForKey:");
    if (!v) return 0;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number_integer()) {
        bool fits = v->is_number_unsigned() ? v->get<uint64_t>() <= INT_MAX
                                            : v->get<int64_t>() >= INT_MIN && v->get<int64_t>() <= INT_MAX;
        if (fits) return static_cast<int>(v->get<int64_t>());
        std::printf("NSKeyedUnarchiver: the value under \"%s\" does not fit 32 bits; read as 0\n", key);
        return 0;
    }
    UnarchiverState::mismatch(key, "an integer");
    return 0;
}

int64_t kaleon::decodeInt64(NSCoder* coder, const char* key) {
    NSKeyedUnarchiver* u = unarchiverOf(coder);
    if (!u) return forward(coder, decodeInt64ForKey_, key);
    const json* v = valueOf(u, key, "decodeInt64ForKey:");
    if (!v) return 0;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number_unsigned()) {
        if (v->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) return v->get<int64_t>();
        std::printf("NSKeyedUnarchiver: the value under \"%s\" does not fit 64 bits; read as 0\n", key);
        return 0;
    }
    if (v->is_number_integer()) return v->get<int64_t>();
    UnarchiverState::mismatch(key, "an integer");
    return 0;
}

namespace {
// A number, or a NaN kept by its bits; false (after a line) for anything else.
bool realOf(const json& v, const char* key, double& out, bool& isFloatBits, uint64_t& bits) {
    isFloatBits = false;
    if (v.is_number()) {
        out = v.get<double>();
        return true;
    }
    if (v.is_object() && v.size() == 1) {
        auto f = v.find("$float");
        if (f != v.end() && f->is_number_unsigned() && f->get<uint64_t>() <= UINT32_MAX) {
            isFloatBits = true;
            bits = f->get<uint64_t>();
            return true;
        }
        auto d = v.find("$double");
        if (d != v.end() && d->is_number_unsigned()) {
            bits = d->get<uint64_t>();
            out = std::bit_cast<double>(bits);
            return true;
        }
    }
    UnarchiverState::mismatch(key, "a number");
    return false;
}
}  // namespace

float kaleon::decodeFloat(NSCoder* coder, const char* key) {
    NSKeyedUnarchiver* u = unarchiverOf(coder);
    if (!u) return forward(coder, decodeFloatForKey_, key);
    const json* v = valueOf(u, key, "decodeFloatForKey:");
    double real = 0;
    bool floatBits;
    uint64_t bits;
    if (!v || !realOf(*v, key, real, floatBits, bits)) return 0;
    return floatBits ? std::bit_cast<float>(static_cast<uint32_t>(bits)) : static_cast<float>(real);
}

double kaleon::decodeDouble(NSCoder* coder, const char* key) {
    NSKeyedUnarchiver* u = unarchiverOf(coder);
    if (!u) return forward(coder, decodeDoubleForKey_, key);
    const json* v = valueOf(u, key, "decodeDoubleForKey:");
    double real = 0;
    bool floatBits;
    uint64_t bits;
    if (!v || !realOf(*v, key, real, floatBits, bits)) return 0;
    return floatBits ? static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(bits))) : real;
}

bool kaleon::decodeBool(NSCoder* coder, const char* key) {
    NSKeyedUnarchiver* u = unarchiverOf(coder);
    if (!u) return forward(coder, decodeBoolForKey_, key);
    const json* v = valueOf(u, key, "decodeBoolForKey:");
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number_integer()) return v->get<int64_t>() != 0;
    UnarchiverState::mismatch(key, "a boolean");
    return false;
}

const uint8_t* kaleon::decodeBytes(NSCoder* coder, const char* key, NSUInteger* length) {
    if (length) *length = 0;
    NSKeyedUnarchiver* u = unarchiverOf(coder);
    if (!u) return forward(coder, decodeBytesForKey_returnedLength_, key, length);
    const json* v = valueOf(u, key, "decodeBytesForKey:returnedLength:");
    if (!v || v->is_null()) return nullptr;
    if (!v->is_binary()) {
        UnarchiverState::mismatch(key, "a block of bytes");
        return nullptr;
    }
    const auto& bytes = v->get_binary();
    if (length) *length = bytes.size();
    static const uint8_t empty = 0;
    return bytes.empty() ? &empty : bytes.data();
}

std::vector<std::string> kaleon::missingClasses(NSCoder* coder) {
    NSKeyedUnarchiver* u = unarchiverOf(coder);
    return u && u->state ? u->state->missingClasses : std::vector<std::string>();
}

bool kaleon::containsValue(NSCoder* coder, const char* key) {
    NSKeyedUnarchiver* u = unarchiverOf(coder);
    if (!u) return forward(coder, containsValueForKey_, key);
    return valueOf(u, key, "containsValueForKey:") != nullptr;
}

// [SECTION] Foundation classes archive themselves --------------------------------------------

namespace {

// The objects of the list value under key, in order; refused entries are left out.
template <class Visit>
void decodeList(NSCoder* coder, const char* key, Visit visit) {
    NSKeyedUnarchiver* u = unarchiverOf(coder);
    const json* list = u ? valueOf(u, key, "initWithCoder:") : nullptr;
    if (!list) return;
    if (!list->is_array()) return UnarchiverState::mismatch(key, "a list");
    for (size_t i = 0; i < list->size(); ++i) visit(i, u->state->decode(u, (*list)[i], key));
}

void encodeList(NSCoder* coder, const char* key, const id* items, NSUInteger count) {
    NSKeyedArchiver* a = archiverOf(coder);
    if (!a || !a->state) return;
    json list = json::array();
    for (NSUInteger i = 0; i < count; ++i) list.push_back(a->state->refer(a, items[i]));
    a->state->put(key, std::move(list), "encodeWithCoder:");
}

struct NSObjectCoding : NSObject {
    static void describe(kaleon::ClassBuilder<NSObjectCoding>& cls);
    Class classForCoder() { return isa; }
};

struct NSConstantStringCoding : NSConstantString {
    static void describe(kaleon::ClassBuilder<NSConstantStringCoding>& cls);
    Class classForCoder() { return kaleon::classOf<NSString>(); }
};

// Strings store their bytes as text.
struct NSStringCoding : NSString {
    static void describe(kaleon::ClassBuilder<NSStringCoding>& cls);
    void encodeWithCoder(NSCoder* coder) {
        NSKeyedArchiver* a = archiverOf(coder);
        if (a && a->state) a->state->put("string", std::string(chars ? chars : "", used), "encodeWithCoder:");
    }
    id initWithCoder(NSCoder* coder) {
        if (!send(this, init_)) return nullptr;
        NSKeyedUnarchiver* u = unarchiverOf(coder);
        const json* v = u ? valueOf(u, "string", "initWithCoder:") : nullptr;
        if (v && v->is_string()) {
            const std::string& text = v->get_ref<const std::string&>();
            assign(text.data(), text.size());
        } else if (v) {
            UnarchiverState::mismatch("string", "a text");
        }
        return this;
    }
};

struct NSDataCoding : NSData {
    static void describe(kaleon::ClassBuilder<NSDataCoding>& cls);
    void encodeWithCoder(NSCoder* coder) { kaleon::encodeBytes(coder, buffer, used, "bytes"); }
    id initWithCoder(NSCoder* coder) {
        if (!send(this, init_)) return nullptr;
        NSUInteger length = 0;
        const uint8_t* bytes = kaleon::decodeBytes(coder, "bytes", &length);
        if (length && resize(length)) std::memcpy(buffer, bytes, length);
        return this;
    }
};

struct NSArrayCoding : NSArray {
    static void describe(kaleon::ClassBuilder<NSArrayCoding>& cls);
    void encodeWithCoder(NSCoder* coder) { encodeList(coder, "objects", items, used); }
    id initWithCoder(NSCoder* coder) {
        if (!send(this, init_)) return nullptr;
        decodeList(coder, "objects", [this](size_t, id object) {
            if (object) append(object);
        });
        return this;
    }
};

// Keys as a list of texts, values as a list of objects beside them.
struct NSDictionaryCoding : NSDictionary {
    static void describe(kaleon::ClassBuilder<NSDictionaryCoding>& cls);
    void encodeWithCoder(NSCoder* coder) {
        NSKeyedArchiver* a = archiverOf(coder);
        if (!a || !a->state) return;
        json names = json::array();
        for (NSUInteger i = 0; i < used; ++i) names.push_back(std::string(kaleon::cString(keys[i]), keys[i]->used));
        a->state->put("keys", std::move(names), "encodeWithCoder:");
        encodeList(coder, "values", values, used);
    }
    id initWithCoder(NSCoder* coder) {
        if (!send(this, init_)) return nullptr;
        NSKeyedUnarchiver* u = unarchiverOf(coder);
        const json* names = u ? valueOf(u, "keys", "initWithCoder:") : nullptr;
        if (!names) return this;
        if (!names->is_array()) {
            UnarchiverState::mismatch("keys", "a list");
            return this;
        }
        decodeList(coder, "values", [&](size_t i, id value) {
            if (!value || i >= names->size() || !(*names)[i].is_string()) return;
            const std::string& text = (*names)[i].get_ref<const std::string&>();
            auto* key = static_cast<NSString*>(send(kaleon::alloc<NSString>(), init_));
            if (!key) return;
            key->assign(text.data(), text.size());
            put(key, value);
            send(key, release_);
        });
        return this;
    }
};

}  // namespace

KALEON_CATEGORY(NSObject, NSObjectCoding) { cls.method<&NSObjectCoding::classForCoder>(classForCoder_); }
KALEON_CATEGORY(NSConstantString, NSConstantStringCoding) {
    cls.method<&NSConstantStringCoding::classForCoder>(classForCoder_);
}
KALEON_CATEGORY(NSString, NSStringCoding) {
    cls.method<&NSStringCoding::encodeWithCoder>(encodeWithCoder_).method<&NSStringCoding::initWithCoder>(initWithCoder_);
}
KALEON_CATEGORY(NSData, NSDataCoding) {
    cls.method<&NSDataCoding::encodeWithCoder>(encodeWithCoder_).method<&NSDataCoding::initWithCoder>(initWithCoder_);
}
KALEON_CATEGORY(NSArray, NSArrayCoding) {
    cls.method<&NSArrayCoding::encodeWithCoder>(encodeWithCoder_).method<&NSArrayCoding::initWithCoder>(initWithCoder_);
}
KALEON_CATEGORY(NSDictionary, NSDictionaryCoding) {
    cls.method<&NSDictionaryCoding::encodeWithCoder>(encodeWithCoder_)
        .method<&NSDictionaryCoding::initWithCoder>(initWithCoder_);
}
