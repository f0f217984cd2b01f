// Class table, selectors, dispatch caches and the C-style runtime interface.
#include <kaleon/runtime/Runtime.h>

#include "runtime/ClassNameTaken.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <unordered_map>

// Keeps the process-wide tables of selectors and classes and resolves a message to its method. A
// name becomes one selector record with an index, and allocateClassPair builds a class with its
// metaclass, which addIvar and addMethod fill and registerClassPair makes findable. lookupAndCache
// walks the superclass links once and stores the result in the class's cache at the selector's
// index. Changes to classes or methods raise classGeneration, and changed methods also drop the
// caches of registered classes. An unregistered class keeps its record while instances or
// subclasses still point at it.
uint64_t kaleon::classGeneration = 1;

namespace {

struct SelectorDeclaration {
    std::string shape;  // kaleon::callingShape of the first declaration
    std::string place;  // the file of the image that declared it first
};

// A selector's index is its position in byIndex. The keys of byName are views of the name each
// selector holds, so a selector's name must stay allocated while the table exists.
struct SelectorTable {
    std::unordered_map<std::string_view, objc_selector*> byName;
    std::vector<objc_selector*> byIndex;
    std::unordered_map<SEL, SelectorDeclaration> declarations;
    uint64_t clashes = 0;
};

// Built at the first call, so code that runs during static initialization can already register
// selectors.
SelectorTable& selectors() {
    static SelectorTable* table = new SelectorTable;  // lives as long as the process
    return *table;
}

// A registered class stands in both byName and ordered. Metaclasses are not listed: they are
// reached through the isa of their class.
struct ClassTable {
    std::unordered_map<std::string, Class> byName;
    std::vector<Class> ordered;
    // Unregistered records still in use: by live instances, or as the superclass of a class
    // that is still registered (a module's subclass of a class of a module that was reloaded).
    std::vector<Class> retired;
};

ClassTable& classes() {
    static ClassTable* table = new ClassTable;
    return *table;
}

// Frees one record only. A class and its metaclass are two records, so the metaclass goes first,
// while cls->isa can still be read.
void freeClassRecord(Class cls) {
    for (Method m : cls->methods) delete m;
    for (Ivar v : cls->ivars) delete v;
    std::free(cls->cache);
    delete cls;
}

// Comparing pointers is enough, since sel_registerName gives equal names the same selector.
Method findOwnMethod(Class cls, SEL sel) {
    for (Method m : cls->methods)
        if (m->name == sel) return m;
    return nullptr;
}

// The nearest class wins, which is what makes overriding work. From a metaclass the walk ends in
// the root class itself, so class objects find the root's instance methods last.
Method findMethod(Class cls, SEL sel) {
    for (; cls; cls = cls->superclass)
        if (Method m = findOwnMethod(cls, sel)) return m;
    return nullptr;
}

// Retired classes count as well: their live instances still look methods up through the
// superclass. Only direct links need checking, because a class in between is itself in one of the
// two lists.
bool isSuperclassOfAny(Class cls) {
    ClassTable& table = classes();
    for (const std::vector<Class>* list : {&table.ordered, &table.retired})
        for (Class c : *list)
            if (c->superclass == cls) return true;
    return false;
}

// Frees the retired records that nothing uses any more.
void sweepRetired() {
    std::erase_if(classes().retired, [](Class old) {
        if (old->liveInstances > 0 || isSuperclassOfAny(old)) return false;
        freeClassRecord(old->isa);
        freeClassRecord(old);
        return true;
    });
}

// Points the subclasses of a retired record named like cls at cls. Answers whether a superclass
// changed.
bool relinkRetired(Class cls) {
    ClassTable& table = classes();
    bool relinked = false;
    for (const std::vector<Class>* list : {&table.ordered, &table.retired}) {
        for (Class c : *list) {
            Class super = c->superclass;
            if (!super || super == cls || super->name != cls->name) continue;
            // The name alone is not enough: only a record that has been unregistered may be
            // replaced.
            if (std::find(table.retired.begin(), table.retired.end(), super) == table.retired.end()) continue;
            c->superclass = cls;
            // Class methods are found along the metaclasses, so that link has to move together
            // with the class's own.
            c->isa->superclass = cls->isa;
            relinked = true;
        }
    }
    return relinked;
}

// Climbs to the root class and answers its metaclass, which allocateClassPair makes the isa of the
// metaclasses below it.
Class rootMetaclassOf(Class cls) {
    while (cls->superclass) cls = cls->superclass;
    return cls->isa ? cls->isa : cls;
}

}  // namespace

