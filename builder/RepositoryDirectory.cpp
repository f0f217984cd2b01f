/*
 * Lists directories with scandir and polls one directory for changes through inotify.
 * ScanRepository uses ScanDirectory first on the repository and then inside each module directory.
 * DirectoryWatch works apart from the scans: it tells that something changed but not what, so its
 * caller has to scan again.
 */
#include "RepositoryDirectory.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int file_select(const struct dirent* entry) { return entry->d_name[0] != '.'; }

int file_select2(const struct dirent* entry) {
    return entry->d_name[0] != '.' && std::strstr(entry->d_name, ".dylib") != nullptr;
}

namespace builder {

namespace {

bool isDirectory(const std::string& directory, const struct dirent* entry) {
    // The type scandir delivers settles plain cases without a system call. An unknown type, which
    // some file systems report, and a link need stat, which follows the link to its target.
    if (entry->d_type == DT_DIR) return true;
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
    struct stat st;
    return stat((directory + entry->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<std::string> ScanDirectory(const std::string& directory, int (*filter)(const struct dirent*),
                                       bool directoriesOnly) {
    std::string prefix = directory.empty() || directory.back() == '/' ? directory : directory + "/";
    struct dirent** entries = nullptr;
    // A failed scan returns -1, so the loop is skipped and the list comes back empty.
    int n = scandir(prefix.c_str(), &entries, filter, alphasort);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
        if (!directoriesOnly || isDirectory(prefix, entries[i])) names.emplace_back(entries[i]->d_name);
        std::free(entries[i]);
    }
    std::free(entries);
    return names;
}

std::vector<ModuleDirectory> ScanRepository(const std::string& repository) {
    // This first scan takes plain files too: a repository holding only those gives no modules, but
    // no message either.
    std::vector<std::string> all = ScanDirectory(repository, file_select, false);
    if (all.empty()) {
        std::printf("No files in this directory\n");
        std::fflush(stdout);
        return {};
    }
    std::vector<ModuleDirectory> modules;
    for (std::string& name : ScanDirectory(repository, file_select, true))
        modules.push_back({name, ScanDirectory(repository + name, file_select2, false)});
    return modules;
}

DirectoryWatch::DirectoryWatch(std::string directory) : directory_(std::move(directory)) {
    queue_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    start();
}

DirectoryWatch::~DirectoryWatch() {
    if (queue_ >= 0) close(queue_);
}

bool DirectoryWatch::start() {
    if (queue_ < 0) return false;
    // IN_ONLYDIR makes the call fail when the path names something other than a directory. inotify
    // does not descend, so events cover the directory and its direct entries.
    watch_ = inotify_add_watch(queue_, directory_.c_str(),
                               IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_MODIFY |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    return watch_ >= 0;
}

bool DirectoryWatch::Changed() {
    if (queue_ < 0) return false;
    if (watch_ < 0) return start();  // there now: list what it holds
    bool changed = false;
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
        ssize_t n = read(queue_, buffer, sizeof buffer);
        if (n <= 0) break;  // EAGAIN: nothing more pending
        for (char* p = buffer; p < buffer + n;) {
            auto* event = reinterpret_cast<struct inotify_event*>(p);
            // Events still queued for a dropped watch carry its old number and are passed over.
            if (event->wd == watch_) {
                changed = true;
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                    // A watch follows a moved directory to its new name, so it is removed by hand;
                    // IN_IGNORED means the kernel has already removed it.
                    if (!(event->mask & IN_IGNORED)) inotify_rm_watch(queue_, watch_);
                    watch_ = -1;  // gone or moved away: watch the path again when it is back
                }
            }
            // Records vary in length: len counts the padded name after the fixed part, so 16 bytes
            // plus a len of 16 steps 32 bytes on.
            p += sizeof(struct inotify_event) + event->len;
        }
    }
    return changed;
}

}  // namespace builder
