// The object runtime: classes, selectors, message dispatch, instance variables.
//
// Sections, each implemented by the file named:
//   [Objects and classes]   runtime/Runtime.cpp
//   [Selectors]             runtime/Runtime.cpp
//   [Values and dynamic sends]
//   [Typed messages]        send() and sendSuper(), inline here
//   [Type encodings]        Encoding<T>, derived from C++ types
//   [Class registration]    ClassBuilder, KALEON_OBJECT, KALEON_CLASS
//
// An object is plain zero-filled storage whose first word is its class pointer. Runtime classes
// are C++ structs without virtual functions or non-trivial members; their messages are ordinary
// member functions registered under selectors, and dispatch goes through the receiver's class at
// run time, so a subclass overrides by registering the same selector and a module's classes can
// be replaced while the program runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

// [Objects and classes] ---------------------------------------------------------------------

struct objc_class;
struct objc_selector;
struct objc_method;
struct objc_ivar;

struct objc_object {
    objc_class* isa;
};

using id = objc_object*;
using Class = objc_class*;
using SEL = const objc_selector*;
using IMP = void (*)();  // cast to the method's real signature before calling
using Method = objc_method*;
using Ivar = objc_ivar*;

struct objc_selector {
    const char* name;
    uint32_t index;  // dense, from 0: the slot in every class's dispatch cache
};

struct Value;
// Calls imp with args converted to the method's own parameter types; missing trailing arguments
// are zero and surplus ones are dropped.
using Invoker = Value (*)(IMP imp, id self, SEL sel, const Value* args, size_t count);

struct objc_method {
    SEL name;
    IMP imp;
    std::string types;  // "v24@0:8i16": result, frame size, then each argument with its offset
    Invoker invoke;     // used by sends by selector
    Invoker invokeAny;  // calls whatever imp holds; becomes invoke once imp is replaced
    unsigned argumentCount;  // declared arguments after self and _cmd
};

namespace kaleon {
// What a variable means to the generic code that walks variables (the archive, the copy, the
// inspector), given by the class when it registers the variable.
enum class VariableRole : uint8_t {
    Owned,        // the holder keeps the object: a decoded or copied holder retains what it reads
    NotOwned,     // a reference to an object kept elsewhere (a back-reference, a shared font)
    NotArchived,  // left out of archives and copies: a decoded or copied holder starts with zero
    Chain,        // owned, and the next element of a list (next, a sibling): archived, read back and
                  // checked by a loop, never by nesting, so a list of any length needs no deep stack
    ListHead,     // owned, and the first element of a list: no element is the head or next of two
    MarkedLink,   // not owned, and may hold a small marker number instead of an object (a construct's
                  // rootConstruct: CapsuleRoot, CapsuleInteriorRoot): archived as that number, never
                  // sent messages
};
// Whether a holder keeps (retains) the object a variable of that role holds.
inline bool isOwned(VariableRole role) {
    return role != VariableRole::NotOwned && role != VariableRole::NotArchived && role != VariableRole::MarkedLink;
}
}  // namespace kaleon

struct objc_ivar {
    std::string name;
    std::string type;  // type encoding
    ptrdiff_t offset;  // bytes from the start of the object
    kaleon::VariableRole role;
};

struct CacheEntry {
    IMP imp;
    Invoker invoke;
    Method method;
};

struct objc_class : objc_object {  // isa: the metaclass (for a metaclass: the root metaclass)
    CacheEntry* cache;             // indexed by selector index, filled on first send
    uint32_t cacheSize;
    Class superclass;
    std::string name;
    size_t instanceSize;
    bool isMeta;
    std::vector<Ivar> ivars;      // own variables, declaration order
    std::vector<Method> methods;  // own instance methods (class methods live on the metaclass)
    int64_t liveInstances;        // allocated and not yet deallocated
    void* owner;                  // the module that registered it, or none for the library
};

// Class by name; none when no loaded module defines it or name is none.
Class objc_getClass(const char* name);
// Every registered class, in registration order.
std::vector<Class> objc_getClassList();
namespace kaleon {
extern uint64_t classGeneration;  // changed by the runtime only; read through objc_classGeneration
}
// Bumped whenever a class is registered or unregistered, or a class's variables or methods change;
// lets callers cache what they derive from classes (look-ups by name, which classes answer what).
inline uint64_t objc_classGeneration() { return kaleon::classGeneration; }

