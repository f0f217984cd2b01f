// Archiving and copying of constructs and behaviors by their instance variables.
//
// [SECTION] Globals
// [SECTION] What the coders know of a class
// [SECTION] One variable
// [SECTION] A class's variables, the generic coder, dependencies
// [SECTION] Construct's and Behavior's messages
// [SECTION] Parts read back
// [SECTION] Copies
#include <kaleon/archive/StructureArchive.h>

#include <kaleon/modules/SharedObject.h>
#include <kaleon/runtime/Structure.h>
#include <kaleon/foundation/NSLog.h>

#include "foundation/PointerMap.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_set>
#include <vector>

// [SECTION] Globals --------------------------------------------------------------------------

int CurrentArchiveType = 1;
// Paths of the module files whose classes have been archived since the list was last emptied.
// recordDependencies fills it as a side effect of encoding, SavedFile::Save_Path empties it before
// archiving and reads it afterwards, and copyThroughArchive empties it when done. There is one
// list for all archiving, so a copy made while a save is collecting would wipe what the save has
// gathered.
NSMutableArray* depGlobal;

namespace {
// depGlobal is made once the library's classes register (after every static initialiser).
struct CreateDependencyList {
    CreateDependencyList() {
        kaleon::deferLibraryRegistration([] {
            // The array class has to be registered before an instance can be made, so these two
            // steps keep their order. A list that already exists is kept.
            kaleon::registerClassTree<NSMutableArray>();
            if (!depGlobal) depGlobal = kaleon::make<NSMutableArray>();
        });
    }
} createDependencyList;
}  // namespace

// [SECTION] What the coders know of a class -------------------------------------------------------

namespace {

using kaleon::decodeBytes;
using kaleon::load;
using kaleon::store;

unsigned char* addressOf(id object, Ivar v) { return reinterpret_cast<unsigned char*>(object) + v->offset; }

// Whether an array or structure encoding holds addresses (objects, classes, selectors, strings,
// pointers) anywhere inside: its memory image would not mean anything once read back.
bool holdsAddresses(const char* encoding) {
    // For {P="x"f"next"@} the quoted x is skipped as a whole, f is passed over, the quoted next is
    // skipped and the @ after it gives true. For [3f] nothing matches and the result is false.
    for (const char* p = encoding; *p; ++p) {
        if (*p == '"') {  // a member name (or a class name after @, already decided)
            // Jumps to the closing quote so that the letters of a name are not read as type codes.
            // A name that is never closed ends the scan with false.
            const char* close = std::strchr(p + 1, '"');
            if (!close) return false;
            p = close;
        } else if (std::strchr("@#:*^", *p)) {
            return true;
        }
    }
    return false;
}

// Bytes of an array or structure variable archived as a memory image; 0 for one not archived.
size_t imageSize(DataType type, const char* encoding) {
    if (holdsAddresses(encoding)) return 0;
    // TypeSize counts in bits, hence the division: an array of three 32-bit floats gives 96 / 8 =
    // 12 bytes. Encoding and decoding both ask this function, so they agree on which variables
    // have an image at all.
    return static_cast<size_t>(TypeSize(type, encoding)) / 8;
}

// A variable as the coders code it, worked out once per class rather than once per object.
struct Planned {
    Ivar ivar;
    DataType type;
    size_t imageBytes;           // arrays and structures: the bytes of the image (0: not archived)
    kaleon::CoderKey key;        // the variable's name
    kaleon::CoderKey markerKey;  // a marked link's: the key beside it that says marker or object
};

struct ClassPlan {
    std::vector<Planned> variables;  // the class's own, in declaration order; those not archived left out
    // For an object of the class: the classes the generic coder codes (see genericPlanOf),
    // worked out for base on first use.
    Class base = nullptr;
    std::vector<const ClassPlan*> generic;
    const Planned* deferred = nullptr;  // decoded last (a construct's behaviors)
    // The module files of the class and its superclasses, the most derived first (one per class
    // that has a module): those an archive of the object depends on. Copies, held.
    std::vector<NSString*> modulePaths;

