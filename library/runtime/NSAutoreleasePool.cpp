/*
 * Holds autoreleased objects until their pool is deallocated, then sends each one release. Open
 * pools form a chain from innermost through outer; init() adds to its head, addObject() fills the
 * head, and dealloc() takes pools off it.
 */
#include <kaleon/runtime/NSAutoreleasePool.h>

#include <cstdio>
#include <cstdlib>

namespace {
NSAutoreleasePool* innermost;
}

KALEON_CLASS(NSAutoreleasePool) {
    cls.method<&NSAutoreleasePool::init>(init_)
        .method<&NSAutoreleasePool::dealloc>(dealloc_)
        .method<&NSAutoreleasePool::drain>(drain_);
}

NSAutoreleasePool* NSAutoreleasePool::current() { return innermost; }

void NSAutoreleasePool::addObject(id object) {
    NSAutoreleasePool* pool = innermost;
    if (!pool) {
        std::printf("%s autoreleased with no pool in place - just leaking\n", class_getName(object_getClass(object)));
        return;
    }
    if (pool->count == pool->capacity) {
        // Grows 32, 64, 128 and so on; realloc on the null start acts as malloc.
        pool->capacity = pool->capacity ? pool->capacity * 2 : 32;
        pool->objects = static_cast<id*>(std::realloc(pool->objects, pool->capacity * sizeof(id)));
    }
    pool->objects[pool->count++] = object;
}

id NSAutoreleasePool::init() {
    outer = innermost;
    innermost = this;
    return this;
}

void NSAutoreleasePool::drain() { send(this, release_); }

void NSAutoreleasePool::dealloc() {
    // Pools opened inside this one and still open go first.
    bool open = false;
    // Confirms that this pool is in the chain; otherwise the next loop would release unrelated
    // pools.
    for (NSAutoreleasePool* p = innermost; p; p = p->outer) open |= p == this;
    while (open && innermost != this) send(innermost, release_);
    // Releasing may autorelease more objects into this pool; keep going until it is empty.
    while (count > 0) {
        size_t n = count;
        id* batch = objects;
        // Detached first, so that objects added during the releases go into a fresh array, not the
        // one being walked.
        objects = nullptr;
        count = capacity = 0;
        for (size_t i = 0; i < n; ++i) send(batch[i], release_);
        std::free(batch);
    }
    if (innermost == this) innermost = outer;
    sendSuper<NSAutoreleasePool>(this, dealloc_);
}