// The exact registered name; "nil" for none.
const char* class_getName(Class cls);
Class class_getSuperclass(Class cls);  // none for none
bool class_isMetaClass(Class cls);
size_t class_getInstanceSize(Class cls);
// Instance method found along the class chain (none when absent or cls is none).
Method class_getInstanceMethod(Class cls, SEL sel);
// Class method found along the metaclass chain.
Method class_getClassMethod(Class cls, SEL sel);
// Own instance variable of exactly this class (superclasses are not searched).
Ivar class_getOwnInstanceVariable(Class cls, const char* name);
// Variable found along the class chain, subclass first; none when absent.
Ivar class_getInstanceVariable(Class cls, const char* name);
bool class_respondsToSelector(Class cls, SEL sel);
// A zero-filled instance of cls with its class pointer set; none for none.
id class_createInstance(Class cls);

Class object_getClass(id obj);  // none for none
// Replaces obj's class pointer and answers the previous class; does nothing to none.
Class object_setClass(id obj, Class cls);
// Finds the named variable along obj's class chain; stores its address into *outValue.
Ivar object_getInstanceVariable(id obj, const char* name, void** outValue);
// Frees the storage of an object; the instance count of its class drops by one.
void object_dispose(id obj);

IMP method_getImplementation(Method m);
// Installs imp for m; every later send of that selector runs it. Answers the old one.
IMP method_setImplementation(Method m, IMP imp);
SEL method_getName(Method m);
const char* method_getTypeEncoding(Method m);

// [Selectors] --------------------------------------------------------------------------------

// The unique selector for name, interned on first use; none for none.
SEL sel_registerName(const char* name);
inline SEL sel_getUid(const char* name) { return sel_registerName(name); }
// The name the selector was made from; "<null selector>" for none.
const char* sel_getName(SEL sel);
uint32_t sel_count();

// [Values and dynamic sends] -----------------------------------------------------------------

// One argument or result of a send by selector: a machine word (integers, booleans, pointers,
// objects) and a real number (float, double). Both forms are kept so that a value reads sensibly
// as either kind.
struct Value {
    intptr_t word = 0;
    double real = 0;

    Value() = default;
    template <class T>
        requires std::is_integral_v<T> || std::is_enum_v<T>
    Value(T v) : word(static_cast<intptr_t>(v)), real(static_cast<double>(static_cast<intptr_t>(v))) {}
    template <class T>
        requires std::is_floating_point_v<T>
    Value(T v) : word(static_cast<intptr_t>(v)), real(v) {}
    template <class T>
    Value(T* p) : word(reinterpret_cast<intptr_t>(p)) {}
    Value(std::nullptr_t) {}

    template <class T>
    T as() const {
        if constexpr (std::is_floating_point_v<T>) return static_cast<T>(real);
        else if constexpr (std::is_pointer_v<T>) return reinterpret_cast<T>(word);
        else if constexpr (std::is_same_v<T, bool>) return word != 0;
        else if constexpr (std::is_class_v<T>) return T{};  // structures do not travel by name: zero
        else return static_cast<T>(word);
    }
};

// Sends sel to obj with the given arguments, converted to the parameter types recorded with the
// method. A handler declaring fewer parameters receives the leading ones. None, or a class that
// does not respond, yields a zero Value (the latter also prints a line).
inline Value objc_msgSendv(id obj, SEL sel, const Value* args, size_t count);
inline Value objc_msgSendv(id obj, SEL sel, std::initializer_list<Value> args) {
    return objc_msgSendv(obj, sel, args.begin(), args.size());
}
// The same, looking the method up from cls (sends to the superclass).
inline Value objc_msgSendSuperv(id obj, Class cls, SEL sel, const Value* args, size_t count);

namespace kaleon {
// Slow path of a send: finds the method along cls's chain and caches it. Answers none (after
// printing a line naming the class and selector) when cls does not respond.
const CacheEntry* lookupAndCache(Class cls, SEL sel);

inline const CacheEntry* lookup(Class cls, SEL sel) {
    uint32_t index = sel->index;
    if (index < cls->cacheSize) [[likely]] {
        const CacheEntry* e = &cls->cache[index];
        if (e->imp) [[likely]] return e;
    }
    return lookupAndCache(cls, sel);
}
}  // namespace kaleon

inline Value objc_msgSendSuperv(id obj, Class cls, SEL sel, const Value* args, size_t count) {
    if (!obj || !cls || !sel) [[unlikely]] return Value();
    const CacheEntry* e = kaleon::lookup(cls, sel);
    if (!e) [[unlikely]] return Value();
    return e->invoke(e->imp, obj, sel, args, count);
}

inline Value objc_msgSendv(id obj, SEL sel, const Value* args, size_t count) {
    return obj ? objc_msgSendSuperv(obj, obj->isa, sel, args, count) : Value();
}

