// The module loader, with the small modules of tests/modules: Leaf (no dependencies; a variant
// build answers 2 instead of 1), Mid (a subclass of Leaf's class; loads Leaf), Top (loads Mid,
// then Leaf), and Ping and Pong, which load each other.
#include <kaleon/Kaleon.h>
#include <kaleon/Layouts.h>

#include "modules/Leaf/Leaf.h"

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string testRepository = KALEON_TEST_REPOSITORY;
const std::string variantRepository = testRepository + "../RepositoryVariant/";

std::string captured(const std::function<void()>& run) {
    testing::internal::CaptureStdout();
    run();
    return testing::internal::GetCapturedStdout();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

unsigned long loads(SharedObject* so) { return send(so, retainCount_); }

bool codeIsMapped(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

// Puts a copy of from at to the way a linker does: a new file renamed over the old one.
void install(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::path fresh = to.string() + ".new";
    fs::copy_file(from, fresh, fs::copy_options::overwrite_existing);
    fs::rename(fresh, to);
}

int answerOf(const char* className) {
    id object = send(objc_getClass(className), new_);
    int answer = send(object, answer_);
    send(object, release_);
    return answer;
}

class Loader : public testing::Test {
protected:
    void SetUp() override {
        SetRepository(testRepository.c_str());
        before = SObjects;
    }
    void TearDown() override {
        EXPECT_EQ(SObjects, before) << "a test left modules loaded";
        SetRepository(testRepository.c_str());
    }
    SharedObject* before = nullptr;
};

// A repository of its own, for tests that replace module files.
class ScratchRepository : public Loader {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kaleon-modules-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = std::string(pattern) + "/";
        Loader::SetUp();
        SetRepository(dir.c_str());
    }
    void TearDown() override {
        Loader::TearDown();
        fs::remove_all(dir);
    }
    std::string dir;
};

}  // namespace

