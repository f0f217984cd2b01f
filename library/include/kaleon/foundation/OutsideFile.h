// Files from outside: files a user hands us and files another file names (scene files, meshes,
// material libraries, pictures, fonts, modules). They are read only when they are regular files
// no larger than the caller's limit: a FIFO would block the program, a device such as /dev/zero
// would be read until memory runs out, and a directory is no file at all.
//
// Every reader of such a file opens it through openOutsideFile (or readOutsideFile), never with
// open/fopen of its own.
#pragma once

#include <cstdint>
#include <string>

struct NSData;

namespace kaleon {

// The largest file read unless a caller says otherwise.
inline constexpr uint64_t OutsideFileLimit = uint64_t{1} << 30;

// Why a file was not opened or read.
enum class OutsideFileProblem {
    None,        // opened (and read)
    CannotOpen,  // missing, no permission...: the system refused it
    NotRegular,  // a directory, a FIFO, a device or a socket
    TooLarge,    // larger than the limit (or grew past it while read)
    ReadFailed,  // an error while reading
};

struct OutsideFileCheck {
    OutsideFileProblem problem = OutsideFileProblem::None;
    std::string reason;  // for a line: "it is a FIFO", "No such file or directory", ...
    explicit operator bool() const { return problem == OutsideFileProblem::None; }
};

// Opens path for reading when it is a regular file (links followed) of at most limit bytes.
// Answers a descriptor the caller closes, or -1 with the problem in check. Opening never blocks.
// None path: -1, CannotOpen.
int openOutsideFile(const char* path, uint64_t limit, OutsideFileCheck* check = nullptr);

// Appends what is left to read from fd to data; false (the problem in check) on a read error or
// when more than limit bytes come.
bool appendFileContents(NSData* data, int fd, uint64_t limit, OutsideFileCheck* check = nullptr);

// The whole file at path, as openOutsideFile allows it, in a new NSData (owned by the caller);
// none with the problem in check. A file whose size is not known in advance (under /proc, say)
// is read to its end, up to limit bytes.
NSData* readOutsideFile(const char* path, uint64_t limit, OutsideFileCheck* check = nullptr);

}  // namespace kaleon
