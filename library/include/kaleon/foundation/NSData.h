// Byte data: NSData and its growable subclass NSMutableData.
//
// Files are read and written whole. A file that cannot be read gives none; a write that fails
// answers false and, when atomic, leaves any existing file as it was.
#pragma once

#include <kaleon/foundation/NSString.h>

struct NSData : NSObject {
    KALEON_OBJECT(NSData, NSObject);

    unsigned char* buffer;  // the bytes; none while empty
    NSUInteger used;        // bytes held
    NSUInteger capacity;    // bytes allocated at buffer

    // Class messages; autoreleased results of the receiving class.
    static NSData* data(Class self);  // empty (growable when sent to NSMutableData)
    static NSData* dataWithBytes_length(Class self, const void* bytes, NSUInteger length);
    // The whole file; none when path is none or the file cannot be read (no line printed). Only
    // regular files of at most kaleon::OutsideFileLimit bytes are read (kaleon/foundation/OutsideFile.h).
    static NSData* dataWithContentsOfFile(Class self, NSString* path);

    id init();  // empty
    // A copy of length bytes; none bytes give length zero bytes.
    NSData* initWithBytes_length(const void* bytes, NSUInteger length);
    // Releases the receiver and answers none when the file cannot be read.
    NSData* initWithContentsOfFile(NSString* path);
    void dealloc();
    id copyWithZone(void* zone);  // immutable data: the receiver retained; mutable data copied
    id mutableCopy();             // an owned NSMutableData with the same bytes

    const void* bytes() const;  // none while empty
    NSUInteger length() const;
    bool isEqualToData(NSData* other) const;  // same bytes; false for none
    // Writes the bytes to path. Atomically: into a new file in the same directory, renamed over
    // path once complete. False (with a line) on failure.
    bool writeToFile_atomically(NSString* path, bool atomically) const;

    // For the library's own code (not messages).
    bool resize(NSUInteger length);  // new bytes are zero; false (with a line) when out of memory
};

struct NSMutableData : NSData {
    KALEON_OBJECT(NSMutableData, NSData);

    void* mutableBytes();  // none while empty
    void appendBytes_length(const void* bytes, NSUInteger length);  // none bytes: no change
    void appendData(NSData* other);
    void setLength(NSUInteger length);  // grows with zero bytes or truncates
};

KALEON_MESSAGE(data_, NSData*(), "data");
KALEON_MESSAGE(dataWithBytes_length_, NSData*(const void*, NSUInteger), "dataWithBytes:length:");
KALEON_MESSAGE(dataWithContentsOfFile_, NSData*(NSString*), "dataWithContentsOfFile:");
KALEON_MESSAGE(initWithBytes_length_, NSData*(const void*, NSUInteger), "initWithBytes:length:");
KALEON_MESSAGE(initWithContentsOfFile_, NSData*(NSString*), "initWithContentsOfFile:");
KALEON_MESSAGE(bytes_, const void*(), "bytes");
KALEON_MESSAGE(isEqualToData_, bool(NSData*), "isEqualToData:");
KALEON_MESSAGE(writeToFile_atomically_, bool(NSString*, bool), "writeToFile:atomically:");
KALEON_MESSAGE(mutableBytes_, void*(), "mutableBytes");
KALEON_MESSAGE(appendBytes_length_, void(const void*, NSUInteger), "appendBytes:length:");
KALEON_MESSAGE(appendData_, void(NSData*), "appendData:");
KALEON_MESSAGE(setLength_, void(NSUInteger), "setLength:");
