// The construct tree panel: deleting with the keyboard, the upgrade buttons, and freezing the
// tree around a reload.
#include "BuilderFixture.h"

#include <BehaviorEntry.h>

#include <kaleon/foundation/NSData.h>

#include <algorithm>

namespace {

// A construct class with an install message that takes only a Panel.
struct Socket : Construct {
    KALEON_OBJECT(Socket, Construct);
    // The installed part, null while there is none. A Socket holds at most one and releases it
    // when it is deallocated.
    Construct* plug;
    // Refuses by answering false before touching c, so the caller still has it to put back. A
    // Label fails the class test; a Panel passes while plug is null, but a second Panel would be
    // refused because the place is taken.
    bool UpgradePlug(Construct* c) {
        if (!send(c, isKindOfClass_, objc_getClass("Panel")) || plug) return false;
        // What Encapsulate_ answers is kept, not c itself. If it answers null, plug stays null and
        // the install counts as refused.
        plug = send(this, Encapsulate_, c);
        return plug != nullptr;
    }
    // The part is decapsulated while this object is still whole, then released. The superclass's
    // dealloc comes last, since nothing of this object may be used after it.
    void dealloc() {
        if (plug) {
            send(this, Decapsulate_, plug);
            send(plug, release_);
        }
        sendSuper<Socket>(this, dealloc_);
    }
};
// This text is also what the test looks for on the upgrade button, so the two must stay the same.
KALEON_MESSAGE(UpgradePlug_, bool(Construct*), "UpgradePlug:");

}  // namespace

KALEON_CLASS(Socket) {
    // Binding the functions to their messages is what lets send reach them. Without the dealloc_
    // entry the inherited one would run and the plug would never be released.
    cls.ivar("plug", &Socket::plug).method<&Socket::UpgradePlug>(UpgradePlug_).method<&Socket::dealloc>(dealloc_);
}

