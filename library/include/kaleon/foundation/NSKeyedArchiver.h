// Keyed archives: NSKeyedArchiver writes a graph of objects into byte data, NSKeyedUnarchiver
// reads it back. Both are NSCoder subclasses; objects take part through encodeWithCoder: and
// initWithCoder:.
//
// Identity: an object reached twice (through cycles too) is written once and decodes as one
// object. Decoding finds each object's class by the name stored with it, allocates an instance and
// sends it initWithCoder:; encoding sends encodeWithCoder:. Objects under construction are handed
// out to the objects that refer to them, so a child may point back at its parent.
//
// Bytes: one CBOR document of version 2, written and read as a stream, every key and class name
// once, in tables (library/foundation/KeyedArchiveFormat.h has the layout); archives of version
// 1, every object a map of its keys, are still read. kaleon::archiveDocument (in
// kaleon/foundation/ArchiveDocument.h) spells an archive out as one document, as
// tools/kaleon-archive-dump prints it: {"$archive", "$version", "$top": {key: value}, "$objects":
// [{"$class": name, key: value}]}. A value is an integer, a float (exactly, NaNs too), a boolean,
// a byte string, a text, a list, null (no object) or a reference to an object.
//
// Ownership: the unarchiver holds one reference to every object it decoded until it is itself
// freed, then lets go of them, the most recently decoded first. Whoever keeps a decoded object
// retains it. The archiver retains every object it wrote until it is freed (so that an address
// freed and reused while archiving is not mistaken for an object already written).
//
// Chains (lists through next, sibling lists) are written and read by a loop, not by nesting: an
// object coded with encodeObjectLater/decodeObjectLater is coded after the object holding it, by
// the same pass that coded that object, so a chain of any length needs no deeper stack. Only
// real nesting (an object whose coder codes another at once) uses the stack.
//
// Failures print one line and carry on: data that is not such an archive (truncated, corrupt)
// gives no unarchiver; an object of an unknown class (one line per class; kaleon::missingClasses
// lists them) or a bad reference decodes as none; a missing key decodes as 0, false or none; a
// value of another kind than asked for decodes the same, with a line.
//
// Whole archives are refused, with one line, when objects nest deeper than the stack allows, when
// a coder refuses (kaleon::refuseArchive) or when the checks of the decoded objects fail (the
// persistence layer checks the trees they form, kaleon::AddDecodedGraphHook): the top-level decode
// then answers none, every later decode too, and kaleon::archiveFailed says so. An archiver whose
// objects nest too deeply writes nothing at finishEncoding (a line, and archiveFailed).
#pragma once

#include <kaleon/foundation/NSData.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kaleon {
struct ArchiverState;    // private to NSKeyedArchiver.cpp
struct UnarchiverState;  // private to NSKeyedArchiver.cpp
template <>
struct Encoding<ArchiverState> {
    static std::string get() { return "{ArchiverState}"; }
};
template <>
struct Encoding<UnarchiverState> {
    static std::string get() { return "{UnarchiverState}"; }
};
}  // namespace kaleon

// The common superclass of the two coders; answers none of the coding messages itself.
struct NSCoder : NSObject {
    KALEON_OBJECT(NSCoder, NSObject);
};

struct NSKeyedArchiver : NSCoder {
    KALEON_OBJECT(NSKeyedArchiver, NSCoder);

    NSMutableData* data;            // receives the archive as it is written (retained)
    kaleon::ArchiverState* state;  // the archive being written; none once freed

    // The archive is appended to data as it is written, whole at finishEncoding (taken out again
    // if it fails or is never finished). None data: a line, the receiver is released, none answered.
    NSKeyedArchiver* initForWritingWithMutableData(NSMutableData* data);
    void dealloc();

