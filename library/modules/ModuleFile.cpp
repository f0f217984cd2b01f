/*
 * Judges from the ELF header and program headers whether a block of bytes or a file can be a
 * shared library for the machine libKaleon itself was built for. Both entry points hand their size
 * and a reading function to one template, so memory and disk go through the same checks. The
 * answer is the first problem found, worded to follow a subject such as the file's name, or an
 * empty string when none is found. The contents of the segments are not read, only their places
 * and sizes.
 */
#include "modules/ModuleFile.h"

#include <kaleon/foundation/OutsideFile.h>

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

// The ELF header of libKaleon itself (set by the linker): modules must be built for its machine.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((visibility("hidden")));

namespace kaleon {

namespace {

std::string number(uint64_t n) { return std::to_string(n); }

// The checks, over a file of size bytes whose bytes read(offset, length, into) copies (false when
// it cannot).
template <class Read>
std::string imageProblem(uint64_t size, Read read) {
    Elf64_Ehdr header;
    if (size < sizeof header)
        return "it is " + number(size) + " bytes long, too short for an ELF header (" + number(sizeof header) + " bytes)";
    if (!read(0, sizeof header, &header)) return "its ELF header cannot be read";
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return "it is not an ELF file";
    if (header.e_ident[EI_CLASS] != ELFCLASS64) return "it is not a 64-bit ELF file";
    // Must come before the fields wider than a byte are used: they are read in this machine's byte
    // order.
    if (header.e_ident[EI_DATA] != __ehdr_start.e_ident[EI_DATA]) return "its byte order is not this machine's";
    if (header.e_type != ET_DYN) return "it is not a shared object (ELF type " + number(header.e_type) + ")";
    if (header.e_machine != __ehdr_start.e_machine)
        return "it is built for another machine (ELF machine " + number(header.e_machine) + ", this one is " +
               number(__ehdr_start.e_machine) + ")";
    // PN_XNUM marks a count too large for e_phnum, which is refused here; the table read below
    // therefore stays under 4 MB.
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 || header.e_phnum == PN_XNUM)
        return "its ELF header describes no usable program headers";
    uint64_t tableSize = uint64_t{header.e_phnum} * sizeof(Elf64_Phdr);
    // Subtracting from size, once e_phoff is known to lie within it, keeps a huge offset from
    // wrapping round. With size 1000, e_phoff 900 and 3 headers of 56 bytes, 168 > 100 fails: the
    // table would end at 1068.
    if (header.e_phoff > size || tableSize > size - header.e_phoff)
        return "it is " + number(size) + " bytes long, but its program headers end at byte " +
               number(header.e_phoff + tableSize) + " (the file is cut short or corrupt)";
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    if (!read(header.e_phoff, tableSize, segments.data())) return "its program headers cannot be read";
    bool loadable = false, dynamic = false;
    for (size_t i = 0; i < segments.size(); ++i) {
        const Elf64_Phdr& s = segments[i];
        // Applies to segments of every type, not just the loadable ones.
        if (s.p_offset > size || s.p_filesz > size - s.p_offset)
            return "it is " + number(size) + " bytes long, but its segment " + number(i) + " ends at byte " +
                   number(s.p_offset + s.p_filesz) + " (the file is cut short or corrupt)";
        if (s.p_type == PT_LOAD) {
            loadable = true;
            // Fewer bytes in the file than in memory is normal: the loader fills the rest with
            // zeros, as for uninitialised data.
            if (s.p_filesz > s.p_memsz) return "its segment " + number(i) + " holds more bytes than it maps";
        }
        dynamic = dynamic || s.p_type == PT_DYNAMIC;
    }
    if (!loadable) return "it has no loadable segment";
    if (!dynamic) return "it has no dynamic section: it is no shared library";
    return "";
}

}  // namespace

std::string moduleImageProblem(const unsigned char* bytes, size_t size) {
    // A null pointer counts as an empty image, so the header size check answers before anything is
    // copied.
    if (!bytes) size = 0;
    return imageProblem(size, [&](uint64_t offset, uint64_t length, void* into) {
        if (offset > size || length > size - offset) return false;
        std::memcpy(into, bytes + offset, length);
        return true;
    });
}

std::string moduleFileProblem(const char* path) {
    OutsideFileCheck check;
    int fd = openOutsideFile(path, ModuleFileLimit, &check);
    // A file that cannot be opened also gives the empty string, so an empty answer does not prove
    // that the file was examined.
    if (fd < 0) return check.problem == OutsideFileProblem::CannotOpen ? std::string() : check.reason;
    off_t end = ::lseek(fd, 0, SEEK_END);
    std::string problem =
        end < 0 ? std::string("its size cannot be read: ") + std::strerror(errno)
                : imageProblem(static_cast<uint64_t>(end), [&](uint64_t offset, uint64_t length, void* into) {
                      auto* at = static_cast<char*>(into);
                      while (length > 0) {
                          ssize_t n = ::pread(fd, at, length, static_cast<off_t>(offset));
                          // A signal interrupted the read before any byte arrived; the same range
                          // is tried again.
                          if (n < 0 && errno == EINTR) continue;
                          // Zero means the file ended early, for instance because it shrank after
                          // its size was taken.
                          if (n <= 0) return false;
                          // pread may deliver less than asked, so the target, offset and remaining
                          // length advance together until the range is complete.
                          at += n;
                          offset += static_cast<uint64_t>(n);
                          length -= static_cast<uint64_t>(n);
                      }
                      return true;
                  });
    ::close(fd);
    return problem;
}

}  // namespace kaleon
