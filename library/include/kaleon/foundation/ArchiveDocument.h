// A keyed archive as one self-describing CBOR document, for programs that read archives as plain
// data (kaleon-archive-dump prints it as JSON). Archives are written with every key and class
// name once, in tables, and objects refer to them by index; the document spells them out in the
// layout of version 1: {"$archive": "KaleonKeyedArchive", "$version": 1, "$top": {key: value},
// "$objects": [{"$class": name, key: value, ...}]}, a reference as {"$ref": index}, a NaN other
// than the plain one as {"$float": bits} or {"$double": bits}. NSKeyedUnarchiver reads it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kaleon {
// The document of the archive in bytes[0, size); bytes that are no archive of a later version
// (already such a document, corrupt, or anything else) are answered as they are. None bytes: empty.
std::vector<uint8_t> archiveDocument(const uint8_t* bytes, size_t size);
}  // namespace kaleon
