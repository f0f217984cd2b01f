// kaleon-render: draws a construct-tree file and writes the picture.
//
//   kaleon-render <scene file> <out.png> [--size WxH] [--frames N] [--run-outside-modules]
//
// Loads the file's modules (from KALEON_REPOSITORY, by default /usr/local/Kaleon/Repository/;
// modules outside the repository are not loaded, unless --run-outside-modules says that the user
// agrees to run those the file names) and its trees into the world, runs the frame
// loop N times (3 by default; timers and behaviors run) in a window of W x H pixels (700 x 700 by
// default) and writes the last frame as a PNG. The display is KALEON_DISPLAY when set, else the
// headless one. Exit status: 0 when the picture was written from the whole scene; 1 with a line
// when it could not be written, the file could not be loaded, or objects of missing classes were
// left out (the picture is still written then); 2 for wrong arguments.
#include <kaleon/Kaleon.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const usage =
    "usage: kaleon-render <scene file> <out.png> [--size WxH] [--frames N] [--run-outside-modules]\n";

int refuse(const char* what, const char* value) {
    std::fprintf(stderr, "kaleon-render: %s \"%s\"\n%s", what, value, usage);
    return 2;
}

// A whole positive number no larger than limit; false otherwise.
bool positive(const char* text, long limit, long& out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end || errno || v <= 0 || v > limit) return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* scene = nullptr;
    const char* picture = nullptr;
    long width = 700, height = 700, frames = 3;
    bool runOutsideModules = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--run-outside-modules") {
            runOutsideModules = true;
        } else if (arg == "--size" || arg == "--frames") {
            if (i + 1 == argc) return refuse("a value is missing after", argv[i]);
            const char* value = argv[++i];
            if (arg == "--frames") {
                if (!positive(value, 100000, frames)) return refuse("--frames takes a positive count, not", value);
                continue;
            }
            const char* x = std::strchr(value, 'x');
            std::string w = x ? std::string(value, x) : "";
            if (!x || !positive(w.c_str(), 8192, width) || !positive(x + 1, 8192, height))
                return refuse("--size takes WxH in pixels (at most 8192 each), not", value);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return refuse("unknown option", argv[i]);
        } else if (!scene) {
            scene = argv[i];
        } else if (!picture) {
            picture = argv[i];
        } else {
            return refuse("one scene file and one picture only; extra argument", argv[i]);
        }
    }
    if (!scene || !picture) {
        std::fputs(usage, stderr);
        return 2;
    }

    if (!std::getenv("KALEON_DISPLAY")) setenv("KALEON_DISPLAY", "headless", 1);
    setenv("KALEON_SNAPSHOT", picture, 1);
    setenv("KALEON_SNAPSHOT_FRAMES", std::to_string(frames).c_str(), 1);
    initKaleon();
    SetWindowBounds(Rect{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)});
    SetRepository(kaleon::RepositorySetting());
    NSString* scenePath = send(kaleon::classOf<NSString>(), stringWithCString_encoding_, scene, NSASCIIStringEncoding);
    // A file names its modules; only the repository's are run, unless the user agrees to the others.
    LoadMode = runOutsideModules ? 1 : 0;
    if (runOutsideModules)
        for (const std::string& module : kaleon::outsideModules(scenePath)) kaleon::consentToModule(module);

    auto* file = static_cast<SavedFile*>(send(kaleon::alloc<SavedFile>(), initLoad_, scenePath));
    if (!file) {
        std::fprintf(stderr, "kaleon-render: %s could not be loaded (see the line above)\n", scene);
        return 1;
    }
    NSArray* objects = send(file, ObjectArray_);
    for (NSUInteger i = 1; i < send(objects, count_); ++i) {
        auto* c = static_cast<Construct*>(send(objects, objectAtIndex_, i));
        if (send(c, isKindOfClass_, kaleon::classOf<Construct>())) send(world, AddChild_, static_cast<Construct*>(send(c, retain_)));
    }
    bool whole = send(send(file, MissingClasses_), count_) == 0;

    StartKaleon();
    // The scene goes, then the file, which unloads the modules it loaded once their objects are gone.
    ReleaseWorld();
    send(file, release_);
    if (!kaleon::WrittenSnapshot()) {
        std::fprintf(stderr, "kaleon-render: no picture written to %s\n", picture);
        return 1;
    }
    if (!whole) {
        std::fprintf(stderr, "kaleon-render: %s drawn without the objects of classes that are not available\n", picture);
        return 1;
    }
    std::printf("kaleon-render: %s written (%ldx%ld, %ld frames)\n", picture, width, height, frames);
    return 0;
}
