/*
 * Keeps strings as counted, NUL-terminated byte buffers, so lengths, indexes and ranges are in
 * bytes. Changes of content go through replace, directly or by way of assign, and it keeps the
 * count, the capacity and the final NUL in step. Reading and path methods leave the receiver alone
 * and build their results with make, which returns them autoreleased; the copy methods instead
 * hand the caller a reference to release. Literals are shared through a table behind a mutex, but
 * the string buffers themselves have no lock.
 */
#include <kaleon/foundation/NSString.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>

KALEON_CLASS(NSString) {
    cls.ivar("chars", &NSString::chars)
        .ivar("used", &NSString::used)
        .ivar("capacity", &NSString::capacity)
        .classMethod<&NSString::stringWithCString_encoding>(stringWithCString_encoding_)
        .classMethod<&NSString::stringWithString>(stringWithString_)
        .classMethod<&NSString::emptyString>(string_)
        .method<&NSString::init>(init_)
        .method<&NSString::initWithCString_encoding>(initWithCString_encoding_)
        .method<&NSString::initWithString>(initWithString_)
        .method<&NSString::dealloc>(dealloc_)
        .method<&NSString::copyWithZone>(copyWithZone_)
        .method<&NSString::mutableCopy>(mutableCopy_)
        .method<&NSString::cStringUsingEncoding>(cStringUsingEncoding_)
        .method<&NSString::UTF8String>(UTF8String_)
        .method<&NSString::length>(length_)
        .method<&NSString::substringWithRange>(substringWithRange_)
        .method<&NSString::isEqualToString>(isEqualToString_)
        .method<&NSString::hasPrefix>(hasPrefix_)
        .method<&NSString::isAbsolutePath>(isAbsolutePath_)
        .method<&NSString::stringByDeletingLastPathComponent>(stringByDeletingLastPathComponent_)
        .method<&NSString::lastPathComponent>(lastPathComponent_)
        .method<&NSString::stringByAppendingPathComponent>(stringByAppendingPathComponent_)
        .method<&NSString::stringByAppendingString>(stringByAppendingString_);
}

KALEON_CLASS(NSMutableString) {
    cls.method<&NSMutableString::setString>(setString_)
        .method<&NSMutableString::appendString>(appendString_)
        .method<&NSMutableString::appendFormat>(appendFormat_)
        .method<&NSMutableString::insertString_atIndex>(insertString_atIndex_)
        .method<&NSMutableString::deleteCharactersInRange>(deleteCharactersInRange_);
}

KALEON_CLASS(NSConstantString) {
    cls.method<&NSConstantString::retain>(retain_)
        .method<&NSConstantString::release>(release_)
        .method<&NSConstantString::autorelease>(autorelease_)
        .method<&NSConstantString::retainCount>(retainCount_);
}

namespace {

// Both accepted encodings use the stored bytes as they are; nothing is converted or checked for
// being valid text.
bool supported(NSStringEncoding encoding, const char* selector) {
    if (encoding == NSASCIIStringEncoding || encoding == NSUTF8StringEncoding) return true;
    std::printf("-[NSString %s]: unsupported encoding %lu (strings are ASCII, encoding 1)\n", selector, encoding);
    return false;
}

// A new autoreleased string of the receiver's kind holding count bytes.
NSString* make(Class cls, const char* bytes, NSUInteger count) {
    // The new object starts with init's empty buffer, which assign then fills; passing cls along
    // is what makes a factory sent to a subclass return that subclass.
    auto* s = static_cast<NSString*>(send(send(cls, alloc_), init_));
    if (!s) return nullptr;
    s->assign(bytes, count);
    return static_cast<NSString*>(send(s, autorelease_));
}

NSString* makeString(const char* bytes, NSUInteger count) {
    return make(kaleon::classOf<NSString>(), bytes, count);
}

}  // namespace

// Storage -------------------------------------------------------------------------------------