namespace kaleon {
template <class R>
inline R zero() {
    if constexpr (std::is_void_v<R>) return;
    else return R{};
}

// Called in the handler of an exception that a method's code let out: prints one line naming the
// method and the exception.
void messageThrew(id self, SEL cmd) noexcept;

// body's result; an exception never leaves a message: a line, and the message answers zero.
template <class R, class Body>
inline R guarded(id self, SEL cmd, Body body) {
    try {
        return body();
    } catch (...) {
        messageThrew(self, cmd);
        return zero<R>();
    }
}
}  // namespace kaleon

// [Typed messages] ---------------------------------------------------------------------------

// A selector together with the C++ signature of its handlers. Sending through a Message checks
// the argument types at compile time.
template <class Signature>
struct Message;

namespace kaleon {
template <class T>
std::string encode();

// How a value of T travels through a call, as far as the machine cares: every pointer but a
// character pointer alike ("^"), a structure by its size, scalars by their encoding.
template <class T>
std::string callingShapeOf() {
    if constexpr (std::is_void_v<T>) return "v";
    else if constexpr (std::is_pointer_v<T>) {
        if constexpr (std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>) return "*";
        else return "^";
    } else if constexpr (std::is_enum_v<T>) return callingShapeOf<std::underlying_type_t<T>>();
    else if constexpr (std::is_class_v<T>) return "{" + std::to_string(sizeof(T)) + "}";
    else return encode<T>();
}

template <class R, class... A>
std::string callingShape() {
    return callingShapeOf<R>() + "(" + (std::string() + ... + callingShapeOf<A>()) + ")";
}

// The selector for name, recording the calling shape its declaration gives it. A second
// declaration with another shape (a module built with another signature for the same selector)
// prints one line naming both places; sends between the two would pass the wrong arguments.
SEL declareSelector(const char* name, const std::string& shape, const void* declaration);
// How many such clashes have been reported since the process started.
uint64_t selectorClashCount();

// Compile-time side of KALEON_MESSAGE: one function declaration per selector whose result type
// carries the signature, so that two declarations of one selector with different signatures in
// one translation unit do not compile ("ambiguating new declaration of ...
// kaleon_one_selector_declared_with_two_signatures(...)").
template <size_t N>
struct SelectorLiteral {
    char text[N];
    constexpr SelectorLiteral(const char (&s)[N]) {
        for (size_t i = 0; i < N; ++i) text[i] = s[i];
    }
};
template <SelectorLiteral Name>
struct SelectorName {};
template <class Signature>
struct SelectorSignature {};
}  // namespace kaleon

template <class R, class... A>
struct Message<R(A...)> {
    using Result = R;
    using Function = R (*)(id, SEL, A...);
    SEL sel;
    explicit Message(const char* name) : sel(kaleon::declareSelector(name, kaleon::callingShape<R, A...>(), this)) {}
};

// Declares a message constant. Naming: the selector's colons become underscores and the name
// always ends in one underscore ("AddChild:Behind:" -> AddChild_Behind_, "release" -> release_).
// Declare it at namespace scope outside any namespace, in its one home: the class's header when
// only that class answers it, else kaleon/messages/ (kaleon/Messages.h lists them). A second
// declaration of the selector with the same signature is allowed; with another it does not compile.
#define KALEON_MESSAGE(ident, Signature, name)                                                     \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wunused-function\"")            \
    ::kaleon::SelectorSignature<Signature> kaleon_one_selector_declared_with_two_signatures(      \
        ::kaleon::SelectorName<::kaleon::SelectorLiteral(name)>);                                \
    _Pragma("GCC diagnostic pop")                                                                 \
    inline const Message<Signature> ident{name}

// Sends m to obj. None yields zero (or nothing); so does a receiver that does not respond.
template <class R, class... A>
inline R send(const objc_object* obj, const Message<R(A...)>& m, std::type_identity_t<A>... args) {
    if (!obj) [[unlikely]] return kaleon::zero<R>();
    const CacheEntry* e = kaleon::lookup(obj->isa, m.sel);
    if (!e) [[unlikely]] return kaleon::zero<R>();
    return reinterpret_cast<typename Message<R(A...)>::Function>(e->imp)(const_cast<objc_object*>(obj), m.sel, args...);
}

// Sends m to obj starting the look-up at cls (the superclass of the class whose method is running).
template <class R, class... A>
inline R sendTo(Class cls, const objc_object* obj, const Message<R(A...)>& m, std::type_identity_t<A>... args) {
    if (!obj || !cls) [[unlikely]] return kaleon::zero<R>();
    const CacheEntry* e = kaleon::lookup(cls, m.sel);
    if (!e) [[unlikely]] return kaleon::zero<R>();
    return reinterpret_cast<typename Message<R(A...)>::Function>(e->imp)(const_cast<objc_object*>(obj), m.sel, args...);
}

