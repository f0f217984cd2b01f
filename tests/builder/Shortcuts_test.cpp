// The construct tree's keys: copy, paste and duplicate through the library's copy, each an undoable
// step, and moving through the tree with the arrows.
#include "BuilderFixture.h"

#include <History.h>
#include <Shortcuts.h>

#include "Constructs/TextBox/TextBox.h"

#include <vector>

namespace {

constexpr uint32_t kControl = 0xE0, kC = 0x06, kD = 0x07, kV = 0x19, kZ = 0x1D;
constexpr uint32_t kRight = 0x4F, kLeft = 0x50, kDown = 0x51, kUp = 0x52;

std::vector<Construct*> childrenOf(Construct* c) {
    std::vector<Construct*> out;
    for (Construct* k = c ? c->childConstruct : nullptr; k; k = k->siblingConstruct) out.push_back(k);
    return out;
}

std::vector<Construct*> builtUnder(ConstructTree* node) {
    std::vector<Construct*> out;
    for (Construct* k : childrenOf(node))
        if (send(k, isKindOfClass_, kaleon::classOf<ConstructTree>())) out.push_back(static_cast<ConstructTree*>(k)->theConstruct);
    return out;
}

TEST_F(BuilderPanels, CopyPasteAndDuplicateMakeCopiesWithTheirNodesAndAreUndone) {
    builder::ClearHistory();
    SelectConstruct(world);
    ConstructTree* holder = make("Construct");
    ASSERT_NE(holder, nullptr);
    SelectConstruct(holder->theConstruct);
    ConstructTree* lozenge = make("Lozenge");
    ASSERT_NE(lozenge, nullptr);
    send(lozenge->theConstruct, setposx_, 12.0f);
    SelectConstruct(world);
    ConstructTree* target = make("Construct");
    ASSERT_NE(target, nullptr);

    // Nothing copied yet, and the world is never copied: Control+V adds nothing.
    SelectConstruct(world);
    chord({kControl, kC});
    SelectConstruct(target->theConstruct);
    size_t steps = builder::UndoSteps();
    chord({kControl, kV});
    EXPECT_TRUE(childrenOf(target->theConstruct).empty());
    EXPECT_EQ(builder::UndoSteps(), steps);

    // The holder copied with its Lozenge, pasted under the target twice: two copies, each with
    // its own nodes; the original is as it was.
    SelectConstruct(holder->theConstruct);
    chord({kControl, kC});
    send(lozenge->theConstruct, setposx_, 99.0f);  // a change after the copy is not in it
    SelectConstruct(target->theConstruct);
    chord({kControl, kV});
    chord({kControl, kV});
    frames();
    std::vector<Construct*> pasted = childrenOf(target->theConstruct);
    ASSERT_EQ(pasted.size(), 2u);
    EXPECT_EQ(builtUnder(target), pasted) << "a node for each copy, in the same order";
    for (Construct* copy : pasted) {
        EXPECT_NE(copy, holder->theConstruct);
        EXPECT_EQ(copy->isa, holder->theConstruct->isa);
        std::vector<Construct*> inside = childrenOf(copy);
        ASSERT_EQ(inside.size(), 1u);
        EXPECT_EQ(inside[0]->isa, lozenge->theConstruct->isa);
        EXPECT_FLOAT_EQ(inside[0]->posx, 12.0f);
        EXPECT_NE(ConstructToTree(inside[0]), nullptr);
    }
    EXPECT_EQ(childrenOf(holder->theConstruct).size(), 1u);
    chord({kControl, kZ});  // the scene comes back from its archive: new constructs, in the same order
    std::vector<Construct*> tops = builtUnder(TheConstructTree);
    ASSERT_EQ(tops.size(), 2u);
    EXPECT_EQ(childrenOf(tops[1]).size(), 1u) << "one paste undone";

    // Control+D: a copy right after the original, under the same parent.
    builder::ClearHistory();
    SelectConstruct(world);
    ConstructTree* parent = make("Construct");
    SelectConstruct(parent->theConstruct);
    ConstructTree* first = make("Lozenge");
    ConstructTree* last = make("Panel");
    ASSERT_NE(last, nullptr);
    SelectConstruct(first->theConstruct);
    chord({kControl, kD});
    frames();
    std::vector<Construct*> row = childrenOf(parent->theConstruct);
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(row[0], first->theConstruct);
    EXPECT_EQ(row[1]->isa, first->theConstruct->isa);
    EXPECT_NE(row[1], first->theConstruct);
    EXPECT_EQ(row[2], last->theConstruct);
    EXPECT_EQ(builtUnder(parent), row) << "the node stands where the copy does";
    chord({kControl, kZ});
    tops = builtUnder(TheConstructTree);
    ASSERT_FALSE(tops.empty());
    EXPECT_EQ(childrenOf(tops.back()).size(), 2u) << "the duplicate undone";
    builder::ClearHistory();
}

TEST_F(BuilderPanels, TheArrowsMoveThroughTheShownNodesAndFoldThem) {
    SelectConstruct(world);
    ConstructTree* a = make("Construct");
    SelectConstruct(a->theConstruct);
    ConstructTree* inside = make("Lozenge");
    SelectConstruct(world);
    ConstructTree* b = make("Lozenge");
    ASSERT_NE(b, nullptr);
    SelectConstruct(world);

    key(kDown);
    EXPECT_EQ(SelectedConstruct, a);
    key(kDown);
    EXPECT_EQ(SelectedConstruct, inside) << "depth first";
    key(kDown);
    EXPECT_EQ(SelectedConstruct, b);
    key(kDown);
    EXPECT_EQ(SelectedConstruct, b) << "the last stays selected";
    key(kUp);
    key(kUp);
    EXPECT_EQ(SelectedConstruct, a);
    key(kLeft);
    EXPECT_NE(a->collapsed, 0);
    key(kDown);
    EXPECT_EQ(SelectedConstruct, b) << "a closed node's children are passed over";
    key(kUp);
    key(kRight);
    EXPECT_EQ(a->collapsed, 0);
    key(kUp);
    key(kUp);
    EXPECT_EQ(SelectedConstruct, TheConstructTree);

    // Keys typed into a box are the box's.
    SelectConstruct(a->theConstruct);
    send(a->Name, BeginEdit_);
    key(kDown);
    EXPECT_EQ(SelectedConstruct, a);
    send(a->Name, EndEdit_);
}

}  // namespace
