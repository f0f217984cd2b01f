/*
 * Finds resource files below the Contents/Resources folder of a bundle directory. The path is
 * fixed when a bundle is made with initWithPath; the shared main bundle instead follows
 * KALEON_BUNDLE, or the program's own directory while that is unset or empty. Paths are stored
 * without trailing slashes, and pathForResource builds on that before it asks the file system.
 */
#include <kaleon/foundation/NSBundle.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

KALEON_CLASS(NSBundle) {
    cls.ivar("path", &NSBundle::path)
        .classMethod<&NSBundle::mainBundle>(mainBundle_)
        .classMethod<&NSBundle::bundleWithPath>(bundleWithPath_)
        .method<&NSBundle::initWithPath>(initWithPath_)
        .method<&NSBundle::dealloc>(dealloc_)
        .method<&NSBundle::bundlePath>(bundlePath_)
        .method<&NSBundle::resourcePath>(resourcePath_)
        .method<&NSBundle::pathForResource_ofType_inDirectory>(pathForResource_ofType_inDirectory_);
}

namespace {

std::string programDirectory() {
    std::string exe(4096, '\0');
    // readlink adds no terminator and cuts a long path silently, so a result that fills the buffer
    // is not used.
    ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
    if (n <= 0 || static_cast<size_t>(n) >= exe.size()) return ".";
    exe.resize(static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    // /usr/bin/app gives /usr/bin, and /app gives / rather than an empty string.
    return slash == 0 ? "/" : slash == std::string::npos ? "." : exe.substr(0, slash);
}

std::string withoutTrailingSlash(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

NSString* owned(const std::string& s) {
    return static_cast<NSString*>(
        send(kaleon::alloc<NSString>(), initWithCString_encoding_, s.c_str(), NSASCIIStringEncoding));
}

}  // namespace

NSBundle* NSBundle::mainBundle(Class) {
    static std::mutex lock;
    static NSBundle* main;
    // It starts unequal to the empty string, so the first call makes a path even with the variable
    // unset.
    static std::string madeFrom = "\x01";  // the setting the path was last made from
    std::lock_guard<std::mutex> hold(lock);
    const char* setting = std::getenv("KALEON_BUNDLE");
    std::string now = setting && *setting ? setting : "";
    if (!main) main = static_cast<NSBundle*>(send(kaleon::alloc<NSBundle>(), init_));
    if (main && now != madeFrom) {
        // bundlePath hands out this same string without a retain, so a caller that keeps it across
        // a change of the setting needs its own.
        send(main->path, release_);
        main->path = owned(withoutTrailingSlash(now.empty() ? programDirectory() : now));
        madeFrom = now;
    }
    return main;
}

NSBundle* NSBundle::bundleWithPath(Class self, NSString* path) {
    return static_cast<NSBundle*>(send(send(send(self, alloc_), initWithPath_, path), autorelease_));
}

NSBundle* NSBundle::initWithPath(NSString* p) {
    if (!p) {
        send(this, release_);
        return nullptr;
    }
    path = owned(withoutTrailingSlash(kaleon::cString(p)));
    return this;
}

void NSBundle::dealloc() {
    send(path, release_);
    sendSuper<NSBundle>(this, dealloc_);
}

NSString* NSBundle::bundlePath() const { return path; }

NSString* NSBundle::resourcePath() const {
    return send(path, stringByAppendingPathComponent_, kaleon::str("Contents/Resources"));
}

// With path /opt/App, name icon, type png and directory images/ this looks for
// /opt/App/Contents/Resources/images/icon.png. An empty type or directory counts as none.
NSString* NSBundle::pathForResource_ofType_inDirectory(NSString* name, NSString* type, NSString* directory) const {
    if (!name || !path) return nullptr;
    std::string file = withoutTrailingSlash(kaleon::cString(path));
    if (file != "/") file += '/';
    file += "Contents/Resources/";
    if (directory && send(directory, length_) > 0) file += withoutTrailingSlash(kaleon::cString(directory)) + "/";
    file += kaleon::cString(name);
    if (type && send(type, length_) > 0) file += std::string(".") + kaleon::cString(type);
    struct stat st;
    if (::stat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return nullptr;
    return send(kaleon::classOf<NSString>(), stringWithCString_encoding_, file.c_str(), NSASCIIStringEncoding);
}
