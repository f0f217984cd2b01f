/*
 * Lays out small bundle trees in the temporary folder and checks which paths NSBundle reports for
 * them. One test covers lookup by name, type and subdirectory below Contents/Resources. The other
 * covers the main bundle, whose path follows the KALEON_BUNDLE environment variable; that variable
 * is shared by the whole process, so the test clears it before and after use.
 */
#include "FoundationTest.h"

#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

using Bundles = FoundationTest;

TEST_F(Bundles, ResourcesUnderContentsResources) {
    fs::create_directories(dir() + "/Contents/Resources/Skies");
    std::ofstream(dir() + "/Contents/Resources/Skies/U.jpg") << "x";
    std::ofstream(dir() + "/Contents/Resources/README") << "x";
    fs::create_directories(dir() + "/Contents/Resources/Folder.jpg");

    // The path is given with a trailing slash, and bundlePath_ must come back without it.
    NSBundle* b = send(kaleon::classOf<NSBundle>(), bundleWithPath_, S((dir() + "/").c_str()));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(text(send(b, bundlePath_)), dir());
    EXPECT_EQ(text(send(b, resourcePath_)), dir() + "/Contents/Resources");

    struct Case {
        const char* name;
        const char* type;
        const char* directory;
        std::string expected;  // empty: none
    };
    // A null or empty type adds no dot to the name, and a null or empty directory means Resources
    // itself. The search does not descend: U.jpg lies in Skies, so asking without a directory
    // finds nothing.
    const Case cases[] = {
        {"U", "jpg", "Skies", dir() + "/Contents/Resources/Skies/U.jpg"},
        {"U", "jpg", "Skies/", dir() + "/Contents/Resources/Skies/U.jpg"},
        {"README", nullptr, nullptr, dir() + "/Contents/Resources/README"},
        {"README", "", "", dir() + "/Contents/Resources/README"},
        {"D", "jpg", "Skies", ""},
        {"U", "png", "Skies", ""},
        {"U", "jpg", nullptr, ""},
        {"Folder", "jpg", nullptr, ""},  // a directory is not a resource
        {nullptr, "jpg", "Skies", ""},
    };
    for (const Case& c : cases) {
        NSString* found = send(b, pathForResource_ofType_inDirectory_, c.name ? S(c.name) : nullptr,
                               c.type ? S(c.type) : nullptr, c.directory ? S(c.directory) : nullptr);
        EXPECT_EQ(found ? text(found) : "", c.expected) << (c.name ? c.name : "none") << "." << (c.type ? c.type : "");
    }
}

TEST_F(Bundles, MainBundleIsTheProgramsDirectoryUnlessSet) {
    // The link /proc/self/exe names the running program on Linux, which gives the expected path
    // without asking NSBundle.
    std::string exe = fs::read_symlink("/proc/self/exe").parent_path();
    ::unsetenv("KALEON_BUNDLE");
    NSBundle* main = send(kaleon::classOf<NSBundle>(), mainBundle_);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(text(send(main, bundlePath_)), exe);

    ::setenv("KALEON_BUNDLE", (dir() + "/").c_str(), 1);
    // The main bundle stays one object while its path changes, so a pointer obtained earlier sees
    // the new directory too.
    EXPECT_EQ(send(kaleon::classOf<NSBundle>(), mainBundle_), main);
    EXPECT_EQ(text(send(main, bundlePath_)), dir());
    // The folder and file are made after the bundle already has this path, so lookup has to
    // consult the disk when asked.
    fs::create_directories(dir() + "/Contents/Resources");
    std::ofstream(dir() + "/Contents/Resources/N.jpg") << "x";
    EXPECT_EQ(text(send(main, pathForResource_ofType_inDirectory_, S("N"), S("jpg"), nullptr)),
              dir() + "/Contents/Resources/N.jpg");
    ::unsetenv("KALEON_BUNDLE");
    EXPECT_EQ(text(send(send(kaleon::classOf<NSBundle>(), mainBundle_), bundlePath_)), exe);
}