namespace kaleon {
// The registered class of C++ type T, found by its name and cached until classes change.
template <class T>
Class classOf() {
    static Class cached;
    static uint64_t generation = ~uint64_t(0);
    uint64_t now = objc_classGeneration();
    if (generation != now) {
        cached = objc_getClass(T::className);
        generation = now;
    }
    return cached;
}
}  // namespace kaleon

// Sends m to the superclass of Self for self: `sendSuper<Construct>(this, dealloc_)` inside a
// method of Construct.
template <class Self, class R, class... A>
inline R sendSuper(const objc_object* self, const Message<R(A...)>& m, std::type_identity_t<A>... args) {
    Class cls = kaleon::classOf<Self>();
    return sendTo(cls ? cls->superclass : nullptr, self, m, args...);
}

// [Type encodings] ---------------------------------------------------------------------------

namespace kaleon {

template <class T, class = void>
struct Encoding;

template <class T>
std::string encode() {
    return Encoding<std::remove_cv_t<T>>::get();
}

template <class T>
concept RuntimeObject = std::is_base_of_v<objc_object, T>;

template <class T>
concept NamedRuntimeObject = RuntimeObject<T> && requires { T::className; };

#define KALEON_SCALAR_ENCODING(T, code) \
    template <>                         \
    struct Encoding<T> {                \
        static std::string get() { return code; } \
    }
KALEON_SCALAR_ENCODING(char, "c");
KALEON_SCALAR_ENCODING(signed char, "c");
KALEON_SCALAR_ENCODING(unsigned char, "C");
KALEON_SCALAR_ENCODING(short, "s");
KALEON_SCALAR_ENCODING(unsigned short, "S");
KALEON_SCALAR_ENCODING(int, "i");
KALEON_SCALAR_ENCODING(unsigned int, "I");
KALEON_SCALAR_ENCODING(wchar_t, "i");  // a 32-bit signed character code on this target
KALEON_SCALAR_ENCODING(long, "q");  // 64 bits on this target
KALEON_SCALAR_ENCODING(unsigned long, "Q");
KALEON_SCALAR_ENCODING(long long, "q");
KALEON_SCALAR_ENCODING(unsigned long long, "Q");
KALEON_SCALAR_ENCODING(float, "f");
KALEON_SCALAR_ENCODING(double, "d");
KALEON_SCALAR_ENCODING(bool, "B");
KALEON_SCALAR_ENCODING(void, "v");
KALEON_SCALAR_ENCODING(char*, "*");
KALEON_SCALAR_ENCODING(const char*, "*");
KALEON_SCALAR_ENCODING(SEL, ":");
KALEON_SCALAR_ENCODING(Class, "#");
KALEON_SCALAR_ENCODING(objc_object*, "@");
#undef KALEON_SCALAR_ENCODING

template <class T>
struct Encoding<T, std::enable_if_t<std::is_enum_v<T>>> {
    static std::string get() { return encode<std::underlying_type_t<T>>(); }
};

// Objects of a registered class: @"ClassName".
template <class T>
struct Encoding<T*, std::enable_if_t<NamedRuntimeObject<T>>> {
    static std::string get() { return std::string("@\"") + T::className + "\""; }
};

// Other pointers: ^ and the pointee; function pointers ^?.
template <class T>
struct Encoding<T*, std::enable_if_t<!RuntimeObject<T> && !std::is_same_v<std::remove_cv_t<T>, char>>> {
    static std::string get() {
        if constexpr (std::is_function_v<T>) return "^?";
        else return "^" + encode<T>();
    }
};

template <class T, size_t N>
struct Encoding<T[N]> {
    static std::string get() { return "[" + std::to_string(N) + encode<T>() + "]"; }
};

// Member list of a structure for KALEON_STRUCT.
template <class S, class M>
std::string memberEncoding(const char* name, M S::*) {
    return std::string("\"") + name + "\"" + encode<M>();
}

}  // namespace kaleon

