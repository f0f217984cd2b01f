#include <kaleon/runtime/NSAutoreleasePool.h>

#include <cstdio>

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
id NSObject::newObject(Class self) { return send(send(self, alloc_), init_); }
id NSObject::classRetain(Class self) { return self; }
void NSObject::classRelease(Class) {}
Class NSObject::classClass(Class self) { return self; }

id NSObject::init() { return this; }

id NSObject::retain() {
    ++extraRetains_;
    return this;
}

void NSObject::release() {
    if (extraRetains_ == 0) send(this, dealloc_);
    else --extraRetains_;
}

id NSObject::autorelease() {
    NSAutoreleasePool::addObject(this);
    return this;
}

unsigned long NSObject::retainCount() const { return extraRetains_ + 1ul; }

void NSObject::dealloc() { object_dispose(this); }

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

IMP NSObject::methodForSelector(SEL sel) const { return method_getImplementation(class_getInstanceMethod(isa, sel)); }
