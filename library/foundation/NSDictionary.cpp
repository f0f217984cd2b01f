/*
 * Maps string keys to objects. keys and values are parallel arrays kept dense and in the order of
 * insertion, and slots is a hash index into them, probed linearly: a slot holds the entry number
 * plus one, with 0 for free. put is the one way in, for copies as well as for the mutable methods,
 * and remove closes the gap and rebuilds the index. The arrays and the index must agree before a
 * key or value is released, since that can run code that looks at the dictionary.
 */
#include <kaleon/foundation/NSDictionary.h>

#include <cstdio>
#include <cstdlib>

KALEON_CLASS(NSDictionary) {
    cls.ivar("keys", &NSDictionary::keys)
        .ivar("values", &NSDictionary::values)
        .ivar("used", &NSDictionary::used)
        .ivar("capacity", &NSDictionary::capacity)
        .ivar("slots", &NSDictionary::slots)
        .ivar("slotCount", &NSDictionary::slotCount)
        .classMethod<&NSDictionary::dictionary>(dictionary_)
        .method<&NSDictionary::init>(init_)
        .method<&NSDictionary::dealloc>(dealloc_)
        .method<&NSDictionary::copyWithZone>(copyWithZone_)
        .method<&NSDictionary::mutableCopy>(mutableCopy_)
        .method<&NSDictionary::count>(count_)
        .method<&NSDictionary::valueForKey>(valueForKey_)
        .method<&NSDictionary::objectForKey>(objectForKey_)
        .method<&NSDictionary::allKeys>(allKeys_)
        .method<&NSDictionary::allValues>(allValues_);
}

KALEON_CLASS(NSMutableDictionary) {
    cls.method<&NSMutableDictionary::setValue_forKey>(setValue_forKey_)
        .method<&NSMutableDictionary::setObject_forKey>(setObject_forKey_)
        .method<&NSMutableDictionary::removeObjectForKey>(removeObjectForKey_)
        .method<&NSMutableDictionary::removeAllObjects>(removeAllObjects_);
}

namespace {

uint64_t hashOf(const char* bytes, NSUInteger n) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    // The cast keeps bytes from 0x80 up from sign-extending, and the product is meant to wrap at
    // 64 bits.
    for (NSUInteger i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
    return h;
}

bool sameKey(NSString* a, const char* bytes, NSUInteger n) {
    return a->used == n && (n == 0 || std::memcmp(a->chars, bytes, n) == 0);
}

// Rebuilds the hash index of d with at least the given number of slots (in place when it has
// that many already, so removing never needs memory).
bool reindex(NSDictionary* d, NSUInteger atLeast) {
    if (d->slots && atLeast <= d->slotCount) {
        std::memset(d->slots, 0, d->slotCount * sizeof(uint32_t));
    } else {
        // Doubling from 16 keeps the count a power of two, which the mask below needs to stand in
        // for a remainder.
        NSUInteger count = d->slotCount ? d->slotCount : 16;
        while (count < atLeast) count *= 2;
        auto* slots = static_cast<uint32_t*>(std::calloc(count, sizeof(uint32_t)));
        if (!slots) {
            std::printf("%s: out of memory for %lu entries\n", class_getName(d->isa), d->used);
            return false;
        }
        std::free(d->slots);
        d->slots = slots;
        d->slotCount = count;
    }
    NSUInteger mask = d->slotCount - 1;
    for (NSUInteger i = 0; i < d->used; ++i) {
        NSUInteger s = hashOf(d->keys[i]->chars, d->keys[i]->used) & mask;
        while (d->slots[s]) s = (s + 1) & mask;
        d->slots[s] = static_cast<uint32_t>(i + 1);
    }
    return true;
}

// Releases what entries held, after the dictionary no longer refers to them.
void releaseEntries(NSString** keys, id* values, NSUInteger n) {
    for (NSUInteger i = 0; i < n; ++i) {
        send(keys[i], release_);
        send(values[i], release_);
    }
    std::free(keys);
    std::free(values);
}

NSDictionary* copyInto(Class cls, const NSDictionary* from) {
    auto* out = static_cast<NSDictionary*>(send(send(cls, alloc_), init_));
    for (NSUInteger i = 0; out && i < from->used; ++i) out->put(from->keys[i], from->values[i]);
    return out;
}

NSArray* listOf(id const* objects, NSUInteger n) {
    auto* out = static_cast<NSArray*>(send(send(kaleon::classOf<NSArray>(), alloc_), init_));
    for (NSUInteger i = 0; out && i < n; ++i) out->append(objects[i]);
    return static_cast<NSArray*>(send(out, autorelease_));
}

}  // namespace

NSDictionary* NSDictionary::dictionary(Class self) {
    return static_cast<NSDictionary*>(send(send(send(self, alloc_), init_), autorelease_));
}

id NSDictionary::init() { return this; }

