// A program outside the tree, compiled against the installed Kaleon through pkg-config:
//   load-module <repository> <module path> <class>
// loads the module and prints the class's superclass and the libKaleon file it runs on.
// Exit status 0 when the module loaded and defines the class, 1 otherwise.
#include <kaleon/Kaleon.h>

#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: load-module <repository> <module path> <class>\n");
        return 2;
    }
    Dl_info library{};
    dladdr(reinterpret_cast<void*>(&LoadObject), &library);
    std::printf("load-module: libKaleon %s\n", library.dli_fname ? library.dli_fname : "(unknown)");

    SetRepository(argv[1]);
    if (!LoadObject(argv[2])) {
        std::printf("load-module: %s not loaded\n", argv[2]);
        return 1;
    }
    Class cls = objc_getClass(argv[3]);
    if (!cls) {
        std::printf("load-module: %s loaded but defines no class %s\n", argv[2], argv[3]);
        return 1;
    }
    std::printf("load-module: %s loaded, class %s of %s\n", argv[2], class_getName(cls),
                class_getName(class_getSuperclass(cls)));
    UnLoadObject(argv[2]);
    return 0;
}
