// The edit history: every kind of edit the builder makes to the scene is undone with Control+Z
// and redone with Control+Shift+Z or Control+Y, the scene compared through its archive.
#include "BuilderFixture.h"

#include <BehaviorEntry.h>
#include <History.h>
#include <Inspector.h>
#include <SavePanel.h>

#include "Constructs/TextBox/TextBox.h"

#include <kaleon/archive/SavedFile.h>
#include <kaleon/foundation/NSData.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// A construct with an action button ("KEEmpty:"): arbitrary code that releases its own children.
struct Shredder : Construct {
    KALEON_OBJECT(Shredder, Construct);
    // The argument is ignored: the message goes to the Shredder itself, so its children go through
    // the construct's own code and not through an edit the builder made by itself. An undo has to
    // bring them back all the same.
    void KEEmpty(Construct*) { send(this, DeleteAllChildren_); }
};
// The text given here is the one the test looks up among the Shredder node's OtherButtons.
KALEON_MESSAGE(KEEmpty_, void(Construct*), "KEEmpty:");

}  // namespace

KALEON_CLASS(Shredder) { cls.method<&Shredder::KEEmpty>(KEEmpty_); }

namespace {

// USB HID keyboard usages, not characters. 0x4C is Delete forward, a different key from Backspace
// (0x2A).
constexpr uint32_t kControl = 0xE0, kShift = 0xE1, kS = 0x16, kY = 0x1C, kZ = 0x1D, kDelete = 0x4C;

// The scene as a save writes it.
std::string scene() {
    // The bytes are copied with their length, so zeros inside the archive do not cut the string
    // short, and the data is released once copied. Comparing two results works only as long as the
    // same scene archives to the same bytes.
    NSMutableData* data = ArchiveScene();
    std::string bytes(static_cast<const char*>(data->bytes()), data->length());
    send(data, release_);
    return bytes;
}

// The first child whose caption is exactly the text. A null list or no match gives null.
Construct* button(Construct* list, const char* text) {
    for (Construct* b = list ? list->childConstruct : nullptr; b; b = b->siblingConstruct)
        if (std::strcmp(builder::CaptionText(b), text) == 0) return b;
    return nullptr;
}

// The value cell (column 4) of the first row whose name (column 0) matches. The walk ends at the
// first row index without a name cell, so an unknown name gives null. The rows are those of the
// selected construct, which has to be selected beforehand.
Construct* inspectorValue(const char* row) {
    Construct* table = static_cast<Inspector*>(TheInspector)->Variables;
    for (int r = 0; Construct* name = send(table, col_row_, 0, r); ++r)
        if (std::strcmp(send(name, asciistring_), row) == 0) return send(table, col_row_, 4, r);
    return nullptr;
}

// Only the nodes directly under the root are searched, and the first match wins. A Lozenge inside
// the Shredder is therefore never found, while one beside the Caption is.
ConstructTree* nodeOf(const char* className) {
    for (Construct* c = TheConstructTree->childConstruct; c; c = c->siblingConstruct) {
        auto* node = static_cast<ConstructTree*>(c);
        if (node->theConstruct && std::strcmp(class_getName(node->theConstruct->isa), className) == 0) return node;
    }
    return nullptr;
}

// The construct tree panel as text: each node's class, name, behavior entries and child nodes, and
// "!" where a node is not bound both ways to a construct of its class.
std::string panel(ConstructTree* node = TheConstructTree) {
    // A bound Lozenge named first, without behaviors or child nodes, reads: Lozenge 'first' [] {}.
    std::string out = builder::CaptionText(node->theClass);
    Construct* c = node->theConstruct;
    // The root node is exempt from the class name comparison but must still be bound both ways.
    if (!c || ConstructToTree(c) != node || (node != TheConstructTree && out != class_getName(c->isa))) out += "!";
    out += " '" + std::string(builder::CaptionText(node->Name)) + "'";
    if (node->childrenPending) out += " closed";
    out += " [";
    // Entries and behaviors are walked in step, so order counts as well as number. An entry that
    // points at another behavior, or has none left to match, is marked "!".
    Behavior* b = c ? c->behaviors : nullptr;
    for (Construct* e = node->Behavs ? node->Behavs->childConstruct : nullptr; e; e = e->siblingConstruct, b = b ? b->next : nullptr) {
        out += std::string(builder::CaptionText(e)) + " ";
        if (static_cast<BehaviorEntry*>(e)->theBehavior != b) out += "! ";
    }
    // Behaviors left over once the entries run out have no entry in the panel.
    if (b) out += "missing ";
    out += "] {";
    // Children that are not construct tree nodes are passed over.
    for (Construct* k = node->childConstruct; k; k = k->siblingConstruct)
        if (send(k, isKindOfClass_, kaleon::classOf<ConstructTree>())) out += panel(static_cast<ConstructTree*>(k)) + " ";
    return out + "}";
}

// The cases run in order on one scene, each starting from what the one before left: the Lozenge of
// the first case is the one that gets the behavior, the value and the name, and is then deleted.
// Moving a case means checking what its prepare step relies on.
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
             // The world is selected before each make because nodeOf finds top-level nodes only.
             // The earlier Lozenge was deleted by the case before, so a new one is needed here.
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
             // The list has the layout a saved scene has: the dictionary of names first, here
             // empty, then the constructs. The posx of 7 tells the loaded Lozenge from a new one.
             Construct* saved = builder::Make("Lozenge");
             send(saved, setposx_, 7.0f);
             auto* list = kaleon::make<NSMutableArray>();
             auto* names = kaleon::make<NSMutableDictionary>();
             send(list, addObject_, static_cast<id>(names));
             send(list, addObject_, static_cast<id>(saved));
             // A failed ASSERT returns from this lambda only; the case's own edit still runs after
             // it.
             ASSERT_TRUE(send(kaleon::classOf<SavedFile>(), Save_Path_, static_cast<NSArray*>(list), kaleon::str(file.c_str())));
             // The file now holds the scene, so the references taken to build it are given up.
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
        std::string before = scene(), panelBefore = panel();
        // Counted after the prepare step, whose own makes are recorded too; only the step of the
        // edit itself may be added.
        size_t steps = builder::UndoSteps();
        c.make();
        frames();
        std::string after = scene(), panelAfter = panel();
        // Without this check an edit that did nothing would pass every comparison below. Archives
        // are compared inside EXPECT_TRUE, so a failure prints no raw bytes, while the panel text
        // is compared with EXPECT_EQ and shows its difference.
        ASSERT_TRUE(after != before) << "the edit changed the scene";
        // One step for the whole edit, however many constructs it touched.
        EXPECT_EQ(builder::UndoSteps(), steps + 1);
        chord({kControl, kZ});
        frames();
        EXPECT_TRUE(scene() == before) << "undone";
        EXPECT_EQ(panel(), panelBefore);
        chord({kControl, kShift, kZ});
        frames();
        EXPECT_TRUE(scene() == after) << "redone";
        EXPECT_EQ(panel(), panelAfter);
        // Ends on the edited scene again, which the next case builds on.
        chord({kControl, kZ});
        chord({kControl, kY});
        frames();
        EXPECT_TRUE(scene() == after) << "undone and redone with Control+Y";
        EXPECT_EQ(panel(), panelAfter);
    }

    // Steps back to the empty scene, then a new edit drops what was undone.
    while (builder::Undo()) {}
    frames();
    EXPECT_EQ(TheConstructTree->childConstruct, nullptr) << "every edit undone: the world alone";
    // Makes the later check for zero mean something: there were steps to drop.
    ASSERT_GT(builder::RedoSteps(), 0u);
    make("Lozenge");
    EXPECT_EQ(builder::RedoSteps(), 0u);
    EXPECT_FALSE(builder::Redo());

    // Control+S saves to the save panel's path, as its button does.
    std::string saved = testing::TempDir() + "history-saved.kal";
    // A file left by an earlier run would make the check below pass without any save.
    std::filesystem::remove(saved);
    builder::SetCaptionText(FilePath, saved.c_str());
    chord({kControl, kS});
    EXPECT_TRUE(std::filesystem::exists(saved));

    // Typed keys are a text box's, not the history's.
    send(nodeOf("Lozenge")->Name, BeginEdit_);
    // Taken with the text box already editing. Were the chord to reach the history, it would undo
    // the Lozenge made above and the archive would differ.
    std::string editing = scene();
    chord({kControl, kZ});
    EXPECT_TRUE(scene() == editing);
    send(nodeOf("Lozenge")->Name, EndEdit_);
    frames();
    builder::ClearHistory();
}

