// The construct tree panel: one node per construct built in the builder, under a root node that
// stands for the world. A node shows the construct's class, an editable name, a button per
// install method of the class ("Upgrade..."), a button per action method ("KE..."), and the
// construct's behaviors. A click on a node selects its construct; Delete or Backspace deletes the
// selected construct; an upgrade button makes the selected construct part of the node's
// construct.
//
// A node whose construct has more than kOpenChildLimit children and parts starts closed, and its
// child nodes are made only when it is first opened: a scene of thousands of constructs under
// one shows one node until the user opens it. The panel scrolls (ScrollArea.h), and the selected
// construct's node is opened to and scrolled into view.
#pragma once

#include "Constructs/Caption/Caption.h"
#include "Constructs/Tree/Tree.h"

#include <kaleon/foundation/NSArray.h>
#include <kaleon/foundation/NSData.h>
#include <kaleon/foundation/NSDictionary.h>

#include <vector>

struct Abstraction;

struct ConstructTree : Tree {
    KALEON_OBJECT(ConstructTree, Tree);

    Construct* theConstruct;  // not owned
    // The button and entry lists are Hierarchy widgets and the name a TextBox, reached by messages
    // only (the builder needs no layout of theirs).
    Construct* UButtons;      // upgrade buttons (owned)
    Construct* OtherButtons;  // action buttons (owned)
    Construct* Name;          // the user's name for the construct, empty at first (owned)
    Caption* theClass;        // the construct's class name (owned)
    Construct* Behavs;        // one behavior entry per behavior (owned)
    bool encapped;            // the construct was encapsulated when it was assigned
    bool childrenPending;     // closed, and the child nodes are made when the node is first opened

    id init();
    // Releases the node's widgets (not its construct); a selected node that goes leaves no
    // selection behind.
    void dealloc();
    // Binds the node to c and builds its buttons, child nodes and behavior entries.
    void AssignConstruct(Construct* c);
    // The node of this subtree (this one included) that stands for c, depth first; none when
    // there is none, or for none.
    ConstructTree* ConstructToTree(Construct* c);
    // Whether x is held by this node's construct: in one of its object variables (those of the
    // class named "Construct" left out) or as one of its direct children.
    bool isUnderConstruct(Construct* x);
    // Brings the child nodes in line with the construct: nodes of constructs that left go, nodes
    // for encapsulated parts and children that have none are added.
    void dobranches();
    void dobehaviorsonload();
    // The behavior entries brought in line with the construct's behavior list (each Organize):
    // entries of behaviors that left go, behaviors without one get one at the end.
    void followBehaviors();
    void addBehaviorEntry(Behavior* b);
    // Opens the node, making its child nodes first if it has yet to.
    void expand();
    bool HasChildren() { return childConstruct || childrenPending; }
    void Select();
    void Unselect();
    void scback();
    // Button 1 released anywhere (the end of a drag of a node, NodeDrag.h).
    void released(int32_t value, Abstraction* abs, Construct* receiver, EventReceptor* er);
    void del(int32_t key);
    void upgrade(int32_t value, Abstraction* abs, Construct* button, EventReceptor* er);
    void domethod(int32_t value, Abstraction* abs, Construct* button, EventReceptor* er);
    // The name box's callback: a name edit is one step of the edit history.
    void nameEdited(int32_t value, Abstraction* abs, Construct* box, EventReceptor* er);
    // Keys while no text box is being edited. With Control: Z undoes, Shift+Z and Y redo, S saves
    // to the save panel's path, C copies the selected construct, V pastes a copy under the
    // selected one, D duplicates it beside itself. Without: the arrows move through the tree
    // (Shortcuts.h).
    void shortcut(int32_t key, Abstraction* abs, Construct* receiver, EventReceptor* er);
    bool UpgradeUButtons(Construct* h);
    bool UpgradeOtherButtons(Construct* h);
    bool UpgradeBehavs(Construct* h);
    bool UpgradeName(Construct* box);
    bool UpgradetheClass(Construct* caption);
    void Organize();
    void Draw(int pass);

    // Makes a button with the look of the node's buttons, reading the selector's name.
    static Construct* makeButton(SEL sel);
    // The present widgets in the order they stand in the node, top first.
    int widgets(Construct* out[5]);
};