    ClassPlan() = default;
    ClassPlan(const ClassPlan&) = delete;
    ClassPlan& operator=(const ClassPlan&) = delete;
    ~ClassPlan() {
        for (NSString* path : modulePaths) send(path, release_);
    }
};

// The plans of the classes as they are now, by class; all dropped when classes, their variables
// or their methods change. A plan is used only during a PlanWalk: those of an earlier generation
// are kept until the last walk ends, since a coder may load classes while a walk holds a plan.
struct PlanCache {
    uint64_t generation = 0;
    kaleon::PointerMap<ClassPlan*> byClass;
    std::vector<std::unique_ptr<ClassPlan>> plans, retired;
    int walks = 0;
};

PlanCache& planCache() {
    static auto* cache = new PlanCache;  // never destroyed: objects may be archived during exit
    return *cache;
}

struct PlanWalk {
    PlanWalk() { ++planCache().walks; }
    ~PlanWalk() {
        if (--planCache().walks == 0) planCache().retired.clear();
    }
    PlanWalk(const PlanWalk&) = delete;
    PlanWalk& operator=(const PlanWalk&) = delete;
};

// Drops the plans of earlier generations (keeping them while walks run).
PlanCache& currentPlans() {
    PlanCache& cache = planCache();
    if (cache.generation == objc_classGeneration()) return cache;
    for (std::unique_ptr<ClassPlan>& p : cache.plans)
        if (cache.walks) cache.retired.push_back(std::move(p));
    cache.plans.clear();
    cache.byClass = kaleon::PointerMap<ClassPlan*>();
    cache.generation = objc_classGeneration();
    return cache;
}

ClassPlan& newPlan(PlanCache& cache, Class cls) {
    auto plan = std::make_unique<ClassPlan>();
    for (Ivar v : cls->ivars) {
        if (v->role == kaleon::VariableRole::NotArchived) continue;
        DataType type = VariableType(v->type.c_str());
        size_t bytes = type == ArrayDataType || type == StructDataType ? imageSize(type, v->type.c_str()) : 0;
        kaleon::CoderKey marker = v->role == kaleon::VariableRole::MarkedLink
                                      ? kaleon::internKey((v->name + "Type").c_str())  // "rootConstructType"
                                      : kaleon::CoderKey(nullptr);
        plan->variables.push_back({v, type, bytes, kaleon::internKey(v->name.c_str()), marker});
    }
    ClassPlan* made = plan.get();
    cache.plans.push_back(std::move(plan));
    if (ClassPlan** old = cache.byClass.find(cls)) {  // replaced (another base): kept while walks run
        auto at = std::find_if(cache.plans.begin(), cache.plans.end(), [&](auto& p) { return p.get() == *old; });
        if (cache.walks) cache.retired.push_back(std::move(*at));
        cache.plans.erase(at);
        *old = made;
    } else {
        cache.byClass.emplace(cls, made);
    }
    return *made;
}

// The plan of cls; only during a PlanWalk.
const ClassPlan& planOf(Class cls) {
    PlanCache& cache = currentPlans();
    if (ClassPlan** found = cache.byClass.find(cls)) return **found;
    return newPlan(cache, cls);
}

// The plan of object's class, with the classes the generic coder codes for it: below NSObject,
// those without an encodeWithCoder: of their own, and base (Construct or Behavior) itself.
const ClassPlan& genericPlanOf(id object, Class base) {
    Class cls = object->isa;
    Class root = kaleon::classOf<NSObject>(), construct = kaleon::classOf<Construct>();
    PlanCache& cache = currentPlans();
    ClassPlan** found = cache.byClass.find(cls);
    if (found && (*found)->base == base) return **found;
    ClassPlan& plan = found && !(*found)->base ? **found : newPlan(cache, cls);
    for (Class c = cls; c && c != root; c = c->superclass)
        if (c == base || !ImpForClass(c, encodeWithCoder_.sel)) plan.generic.push_back(&planOf(c));
    for (Class c = cls; c; c = c->superclass) {
        SharedObject* module = ObjectWithClass(c);
        if (!module || !module->pathO) continue;
        auto* path = static_cast<NSString*>(send(kaleon::alloc<NSString>(), initWithString_, module->pathO));
        if (path) plan.modulePaths.push_back(path);
    }
    // A construct's behaviors come last when decoded: a behavior rebinds to its construct while
    // it is decoded (Set:), and must find the construct's position and size already in place.
    if (Ivar behaviors = base == construct ? class_getOwnInstanceVariable(base, "behaviors") : nullptr)
        for (const Planned& p : planOf(base).variables)
            if (p.ivar == behaviors) plan.deferred = &p;
    plan.base = base;
    return plan;
}

// [SECTION] One variable -----------------------------------------------------------------------

// Whether object belongs to the class named in an @"Name" encoding or below it (a bare @ takes
// any object).
bool fitsDeclaredClass(id object, const char* encoding) {
    // None fits every variable, and an encoding without a quoted name after the @ declares no
    // class to check against.
    if (!object || encoding[1] != '"') return true;
    const char* name = encoding + 2;
    const char* close = std::strchr(name, '"');
    // For @"Sphere" the name starts at the third character and ends before the second quote, which
    // leaves Sphere. The comparison below is by class name, going up from the object's own class,
    // so a subclass of the declared class fits too.
    std::string_view declared(name, close ? static_cast<size_t>(close - name) : std::strlen(name));
    for (Class c = object->isa; c; c = c->superclass)
        if (c->name == declared) return true;
    return false;
}

// A marked link goes with the key beside it (markerKey) that says whether it holds a marker (0)
// or an object (1): "rootConstructType" for a construct's root.
void encodeVariable(NSCoder* coder, id object, const Planned& p, bool objects) {
    Ivar v = p.ivar;
    const unsigned char* at = addressOf(object, v);
    kaleon::CoderKey key = p.key;
    switch (p.type) {
    case CharDataType: return kaleon::encodeInt(coder, load<int8_t>(at), key);
    case UnsignedCharDataType: return kaleon::encodeInt(coder, load<uint8_t>(at), key);
    case ShortDataType: return kaleon::encodeInt(coder, load<int16_t>(at), key);
    case UnsignedShortDataType: return kaleon::encodeInt(coder, load<uint16_t>(at), key);
    case IntDataType:
    case UnsignedIntDataType:
    case LongDataType:
    case UnsignedLongDataType: return kaleon::encodeInt(coder, load<int32_t>(at), key);
    case LongLongDataType:
    case UnsignedLongLongDataType: return kaleon::encodeInt64(coder, load<int64_t>(at), key);
    case FloatDataType: return kaleon::encodeFloat(coder, load<float>(at), key);
    case DoubleDataType: return kaleon::encodeDouble(coder, load<double>(at), key);
    case BoolDataType: return kaleon::encodeBool(coder, load<uint8_t>(at) != 0, key);
    case SelectorDataType: {
        SEL sel = load<SEL>(at);
        static const uint8_t none = 0;
        if (!sel) return kaleon::encodeBytes(coder, &none, 1, key);
        return kaleon::encodeBytes(coder, sel->name, std::strlen(sel->name), key);
    }
    case StringDataType: {
        const char* text = load<const char*>(at);
        return kaleon::encodeBytes(coder, text, text ? std::strlen(text) : 0, key);
    }
    case ArrayDataType:
    case StructDataType:
        if (p.imageBytes) kaleon::encodeBytes(coder, at, p.imageBytes, key);
        return;
    case UnionDataType: return kaleon::encodeBytes(coder, at, 0, key);
    case ObjectDataType: {
        if (!objects) return;
        id value = load<id>(at);
        if (v->role == kaleon::VariableRole::MarkedLink) {
            auto* root = reinterpret_cast<Construct*>(value);
            if (kaleon::isCapsuleMarker(root)) {
                kaleon::encodeInt(coder, 0, p.markerKey);
                return kaleon::encodeInt(coder, static_cast<int>(reinterpret_cast<uintptr_t>(root)), key);
            }
            kaleon::encodeInt(coder, 1, p.markerKey);
        }
        if (v->role == kaleon::VariableRole::Chain) return kaleon::encodeObjectLater(coder, value, key);
        return kaleon::encodeObject(coder, value, key);
    }
    default: return;  // void, Class, pointers, unknown kinds
    }
}

void decodeVariable(NSCoder* coder, id object, const Planned& p, bool objects) {
    Ivar v = p.ivar;
    unsigned char* at = addressOf(object, v);
    const char* encoding = v->type.c_str();
    kaleon::CoderKey key = p.key;
    switch (p.type) {
    case CharDataType:
    case UnsignedCharDataType: return store(at, static_cast<uint8_t>(kaleon::decodeInt(coder, key)));
    case ShortDataType:
    case UnsignedShortDataType: return store(at, static_cast<uint16_t>(kaleon::decodeInt(coder, key)));
    case IntDataType:
    case UnsignedIntDataType:
    case LongDataType:
    case UnsignedLongDataType: return store(at, static_cast<int32_t>(kaleon::decodeInt(coder, key)));
    case LongLongDataType:
    case UnsignedLongLongDataType: return store(at, kaleon::decodeInt64(coder, key));
    case FloatDataType: return store(at, kaleon::decodeFloat(coder, key));
    case DoubleDataType: return store(at, kaleon::decodeDouble(coder, key));
    case BoolDataType: return store(at, static_cast<uint8_t>(kaleon::decodeBool(coder, key) ? 1 : 0));
    case SelectorDataType: {
        NSUInteger length = 0;
        const uint8_t* bytes = decodeBytes(coder, key, &length);
        SEL sel = nullptr;
        if (bytes && length && bytes[0]) {
            std::string name(reinterpret_cast<const char*>(bytes), length);
            sel = sel_registerName(name.c_str());
        }
        return store(at, sel);
    }
    case StringDataType: {
        NSUInteger length = 0;
        const uint8_t* bytes = decodeBytes(coder, key, &length);
        auto* text = static_cast<char*>(std::malloc(length + 1));
        if (!text) {
            std::printf("initWithCoder: out of memory for the text under \"%s\"\n", key.text);
            return;
        }
        if (length) std::memcpy(text, bytes, length);
        text[length] = 0;
        return store(at, text);
    }
    case ArrayDataType:
    case StructDataType: {
        if (!p.imageBytes) return;
        NSUInteger length = 0;
        const uint8_t* bytes = decodeBytes(coder, key, &length);
        if (bytes) std::memcpy(at, bytes, std::min<size_t>(p.imageBytes, length));
        return;
    }
    case ObjectDataType: {
        if (!objects) return;
        if (v->role == kaleon::VariableRole::MarkedLink && kaleon::decodeInt(coder, p.markerKey) == 0) {
            int marker = kaleon::decodeInt(coder, key);
            Construct* root = nullptr;
            if (marker == 1 || marker == 2) root = reinterpret_cast<Construct*>(static_cast<uintptr_t>(marker));
            else if (marker != 0)
                std::printf("initWithCoder: \"%s\" holds no root marker (%d); read as none\n", key.text, marker);
            return store(at, root);
        }
        // The next element of a list is read by the loop reading the list, once this object is done.
        auto keep = [object, at, encoding, key = key.text, owned = kaleon::isOwned(v->role)](id value) {
            if (!fitsDeclaredClass(value, encoding)) {
                std::printf("initWithCoder: the object under \"%s\" of a %s is a %s, not what the variable holds; "
                            "read as none\n", key, class_getName(object->isa), class_getName(value->isa));
                value = nullptr;
            }
            if (value && value != object && owned) send(value, retain_);
            store(at, value);
        };
        if (v->role == kaleon::VariableRole::Chain) return kaleon::decodeObjectLater(coder, key, keep);
        return keep(kaleon::decodeObject(coder, key));
    }
    default: return;
    }
}

// [SECTION] A class's variables, the generic coder, dependencies --------------------------------

bool inChain(id object, Class cls, const char* selector) {
    // Guards the messages that name a class: the offsets of that class's variables make sense only
    // in an object that really derives from it.
    for (Class c = object->isa; c; c = c->superclass)
        if (c == cls) return true;
    std::printf("-[%s %s]: %s is not the receiver's class nor one of its superclasses; nothing coded\n",
                class_getName(object->isa), selector, class_getName(cls));
    return false;
}

void encodeVariables(NSCoder* coder, id object, const ClassPlan& plan, bool objects) {
    for (const Planned& p : plan.variables) encodeVariable(coder, object, p, objects);
}

void encodeVariables(NSCoder* coder, id object, Class cls, bool objects) {
    PlanWalk walk;
    encodeVariables(coder, object, planOf(cls), objects);
}

void decodeVariables(NSCoder* coder, id object, Class cls, bool objects) {
    PlanWalk walk;
    for (const Planned& p : planOf(cls).variables) decodeVariable(coder, object, p, objects);
}

bool listed(NSString* path) {
    if (!depGlobal) return false;
    // Paths are compared by their text, because equal paths may be held in different string
    // objects.
    for (NSUInteger i = 0; i < depGlobal->used; ++i)
        if (send(static_cast<NSString*>(depGlobal->items[i]), isEqualToString_, path)) return true;
    return false;
}

// Adds the module files of an object's classes to depGlobal, the most derived first; stops at
// the first module already listed. The library's own classes have no module and are passed over.
void recordDependencies(const ClassPlan& plan) {
    for (NSString* path : plan.modulePaths) {
        if (listed(path)) return;
        auto* copy = static_cast<NSString*>(send(kaleon::alloc<NSString>(), initWithString_, path));
        send(depGlobal, addObject_, copy);
        send(copy, release_);
    }
}

void encodeGeneric(NSCoder* coder, id object, Class base) {
    PlanWalk walk;
    const ClassPlan& plan = genericPlanOf(object, base);
    recordDependencies(plan);
    for (const ClassPlan* c : plan.generic) encodeVariables(coder, object, *c, true);
}

id decodeGeneric(NSCoder* coder, id object, Class base) {
    PlanWalk walk;
    const ClassPlan& plan = genericPlanOf(object, base);
    for (const ClassPlan* c : plan.generic)
        for (const Planned& p : c->variables)
            if (&p != plan.deferred) decodeVariable(coder, object, p, true);
    if (plan.deferred) decodeVariable(coder, object, *plan.deferred, true);
    return object;
}

}  // namespace