#define KALEON_PP_CAT(a, b) KALEON_PP_CAT_(a, b)
#define KALEON_PP_CAT_(a, b) a##b
#define KALEON_PP_NARGS(...) KALEON_PP_NARGS_(__VA_ARGS__, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1)
#define KALEON_PP_NARGS_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, _19, _20, _21, _22, _23, _24, _25, _26, _27, _28, _29, _30, _31, _32, _33, _34, _35, _36, _37, _38, _39, _40, N, ...) N
#define KALEON_EACH_1(M, S, a) M(S, a)
#define KALEON_EACH_2(M, S, a, ...) M(S, a) KALEON_EACH_1(M, S, __VA_ARGS__)
#define KALEON_EACH_3(M, S, a, ...) M(S, a) KALEON_EACH_2(M, S, __VA_ARGS__)
#define KALEON_EACH_4(M, S, a, ...) M(S, a) KALEON_EACH_3(M, S, __VA_ARGS__)
#define KALEON_EACH_5(M, S, a, ...) M(S, a) KALEON_EACH_4(M, S, __VA_ARGS__)
#define KALEON_EACH_6(M, S, a, ...) M(S, a) KALEON_EACH_5(M, S, __VA_ARGS__)
#define KALEON_EACH_7(M, S, a, ...) M(S, a) KALEON_EACH_6(M, S, __VA_ARGS__)
#define KALEON_EACH_8(M, S, a, ...) M(S, a) KALEON_EACH_7(M, S, __VA_ARGS__)
#define KALEON_EACH_9(M, S, a, ...) M(S, a) KALEON_EACH_8(M, S, __VA_ARGS__)
#define KALEON_EACH_10(M, S, a, ...) M(S, a) KALEON_EACH_9(M, S, __VA_ARGS__)
#define KALEON_EACH_11(M, S, a, ...) M(S, a) KALEON_EACH_10(M, S, __VA_ARGS__)
#define KALEON_EACH_12(M, S, a, ...) M(S, a) KALEON_EACH_11(M, S, __VA_ARGS__)
#define KALEON_EACH_13(M, S, a, ...) M(S, a) KALEON_EACH_12(M, S, __VA_ARGS__)
#define KALEON_EACH_14(M, S, a, ...) M(S, a) KALEON_EACH_13(M, S, __VA_ARGS__)
#define KALEON_EACH_15(M, S, a, ...) M(S, a) KALEON_EACH_14(M, S, __VA_ARGS__)
#define KALEON_EACH_16(M, S, a, ...) M(S, a) KALEON_EACH_15(M, S, __VA_ARGS__)
#define KALEON_EACH_17(M, S, a, ...) M(S, a) KALEON_EACH_16(M, S, __VA_ARGS__)
#define KALEON_EACH_18(M, S, a, ...) M(S, a) KALEON_EACH_17(M, S, __VA_ARGS__)
#define KALEON_EACH_19(M, S, a, ...) M(S, a) KALEON_EACH_18(M, S, __VA_ARGS__)
#define KALEON_EACH_20(M, S, a, ...) M(S, a) KALEON_EACH_19(M, S, __VA_ARGS__)
#define KALEON_EACH_21(M, S, a, ...) M(S, a) KALEON_EACH_20(M, S, __VA_ARGS__)
#define KALEON_EACH_22(M, S, a, ...) M(S, a) KALEON_EACH_21(M, S, __VA_ARGS__)
#define KALEON_EACH_23(M, S, a, ...) M(S, a) KALEON_EACH_22(M, S, __VA_ARGS__)
#define KALEON_EACH_24(M, S, a, ...) M(S, a) KALEON_EACH_23(M, S, __VA_ARGS__)
#define KALEON_EACH_25(M, S, a, ...) M(S, a) KALEON_EACH_24(M, S, __VA_ARGS__)
#define KALEON_EACH_26(M, S, a, ...) M(S, a) KALEON_EACH_25(M, S, __VA_ARGS__)
#define KALEON_EACH_27(M, S, a, ...) M(S, a) KALEON_EACH_26(M, S, __VA_ARGS__)
#define KALEON_EACH_28(M, S, a, ...) M(S, a) KALEON_EACH_27(M, S, __VA_ARGS__)
#define KALEON_EACH_29(M, S, a, ...) M(S, a) KALEON_EACH_28(M, S, __VA_ARGS__)
#define KALEON_EACH_30(M, S, a, ...) M(S, a) KALEON_EACH_29(M, S, __VA_ARGS__)
#define KALEON_EACH_31(M, S, a, ...) M(S, a) KALEON_EACH_30(M, S, __VA_ARGS__)
#define KALEON_EACH_32(M, S, a, ...) M(S, a) KALEON_EACH_31(M, S, __VA_ARGS__)
#define KALEON_EACH_33(M, S, a, ...) M(S, a) KALEON_EACH_32(M, S, __VA_ARGS__)
#define KALEON_EACH_34(M, S, a, ...) M(S, a) KALEON_EACH_33(M, S, __VA_ARGS__)
#define KALEON_EACH_35(M, S, a, ...) M(S, a) KALEON_EACH_34(M, S, __VA_ARGS__)
#define KALEON_EACH_36(M, S, a, ...) M(S, a) KALEON_EACH_35(M, S, __VA_ARGS__)
#define KALEON_EACH_37(M, S, a, ...) M(S, a) KALEON_EACH_36(M, S, __VA_ARGS__)
#define KALEON_EACH_38(M, S, a, ...) M(S, a) KALEON_EACH_37(M, S, __VA_ARGS__)
#define KALEON_EACH_39(M, S, a, ...) M(S, a) KALEON_EACH_38(M, S, __VA_ARGS__)
#define KALEON_EACH_40(M, S, a, ...) M(S, a) KALEON_EACH_39(M, S, __VA_ARGS__)
// M(S, m) for every member m.
#define KALEON_EACH(M, S, ...) KALEON_PP_CAT(KALEON_EACH_, KALEON_PP_NARGS(__VA_ARGS__))(M, S, __VA_ARGS__)
#define KALEON_MEMBER_(S, m) +::kaleon::memberEncoding(#m, &S::m)
#define KALEON_MEMBER_LAYOUT_(S, m) ::kaleon::MemberLayout{offsetof(S, m), sizeof(S::m)},