// [Selectors] ----------------------------------------------------------------------------------

SEL sel_registerName(const char* name) {
    if (!name) return nullptr;
    SelectorTable& table = selectors();
    auto found = table.byName.find(name);
    if (found != table.byName.end()) return found->second;
    // The caller's text may go away, for instance with an unloaded module. The table's key is a
    // view of this copy, which is never freed.
    char* copy = strdup(name);
    // The size before the push becomes the index: the third name registered gets 2. Class caches
    // use it as their slot number.
    auto* sel = new objc_selector{copy, static_cast<uint32_t>(table.byIndex.size())};
    table.byIndex.push_back(sel);
    table.byName.emplace(std::string_view(copy), sel);
    return sel;
}

namespace {
// The file of the loaded image holding address: the library, a module or the program.
std::string imageOf(const void* address) {
    // An address outside the loaded images, or an image without a file name, falls through to the
    // general wording.
    Dl_info info{};
    if (dladdr(address, &info) && info.dli_fname && *info.dli_fname) return info.dli_fname;
    return "the program";
}
}  // namespace

// A clash is reported and counted, but the caller still gets the shared selector. Later shapes are
// compared with the first one only, so declarations of shapes A, B, B count two clashes.
SEL kaleon::declareSelector(const char* name, const std::string& shape, const void* declaration) {
    SEL sel = sel_registerName(name);
    if (!sel) return nullptr;
    SelectorTable& table = selectors();
    auto [found, first] = table.declarations.try_emplace(sel);
    if (first) {
        found->second = {shape, imageOf(declaration)};
    } else if (found->second.shape != shape) {
        ++table.clashes;
        std::printf("selector %s declared with two signatures: %s in %s, %s in %s\n", name,
                    found->second.shape.c_str(), found->second.place.c_str(), shape.c_str(),
                    imageOf(declaration).c_str());
        std::fflush(stdout);
    }
    return sel;
}

uint64_t kaleon::selectorClashCount() { return selectors().clashes; }

const char* sel_getName(SEL sel) { return sel ? sel->name : "<null selector>"; }

// Also the cache size that has a slot for each selector registered so far, which lookupAndCache
// relies on.
uint32_t sel_count() { return static_cast<uint32_t>(selectors().byIndex.size()); }

// [Classes] ------------------------------------------------------------------------------------

namespace {
std::vector<void (*)()>& pendingRegistrations() {
    static auto* pending = new std::vector<void (*)()>;
    return *pending;
}

void registerLibraryClasses() {
    auto& pending = pendingRegistrations();
    // Goes round until nothing is pending, since a registration may defer further ones.
    while (!pending.empty()) {
        std::vector<void (*)()> batch;
        batch.swap(pending);  // registrations look classes up, which comes back here
        for (auto registration : batch) registration();
    }
}
}  // namespace

void kaleon::deferLibraryRegistration(void (*registration)()) {
    // Nothing is registered yet. The next objc_getClass or objc_getClassList runs it, and so does
    // allocateClassPair through its name check.
    pendingRegistrations().push_back(registration);
    ++kaleon::classGeneration;  // so that cached look-ups ask again, which registers it
}

Class objc_getClass(const char* name) {
    registerLibraryClasses();
    if (!name) return nullptr;
    ClassTable& table = classes();
    auto found = table.byName.find(name);
    return found == table.byName.end() ? nullptr : found->second;
}

// Answers a copy, so registering or unregistering classes does not disturb a caller's loop over
// the list.
std::vector<Class> objc_getClassList() {
    registerLibraryClasses();
    return classes().ordered;
}

const char* class_getName(Class cls) { return cls ? cls->name.c_str() : "nil"; }
Class class_getSuperclass(Class cls) { return cls ? cls->superclass : nullptr; }
bool class_isMetaClass(Class cls) { return cls && cls->isMeta; }
size_t class_getInstanceSize(Class cls) { return cls ? cls->instanceSize : 0; }

Method class_getInstanceMethod(Class cls, SEL sel) { return cls && sel ? findMethod(cls, sel) : nullptr; }
// A class method is an instance method of the metaclass, hence the look-up from isa.
Method class_getClassMethod(Class cls, SEL sel) { return cls && sel ? findMethod(cls->isa, sel) : nullptr; }
bool class_respondsToSelector(Class cls, SEL sel) {
    // A selector registered after the cache was sized can have an index past its end, so the bound
    // is tested first. A filled slot proves a method was found and saves the walk.
    if (cls && sel && sel->index < cls->cacheSize && cls->cache[sel->index].imp) return true;  // sent before
    return class_getInstanceMethod(cls, sel) != nullptr;
}

