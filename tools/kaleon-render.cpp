// kaleon-render: draws a construct-tree file and writes the picture.
//
//   kaleon-render <scene file> <out.png> [--size WxH] [--frames N] [--run-outside-modules]
//
// Relative paths of both files are taken from the current directory, as by any command-line tool
// (the library would look for a relative scene file in the repository). Loads the file's modules (from KALEON_REPOSITORY, by default /usr/local/Kaleon/Repository/;
// modules outside the repository are not loaded, unless --run-outside-modules says that the user
// agrees to run those the file names) and its trees into the world, runs the frame
// loop N times (3 by default; timers and behaviors run) in a window of W x H pixels (700 x 700 by
// default) and writes the last frame as a PNG. The display is KALEON_DISPLAY when set, else the
// headless one. Exit status: 0 when the picture was written from the whole scene; 1 with a line
// when it could not be written, the file could not be loaded, or objects of missing classes were
// left out (the picture is still written then); 2 for wrong arguments. --help prints what it
// takes.
#include <kaleon/Kaleon.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

const char* const usage =
    "usage: kaleon-render <scene file> <out.png> [--size WxH] [--frames N] [--run-outside-modules]\n";
void printHelp() {
    std::fputs(usage, stdout);
    std::printf(
        "Draws a scene file (a construct-tree file) headless and writes the last frame as a PNG.\n"
        "  <scene file>           the file to draw; a relative path is taken from the current directory\n"
        "  <out.png>              the picture to write, likewise\n"
        "  --size WxH             the window's size in pixels, at most 8192 each (700x700)\n"
        "  --frames N             frames run before the picture is taken, timers and behaviors acting (3)\n"
        "  --run-outside-modules  run the modules the file names outside the repository (you agree to them)\n"
        "The modules come from the repository KALEON_REPOSITORY (here %s);\n"
        "the display is KALEON_DISPLAY when set, else headless.\n"
        "Exit status: 0 drawn whole; 1 (with a line) when the file cannot be loaded, the picture cannot\n"
        "be written or objects were left out; 2 wrong arguments.\n",
        kaleon::RepositorySetting());
}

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

// path made absolute from the current directory (not resolved further: links stay as given);
// "" with a line when the current directory cannot be read.
std::string fromCurrentDirectory(const char* path) {
    std::error_code error;
    std::filesystem::path whole = std::filesystem::absolute(path, error);
    if (error) {
        std::fprintf(stderr, "kaleon-render: %s: the current directory cannot be read (%s)\n", path, error.message().c_str());
        return "";
    }
    return whole.string();
}

}  // namespace

int main(int argc, char** argv) {
    const char* scene = nullptr;
    const char* picture = nullptr;
    long width = 700, height = 700, frames = 3;
    bool runOutsideModules = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printHelp();
            return 0;
        } else if (arg == "--run-outside-modules") {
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
        std::fprintf(stderr, "%skaleon-render --help says more\n", usage);
        return 2;
    }
    std::string scenePathText = fromCurrentDirectory(scene), picturePath = fromCurrentDirectory(picture);
    if (scenePathText.empty() || picturePath.empty()) return 1;

    if (!std::getenv("KALEON_DISPLAY")) setenv("KALEON_DISPLAY", "headless", 1);
    setenv("KALEON_SNAPSHOT", picturePath.c_str(), 1);
    setenv("KALEON_SNAPSHOT_FRAMES", std::to_string(frames).c_str(), 1);
    initKaleon();
    SetWindowBounds(Rect{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)});
    SetRepository(kaleon::RepositorySetting());
    NSString* scenePath =
        send(kaleon::classOf<NSString>(), stringWithCString_encoding_, scenePathText.c_str(), NSASCIIStringEncoding);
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