namespace kaleon {
struct MemberLayout {
    size_t offset, size;
};
// Whether the members, in the order listed, follow each other without gaps and fill the whole
// structure: introspection places each member at the sum of the sizes before it.
constexpr bool packedInOrder(std::initializer_list<MemberLayout> members, size_t size) {
    size_t at = 0;
    for (MemberLayout m : members) {
        if (m.offset != at) return false;
        at += m.size;
    }
    return at == size;
}
}  // namespace kaleon

// Gives a plain C++ structure its encoding {Name="m1"t1"m2"t2...}, members in declared order:
//   KALEON_STRUCT(GLcolor, r, g, b, a);   (at namespace scope, outside any namespace)
// Every member must be listed, in declared order, and the structure must have no padding.
#define KALEON_STRUCT(S, ...) KALEON_STRUCT_NAMED(S, #S, __VA_ARGS__)

// The same under another structure name, for a type whose encoded name must differ from its
// C++ name (stored files carry the encoded name).
#define KALEON_STRUCT_NAMED(S, name, ...)                                                        \
    static_assert(::kaleon::packedInOrder({KALEON_EACH(KALEON_MEMBER_LAYOUT_, S, __VA_ARGS__)}, sizeof(S)), \
                  "KALEON_STRUCT(" #S ", ...): list every member in declared order, and reorder or widen " \
                  "members so the structure has no padding; introspection would address the wrong bytes"); \
    template <>                                                                                 \
    struct kaleon::Encoding<S> {                                                                \
        static std::string get() {                                                              \
            return std::string("{" name "=") KALEON_EACH(KALEON_MEMBER_, S, __VA_ARGS__) + "}";   \
        }                                                                                       \
    }

// [Class registration] -----------------------------------------------------------------------

namespace kaleon {

template <class T>
Value toValue(T v) {
    if constexpr (std::is_pointer_v<T>) {
        Value out;
        out.word = reinterpret_cast<intptr_t>(v);
        return out;
    }
    else if constexpr (std::is_class_v<T>) return Value();  // a structure result reads as zero
    else return Value(v);
}

template <class R, class... A, size_t... I>
inline Value invokeWith(R (*fn)(id, SEL, A...), id self, SEL sel, const Value* args, size_t count,
                        std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
        fn(self, sel, (I < count ? args[I].as<A>() : A{})...);
        return Value();
    } else {
        return toValue<R>(fn(self, sel, (I < count ? args[I].as<A>() : A{})...));
    }
}

// Calls whatever implementation is installed, through the signature recorded with the method.
template <class R, class... A>
Value invoke(IMP imp, id self, SEL sel, const Value* args, size_t count) {
    return invokeWith<R, A...>(reinterpret_cast<R (*)(id, SEL, A...)>(imp), self, sel, args, count,
                               std::index_sequence_for<A...>{});
}

// Calls the registered function itself, inlined (valid until the implementation is replaced).
template <auto Call, class R, class... A>
Value invokeDirect(IMP, id self, SEL sel, const Value* args, size_t count) {
    return invokeWith<R, A...>(Call, self, sel, args, count, std::index_sequence_for<A...>{});
}

// Character of a type in a method type string: every object is plain @.
template <class T>
std::string methodTypeOf() {
    if constexpr (std::is_pointer_v<T> && RuntimeObject<std::remove_pointer_t<T>> &&
                  !std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, objc_class>)
        return "@";
    else
        return encode<T>();
}

template <class T>
constexpr size_t frameSizeOf() {
    if constexpr (std::is_void_v<T>) return 0;
    else return sizeof(T) < sizeof(void*) ? sizeof(void*) : sizeof(T);
}

template <class R, class... A>
std::string methodTypes() {
    size_t frame = sizeof(id) + sizeof(SEL) + (size_t{0} + ... + frameSizeOf<A>());
    std::string out = methodTypeOf<R>() + std::to_string(frame) + "@0:" + std::to_string(sizeof(id));
    [[maybe_unused]] size_t at = 2 * sizeof(id);
    ((out += methodTypeOf<A>() + std::to_string(at), at += frameSizeOf<A>()), ...);
    return out;
}