Ivar class_getOwnInstanceVariable(Class cls, const char* name) {
    if (!cls || !name) return nullptr;
    for (Ivar v : cls->ivars)
        if (v->name == name) return v;
    return nullptr;
}

// The nearest class is asked first, so a subclass variable hides one of the same name further up.
Ivar class_getInstanceVariable(Class cls, const char* name) {
    for (; cls; cls = cls->superclass)
        if (Ivar v = class_getOwnInstanceVariable(cls, name)) return v;
    return nullptr;
}

id class_createInstance(Class cls) {
    if (!cls) return nullptr;
    // calloc leaves the instance variables zero, and Construct's init depends on that to recognise
    // an unused object. No constructor runs.
    auto* obj = static_cast<objc_object*>(std::calloc(1, cls->instanceSize));
    if (!obj) return nullptr;
    obj->isa = cls;
    // Counted for the exact class, not its superclasses. unregisterClass keeps the record while
    // this is above zero.
    ++cls->liveInstances;
    return obj;
}

Class object_getClass(id obj) { return obj ? obj->isa : nullptr; }

Class object_setClass(id obj, Class cls) {
    if (!obj || !cls) return obj ? obj->isa : nullptr;
    Class old = obj->isa;
    // The counts follow the object, so that unregistering either class sees the right number of
    // instances.
    --old->liveInstances;
    ++cls->liveInstances;
    obj->isa = cls;
    return old;
}

Ivar object_getInstanceVariable(id obj, const char* name, void** outValue) {
    Ivar v = obj ? class_getInstanceVariable(obj->isa, name) : nullptr;
    // Hands out the variable's address, not its value: with offset 16 it is obj plus 16 bytes. A
    // variable that is not found gives null.
    if (outValue) *outValue = v ? reinterpret_cast<char*>(obj) + v->offset : nullptr;
    return v;
}

void object_dispose(id obj) {
    if (!obj) return;
    // Must come before the free, as isa is read from the object. The memory is released without
    // sending dealloc.
    --obj->isa->liveInstances;
    std::free(obj);
}

IMP method_getImplementation(Method m) { return m ? m->imp : nullptr; }
SEL method_getName(Method m) { return m ? m->name : nullptr; }
const char* method_getTypeEncoding(Method m) { return m ? m->types.c_str() : nullptr; }

IMP method_setImplementation(Method m, IMP imp) {
    if (!m || !imp) return nullptr;
    IMP old = m->imp;
    m->imp = imp;
    // Cache entries hold copies of imp and invoke, so both are changed before the flush, and the
    // next look-up copies the new pair.
    m->invoke = m->invokeAny;
    kaleon::flushCaches();
    return old;
}

