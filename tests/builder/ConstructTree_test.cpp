// The construct tree panel: deleting with the keyboard, the upgrade buttons, and freezing the
// tree around a reload.
#include "BuilderFixture.h"

#include <BehaviorEntry.h>
#include <History.h>
#include <ScrollArea.h>

#include <kaleon/foundation/NSData.h>

#include <algorithm>
#include <initializer_list>
#include <string>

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

// A scene as a load brings it: under the world, each top-level construct with a node.
void addToScene(std::initializer_list<Construct*> tops) {
    auto* list = kaleon::make<NSMutableArray>();
    auto* names = kaleon::make<NSMutableDictionary>();
    send(list, addObject_, static_cast<id>(names));
    for (Construct* c : tops) send(list, addObject_, static_cast<id>(c));
    AddBuiltTrees(list, names);
    for (Construct* c : tops) send(c, release_);  // the scene's now
    send(names, release_);
    send(list, release_);
}

Construct* withChildren(int n) {
    Construct* root = builder::Make("Construct");
    for (int i = 0; i < n; ++i) send(root, AddChild_, builder::Make("Lozenge"));
    return root;
}

bool shown(Construct* c) { return c && c->visible != 0.0f; }

TEST_F(BuilderPanels, ALargeSubtreeStartsClosedAndMakesItsNodesWhenFirstOpened) {
    Construct* small = withChildren(3);
    Construct* large = withChildren(kOpenChildLimit + 1);
    Construct* deep = builder::Make("Construct");
    Construct* middle = withChildren(kOpenChildLimit * 2);
    send(deep, AddChild_, middle);
    addToScene({small, large, deep});
    frames(2);

    ConstructTree* smallNode = ConstructToTree(small);
    ASSERT_NE(smallNode, nullptr);
    EXPECT_EQ(smallNode->collapsed, 0) << "a small subtree opens at once, as before";
    EXPECT_NE(ConstructToTree(small->childConstruct), nullptr);

    ConstructTree* largeNode = ConstructToTree(large);
    ASSERT_NE(largeNode, nullptr);
    EXPECT_NE(largeNode->collapsed, 0);
    EXPECT_EQ(largeNode->childConstruct, nullptr) << "no child nodes before it is opened";
    for (Construct* c : childrenOf(large)) EXPECT_EQ(ConstructToTree(c), nullptr);
    EXPECT_TRUE(shown(largeNode->expander)) << "the open control shows for children yet to be made";
    EXPECT_FALSE(shown(largeNode->collapser));

    click(largeNode->expander);
    EXPECT_EQ(largeNode->collapsed, 0);
    std::vector<Construct*> children = childrenOf(large);
    for (Construct* c : children) {
        ConstructTree* node = ConstructToTree(c);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->parentConstruct, largeNode);
        EXPECT_TRUE(shown(node));
    }
    EXPECT_TRUE(shown(largeNode->collapser));
    builder::Reveal(largeNode->collapser);  // the open node is taller than the panel: scrolled to it
    click(largeNode->collapser);
    for (Construct* c : children) EXPECT_FALSE(shown(ConstructToTree(c))) << "closing hides the nodes and keeps them";
    click(largeNode->expander);
    EXPECT_EQ(childrenOf(largeNode).size(), children.size()) << "opened again: no second node for any child";

    // Selecting a construct deep in a closed subtree opens the nodes down to it.
    Construct* far = middle->childConstruct->siblingConstruct;
    ConstructTree* middleNode = ConstructToTree(middle);
    ASSERT_NE(middleNode, nullptr);
    EXPECT_EQ(ConstructToTree(far), nullptr);
    SelectConstruct(far);
    ASSERT_NE(SelectedConstruct, nullptr);
    EXPECT_EQ(SelectedConstruct->theConstruct, far);
    EXPECT_EQ(middleNode->collapsed, 0);
    frames(2);

    // A class clicked with a closed node selected: the new node shows, beside the others.
    SelectConstruct(large);
    builder::Reveal(largeNode->collapser);
    click(largeNode->collapser);
    ASSERT_NE(largeNode->collapsed, 0);
    ConstructTree* made = make("Lozenge");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(largeNode->collapsed, 0);
    EXPECT_TRUE(shown(made));
    EXPECT_EQ(childrenOf(largeNode).size(), children.size() + 1);

    // A construct whose node was never made goes by code: opened later, the node has a child
    // node for each construct left, and none for the one that went.
    Construct* closed = withChildren(kOpenChildLimit + 2);
    addToScene({closed});
    ConstructTree* closedNode = ConstructToTree(closed);
    ASSERT_NE(closedNode, nullptr);
    ASSERT_EQ(closedNode->childConstruct, nullptr);
    Construct* unseen = closed->childConstruct;
    ASSERT_TRUE(send(unseen, UnhookSelf_));
    send(unseen, release_);
    frames(2);
    click(closedNode->expander);
    EXPECT_EQ(childrenOf(closedNode).size(), childrenOf(closed).size());
    frames(2);
}

std::vector<std::string> entryNames(ConstructTree* node) {
    std::vector<std::string> out;
    for (Construct* c : childrenOf(node->Behavs)) out.push_back(builder::CaptionText(c));
    return out;
}

TEST_F(BuilderPanels, BehaviorEntriesFollowTheBehaviorListAndTheirControlDetaches) {
    if (!hierarchyLoaded()) GTEST_SKIP() << "no start-up module brings in Hierarchy";
    builder::ClearHistory();
    SelectConstruct(world);
    ConstructTree* node = make("Lozenge");
    ASSERT_NE(node, nullptr);
    SelectConstruct(node->theConstruct);
    click(builder::VisualOf(classNode("Midpoint")));
    EXPECT_EQ(entryNames(node), (std::vector<std::string>{"Midpoint"}));

    // Added and taken away by code: the entries follow at the next frame, the new one after those
    // there were (which keep their place, and the selection).
    auto* first = static_cast<BehaviorEntry*>(node->Behavs->childConstruct);
    Behavior* inflate = static_cast<Behavior*>(builder::MakeObject(objc_getClass("Inflate")));
    ASSERT_TRUE(send(node->theConstruct, AddBehavior_, inflate));
    frames();
    EXPECT_EQ(entryNames(node), (std::vector<std::string>{"Midpoint", "Inflate"}));
    EXPECT_EQ(static_cast<BehaviorEntry*>(node->Behavs->childConstruct), first);
    send(node->theConstruct, DeleteBehavior_, inflate);
    frames();
    EXPECT_EQ(entryNames(node), (std::vector<std::string>{"Midpoint"}));

    // The entry's control detaches its behavior; undo brings it back.
    auto* entry = static_cast<BehaviorEntry*>(node->Behavs->childConstruct);
    ASSERT_NE(entry->detacher, nullptr);
    click(entry->detacher);
    frames();
    EXPECT_EQ(node->theConstruct->behaviors, nullptr);
    EXPECT_TRUE(entryNames(node).empty());
    ASSERT_TRUE(builder::Undo());
    frames();
    auto* back = static_cast<ConstructTree*>(TheConstructTree->childConstruct);
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->theConstruct->behaviors, nullptr);
    EXPECT_EQ(entryNames(back), (std::vector<std::string>{"Midpoint"}));
    builder::ClearHistory();
}

}  // namespace
