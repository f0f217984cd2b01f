// Strings: NSString (immutable), NSMutableString, NSRange, constant strings and the runtime's
// name conversions (NSStringFromClass, ...).
//
// A string holds bytes, always followed by a zero byte. Strings crossing the library are ASCII;
// the ASCII (1) and UTF-8 (4) encodings both pass bytes through unchanged, any other encoding is
// refused with a line. `length` counts bytes.
//
// Ownership follows the usual rules: `init...` results and `copy`/`mutableCopy` are owned by the
// caller; every other string a message answers is autoreleased (a pool must be in place).
// Messages that get a bad index or range print one line and answer none or change nothing.
#pragma once

#include <kaleon/runtime/NSObject.h>

#include <climits>
#include <cstdarg>

using NSUInteger = unsigned long;
using NSInteger = long;
// "No such index" answer of index searches.
inline constexpr NSUInteger NSNotFound = static_cast<NSUInteger>(LONG_MAX);

using NSStringEncoding = NSUInteger;
inline constexpr NSStringEncoding NSASCIIStringEncoding = 1;
inline constexpr NSStringEncoding NSUTF8StringEncoding = 4;

// A run of indices: location, then count.
struct NSRange {
    NSUInteger location;
    NSUInteger length;
};
KALEON_STRUCT(NSRange, location, length);
inline NSRange NSMakeRange(NSUInteger location, NSUInteger length) { return {location, length}; }

namespace kaleon {
// The arguments of a printf-style message, passed on by pointer.
struct FormatArguments {
    std::va_list list;
};
template <>
struct Encoding<FormatArguments> {
    static std::string get() { return "{FormatArguments=}"; }
};
}  // namespace kaleon

struct NSString : NSObject {
    KALEON_OBJECT(NSString, NSObject);

    char* chars;          // the bytes and a terminating zero; none before init
    NSUInteger used;      // bytes, without the terminator
    NSUInteger capacity;  // bytes allocated at chars

    // Class messages; the result is autoreleased and of the receiving class (a mutable string
    // when sent to NSMutableString).
    // None for a null C string or an unsupported encoding (the latter with a line).
    static NSString* stringWithCString_encoding(Class self, const char* cString, NSStringEncoding encoding);
    static NSString* stringWithString(Class self, NSString* string);  // empty for none
    static NSString* emptyString(Class self);                         // "string"

    id init();  // empty
    // A copy of the C string. A null C string or an unsupported encoding releases the receiver
    // and answers none.
    NSString* initWithCString_encoding(const char* cString, NSStringEncoding encoding);
    NSString* initWithString(NSString* string);  // a copy; empty for none
    void dealloc();
    id copyWithZone(void* zone);  // an immutable string: the receiver retained, a mutable one copied
    id mutableCopy();             // an owned NSMutableString with the same bytes

    // The bytes, zero-terminated, valid while the string lives and is not changed. None for an
    // unsupported encoding (with a line).
    const char* cStringUsingEncoding(NSStringEncoding encoding) const;
    const char* UTF8String() const;
    NSUInteger length() const;
    // None (with a line) when the range reaches past the end.
    NSString* substringWithRange(NSRange range) const;
    bool isEqualToString(NSString* other) const;  // same bytes; false for none
    bool hasPrefix(NSString* prefix) const;       // false for none
    bool isAbsolutePath() const;                  // begins with "/"

    // Path components, separated by runs of "/": "/a/b/" -> "/a", "/a" -> "/", "a" -> "", "/" -> "/".
    NSString* stringByDeletingLastPathComponent() const;
    NSString* lastPathComponent() const;  // "/a/b/" -> "b", "/" -> "/", "" -> ""
    // "a" + "b" -> "a/b", "a/" + "b" -> "a/b", "" + "b" -> "b"; none appends nothing.
    NSString* stringByAppendingPathComponent(NSString* component) const;
    NSString* stringByAppendingString(NSString* other) const;  // none appends nothing

    // For the library's own code (not messages).
    bool assign(const char* bytes, NSUInteger count);  // false (with a line) when out of memory
    bool replace(NSUInteger at, NSUInteger removed, const char* bytes, NSUInteger count);
};