    // Each writes value under key in the object being encoded (at the top level: the archive's
    // own keys). A none key, or a write after finishEncoding: a line and nothing written.
    void encodeObject_forKey(id object, NSString* key);  // none writes "no object"
    void encodeInt_forKey(int value, NSString* key);
    void encodeInt64_forKey(int64_t value, NSString* key);
    void encodeFloat_forKey(float value, NSString* key);
    void encodeDouble_forKey(double value, NSString* key);
    void encodeBool_forKey(bool value, NSString* key);
    void encodeBytes_length_forKey(const uint8_t* bytes, NSUInteger length, NSString* key);  // none bytes: length 0
    // Completes the archive in data. Later sends do nothing.
    void finishEncoding();
};

struct NSKeyedUnarchiver : NSCoder {
    KALEON_OBJECT(NSKeyedUnarchiver, NSCoder);

    NSData* data;                    // the archive's bytes (retained)
    kaleon::UnarchiverState* state;  // the archive read and the decoded objects

    // Reads data, checked whole. None data, or data that is not a keyed archive: a line, the
    // receiver is released and none answered.
    NSKeyedUnarchiver* initForReadingWithData(NSData* data);
    void dealloc();

    // Each reads key of the object being decoded (at the top level: the archive's own keys).
    id decodeObjectForKey(NSString* key);  // owned by the unarchiver: retain to keep it
    int decodeIntForKey(NSString* key);      // an integer that does not fit 32 bits: a line, 0
    int64_t decodeInt64ForKey(NSString* key);
    float decodeFloatForKey(NSString* key);
    double decodeDoubleForKey(NSString* key);
    bool decodeBoolForKey(NSString* key);
    // The bytes stored under key, valid while the unarchiver lives; their count into *length
    // (length may be none). None and 0 when the key is missing.
    const uint8_t* decodeBytesForKey_returnedLength(NSString* key, NSUInteger* length);
    bool containsValueForKey(NSString* key);
    // Ends decoding; later decodes answer 0 or none. Decoded objects stay owned until the
    // unarchiver is freed.
    void finishDecoding();
};

KALEON_MESSAGE(encodeWithCoder_, void(NSCoder*), "encodeWithCoder:");
KALEON_MESSAGE(initWithCoder_, id(NSCoder*), "initWithCoder:");
// The class whose name an archive stores for the receiver (its own class unless it says
// otherwise: constant strings archive as NSString).
KALEON_MESSAGE(classForCoder_, Class(), "classForCoder");

KALEON_MESSAGE(initForWritingWithMutableData_, NSKeyedArchiver*(NSMutableData*), "initForWritingWithMutableData:");
KALEON_MESSAGE(encodeObject_forKey_, void(id, NSString*), "encodeObject:forKey:");
KALEON_MESSAGE(encodeInt_forKey_, void(int, NSString*), "encodeInt:forKey:");
KALEON_MESSAGE(encodeInt64_forKey_, void(int64_t, NSString*), "encodeInt64:forKey:");
KALEON_MESSAGE(encodeFloat_forKey_, void(float, NSString*), "encodeFloat:forKey:");
KALEON_MESSAGE(encodeDouble_forKey_, void(double, NSString*), "encodeDouble:forKey:");
KALEON_MESSAGE(encodeBool_forKey_, void(bool, NSString*), "encodeBool:forKey:");
KALEON_MESSAGE(encodeBytes_length_forKey_, void(const uint8_t*, NSUInteger, NSString*), "encodeBytes:length:forKey:");
KALEON_MESSAGE(finishEncoding_, void(), "finishEncoding");

KALEON_MESSAGE(initForReadingWithData_, NSKeyedUnarchiver*(NSData*), "initForReadingWithData:");
KALEON_MESSAGE(decodeObjectForKey_, id(NSString*), "decodeObjectForKey:");
KALEON_MESSAGE(decodeIntForKey_, int(NSString*), "decodeIntForKey:");
KALEON_MESSAGE(decodeInt64ForKey_, int64_t(NSString*), "decodeInt64ForKey:");
KALEON_MESSAGE(decodeFloatForKey_, float(NSString*), "decodeFloatForKey:");
KALEON_MESSAGE(decodeDoubleForKey_, double(NSString*), "decodeDoubleForKey:");
KALEON_MESSAGE(decodeBoolForKey_, bool(NSString*), "decodeBoolForKey:");
KALEON_MESSAGE(decodeBytesForKey_returnedLength_, const uint8_t*(NSString*, NSUInteger*), "decodeBytesForKey:returnedLength:");
KALEON_MESSAGE(containsValueForKey_, bool(NSString*), "containsValueForKey:");
KALEON_MESSAGE(finishDecoding_, void(), "finishDecoding");

