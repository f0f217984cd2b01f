// Autorelease pools: objects autoreleased while a pool is the innermost one are released when
// that pool is released. Pools nest; releasing a pool first releases the pools opened inside it.
#pragma once

#include <kaleon/runtime/NSObject.h>

struct NSAutoreleasePool : NSObject {
    KALEON_OBJECT(NSAutoreleasePool, NSObject);

    NSAutoreleasePool* outer;  // the pool that was innermost when this one opened
    id* objects;
    size_t count, capacity;

    static void addObject(id object);  // to the innermost pool; prints a line when there is none
    static NSAutoreleasePool* current();

    id init();
    void dealloc();
    void drain();  // same as release
};

KALEON_MESSAGE(drain_, void(), "drain");