namespace kaleon {

// The slow path behind a cache miss. An unknown selector is printed and answered with null, and is
// not cached, so asking again prints again.
const CacheEntry* lookupAndCache(Class cls, SEL sel) {
    if (!sel) return nullptr;
    Method m = findMethod(cls, sel);
    if (!m) {
        std::printf("%c[%s %s]: unrecognized selector\n", cls->isMeta ? '+' : '-', cls->name.c_str(), sel->name);
        return nullptr;
    }
    if (sel->index >= cls->cacheSize) {
        // The index is below sel_count(), so the new size always covers it. With 200 selectors and
        // index 150, a cache of 64 slots grows to 200. Zeroed slots mean not looked up yet.
        uint32_t size = std::max<uint32_t>(sel_count(), 64);
        auto* grown = static_cast<CacheEntry*>(std::calloc(size, sizeof(CacheEntry)));
        if (cls->cache) std::memcpy(grown, cls->cache, cls->cacheSize * sizeof(CacheEntry));
        std::free(cls->cache);
        cls->cache = grown;
        cls->cacheSize = size;
    }
    cls->cache[sel->index] = {m->imp, m->invoke, m};
    // The pointer leads into the cache array, so it holds only until this cache grows or is
    // flushed.
    return &cls->cache[sel->index];
}

void flushCaches() {
    ++classGeneration;  // what callers derived from the methods is out of date too
    for (auto& [name, cls] : classes().byName) {
        for (Class c : {cls, cls->isa}) {
            std::free(c->cache);
            c->cache = nullptr;
            // With size 0 every index misses, and lookupAndCache builds a new cache.
            c->cacheSize = 0;
        }
    }
}

void reportMissingSuperclass(const char* className, const char* superclassName) {
    std::printf("cannot register class %s: its superclass %s is not loaded\n", className, superclassName);
}

namespace {
ClassNameTaken nameTakenListener = nullptr;
void* nameTakenContext = nullptr;
}  // namespace

void setClassNameTaken(ClassNameTaken listener, void* context, ClassNameTaken* previous, void** previousContext) {
    // The old pair is handed out before the new one is stored, so a caller can listen for a while
    // and then put it back.
    if (previous) *previous = nameTakenListener;
    if (previousContext) *previousContext = nameTakenContext;
    nameTakenListener = listener;
    nameTakenContext = context;
}

// Builds the linked pair without entering it in the tables: registerClassPair does that after
// methods and variables are added.
Class allocateClassPair(Class superclass, const char* name, size_t instanceSize) {
    // objc_getClass runs deferred library registrations first, so a library class that has not
    // been used yet still holds its name.
    if (objc_getClass(name)) {
        if (nameTakenListener) nameTakenListener(name, nameTakenContext);
        else std::printf("cannot register class %s: a class of that name is already loaded\n", name);
        return nullptr;
    }
    auto* meta = new objc_class{};
    auto* cls = new objc_class{};
    cls->name = meta->name = name;
    cls->superclass = superclass;
    cls->instanceSize = instanceSize;
    cls->isa = meta;
    meta->isMeta = true;
    meta->instanceSize = sizeof(objc_class);
    if (superclass) {
        meta->superclass = superclass->isa;
        // Every metaclass below a root has the root's metaclass as its isa, while its superclass
        // is the metaclass one level up.
        meta->isa = rootMetaclassOf(superclass);
    } else {
        meta->superclass = cls;  // class objects answer the root class's instance messages too
        meta->isa = meta;
    }
    return cls;
}

void registerClassPair(Class cls, void* owner) {
    ClassTable& table = classes();
    cls->owner = cls->isa->owner = owner;
    table.byName[cls->name] = cls;
    table.ordered.push_back(cls);
    ++classGeneration;
    if (!table.retired.empty()) {
        // Subclasses that were moved may have cached methods of the old record. Relinking also
        // comes before the sweep because it can remove the last link to that record.
        if (relinkRetired(cls)) flushCaches();
        sweepRetired();
    }
}

void unregisterClass(Class cls) {
    if (!cls) return;
    ClassTable& table = classes();
    auto found = table.byName.find(cls->name);
    // A class already unregistered, or whose name now belongs to another class, is left alone.
    if (found == table.byName.end() || found->second != cls) return;
    table.byName.erase(found);
    std::erase(table.ordered, cls);
    ++classGeneration;
    flushCaches();
    if (cls->liveInstances > 0) {
        std::printf("class %s unloaded with %lld live instance%s\n", cls->name.c_str(),
                    static_cast<long long>(cls->liveInstances), cls->liveInstances == 1 ? "" : "s");
        std::fflush(stdout);
    }
    if (cls->liveInstances > 0 || isSuperclassOfAny(cls)) {
        table.retired.push_back(cls);  // keep the record: those objects or subclasses still point at it
        return;
    }
    freeClassRecord(cls->isa);
    freeClassRecord(cls);
    sweepRetired();  // a retired superclass of cls may be unused now
}

void addIvar(Class cls, const char* name, std::string type, ptrdiff_t offset, VariableRole role) {
    cls->ivars.push_back(new objc_ivar{name, std::move(type), offset, role});
    ++classGeneration;
}

void addMethod(Class cls, SEL sel, IMP imp, std::string types, Invoker direct, Invoker any, unsigned arity) {
    // Overwritten in place, so a Method someone already holds stays valid and shows the new
    // function.
    if (Method existing = findOwnMethod(cls, sel)) {
        *existing = objc_method{sel, imp, std::move(types), direct, any, arity};
    } else {
        cls->methods.push_back(new objc_method{sel, imp, std::move(types), direct, any, arity});
    }
    // Subclasses may have cached an inherited method that this one now overrides.
    flushCaches();
}

}  // namespace kaleon

// Call it only inside a catch handler: the bare throw raises the current exception again to learn
// its type, and without one the program terminates.
void kaleon::messageThrew(id self, SEL cmd) noexcept {
    const char* cls = self ? self->isa->name.c_str() : "?";
    const char* sel = cmd ? cmd->name : "?";
    try {
        throw;
    } catch (const std::exception& e) {
        std::printf("-[%s %s]: stopped by an exception (%s); answered 0\n", cls, sel, e.what());
    } catch (...) {
        std::printf("-[%s %s]: stopped by an exception; answered 0\n", cls, sel);
    }
}