// The same operations with C-string keys, for the library's coder code (no key objects made).
// With a keyed archiver or unarchiver they act directly; another coder gets the message; none
// does nothing and reads 0.
namespace kaleon {
// A key: a C string (none: no key), or a key interned by internKey. Coders that code the same
// keys for many objects (the generic coder: every variable of a class) intern them once, and the
// keyed coders then find an interned key by its number instead of comparing its text.
struct CoderKey {
    static constexpr uint32_t notInterned = UINT32_MAX;
    const char* text;
    uint32_t number = notInterned;  // the same for the same text as long as the process runs
    CoderKey(const char* key) : text(key) {}

private:
    CoderKey(const char* key, uint32_t n) : text(key), number(n) {}
    friend CoderKey internKey(const char* text);
};
// The interned key of text; its text stays valid as long as the process runs. None: no key.
CoderKey internKey(const char* text);

void encodeObject(NSCoder* coder, id object, CoderKey key);
void encodeInt(NSCoder* coder, int value, CoderKey key);
void encodeInt64(NSCoder* coder, int64_t value, CoderKey key);
void encodeFloat(NSCoder* coder, float value, CoderKey key);
void encodeDouble(NSCoder* coder, double value, CoderKey key);
void encodeBool(NSCoder* coder, bool value, CoderKey key);
void encodeBytes(NSCoder* coder, const void* bytes, NSUInteger length, CoderKey key);
id decodeObject(NSCoder* coder, CoderKey key);
int decodeInt(NSCoder* coder, CoderKey key);
int64_t decodeInt64(NSCoder* coder, CoderKey key);
float decodeFloat(NSCoder* coder, CoderKey key);
double decodeDouble(NSCoder* coder, CoderKey key);
bool decodeBool(NSCoder* coder, CoderKey key);
const uint8_t* decodeBytes(NSCoder* coder, CoderKey key, NSUInteger* length);
bool containsValue(NSCoder* coder, CoderKey key);
// Names of the classes an unarchiver was asked to decode objects of but could not find, each
// once, in the order met; empty for any other coder or none.
std::vector<std::string> missingClasses(NSCoder* coder);

// The next link of a chain. Writing: the reference now, the object after the one being written.
// Reading: done gets the decoded object (none when missing) once the object being decoded is
// done, before the decode that reached the chain's head returns; done is not called when the
// object being decoded was refused or the archive failed meanwhile. Other coders, and the top
// level: at once.
void encodeObjectLater(NSCoder* coder, id object, CoderKey key);
void decodeObjectLater(NSCoder* coder, CoderKey key, std::function<void(id)> done);
// Refuses the archive an unarchiver is reading: one line with why, then every object decodes as
// none. Nothing for another coder or none.
void refuseArchive(NSCoder* coder, const char* why);
// Whether the archive being written (nested too deeply) or read (refused) has failed; false for
// another coder or none.
bool archiveFailed(NSCoder* coder);

// Checks of the objects one top-level decode made, run once they are all decoded. check answers
// false, with the reason in why, to refuse the archive. When it is refused (by a check or
// otherwise), every cut runs on the same objects before they are let go: it takes apart the
// references the decoding made between them, so that each is freed alone and none leaks.
struct DecodedGraphHook {
    bool (*check)(const std::vector<id>& decoded, std::string& why);
    void (*cut)(const std::vector<id>& decoded);
};
void AddDecodedGraphHook(DecodedGraphHook hook);
const std::vector<DecodedGraphHook>& decodedGraphHooks();
}  // namespace kaleon
