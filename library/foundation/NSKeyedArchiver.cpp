// Keyed archiver and unarchiver, and the coder messages of the Foundation classes.
//
// [SECTION] Registration
// [SECTION] Shared: the archive state, values, the stack guard
// [SECTION] NSKeyedArchiver
// [SECTION] NSKeyedUnarchiver
// [SECTION] C-string key operations
// [SECTION] Foundation classes archive themselves
#include <kaleon/foundation/NSKeyedArchiver.h>

#include <kaleon/foundation/NSArray.h>
#include <kaleon/foundation/NSDictionary.h>

#include "foundation/PointerMap.h"
#include "foundation/Cbor.h"
#include "foundation/KeyedArchiveFormat.h"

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
#include <unordered_map>
#include <vector>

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
namespace {

namespace cbor = kaleon::cbor;
namespace archive = kaleon::archive;
using kaleon::CoderKey;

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

bool isNull(const cbor::Item& v) { return v.major == cbor::Simple && v.info == cbor::Null; }
bool isBool(const cbor::Item& v) { return v.major == cbor::Simple && (v.info == cbor::False || v.info == cbor::True); }

}  // namespace

namespace kaleon {

struct ArchiverState {
    static constexpr uint32_t noObject = archive::none;

    // An object written by a later pass of the loop that wrote the object holding it (chains).
    struct Pending {
        id object;
        uint32_t index, classId;
    };
    // The pairs of an object being written; they go to the data once it is done, after the
    // objects it writes meanwhile.
    struct Open {
        std::vector<uint8_t> bytes;
        uint32_t pairs = 0;
    };

    NSMutableData* out;       // receives each object as it is done
    NSUInteger start;         // out's length before the archive
    NSUInteger countAt;       // where in out the object count is
    uint32_t objects = 0;     // objects given an index
    uint32_t done = 0;        // objects written into out
    archive::KeyTable keys;
    std::vector<std::string> classNames;
    PointerMap<uint32_t> classIds;
    std::vector<uint32_t> keyOfNumber;  // by interned key number: its index in keys, or none
    std::vector<Open> open{1};  // open[0]: the archiver's own keys; one more per object being written
    size_t depth = 0;           // open[depth] is being written
    std::vector<uint8_t> head;  // scratch for an object's head
    std::vector<id> retained;  // the objects given an index, by index; one reference each
    AddressNumbers indexOf;    // their indices
    std::vector<Pending> pending;  // the later objects of every loop running, the innermost's last
    int loops = 0;                 // loops running (one per object written at once)
    bool finished = false;
    bool failed = false;  // objects nested too deeply: nothing is written at the end

    explicit ArchiverState(NSMutableData* data) : out(data), start(data->used) {
        countAt = start + archive::beginArchive(head);
        out->appendBytes_length(head.data(), head.size());
    }

    // Takes the archive out of the data again (it failed, or was never finished).
    void withdraw() {
        if (out->used > start) out->setLength(start);
    }

    // Where key's value goes, key written: the object being written; none (after a line) when
    // nothing may be written. Valid until the next object is written.
    std::vector<uint8_t>* pair(CoderKey key, const char* selector) {
        if (!key.text) {
            std::printf("-[NSKeyedArchiver %s]: no key given; nothing written\n", selector);
            return nullptr;
        }
        if (finished) {
            std::printf("-[NSKeyedArchiver %s]: the archive is finished; \"%s\" not written\n", selector, key.text);
            return nullptr;
        }
        Open& o = open[depth];
        cbor::head(o.bytes, cbor::Unsigned, keyIndex(key));
        ++o.pairs;
        return &o.bytes;
    }

    uint32_t keyIndex(CoderKey key) {
        if (key.number == CoderKey::notInterned) return keys.add(key.text);
        if (key.number >= keyOfNumber.size()) keyOfNumber.resize(key.number + 1, archive::none);
        uint32_t& index = keyOfNumber[key.number];
        if (index == archive::none) index = keys.add(std::string_view(key.text));
        return index;
    }

