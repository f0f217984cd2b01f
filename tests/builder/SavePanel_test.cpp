// The save panel: scene files written and read back through its buttons, with the names given in
// the construct tree, and failures that say why and leave the scene as it was.
#include "BuilderFixture.h"

#include <SavePanel.h>

#include <CustomLoader.h>

#include <kaleon/archive/SavedFile.h>
#include <kaleon/modules/TrustedModules.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Saves and loads scenes through the panel's own buttons and compares the construct tree before
// and after. A test sets the path with setPath(), clicks with press(), and then reads the status
// line and the tree, the latter as a flat list from built(). Files go to one directory per
// process, whose name is worked out once and emptied around each test. The last two tests follow
// modules from outside the repository, where a load either asks first or runs at once.
std::string scratch() {
    static std::string dir = (fs::temp_directory_path() / ("kaleon-savepanel-" + std::to_string(getpid()))).string();
    return dir;
}

// One node as plain values, so a list of them stays valid after the scene is cleared and can be
// compared with a later one.
struct Built {
    std::string className, name, parentClass;
    bool operator==(const Built&) const = default;
};

// Every node under the root, depth first: its construct's class, its name and the class of the
// construct it hangs under ("" for the world).
std::vector<Built> built() {
    std::vector<Built> out;
    std::vector<ConstructTree*> pending;
    // The list is used as a stack and read from the back, so each node is put in at the front to
    // leave the first child last.
    for (Construct* c = TheConstructTree->childConstruct; c; c = c->siblingConstruct) pending.insert(pending.begin(), static_cast<ConstructTree*>(c));
    while (!pending.empty()) {
        ConstructTree* node = pending.back();
        pending.pop_back();
        Construct* parent = node->theConstruct->parentConstruct;
        // The parent's class is left empty for a construct without a parent, under the world or
        // under a capsule marker, so each of these counts as top level.
        out.push_back({class_getName(node->theConstruct->isa), builder::CaptionText(node->Name),
                       parent && parent != world && !kaleon::isCapsuleMarker(parent) ? class_getName(parent->isa) : ""});
        std::vector<ConstructTree*> children;
        // A node's children may include constructs that are no tree nodes; the class check passes
        // over them, as the cast would be wrong for those.
        for (Construct* c = node->childConstruct; c; c = c->siblingConstruct)
            if (send(c, isKindOfClass_, kaleon::classOf<ConstructTree>())) children.push_back(static_cast<ConstructTree*>(c));
        // Pushed in reverse, so the first child is taken next and a whole branch is finished
        // before its sibling. A Panel holding "inner", followed by a Label, comes out as Panel,
        // inner, Label.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return out;
}

class SavePanelTest : public BuilderPanels {
protected:
    void SetUp() override {
        fs::remove_all(scratch());
        fs::create_directories(scratch());
    }
    void TearDown() override {
        // The scene is taken down before the files it was saved to or loaded from are removed.
        BuilderPanels::TearDown();
        fs::remove_all(scratch());
    }
    static void setPath(const std::string& path) { builder::SetCaptionText(FilePath, path.c_str()); }
    static std::string status() { return send(SaveStatus, asciistring_); }
    // Clicks a button of the panel; answers what went to standard error meanwhile.
    static std::string press(Construct* button) {
        // Just one capture of a stream can be open at a time, so don't call this inside another
        // capture of standard error. What the click printed on standard output is dropped; call
        // click() directly when it matters.
        testing::internal::CaptureStderr();
        click(button);
        return testing::internal::GetCapturedStderr();
    }
    // Empties the scene in the middle of a test by the fixture's own teardown, which therefore
    // runs again when the test ends.
    void clearScene() { BuilderPanels::TearDown(); }
    static ConstructTree* makeNamed(const char* className, const char* name) {
        ConstructTree* node = make(className);
        // The name belongs to the tree node, not to the construct, which is why a save has to
        // store it separately.
        if (node) builder::SetCaptionText(node->Name, name);
        return node;
    }
};

TEST_F(SavePanelTest, ThePathStartsInTheKaleonDirectoryOfHome) {
    const char* home = std::getenv("HOME");
    // Without HOME the expected path is "/Kaleon/"; the check also avoids making a string from a
    // null pointer.
    EXPECT_EQ(builder::CaptionText(FilePath), std::string(home ? home : "") + "/Kaleon/");
    EXPECT_EQ(status(), "");
}

TEST_F(SavePanelTest, SaveAndLoadKeepTheTreesAndTheirNamesTheLaterOfTwoEqualNamesWinning) {
    ASSERT_NE(makeNamed("Panel", "same"), nullptr);
    // New constructs go under the selected one. Selecting the Panel puts "inner" below it, and
    // selecting the world afterwards puts the second "same" beside it.
    SelectConstruct(static_cast<ConstructTree*>(TheConstructTree->childConstruct)->theConstruct);
    ASSERT_NE(makeNamed("Label", "inner"), nullptr);
    SelectConstruct(world);
    ASSERT_NE(makeNamed("Label", "same"), nullptr);
    std::vector<Built> before = built();
    ASSERT_EQ(before.size(), 3u);

    std::string path = scratch() + "/made/on/save/scene.kal";
    setPath(path);
    EXPECT_EQ(press(SaveButton), "");
    // The count is of top-level trees: three constructs were made, but inner is saved as part of
    // its Panel.
    EXPECT_EQ(status(), "saved 2 constructs to " + path);
    ASSERT_TRUE(fs::exists(path)) << "the missing directories were made";
    EXPECT_EQ(built(), before) << "saving changes nothing in the scene";

    SavedFile* file = send(kaleon::alloc<SavedFile>(), initLoad_, kaleon::str(path.c_str()));
    ASSERT_NE(file, nullptr);
    // Three named nodes give two keys, because "same" can stand for one construct.
    EXPECT_EQ(send(file->NameIndex, count_), 2u);
    id same = send(file->NameIndex, objectForKey_, kaleon::str("same"));
    EXPECT_TRUE(send(same, isKindOfClass_, objc_getClass("Label"))) << "the later node of a name wins";
    send(file, release_);

    clearScene();
    ASSERT_TRUE(built().empty());
    EXPECT_EQ(press(LoadButton), "");
    EXPECT_EQ(status(), "loaded 2 constructs from " + path);
    // The Panel comes back without a name, since its key went to the later Label. That is the one
    // difference from the scene as saved.
    std::vector<Built> expected = {{"Panel", "", ""}, {"Label", "inner", "Panel"}, {"Label", "same", ""}};
    EXPECT_EQ(built(), expected);

    press(LoadButton);  // loading again adds the file's trees again, names and all
    std::vector<Built> twice = expected;
    twice.insert(twice.end(), expected.begin(), expected.end());
    EXPECT_EQ(built(), twice);
}

TEST_F(SavePanelTest, SavingNothingWritesAnEmptyNameIndexAndLoadingItAddsNothing) {
    std::string path = scratch() + "/empty.kal";
    setPath(path);
    press(SaveButton);
    SavedFile* file = send(kaleon::alloc<SavedFile>(), initLoad_, kaleon::str(path.c_str()));
    ASSERT_NE(file, nullptr);
    // The single entry is the name index, present even when there is no tree to save.
    ASSERT_EQ(send(file->ObjectArray, count_), 1u);
    EXPECT_EQ(send(file->NameIndex, count_), 0u);
    send(file, release_);
    EXPECT_EQ(press(LoadButton), "");
    EXPECT_EQ(status(), "loaded 0 constructs from " + path);
    EXPECT_TRUE(built().empty());
}

TEST_F(SavePanelTest, FailuresSayWhyUnderTheButtonsAndOnStandardErrorAndKeepTheScene) {
    ASSERT_NE(makeNamed("Caption", "kept"), nullptr);
    std::vector<Built> before = built();
    std::ofstream(scratch() + "/plain") << "not a directory";
    std::ofstream(scratch() + "/junk.kal") << "not a scene file";
    // Holds the address of the button variable, so the button is looked up when the case runs. In
    // the first case a plain file stands where a directory is needed, so the path can't be made.
    struct Case {
        const char* path;
        Construct** button;
        const char* says;
    } cases[] = {
        {"/plain/scene.kal", &SaveButton, "cannot save "},
        {"/", &SaveButton, "it is a directory; add a file name"},
        {"/missing.kal", &LoadButton, "no such file"},
        {"/junk.kal", &LoadButton, "not a construct-tree file"},
        {"/", &LoadButton, "it is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        setPath(scratch() + c.path);
        std::string err = press(*c.button);
        EXPECT_NE(status().find(c.says), std::string::npos) << status();
        // The same sentence must reach both places, so the status line is used as the pattern to
        // find in standard error.
        EXPECT_NE(err.find("SavePanel: " + status()), std::string::npos) << err;
        EXPECT_EQ(built(), before);
    }
}

// A scene file naming a module outside the repository is code from wherever the file came from:
// the first Load names the module and runs nothing, a second Load of the same file agrees.
TEST_F(SavePanelTest, AModuleFromOutsideTheRepositoryRunsOnlyAfterASecondLoadOfTheSameFile) {
    const std::string module = scratch() + "/elsewhere/Plinth.dylib";
    fs::create_directories(scratch() + "/elsewhere");
    fs::copy_file(KALEON_TEST_REPOSITORY "Plinth/Plinth.dylib", module);
    const std::string scene = scratch() + "/from-mail.kal", other = scratch() + "/other.kal";
    {
        // The module has to be loaded here to make an instance worth saving. Whatever it prints
        // meanwhile is caught and dropped.
        testing::internal::CaptureStdout();
        ASSERT_NE(LoadObject(module.c_str()), nullptr);
        auto* plinth = static_cast<Construct*>(send(objc_getClass("Plinth"), new_));
        auto* names = static_cast<NSMutableDictionary*>(send(kaleon::classOf<NSMutableDictionary>(), dictionary_));
        send(names, setObject_forKey_, static_cast<id>(plinth), kaleon::str("plinth"));
        auto* list = static_cast<NSMutableArray*>(send(kaleon::classOf<NSMutableArray>(), array_));
        // The name dictionary goes in ahead of the tree, so a scene of one construct has two
        // entries.
        send(list, addObject_, static_cast<id>(names));
        send(list, addObject_, static_cast<id>(plinth));
        ASSERT_TRUE(send(kaleon::classOf<SavedFile>(), Save_Path_, static_cast<NSArray*>(list), kaleon::str(scene.c_str())));
        ASSERT_TRUE(send(kaleon::classOf<SavedFile>(), Save_Path_, static_cast<NSArray*>(list), kaleon::str(other.c_str())));
        send(plinth, release_);
        UnLoadObject(module.c_str());
        testing::internal::GetCapturedStdout();
    }
    // If the module were still loaded, the checks below that nothing ran would mean nothing.
    ASSERT_EQ(ObjectIsLoaded(module.c_str()), nullptr);
    // The question names the module by its canonical path, which may differ from the string used
    // to load it, for instance where the temporary directory is a link.
    const std::string asks = " runs code from outside the repository: " + kaleon::canonicalPath(module.c_str()) +
                             "; Load again to run it";

    setPath(scene);
    // Compared whole, so any further output on standard error would fail here.
    EXPECT_EQ(press(LoadButton), "SavePanel: " + scene + asks + "\n");
    EXPECT_EQ(status(), scene + asks);
    EXPECT_EQ(ObjectIsLoaded(module.c_str()), nullptr) << "nothing of it ran";
    EXPECT_TRUE(built().empty());

    // Another file in between: the second Load must be of the same file.
    setPath(other);
    // The order is scene, other, scene, scene. The first three loads each follow a different file
    // and ask; just the fourth repeats the one before it.
    press(LoadButton);
    EXPECT_EQ(status(), other + asks);
    setPath(scene);
    press(LoadButton);
    EXPECT_EQ(status(), scene + asks);
    EXPECT_EQ(ObjectIsLoaded(module.c_str()), nullptr);

    // Uses click() instead of press() because the module's own output on standard output is needed
    // as proof that it ran.
    testing::internal::CaptureStderr();
    std::string printed = click(LoadButton);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(printed.find("init Plinth"), std::string::npos) << printed;
    EXPECT_EQ(status(), "loaded 1 construct from " + scene);
    EXPECT_EQ(built(), (std::vector<Built>{{"Plinth", "plinth", ""}}));
    EXPECT_NE(classNode("Plinth"), nullptr) << "its classes go into the class tree";

    // Agreed to for this run: the other file naming it loads at once.
    setPath(other);
    // One press is enough: the agreement is held for the module, not for the scene file that named
    // it.
    press(LoadButton);
    EXPECT_EQ(status(), "loaded 1 construct from " + other);
}

// A module the user loaded by hand with the custom loader is in the trust list: a scene file
// naming it loads at once, in this run and the next.
TEST_F(SavePanelTest, AModuleLoadedByHandIsTrustedByPathAndContent) {
    const std::string module = scratch() + "/custom/Beacon.dylib";
    fs::create_directories(scratch() + "/custom");
    fs::copy_file(KALEON_TEST_REPOSITORY "../Custom/Beacon/Beacon.dylib", module);
    builder::SetCaptionText(CustomFilePath, module.c_str());
    // Clicking the custom loader's button is the act of consent; it loads the module and also
    // writes the entry read back below.
    click(CustomLoadButton);
    ASSERT_NE(ObjectIsLoaded(module.c_str()), nullptr);
    std::ifstream list(configuration() + "/kaleon/trusted-modules");
    std::string line;
    std::getline(list, line);
    // An entry is the hash of the file's content, a space and its canonical path, so a changed
    // file at the same path gives a different line.
    EXPECT_EQ(line, kaleon::contentHash(module) + " " + kaleon::canonicalPath(module.c_str()));

    ASSERT_NE(makeNamed("Beacon", "beacon"), nullptr);
    const std::string scene = scratch() + "/beacon.kal";
    setPath(scene);
    press(SaveButton);
    clearScene();
    // The module still counts as outside the repository. The load that follows without a question
    // therefore rests on the entry in the list, not on where the file lies.
    ASSERT_EQ(kaleon::outsideModules(kaleon::str(scene.c_str())), std::vector<std::string>{kaleon::canonicalPath(module.c_str())});
    EXPECT_EQ(press(LoadButton), "");
    EXPECT_EQ(status(), "loaded 1 construct from " + scene);
    EXPECT_EQ(built(), (std::vector<Built>{{"Beacon", "beacon", ""}}));
}

}  // namespace