KALEON_MESSAGE(AssignConstruct_, void(Construct*), "AssignConstruct:");
KALEON_MESSAGE(ConstructToTree_, ConstructTree*(Construct*), "ConstructToTree:");
KALEON_MESSAGE(isUnderConstruct_, bool(Construct*), "isUnderConstruct:");
KALEON_MESSAGE(dobranches_, void(), "dobranches");
KALEON_MESSAGE(dobehaviorsonload_, void(), "dobehaviorsonload");
KALEON_MESSAGE(Select_, void(), "Select");
KALEON_MESSAGE(Unselect_, void(), "Unselect");
KALEON_MESSAGE(scback_, void(), "scback");
KALEON_MESSAGE(del_, void(int32_t), "del:");
KALEON_MESSAGE(UpgradeUButtons_, bool(Construct*), "UpgradeUButtons:");
KALEON_MESSAGE(UpgradeOtherButtons_, bool(Construct*), "UpgradeOtherButtons:");
KALEON_MESSAGE(UpgradeBehavs_, bool(Construct*), "UpgradeBehavs:");
KALEON_MESSAGE(UpgradeName_, bool(Construct*), "UpgradeName:");
KALEON_MESSAGE(UpgradetheClass_, bool(Construct*), "UpgradetheClass:");

inline constexpr int kOpenChildLimit = 32;

extern ConstructTree* TheConstructTree;   // the root node (the world); none before initConstructTree
extern ConstructTree* SelectedConstruct;  // the selected node, or none

// Builds the panel and selects the world; once, from main.
void initConstructTree();
// The node that stands for c; none when there is none or before initConstructTree.
ConstructTree* ConstructToTree(Construct* c);
// Selects the node of c (none when c has none) and refreshes the inspector; the nodes above it
// open, and the panel scrolls it into view.
void SelectConstruct(Construct* c);
// The node of c, made by opening the nodes above it when they have yet to make theirs; none
// when c is in no built tree.
ConstructTree* OpenTo(Construct* c);
// The nodes shown, top to bottom: the world's, then depth first, the children of closed nodes
// left out (scrolled out or not).
std::vector<ConstructTree*> ShownNodes();
// Scrolls the panel so that node shows at its next layout (nothing for none).
void RevealNode(ConstructTree* node);
// Puts c (a construct of no parent; the caller's reference goes with it) under the construct of
// parent, right after the child after (at the end for none or one of another parent), with a node
// of its own in the same place under parent's node, opened to and scrolled into view. Answers the
// node; none for none.
ConstructTree* AddBuiltConstruct(ConstructTree* parent, Construct* c, Construct* after = nullptr);
// Fills names (a mutable dictionary) with name text -> construct for node and every node below
// it that has a name, depth first; a later node of the same name wins.
void BuildNames(NSMutableDictionary* names, ConstructTree* node);
// The built scene as the file layer takes it: a new list (owned by the caller) of the name
// dictionary (BuildNames of the whole tree), then the construct of every top-level node in order.
NSMutableArray* SceneList();
// Adds the constructs of objects from index 1 on (elements that are no constructs are passed
// over) under the world, each retained, with a new node under the root; then names the nodes of
// the constructs that names holds (a construct without a node is passed over).
void AddBuiltTrees(NSArray* objects, NSDictionary* names);
// The top-level constructs archived with their names, as FreezeAndDumpTree writes them, the scene
// left as it is. The caller owns the data.
NSMutableData* ArchiveScene();
// Archives the top-level constructs with their names, then removes them and their nodes: the
// scene and the tree hold only the world. The caller owns the data.
NSMutableData* FreezeAndDumpTree();
// Puts back what FreezeAndDumpTree archived: the top-level constructs under the world, in order,
// each with its node and its name. Data that does not decode gives a line, changes nothing and
// answers false.
bool RestoreTree(NSData* data);
// Puts the scene data holds (as ArchiveScene writes it) in place of the one built: the present
// top-level constructs go, those of data come under the world in order, named as data names them.
// A node stays, bound to the construct that comes in its place, when that has the class its own
// construct had (the nodes under it likewise), keeping whether it is open and the selection;
// the other nodes go and the new constructs get new ones. Data that does not decode gives a line,
// changes nothing and answers false.
bool ReplaceScene(NSData* data);
