// The repository panel's directory side: what the scan lists and when the watch reports a change.
#include <RepositoryDirectory.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Builds throwaway repositories under the system's temporary directory and compares what
// ScanRepository and DirectoryWatch say about them with fixed answers. The process id in the name
// keeps two test processes apart, and leftovers of an earlier run are removed first. The returned
// path doesn't exist yet: tests that need the directory make it, and others rely on its absence.
// Scan results are flattened to one string by listed(), while watch tests make a change and then
// call Changed(), which uses the report up.
fs::path freshDirectory(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / ("kaleon-builder-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    return dir;
}

// The temporary stream closes at the end of the statement, so the file is complete on return. Its
// directory must already exist, or no file is made.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

// Keeps the order it is given, so comparing the string checks sorting too. A module reads
// "Alpha[Alpha.dylib;] " with a space at the end, an empty one "Empty[] ".
std::string listed(const std::vector<builder::ModuleDirectory>& modules) {
    std::string out;
    for (const auto& m : modules) {
        out += m.name + "[";
        for (const auto& f : m.files) out += f + ";";
        out += "] ";
    }
    return out;
}

TEST(RepositoryDirectory, ListsModuleDirectoriesAndTheirModuleFilesHidingDotEntries) {
    fs::path repo = freshDirectory("scan");
    for (const char* d : {"Caption", "Alpha", ".hidden", "Empty", "Linked.target"}) fs::create_directories(repo / d);
    // A name counts when it contains ".dylib" anywhere and doesn't start with a dot:
    // Caption.dylib.old and libCaption.dylibx are listed, notes.txt is not. Loose.dylib lies
    // beside the directories and so belongs to no module.
    for (const char* f : {"Caption/Caption.dylib", "Caption/Caption.dylib.old", "Caption/.Caption.dylib",
                          "Caption/notes.txt", "Caption/libCaption.dylibx", "Alpha/Alpha.dylib", ".hidden/Hidden.dylib",
                          "Loose.dylib", "Linked.target/Linked.dylib"})
        touch(repo / f);
    // A link to a directory is followed and listed under the link's own name, so the same file
    // shows up twice.
    fs::create_directory_symlink(repo / "Linked.target", repo / "Linked");
    fs::create_directories(repo / "Caption/Sub.dylib");  // a directory with the suffix is listed as a file would be

    testing::internal::CaptureStdout();
    auto modules = builder::ScanRepository(repo.string() + "/");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Capitals sort before small letters, which puts Sub.dylib ahead of libCaption.dylibx.
    EXPECT_EQ(listed(modules),
              "Alpha[Alpha.dylib;] Caption[Caption.dylib;Caption.dylib.old;Sub.dylib;libCaption.dylibx;] Empty[] "
              "Linked[Linked.dylib;] Linked.target[Linked.dylib;] ");
    fs::remove_all(repo);
}

TEST(RepositoryDirectory, AMissingOrEmptyRepositorySaysSoAndListsNothing) {
    fs::path repo = freshDirectory("empty");
    // First the directory is absent, then it holds just a hidden entry; both give the same message
    // and an empty list.
    for (bool exists : {false, true}) {
        if (exists) fs::create_directories(repo / ".only-hidden");
        testing::internal::CaptureStdout();
        EXPECT_TRUE(builder::ScanRepository(repo.string() + "/").empty());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "No files in this directory\n") << "exists " << exists;
    }
    fs::remove_all(repo);
}

TEST(RepositoryDirectory, WatchReportsEachChangeOnceWithoutWaiting) {
    fs::path repo = freshDirectory("watch");
    fs::create_directories(repo);
    builder::DirectoryWatch watch(repo.string() + "/");
    ASSERT_TRUE(watch.Watching());
    EXPECT_FALSE(watch.Changed());

    struct Step {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; the directory
        // comes in as the argument.
        void (*change)(const fs::path&);
    } steps[] = {
        {"a directory added", [](const fs::path& r) { fs::create_directory(r / "Added"); }},
        {"renamed", [](const fs::path& r) { fs::rename(r / "Added", r / "Renamed"); }},
        {"permissions changed", [](const fs::path& r) { fs::permissions(r / "Renamed", fs::perms::owner_all); }},
        {"removed", [](const fs::path& r) { fs::remove(r / "Renamed"); }},
        {"a file written", [](const fs::path& r) { touch(r / "file"); }},
    };
    // The steps build on each other, so their order is fixed: Added is renamed, then Renamed is
    // changed and removed. Writing a file both creates and fills it, yet one call to Changed()
    // takes in the lot.
    for (const Step& s : steps) {
        s.change(repo);
        EXPECT_TRUE(watch.Changed()) << s.what;
        EXPECT_FALSE(watch.Changed()) << s.what << ": reported once";
    }
    // A change inside a module directory is not a change of the repository.
    fs::create_directory(repo / "Module");
    EXPECT_TRUE(watch.Changed());
    touch(repo / "Module/Module.dylib");
    EXPECT_FALSE(watch.Changed());
    fs::remove_all(repo);
}

// A repository that is missing at start, or goes away, is watched as soon as it is there again.
TEST(RepositoryDirectory, WatchTriesAgainUntilTheRepositoryIsThere) {
    fs::path repo = freshDirectory("later");
    builder::DirectoryWatch watch(repo.string() + "/");
    EXPECT_FALSE(watch.Watching());
    // Absence from the start is no change, however often it is asked.
    EXPECT_FALSE(watch.Changed());
    EXPECT_FALSE(watch.Changed());
    fs::create_directories(repo);
    // Turning up counts as a change in itself, though nothing happened inside the directory after
    // the watch took hold.
    EXPECT_TRUE(watch.Changed()) << "there now: list it";
    EXPECT_TRUE(watch.Watching());
    EXPECT_FALSE(watch.Changed());

    fs::remove_all(repo);
    EXPECT_TRUE(watch.Changed()) << "gone";
    EXPECT_FALSE(watch.Watching());
    // The loss is reported once; after that the watch is quiet until the directory returns.
    EXPECT_FALSE(watch.Changed());
    fs::create_directories(repo);
    EXPECT_TRUE(watch.Changed()) << "back";
    // A further change shows that the watch is on the new directory, not on the removed one of the
    // same name.
    fs::create_directory(repo / "New");
    EXPECT_TRUE(watch.Changed()) << "watched again";
    fs::remove_all(repo);
}

}  // namespace
