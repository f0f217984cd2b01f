// The repository panel: what it lists, what a click on an entry does, and how it follows the
// repository directory while the builder runs.
#include "BuilderFixture.h"

#include <algorithm>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Drives the repository panel of a running builder by clicks and frames, then reads its state off
// the screen constructs. TheRepository's children are the directory entries, and module files sit
// below them. The red channel of an entry's background tells whether its module was tried, and
// clickable() whether it still takes a click. After frames() the tests look entries up anew, since
// a refresh may have rebuilt the list.
float red(Construct* fileEntry) {
    // An entry may have no background; it then answers -1, which can't be mistaken for the 1.0 of
    // a loaded one.
    auto* bg = static_cast<Panel*>(send(builder::VisualOf(fileEntry), BG_));
    return bg ? bg->color[0].r : -1;
}

TEST_F(BuilderPanels, RepositoryListsModuleDirectoriesAndModuleFilesOnly) {
    EXPECT_EQ(startOutput.find("No files in this directory"), std::string::npos) << startOutput;
    std::vector<std::string> directories;
    // Walks the siblings in the order they are shown, so the sorting check is about the screen and
    // not just the scan.
    for (Construct* d = TheRepository->childConstruct; d; d = d->siblingConstruct)
        directories.push_back(builder::CaptionText(builder::VisualOf(d)));
    EXPECT_TRUE(std::is_sorted(directories.begin(), directories.end())) << listed();
    EXPECT_EQ(entry(".hidden"), nullptr) << listed();
    ASSERT_NE(entry("Extra"), nullptr) << listed();
    EXPECT_NE(listed().find("Extra[Extra.dylib.old;]"), std::string::npos) << listed();
    ASSERT_NE(entry("Caption", "Caption.dylib"), nullptr) << listed();

    // Modules loaded at start-up are red and take no click; the others are clickable.
    struct Case {
        const char* module;
        bool loaded;
    } cases[] = {{"Lozenge", true}, {"Outline", true}, {"Caption", true}, {"PolyModel", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        Construct* file = entry(c.module, std::string(c.module) + ".dylib");
        ASSERT_NE(file, nullptr);
        // Compares two truths: red must be exactly 1.0 for a loaded module and anything else for
        // PolyModel.
        EXPECT_EQ(red(file) == 1.0f, c.loaded);
        EXPECT_EQ(clickable(file), !c.loaded);
        EXPECT_FALSE(clickable(entry(c.module))) << "a directory entry loads nothing";
    }
}

TEST_F(BuilderPanels, ClickOnAnEntryLoadsItsModuleOnceAndEntersItsClasses) {
    Construct* dir = entry("PolyModel");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(classNode("PolyModel"), nullptr);
    // A closed directory hides its files, so it has to be opened before the file can be clicked;
    // the check on visible confirms it.
    click(static_cast<Outline*>(dir)->control);  // open the directory
    Construct* file = entry("PolyModel", "PolyModel.dylib");
    ASSERT_NE(file->visible, 0.0f);

    std::string out = click(file);
    EXPECT_NE(out.find("init PolyModel\n"), std::string::npos) << out;
    EXPECT_EQ(red(file), 1.0f);
    EXPECT_FALSE(clickable(file)) << "the receptor that delivered the click is released";
    ClassTree* node = classNode("PolyModel");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->parentConstruct, classNode("Construct"));

    // The entry stays on screen but no longer reacts, so the module's init line must not be
    // printed a second time.
    out = click(file);
    EXPECT_EQ(out.find("init PolyModel"), std::string::npos) << out;
}

// A file that is no module: the loader says why, the entry turns red all the same, no class.
TEST_F(BuilderPanels, AnEntryThatCannotLoadTurnsRedAndAddsNoClass) {
    click(static_cast<Outline*>(entry("Extra"))->control);
    Construct* file = entry("Extra", "Extra.dylib.old");
    // Counted before the click, to show that the refused file adds no class anywhere in the tree.
    int classes = send(TheClassTree, DescendentCount_);
    std::string out = click(file);
    EXPECT_NE(out.find("ERROR LoadObject refused " + repository() + "Extra/Extra.dylib.old: it is 12 bytes long, too short"),
              std::string::npos)
        << out;
    EXPECT_EQ(red(file), 1.0f);
    EXPECT_FALSE(clickable(file));
    EXPECT_EQ(send(TheClassTree, DescendentCount_), classes);
}

TEST_F(BuilderPanels, ChangesOfTheRepositoryAreListedAtTheNextFrame) {
    fs::create_directories(repository() + "Zeta");
    // Written before the frame runs, so directory and file are found by one scan. A file added
    // later inside Zeta would not count as a change of the repository itself. The content is no
    // module, but listing goes by name.
    std::ofstream(repository() + "Zeta/Zeta.dylib") << "x";
    frames();
    EXPECT_NE(entry("Zeta", "Zeta.dylib"), nullptr) << listed();
    EXPECT_EQ(red(entry("Lozenge", "Lozenge.dylib")), 1.0f) << "loaded modules stay red after a refresh";
    EXPECT_FALSE(clickable(entry("Lozenge", "Lozenge.dylib")));

    fs::rename(repository() + "Zeta", repository() + "Zed");
    frames();
    EXPECT_EQ(entry("Zeta"), nullptr) << listed();
    // Renaming the directory leaves the file's name alone, so Zeta.dylib now stands under Zed.
    EXPECT_NE(entry("Zed", "Zeta.dylib"), nullptr) << listed();
    fs::remove_all(repository() + "Zed");
    frames();
    EXPECT_EQ(entry("Zed"), nullptr) << listed();
}

}  // namespace