void kaleon::cutGenericObjectVariables(id object) {
    Class base = nullptr;
    for (Class c = object ? object->isa : nullptr; c && !base; c = c->superclass)
        if (c == classOf<Construct>() || c == classOf<Behavior>()) base = c;
    if (!base) return;
    PlanWalk walk;
    const ClassPlan& plan = genericPlanOf(object, base);
    for (const ClassPlan* c : plan.generic) {
        if (c == &planOf(base)) continue;  // the tree and list links: the caller's
        for (const Planned& p : c->variables) {
            if (p.type != ObjectDataType) continue;
            id& slot = *reinterpret_cast<id*>(addressOf(object, p.ivar));
            id value = slot;
            slot = nullptr;
            if (value && value != object && isOwned(p.ivar->role)) send(value, release_);
        }
    }
}

namespace {

// [SECTION] Construct's and Behavior's messages ------------------------------------------------

Construct* copyThroughArchive(Construct* x, bool subtree);

// Methods added to Construct through the category below. They run on objects created as plain
// constructs or subclasses of them, so this type must not gain fields of its own: there would be
// no room for them in the object.
struct ConstructArchiving : Construct {
    static void describe(kaleon::ClassBuilder<ConstructArchiving>& cls);

    void encodeScalarsWithCoder_Class(NSCoder* coder, Class cls) {
        if (inChain(this, cls, "encodeScalarsWithCoder:Class:")) encodeVariables(coder, this, cls, false);
    }
    id initScalarsWithCoder_Class(NSCoder* coder, Class cls) {
        if (inChain(this, cls, "initScalarsWithCoder:Class:")) decodeVariables(coder, this, cls, false);
        return this;
    }
    void encodeAllWithCoder_Class(NSCoder* coder, Class cls) {
        if (inChain(this, cls, "encodeAllWithCoder:Class:")) encodeVariables(coder, this, cls, true);
    }
    id initAllWithCoder_Class(NSCoder* coder, Class cls) {
        if (inChain(this, cls, "initAllWithCoder:Class:")) decodeVariables(coder, this, cls, true);
        return this;
    }
    void encodeWithCoder(NSCoder* coder) { encodeGeneric(coder, this, kaleon::classOf<Construct>()); }
    id initWithCoder(NSCoder* coder) { return decodeGeneric(coder, this, kaleon::classOf<Construct>()); }