struct NSMutableString : NSString {
    KALEON_OBJECT(NSMutableString, NSString);

    void setString(NSString* string);     // none empties the string
    void appendString(NSString* string);  // none appends nothing
    // printf-style; args points at the caller's argument list. C++ callers use
    // kaleon::appendFormat(string, format, ...). None appends nothing.
    void appendFormat(const char* format, kaleon::FormatArguments* args);
    // Inserts before the byte at index; index == length appends. A larger index: a line, no change.
    void insertString_atIndex(NSString* string, NSUInteger index);
    // A range reaching past the end: a line, no change.
    void deleteCharactersInRange(NSRange range);
};

// A string that lives for the whole run: retain, release and autorelease do nothing.
struct NSConstantString : NSString {
    KALEON_OBJECT(NSConstantString, NSString);

    id retain();
    void release();
    id autorelease();
    unsigned long retainCount() const;  // ULONG_MAX
};


KALEON_MESSAGE(stringWithCString_encoding_, NSString*(const char*, NSStringEncoding), "stringWithCString:encoding:");
KALEON_MESSAGE(stringWithString_, NSString*(NSString*), "stringWithString:");
KALEON_MESSAGE(string_, NSString*(), "string");
KALEON_MESSAGE(initWithCString_encoding_, NSString*(const char*, NSStringEncoding), "initWithCString:encoding:");
KALEON_MESSAGE(initWithString_, NSString*(NSString*), "initWithString:");
KALEON_MESSAGE(mutableCopy_, id(), "mutableCopy");
KALEON_MESSAGE(cStringUsingEncoding_, const char*(NSStringEncoding), "cStringUsingEncoding:");
KALEON_MESSAGE(UTF8String_, const char*(), "UTF8String");
KALEON_MESSAGE(length_, NSUInteger(), "length");
KALEON_MESSAGE(substringWithRange_, NSString*(NSRange), "substringWithRange:");
KALEON_MESSAGE(isEqualToString_, bool(NSString*), "isEqualToString:");
KALEON_MESSAGE(hasPrefix_, bool(NSString*), "hasPrefix:");
KALEON_MESSAGE(isAbsolutePath_, bool(), "isAbsolutePath");
KALEON_MESSAGE(stringByDeletingLastPathComponent_, NSString*(), "stringByDeletingLastPathComponent");
KALEON_MESSAGE(lastPathComponent_, NSString*(), "lastPathComponent");
KALEON_MESSAGE(stringByAppendingPathComponent_, NSString*(NSString*), "stringByAppendingPathComponent:");
KALEON_MESSAGE(stringByAppendingString_, NSString*(NSString*), "stringByAppendingString:");
KALEON_MESSAGE(setString_, void(NSString*), "setString:");
KALEON_MESSAGE(appendString_, void(NSString*), "appendString:");
KALEON_MESSAGE(appendFormat_, void(const char*, kaleon::FormatArguments*), "appendFormat:");
KALEON_MESSAGE(insertString_atIndex_, void(NSString*, NSUInteger), "insertString:atIndex:");
KALEON_MESSAGE(deleteCharactersInRange_, void(NSRange), "deleteCharactersInRange:");

// Runtime names as strings (autoreleased); none for none.
NSString* NSStringFromClass(Class cls);
Class NSClassFromString(NSString* name);  // none when no loaded module defines it
NSString* NSStringFromSelector(SEL sel);
SEL NSSelectorFromString(NSString* name);

namespace kaleon {
// A string constant for a literal: `kaleon::str("Panel/Panel.dylib")`. The same text gives the
// same object every time; it is never freed. For literals only (every distinct text is kept).
NSString* str(const char* literal);
// printf-style append through the appendFormat: message. None does nothing.
void appendFormat(NSMutableString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A new autoreleased string from a printf-style format.
NSString* stringWithFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The bytes of a string, "" for none.
inline const char* cString(NSString* s) { return s && s->chars ? s->chars : ""; }
}  // namespace kaleon
