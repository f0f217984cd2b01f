// Ordered lists: NSArray and its growable subclass NSMutableArray.
//
// A list retains every object it holds and releases it when the object leaves the list or the
// list is freed. Objects are compared by identity (the same object), never by contents. Bad
// indices print one line and answer none or change nothing; none is never stored.
#pragma once

#include <kaleon/foundation/NSString.h>

struct NSArray : NSObject {
    KALEON_OBJECT(NSArray, NSObject);

    id* items;            // the objects, in order, each retained
    NSUInteger used;      // objects held
    NSUInteger capacity;  // room at items

    static NSArray* array(Class self);  // an empty autoreleased list of the receiving class

    id init();  // empty
    void dealloc();
    void releaseAll();  // empties the list, releasing each element once
    id copyWithZone(void* zone);  // an immutable list: the receiver retained; a mutable one copied
    id mutableCopy();             // an owned NSMutableArray holding the same objects

    NSUInteger count() const;
    id objectAtIndex(NSUInteger index) const;  // none (with a line) past the end
    id lastObject() const;                     // none when empty
    bool containsObject(id object) const;      // false for none
    NSUInteger indexOfObject(id object) const;  // NSNotFound when absent

    // For the library's own code (not messages): appends, retaining; false when out of memory.
    bool append(id object);
};

struct NSMutableArray : NSArray {
    KALEON_OBJECT(NSMutableArray, NSArray);

    void addObject(id object);                             // none: a line, no change
    void insertObject_atIndex(id object, NSUInteger index);  // index == count appends
    void removeObject(id object);                          // every occurrence
    void removeObjectAtIndex(NSUInteger index);
    void removeAllObjects();
};

KALEON_MESSAGE(array_, NSArray*(), "array");
KALEON_MESSAGE(count_, NSUInteger(), "count");
KALEON_MESSAGE(objectAtIndex_, id(NSUInteger), "objectAtIndex:");
KALEON_MESSAGE(lastObject_, id(), "lastObject");
KALEON_MESSAGE(containsObject_, bool(id), "containsObject:");
KALEON_MESSAGE(indexOfObject_, NSUInteger(id), "indexOfObject:");
KALEON_MESSAGE(addObject_, void(id), "addObject:");
KALEON_MESSAGE(insertObject_atIndex_, void(id, NSUInteger), "insertObject:atIndex:");
KALEON_MESSAGE(removeObject_, void(id), "removeObject:");
KALEON_MESSAGE(removeObjectAtIndex_, void(NSUInteger), "removeObjectAtIndex:");
KALEON_MESSAGE(removeAllObjects_, void(), "removeAllObjects");