    uint32_t classId(Class cls) {
        auto [at, added] = classIds.emplace(cls, static_cast<uint32_t>(classNames.size()));
        if (added) classNames.emplace_back(class_getName(cls));
        return *at;
    }

    // The index of object, written first when it is new; noObject for none. A later object is
    // only given its place: the loop that is writing the object holding it writes it afterwards.
    uint32_t refer(NSKeyedArchiver* coder, id object, bool later = false) {
        if (!object || failed) return noObject;
        auto byIndex = [this](uint32_t i) { return retained[i]; };
        if (uint32_t found = indexOf.find(object, byIndex); found != AddressNumbers::none) return found;
        Class cls = send(object, classForCoder_);
        if (!class_respondsToSelector(object->isa, encodeWithCoder_.sel)) {
            std::printf("NSKeyedArchiver: an object of class %s cannot be archived (it has no encodeWithCoder:); "
                        "written as none\n", class_getName(object->isa));
            return noObject;
        }
        later = later && loops > 0;
        if (!later && !stackHasRoom()) {
            std::printf("NSKeyedArchiver: objects nested too deeply to archive (at an object of class %s); "
                        "the archive is not written\n", class_getName(object->isa));
            failed = true;
            return noObject;
        }
        uint32_t index = objects++;
        send(object, retain_);
        retained.push_back(object);
        indexOf.add(object, index, byIndex);
        uint32_t kind = classId(cls ? cls : object->isa);
        if (later) {
            pending.push_back({object, index, kind});
            return index;
        }
        ++loops;
        size_t first = pending.size();
        write(coder, object, index, kind);
        for (size_t next = first; next < pending.size(); ++next) {
            Pending p = pending[next];
            write(coder, p.object, p.index, p.classId);
        }
        pending.resize(first);
        --loops;
        return index;
    }

    void write(NSKeyedArchiver* coder, id object, uint32_t index, uint32_t kind) {
        if (++depth == open.size()) open.emplace_back();
        open[depth].bytes.clear();
        open[depth].pairs = 0;
        send(object, encodeWithCoder_, coder);
        const Open& o = open[depth];
        head.clear();
        archive::objectHead(head, index, kind, o.pairs);
        out->appendBytes_length(head.data(), head.size());
        out->appendBytes_length(o.bytes.data(), o.bytes.size());
        ++done;
        --depth;
    }

    // The value that refers to the object at index (noObject: none).
    static void reference(std::vector<uint8_t>& out, uint32_t index) {
        if (index == noObject) return cbor::null(out);
        cbor::head(out, cbor::Array, 1);
        cbor::head(out, cbor::Unsigned, index);
    }
};

struct UnarchiverState {
    static constexpr uint32_t absent = archive::none;  // no value under a key

    // A chain link read by a later pass of the loop that decoded the object holding it.
    struct Pending {
        uint32_t owner;  // the index of the object holding the link
        id ownerObject;
        uint32_t value;
        uint32_t key;
        std::function<void(id)> done;
    };

    archive::Index index;
    std::vector<id> byIndex;        // decoded objects by their index
    std::vector<uint8_t> progress;  // per index: 0 not yet, 1 being decoded or decoded, 2 failed
    std::vector<id> owned;          // one reference each, in the order decoded
    std::vector<std::string> missingClasses;  // names of classes not loaded, each once, in the order met
    std::vector<Class> classes;     // per class of the archive, the class of that name, looked up once
    std::vector<uint8_t> looked;    // per class of the archive: whether classes holds it yet
    std::vector<Pending> pending;   // the chain links of every decode running, the innermost's last
    int decodes = 0;                // decodeObject calls running
    // The pairs of the objects being decoded, the innermost last; levels[0]: the archive's own keys.
    std::vector<std::vector<archive::Entry>> levels{1};
    size_t level = 0;
    archive::PairScratch scratch;
    uint32_t current = absent;      // the object being decoded; absent: the archive's own keys
    uint32_t cursor = 0;            // where the next look-up in it starts (keys come mostly in the order written)
    uint32_t foundKey = 0;          // the key of the last value found
    // By interned key number: its index in the archive's keys, none, or not looked up yet.
    std::vector<uint32_t> keyOfNumber;
    static constexpr uint32_t unlooked = archive::none - 1;
    bool finished = false;
    bool failed = false;  // refused: every object decodes as none from then on