TEST_F(Loader, CountedLoadsShareOneRecordAndTheLastUnloadClosesTheCode) {
    const std::string full = testRepository + "Leaf/Leaf.dylib";
    SharedObject *first = nullptr, *second = nullptr, *absolute = nullptr;
    std::string out = captured([&] {
        first = LoadObject("Leaf/Leaf.dylib");
        second = LoadObject("Leaf/Leaf.dylib");
        absolute = LoadObject(full.c_str());
    });
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(out, "init Leaf\n");  // the hook ran once
    EXPECT_EQ(second, first);
    EXPECT_EQ(absolute, first);
    EXPECT_EQ(loads(first), 3u);
    EXPECT_EQ(SObjects, first);
    EXPECT_EQ(first->next, before);
    EXPECT_STREQ(first->path, full.c_str());
    EXPECT_STREQ(first->name, "Leaf.dylib");
    EXPECT_TRUE(send(first, isRepositoryModule_));
    EXPECT_EQ(ObjectIsLoaded(full.c_str()), first);
    EXPECT_EQ(ObjectIsLoaded("Leaf/Leaf.dylib"), nullptr);  // callers pass full paths

    Class leaf = objc_getClass("Leaf");
    ASSERT_NE(leaf, nullptr);
    ASSERT_EQ(first->classnum, 1);
    EXPECT_EQ(first->classdata[0], leaf);
    EXPECT_EQ(ObjectWithClass(leaf), first);
    EXPECT_EQ(ObjectWithClass(objc_getClass("NSObject")), nullptr);
    EXPECT_EQ(answerOf("Leaf"), 1);

    out = captured([&] {
        UnLoadObject("Leaf/Leaf.dylib");
        UnLoadObject(full.c_str());
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(loads(first), 1u);
    EXPECT_TRUE(codeIsMapped(full));
    EXPECT_EQ(objc_getClass("Leaf"), leaf);

    out = captured([&] { UnLoadObject("Leaf/Leaf.dylib"); });
    EXPECT_EQ(out, "fini Leaf\n");
    EXPECT_EQ(objc_getClass("Leaf"), nullptr);
    EXPECT_EQ(ObjectIsLoaded(full.c_str()), nullptr);
    EXPECT_FALSE(codeIsMapped(full));

    out = captured([&] { UnLoadObject("Leaf/Leaf.dylib"); });  // not loaded: nothing
    EXPECT_EQ(out, "");
}

TEST_F(Loader, DependenciesLoadFirstAndTheirFiniLinesComeBeforeTheDependents) {
    SharedObject* top = nullptr;
    std::string out = captured([&] { top = LoadObject("Top/Top.dylib"); });
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(out, "init Leaf\ninit Mid\ninit Top\n");

    // Each record went to the head of the list before its code opened.
    SharedObject* leaf = SObjects;
    ASSERT_NE(leaf, nullptr);
    SharedObject* mid = leaf->next;
    ASSERT_NE(mid, nullptr);
    EXPECT_EQ(mid->next, top);
    EXPECT_STREQ(leaf->name, "Leaf.dylib");
    EXPECT_STREQ(mid->name, "Mid.dylib");
    EXPECT_EQ(loads(leaf), 2u);  // loaded by Mid and by Top
    EXPECT_EQ(loads(mid), 1u);

    ASSERT_EQ(top->classnum, 2);
    EXPECT_EQ(top->classdata[0], objc_getClass("Top"));
    EXPECT_EQ(top->classdata[1], objc_getClass("TopPart"));
    ASSERT_EQ(mid->classnum, 1);
    EXPECT_EQ(mid->classdata[0], objc_getClass("Mid"));
    EXPECT_EQ(ObjectWithClass(objc_getClass("Mid")), mid);
    EXPECT_EQ(answerOf("Mid"), 11);  // Mid's class derives from Leaf's across the two modules

    out = captured([&] { UnLoadObject("Top/Top.dylib"); });
    EXPECT_EQ(out, "fini Mid\nfini Leaf\nfini Top\n");
    for (const char* name : {"Top", "TopPart", "Mid", "Leaf"}) EXPECT_EQ(objc_getClass(name), nullptr) << name;
}

TEST_F(Loader, AModuleLoadedBackByItsDependencyFindsItsOwnRecord) {
    SharedObject* ping = nullptr;
    std::string out = captured([&] { ping = LoadObject("Ping/Ping.dylib"); });
    ASSERT_NE(ping, nullptr);
    EXPECT_EQ(out, "init Pong\ninit Ping\n");
    int records = 0;
    for (SharedObject* so = SObjects; so; so = so->next) records += std::string(so->name) == "Ping.dylib";
    EXPECT_EQ(records, 1);
    EXPECT_EQ(loads(ping), 2u);  // ours and Pong's

    // The two hold each other; unloading Ping twice undoes both without destroying a record twice.
    out = captured([&] {
        UnLoadObject("Ping/Ping.dylib");
        UnLoadObject("Ping/Ping.dylib");
    });
    EXPECT_EQ(out, "fini Pong\nfini Ping\n");
}

TEST_F(ScratchRepository, AFailedLoadPrintsThreeLinesAndLeavesTheListAsItWas) {
    install(testRepository + "Leaf/Leaf.dylib", dir + "Leaf/Leaf.dylib");
    SharedObject* leaf = nullptr;
    captured([&] { leaf = LoadObject("Leaf/Leaf.dylib"); });
    ASSERT_NE(leaf, nullptr);

    for (const char* path : {"Missing/Missing.dylib", "Missing.dylib"}) {
        SharedObject* result = leaf;
        std::string out = captured([&] { result = LoadObject(path); });
        EXPECT_EQ(result, nullptr) << path;
        std::vector<std::string> printed = lines(out);
        ASSERT_EQ(printed.size(), 3u) << out;
        EXPECT_EQ(printed[0], "ERROR LoadObject dlopen returned 0L on " + dir + path);
        EXPECT_EQ(printed[1].rfind("dlerror: ", 0), 0u) << printed[1];
        EXPECT_NE(printed[1].find(path), std::string::npos) << printed[1];
        EXPECT_EQ(printed[2],
                  "If you are making an application using the Application library paradigm be sure that you are "
                  "copying your Repository modules into your application bundle.");
        EXPECT_EQ(SObjects, leaf);
        EXPECT_EQ(leaf->next, before);
        EXPECT_EQ(loads(leaf), 1u);
    }
    EXPECT_EQ(captured([] { UnLoadObject("Leaf/Leaf.dylib"); }), "fini Leaf\n");
}

TEST_F(ScratchRepository, FilesThatAreNoModuleFilesAreRefusedBeforeOpening) {
    fs::create_directories(dir + "Fifo");
    ASSERT_EQ(::mkfifo((dir + "Fifo/Fifo.dylib").c_str(), 0600), 0);  // the loader would wait for a writer
    fs::create_directories(dir + "Zero");
    fs::create_symlink("/dev/zero", dir + "Zero/Zero.dylib");
    fs::create_directories(dir + "Folder/Folder.dylib");
    // Copies of a real module cut short: a loader that mapped them would die of SIGBUS.
    const std::string module = testRepository + "Leaf/Leaf.dylib";
    const std::string whole = readBytes(module);
    auto cut = [&](const std::string& name, size_t size) {
        fs::create_directories(dir + name);
        std::ofstream(dir + name + "/" + name + ".dylib", std::ios::binary) << whole.substr(0, size);
        return name + "/" + name + ".dylib";
    };
    // Cut within what the loader maps (debugging sections after it are never mapped).
    const auto* elf = reinterpret_cast<const Elf64_Ehdr*>(whole.data());
    const auto* segments = reinterpret_cast<const Elf64_Phdr*>(whole.data() + elf->e_phoff);
    size_t mapped = 0;
    for (int i = 0; i < elf->e_phnum; ++i)
        if (segments[i].p_type == PT_LOAD) mapped = std::max<size_t>(mapped, segments[i].p_offset + segments[i].p_filesz);
    const std::string size = std::to_string(mapped / 2);
    const std::string empty = cut("Empty", 0), header = cut("Header", 40), table = cut("Table", 100), half = cut("Half", mapped / 2);
    fs::create_directories(dir + "Junk");
    std::ofstream(dir + "Junk/Junk.dylib") << std::string(100, '#') << "not a module\n";
    struct Case {
        std::string path;
        std::string reason;
    } cases[] = {
        {"Fifo/Fifo.dylib", "it is a FIFO"},
        {"Zero/Zero.dylib", "it is a character device"},
        {"Folder/Folder.dylib", "it is a directory"},
        {empty, "it is 0 bytes long, too short for an ELF header (64 bytes)"},
        {header, "it is 40 bytes long, too short for an ELF header (64 bytes)"},
        {table, "it is 100 bytes long, but its program headers end at byte "},
        {half, "it is " + size + " bytes long, but its segment "},
        {"Junk/Junk.dylib", "it is not an ELF file"},
    };
    for (const Case& c : cases) {
        SharedObject* result = nullptr;
        std::string out = captured([&] { result = LoadObject(c.path.c_str()); });
        EXPECT_EQ(result, nullptr) << c.path;
        EXPECT_EQ(out.rfind("ERROR LoadObject refused " + dir + c.path + ": " + c.reason, 0), 0u) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_EQ(SObjects, before);
    }

    // A loaded module whose file became a FIFO is not opened again by a reload.
    install(testRepository + "Leaf/Leaf.dylib", dir + "Leaf/Leaf.dylib");
    SharedObject* leaf = nullptr;
    captured([&] { leaf = LoadObject("Leaf/Leaf.dylib"); });
    ASSERT_NE(leaf, nullptr);
    fs::rename(dir + "Fifo/Fifo.dylib", dir + "Leaf/Leaf.dylib");
    EXPECT_EQ(captured([&] { send(leaf, ForcedReload_); }),
              "fini Leaf\nERROR ForcedReload refused " + dir + "Leaf/Leaf.dylib: it is a FIFO\n");
    EXPECT_EQ(leaf->thaobject, nullptr);
    EXPECT_EQ(leaf->classnum, 0);
    EXPECT_EQ(captured([] { UnLoadObject("Leaf/Leaf.dylib"); }), "");
}

TEST_F(ScratchRepository, AModuleWhoseClassesAnotherFileRegisteredIsRefused) {
    install(testRepository + "Leaf/Leaf.dylib", dir + "Leaf/Leaf.dylib");
    install(testRepository + "Leaf/Leaf.dylib", dir + "Copy/Leaf.dylib");       // the same module at a second path
    install(variantRepository + "Leaf/Leaf.dylib", dir + "Variant/Leaf.dylib");  // another build of it
    SharedObject* leaf = nullptr;
    EXPECT_EQ(captured([&] { leaf = LoadObject("Leaf/Leaf.dylib"); }), "init Leaf\n");
    ASSERT_NE(leaf, nullptr);
    Class registered = objc_getClass("Leaf");
    for (const char* second : {"Copy/Leaf.dylib", "Variant/Leaf.dylib"}) {
        SCOPED_TRACE(second);
        SharedObject* result = leaf;
        // Refused before it runs anything of its own or the first file's: no init or fini line.
        EXPECT_EQ(captured([&] { result = LoadObject(second); }),
                  "ERROR LoadObject refused " + dir + second + ": its class Leaf is already registered by " + dir +
                      "Leaf/Leaf.dylib\n");
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(SObjects, leaf);
        EXPECT_FALSE(codeIsMapped(dir + second));
        // The first file's class stays, answering as before; unloading the refused path does nothing.
        EXPECT_EQ(captured([&] { UnLoadObject(second); }), "");
        EXPECT_EQ(objc_getClass("Leaf"), registered);
        EXPECT_EQ(answerOf("Leaf"), 1);
    }
    EXPECT_EQ(captured([] { UnLoadObject("Leaf/Leaf.dylib"); }), "fini Leaf\n");
    EXPECT_EQ(objc_getClass("Leaf"), nullptr);

    // Once the first file is gone, the copy loads and unloads as a module of its own.
    EXPECT_EQ(captured([] { EXPECT_NE(LoadObject("Copy/Leaf.dylib"), nullptr); }), "init Leaf\n");
    EXPECT_EQ(captured([] { UnLoadObject("Copy/Leaf.dylib"); }), "fini Leaf\n");
}

namespace clash {
// A class of the program named as a module's class.
struct Mid : NSObject {
    KALEON_OBJECT(Mid, NSObject);
};
void Mid::describe(kaleon::ClassBuilder<Mid>&) {}
}  // namespace clash

TEST_F(Loader, AModuleWhoseClassNameIsTakenRegistersNothingAndUnloadsItsDependencies) {
    Class taken = kaleon::registerClass<clash::Mid>();
    ASSERT_NE(taken, nullptr);
    SharedObject* result = nullptr;
    // Mid loads Leaf, then finds its class name taken: it is refused, and its unload takes Leaf
    // away again without a line of its own.
    EXPECT_EQ(captured([&] { result = LoadObject("Mid/Mid.dylib"); }),
              "init Leaf\nERROR LoadObject refused " + testRepository +
                  "Mid/Mid.dylib: its class Mid is already registered by the library or the program\nfini Leaf\n");
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(objc_getClass("Mid"), taken);
    EXPECT_EQ(objc_getClass("Leaf"), nullptr);
    EXPECT_FALSE(codeIsMapped(testRepository + "Mid/Mid.dylib"));
    kaleon::unregisterClass(taken);
}

TEST_F(ScratchRepository, TheSameFileUnderTwoPathsStaysLoadedUntilBothAreUnloaded) {
    install(testRepository + "Leaf/Leaf.dylib", dir + "Leaf/Leaf.dylib");
    fs::create_directory_symlink(dir + "Leaf", dir + "Alias");
    SharedObject *leaf = nullptr, *alias = nullptr;
    std::string out = captured([&] {
        leaf = LoadObject("Leaf/Leaf.dylib");
        alias = LoadObject("Alias/Leaf.dylib");
    });
    EXPECT_EQ(out, "init Leaf\n");
    ASSERT_NE(alias, nullptr);
    EXPECT_NE(alias, leaf);
    ASSERT_EQ(alias->classnum, 1);
    EXPECT_EQ(alias->classdata[0], objc_getClass("Leaf"));
    EXPECT_EQ(captured([] { UnLoadObject("Alias/Leaf.dylib"); }), "");
    EXPECT_EQ(answerOf("Leaf"), 1);
    EXPECT_EQ(captured([] { UnLoadObject("Leaf/Leaf.dylib"); }), "fini Leaf\n");
    EXPECT_FALSE(codeIsMapped(dir + "Leaf/Leaf.dylib"));
}

TEST_F(Loader, AModuleBuiltAgainstAnotherLayoutIsRefusedWithOneLineAndTheHostGoesOn) {
    const std::string skewedFile = testRepository + "Skewed/Skewed.dylib";
    SharedObject* skewed = reinterpret_cast<SharedObject*>(uintptr_t{1});
    std::string out = captured([&] { skewed = LoadObject("Skewed/Skewed.dylib"); });
    EXPECT_EQ(skewed, nullptr);
    EXPECT_EQ(out, "ERROR module Skewed (" + skewedFile +
                       ") was built against another layout of the library's class Construct; not loaded\n");
    EXPECT_EQ(objc_getClass("Skewed"), nullptr);
    EXPECT_EQ(objc_getClass("Leaf"), nullptr) << "its dependency was loaded";
    EXPECT_EQ(SObjects, before);
    EXPECT_FALSE(codeIsMapped(skewedFile));

    // The host goes on: a module of the library's layout loads and works.
    SharedObject* leaf = nullptr;
    EXPECT_EQ(captured([&] { leaf = LoadObject("Leaf/Leaf.dylib"); }), "init Leaf\n");
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(answerOf("Leaf"), 1);
    EXPECT_EQ(captured([] { UnLoadObject("Leaf/Leaf.dylib"); }), "fini Leaf\n");
}

TEST(LayoutTable, EveryLibraryClassHasARowListingItsRegisteredVariables) {
    constexpr auto rows = kaleon::libraryLayouts();
    EXPECT_EQ(kaleon::FirstLayoutDifference(rows.data(), rows.size()), nullptr);
    auto definedByLibrary = [](Class cls) {
        for (Method m : cls->methods) {
            Dl_info info{};
            if (dladdr(reinterpret_cast<void*>(m->imp), &info) && info.dli_fname)
                return std::string(info.dli_fname).find("libKaleon") != std::string::npos;
        }
        return false;
    };
    for (Class cls : objc_getClassList()) {
        if (cls->owner || !definedByLibrary(cls)) continue;
        auto row = std::find_if(rows.begin(), rows.end(), [&](const kaleon::ClassLayout& r) { return cls->name == r.name; });
        if (row == rows.end()) {
            ADD_FAILURE() << cls->name << " has no row in kaleon/Layouts.h";
            continue;
        }
        std::string listed = std::string(", ") + row->variables + ", ";
        for (Ivar v : cls->ivars)
            EXPECT_NE(listed.find(", " + v->name + ", "), std::string::npos) << cls->name << " " << v->name;
    }
    // A row that differs is named; so is a row one side lacks.
    auto changed = rows;
    changed[3].fingerprint ^= 1;
    EXPECT_STREQ(kaleon::FirstLayoutDifference(changed.data(), changed.size()), rows[3].name);
    EXPECT_STREQ(kaleon::FirstLayoutDifference(rows.data(), rows.size() - 1), rows.back().name);
}

TEST_F(Loader, RecordsWithoutCode) {
    // The server library's fixed path gives a record and opens nothing.
    const char* server = "/usr/local/Kaleon/libKaleonServer.dylib";
    SharedObject* record = nullptr;
    EXPECT_EQ(captured([&] { record = LoadObject(server); }), "");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->thaobject, nullptr);
    EXPECT_EQ(record->classnum, 0);
    EXPECT_EQ(SObjects, record);
    EXPECT_EQ(captured([&] { UnLoadObject(server); }), "");
    EXPECT_EQ(SObjects, before);

    // A record that never was in the list says so when it goes, and goes.
    auto* loose = send(send(objc_getClass("SharedObject"), alloc_), initSharedObject_, "/nowhere/Loose.dylib");
    ASSERT_NE(loose, nullptr);
    EXPECT_STREQ(loose->name, "Loose.dylib");
    EXPECT_EQ(captured([&] { send(loose, release_); }),
              "ERROR SharedObject -dealloc: Tried to remove itself from the linked list SObjects but didn't find itself\n");
    EXPECT_EQ(SObjects, before);
}

TEST_F(Loader, PathsLongerThanTheFixedFieldsAreRefused) {
    struct Case {
        std::string path;
        bool fits;
    };
    auto pathOf = [](size_t length) {  // "/tmp/ddd.../Missing.dylib", length characters
        const std::string file = "/Missing.dylib";
        return "/tmp/" + std::string(length - 5 - file.size(), 'd') + file;
    };
    const Case cases[] = {
        {pathOf(255), true},  // exactly 255 characters: tried, and missing
        {pathOf(256), false},
        {"/tmp/" + std::string(128, 'n'), false},  // the file name does not fit the record's name
        {std::string(300, 'r'), false},            // relative: too long with the repository in front
    };
    for (const Case& c : cases) {
        SharedObject* result = nullptr;
        std::vector<std::string> printed = lines(captured([&] { result = LoadObject(c.path.c_str()); }));
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(SObjects, before);
        if (c.fits) {
            ASSERT_EQ(printed.size(), 3u);
            EXPECT_EQ(printed[0], "ERROR LoadObject dlopen returned 0L on " + c.path);
        } else {
            ASSERT_EQ(printed.size(), 1u) << c.path.size();
            EXPECT_EQ(printed[0].find("ERROR LoadObject dlopen"), std::string::npos) << printed[0];
        }
    }

    std::string longRepository = "/" + std::string(1023, 'r');
    std::string out = captured([&] { SetRepository(longRepository.c_str()); });
    EXPECT_NE(out.find("SetRepository"), std::string::npos);
    EXPECT_EQ(std::string(repositorypath), testRepository);
    longRepository.pop_back();  // 1023 characters fit
    SetRepository(longRepository.c_str());
    EXPECT_EQ(std::string(repositorypath), longRepository);
}

TEST_F(ScratchRepository, WithoutARepositoryModulesComeFromTheBundleResources) {
    install(testRepository + "Leaf/Leaf.dylib", dir + "Contents/Resources/Leaf/Leaf.dylib");
    const char* saved = std::getenv("KALEON_BUNDLE");
    std::string keep = saved ? saved : "";
    setenv("KALEON_BUNDLE", dir.substr(0, dir.size() - 1).c_str(), 1);
    repositorypath[0] = 0;
    SharedObject* leaf = nullptr;
    std::string out = captured([&] { leaf = LoadObject("Leaf/Leaf.dylib"); });
    EXPECT_EQ(out, "init Leaf\n");
    EXPECT_EQ(std::string(repositorypath), dir + "Contents/Resources/");
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(std::string(leaf->path), dir + "Contents/Resources/Leaf/Leaf.dylib");
    captured([] { UnLoadObject("Leaf/Leaf.dylib"); });
    if (saved) setenv("KALEON_BUNDLE", keep.c_str(), 1);
    else unsetenv("KALEON_BUNDLE");
}

TEST_F(Loader, PathsAsStringObjects) {
    EXPECT_STREQ(kaleon::cString(RepositoryPath), testRepository.c_str());
    SetRepository("/somewhere/else/");
    EXPECT_STREQ(kaleon::cString(RepositoryPath), "/somewhere/else/");

    struct Case {
        const char* path;
        const char* resolved;
    } cases[] = {{"Leaf/Leaf.dylib", "/somewhere/else/Leaf/Leaf.dylib"}, {"/abs/Leaf.dylib", "/abs/Leaf.dylib"}};
    auto* strings = kaleon::make<NSAutoreleasePool>();
    for (const Case& c : cases) {
        auto* path = static_cast<NSMutableString*>(
            send(objc_getClass("NSMutableString"), stringWithCString_encoding_, c.path, NSASCIIStringEncoding));
        EXPECT_EQ(ResolvePath(path), path);
        EXPECT_STREQ(kaleon::cString(path), c.resolved);
    }
    send(strings, release_);
    EXPECT_EQ(ResolvePath(nullptr), nullptr);

    SetRepository(testRepository.c_str());
    SharedObject* leaf = nullptr;
    captured([&] { leaf = LoadObject("Leaf/Leaf.dylib"); });
    ASSERT_NE(leaf, nullptr);
    EXPECT_STREQ(kaleon::cString(leaf->pathO), leaf->path);
    captured([] { UnLoadObject("Leaf/Leaf.dylib"); });
}

TEST(RepositorySetting, DefaultsToTheInstalledRepositoryAndEndsInASlash) {
    const char* saved = std::getenv("KALEON_REPOSITORY");
    std::string keep = saved ? saved : "";
    struct Case {
        const char* value;  // none: not set
        const char* repository;
    } cases[] = {
        {nullptr, KALEON_INSTALL_REPOSITORY},  // "/usr/local/Kaleon/Repository/" unless configured otherwise
        {"", KALEON_INSTALL_REPOSITORY},
        {"/opt/modules", "/opt/modules/"},
        {"/opt/modules/", "/opt/modules/"},
    };
    for (const Case& c : cases) {
        if (c.value) setenv("KALEON_REPOSITORY", c.value, 1);
        else unsetenv("KALEON_REPOSITORY");
        EXPECT_STREQ(kaleon::RepositorySetting(), c.repository) << (c.value ? c.value : "(unset)");
    }
    if (saved) setenv("KALEON_REPOSITORY", keep.c_str(), 1);
    else unsetenv("KALEON_REPOSITORY");
}

TEST_F(Loader, UnloadingAClassWithLiveInstancesSaysSoAndGoesOn) {
    captured([] { LoadObject("Leaf/Leaf.dylib"); });
    id survivor = send(objc_getClass("Leaf"), new_);
    id other = send(objc_getClass("Leaf"), new_);
    ASSERT_NE(survivor, nullptr);
    std::string out = captured([] { UnLoadObject("Leaf/Leaf.dylib"); });
    EXPECT_EQ(out, "class Leaf unloaded with 2 live instances\nfini Leaf\n");
    EXPECT_EQ(objc_getClass("Leaf"), nullptr);
    EXPECT_STREQ(class_getName(object_getClass(survivor)), "Leaf");  // still a valid object
    send(survivor, release_);
    send(other, release_);

    // The name is free again for the next load.
    EXPECT_EQ(captured([] { LoadObject("Leaf/Leaf.dylib"); }), "init Leaf\n");
    EXPECT_EQ(answerOf("Leaf"), 1);
    EXPECT_EQ(captured([] { UnLoadObject("Leaf/Leaf.dylib"); }), "fini Leaf\n");
}

TEST_F(ScratchRepository, ForcedReloadRunsTheReplacedFilesCode) {
    install(testRepository + "Leaf/Leaf.dylib", dir + "Leaf/Leaf.dylib");
    install(testRepository + "Mid/Mid.dylib", dir + "Mid/Mid.dylib");
    captured([] { LoadObject("Mid/Mid.dylib"); });
    SharedObject* leaf = ObjectIsLoaded((dir + "Leaf/Leaf.dylib").c_str());
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(answerOf("Leaf"), 1);
    EXPECT_EQ(answerOf("Mid"), 11);

    install(variantRepository + "Leaf/Leaf.dylib", dir + "Leaf/Leaf.dylib");
    // An instance waiting in the frame's pool is released before the old code goes.
    NSAutoreleasePool* framePool = pool = kaleon::make<NSAutoreleasePool>();
    send(send(objc_getClass("Leaf"), new_), autorelease_);
    std::string out = captured([&] { send(leaf, ForcedReload_); });
    EXPECT_EQ(out, "fini Leaf\ninit Leaf\n");
    EXPECT_NE(pool, framePool);
    EXPECT_EQ(NSAutoreleasePool::current(), pool);
    EXPECT_EQ(pool->count, 0u);
    send(pool, release_);
    pool = nullptr;
    EXPECT_EQ(answerOf("Leaf"), 2);
    EXPECT_EQ(answerOf("Mid"), 12);  // Mid's class now derives from the reloaded class
    ASSERT_EQ(leaf->classnum, 1);
    EXPECT_EQ(leaf->classdata[0], objc_getClass("Leaf"));
    EXPECT_EQ(ObjectWithClass(objc_getClass("Leaf")), leaf);
    EXPECT_EQ(loads(leaf), 1u);

    // A file that is gone: the record stays, with no code and no classes.
    fs::remove(dir + "Leaf/Leaf.dylib");
    std::vector<std::string> printed = lines(captured([&] { send(leaf, ForcedReload_); }));
    ASSERT_EQ(printed.size(), 3u);
    EXPECT_EQ(printed[0], "fini Leaf");
    EXPECT_EQ(printed[1], "ERROR ForcedReload dlopen returned 0L on " + dir + "Leaf/Leaf.dylib");
    EXPECT_EQ(printed[2].rfind("dlerror: ", 0), 0u);
    EXPECT_EQ(ObjectIsLoaded((dir + "Leaf/Leaf.dylib").c_str()), leaf);
    EXPECT_EQ(leaf->thaobject, nullptr);
    EXPECT_EQ(leaf->classnum, 0);
    EXPECT_EQ(objc_getClass("Leaf"), nullptr);

    EXPECT_EQ(captured([] { UnLoadObject("Mid/Mid.dylib"); }), "fini Mid\n");
}

// [Method enumeration] --------------------------------------------------------------------------

namespace {

struct Gadget : Construct {
    KALEON_OBJECT(Gadget, Construct);
    bool UpgradeText(Construct*) { return true; }
    void Paint() {}
    bool UpgradeBG(Construct*) { return true; }
    void upgradeLater() {}
};
struct FancyGadget : Gadget {
    KALEON_OBJECT(FancyGadget, Gadget);
    bool UpgradeBG(Construct*) { return false; }
    bool UpgradeIcon(id) { return true; }
};
KALEON_MESSAGE(Paint_, void(), "Paint");
KALEON_MESSAGE(upgradeLater_, void(), "upgradeLater");
KALEON_MESSAGE(UpgradeIcon_, bool(id), "UpgradeIcon:");

}  // namespace

KALEON_CLASS(Gadget) {
    cls.method<&Gadget::UpgradeText>(UpgradeText_)
        .method<&Gadget::Paint>(Paint_)
        .method<&Gadget::UpgradeBG>(UpgradeBG_)
        .method<&Gadget::upgradeLater>(upgradeLater_);
}
KALEON_CLASS(FancyGadget) { cls.method<&FancyGadget::UpgradeBG>(UpgradeBG_).method<&FancyGadget::UpgradeIcon>(UpgradeIcon_); }

namespace {

std::vector<std::string> enumerate(const std::function<SEL(SEL)>& next) {
    std::vector<std::string> out;
    for (SEL s = next(nullptr); s && out.size() < 20; s = next(s)) out.push_back(sel_getName(s));
    return out;
}

}  // namespace

TEST(MethodEnumeration, EachSelectorOnceInMethodListOrderThenNone) {
    Class fancy = objc_getClass("FancyGadget");
    using List = std::vector<std::string>;
    EXPECT_EQ(enumerate([&](SEL p) { return UpgradeMethods(fancy, p); }), (List{"UpgradeBG:", "UpgradeIcon:", "UpgradeText:"}));
    EXPECT_EQ(enumerate([&](SEL p) { return UpgradeMethods(objc_getClass("Gadget"), p); }), (List{"UpgradeText:", "UpgradeBG:"}));
    EXPECT_EQ(enumerate([&](SEL p) { return PrefixMethods("Pa", fancy, p); }), (List{"Paint"}));
    EXPECT_EQ(PrefixMethods("AddChild", fancy, nullptr), nullptr);  // Construct's own are not listed
    EXPECT_EQ(UpgradeMethods(objc_getClass("Construct"), nullptr), nullptr);
    EXPECT_EQ(enumerate([&](SEL p) { return PrefixMethods("upgrade", fancy, p); }), (List{"upgradeLater"}));
    EXPECT_EQ(UpgradeMethods(objc_getClass("NSObject"), nullptr), nullptr);
    EXPECT_EQ(UpgradeMethods(nullptr, nullptr), nullptr);
    EXPECT_EQ(PrefixMethods(nullptr, fancy, nullptr), nullptr);
}

TEST(MethodEnumeration, ImpForClassLooksAtTheClassesOwnMethodsOnly) {
    Class gadget = objc_getClass("Gadget"), fancy = objc_getClass("FancyGadget");
    EXPECT_EQ(ImpForClass(fancy, UpgradeText_.sel), nullptr);
    EXPECT_EQ(ImpForClass(gadget, UpgradeText_.sel), method_getImplementation(class_getInstanceMethod(gadget, UpgradeText_.sel)));
    EXPECT_NE(ImpForClass(fancy, UpgradeBG_.sel), ImpForClass(gadget, UpgradeBG_.sel));
    EXPECT_EQ(ImpForClass(nullptr, Paint_.sel), nullptr);
}

// [Reference walks] -----------------------------------------------------------------------------

namespace {

struct Widget : Construct {
    KALEON_OBJECT(Widget, Construct);
};
struct WidgetReloaded : Construct {
    KALEON_OBJECT(WidgetReloaded, Construct);
};

struct Spin : Behavior {
    KALEON_OBJECT(Spin, Behavior);
};
struct SpinReloaded : Behavior {
    KALEON_OBJECT(SpinReloaded, Behavior);
};

}  // namespace

KALEON_CLASS(Widget) {}
KALEON_CLASS(WidgetReloaded) {}
KALEON_CLASS(Spin) {}
KALEON_CLASS(SpinReloaded) {}

namespace {

// root -> a (then sibling b), a -> c, and b -> plain, a construct of another class.
struct Tree {
    Construct *root, *a, *b, *c, *plain;
    Tree() {
        Class widget = objc_getClass("Widget");
        auto make = [](Class cls) { return static_cast<Construct*>(send(send(cls, alloc_), init_)); };
        root = make(widget), a = make(widget), b = make(widget), c = make(widget);
        plain = kaleon::make<Construct>();
        send(root, AddChild_, a);
        send(root, AddChild_, b);
        send(a, AddChild_, c);
        send(b, AddChild_, plain);
    }
    ~Tree() { send(root, release_); }
};

std::string hex(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    return text;
}

}  // namespace

TEST(ReferenceWalks, UpdateClassesMovesWhatTheConstructReferencesButNotItself) {
    Class widget = objc_getClass("Widget"), reloaded = objc_getClass("WidgetReloaded");
    Tree t;
    ASSERT_EQ(t.root->childConstruct, t.a);
    ASSERT_EQ(t.a->siblingConstruct, t.b);
    EXPECT_EQ(send(t.root, updateClasses_NewHotness_, widget, reloaded), t.root);
    EXPECT_EQ(object_getClass(t.root), widget);
    for (Construct* moved : {t.a, t.b, t.c}) EXPECT_EQ(object_getClass(moved), reloaded);
    EXPECT_EQ(object_getClass(t.plain), objc_getClass("Construct"));

    // Behaviors: the head of a construct's list is a referenced object; the rest of the list is not.
    auto* first = static_cast<Behavior*>(send(objc_getClass("Spin"), new_));
    auto* head = static_cast<Behavior*>(send(objc_getClass("Spin"), new_));
    auto* below = static_cast<Behavior*>(send(objc_getClass("Spin"), new_));
    ASSERT_TRUE(send(t.b, AddBehavior_, first));
    ASSERT_TRUE(send(t.b, AddBehavior_, head));
    ASSERT_TRUE(send(t.plain, AddBehavior_, below));
    ASSERT_EQ(t.b->behaviors, head);
    send(t.root, updateClasses_NewHotness_, objc_getClass("Spin"), objc_getClass("SpinReloaded"));
    EXPECT_EQ(object_getClass(head), objc_getClass("SpinReloaded"));
    EXPECT_EQ(object_getClass(below), objc_getClass("SpinReloaded"));  // through sibling b's child
    EXPECT_EQ(object_getClass(first), objc_getClass("Spin"));

    // From c: its parent is a referenced object and moves, but the walk does not go up through it
    // to a's sibling b.
    send(t.c, updateClasses_NewHotness_, reloaded, widget);
    EXPECT_EQ(object_getClass(t.c), reloaded);
    EXPECT_EQ(object_getClass(t.a), widget);
    EXPECT_EQ(object_getClass(t.b), reloaded);
}

TEST(ReferenceWalks, ReferenceAuditPrintsHolderVariableAndRetainCount) {
    Tree t;
    send(t.b, retain_);
    std::string out = captured([&] { send(t.root, referenceAudit_, 0); });
    send(t.b, release_);
    std::string root = hex(t.root), a = hex(t.a), b = hex(t.b), c = hex(t.c);
    EXPECT_EQ(out, root + " - childConstruct - 1\n" +
                       "\t" + a + " - parentConstruct - 1\n" +
                       "\t" + a + " - siblingConstruct - 2\n" +
                       "\t\t" + b + " - parentConstruct - 1\n" +
                       "\t\t" + b + " - childConstruct - 1\n" +
                       "\t\t\t" + hex(t.plain) + " - parentConstruct - 2\n" +
                       "\t" + a + " - childConstruct - 1\n" +
                       "\t\t" + c + " - parentConstruct - 1\n");
}

// A program that ends with module constructs in the world: at exit the world goes while every
// module's code is still there, whatever the order the modules were loaded in.
TEST(ModulesAtExit, TheWorldGoesBeforeAnyModuleCode) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        InitWorld();
        SetRepository(KALEON_BUILD_REPOSITORY);
        for (const char* module : {"Panel/Panel.dylib", "Label/Label.dylib"}) LoadObject(module);
        for (const char* name : {"Panel", "Label"})
            send(world, AddChild_, static_cast<Construct*>(send(objc_getClass(name), new_)));
        std::fflush(stdout);
        std::exit(0);
    }
    close(out[1]);
    std::string printed;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) printed.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << printed;
    EXPECT_NE(printed.find("fini Label"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("unloaded with"), std::string::npos) << printed;
}