bool NSString::replace(NSUInteger at, NSUInteger removed, const char* bytes, NSUInteger count) {
    // bytes may point into this string, whose storage may move or shift: keep a copy first.
    std::string saved;
    // The test runs over capacity rather than used, so it catches a pointer anywhere in the
    // allocation. This is what lets a string be set to or appended to itself.
    if (bytes && chars && bytes >= chars && bytes < chars + capacity) {
        saved.assign(bytes, count);
        bytes = saved.data();
    }
    // Callers must ensure at + removed <= used; otherwise this count and the tail length below
    // wrap around, being unsigned.
    NSUInteger length = used + count - removed;
    if (length + 1 > capacity) {
        // Doubling keeps repeated appends cheap. With capacity 16 and used 14, adding 5 bytes
        // needs 20 with the NUL, so 32 is allocated; adding 40 needs 55, more than double, so
        // exactly 55 is.
        NSUInteger want = capacity * 2 > length + 1 ? capacity * 2 : length + 1;
        if (want < 16) want = 16;
        char* grown = static_cast<char*>(std::realloc(chars, want));
        // A failed realloc leaves the old block valid, and chars, used and capacity are still
        // unchanged, so the string keeps its former content.
        if (!grown) {
            std::printf("NSString: out of memory for %lu bytes\n", length);
            return false;
        }
        chars = grown;
        capacity = want;
    }
    // The tail moves before the new bytes go in, or they would overwrite it. Replacing 2 bytes at
    // 1 in "abcdef" with "XYZ" moves "def" from 3 to 4, giving "aXYZdef". The regions can overlap,
    // hence memmove.
    std::memmove(chars + at + count, chars + at + removed, used - at - removed);
    if (count && bytes) std::memcpy(chars + at, bytes, count);  // no bytes: room left for the caller to fill
    used = length;
    chars[used] = 0;
    return true;
}

bool NSString::assign(const char* bytes, NSUInteger count) { return replace(0, used, bytes, count); }

// Creation ------------------------------------------------------------------------------------

NSString* NSString::stringWithCString_encoding(Class self, const char* cString, NSStringEncoding encoding) {
    if (!cString || !supported(encoding, "stringWithCString:encoding:")) return nullptr;
    return make(self, cString, std::strlen(cString));
}

NSString* NSString::stringWithString(Class self, NSString* string) {
    return make(self, kaleon::cString(string), send(string, length_));
}

NSString* NSString::emptyString(Class self) { return make(self, "", 0); }

id NSString::init() {
    // Even an empty string gets a buffer here, since its NUL needs a byte; chars stays null only
    // if that allocation fails, which is why readers still test it.
    assign("", 0);
    return this;
}

NSString* NSString::initWithCString_encoding(const char* cString, NSStringEncoding encoding) {
    if (!cString || !supported(encoding, "initWithCString:encoding:")) {
        // A failing initializer gives up the object the caller allocated, so the caller must use
        // the returned null and not release the old pointer.
        send(this, release_);
        return nullptr;
    }
    assign(cString, std::strlen(cString));
    return this;
}

NSString* NSString::initWithString(NSString* string) {
    assign(kaleon::cString(string), send(string, length_));
    return this;
}

void NSString::dealloc() {
    std::free(chars);
    sendSuper<NSString>(this, dealloc_);
}

id NSString::copyWithZone(void*) {
    // A string that is not mutable can stand for its own copy, so it is only retained. A mutable
    // one may change later, so its bytes go into a new NSString.
    if (!isKindOfClass(kaleon::classOf<NSMutableString>())) return send(this, retain_);
    auto* copy = static_cast<NSString*>(send(send(kaleon::classOf<NSString>(), alloc_), init_));
    if (copy) copy->assign(chars, used);
    return copy;
}

// Always makes a separate buffer, even from a mutable receiver, so that changing the copy leaves
// the source alone.
id NSString::mutableCopy() {
    auto* copy = static_cast<NSString*>(send(send(kaleon::classOf<NSMutableString>(), alloc_), init_));
    if (copy) copy->assign(chars, used);
    return copy;
}

// Reading -------------------------------------------------------------------------------------

const char* NSString::cStringUsingEncoding(NSStringEncoding encoding) const {
    if (!supported(encoding, "cStringUsingEncoding:")) return nullptr;
    // The pointer is the string's own buffer, not a copy: a later change may move it and dealloc
    // frees it.
    return chars ? chars : "";
}

const char* NSString::UTF8String() const { return chars ? chars : ""; }

NSUInteger NSString::length() const { return used; }

