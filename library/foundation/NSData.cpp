/*
 * Holds a run of bytes in one heap block, of which used are contents and capacity is the room.
 * Length changes go through resize and appended bytes through appendBytes_length; both at least
 * double the block when it grows, with reserve doing the reallocation. Files are read through
 * kaleon's outside-file functions and written either in place or by way of a temporary file that
 * is renamed. NSMutableData adds the changing methods on the same fields.
 */
#include <kaleon/foundation/NSData.h>

#include <kaleon/foundation/OutsideFile.h>


#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

KALEON_CLASS(NSData) {
    cls.ivar("buffer", &NSData::buffer)
        .ivar("used", &NSData::used)
        .ivar("capacity", &NSData::capacity)
        .classMethod<&NSData::data>(data_)
        .classMethod<&NSData::dataWithBytes_length>(dataWithBytes_length_)
        .classMethod<&NSData::dataWithContentsOfFile>(dataWithContentsOfFile_)
        .method<&NSData::init>(init_)
        .method<&NSData::initWithBytes_length>(initWithBytes_length_)
        .method<&NSData::initWithContentsOfFile>(initWithContentsOfFile_)
        .method<&NSData::dealloc>(dealloc_)
        .method<&NSData::copyWithZone>(copyWithZone_)
        .method<&NSData::mutableCopy>(mutableCopy_)
        .method<&NSData::bytes>(bytes_)
        .method<&NSData::length>(length_)
        .method<&NSData::isEqualToData>(isEqualToData_)
        .method<&NSData::writeToFile_atomically>(writeToFile_atomically_);
}

KALEON_CLASS(NSMutableData) {
    cls.method<&NSMutableData::mutableBytes>(mutableBytes_)
        .method<&NSMutableData::appendBytes_length>(appendBytes_length_)
        .method<&NSMutableData::appendData>(appendData_)
        .method<&NSMutableData::setLength>(setLength_);
}