// Adapts a member function to the calling convention of a method: (self, _cmd, args...).
template <auto F>
struct Thunk;

template <class C, class R, class... A, R (C::*F)(A...)>
struct Thunk<F> {
    using Object = C;
    using Signature = R(A...);
    static R call(id self, SEL cmd, A... args) {
        return guarded<R>(self, cmd, [&]() -> R { return (static_cast<C*>(self)->*F)(args...); });
    }
    static IMP imp() { return reinterpret_cast<IMP>(&call); }
    static std::string types() { return methodTypes<R, A...>(); }
    static Invoker invoker() { return &invokeDirect<&call, R, A...>; }
    static Invoker anyInvoker() { return &invoke<R, A...>; }
    static constexpr unsigned arity = sizeof...(A);
};

template <class C, class R, class... A, R (C::*F)(A...) const>
struct Thunk<F> {
    using Object = C;
    using Signature = R(A...);
    static R call(id self, SEL cmd, A... args) {
        return guarded<R>(self, cmd, [&]() -> R { return (static_cast<const C*>(self)->*F)(args...); });
    }
    static IMP imp() { return reinterpret_cast<IMP>(&call); }
    static std::string types() { return methodTypes<R, A...>(); }
    static Invoker invoker() { return &invokeDirect<&call, R, A...>; }
    static Invoker anyInvoker() { return &invoke<R, A...>; }
    static constexpr unsigned arity = sizeof...(A);
};

// Class methods: static functions whose first parameter is the receiving class.
template <class R, class... A, R (*F)(Class, A...)>
struct Thunk<F> {
    using Object = objc_class;
    using Signature = R(A...);
    static R call(id self, SEL cmd, A... args) {
        return guarded<R>(self, cmd, [&]() -> R { return F(static_cast<Class>(self), args...); });
    }
    static IMP imp() { return reinterpret_cast<IMP>(&call); }
    static std::string types() { return methodTypes<R, A...>(); }
    static Invoker invoker() { return &invokeDirect<&call, R, A...>; }
    static Invoker anyInvoker() { return &invoke<R, A...>; }
    static constexpr unsigned arity = sizeof...(A);
};

// Low-level registration, used by ClassBuilder.
Class allocateClassPair(Class superclass, const char* name, size_t instanceSize);
void registerClassPair(Class cls, void* owner);
// Removes cls from the name table. Prints a line when instances of it are still alive; their
// class record is then kept so that they stay valid objects. The record is also kept while a
// registered class has it as superclass; the next class registered under the same name becomes
// those classes' superclass (a module reloaded under its dependents).
void unregisterClass(Class cls);
void addIvar(Class cls, const char* name, std::string type, ptrdiff_t offset, VariableRole role = VariableRole::Owned);
void addMethod(Class cls, SEL sel, IMP imp, std::string types, Invoker direct, Invoker any, unsigned arity);
// Empties every dispatch cache (after methods or classes change).
void flushCaches();

// Registration of a runtime class T, written inside T's KALEON_CLASS block:
//   cls.ivar("posx", &Construct::posx).method<&Construct::AddChild>(AddChild_);
template <class T>
class ClassBuilder {
public:
    ClassBuilder(Class cls) : cls_(cls) {}

    // A variable of T (or of a superclass, for a class that re-registers it), its type encoding
    // derived from the member's C++ type; role says whether an object it holds is the holder's.
    template <class Member>
    ClassBuilder& ivar(const char* name, Member member, VariableRole role = VariableRole::Owned) {
        using M = std::remove_reference_t<decltype(std::declval<T&>().*member)>;
        alignas(T) static unsigned char probe[sizeof(T)];  // offsets measured on storage, never constructed
        T* object = reinterpret_cast<T*>(probe);
        ptrdiff_t offset = reinterpret_cast<unsigned char*>(&(object->*member)) - probe;
        addIvar(cls_, name, encode<M>(), offset, role);
        return *this;
    }

    // An instance method whose signature must be the message's.
    template <auto F, class Sig>
    ClassBuilder& method(const Message<Sig>& m) {
        static_assert(std::is_same_v<typename Thunk<F>::Signature, Sig>,
                      "the member function's parameters and result must match the message's signature");
        static_assert(std::is_base_of_v<typename Thunk<F>::Object, T> || std::is_same_v<typename Thunk<F>::Object, T>,
                      "the member function must belong to the class being registered or to a superclass");
        return add<F>(cls_, m.sel);
    }

    // A class method: a static function taking the receiving class first.
    template <auto F, class Sig>
    ClassBuilder& classMethod(const Message<Sig>& m) {
        static_assert(std::is_same_v<typename Thunk<F>::Signature, Sig>,
                      "the class method's parameters and result must match the message's signature");
        return add<F>(cls_->isa, m.sel);
    }

