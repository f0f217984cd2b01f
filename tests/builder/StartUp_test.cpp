// What the builder's start-up leaves: the sky made current with its six pictures and turning, and
// the three panels in the world.
#include "BuilderFixture.h"
#include "ScrollArea.h"

#include <cstring>

namespace {

using kaleon::currentEnvironment;

// Finds an instance variable by name through the Objective-C runtime and points into the object at
// its offset. A null object or an unknown name gives null; T is not checked, so it must match the
// variable's real type.
template <class T>
T* variable(id object, const char* name) {
    Ivar v = class_getInstanceVariable(object ? object->isa : nullptr, name);
    return v ? reinterpret_cast<T*>(reinterpret_cast<char*>(object) + v->offset) : nullptr;
}

TEST_F(BuilderPanels, StartUpMakesTheTurningSkyCurrentAndPutsThePanelsInTheWorld) {
    ASSERT_NE(currentEnvironment, nullptr);
    EXPECT_STREQ(class_getName(currentEnvironment->isa), "Horizon");
    // The six pictures are read as adjacent ids starting at this offset.
    id* pictures = variable<id>(currentEnvironment, "SboxR");
    ASSERT_NE(pictures, nullptr);
    for (int side = 0; side < 6; ++side) EXPECT_NE(pictures[side], nullptr) << "side " << side;

    float* turn = variable<float>(currentEnvironment, "sphereorientationy");
    ASSERT_NE(turn, nullptr);
    float before = *turn;
    // Stops at the first change of angle; the cap of 1000 makes a still sky fail below instead of
    // hanging.
    for (int i = 0; i < 1000 && *turn == before; ++i) frames();
    EXPECT_GT(*turn, before) << "the sky turns about the vertical axis";

    // Each tree stands in a scroll area on its panel.
    auto panelOf = [](Construct* tree) {
        ScrollArea* area = builder::ScrollAreaOf(tree);
        return area && tree->parentConstruct == area ? area->parentConstruct : nullptr;
    };
    int panels = 0;
    // A root's null construct is ruled out first, since panelOf answers null for a misplaced tree
    // and the two would match. A root counts once, so two trees sharing one panel's root would
    // give 2, not 3.
    for (RootWrapper* r = world->roots; r; r = r->next)
        panels += r->theConstruct && (r->theConstruct == panelOf(TheRepository) || r->theConstruct == panelOf(TheClassTree) ||
                                      r->theConstruct == panelOf(TheConstructTree));
    EXPECT_EQ(panels, 3);
    ASSERT_NE(panelOf(TheRepository), nullptr);
    EXPECT_STREQ(class_getName(panelOf(TheRepository)->isa), "RepositoryPanel");
    EXPECT_EQ(SelectedConstruct, TheConstructTree);
    EXPECT_EQ(TheConstructTree->theConstruct, world);
    EXPECT_EQ(LoadMode, 1) << "scene files may load modules from outside the repository";
}

}  // namespace