    // Copies the plain values of other into the receiver and leaves the receiver's object
    // variables alone. Other must be of the receiver's class or below it, otherwise nothing
    // changes. The receiver's classes are the ones walked, so variables that a subclass adds to
    // other are not copied.
    id copyOnlyScalars(Construct* other) {
        if (!other || !send(other, isKindOfClass_, isa)) return this;
        for (Class c = isa; c; c = c->superclass) {
            for (Ivar v : c->ivars) {
                if (v->role == kaleon::VariableRole::NotArchived) continue;
                const char* encoding = v->type.c_str();
                DataType type = VariableType(encoding);
                if (type == VoidDataType || type == ObjectDataType || type == ClassDataType ||
                    type == PointerDataType || type == UnknownDataType)
                    continue;
                // An array or structure holding objects or pointers (receptors, say) holds
                // references that are the other's: the bytes would make two owners of each.
                if ((type == ArrayDataType || type == StructDataType || type == UnionDataType) &&
                    std::strpbrk(encoding, "@#^*"))
                    continue;
                if (type == StringDataType) {  // a string of its own: each object frees its own
                    const char* text = load<const char*>(addressOf(other, v));
                    // The receiver's old text is freed here, so a string variable must hold either
                    // null or memory from malloc; a literal stored in one would break this line.
                    std::free(load<char*>(addressOf(this, v)));
                    store(addressOf(this, v), text ? strdup(text) : static_cast<char*>(nullptr));
                    continue;
                }
                // Bits to bytes again: a 64-bit double copies 8 bytes. Selectors are copied this
                // way too, since they stay valid within one process.
                size_t bytes = static_cast<size_t>(TypeSize(type, encoding)) / 8;
                std::memcpy(addressOf(this, v), addressOf(other, v), bytes);
            }
        }
        return this;
    }
    // What gets copied is the argument x, not the receiver; the functions at the end of the file
    // pass the same construct as both.
    Construct* copyOnlySelf(Construct* x) { return copyThroughArchive(x, false); }
    Construct* copyWithSubtree(Construct* x) { return copyThroughArchive(x, true); }
    // Goes through the message instead of calling copyThroughArchive, so a subclass with its own
    // copyConstruct: is respected by copy as well.
    id copyReceiver() { return send(this, copyConstruct_, this); }
};

// The Behavior side of the same scheme, under the same ban on fields. It has no messages for
// coding all variables of one class and none for copying.
struct BehaviorArchiving : Behavior {
    static void describe(kaleon::ClassBuilder<BehaviorArchiving>& cls);

