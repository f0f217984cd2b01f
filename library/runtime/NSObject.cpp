/*
 * Implements the root class: reference counting, creation and disposal, and questions about an
 * object's class, each registered under its selector. The low 31 bits of extraRetains_ hold the
 * retains beyond the first and the top bit marks a watched object, so the counting methods mask
 * that bit out. A release that finds no extra retains sends dealloc as a message, which lets
 * subclass overrides run before the root one. The root dealloc is the last step: it runs the
 * notice for a marked object and then frees the storage.
 */
#include <kaleon/runtime/NSAutoreleasePool.h>

#include "runtime/ObjectGoingAway.h"

#include <cstdio>

namespace {

// extraRetains_ holds the count below this bit; the bit marks an object watched for going away.
constexpr uint32_t watchedBit = 0x80000000u;
constexpr uint32_t countBits = watchedBit - 1;

kaleon::GoingAwayNotice goingAwayNotice;

}  // namespace

void kaleon::setGoingAwayNotice(GoingAwayNotice notice) { goingAwayNotice = notice; }

void kaleon::watchGoingAway(id obj) {
    if (!obj || class_isMetaClass(obj->isa)) return;
    // Setting the bit leaves the count below it as it is, and marking twice changes nothing. No
    // method here clears it, so the mark lasts until dealloc.
    static_cast<NSObject*>(obj)->extraRetains_ |= watchedBit;
}

KALEON_CLASS(NSObject) {
    cls.ivar("isa", &NSObject::isa)
        .classMethod<&NSObject::alloc>(alloc_)
        .classMethod<&NSObject::newObject>(new_)
        .classMethod<&NSObject::classRetain>(retain_)
        .classMethod<&NSObject::classRetain>(autorelease_)
        .classMethod<&NSObject::classRelease>(release_)
        .classMethod<&NSObject::classClass>(class_)
        .method<&NSObject::init>(init_)
        .method<&NSObject::retain>(retain_)
        .method<&NSObject::release>(release_)
        .method<&NSObject::autorelease>(autorelease_)
        .method<&NSObject::retainCount>(retainCount_)
        .method<&NSObject::dealloc>(dealloc_)
        .method<&NSObject::copy>(copy_)
        .method<&NSObject::copyWithZone>(copyWithZone_)
        .method<&NSObject::getClass>(class_)
        .method<&NSObject::getSuperclass>(superclass_)
        .method<&NSObject::isKindOfClass>(isKindOfClass_)
        .method<&NSObject::isMemberOfClass>(isMemberOfClass_)
        .method<&NSObject::respondsToSelector>(respondsToSelector_)
        .method<&NSObject::performSelector_withObject>(performSelector_withObject_)
        .method<&NSObject::methodForSelector>(methodForSelector_);
}

id NSObject::alloc(Class self) { return class_createInstance(self); }
// Both steps are messages, so a subclass's own alloc or init is used, and the answer is whatever
// init answers.
id NSObject::newObject(Class self) { return send(send(self, alloc_), init_); }
// Classes are not counted: retain and autorelease both land here and release does nothing, so a
// class can stand wherever code balances retains.
id NSObject::classRetain(Class self) { return self; }
void NSObject::classRelease(Class) {}
Class NSObject::classClass(Class self) { return self; }

id NSObject::init() { return this; }

id NSObject::retain() {
    if ((extraRetains_ & countBits) != countBits) ++extraRetains_;  // saturates rather than wrapping
    return this;
}

void NSObject::release() {
    uint32_t count = extraRetains_ & countBits;
    // Zero extra retains means one owner is left. A new object starts at 0; retain makes it 1, the
    // first release brings it back to 0 and the second sends dealloc. A saturated count no longer
    // tells the true number, so it is never lowered and such an object stays alive.
    if (count == 0) send(this, dealloc_);
    else if (count != countBits) --extraRetains_;
}

id NSObject::autorelease() {
    NSAutoreleasePool::addObject(this);
    return this;
}

unsigned long NSObject::retainCount() const { return (extraRetains_ & countBits) + 1ul; }

void NSObject::dealloc() {
    if ((extraRetains_ & watchedBit) && goingAwayNotice) goingAwayNotice(this);
    object_dispose(this);
}

// A subclass becomes copyable by overriding copyWithZone_ alone, since copy reaches it through
// dispatch with a null zone.
id NSObject::copy() { return send(this, copyWithZone_, nullptr); }

id NSObject::copyWithZone(void*) {
    std::printf("-[%s copyWithZone:]: this class cannot be copied\n", class_getName(isa));
    return nullptr;
}

Class NSObject::getClass() const { return isa; }
Class NSObject::getSuperclass() const { return isa->superclass; }

bool NSObject::isKindOfClass(Class cls) const {
    for (Class c = isa; c; c = c->superclass)
        if (c == cls) return true;
    return false;
}

bool NSObject::isMemberOfClass(Class cls) const { return isa == cls; }
bool NSObject::respondsToSelector(SEL sel) const { return class_respondsToSelector(isa, sel); }

id NSObject::performSelector_withObject(SEL sel, id object) {
    return objc_msgSendv(this, sel, {Value(object)}).as<id>();
}

// Looks past the dispatch cache and prints nothing for an unknown selector: the null method passes
// through and gives a null IMP.
IMP NSObject::methodForSelector(SEL sel) const { return method_getImplementation(class_getInstanceMethod(isa, sel)); }
