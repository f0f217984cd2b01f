// Dragging nodes of the construct tree: onto a node re-parents, onto a face's upper or lower
// quarter reorders, loops and drops outside the nodes are refused, and a move is undone.
#include "BuilderFixture.h"

#include <History.h>
#include <NodeDrag.h>

#include <vector>

namespace {

std::vector<Construct*> builtUnder(ConstructTree* node) {
    std::vector<Construct*> out;
    for (Construct* k = node->childConstruct; k; k = k->siblingConstruct)
        if (send(k, isKindOfClass_, kaleon::classOf<ConstructTree>())) out.push_back(static_cast<ConstructTree*>(k)->theConstruct);
    return out;
}

std::vector<Construct*> childrenOf(Construct* c) {
    std::vector<Construct*> out;
    for (Construct* k = c->childConstruct; k; k = k->siblingConstruct) out.push_back(k);
    return out;
}

TEST_F(BuilderPanels, ANodeDraggedOntoAnotherMovesItsConstructAndLoopsAreRefused) {
    builder::ClearHistory();
    SelectConstruct(world);
    ConstructTree* a = make("Construct");
    SelectConstruct(world);
    ConstructTree* b = make("Construct");
    SelectConstruct(world);
    ConstructTree* c = make("Lozenge");
    ASSERT_NE(c, nullptr);
    Construct *ca = a->theConstruct, *cb = b->theConstruct, *cc = c->theConstruct;

    // Onto the middle of a's face: c becomes a's child, its node under a's node.
    drag(c->theClass, a->visual);
    EXPECT_EQ(cc->parentConstruct, ca);
    EXPECT_EQ(c->parentConstruct, a);
    EXPECT_EQ(builtUnder(TheConstructTree), (std::vector<Construct*>{ca, cb}));

    // a into its own child: refused, nothing moved.
    std::string out = drag(a->theClass, c->visual);
    EXPECT_NE(out.find("cannot go into itself or one of its own descendants"), std::string::npos) << out;
    EXPECT_EQ(cc->parentConstruct, ca);
    EXPECT_EQ(a->parentConstruct, TheConstructTree);

    // Onto the upper quarter of a's face: b goes before a.
    drag(b->theClass, a->visual, 0.9f);
    EXPECT_EQ(builtUnder(TheConstructTree), (std::vector<Construct*>{cb, ca}));
    // A child dropped after its own parent's face leaves it, right after it.
    drag(c->theClass, a->visual, 0.1f);
    EXPECT_EQ(builtUnder(TheConstructTree), (std::vector<Construct*>{cb, ca, cc}));
    EXPECT_TRUE(childrenOf(ca).empty());

    // Dropped where no node is: refused with a line.
    out = drag(c->theClass, builder::VisualOf(TheClassTree));
    EXPECT_NE(out.find("outside the construct tree's nodes"), std::string::npos) << out;
    EXPECT_EQ(builtUnder(TheConstructTree).back(), cc);

    // The world never moves; a press and release in place is a click, not a drop.
    EXPECT_NE(builder::DropNode(TheConstructTree, b, builder::Drop::Into), "");
    size_t steps = builder::UndoSteps();
    click(a->theClass);
    EXPECT_EQ(builder::UndoSteps(), steps);

    // Each move is a step of the history.
    ASSERT_TRUE(builder::Undo());
    std::vector<Construct*> tops = builtUnder(TheConstructTree);
    ASSERT_EQ(tops.size(), 2u);
    EXPECT_EQ(childrenOf(tops[1]).size(), 1u) << "c back under a";
    builder::ClearHistory();
}

}  // namespace