    void encodeScalarsWithCoder_Class(NSCoder* coder, Class cls) {
        if (inChain(this, cls, "encodeScalarsWithCoder:Class:")) encodeVariables(coder, this, cls, false);
    }
    id initScalarsWithCoder_Class(NSCoder* coder, Class cls) {
        if (inChain(this, cls, "initScalarsWithCoder:Class:")) decodeVariables(coder, this, cls, false);
        return this;
    }
    void encodeWithCoder(NSCoder* coder) { encodeGeneric(coder, this, kaleon::classOf<Behavior>()); }
    id initWithCoder(NSCoder* coder) { return decodeGeneric(coder, this, kaleon::classOf<Behavior>()); }
};

}  // namespace

// Registering encodeWithCoder: here makes the generic coder the inherited default. A subclass that
// defines its own takes over the coding of its own variables, and forGenericClasses then skips
// that class.
KALEON_CATEGORY(Construct, ConstructArchiving) {
    cls.method<&ConstructArchiving::encodeScalarsWithCoder_Class>(encodeScalarsWithCoder_Class_)
        .method<&ConstructArchiving::initScalarsWithCoder_Class>(initScalarsWithCoder_Class_)
        .method<&ConstructArchiving::encodeAllWithCoder_Class>(encodeAllWithCoder_Class_)
        .method<&ConstructArchiving::initAllWithCoder_Class>(initAllWithCoder_Class_)
        .method<&ConstructArchiving::encodeWithCoder>(encodeWithCoder_)
        .method<&ConstructArchiving::initWithCoder>(initWithCoder_)
        .method<&ConstructArchiving::copyOnlyScalars>(copyOnlyScalars_)
        .method<&ConstructArchiving::copyOnlySelf>(copyOnlySelf_)
        .method<&ConstructArchiving::copyWithSubtree>(copyConstruct_)
        .method<&ConstructArchiving::copyReceiver>(copy_);
}

