// What the loader checks in a module file before the dynamic loader maps it. The loader maps a
// file's segments as its program headers say; a file cut short (a copy that did not finish, a
// build that crashed) leaves them past the file's end, and the first touch of such a page kills
// the program with SIGBUS inside dlopen. So: a regular file (kaleon/foundation/OutsideFile.h), a
// complete 64-bit ELF header of a shared object for this machine, and program headers and
// segments that lie within the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kaleon {

// The largest module file opened.
inline constexpr uint64_t ModuleFileLimit = uint64_t{1} << 30;

// Why the bytes of a whole module file cannot be opened as a module; empty when they can.
// (For files in memory: the tests and the fuzzer.)
std::string moduleImageProblem(const unsigned char* bytes, size_t size);

// Why the file at path cannot be opened as a module; empty when it can, and empty when it cannot
// be opened at all (the dynamic loader then says why, as for any missing file).
std::string moduleFileProblem(const char* path);

}  // namespace kaleon
