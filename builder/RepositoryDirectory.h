// The directory side of the repository panel: the scan of the repository into module directories
// and their module files, and the watch that tells the panel when the repository changed.
#pragma once

#include <dirent.h>

#include <string>
#include <vector>

// Directory-scan filters. file_select accepts every entry whose name does not begin with ".";
// file_select2 also asks for ".dylib" anywhere in the name ("Panel.dylib", "Panel.dylib.old").
int file_select(const struct dirent* entry);
int file_select2(const struct dirent* entry);

namespace builder {

// One module directory of the repository with its module files, both in name order.
struct ModuleDirectory {
    std::string name;
    std::vector<std::string> files;
};

// The entries of directory accepted by filter, sorted by name; none when it cannot be read.
// directoriesOnly keeps the entries that are directories (a link to one counts).
std::vector<std::string> ScanDirectory(const std::string& directory, int (*filter)(const struct dirent*),
                                       bool directoriesOnly);

// The repository as the panel lists it: every directory not beginning with "." with the module
// files in it. Prints "No files in this directory" when the repository yields no entry at all
// (missing, unreadable or empty). repository ends in "/".
std::vector<ModuleDirectory> ScanRepository(const std::string& repository);

// A watch of one directory for entries created, deleted, moved and changed, polled without
// blocking. A directory that cannot be watched (missing, unreadable) is tried again at every
// poll, so that one created later is watched from then on; one that goes away while watched is
// dropped and tried again the same way.
class DirectoryWatch {
public:
    explicit DirectoryWatch(std::string directory);
    ~DirectoryWatch();
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;

    // True when the directory changed since the last poll, or went away, or could be watched
    // again after it could not; never waits.
    bool Changed();
    bool Watching() const { return watch_ >= 0; }
    const std::string& directory() const { return directory_; }

private:
    bool start();

    std::string directory_;
    int queue_ = -1;  // the inotify descriptor
    int watch_ = -1;  // the watch on directory_, -1 while it is not watched
};

}  // namespace builder
