// The class tree panel: the inheritance tree, from NSObject, of every construct and behavior
// class the loaded modules define. A click on a construct class's node creates an instance under
// the construct selected in the construct tree; a click on a behavior class's node attaches a new
// behavior of that class to the selected construct.
#pragma once

#include "Constructs/Tree/Tree.h"

// One node: a class, shown as a Caption with its name, with a node per entered direct subclass.
struct ClassTree : Tree {
    KALEON_OBJECT(ClassTree, Tree);

    Class theclass;  // the class the node stands for; none after a reload that lost it

    id init();
    // The class of theclass's superclass chain directly under the root class (Construct or
    // Behavior), or the root class itself for the root; none without a class.
    Class BaseClass();
    // The node of this subtree (this node included) whose class is cls, depth first; none when
    // there is none, or for none.
    ClassTree* ChildPresent(Class cls);
    // Click callbacks: a new instance under the selected construct, or a new behavior on it.
    // Nothing without a selected node or without a class.
    void instantiate();
    void slapbehavior();
    // Rebinds this subtree to the classes that now carry the nodes' names (after a reload).
    void RehookClasses();
};

KALEON_MESSAGE(BaseClass_, Class(), "BaseClass");
KALEON_MESSAGE(ChildPresent_, ClassTree*(Class), "ChildPresent:");
KALEON_MESSAGE(instantiate_, void(), "instantiate");
KALEON_MESSAGE(slapbehavior_, void(), "slapbehavior");
KALEON_MESSAGE(RehookClasses_, void(), "RehookClasses");

extern ClassTree* TheClassTree;  // the root node (NSObject); none before initClassTree

// Builds the panel and enters the classes of every module loaded so far; once, from main.
void initClassTree();
// Adds cls, and first every missing class between it and the tree, one per pass, each under its
// superclass's node. Only construct and behavior classes are entered; a class already in the tree
// adds nothing. Nothing for none or before initClassTree.
void enterIntoTree(Class cls);
// Whether base is cls or one of its superclasses; false when either is none.
bool classKindOfClass(Class cls, Class base);
