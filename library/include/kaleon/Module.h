// What a module's source file ends with: KALEON_MODULE, its load and unload hooks, the
// registration of its classes and the stamp of the library's class layouts it was built against.
// Only modules include it (through it, every class of the library, for the layout table).
#pragma once

#include <kaleon/Layouts.h>
#include <kaleon/modules/SharedObject.h>

// The module's hooks and class registration; the last thing in the module's source file (so that
// everything the file defines is set up before the load hook runs). The dependencies are module
// paths, loaded in the order given. The layout table the module was compiled with is compared
// with the library's before the load hook may run.
#define KALEON_MODULE(Name, ...)                                                                      \
    static void kaleonModuleClasses_##Name(::kaleon::ModuleClasses& module);                          \
    static const char* const kaleonModuleDependencies_##Name[] = {__VA_ARGS__ __VA_OPT__(, ) nullptr}; \
    static const char kaleonModuleOwner_##Name = 0;                                                   \
    extern "C" __attribute__((visibility("default"))) void initKaleonModule##Name() {                 \
        ::kaleon::initModule(#Name, kaleonModuleDependencies_##Name, &kaleonModuleClasses_##Name,      \
                             &kaleonModuleOwner_##Name);                                              \
    }                                                                                                 \
    extern "C" __attribute__((visibility("default"))) void finiKaleonModule##Name() {                 \
        ::kaleon::finiModule(#Name, kaleonModuleDependencies_##Name, &kaleonModuleOwner_##Name);      \
    }                                                                                                 \
    static constexpr auto kaleonModuleLayouts_##Name = ::kaleon::libraryLayouts();                  \
    static ::kaleon::ModuleHooks kaleonModuleHooks_##Name(                                            \
        #Name, &initKaleonModule##Name, &finiKaleonModule##Name,                                      \
        ::kaleon::FirstLayoutDifference(kaleonModuleLayouts_##Name.data(), kaleonModuleLayouts_##Name.size())); \
    static void kaleonModuleClasses_##Name([[maybe_unused]] ::kaleon::ModuleClasses& module)