KALEON_CATEGORY(Behavior, BehaviorArchiving) {
    cls.method<&BehaviorArchiving::encodeScalarsWithCoder_Class>(encodeScalarsWithCoder_Class_)
        .method<&BehaviorArchiving::initScalarsWithCoder_Class>(initScalarsWithCoder_Class_)
        .method<&BehaviorArchiving::encodeWithCoder>(encodeWithCoder_)
        .method<&BehaviorArchiving::initWithCoder>(initWithCoder_);
}

// [SECTION] Parts read back ---------------------------------------------------------------------

Construct* kaleon::freeDecodedPart(Construct* owner, NSCoder* coder, const char* key, const char* kind,
                                   const std::vector<const Construct*>& installed) {
    // Accepts an archived part only if it really belongs to owner, and hands it back freed from
    // its capsule with a reference for the caller. A missing part, or no owner, gives none without
    // a message; a part that fails the test gives none after a line on the console.
    id decoded = decodeObject(coder, key);
    if (!decoded || !owner) return nullptr;
    Class wanted = kind ? objc_getClass(kind) : classOf<Construct>();
    auto* part = static_cast<Construct*>(decoded);
    // The order of the tests matters: the links may be read only after the object is known to be a
    // Construct. An unknown kind name leaves wanted null and refuses the part. The search in
    // installed refuses a part that two keys of the archive share, so that it is not installed
    // twice.
    bool ours = wanted && send(decoded, isKindOfClass_, wanted) && send(decoded, isKindOfClass_, classOf<Construct>()) &&
                part->parentConstruct == owner && part->rootConstruct == CapsuleRoot &&
                std::find(installed.begin(), installed.end(), part) == installed.end();
    if (!ours) {
        std::printf("%s initWithCoder: the archived %s is not a %s part of this %s, left out\n", class_getName(owner->isa),
                    key, kind ? kind : "construct", class_getName(owner->isa));
        return nullptr;
    }
    // The reference is taken while the decoded part is still attached to owner, so the part stays
    // alive whatever Decapsulate gives up.
    send(part, retain_);
    send(owner, Decapsulate_, part);
    return part;
}