namespace {

// Makes room for at least want bytes without changing the contents.
bool reserve(NSData* d, NSUInteger want) {
    if (want <= d->capacity) return true;
    // The old block stays in the object until realloc succeeds, so a failure leaves contents and
    // capacity as they were.
    auto* grown = static_cast<unsigned char*>(std::realloc(d->buffer, want));
    if (!grown) {
        std::printf("%s: out of memory for %lu bytes\n", class_getName(d->isa), want);
        return false;
    }
    d->buffer = grown;
    d->capacity = want;
    return true;
}

bool writeAll(int fd, const unsigned char* bytes, NSUInteger n) {
    // write may take fewer bytes than offered: if 4 of 10 go out, the loop offers the other 6. A
    // result of 0 counts as failure, or the loop might never end. With n at 0 a null buffer is
    // never touched.
    while (n > 0) {
        ssize_t w = ::write(fd, bytes, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        bytes += w;
        n -= static_cast<NSUInteger>(w);
    }
    return true;
}

NSData* copyInto(Class cls, const NSData* from) {
    return static_cast<NSData*>(send(send(cls, alloc_), initWithBytes_length_, from->buffer, from->used));
}

}  // namespace

NSData* NSData::data(Class self) { return static_cast<NSData*>(send(send(send(self, alloc_), init_), autorelease_)); }

NSData* NSData::dataWithBytes_length(Class self, const void* bytes, NSUInteger length) {
    return static_cast<NSData*>(send(send(send(self, alloc_), initWithBytes_length_, bytes, length), autorelease_));
}

NSData* NSData::dataWithContentsOfFile(Class self, NSString* path) {
    return static_cast<NSData*>(send(send(send(self, alloc_), initWithContentsOfFile_, path), autorelease_));
}

id NSData::init() { return this; }

NSData* NSData::initWithBytes_length(const void* bytes, NSUInteger length) {
    if (!bytes) length = 0;
    if (!resize(length)) {
        send(this, release_);
        return nullptr;
    }
    if (length) std::memcpy(buffer, bytes, length);
    return this;
}

NSData* NSData::initWithContentsOfFile(NSString* path) {
    int fd = path ? kaleon::openOutsideFile(kaleon::cString(path), kaleon::OutsideFileLimit) : -1;
    bool ok = fd >= 0 && kaleon::appendFileContents(this, fd, kaleon::OutsideFileLimit, nullptr);
    if (fd >= 0) ::close(fd);
    if (!ok) {
        send(this, release_);
        return nullptr;
    }
    return this;
}

void NSData::dealloc() {
    std::free(buffer);
    sendSuper<NSData>(this, dealloc_);
}

id NSData::copyWithZone(void*) {
    if (!isKindOfClass(kaleon::classOf<NSMutableData>())) return send(this, retain_);
    return copyInto(kaleon::classOf<NSData>(), this);
}

id NSData::mutableCopy() { return copyInto(kaleon::classOf<NSMutableData>(), this); }

const void* NSData::bytes() const { return used ? buffer : nullptr; }

NSUInteger NSData::length() const { return used; }

bool NSData::isEqualToData(NSData* other) const {
    return other && other->used == used && (used == 0 || std::memcmp(other->buffer, buffer, used) == 0);
}

bool NSData::resize(NSUInteger length) {
    // With capacity 100, a length of 120 asks for 200 and a length of 500 asks for exactly 500.
    // Shrinking keeps the block.
    if (length > capacity && !reserve(this, capacity * 2 > length ? capacity * 2 : length)) return false;
    // Also clears old bytes: after cutting 10 to 4 and growing back to 10, bytes 4 to 9 read as
    // zero.
    if (length > used) std::memset(buffer + used, 0, length - used);
    used = length;
    return true;
}

bool NSData::writeToFile_atomically(NSString* path, bool atomically) const {
    if (!path) {
        std::printf("-[NSData writeToFile:atomically:]: no path\n");
        return false;
    }
    const char* target = kaleon::cString(path);
    auto fail = [&](const char* what) {
        std::printf("-[NSData writeToFile:atomically:]: cannot %s %s: %s\n", what, target, std::strerror(errno));
        return false;
    };
    if (!atomically) {
        int fd = ::open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return fail("open");
        bool ok = writeAll(fd, buffer, used);
        // close can report a write error that came late, so it counts too.
        if (::close(fd) != 0) ok = false;
        return ok || fail("write");
    }
    // A new file beside the target, complete and on disk before it takes the target's name.
    std::string temporary = std::string(target) + ".XXXXXX";
    // Same directory as the target, because rename cannot cross file systems. mkstemp fills in the
    // XXXXXX within the string, which then holds the real name.
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) return fail("create a temporary file for");
    struct stat st;
    mode_t mode;
    if (::stat(target, &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // umask can only be read by setting it, so the old value goes straight back. A mask of 022
        // gives a new file 0644.
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = writeAll(fd, buffer, used) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temporary.c_str(), target) == 0) return true;
    // unlink may change errno, and fail prints the reason of the first failure.
    int saved = errno;
    ::unlink(temporary.c_str());
    errno = saved;
    return fail("write");
}

void* NSMutableData::mutableBytes() { return used ? buffer : nullptr; }

void NSMutableData::appendBytes_length(const void* bytes, NSUInteger length) {
    if (!bytes || length == 0) return;
    // bytes may point into this buffer, which may move.
    NSUInteger from = static_cast<const unsigned char*>(bytes) >= buffer &&
                              static_cast<const unsigned char*>(bytes) < buffer + used
                          ? static_cast<NSUInteger>(static_cast<const unsigned char*>(bytes) - buffer)
                          : NSNotFound;
    if (used + length > capacity && !reserve(this, capacity * 2 > used + length ? capacity * 2 : used + length)) return;
    // from is turned into a pointer again here, after any move. Appending 3 bytes from offset 2 of
    // a full 8-byte block grows it to 16 and copies from buffer + 2 to buffer + 8 in the new
    // block.
    std::memmove(buffer + used, from == NSNotFound ? bytes : buffer + from, length);
    used += length;
}

void NSMutableData::appendData(NSData* other) {
    // Works with other as the receiver itself: its length is passed by value before used changes,
    // and its buffer is seen as lying inside.
    if (other) appendBytes_length(other->buffer, other->used);
}

void NSMutableData::setLength(NSUInteger length) { resize(length); }
