// Meshes: an OBJ file and the material library it may name ("mtllib m.mtl"), loaded and drawn.
// The input is the OBJ text, then optionally a line "#MTL" and the library's text. Textures
// the library names come from a small picture beside them ("p.png").
#include "Fuzzing.h"

#include "../../../Repository/Constructs/PolyModel/PolyModel.h"
#include "support/Pictures.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string directory;

void writeFile(const std::string& path, const char* bytes, size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    while (size > 0) {
        ssize_t n = ::write(fd, bytes, size);
        if (n <= 0) std::abort();
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    ::close(fd);
}

void start() {
    static bool started = [] {
        kaleon::fuzz::startLibrary();
        SetRepository(KALEON_BUILD_REPOSITORY);
        if (!LoadObject("PolyModel/PolyModel.dylib")) std::abort();
        char pattern[] = "/tmp/kaleon-fuzz-obj-XXXXXX";
        if (!::mkdtemp(pattern)) std::abort();
        directory = pattern;
        std::vector<unsigned char> png =
            kaleon::test::encodePNG(2, 2, std::vector<kaleon::test::RGBA>(4, {255, 128, 0, 255}), PNG_COLOR_TYPE_RGB, 8, false);
        kaleon::test::writeFile(directory + "/p.png", png);
        return true;
    }();
    (void)started;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    start();
    const char* text = reinterpret_cast<const char*>(data);
    const char* separator = static_cast<const char*>(memmem(text, size, "\n#MTL\n", 6));
    size_t objSize = separator ? static_cast<size_t>(separator - text) + 1 : size;
    writeFile(directory + "/m.obj", text, objSize);
    if (separator) writeFile(directory + "/m.mtl", separator + 6, size - objSize - 5);
    else ::unlink((directory + "/m.mtl").c_str());

    NSAutoreleasePool* pool = kaleon::make<NSAutoreleasePool>();
    auto* model = static_cast<PolyModel*>(send(objc_getClass("PolyModel"), new_));
    send(model, LoadObj_, kaleon::str((directory + "/m.obj").c_str()));
    send(model, Draw_, 0);
    send(model, Width_);
    send(model, release_);
    send(pool, release_);
    return 0;
}