// [SECTION] Copies -----------------------------------------------------------------------------

std::vector<Construct*> kaleon::descendants(Construct* c) {
    // Lists everything below c, without c itself or its siblings. An explicit stack takes the
    // place of recursion, so a deep tree does not use up the call stack. Visited constructs are
    // not remembered, so the links must form a proper tree.
    std::vector<Construct*> out;
    std::vector<Construct*> pending;
    if (c && c->childConstruct) pending.push_back(c->childConstruct);
    while (!pending.empty()) {
        Construct* at = pending.back();
        pending.pop_back();
        out.push_back(at);
        // The sibling goes on the stack before the child, so the child is taken first. With
        // children A and B, and A1 below A, the result is A, A1, B.
        if (at->siblingConstruct) pending.push_back(at->siblingConstruct);
        if (at->childConstruct) pending.push_back(at->childConstruct);
    }
    return out;
}

std::vector<Construct*> kaleon::decodedChildren(Construct* c) {
    std::vector<Construct*> children;
    std::unordered_set<const Construct*> met;
    // Links read from an archive may run in a circle, so the walk ends at the first construct it
    // has met before: A, B and back to A gives A and B.
    for (Construct* at = c ? c->childConstruct : nullptr; at && met.insert(at).second; at = at->siblingConstruct)
        children.push_back(at);
    return children;
}

