/*
 * Keeps an ordered list of retained objects in one heap block of pointers, the first used of its
 * capacity slots being filled. Elements enter through append, which grows the block and takes the
 * retain; insertion appends first, then shifts. Removal settles the block and the count before it
 * sends a release. NSMutableArray adds the changing methods and works on the same fields.
 */
#include <kaleon/foundation/NSArray.h>

#include <cstdio>
#include <cstdlib>

KALEON_CLASS(NSArray) {
    cls.ivar("items", &NSArray::items)
        .ivar("used", &NSArray::used)
        .ivar("capacity", &NSArray::capacity)
        .classMethod<&NSArray::array>(array_)
        .method<&NSArray::init>(init_)
        .method<&NSArray::dealloc>(dealloc_)
        .method<&NSArray::copyWithZone>(copyWithZone_)
        .method<&NSArray::mutableCopy>(mutableCopy_)
        .method<&NSArray::count>(count_)
        .method<&NSArray::objectAtIndex>(objectAtIndex_)
        .method<&NSArray::lastObject>(lastObject_)
        .method<&NSArray::containsObject>(containsObject_)
        .method<&NSArray::indexOfObject>(indexOfObject_);
}

KALEON_CLASS(NSMutableArray) {
    cls.method<&NSMutableArray::addObject>(addObject_)
        .method<&NSMutableArray::insertObject_atIndex>(insertObject_atIndex_)
        .method<&NSMutableArray::removeObject>(removeObject_)
        .method<&NSMutableArray::removeObjectAtIndex>(removeObjectAtIndex_)
        .method<&NSMutableArray::removeAllObjects>(removeAllObjects_);
}

namespace {
// The copy is shallow: append retains the same elements, in the same order. The caller owns the
// result, as nothing here autoreleases it.
NSArray* copyInto(Class cls, const NSArray* from) {
    auto* out = static_cast<NSArray*>(send(send(cls, alloc_), init_));
    for (NSUInteger i = 0; out && i < from->used; ++i) out->append(from->items[i]);
    return out;
}
}  // namespace

NSArray* NSArray::array(Class self) { return static_cast<NSArray*>(send(send(send(self, alloc_), init_), autorelease_)); }

id NSArray::init() { return this; }

void NSArray::releaseAll() {
    // Detach first: an element's dealloc may look at this list.
    id* held = items;
    NSUInteger n = used;
    items = nullptr;
    used = capacity = 0;
    for (NSUInteger i = 0; i < n; ++i) send(held[i], release_);
    std::free(held);
}

void NSArray::dealloc() {
    releaseAll();
    sendSuper<NSArray>(this, dealloc_);
}

// Only a mutable list needs new storage. A plain one hands back itself with one more retain, so
// the caller releases the result either way.
id NSArray::copyWithZone(void*) {
    if (!isKindOfClass(kaleon::classOf<NSMutableArray>())) return send(this, retain_);
    return copyInto(kaleon::classOf<NSArray>(), this);
}

id NSArray::mutableCopy() { return copyInto(kaleon::classOf<NSMutableArray>(), this); }

NSUInteger NSArray::count() const { return used; }

id NSArray::objectAtIndex(NSUInteger index) const {
    if (index >= used) {
        std::printf("-[%s objectAtIndex:]: index %lu beyond the end; count %lu\n", class_getName(isa), index, used);
        return nullptr;
    }
    return items[index];
}

id NSArray::lastObject() const { return used ? items[used - 1] : nullptr; }

bool NSArray::containsObject(id object) const { return object && indexOfObject(object) != NSNotFound; }

// Compares pointers, so two equal strings held as separate objects do not match; with duplicates
// the lowest index wins.
NSUInteger NSArray::indexOfObject(id object) const {
    for (NSUInteger i = 0; i < used; ++i)
        if (items[i] == object) return i;
    return NSNotFound;
}

bool NSArray::append(id object) {
    if (used == capacity) {
        NSUInteger want = capacity ? capacity * 2 : 8;
        // realloc acts as malloc while items is null. Its result stays in grown until checked,
        // because on failure the old block is still valid and still in use.
        auto* grown = static_cast<id*>(std::realloc(items, want * sizeof(id)));
        if (!grown) {
            std::printf("%s: out of memory for %lu objects\n", class_getName(isa), want);
            return false;
        }
        items = grown;
        capacity = want;
    }
    items[used++] = send(object, retain_);
    return true;
}

void NSMutableArray::addObject(id object) {
    if (!object) {
        std::printf("-[NSMutableArray addObject:]: none cannot be added\n");
        return;
    }
    append(object);
}

void NSMutableArray::insertObject_atIndex(id object, NSUInteger index) {
    if (!object || index > used) {
        std::printf("-[NSMutableArray insertObject:atIndex:]: %s; count %lu\n",
                    object ? "index beyond the end" : "none cannot be added", used);
        return;
    }
    // Appending first does the growing and the retain. Inserting X at 1 into A B C gives A B C X,
    // then moves 4 - 1 - 1 = 2 pointers to make A B B C, and X goes over the spare B.
    if (!append(object)) return;
    std::memmove(items + index + 1, items + index, (used - 1 - index) * sizeof(id));
    items[index] = object;
}

void NSMutableArray::removeObject(id object) {
    NSUInteger kept = 0, removed = 0;
    // Packs the kept elements towards the front: removing A from A B A ends with kept 1 and
    // removed 2, so A gets two releases, one for each slot it held.
    for (NSUInteger i = 0; i < used; ++i) {
        if (items[i] == object) ++removed;
        else items[kept++] = items[i];
    }
    used = kept;
    // Released only once the list is consistent again.
    while (removed-- > 0) send(object, release_);
}

void NSMutableArray::removeObjectAtIndex(NSUInteger index) {
    if (index >= used) {
        std::printf("-[NSMutableArray removeObjectAtIndex:]: index %lu beyond the end; count %lu\n", index, used);
        return;
    }
    id object = items[index];
    std::memmove(items + index, items + index + 1, (used - index - 1) * sizeof(id));
    --used;
    send(object, release_);
}

void NSMutableArray::removeAllObjects() { releaseAll(); }
