// The panels' scroll areas: a construct tree taller than its panel scrolls with the wheel, cuts
// what lies outside for the eye and for the pointer alike, and brings a selection into view.
#include "BuilderFixture.h"

#include <ScrollArea.h>

#include <kaleon/foundation/NSArray.h>
#include <kaleon/foundation/NSDictionary.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<ConstructTree*> nodesUnder(ConstructTree* node) {
    std::vector<ConstructTree*> out;
    for (Construct* c = node->childConstruct; c; c = c->siblingConstruct)
        if (send(c, isKindOfClass_, kaleon::classOf<ConstructTree>())) out.push_back(static_cast<ConstructTree*>(c));
    return out;
}

// n Lozenges, each a top-level construct of the scene with a node under the world's.
std::vector<ConstructTree*> addTopLevel(int n) {
    auto* list = kaleon::make<NSMutableArray>();
    auto* names = kaleon::make<NSMutableDictionary>();
    send(list, addObject_, static_cast<id>(names));
    std::vector<Construct*> made;
    for (int i = 0; i < n; ++i) {
        made.push_back(builder::Make("Lozenge"));
        send(list, addObject_, static_cast<id>(made.back()));
    }
    AddBuiltTrees(list, names);
    for (Construct* c : made) send(c, release_);
    send(names, release_);
    send(list, release_);
    std::vector<ConstructTree*> nodes;
    for (Construct* c : made) nodes.push_back(ConstructToTree(c));
    return nodes;
}

TEST_F(BuilderPanels, ATallConstructTreeScrollsWithTheWheelAndBringsTheSelectionIntoView) {
    ScrollArea* area = builder::ScrollAreaOf(TheConstructTree);
    ASSERT_NE(area, nullptr);
    std::vector<ConstructTree*> nodes = addTopLevel(60);
    ASSERT_EQ(nodes.size(), 60u);
    frames(2);
    EXPECT_FLOAT_EQ(area->shownHeight, area->maxHeight) << "the panel grows no taller than its room";
    EXPECT_GT(send(TheConstructTree, Height_), 2 * area->maxHeight);

    // The load brought its first node into view; the last is cut off, and a click where it would
    // be selects nothing.
    EXPECT_TRUE(area->Shows(nodes.front()->theClass));
    ConstructTree* last = nodes.back();
    EXPECT_TRUE(builder::ScrolledOut(last->theClass));
    click(last->theClass);
    EXPECT_EQ(SelectedConstruct, TheConstructTree) << "a node scrolled out takes no click";

    // The wheel turned toward the user over the panel shows what is further down, up to the end.
    float before = area->offset;
    wheel(area->parentConstruct, -3);
    EXPECT_GT(area->offset, before);
    wheel(area->parentConstruct, -100);
    frames(2);
    EXPECT_FLOAT_EQ(area->offset, send(TheConstructTree, Height_) - area->shownHeight) << "no further than the end";
    EXPECT_TRUE(area->Shows(last->theClass));
    EXPECT_FALSE(area->Shows(nodes.front()->theClass));
    click(last->theClass);
    EXPECT_EQ(SelectedConstruct, last) << "once shown, it takes the click";
    wheel(area->parentConstruct, 100);
    EXPECT_FLOAT_EQ(area->offset, 0.0f) << "and back to the top, no further";

    // A selection made elsewhere scrolls its node into view.
    SelectConstruct(nodes[45]->theConstruct);
    frames(2);
    EXPECT_TRUE(area->Shows(nodes[45]->theClass));
    EXPECT_FALSE(area->Shows(nodes.front()->theClass));

    // A new construct's node too, at the end of the list.
    SelectConstruct(world);
    frames(2);
    EXPECT_TRUE(area->Shows(TheConstructTree->theClass)) << "the world's face, half way down the column";
    EXPECT_FALSE(area->Shows(nodes.back()->theClass));
    ConstructTree* made = make("Lozenge");
    ASSERT_NE(made, nullptr);
    frames(2);
    EXPECT_TRUE(area->Shows(made->theClass));
    EXPECT_EQ(nodesUnder(TheConstructTree).back(), made);
}