bool kaleon::decodedAncestor(const Construct* ancestor, const Construct* c) {
    if (!ancestor) return false;
    std::unordered_set<const Construct*> met;
    // The walk starts at c, so a construct counts as its own ancestor. It stops at a marker, which
    // is not an address to follow, and at a parent already met, so a circle of parents ends with
    // false.
    for (const Construct* at = c; at && !isCapsuleMarker(at) && met.insert(at).second; at = at->parentConstruct)
        if (at == ancestor) return true;
    return false;
}

namespace {

// Makes a copy by archiving x in memory and reading it back, so copies follow the same variable
// rules as files. The caller owns the result; it is none when x is none or the archive cannot be
// written or read.
Construct* copyThroughArchive(Construct* x, bool subtree) {
    if (!x) return nullptr;
    auto* data = kaleon::make<NSMutableData>();
    auto* archiver = send(kaleon::alloc<NSKeyedArchiver>(), initForWritingWithMutableData_, data);

    // The copy hangs nowhere: x's own links are cut while it is archived. The constructs of its
    // subtree name x's root (or the root marker above them) as theirs; they are archived with
    // none, which is what an unhooked tree holds, so that the root's tree is not copied too.
    Construct* parent = x->parentConstruct;
    Construct* sibling = x->siblingConstruct;
    Construct* root = x->rootConstruct;
    Construct* child = x->childConstruct;
    x->parentConstruct = x->siblingConstruct = x->rootConstruct = nullptr;
    // Without the subtree the child link is cut as well, so nothing below x is reached through it.
    if (!subtree) x->childConstruct = nullptr;
    // Each descendant is kept with its old root, markers included, so that the originals can be
    // put back exactly as they were.
    std::vector<std::pair<Construct*, Construct*>> roots;
    if (subtree) {
        for (Construct* d : kaleon::descendants(x)) {
            roots.emplace_back(d, d->rootConstruct);
            d->rootConstruct = nullptr;
        }
    }
    int archiveType = CurrentArchiveType;
    // Copies run with 0, where saving and loading a file use 1. The old value returns only after
    // the copy has been read and unhooked, because the setting has to cover the decoding too.
    CurrentArchiveType = 0;

    kaleon::encodeObject(archiver, x, "original");
    bool written = !kaleon::archiveFailed(archiver);  // nested too deeply: said, and no copy
    send(archiver, finishEncoding_);
    send(archiver, release_);
    // The originals get their links back before anything is decoded, and on failure as well, so
    // x's tree is whole again whether or not a copy results.
    x->parentConstruct = parent;
    x->siblingConstruct = sibling;
    x->rootConstruct = root;
    x->childConstruct = child;
    for (auto [d, r] : roots) d->rootConstruct = r;

    Construct* copy = nullptr;
    auto* unarchiver = written ? send(kaleon::alloc<NSKeyedUnarchiver>(), initForReadingWithData_, data) : nullptr;
    if (unarchiver) {
        // The retain keeps the copy alive once the unarchiver is released; it is the reference the
        // caller receives.
        copy = static_cast<Construct*>(send(kaleon::decodeObject(unarchiver, "original"), retain_));
        send(unarchiver, finishDecoding_);
        send(unarchiver, release_);
    }
    send(copy, UnhookSelf_);
    send(depGlobal, removeAllObjects_);
    CurrentArchiveType = archiveType;
    send(data, release_);
    return copy;
}

}  // namespace

Construct* CopyOnlySelf(Construct* c) {
    if (!c) {
        NSLog("Can't copy nothing.");
        return nullptr;
    }
    // The construct is both receiver and argument, so its class can supply its own way of copying.
    return send(c, copyOnlySelf_, c);
}

Construct* Copy(Construct* c) {
    if (!c) {
        NSLog("Can't copy nothing.");
        return nullptr;
    }
    return send(c, copyConstruct_, c);
}

Construct* ScalarCopy(Construct* c) {
    if (!c) return nullptr;
    // A fresh object of exactly the same class, initialised in the usual way, so its object
    // variables are whatever init sets up and only the plain values come from c. The caller owns
    // it, since copyOnlyScalars: returns its receiver.
    auto* copy = static_cast<Construct*>(send(send(c->isa, alloc_), init_));
    return static_cast<Construct*>(send(copy, copyOnlyScalars_, c));
}