NSString* NSString::substringWithRange(NSRange range) const {
    // Subtracting after the first test avoids the overflow that location + length could have with
    // huge values. For length 5, {3, 2} passes and {3, 3} fails; {5, 0} is valid and gives an
    // empty string.
    if (range.location > used || range.length > used - range.location) {
        std::printf("-[NSString substringWithRange:]: range {%lu, %lu} out of bounds; string length %lu\n",
                    range.location, range.length, used);
        return nullptr;
    }
    return makeString(chars + range.location, range.length);
}

bool NSString::isEqualToString(NSString* other) const {
    if (!other) return false;
    NSUInteger n = send(other, length_);
    // Lengths are compared first, so memcmp stays within both buffers; for two empty strings it is
    // skipped, as chars may be null.
    return n == used && (n == 0 || std::memcmp(kaleon::cString(other), chars, n) == 0);
}

bool NSString::hasPrefix(NSString* prefix) const {
    if (!prefix) return false;
    NSUInteger n = send(prefix, length_);
    // An empty prefix matches every string.
    return n <= used && (n == 0 || std::memcmp(kaleon::cString(prefix), chars, n) == 0);
}

bool NSString::isAbsolutePath() const { return used > 0 && chars[0] == '/'; }

// Paths ---------------------------------------------------------------------------------------

NSString* NSString::stringByDeletingLastPathComponent() const {
    // Traced on "/a//b/": end drops to 5 past the trailing slash, slash stops at 4 where "b"
    // starts, and cut goes from 3 to 2 over the doubled separator, giving "/a". "/b" ends with cut
    // at 0 and gives "/".
    NSUInteger end = used;
    while (end > 1 && chars[end - 1] == '/') --end;  // trailing separators
    if (end == 1 && chars[0] == '/') return makeString("/", 1);
    NSUInteger slash = end;
    while (slash > 0 && chars[slash - 1] != '/') --slash;
    if (slash == 0) return makeString("", 0);  // a single relative component
    NSUInteger cut = slash - 1;
    while (cut > 0 && chars[cut - 1] == '/') --cut;  // the separator run before the component
    if (cut == 0) return makeString("/", 1);
    return makeString(chars, cut);
}

NSString* NSString::lastPathComponent() const {
    // Trailing separators are skipped first, so "a/b//" gives "b". The scan stops at 1 to keep a
    // path made only of slashes from becoming empty; it gives "/".
    NSUInteger end = used;
    while (end > 1 && chars[end - 1] == '/') --end;
    if (end == 1 && chars[0] == '/') return makeString("/", 1);
    NSUInteger start = end;
    while (start > 0 && chars[start - 1] != '/') --start;
    return makeString(chars + start, end - start);
}

NSString* NSString::stringByAppendingPathComponent(NSString* component) const {
    // The result is put together in a separate string, so the receiver stays as it was.
    std::string out(chars ? chars : "", used);
    const char* add = kaleon::cString(component);
    while (*add == '/') ++add;
    // Exactly one separator is put at the join: "/a" with "/b" and "/a/" with "b" both give
    // "/a/b". An empty receiver gets none, so "" with "/b" gives "b". A component that is empty or
    // only slashes adds nothing.
    if (*add) {
        if (!out.empty() && out.back() != '/') out += '/';
        out += add;
    }
    return makeString(out.data(), out.size());
}

NSString* NSString::stringByAppendingString(NSString* other) const {
    std::string out(chars ? chars : "", used);
    out.append(kaleon::cString(other), send(other, length_));
    return makeString(out.data(), out.size());
}

// Changing ------------------------------------------------------------------------------------

void NSMutableString::setString(NSString* string) { assign(kaleon::cString(string), send(string, length_)); }

void NSMutableString::appendString(NSString* string) {
    replace(used, 0, kaleon::cString(string), send(string, length_));
}

