// The class tree panel: which classes it enters and where, and what a click on a class makes.
#include "BuilderFixture.h"

#include <BehaviorEntry.h>

namespace {

// Classes of this program: a construct class two levels below Construct, a behavior class, and
// a class that is neither.
struct Gadget : Construct {
    KALEON_OBJECT(Gadget, Construct);
};
struct SuperGadget : Gadget {
    KALEON_OBJECT(SuperGadget, Gadget);
};
struct Wobble : Behavior {
    KALEON_OBJECT(Wobble, Behavior);
};
struct Gizmo : NSObject {
    KALEON_OBJECT(Gizmo, NSObject);
};

}  // namespace

// Empty bodies: these classes register no variables or messages of their own. The tests use them
// for their place in the class hierarchy.
KALEON_CLASS(Gadget) {}
KALEON_CLASS(SuperGadget) {}
KALEON_CLASS(Wobble) {}
KALEON_CLASS(Gizmo) {}

namespace {

// Follows the first child and then its siblings, so the names come in tree order and grandchildren
// are left out. A null node gives an empty list, which makes a failed lookup a plain mismatch in
// the caller and not a crash.
std::vector<std::string> childClasses(Construct* node) {
    std::vector<std::string> names;
    for (Construct* c = node ? node->childConstruct : nullptr; c; c = c->siblingConstruct)
        names.push_back(builder::CaptionText(builder::VisualOf(c)));
    return names;
}

// The selector a node's click receptor calls; none when the node takes no click.
SEL clickCallback(Construct* node) {
    // A receptor is tied to its node by the receiver pointer alone, so the search goes through the
    // pointer-pick receptors of each abstraction on each Hinterface. The first match answers;
    // further receptors on the same node would go unseen.
    for (Hinterface* d = firstHinterface; d; d = d->next)
        for (Abstraction* a = d->Abs; a; a = a->next)
            for (EventReceptorPointer* p = a->Receptors[kaleon::PointerPickEvaluation]; p; p = p->next)
                if (p->theEventReceptor->receiver == node) return p->theEventReceptor->cbmessage;
    return nullptr;
}

TEST_F(BuilderPanels, ClassTreeHoldsTheLoadedConstructAndBehaviorClassesUnderTheirSuperclasses) {
    EXPECT_EQ(TheClassTree->theclass, kaleon::classOf<NSObject>());
    EXPECT_EQ(builder::CaptionText(builder::VisualOf(TheClassTree)), std::string("NSObject"));
    // The whole vector is compared, so a third class directly under the root fails here, and so
    // does Behavior coming before Construct.
    EXPECT_EQ(childClasses(TheClassTree), (std::vector<std::string>{"Construct", "Behavior"}));
    ASSERT_NE(classNode("Lozenge"), nullptr);
    EXPECT_EQ(classNode("Lozenge")->parentConstruct, classNode("Panel"));
    EXPECT_EQ(classNode("Inflate")->parentConstruct, classNode("Behavior"));
    EXPECT_EQ(classNode("KaleonPassthrough"), nullptr) << "an abstraction is neither construct nor behavior";
    // The two kinds of class differ by the message their click sends: construct classes get
    // instantiate_, behavior classes slapbehavior_. The root is neither kind, so no receptor may
    // name it.
    EXPECT_EQ(clickCallback(classNode("Construct")), instantiate_.sel) << "a bare Construct can be made";
    EXPECT_EQ(clickCallback(classNode("Inflate")), slapbehavior_.sel);
    EXPECT_EQ(clickCallback(TheClassTree), nullptr);
}

TEST_F(BuilderPanels, EnterIntoTreeAddsMissingSuperclassesFirstAndNothingTwice) {
    // The count covers the whole tree, so a class entered at any depth would show up in the
    // comparison below.
    int before = send(TheClassTree, DescendentCount_);
    enterIntoTree(kaleon::classOf<Gizmo>());
    enterIntoTree(nullptr);
    EXPECT_EQ(send(TheClassTree, DescendentCount_), before) << "neither construct nor behavior";

    // Just the leaf is entered. Gadget is not in the tree yet, so it has to be added on the way,
    // giving Construct, then Gadget, then SuperGadget. Entering Gadget by hand first would leave
    // that path untested.
    enterIntoTree(kaleon::classOf<SuperGadget>());
    ClassTree* gadget = classNode("Gadget");
    ASSERT_NE(gadget, nullptr);
    EXPECT_EQ(gadget->parentConstruct, classNode("Construct"));
    EXPECT_EQ(childClasses(gadget), std::vector<std::string>{"SuperGadget"});
    EXPECT_EQ(childClasses(classNode("Construct")).back(), "Gadget") << "added last, under its superclass";
    int after = send(TheClassTree, DescendentCount_);
    enterIntoTree(kaleon::classOf<SuperGadget>());
    enterIntoTree(kaleon::classOf<Gadget>());
    EXPECT_EQ(send(TheClassTree, DescendentCount_), after);

    // The first argument is the class asked about, the second the supposed ancestor. A class
    // counts as its own kind, and a null class is of no kind.
    EXPECT_TRUE(classKindOfClass(kaleon::classOf<SuperGadget>(), kaleon::classOf<Construct>()));
    EXPECT_TRUE(classKindOfClass(kaleon::classOf<Gadget>(), kaleon::classOf<Gadget>()));
    EXPECT_FALSE(classKindOfClass(kaleon::classOf<Gadget>(), kaleon::classOf<SuperGadget>()));
    EXPECT_FALSE(classKindOfClass(nullptr, kaleon::classOf<Construct>()));
}

TEST_F(BuilderPanels, AClickOnAConstructClassMakesOneUnderTheSelectedNode) {
    ASSERT_EQ(SelectedConstruct, TheConstructTree);
    click(builder::VisualOf(classNode("Caption")));
    ASSERT_NE(TheConstructTree->childConstruct, nullptr);
    auto* first = static_cast<ConstructTree*>(TheConstructTree->childConstruct);
    ASSERT_TRUE(send(first->theConstruct, isKindOfClass_, objc_getClass("Caption")));
    EXPECT_EQ(first->theConstruct->rootConstruct, first->theConstruct) << "a root of the world";

    // Making a construct does not select it. Without this click the Label would be made under the
    // world, next to the Caption, and the parent check below would fail.
    click(first->theClass);  // select it
    ASSERT_EQ(SelectedConstruct, first);
    click(builder::VisualOf(classNode("Label")));
    auto* second = static_cast<ConstructTree*>(send(first, LastChild_));
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(send(second->theConstruct, isKindOfClass_, objc_getClass("Label")));
    EXPECT_EQ(second->theConstruct->parentConstruct, first->theConstruct);

    // With no node selected a click makes nothing.
    SelectedConstruct = nullptr;
    // Counted over all descendants, so a node added under any parent would be noticed, not just
    // one directly under the world.
    int nodes = send(TheConstructTree, DescendentCount_);
    click(builder::VisualOf(classNode("Caption")));
    EXPECT_EQ(send(TheConstructTree, DescendentCount_), nodes);
}

TEST_F(BuilderPanels, AClickOnABehaviorClassAttachesOneToTheSelectedConstruct) {
    if (!hierarchyLoaded()) GTEST_SKIP() << "no start-up module brings in Hierarchy yet";
    ASSERT_EQ(SelectedConstruct, TheConstructTree);
    click(builder::VisualOf(classNode("Midpoint")));
    ASSERT_NE(world->behaviors, nullptr) << "the world carries it while its node is selected";
    EXPECT_TRUE(send(world->behaviors, isKindOfClass_, objc_getClass("Midpoint")));
    ASSERT_NE(TheConstructTree->Behavs, nullptr);
    auto* entry = static_cast<BehaviorEntry*>(TheConstructTree->Behavs->childConstruct);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->theBehavior, world->behaviors);
    EXPECT_EQ(builder::CaptionText(entry), std::string("Midpoint"));
    // The behavior hangs on the world, not on a construct made for this test, so it is taken off
    // by hand here, and its entry is released separately.
    send(world, DeleteBehavior_, world->behaviors);
    send(entry, release_);
}

TEST_F(BuilderPanels, RehookClassesFindsClassesByTheirNodesNames) {
    enterIntoTree(kaleon::classOf<Gadget>());
    ClassTree* gadget = classNode("Gadget");
    // Two different states are prepared: a node with no class and a node bound to a wrong one.
    // Code that filled in just the null pointers would mend Gadget but leave Label on the wrong
    // class, so both checks are needed.
    gadget->theclass = nullptr;
    classNode("Label")->theclass = kaleon::classOf<Gadget>();  // as a stale class would be
    send(TheClassTree, RehookClasses_);
    EXPECT_EQ(gadget->theclass, kaleon::classOf<Gadget>());
    EXPECT_EQ(classNode("Label")->theclass, objc_getClass("Label"));
}

}  // namespace
