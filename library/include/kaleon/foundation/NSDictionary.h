// String-keyed dictionaries: NSDictionary and its changeable subclass NSMutableDictionary.
//
// Keys are strings compared by contents; the dictionary keeps its own copy of each key and retains
// each value. Entries keep the order in which their keys were first added: `allKeys` and
// `allValues` list them in that order (replacing a value keeps the key's place; removing a key and
// adding it again moves it to the end). Look-ups and additions take constant time; removing a key
// takes time in proportion to the entries.
#pragma once

#include <kaleon/foundation/NSArray.h>

struct NSDictionary : NSObject {
    KALEON_OBJECT(NSDictionary, NSObject);

    NSString** keys;      // in insertion order, each an owned copy
    id* values;           // beside their keys, each retained
    NSUInteger used;      // entries
    NSUInteger capacity;  // room at keys and values
    uint32_t* slots;      // hash index: entry number + 1, 0 for an empty slot
    NSUInteger slotCount; // a power of two, more than twice the entries

    static NSDictionary* dictionary(Class self);  // an empty autoreleased dictionary of the receiving class

    id init();  // empty
    void dealloc();
    id copyWithZone(void* zone);  // an immutable dictionary: the receiver retained; a mutable one copied
    id mutableCopy();             // an owned NSMutableDictionary with the same entries

    NSUInteger count() const;
    id valueForKey(NSString* key) const;  // none when absent or key is none
    id objectForKey(NSString* key) const;  // the same
    NSArray* allKeys() const;              // autoreleased, insertion order
    NSArray* allValues() const;            // autoreleased, in the order of allKeys

    // For the library's own code (not messages).
    NSUInteger find(NSString* key) const;  // entry number, or NSNotFound
    void put(NSString* key, id value);      // none removes the key
    void remove(NSString* key);
};

struct NSMutableDictionary : NSDictionary {
    KALEON_OBJECT(NSMutableDictionary, NSDictionary);

    void setValue_forKey(id value, NSString* key);   // none removes the key; a none key: a line
    void setObject_forKey(id value, NSString* key);  // the same
    void removeObjectForKey(NSString* key);
    void removeAllObjects();
};

KALEON_MESSAGE(dictionary_, NSDictionary*(), "dictionary");
KALEON_MESSAGE(valueForKey_, id(NSString*), "valueForKey:");
KALEON_MESSAGE(objectForKey_, id(NSString*), "objectForKey:");
KALEON_MESSAGE(allKeys_, NSArray*(), "allKeys");
KALEON_MESSAGE(allValues_, NSArray*(), "allValues");
KALEON_MESSAGE(setValue_forKey_, void(id, NSString*), "setValue:forKey:");
KALEON_MESSAGE(setObject_forKey_, void(id, NSString*), "setObject:forKey:");
KALEON_MESSAGE(removeObjectForKey_, void(NSString*), "removeObjectForKey:");
