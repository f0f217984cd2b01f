// Files for tests: whole files read back, programs run with their output captured, and archives
// printed as JSON by kaleon-archive-dump.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace kaleon::test {

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct Run {
    int status = -1;     // the exit status; -1 when the program did not exit normally
    std::string output;  // standard output (and standard error when asked)
};

// Runs a shell command line and captures what it prints.
inline Run run(const std::string& command) {
    Run r;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.output.append(buffer, n);
    int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The archive (or construct-tree file) at path as kaleon-archive-dump prints it.
inline std::string dumpArchive(const std::string& path) {
    return run(std::string(KALEON_ARCHIVE_DUMP) + " '" + path + "'").output;
}

}  // namespace kaleon::test