void NSDictionary::dealloc() {
    NSString** k = keys;
    id* v = values;
    NSUInteger n = used;
    keys = nullptr;
    values = nullptr;
    used = capacity = 0;
    std::free(slots);
    slots = nullptr;
    // From here find returns at once, so a lookup made while the entries are released gets
    // nothing.
    slotCount = 0;
    releaseEntries(k, v, n);
    sendSuper<NSDictionary>(this, dealloc_);
}

id NSDictionary::copyWithZone(void*) {
    if (!isKindOfClass(kaleon::classOf<NSMutableDictionary>())) return send(this, retain_);
    return copyInto(kaleon::classOf<NSDictionary>(), this);
}

id NSDictionary::mutableCopy() { return copyInto(kaleon::classOf<NSMutableDictionary>(), this); }

NSUInteger NSDictionary::count() const { return used; }

NSUInteger NSDictionary::find(NSString* key) const {
    if (!key || !slotCount) return NSNotFound;
    const char* bytes = kaleon::cString(key);
    NSUInteger n = key->used;
    // The probe wraps: with 16 slots, 15 is followed by (15 + 1) & 15 = 0. It ends because put
    // leaves at least half the slots free, and a free slot proves the key absent because remove
    // leaves no holes in a run.
    for (NSUInteger s = hashOf(bytes, n) & (slotCount - 1); slots[s]; s = (s + 1) & (slotCount - 1))
        if (sameKey(keys[slots[s] - 1], bytes, n)) return slots[s] - 1;
    return NSNotFound;
}

id NSDictionary::valueForKey(NSString* key) const {
    NSUInteger i = find(key);
    return i == NSNotFound ? nullptr : values[i];
}

id NSDictionary::objectForKey(NSString* key) const { return valueForKey(key); }

NSArray* NSDictionary::allKeys() const { return listOf(reinterpret_cast<id const*>(keys), used); }

NSArray* NSDictionary::allValues() const { return listOf(values, used); }

void NSDictionary::put(NSString* key, id value) {
    if (!key) {
        std::printf("-[%s setValue:forKey:]: a key cannot be none\n", class_getName(isa));
        return;
    }
    if (!value) return remove(key);
    NSUInteger i = find(key);
    if (i != NSNotFound) {
        // The new value is retained before the old one is released, so storing the same object
        // again cannot free it.
        id old = values[i];
        values[i] = send(value, retain_);
        send(old, release_);
        return;
    }
    if (used == capacity) {
        NSUInteger want = capacity ? capacity * 2 : 8;
        auto* k = static_cast<NSString**>(std::realloc(keys, want * sizeof(NSString*)));
        // Each new pointer is stored at once, because a realloc that succeeded has given up the
        // old block. capacity rises only when both arrays have the room; otherwise the next put
        // tries again.
        if (k) keys = k;
        auto* v = static_cast<id*>(std::realloc(values, want * sizeof(id)));
        if (v) values = v;
        if (!k || !v) {
            std::printf("%s: out of memory for %lu entries\n", class_getName(isa), want);
            return;
        }
        capacity = want;
    }
    // Keeps the index at most half full: the first entry makes 16 slots, and the ninth, as 18 >
    // 16, asks for 19 and gets 32.
    if (2 * (used + 1) > slotCount && !reindex(this, 2 * (used + 1) + 1)) return;
    // Copied so that a mutable string changed later by the caller cannot leave its entry under the
    // wrong hash.
    auto* copy = static_cast<NSString*>(send(key, copy_));
    if (!copy) return;
    keys[used] = copy;
    values[used] = send(value, retain_);
    NSUInteger s = hashOf(copy->chars, copy->used) & (slotCount - 1);
    while (slots[s]) s = (s + 1) & (slotCount - 1);
    slots[s] = static_cast<uint32_t>(used + 1);
    ++used;
}

void NSDictionary::remove(NSString* key) {
    NSUInteger i = find(key);
    if (i == NSNotFound) return;
    NSString* oldKey = keys[i];
    id oldValue = values[i];
    std::memmove(keys + i, keys + i + 1, (used - i - 1) * sizeof(NSString*));
    std::memmove(values + i, values + i + 1, (used - i - 1) * sizeof(id));
    // reindex walks used entries, so the count drops first. Removing b from a, b, c makes c entry
    // 1, and the number in its slot changes from 3 to 2.
    --used;
    reindex(this, slotCount);
    send(oldKey, release_);
    send(oldValue, release_);
}

void NSMutableDictionary::setValue_forKey(id value, NSString* key) { put(key, value); }
void NSMutableDictionary::setObject_forKey(id value, NSString* key) { put(key, value); }
void NSMutableDictionary::removeObjectForKey(NSString* key) { remove(key); }

void NSMutableDictionary::removeAllObjects() {
    NSString** k = keys;
    id* v = values;
    NSUInteger n = used;
    keys = nullptr;
    values = nullptr;
    used = capacity = 0;
    // The slots are kept but must be zeroed, or find would follow their numbers into the null
    // arrays. The next put starts again with room for 8 entries.
    if (slots) std::memset(slots, 0, slotCount * sizeof(uint32_t));
    releaseEntries(k, v, n);
}
