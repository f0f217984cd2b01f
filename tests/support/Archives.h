// Archives for tests: an object written into a keyed archive in memory and decoded back, as a
// file or a reload brings it.
#pragma once

#include <kaleon/Kaleon.h>

namespace kaleon::test {

// object archived under "root" and decoded again: the decoded object (the caller's reference),
// or none when the archive does not decode.
inline id throughArchive(id object) {
    auto* data = kaleon::make<NSMutableData>();
    auto* archiver = send(kaleon::alloc<NSKeyedArchiver>(), initForWritingWithMutableData_, data);
    send(archiver, encodeObject_forKey_, object, kaleon::str("root"));
    send(archiver, finishEncoding_);
    send(archiver, release_);
    auto* unarchiver = send(kaleon::alloc<NSKeyedUnarchiver>(), initForReadingWithData_, data);
    id decoded = unarchiver ? send(send(unarchiver, decodeObjectForKey_, kaleon::str("root")), retain_) : nullptr;
    send(unarchiver, release_);
    send(data, release_);
    return decoded;
}

}  // namespace kaleon::test
