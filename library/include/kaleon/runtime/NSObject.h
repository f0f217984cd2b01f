// The root class: allocation, reference counts, identity and reflection messages.
#pragma once

#include <kaleon/runtime/Runtime.h>

struct NSObject : objc_object {
    KALEON_OBJECT(NSObject, void);

    // retainCount - 1 in the low 31 bits; the top bit marks an object watched for its going away
    // (library/runtime/NSObject.cpp, ObjectGoingAway.h). Private to the runtime, not a registered variable.
    uint32_t extraRetains_;

    // Class messages (self is the receiving class, so subclasses inherit them).
    static id alloc(Class self);         // zero-filled instance of self
    static id newObject(Class self);        // alloc, then init
    static id classRetain(Class self);   // class objects are never freed
    static void classRelease(Class self);
    static Class classClass(Class self);  // the class itself

    id init();
    id retain();
    void release();  // the last release sends dealloc
    id autorelease();
    unsigned long retainCount() const;
    void dealloc();  // frees the storage; every dealloc ends by sending the inherited one
    id copy();       // copyWithZone: with no zone
    id copyWithZone(void* zone);
    Class getClass() const;
    Class getSuperclass() const;
    bool isKindOfClass(Class cls) const;
    bool isMemberOfClass(Class cls) const;
    bool respondsToSelector(SEL sel) const;
    id performSelector_withObject(SEL sel, id object);
    IMP methodForSelector(SEL sel) const;
};

KALEON_MESSAGE(alloc_, id(), "alloc");
KALEON_MESSAGE(new_, id(), "new");
KALEON_MESSAGE(init_, id(), "init");
KALEON_MESSAGE(retain_, id(), "retain");
KALEON_MESSAGE(release_, void(), "release");
KALEON_MESSAGE(autorelease_, id(), "autorelease");
KALEON_MESSAGE(retainCount_, unsigned long(), "retainCount");
KALEON_MESSAGE(dealloc_, void(), "dealloc");
KALEON_MESSAGE(copy_, id(), "copy");
KALEON_MESSAGE(copyWithZone_, id(void*), "copyWithZone:");
KALEON_MESSAGE(class_, Class(), "class");
KALEON_MESSAGE(superclass_, Class(), "superclass");
KALEON_MESSAGE(isKindOfClass_, bool(Class), "isKindOfClass:");
KALEON_MESSAGE(isMemberOfClass_, bool(Class), "isMemberOfClass:");
KALEON_MESSAGE(respondsToSelector_, bool(SEL), "respondsToSelector:");
KALEON_MESSAGE(performSelector_withObject_, id(SEL, id), "performSelector:withObject:");
KALEON_MESSAGE(methodForSelector_, IMP(SEL), "methodForSelector:");

namespace kaleon {
// alloc of the registered class of T, typed: `Construct* c = alloc<Construct>();`
template <class T>
T* alloc() {
    KALEON_REQUIRE_OBJECT_LINE_(T);
    return static_cast<T*>(send(classOf<T>(), alloc_));
}
// alloc then init.
template <class T>
T* make() {
    return static_cast<T*>(send(alloc<T>(), init_));
}
}  // namespace kaleon