// Nodes wholly outside the shown band are left out of the draw and pick walk, unless the branch
// from their parent's face crosses the band; they are back as soon as they are scrolled to.
TEST_F(BuilderPanels, NodesOutsideTheShownBandAreLeftOutOfTheWalkUntilScrolledTo) {
    ScrollArea* area = builder::ScrollAreaOf(TheConstructTree);
    ASSERT_NE(area, nullptr);
    std::vector<ConstructTree*> nodes = addTopLevel(60);
    frames(2);
    ASSERT_EQ(area->offset, 0.0f);
    // At the top: the world's face lies half way down the column, below the band, and so do the
    // nodes further down and their branches.
    EXPECT_GT(area->leftOut, 30);
    for (ConstructTree* node : nodes) EXPECT_EQ(node->visible, 1.0f) << "hidden for the walk only";
    click(nodes.front()->theClass);
    EXPECT_EQ(SelectedConstruct, nodes.front()) << "a node in the band is drawn and picked";

    // With the world's face in the band, every branch leaving it crosses the band.
    SelectConstruct(world);
    frames(2);
    ASSERT_TRUE(area->Shows(TheConstructTree->theClass));
    EXPECT_EQ(area->leftOut, 0);

    wheel(area->parentConstruct, -100);
    frames(2);
    EXPECT_GT(area->leftOut, 0) << "the upper half, left out now";
    click(nodes.back()->theClass);
    EXPECT_EQ(SelectedConstruct, nodes.back()) << "the last node, scrolled to, takes the click";
}

// A node left out keeps the layout of its widgets from when it last showed; what changed
// meanwhile shows as soon as it is scrolled to.
TEST_F(BuilderPanels, ANodeLeftOutCatchesUpWithItsConstructWhenScrolledTo) {
    if (!hierarchyLoaded()) GTEST_SKIP() << "no start-up module brings in Hierarchy";
    ScrollArea* area = builder::ScrollAreaOf(TheConstructTree);
    ASSERT_NE(area, nullptr);
    std::vector<ConstructTree*> nodes = addTopLevel(60);
    frames(2);
    ConstructTree* last = nodes.back();
    ASSERT_TRUE(builder::LeftOutOfLastWalk(last));
    const float bare = send(last, Height_);

    Behavior* inflate = static_cast<Behavior*>(builder::MakeObject(objc_getClass("Inflate")));
    ASSERT_TRUE(send(last->theConstruct, AddBehavior_, inflate));
    frames(2);
    ASSERT_NE(last->Behavs->childConstruct, nullptr) << "the entry is made while the node is out of view";

    wheel(area->parentConstruct, -100);
    frames(2);
    ASSERT_TRUE(area->Shows(last->theClass));
    EXPECT_FALSE(builder::LeftOutOfLastWalk(last));
    auto* entry = last->Behavs->childConstruct;
    EXPECT_EQ(std::string(builder::CaptionText(entry)), "Inflate");
    EXPECT_GT(send(last, Height_), bare + 0.5f * send(entry, Height_)) << "the node grew by its entry";
    EXPECT_TRUE(area->Shows(entry)) << "laid out in its node";

    // A node of the same made in view is laid out the same.
    SelectConstruct(world);
    ConstructTree* fresh = make("Lozenge");
    ASSERT_NE(fresh, nullptr);
    Behavior* another = static_cast<Behavior*>(builder::MakeObject(objc_getClass("Inflate")));
    ASSERT_TRUE(send(fresh->theConstruct, AddBehavior_, another));
    frames(2);
    ASSERT_TRUE(area->Shows(fresh->theClass));
    EXPECT_FLOAT_EQ(send(fresh, Height_), send(last, Height_));
    EXPECT_FLOAT_EQ(send(fresh, Width_), send(last, Width_));
}

// A node that goes is left out no more, whichever go before and after it (neighbours in the
// area's list, its first and its last), and the others stay left out.
TEST_F(BuilderPanels, NodesThatGoAreForgottenByTheAreaThatLeftThemOut) {
    std::vector<ConstructTree*> nodes = addTopLevel(60);
    frames(2);
    std::vector<ConstructTree*> leftOut;
    for (ConstructTree* node : nodes)
        if (builder::LeftOutOfLastWalk(node)) leftOut.push_back(node);
    ASSERT_GT(leftOut.size(), 20u);
    std::sort(leftOut.begin(), leftOut.end());  // the area's own order
    const size_t n = leftOut.size();
    std::vector<size_t> order{1, 2, 3, 0, n - 1, n - 2, n / 2, n / 2 + 1, n / 2 - 1};
    std::vector<bool> gone(n, false);
    for (size_t at : order) {
        builder::ForgetLeftOut(leftOut[at]);
        gone[at] = true;
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(builder::LeftOutOfLastWalk(leftOut[i]), !gone[i]) << "after " << at << ", node " << i;
    }
    frames(1);
    EXPECT_TRUE(builder::LeftOutOfLastWalk(leftOut[0])) << "the next walk lists them again";
}

}  // namespace