// An undo or redo puts the scene back from its archive, but the nodes of what stays stay: the same
// nodes, open as the user left them, bound to the constructs that come in their place.
TEST_F(BuilderPanels, AnUndoKeepsTheNodesThatStayAndWhetherTheyAreOpen) {
    if (!hierarchyLoaded()) GTEST_SKIP() << "no start-up module brings in Hierarchy";
    builder::ClearHistory();
    Construct* grid = builder::Make("Construct");
    // Forty children are enough for the grid's node to start closed, with its child nodes not yet
    // made.
    for (int i = 0; i < 40; ++i) send(grid, AddChild_, builder::Make("Lozenge"));
    Construct* lone = builder::Make("Lozenge");
    ASSERT_TRUE(send(lone, AddBehavior_, static_cast<Behavior*>(builder::MakeObject(objc_getClass("Midpoint")))));
    auto* list = kaleon::make<NSMutableArray>();
    auto* names = kaleon::make<NSMutableDictionary>();
    // The dictionary maps a name to its construct; the node's caption is checked against it after
    // the undo.
    send(names, setObject_forKey_, static_cast<id>(lone), kaleon::str("lone"));
    send(list, addObject_, static_cast<id>(names));
    send(list, addObject_, static_cast<id>(grid));
    send(list, addObject_, static_cast<id>(lone));
    AddBuiltTrees(list, names);
    // Only the test's own references go. The built scene has to hold its own, since grid and lone
    // are looked up right after.
    for (id o : {static_cast<id>(grid), static_cast<id>(lone), static_cast<id>(names), static_cast<id>(list)}) send(o, release_);
    ConstructTree* gridNode = ConstructToTree(grid);
    ConstructTree* loneNode = ConstructToTree(lone);
    ASSERT_NE(gridNode, nullptr);
    ASSERT_TRUE(gridNode->childrenPending) << "closed for its size";
    send(gridNode, expand_);
    frames();
    auto childNodesOf = [](ConstructTree* node) {
        std::vector<Construct*> out;
        for (Construct* k = node->childConstruct; k; k = k->siblingConstruct)
            if (send(k, isKindOfClass_, kaleon::classOf<ConstructTree>())) out.push_back(k);
        return out;
    };
    // Node addresses, kept to check identity and not just equal content.
    std::vector<Construct*> opened = childNodesOf(gridNode);
    ASSERT_EQ(opened.size(), 40u);
    const std::string before = panel();

    // Index 10 is deleted, so the nodes at 0 to 9 are the ones before it.
    SelectConstruct(static_cast<ConstructTree*>(opened[10])->theConstruct);
    key(kDelete);
    frames();
    ASSERT_EQ(childNodesOf(gridNode).size(), 39u);
    const std::string after = panel();

    chord({kControl, kZ});
    frames();
    EXPECT_EQ(panel(), before) << "every node bound to a construct of its class, the name and behavior back";
    std::vector<Construct*> tops = childNodesOf(TheConstructTree);
    ASSERT_EQ(tops.size(), 2u);
    EXPECT_EQ(tops[0], gridNode) << "the grid's node stays";
    // Read through the node, because the undo put another construct in the place of the one grid
    // points to.
    EXPECT_EQ(send(gridNode->theConstruct, ChildCount_), 40);
    EXPECT_FALSE(gridNode->childrenPending);
    EXPECT_EQ(gridNode->collapsed, 0) << "and stays open";
    std::vector<Construct*> back = childNodesOf(gridNode);
    ASSERT_EQ(back.size(), 40u);
    // Compares indices 0 to 9 only; the entry at 10 in the old list is the deleted node and must
    // not be followed.
    EXPECT_TRUE(std::equal(opened.begin(), opened.begin() + 10, back.begin())) << "the nodes before the deleted one stay";
    EXPECT_EQ(tops[1], loneNode);
    EXPECT_STREQ(builder::CaptionText(loneNode->Name), "lone");

    chord({kControl, kShift, kZ});
    frames();
    EXPECT_EQ(panel(), after);
    EXPECT_EQ(childNodesOf(TheConstructTree)[0], gridNode);
    EXPECT_EQ(childNodesOf(gridNode).size(), 39u);

    // A behavior shown in the behavior inspector lets go of it as the scene is replaced.
    SelectConstruct(loneNode->theConstruct);
    auto* entry = static_cast<BehaviorEntry*>(loneNode->Behavs->childConstruct);
    ASSERT_NE(entry, nullptr);
    SelectBehavior(entry);
    frames();
    // The step undone is the deletion in the grid, which has nothing to do with this behavior. The
    // whole scene is replaced nevertheless, so a selection kept here would point at a behavior
    // that went.
    chord({kControl, kZ});
    frames();
    EXPECT_EQ(SelectedBehavior, nullptr);
    EXPECT_EQ(SelectedConstruct, loneNode) << "the selected node stays selected";
    EXPECT_EQ(panel(), before);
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
    // Three edits of one variable in a row merge into a single step, as the values passed during a
    // drag would.
    for (const char* value : {"1", "2", "3"}) edit(posx, value);  // the same value, straight after
    EXPECT_EQ(builder::UndoSteps(), steps + 1);
    // Twenty more than the limit, on top of the steps already there, so the count must stop at the
    // limit whatever it was before.
    for (size_t i = 0; i < builder::kHistorySteps + 20; ++i) builder::RecordEdit("test");
    EXPECT_EQ(builder::UndoSteps(), builder::kHistorySteps) << "the oldest steps went";
    EXPECT_LE(builder::HistoryBytes(), builder::kHistoryBytes);
    builder::ClearHistory("a test ends");
    EXPECT_EQ(builder::UndoSteps(), 0u);
    // With nothing left to undo, the call reports false.
    EXPECT_FALSE(builder::Undo());
}

}  // namespace