    cbor::Item at(uint32_t offset) const {
        cbor::Item item;
        cbor::readHead(index.bytes, index.size, offset, item);  // checked when read
        return item;
    }

    // The offset of the value under key in the object being decoded; absent when missing.
    uint32_t find(CoderKey key, const char* selector) {
        if (!key.text) {
            std::printf("-[NSKeyedUnarchiver %s]: no key given\n", selector);
            return absent;
        }
        if (finished) {
            std::printf("-[NSKeyedUnarchiver %s]: decoding is finished; \"%s\" not read\n", selector, key.text);
            return absent;
        }
        uint32_t id = keyIndex(key);
        if (id == archive::none) return absent;
        const std::vector<archive::Entry>& e = levels[level];
        auto n = static_cast<uint32_t>(e.size());
        for (uint32_t i = cursor; i < n; ++i)
            if (e[i].key == id) return cursor = i + 1, foundKey = id, e[i].value;
        for (uint32_t i = 0; i < cursor && i < n; ++i)
            if (e[i].key == id) return cursor = i + 1, foundKey = id, e[i].value;
        return absent;
    }

    uint32_t keyIndex(CoderKey key) {
        if (key.number == CoderKey::notInterned) return index.keys.find(key.text);
        if (key.number >= keyOfNumber.size()) keyOfNumber.resize(key.number + 1, unlooked);
        uint32_t& id = keyOfNumber[key.number];
        if (id == unlooked) id = index.keys.find(key.text);
        return id;
    }

    // The offsets of the elements of the list at offset.
    std::vector<uint32_t> elements(uint32_t offset) const {
        cbor::Item list = at(offset);
        std::vector<uint32_t> out;
        size_t pos = list.payload;
        for (uint64_t i = 0; i < list.arg; ++i) {
            out.push_back(static_cast<uint32_t>(pos));
            cbor::skip(index.bytes, index.size, pos, archive::maxValueDepth);
        }
        return out;
    }
    const uint8_t* payload(const cbor::Item& item) const { return index.bytes + item.payload; }

    static void mismatch(const char* key, const char* wanted) {
        std::printf("NSKeyedUnarchiver: the value under \"%s\" is not %s; read as 0\n", key, wanted);
    }

    void refuse(const char* why) {
        if (failed) return;
        failed = true;
        std::printf("NSKeyedUnarchiver: the archive is refused: %s\n", why);
    }

    // The class of the archive's class classId, when it is loaded and can decode; none (after a line) otherwise.
    Class decodingClass(uint32_t classId) {
        const std::string& name = index.classes[classId];
        if (!looked[classId]) {
            classes[classId] = objc_getClass(name.c_str());
            looked[classId] = 1;
        }
        Class cls = classes[classId];
        if (!cls) {
            // One line per class, however many of its objects the archive holds.
            if (std::find(missingClasses.begin(), missingClasses.end(), name) == missingClasses.end()) {
                std::printf("NSKeyedUnarchiver: cannot decode objects of class %s: no class of that name is loaded; "
                            "read as none\n", name.c_str());
                missingClasses.push_back(name);
            }
            return nullptr;
        }
        if (!class_respondsToSelector(cls, initWithCoder_.sel)) {
            std::printf("NSKeyedUnarchiver: cannot decode an object of class %s: it has no initWithCoder:; read as none\n",
                        name.c_str());
            return nullptr;
        }
        return cls;
    }