namespace {

// Keyboard usages, which name keys and not characters: 0x04 is the A key, not a character code.
constexpr uint32_t kDeleteForward = 0x4C, kBackspace = 0x2A, kA = 0x04;

// A snapshot in sibling order. The pointers are borrowed, so a list taken before a deletion must
// not be followed afterwards.
std::vector<Construct*> childrenOf(Construct* c) {
    std::vector<Construct*> out;
    for (Construct* k = c->childConstruct; k; k = k->siblingConstruct) out.push_back(k);
    return out;
}

// Finds a button by its exact text; the first match wins. A null hierarchy or an unknown text both
// give null.
Construct* button(Construct* hierarchy, const char* text) {
    for (Construct* b = hierarchy ? hierarchy->childConstruct : nullptr; b; b = b->siblingConstruct)
        if (std::string(builder::CaptionText(b)) == text) return b;
    return nullptr;
}

// Looks at the world's top level alone. A construct nested in another, or encapsulated by it,
// answers false even though it is still alive.
bool inWorld(Construct* c) {
    for (RootWrapper* r = world->roots; r; r = r->next)
        if (r->theConstruct == c) return true;
    return false;
}

TEST_F(BuilderPanels, OnlyDeleteAndBackspaceDeleteTheSelectedConstructAndNeverTheWorld) {
    // The roots are counted before and after, not compared with zero, so whatever else stands in
    // the world does not matter.
    int roots = 0;
    for (RootWrapper* r = world->roots; r; r = r->next) ++roots;
    key(kDeleteForward);  // the world is selected
    key(kBackspace);
    EXPECT_EQ(SelectedConstruct, TheConstructTree);
    EXPECT_EQ(TheConstructTree->theConstruct, world);
    int after = 0;
    for (RootWrapper* r = world->roots; r; r = r->next) ++after;
    EXPECT_EQ(after, roots);

    // Each key gets a Caption of its own. The second round relies on the first having put the
    // selection back on the world; otherwise its Caption would not be made at the top level.
    for (uint32_t deleting : {kDeleteForward, kBackspace}) {
        SCOPED_TRACE(deleting);
        ConstructTree* node = make("Caption");
        ASSERT_NE(node, nullptr);
        Construct* caption = node->theConstruct;
        click(node->theClass);
        ASSERT_EQ(SelectedConstruct, node);
        key(kA);
        EXPECT_TRUE(inWorld(caption)) << "any other key does nothing";
        EXPECT_EQ(TheConstructTree->childConstruct, node);
        // After the deletion caption points to freed memory, so the proof is the class's count of
        // live instances, taken just before the key. It is tested as lower, not as exactly one
        // lower, which leaves room for other Captions going along with the node.
        int64_t captions = objc_getClass("Caption")->liveInstances;
        key(deleting);
        EXPECT_EQ(TheConstructTree->childConstruct, nullptr);
        EXPECT_LT(objc_getClass("Caption")->liveInstances, captions) << "the construct is gone";
        EXPECT_EQ(SelectedConstruct, TheConstructTree) << "the selection goes to the world";
    }
}

TEST_F(BuilderPanels, DeletingTheConstructOfTheSelectedBehaviorClearsThatSelection) {
    if (!hierarchyLoaded()) GTEST_SKIP() << "no start-up module brings in Hierarchy yet";
    ConstructTree* node = make("Caption");
    ASSERT_NE(node, nullptr);
    click(node->theClass);
    click(builder::VisualOf(classNode("Midpoint")));
    ASSERT_NE(node->Behavs, nullptr);
    auto* entry = static_cast<BehaviorEntry*>(node->Behavs->childConstruct);
    ASSERT_NE(entry, nullptr);
    click(entry);
    ASSERT_EQ(SelectedBehavior, entry);
    // Delete acts on the selected construct even though a behavior entry was clicked last. The
    // entry goes with its node, so a SelectedBehavior left as it was would point to freed memory.
    key(kDeleteForward);
    EXPECT_EQ(TheConstructTree->childConstruct, nullptr);
    EXPECT_EQ(SelectedBehavior, nullptr);
}

TEST_F(BuilderPanels, UpgradeButtonsInstallTheSelectedConstructOrPutItBack) {
    if (!hierarchyLoaded()) GTEST_SKIP() << "no start-up module brings in Hierarchy yet";
    ConstructTree* socket = make("Socket");
    ASSERT_NE(socket, nullptr);
    Construct* install = button(socket->UButtons, "UpgradePlug:");
    ASSERT_NE(install, nullptr) << "one button per Upgrade method";
    // With the socket selected, both Labels become its children. Making the first does not move
    // the selection, so the second is its sibling and not its child.
    click(socket->theClass);
    ConstructTree* first = make("Label");
    ConstructTree* second = make("Label");
    ASSERT_TRUE(first && second);
    Construct* parent = socket->theConstruct;
    ASSERT_EQ(childrenOf(parent), (std::vector<Construct*>{first->theConstruct, second->theConstruct}));

    // Refused (a Label is no Panel): back under its former parent, at the end.
    click(first->theClass);
    click(install);
    // The order shows what happened: [first, second] becomes [second, first] because first was
    // taken out, refused and appended again. An unchanged order would mean the install was never
    // tried.
    EXPECT_EQ(childrenOf(parent), (std::vector<Construct*>{second->theConstruct, first->theConstruct}));
    EXPECT_EQ(first->parentConstruct, socket);

    // Its own node selected: nothing.
    click(socket->theClass);
    click(install);
    EXPECT_EQ(static_cast<Socket*>(parent)->plug, nullptr);

    // Taken: the panel is the socket's plug, and its node moves under the socket's node.
    SelectConstruct(world);
    // The world is selected again so that the Panel starts at the top level. Made under the
    // socket, it would never have been a root, and the inWorld check below would prove nothing.
    ConstructTree* panel = make("Panel");
    ASSERT_NE(panel, nullptr);
    click(panel->theClass);
    click(install);
    EXPECT_EQ(static_cast<Socket*>(parent)->plug, panel->theConstruct);
    EXPECT_FALSE(inWorld(panel->theConstruct));
    EXPECT_EQ(panel->parentConstruct, socket);
    // The lookup must give the very node made earlier: an install moves the node and does not
    // build another for the same construct.
    EXPECT_EQ(send(socket, ConstructToTree_, panel->theConstruct), panel);
}

TEST_F(BuilderPanels, FreezeAndRestoreGiveBackTheTopLevelConstructsInOrderWithTheirNames) {
    const char* classes[] = {"Caption", "Label", "Panel"};
    const char* names[] = {"first", "second", ""};
    for (int i = 0; i < 3; ++i) {
        // Selecting the world in each round makes the three constructs siblings at the top level,
        // whatever was selected before.
        SelectConstruct(world);
        ConstructTree* node = make(classes[i]);
        ASSERT_NE(node, nullptr);
        builder::SetCaptionText(node->Name, names[i]);
    }
    click(static_cast<ConstructTree*>(TheConstructTree->childConstruct)->theClass);
    ASSERT_NE(make("Label"), nullptr);  // below the first: it goes and comes back with it

    // The caller owns the data: RestoreTree reads it without taking it over, so it is released
    // here once the tree is back.
    NSMutableData* frozen = FreezeAndDumpTree();
    ASSERT_NE(frozen, nullptr);
    EXPECT_EQ(TheConstructTree->childConstruct, nullptr);
    EXPECT_EQ(SelectedConstruct, TheConstructTree);
    for (RootWrapper* r = world->roots; r; r = r->next)
        EXPECT_FALSE(send(r->theConstruct, isKindOfClass_, objc_getClass("Label"))) << "the scene is empty";

    RestoreTree(frozen);
    send(frozen, release_);
    // Restoring builds new constructs and new nodes, so the pointers from before the freeze are of
    // no use and the nodes are collected afresh.
    std::vector<ConstructTree*> nodes;
    for (Construct* c = TheConstructTree->childConstruct; c; c = c->siblingConstruct)
        nodes.push_back(static_cast<ConstructTree*>(c));
    // Must stop the test on a mismatch, because the loop below indexes three nodes without looking
    // at the size.
    ASSERT_EQ(nodes.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The isa name is compared, so the exact class is required; a subclass would not pass as
        // it would with isKindOfClass_.
        EXPECT_STREQ(class_getName(nodes[i]->theConstruct->isa), classes[i]);
        EXPECT_STREQ(builder::CaptionText(nodes[i]->Name), names[i]);
        EXPECT_TRUE(inWorld(nodes[i]->theConstruct));
    }
    auto* child = static_cast<ConstructTree*>(send(nodes[0], LastChild_));
    ASSERT_NE(child, nullptr);
    EXPECT_STREQ(class_getName(child->theConstruct->isa), "Label");
    EXPECT_EQ(child->theConstruct->parentConstruct, nodes[0]->theConstruct);

    RestoreTree(nullptr);  // nothing to read: a line, nothing changes
    EXPECT_EQ(send(TheConstructTree, ChildCount_), 3);
}

// Nodes of constructs that code freed, not the builder: the node goes with its construct, and
// the selection with it, whatever released it.
TEST_F(BuilderPanels, ANodeGoesWithItsConstructWhoeverReleasesIt) {
    if (!hierarchyLoaded()) GTEST_SKIP() << "no start-up module brings in Hierarchy yet";
    // A widget's own code releases a child it holds (as a Placeholder does in its timer).
    SelectConstruct(world);
    ConstructTree* parent = make("Panel");
    ASSERT_NE(parent, nullptr);
    ConstructTree* child = make("Label");
    ASSERT_NE(child, nullptr);
    click(child->theClass);
    ASSERT_EQ(SelectedConstruct, child);
    Construct* freed = child->theConstruct;
    // Unhooked first, so that the parent's list of children does not keep a link to a freed
    // construct. After the release, freed serves just as an address to look up and is not
    // followed.
    send(freed, UnhookSelf_);
    send(freed, release_);
    EXPECT_EQ(ConstructToTree(freed), nullptr);
    EXPECT_EQ(parent->childConstruct, nullptr) << "the node left the panel";
    EXPECT_EQ(SelectedConstruct, TheConstructTree);
    frames(3);  // drawn and traced with the node gone

    // An install that replaces a part frees the part before it: its node goes, the new part's
    // node takes its place.
    SelectConstruct(world);
    ConstructTree* caption = make("Caption");
    ASSERT_NE(caption, nullptr);
    Construct* oldBG = static_cast<Construct*>(StructureVarid(caption->theConstruct, "BG"));
    ASSERT_NE(ConstructToTree(oldBG), nullptr) << "an encapsulated part has its node";
    SelectConstruct(world);
    ConstructTree* lozenge = make("Lozenge");
    ASSERT_NE(lozenge, nullptr);
    // The selected construct is what gets installed, and the button's owner is what receives it:
    // the Lozenge is selected, then the Caption's button is clicked.
    click(lozenge->theClass);
    click(button(caption->UButtons, "UpgradeBG:"));
    Construct* newBG = static_cast<Construct*>(StructureVarid(caption->theConstruct, "BG"));
    ASSERT_EQ(newBG, lozenge->theConstruct);
    // A node's children can be other things than construct nodes, so each is checked for its class
    // before the cast.
    std::vector<Construct*> partNodes;
    for (Construct* c = caption->childConstruct; c; c = c->siblingConstruct)
        if (send(c, isKindOfClass_, kaleon::classOf<ConstructTree>())) partNodes.push_back(static_cast<ConstructTree*>(c)->theConstruct);
    // Exactly one: zero would mean that the Lozenge's node was lost in the move, two that a second
    // node was made for it.
    EXPECT_EQ(std::count(partNodes.begin(), partNodes.end(), newBG), 1);
    EXPECT_EQ(std::count(partNodes.begin(), partNodes.end(), nullptr), 0) << "no node of a freed part";
    for (Construct* part : partNodes) EXPECT_TRUE(send(caption, isUnderConstruct_, part));
    frames(3);

    // Deleting from the keyboard still takes the node and the construct, once.
    click(caption->theClass);
    key(kDeleteForward);
    // The installed Lozenge belongs to the Caption by now, so deleting the Caption takes it and
    // its node along. As above, the old pointer is used for the lookup alone.
    EXPECT_EQ(ConstructToTree(newBG), nullptr);
    EXPECT_EQ(SelectedConstruct, TheConstructTree);
    frames(2);
}

}  // namespace
