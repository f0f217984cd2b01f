#include <kaleon/foundation/OutsideFile.h>

#include <kaleon/foundation/NSData.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kaleon {

namespace {

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "it is a directory";
    if (S_ISFIFO(mode)) return "it is a FIFO";
    if (S_ISCHR(mode)) return "it is a character device";
    if (S_ISBLK(mode)) return "it is a block device";
    if (S_ISSOCK(mode)) return "it is a socket";
    return "it is not a regular file";
}

int refuse(OutsideFileCheck* check, OutsideFileProblem problem, std::string reason) {
    if (check) *check = {problem, std::move(reason)};
    return -1;
}

}  // namespace

int openOutsideFile(const char* path, uint64_t limit, OutsideFileCheck* check) {
    if (check) *check = {};
    if (!path) return refuse(check, OutsideFileProblem::CannotOpen, "no path given");
    // Non-blocking, so that a FIFO without a writer does not hold the program here; the flag
    // is taken off again once the file is known to be a regular file.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return refuse(check, OutsideFileProblem::CannotOpen, std::strerror(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int error = errno;
        ::close(fd);
        return refuse(check, OutsideFileProblem::CannotOpen, std::strerror(error));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse(check, OutsideFileProblem::NotRegular, kindOf(st.st_mode));
    }
    if (static_cast<uint64_t>(st.st_size) > limit) {
        ::close(fd);
        return refuse(check, OutsideFileProblem::TooLarge,
                      "it is " + std::to_string(st.st_size) + " bytes long, more than the " + std::to_string(limit) +
                          " allowed");
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool appendFileContents(NSData* data, int fd, uint64_t limit, OutsideFileCheck* check) {
    auto fail = [&](OutsideFileProblem problem, std::string reason) {
        if (check) *check = {problem, std::move(reason)};
        return false;
    };
    struct stat st;
    // The size is a hint only: files under /proc report 0, and a file may change while read.
    uint64_t chunk = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) + 1 : 4096;
    chunk = std::min(chunk, limit + 1);
    const NSUInteger start = data->used;
    for (;;) {
        NSUInteger at = data->used;
        if (!data->resize(at + chunk)) return fail(OutsideFileProblem::ReadFailed, "out of memory");
        ssize_t n = ::read(fd, data->buffer + at, chunk);
        int error = errno;
        data->resize(at + static_cast<NSUInteger>(n > 0 ? n : 0));
        if (n < 0 && error == EINTR) continue;
        if (n < 0) return fail(OutsideFileProblem::ReadFailed, std::string("reading it failed: ") + std::strerror(error));
        if (n == 0) return true;
        if (data->used - start > limit)
            return fail(OutsideFileProblem::TooLarge,
                        "it grew past the " + std::to_string(limit) + " bytes allowed while it was read");
        // Room left from the size hint first (a file of the size it said ends with a read of
        // that room giving nothing), then as much again as held.
        chunk = data->capacity > data->used ? data->capacity - data->used : std::max<NSUInteger>(data->used, 4096);
    }
}

NSData* readOutsideFile(const char* path, uint64_t limit, OutsideFileCheck* check) {
    int fd = openOutsideFile(path, limit, check);
    if (fd < 0) return nullptr;
    auto* data = static_cast<NSData*>(send(kaleon::alloc<NSData>(), init_));
    bool ok = data && appendFileContents(data, fd, limit, check);
    ::close(fd);
    if (!ok) {
        send(data, release_);
        return nullptr;
    }
    return data;
}

}  // namespace kaleon