    // A handler registered by name for sends by selector (callbacks, performSelector:...). It may
    // declare fewer parameters than its senders supply; it receives the leading ones.
    template <auto F>
    ClassBuilder& handler(const char* selector) {
        return add<F>(cls_, sel_registerName(selector));
    }

    Class cls() const { return cls_; }

private:
    template <auto F>
    ClassBuilder& add(Class target, SEL sel) {
        using Th = Thunk<F>;
        addMethod(target, sel, Th::imp(), Th::types(), Th::invoker(), Th::anyInvoker(), Th::arity);
        return *this;
    }

    Class cls_;
};

template <class T>
concept Describable = requires(ClassBuilder<T>& b) { T::describe(b); };

// Whether T declares itself with KALEON_OBJECT, rather than inheriting its superclass's line.
template <class T>
inline constexpr bool declaresItsObject = std::is_same_v<typename T::KaleonSelf, T>;
#define KALEON_REQUIRE_OBJECT_LINE_(T)                                                                \
    static_assert(::kaleon::declaresItsObject<T>,                                                     \
                  "this runtime class has no KALEON_OBJECT(Name, Super) line of its own, so it would " \
                  "register and be looked up as its superclass: add the line to the class")

void reportMissingSuperclass(const char* className, const char* superclassName);

// Registers T under T::className with the superclass found by name. Answers the class, or none
// (after a line) when the superclass is not loaded or the name is taken.
template <class T>
Class registerClass(void* owner = nullptr) {
    KALEON_REQUIRE_OBJECT_LINE_(T);
    Class super = nullptr;
    if constexpr (!std::is_void_v<typename T::Super>) {
        super = objc_getClass(T::Super::className);
        if (!super) {
            reportMissingSuperclass(T::className, T::Super::className);
            return nullptr;
        }
    }
    Class cls = allocateClassPair(super, T::className, sizeof(T));
    if (!cls) return nullptr;
    ClassBuilder<T> builder(cls);
    T::describe(builder);
    registerClassPair(cls, owner);
    return cls;
}

// For the library's own classes: registers T's superclasses first (by C++ type), then T.
// Does nothing when T is already registered.
template <class T>
Class registerClassTree() {
    if (Class existing = objc_getClass(T::className)) return existing;
    if constexpr (!std::is_void_v<typename T::Super>) registerClassTree<typename T::Super>();
    return registerClass<T>();
}

// Library classes (and categories) register on the first look-up of any class, after every
// static initialiser has run: their registration blocks use message constants of other files,
// which C++ initialises in no fixed order across files.
void deferLibraryRegistration(void (*registration)());

template <class T>
struct LibraryClass {
    LibraryClass() {
        deferLibraryRegistration([] { registerClassTree<T>(); });
    }
};

// Messages added to an existing class from another file: Extension derives from Base, adds no
// variables, and lists its member functions in its own describe block.
template <class Base, class Extension>
struct LibraryCategory {
    static_assert(std::is_base_of_v<Base, Extension> && sizeof(Base) == sizeof(Extension),
                  "a category derives from its class and adds no variables");
    LibraryCategory() {
        deferLibraryRegistration([] {
            ClassBuilder<Extension> builder(registerClassTree<Base>());
            Extension::describe(builder);
        });
    }
};

}  // namespace kaleon

// Inside a runtime class's struct: its name, its superclass and its registration block.
#define KALEON_OBJECT(Name, SuperName)                   \
    using KaleonSelf = Name;                             \
    using Super = SuperName;                             \
    static constexpr const char* className = #Name;      \
    static void describe(::kaleon::ClassBuilder<Name>& cls)

// The registration block in the class's source file; for a library class it also registers the
// class when the library loads.
#define KALEON_CLASS(Name)                                                     \
    static ::kaleon::LibraryClass<Name> KALEON_PP_CAT(kaleonClass_, Name);     \
    void Name::describe(::kaleon::ClassBuilder<Name>& cls)

// Messages of a library class written in another file (see LibraryCategory):
//   struct ConstructBehaviors : Construct { static void describe(kaleon::ClassBuilder<ConstructBehaviors>&); ... };
//   KALEON_CATEGORY(Construct, ConstructBehaviors) { cls.method<&ConstructBehaviors::AddBehavior>(AddBehavior_); }
#define KALEON_CATEGORY(Name, Extension)                                                       \
    static ::kaleon::LibraryCategory<Name, Extension> KALEON_PP_CAT(kaleonCategory_, Extension); \
    void Extension::describe(::kaleon::ClassBuilder<Extension>& cls)

// The same for a class of a module: registered by the module's load hook instead.
#define KALEON_MODULE_CLASS(Name) void Name::describe(::kaleon::ClassBuilder<Name>& cls)