// Formats in two passes, one to learn the length and one to write into the string's own buffer.
// Each pass works on a copy of the list, as a va_list cannot be read twice.
void NSMutableString::appendFormat(const char* format, kaleon::FormatArguments* args) {
    if (!format || !args) return;
    std::va_list measure;
    va_copy(measure, args->list);
    int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n < 0) {
        std::printf("-[NSMutableString appendFormat:]: cannot format \"%s\"\n", format);
        return;
    }
    NSUInteger at = used;
    // With null bytes, replace only makes room: used already counts the n new bytes, which hold no
    // text until the second pass fills them.
    if (!replace(at, 0, nullptr, static_cast<NSUInteger>(n))) return;
    std::va_list fill;
    va_copy(fill, args->list);
    // The size includes the NUL, which lands on the terminator that replace has already put at
    // chars[used].
    std::vsnprintf(chars + at, static_cast<size_t>(n) + 1, format, fill);
    va_end(fill);
}

void NSMutableString::insertString_atIndex(NSString* string, NSUInteger index) {
    // An index equal to the length is allowed and appends.
    if (index > used) {
        std::printf("-[NSMutableString insertString:atIndex:]: index %lu out of bounds; string length %lu\n", index,
                    used);
        return;
    }
    replace(index, 0, kaleon::cString(string), send(string, length_));
}

void NSMutableString::deleteCharactersInRange(NSRange range) {
    if (range.location > used || range.length > used - range.location) {
        std::printf("-[NSMutableString deleteCharactersInRange:]: range {%lu, %lu} out of bounds; string length %lu\n",
                    range.location, range.length, used);
        return;
    }
    // Nothing is inserted, so only the tail moves down: deleting {1, 3} from "hello" moves "o" to
    // index 1 and leaves "ho". The capacity is kept.
    replace(range.location, range.length, nullptr, 0);
}

// Constants -----------------------------------------------------------------------------------

id NSConstantString::retain() { return this; }
// Ownership messages do nothing on constants, so unbalanced releases cannot free an object that
// the literal table still points to.
void NSConstantString::release() {}
id NSConstantString::autorelease() { return this; }
unsigned long NSConstantString::retainCount() const { return ULONG_MAX; }

// Equal text gives the same object on every call, because the table is keyed by content and not by
// the literal's address.
NSString* kaleon::str(const char* literal) {
    if (!literal) return nullptr;
    static std::mutex lock;
    static auto* table = new std::unordered_map<std::string, NSString*>;  // lives as long as its strings
    // Held until the return, so a second thread asking for the same text cannot see the entry
    // while its string is still null.
    std::lock_guard<std::mutex> hold(lock);
    auto [at, added] = table->try_emplace(literal, nullptr);
    if (added) {
        registerClassTree<NSConstantString>();  // a caller may run before the library's classes register
        auto* s = static_cast<NSString*>(send(alloc<NSConstantString>(), init_));
        if (s) s->assign(at->first.data(), at->first.size());
        // If the object could not be made, null stays in the table and later calls with this text
        // return it too.
        at->second = s;
    }
    return at->second;
}

void kaleon::appendFormat(NSMutableString* string, const char* format, ...) {
    if (!string) return;
    // A variable argument list cannot pass through send as it is, so its address travels in this
    // struct; it is valid only until va_end.
    FormatArguments args;
    va_start(args.list, format);
    send(string, appendFormat_, format, &args);
    va_end(args.list);
}

NSString* kaleon::stringWithFormat(const char* format, ...) {
    auto* s = static_cast<NSMutableString*>(send(alloc<NSMutableString>(), init_));
    FormatArguments args;
    va_start(args.list, format);
    send(s, appendFormat_, format, &args);
    va_end(args.list);
    // The text is built in a mutable string, then copied into an autoreleased NSString so the
    // caller gets an immutable result; the temporary is released right after.
    NSString* out = makeString(cString(s), send(s, length_));
    send(s, release_);
    return out;
}

// Runtime names -------------------------------------------------------------------------------

NSString* NSStringFromClass(Class cls) {
    return cls ? makeString(class_getName(cls), std::strlen(class_getName(cls))) : nullptr;
}

// A name with no registered class gives null.
Class NSClassFromString(NSString* name) { return name ? objc_getClass(kaleon::cString(name)) : nullptr; }

NSString* NSStringFromSelector(SEL sel) {
    return sel ? makeString(sel_getName(sel), std::strlen(sel_getName(sel))) : nullptr;
}

// Unlike the class lookup, this registers a name not seen before, so an unknown name still yields
// a selector.
SEL NSSelectorFromString(NSString* name) { return name ? sel_registerName(kaleon::cString(name)) : nullptr; }