    // The object the value at offset refers to, decoded with the chains it holds; at the top
    // level, the decoded objects are then checked as a whole.
    id decode(NSKeyedUnarchiver* coder, uint32_t value, const char* key);
    // The object alone: its chain links go to the innermost running decode.
    id object(NSKeyedUnarchiver* coder, uint32_t value, const char* key);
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
    state = new ArchiverState(data);
    return this;
}

void NSKeyedArchiver::dealloc() {
    if (state) {
        if (!state->finished) state->withdraw();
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
    if (state->failed) return state->withdraw();  // said when it failed: an archive missing objects is never written
    ArchiverState& s = *state;
    archive::setObjectCount(data->buffer + s.countAt, s.done);
    std::vector<uint8_t> tail;
    const ArchiverState::Open& top = s.open.front();
    archive::endArchive(tail, s.keys, s.classNames, top.bytes, top.pairs);
    data->appendBytes_length(tail.data(), tail.size());
    s.open = {};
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
    const auto* begin = static_cast<const uint8_t*>(send(source, bytes_));
    std::string why;
    // Data that cannot change is read where it is; other data is copied.
    bool stable = !send(source, isKindOfClass_, kaleon::classOf<NSMutableData>());
    if (!archive::read(begin, begin ? send(source, length_) : 0, stable, parsed->index, why)) {
        delete parsed;
        return refuse(why.c_str());
    }
    if (!sendSuper<NSKeyedUnarchiver>(this, init_)) {
        delete parsed;
        return nullptr;
    }
    size_t objects = parsed->index.objects.size();
    parsed->byIndex.assign(objects, nullptr);
    parsed->progress.assign(objects, 0);
    parsed->classes.assign(parsed->index.classes.size(), nullptr);
    parsed->looked.assign(parsed->index.classes.size(), 0);
    archive::pairsOf(parsed->index, parsed->index.top, parsed->levels[0], parsed->scratch);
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

id UnarchiverState::object(NSKeyedUnarchiver* coder, uint32_t value, const char* key) {
    if (failed) return nullptr;
    cbor::Item v = at(value), ref;
    if (isNull(v)) return nullptr;
    if (v.major != cbor::Array || v.arg != 1 || !cbor::readHead(index.bytes, index.size, v.payload, ref) ||
        ref.major != cbor::Unsigned) {
        mismatch(key, "an object");
        return nullptr;
    }
    if (ref.arg >= byIndex.size()) {
        std::printf("NSKeyedUnarchiver: the archive is corrupt: \"%s\" refers to object %llu of %zu; read as none\n",
                    key, static_cast<unsigned long long>(ref.arg), byIndex.size());
        return nullptr;
    }
    auto i = static_cast<uint32_t>(ref.arg);
    if (progress[i]) return byIndex[i];  // decoded, being decoded (a cycle), or failed
    progress[i] = 2;
    uint32_t classId = index.objects[i].classId;
    if (classId == archive::none) {
        std::printf("NSKeyedUnarchiver: the archive is corrupt: object %u has no class name; read as none\n", i);
        return nullptr;
    }
    Class cls = decodingClass(classId);
    if (!cls) return nullptr;
    if (!stackHasRoom()) {
        std::string why = "objects nested too deeply to decode (at an object of class " + index.classes[classId] + ")";
        refuse(why.c_str());
        return nullptr;
    }
    id fresh = send(cls, alloc_);
    if (!fresh) return nullptr;
    byIndex[i] = fresh;
    progress[i] = 1;
    uint32_t outer = current, outerCursor = cursor;
    if (++level == levels.size()) levels.emplace_back();
    archive::pairsOf(index, index.objects[i], levels[level], scratch);
    current = i, cursor = 0;
    id decoded = send(fresh, initWithCoder_, coder);
    current = outer, cursor = outerCursor;
    --level;
    byIndex[i] = decoded;
    if (!decoded) {
        progress[i] = 2;
        return nullptr;
    }
    owned.push_back(decoded);
    return decoded;
}

id UnarchiverState::decode(NSKeyedUnarchiver* coder, uint32_t value, const char* key) {
    if (failed) return nullptr;
    bool top = decodes == 0;
    size_t firstNew = owned.size();
    ++decodes;
    size_t first = pending.size();
    id result = object(coder, value, key);
    for (size_t next = first; next < pending.size(); ++next) {
        Pending p = std::move(pending[next]);
        if (failed || progress[p.owner] != 1 || byIndex[p.owner] != p.ownerObject) continue;
        id link = object(coder, p.value, index.keys.text(p.key).c_str());
        if (!failed) p.done(link);
    }
    pending.resize(first);
    --decodes;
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
R forward(NSCoder* coder, const Message<R(A...)>& m, CoderKey key, B... args) {
    if (!coder || !key.text) return kaleon::zero<R>();
    auto* name = static_cast<NSString*>(send(kaleon::alloc<NSString>(), initWithCString_encoding_, key.text, NSASCIIStringEncoding));
    if constexpr (std::is_void_v<R>) {
        send(coder, m, args..., name);
        send(name, release_);
    } else {
        R result = send(coder, m, name, args...);
        send(name, release_);
        return result;
    }
}

// The offset of the value under key of an unarchiver, or absent (after a line when decoding cannot go on).
uint32_t valueOf(NSKeyedUnarchiver* u, CoderKey key, const char* selector) {
    if (!u->state) return UnarchiverState::absent;
    return u->state->find(key, selector);
}

}  // namespace

kaleon::CoderKey kaleon::internKey(const char* text) {
    if (!text) return CoderKey(nullptr);
    // Never freed: interned texts are handed out for the life of the process.
    static auto* texts = new std::deque<std::string>;
    static auto* numbers = new std::unordered_map<std::string_view, uint32_t>;
    auto at = numbers->find(text);
    if (at == numbers->end()) {
        const std::string& kept = texts->emplace_back(text);
        at = numbers->emplace(kept, static_cast<uint32_t>(texts->size() - 1)).first;
    }
    return CoderKey(at->first.data(), at->second);
}

void kaleon::encodeObject(NSCoder* coder, id object, CoderKey key) {
    NSKeyedArchiver* a = archiverOf(coder);
    if (!a) return forward(coder, encodeObject_forKey_, key, object);
    ArchiverState* s = a->state;
    if (!s) return;
    if (!key.text || s->finished) return (void)s->pair(key, "encodeObject:forKey:");
    uint32_t index = s->refer(a, object);
    if (std::vector<uint8_t>* out = s->pair(key, "encodeObject:forKey:")) ArchiverState::reference(*out, index);
}

void kaleon::encodeInt(NSCoder* coder, int value, CoderKey key) {
    NSKeyedArchiver* a = archiverOf(coder);
    if (!a) return forward(coder, encodeInt_forKey_, key, value);
    if (std::vector<uint8_t>* out = a->state ? a->state->pair(key, "encodeInt:forKey:") : nullptr) cbor::integer(*out, value);
}

void kaleon::encodeInt64(NSCoder* coder, int64_t value, CoderKey key) {
    NSKeyedArchiver* a = archiverOf(coder);
    if (!a) return forward(coder, encodeInt64_forKey_, key, value);
    if (std::vector<uint8_t>* out = a->state ? a->state->pair(key, "encodeInt64:forKey:") : nullptr) cbor::integer(*out, value);
}

// A float keeps its exact bits, NaNs too.
void kaleon::encodeFloat(NSCoder* coder, float value, CoderKey key) {
    NSKeyedArchiver* a = archiverOf(coder);
    if (!a) return forward(coder, encodeFloat_forKey_, key, value);
    if (std::vector<uint8_t>* out = a->state ? a->state->pair(key, "encodeFloat:forKey:") : nullptr)
        cbor::float32(*out, std::bit_cast<uint32_t>(value));
}

// A double that a float holds exactly is written as one.
void kaleon::encodeDouble(NSCoder* coder, double value, CoderKey key) {
    NSKeyedArchiver* a = archiverOf(coder);
    if (!a) return forward(coder, encodeDouble_forKey_, key, value);
    std::vector<uint8_t>* out = a->state ? a->state->pair(key, "encodeDouble:forKey:") : nullptr;
    if (!out) return;
    auto bits = std::bit_cast<uint64_t>(value);
    auto single = static_cast<float>(value);
    if (std::bit_cast<uint64_t>(static_cast<double>(single)) == bits) cbor::float32(*out, std::bit_cast<uint32_t>(single));
    else cbor::float64(*out, bits);
}

void kaleon::encodeBool(NSCoder* coder, bool value, CoderKey key) {
    NSKeyedArchiver* a = archiverOf(coder);
    if (!a) return forward(coder, encodeBool_forKey_, key, value);
    if (std::vector<uint8_t>* out = a->state ? a->state->pair(key, "encodeBool:forKey:") : nullptr) cbor::boolean(*out, value);
}

void kaleon::encodeBytes(NSCoder* coder, const void* bytes, NSUInteger length, CoderKey key) {
    NSKeyedArchiver* a = archiverOf(coder);
    if (!a) return forward(coder, encodeBytes_length_forKey_, key, static_cast<const uint8_t*>(bytes), length);
    if (std::vector<uint8_t>* out = a->state ? a->state->pair(key, "encodeBytes:length:forKey:") : nullptr)
        cbor::bytes(*out, bytes, bytes ? length : 0);
}

id kaleon::decodeObject(NSCoder* coder, CoderKey key) {
    NSKeyedUnarchiver* u = unarchiverOf(coder);
    if (!u) return forward(coder, decodeObjectForKey_, key);
    uint32_t v = valueOf(u, key, "decodeObjectForKey:");
    return v != UnarchiverState::absent ? u->state->decode(u, v, key.text) : nullptr;
}

void kaleon::encodeObjectLater(NSCoder* coder, id object, CoderKey key) {
    NSKeyedArchiver* a = archiverOf(coder);
    if (!a) return forward(coder, encodeObject_forKey_, key, object);
    ArchiverState* s = a->state;
    if (!s) return;
    if (!key.text || s->finished) return (void)s->pair(key, "encodeObject:forKey:");
    uint32_t index = s->refer(a, object, true);
    if (std::vector<uint8_t>* out = s->pair(key, "encodeObject:forKey:")) ArchiverState::reference(*out, index);
}

void kaleon::decodeObjectLater(NSCoder* coder, CoderKey key, std::function<void(id)> done) {
    NSKeyedUnarchiver* u = unarchiverOf(coder);
    if (!u) return done(forward(coder, decodeObjectForKey_, key));
    uint32_t v = valueOf(u, key, "decodeObjectForKey:");
    UnarchiverState* s = u->state;
    if (v == UnarchiverState::absent || !s || s->failed || isNull(s->at(v))) return done(nullptr);
    // At the top level, at once.
    if (s->decodes == 0 || s->current == UnarchiverState::absent) return done(s->decode(u, v, key.text));
    s->pending.push_back({s->current, s->byIndex[s->current], v, s->foundKey, std::move(done)});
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

int kaleon::decodeInt(NSCoder* coder, CoderKey key) {
    NSKeyedUnarchiver* u = unarchiverOf(coder);
    if (!u) return forward(coder, decodeIntForKey_, key);
    uint32_t at = valueOf(u, key, "decodeIntForKey:");
    if (at == UnarchiverState::absent) return 0;
    cbor::Item v = u->state->at(at);
    if (isBool(v)) return v.info == cbor::True;
    if (v.major == cbor::Unsigned || v.major == cbor::Negative) {
        if (v.arg <= INT_MAX) return v.major == cbor::Unsigned ? static_cast<int>(v.arg) : -1 - static_cast<int>(v.arg);
        std::printf("NSKeyedUnarchiver: the value under \"%s\" does not fit 32 bits; read as 0\n", key.text);
        return 0;
    }
    UnarchiverState::mismatch(key.text, "an integer");
    return 0;
}

int64_t kaleon::decodeInt64(NSCoder* coder, CoderKey key) {
    NSKeyedUnarchiver* u = unarchiverOf(coder);
    if (!u) return forward(coder, decodeInt64ForKey_, key);
    uint32_t at = valueOf(u, key, "decodeInt64ForKey:");
    if (at == UnarchiverState::absent) return 0;
    cbor::Item v = u->state->at(at);
    if (isBool(v)) return v.info == cbor::True;
    if (v.major == cbor::Unsigned || v.major == cbor::Negative) {
        if (v.arg <= static_cast<uint64_t>(INT64_MAX))
            return v.major == cbor::Unsigned ? static_cast<int64_t>(v.arg) : -1 - static_cast<int64_t>(v.arg);
        std::printf("NSKeyedUnarchiver: the value under \"%s\" does not fit 64 bits; read as 0\n", key.text);
        return 0;
    }
    UnarchiverState::mismatch(key.text, "an integer");
    return 0;
}

namespace {
// A number: a float's own bits (single), or its value; false (after a line) for anything else.
bool realOf(const cbor::Item& v, const char* key, double& out, bool& single, uint32_t& bits) {
    single = false;
    if (v.major == cbor::Unsigned) out = static_cast<double>(v.arg);
    else if (v.major == cbor::Negative) out = -1.0 - static_cast<double>(v.arg);
    else if (v.major == cbor::Simple && v.info == cbor::Double) out = std::bit_cast<double>(v.arg);
    else if (v.major == cbor::Simple && v.info == cbor::Single) single = true, bits = static_cast<uint32_t>(v.arg);
    else if (v.major == cbor::Simple && v.info == cbor::Half)
        single = true, bits = std::bit_cast<uint32_t>(cbor::halfToFloat(static_cast<uint16_t>(v.arg)));
    else {
        UnarchiverState::mismatch(key, "a number");
        return false;
    }
    return true;
}
}  // namespace

float kaleon::decodeFloat(NSCoder* coder, CoderKey key) {
    NSKeyedUnarchiver* u = unarchiverOf(coder);
    if (!u) return forward(coder, decodeFloatForKey_, key);
    uint32_t at = valueOf(u, key, "decodeFloatForKey:");
    double real = 0;
    bool single;
    uint32_t bits = 0;
    if (at == UnarchiverState::absent || !realOf(u->state->at(at), key.text, real, single, bits)) return 0;
    return single ? std::bit_cast<float>(bits) : static_cast<float>(real);
}

double kaleon::decodeDouble(NSCoder* coder, CoderKey key) {
    NSKeyedUnarchiver* u = unarchiverOf(coder);
    if (!u) return forward(coder, decodeDoubleForKey_, key);
    uint32_t at = valueOf(u, key, "decodeDoubleForKey:");
    double real = 0;
    bool single;
    uint32_t bits = 0;
    if (at == UnarchiverState::absent || !realOf(u->state->at(at), key.text, real, single, bits)) return 0;
    return single ? static_cast<double>(std::bit_cast<float>(bits)) : real;
}

bool kaleon::decodeBool(NSCoder* coder, CoderKey key) {
    NSKeyedUnarchiver* u = unarchiverOf(coder);
    if (!u) return forward(coder, decodeBoolForKey_, key);
    uint32_t at = valueOf(u, key, "decodeBoolForKey:");
    if (at == UnarchiverState::absent) return false;
    cbor::Item v = u->state->at(at);
    if (isBool(v)) return v.info == cbor::True;
    if (v.major == cbor::Unsigned || v.major == cbor::Negative) return v.major == cbor::Negative || v.arg != 0;
    UnarchiverState::mismatch(key.text, "a boolean");
    return false;
}

const uint8_t* kaleon::decodeBytes(NSCoder* coder, CoderKey key, NSUInteger* length) {
    if (length) *length = 0;
    NSKeyedUnarchiver* u = unarchiverOf(coder);
    if (!u) return forward(coder, decodeBytesForKey_returnedLength_, key, length);
    uint32_t at = valueOf(u, key, "decodeBytesForKey:returnedLength:");
    if (at == UnarchiverState::absent) return nullptr;
    cbor::Item v = u->state->at(at);
    if (isNull(v)) return nullptr;
    if (v.major != cbor::Bytes) {
        UnarchiverState::mismatch(key.text, "a block of bytes");
        return nullptr;
    }
    if (length) *length = v.arg;
    static const uint8_t empty = 0;
    return v.arg ? u->state->payload(v) : &empty;
}

std::vector<std::string> kaleon::missingClasses(NSCoder* coder) {
    NSKeyedUnarchiver* u = unarchiverOf(coder);
    return u && u->state ? u->state->missingClasses : std::vector<std::string>();
}

bool kaleon::containsValue(NSCoder* coder, CoderKey key) {
    NSKeyedUnarchiver* u = unarchiverOf(coder);
    if (!u) return forward(coder, containsValueForKey_, key);
    return valueOf(u, key, "containsValueForKey:") != UnarchiverState::absent;
}

// [SECTION] Foundation classes archive themselves --------------------------------------------

namespace {

// The offsets of the elements of the list under key; none (after a line) when it is no list.
bool listUnder(NSKeyedUnarchiver* u, const char* key, std::vector<uint32_t>& out) {
    uint32_t at = u ? valueOf(u, key, "initWithCoder:") : UnarchiverState::absent;
    if (at == UnarchiverState::absent) return false;
    if (u->state->at(at).major != cbor::Array) {
        UnarchiverState::mismatch(key, "a list");
        return false;
    }
    out = u->state->elements(at);
    return true;
}

// The objects of the list value under key, in order; refused entries are left out.
template <class Visit>
void decodeList(NSCoder* coder, const char* key, Visit visit) {
    NSKeyedUnarchiver* u = unarchiverOf(coder);
    std::vector<uint32_t> list;
    if (!listUnder(u, key, list)) return;
    for (size_t i = 0; i < list.size(); ++i) visit(i, u->state->decode(u, list[i], key));
}

void encodeList(NSCoder* coder, const char* key, const id* items, NSUInteger count) {
    NSKeyedArchiver* a = archiverOf(coder);
    ArchiverState* s = a ? a->state : nullptr;
    if (!s || !s->pair(key, "encodeWithCoder:")) return;
    size_t depth = s->depth;
    cbor::head(s->open[depth].bytes, cbor::Array, count);
    for (NSUInteger i = 0; i < count; ++i) {
        uint32_t index = s->refer(a, items[i]);  // may write the object first, elsewhere
        ArchiverState::reference(s->open[depth].bytes, index);
    }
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
        if (std::vector<uint8_t>* out = a && a->state ? a->state->pair("string", "encodeWithCoder:") : nullptr)
            cbor::text(*out, chars ? chars : "", chars ? used : 0);
    }
    id initWithCoder(NSCoder* coder) {
        if (!send(this, init_)) return nullptr;
        NSKeyedUnarchiver* u = unarchiverOf(coder);
        uint32_t at = u ? valueOf(u, "string", "initWithCoder:") : UnarchiverState::absent;
        if (at == UnarchiverState::absent) return this;
        cbor::Item v = u->state->at(at);
        if (v.major == cbor::Text) assign(reinterpret_cast<const char*>(u->state->payload(v)), v.arg);
        else UnarchiverState::mismatch("string", "a text");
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
        std::vector<uint8_t>* out = a && a->state ? a->state->pair("keys", "encodeWithCoder:") : nullptr;
        if (!out) return;
        cbor::head(*out, cbor::Array, used);
        for (NSUInteger i = 0; i < used; ++i) cbor::text(*out, kaleon::cString(keys[i]), keys[i]->used);
        encodeList(coder, "values", values, used);
    }
    id initWithCoder(NSCoder* coder) {
        if (!send(this, init_)) return nullptr;
        NSKeyedUnarchiver* u = unarchiverOf(coder);
        std::vector<uint32_t> names;
        if (!listUnder(u, "keys", names)) return this;
        decodeList(coder, "values", [&](size_t i, id value) {
            if (!value || i >= names.size()) return;
            cbor::Item name = u->state->at(names[i]);
            if (name.major != cbor::Text) return;
            auto* key = static_cast<NSString*>(send(kaleon::alloc<NSString>(), init_));
            if (!key) return;
            key->assign(reinterpret_cast<const char*>(u->state->payload(name)), name.arg);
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
