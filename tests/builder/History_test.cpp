// The edit history: every kind of edit the builder makes to the scene is undone with Control+Z
// and redone with Control+Shift+Z or Control+Y, the scene compared through its archive.
#include "BuilderFixture.h"

#include <History.h>
#include <Inspector.h>
#include <SavePanel.h>

#include "Constructs/TextBox/TextBox.h"

#include <kaleon/archive/SavedFile.h>
#include <kaleon/foundation/NSData.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// A construct with an action button ("KEEmpty:"): arbitrary code that releases its own children.
struct Shredder : Construct {
    KALEON_OBJECT(Shredder, Construct);
    void KEEmpty(Construct*) { send(this, DeleteAllChildren_); }
};
KALEON_MESSAGE(KEEmpty_, void(Construct*), "KEEmpty:");

}  // namespace

KALEON_CLASS(Shredder) { cls.method<&Shredder::KEEmpty>(KEEmpty_); }

namespace {

constexpr uint32_t kControl = 0xE0, kShift = 0xE1, kS = 0x16, kY = 0x1C, kZ = 0x1D, kDelete = 0x4C;

// The scene as a save writes it.
std::string scene() {
    NSMutableData* data = ArchiveScene();
    std::string bytes(static_cast<const char*>(data->bytes()), data->length());
    send(data, release_);
    return bytes;
}

Construct* button(Construct* list, const char* text) {
    for (Construct* b = list ? list->childConstruct : nullptr; b; b = b->siblingConstruct)
        if (std::strcmp(builder::CaptionText(b), text) == 0) return b;
    return nullptr;
}

Construct* inspectorValue(const char* row) {
    Construct* table = static_cast<Inspector*>(TheInspector)->Variables;
    for (int r = 0; Construct* name = send(table, col_row_, 0, r); ++r)
        if (std::strcmp(send(name, asciistring_), row) == 0) return send(table, col_row_, 4, r);
    return nullptr;
}

ConstructTree* nodeOf(const char* className) {
    for (Construct* c = TheConstructTree->childConstruct; c; c = c->siblingConstruct) {
        auto* node = static_cast<ConstructTree*>(c);
        if (node->theConstruct && std::strcmp(class_getName(node->theConstruct->isa), className) == 0) return node;
    }
    return nullptr;
}

TEST_F(BuilderPanels, EveryKindOfEditIsUndoneAndRedone) {
    if (!hierarchyLoaded()) GTEST_SKIP() << "no start-up module brings in Hierarchy";
    builder::ClearHistory();
    std::string file = testing::TempDir() + "history-scene.kal";
    struct Case {
        const char* edit;
        std::function<void()> prepare;  // brings the scene to where the edit is made (not undone)
        std::function<void()> make;     // the edit, as the user makes it
    } cases[] = {
        {"a construct made by a class click", [] { SelectConstruct(world); }, [] { make("Lozenge"); }},
        {"a behavior attached", [] { SelectConstruct(nodeOf("Lozenge")->theConstruct); },
         [] { click(builder::VisualOf(classNode("Midpoint"))); }},
        {"an inspector value", [] { SelectConstruct(nodeOf("Lozenge")->theConstruct); frames(); },
         [] { edit(inspectorValue("posx"), "42"); }},
        {"a name", [] {}, [] { edit(nodeOf("Lozenge")->Name, "first"); }},
        {"a construct deleted", [] { SelectConstruct(nodeOf("Lozenge")->theConstruct); }, [] { key(kDelete); }},
        {"an install button",
         [] {
             SelectConstruct(world);
             make("Caption");
             SelectConstruct(world);
             make("Lozenge");
             SelectConstruct(nodeOf("Lozenge")->theConstruct);
         },
         [] { click(button(nodeOf("Caption")->UButtons, "UpgradeBG:")); }},
        {"an action button",
         [] {
             SelectConstruct(world);
             ConstructTree* shredder = make("Shredder");
             SelectConstruct(shredder->theConstruct);
             make("Lozenge");
             make("Lozenge");  // the Shredder stays selected: the action takes it as its argument
         },
         [] { click(button(nodeOf("Shredder")->OtherButtons, "KEEmpty:")); }},
        {"a file loaded",
         [&] {
             Construct* saved = builder::Make("Lozenge");
             send(saved, setposx_, 7.0f);
             auto* list = kaleon::make<NSMutableArray>();
             auto* names = kaleon::make<NSMutableDictionary>();
             send(list, addObject_, static_cast<id>(names));
             send(list, addObject_, static_cast<id>(saved));
             ASSERT_TRUE(send(kaleon::classOf<SavedFile>(), Save_Path_, static_cast<NSArray*>(list), kaleon::str(file.c_str())));
             send(names, release_);
             send(list, release_);
             send(saved, release_);
             builder::SetCaptionText(FilePath, file.c_str());
         },
         [] { send(TheSavePanel, load_); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        c.prepare();
        frames();
        std::string before = scene();
        size_t steps = builder::UndoSteps();
        c.make();
        frames();
        std::string after = scene();
        ASSERT_TRUE(after != before) << "the edit changed the scene";
        EXPECT_EQ(builder::UndoSteps(), steps + 1);
        chord({kControl, kZ});
        frames();
        EXPECT_TRUE(scene() == before) << "undone";
        chord({kControl, kShift, kZ});
        frames();
        EXPECT_TRUE(scene() == after) << "redone";
        chord({kControl, kZ});
        chord({kControl, kY});
        frames();
        EXPECT_TRUE(scene() == after) << "undone and redone with Control+Y";
    }

    // Steps back to the empty scene, then a new edit drops what was undone.
    while (builder::Undo()) {}
    frames();
    EXPECT_EQ(TheConstructTree->childConstruct, nullptr) << "every edit undone: the world alone";
    ASSERT_GT(builder::RedoSteps(), 0u);
    make("Lozenge");
    EXPECT_EQ(builder::RedoSteps(), 0u);
    EXPECT_FALSE(builder::Redo());

    // Control+S saves to the save panel's path, as its button does.
    std::string saved = testing::TempDir() + "history-saved.kal";
    std::filesystem::remove(saved);
    builder::SetCaptionText(FilePath, saved.c_str());
    chord({kControl, kS});
    EXPECT_TRUE(std::filesystem::exists(saved));

    // Typed keys are a text box's, not the history's.
    send(nodeOf("Lozenge")->Name, BeginEdit_);
    std::string editing = scene();
    chord({kControl, kZ});
    EXPECT_TRUE(scene() == editing);
    send(nodeOf("Lozenge")->Name, EndEdit_);
    frames();
    builder::ClearHistory();
}

TEST_F(BuilderPanels, TheHistoryKeepsItsBoundsAndOneStepPerDraggedValue) {
    builder::ClearHistory();
    SelectConstruct(world);
    ConstructTree* lozenge = make("Lozenge");
    ASSERT_NE(lozenge, nullptr);
    SelectConstruct(lozenge->theConstruct);
    frames();
    Construct* posx = inspectorValue("posx");
    ASSERT_NE(posx, nullptr);
    size_t steps = builder::UndoSteps();
    for (const char* value : {"1", "2", "3"}) edit(posx, value);  // the same value, straight after
    EXPECT_EQ(builder::UndoSteps(), steps + 1);
    for (size_t i = 0; i < builder::kHistorySteps + 20; ++i) builder::RecordEdit("test");
    EXPECT_EQ(builder::UndoSteps(), builder::kHistorySteps) << "the oldest steps went";
    EXPECT_LE(builder::HistoryBytes(), builder::kHistoryBytes);
    builder::ClearHistory("a test ends");
    EXPECT_EQ(builder::UndoSteps(), 0u);
    EXPECT_FALSE(builder::Undo());
}

}  // namespace
