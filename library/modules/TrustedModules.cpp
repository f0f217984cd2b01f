// Module files agreed to: canonical paths, content hashes, this run's consent and the trust list.
#include <kaleon/modules/TrustedModules.h>

#include <kaleon/modules/SharedObject.h>
#include <kaleon/foundation/NSData.h>
#include <kaleon/foundation/NSLog.h>
#include <kaleon/foundation/OutsideFile.h>

#include <nettle/sha2.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using kaleon::sayProblem;

namespace {

// path -> content hash, for this run.
std::map<std::string, std::string>& consented() {
    static std::map<std::string, std::string> modules;
    return modules;
}

// The trust list's entries, path -> content hash; empty when there is none.
std::map<std::string, std::string> readTrustList() {
    std::map<std::string, std::string> entries;
    std::string list = kaleon::trustListPath();
    if (list.empty()) return entries;
    NSData* bytes = kaleon::readOutsideFile(list.c_str(), 1 << 24);
    if (!bytes) return entries;
    // The string copies the bytes by length, so the buffer needs no terminating null and can be
    // released before the lines are read.
    std::istringstream lines(std::string(reinterpret_cast<const char*>(bytes->buffer), bytes->used));
    send(bytes, release_);
    std::string line;
    while (std::getline(lines, line)) {
        size_t space = line.find(' ');
        // A SHA-256 hash is 64 hex digits, so the first space must be at index 64, and a size over
        // 65 leaves at least one character of path. Other lines are skipped; spaces within the
        // path do no harm.
        if (space == 64 && line.size() > 65) entries[line.substr(65)] = line.substr(0, 64);
    }
    return entries;
}

}  // namespace

std::string kaleon::canonicalPath(const char* path) {
    if (!path) return "";
    char resolved[PATH_MAX];
    // realpath resolves links and fails for a file that does not exist, which gives the empty
    // string here.
    return ::realpath(path, resolved) ? resolved : "";
}

// Compares text only, so canonical must come from canonicalPath: links or ".." left in it would
// make the answer meaningless.
bool kaleon::insideRepository(const std::string& canonical) {
    if (canonical.empty() || !repositorypath[0]) return false;
    std::string repository = canonicalPath(repositorypath);
    if (repository.empty()) return false;
    // Without the closing slash a repository /m/Repo would also match /m/Repo2/a.
    if (repository.back() != '/') repository += '/';
    return canonical.size() > repository.size() && canonical.compare(0, repository.size(), repository) == 0;
}

// Hashes the content block by block, so the file is not held in memory. An empty result means it
// could not be opened or read to its end.
std::string kaleon::contentHash(const std::string& path) {
    OutsideFileCheck check;
    int fd = openOutsideFile(path.c_str(), OutsideFileLimit, &check);
    if (fd < 0) return "";
    sha256_ctx context;
    sha256_init(&context);
    unsigned char block[1 << 16];
    bool whole = true;
    for (;;) {
        ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) whole = false;
        if (n <= 0) break;
        sha256_update(&context, static_cast<size_t>(n), block);
    }
    ::close(fd);
    if (!whole) return "";
    unsigned char digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    std::string hex;
    char pair[3];
    for (unsigned char byte : digest) {
        // Two digits for each byte, 10 becoming "0a", keep the hash at the 64 characters
        // readTrustList expects.
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

std::string kaleon::trustListPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return std::string(config) + "/kaleon/trusted-modules";
    const char* home = std::getenv("HOME");
    return home && home[0] ? std::string(home) + "/.config/kaleon/trusted-modules" : "";
}

bool kaleon::trustModule(const std::string& canonical) {
    std::string list = trustListPath();
    std::string hash = contentHash(canonical);
    if (list.empty() || hash.empty()) {
        sayProblem("trustModule: %s is not put into the trust list: %s\n", canonical.c_str(),
            list.empty() ? "neither XDG_CONFIG_HOME nor HOME is set" : "the file cannot be read");
        return false;
    }
    std::map<std::string, std::string> entries = readTrustList();
    // Replaces the hash of a path already listed; the other entries are written back as they were
    // read.
    entries[canonical] = hash;
    // Written beside the list and renamed over it, so that a failed write leaves the old list.
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(fs::path(list).parent_path(), ec);
    std::string written = list + ".new";
    {
        std::ofstream out(written, std::ios::trunc);
        for (const auto& [path, digest] : entries) out << digest << ' ' << path << '\n';
        // Also catches a file that did not open, since the stream is then already in a failed
        // state. The block closes the stream before the rename.
        if (!out.flush()) ec = std::make_error_code(std::errc::io_error);
    }
    if (!ec) fs::rename(written, list, ec);
    if (ec) {
        fs::remove(written);
        sayProblem("trustModule: the trust list %s cannot be written: %s\n", list.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

// Lasts for this run only; a file that cannot be hashed leaves the map as it was.
void kaleon::consentToModule(const std::string& canonical) {
    if (std::string hash = contentHash(canonical); !hash.empty()) consented()[canonical] = hash;
}

// Hashes the file anew at each call, so a file changed after it was agreed to no longer matches.
bool kaleon::moduleConsented(const std::string& canonical) {
    if (canonical.empty()) return false;
    std::string hash = contentHash(canonical);
    if (hash.empty()) return false;
    auto agreed = consented().find(canonical);
    // A differing hash here is not final: the trust list may hold the current one.
    if (agreed != consented().end() && agreed->second == hash) return true;
    std::map<std::string, std::string> trusted = readTrustList();
    auto listed = trusted.find(canonical);
    return listed != trusted.end() && listed->second == hash;
}
