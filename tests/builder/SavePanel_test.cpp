// The save panel: scene files written and read back through its buttons, with the names given in
// the construct tree, and failures that say why and leave the scene as it was.
#include "BuilderFixture.h"

#include <SavePanel.h>

#include <kaleon/archive/SavedFile.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string scratch() {
    static std::string dir = (fs::temp_directory_path() / ("kaleon-savepanel-" + std::to_string(getpid()))).string();
    return dir;
}

struct Built {
    std::string className, name, parentClass;
    bool operator==(const Built&) const = default;
};

// Every node under the root, depth first: its construct's class, its name and the class of the
// construct it hangs under ("" for the world).
std::vector<Built> built() {
    std::vector<Built> out;
    std::vector<ConstructTree*> pending;
    for (Construct* c = TheConstructTree->childConstruct; c; c = c->siblingConstruct) pending.insert(pending.begin(), static_cast<ConstructTree*>(c));
    while (!pending.empty()) {
        ConstructTree* node = pending.back();
        pending.pop_back();
        Construct* parent = node->theConstruct->parentConstruct;
        out.push_back({class_getName(node->theConstruct->isa), builder::CaptionText(node->Name),
                       parent && parent != world && !kaleon::isCapsuleMarker(parent) ? class_getName(parent->isa) : ""});
        std::vector<ConstructTree*> children;
        for (Construct* c = node->childConstruct; c; c = c->siblingConstruct)
            if (send(c, isKindOfClass_, kaleon::classOf<ConstructTree>())) children.push_back(static_cast<ConstructTree*>(c));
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
        BuilderPanels::TearDown();
        fs::remove_all(scratch());
    }
    static void setPath(const std::string& path) { builder::SetCaptionText(FilePath, path.c_str()); }
    static std::string status() { return send(SaveStatus, asciistring_); }
    // Clicks a button of the panel; answers what went to standard error meanwhile.
    static std::string press(Construct* button) {
        testing::internal::CaptureStderr();
        click(button);
        return testing::internal::GetCapturedStderr();
    }
    void clearScene() { BuilderPanels::TearDown(); }
    static ConstructTree* makeNamed(const char* className, const char* name) {
        ConstructTree* node = make(className);
        if (node) builder::SetCaptionText(node->Name, name);
        return node;
    }
};

TEST_F(SavePanelTest, ThePathStartsInTheKaleonDirectoryOfHome) {
    const char* home = std::getenv("HOME");
    EXPECT_EQ(builder::CaptionText(FilePath), std::string(home ? home : "") + "/Kaleon/");
    EXPECT_EQ(status(), "");
}

TEST_F(SavePanelTest, SaveAndLoadKeepTheTreesAndTheirNamesTheLaterOfTwoEqualNamesWinning) {
    ASSERT_NE(makeNamed("Panel", "same"), nullptr);
    SelectConstruct(static_cast<ConstructTree*>(TheConstructTree->childConstruct)->theConstruct);
    ASSERT_NE(makeNamed("Label", "inner"), nullptr);
    SelectConstruct(world);
    ASSERT_NE(makeNamed("Label", "same"), nullptr);
    std::vector<Built> before = built();
    ASSERT_EQ(before.size(), 3u);

    std::string path = scratch() + "/made/on/save/scene.kal";
    setPath(path);
    EXPECT_EQ(press(SaveButton), "");
    EXPECT_EQ(status(), "saved 2 constructs to " + path);
    ASSERT_TRUE(fs::exists(path)) << "the missing directories were made";
    EXPECT_EQ(built(), before) << "saving changes nothing in the scene";

    SavedFile* file = send(kaleon::alloc<SavedFile>(), initLoad_, kaleon::str(path.c_str()));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(send(file->NameIndex, count_), 2u);
    id same = send(file->NameIndex, objectForKey_, kaleon::str("same"));
    EXPECT_TRUE(send(same, isKindOfClass_, objc_getClass("Label"))) << "the later node of a name wins";
    send(file, release_);

    clearScene();
    ASSERT_TRUE(built().empty());
    EXPECT_EQ(press(LoadButton), "");
    EXPECT_EQ(status(), "loaded 2 constructs from " + path);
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
        EXPECT_NE(err.find("SavePanel: " + status()), std::string::npos) << err;
        EXPECT_EQ(built(), before);
    }
}

}  // namespace
