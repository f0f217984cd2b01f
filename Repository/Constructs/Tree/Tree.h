// Tree: one node of a drawn tree whose child nodes are its children. The node shows its face (the
// visual); its shown children stand in a column to the right of the face, each joined to it by
// the branch panel, drawn once per child. A control at the face's right edge opens or closes the
// node: the expander ("+") while it is closed, the collapser ("-") while it is open; a closed node
// hides its children and draws no branches.
//
// Layout (Organize), in the node's own units: the node spans (0, 0) to (Width, Height); the face
// sits at x 0, centred on the node's height; the children's column starts hgap right of the face,
// centred likewise, children from top to bottom in child order, vgap apart.
#pragma once

#include "../Panel/Panel.h"

#include <kaleon/events/Events.h>
#include <kaleon/archive/StructureArchive.h>
#include <kaleon/messages/Callbacks.h>
#include <kaleon/messages/Layout.h>
#include <kaleon/messages/Parts.h>

struct Tree : Construct {
    KALEON_OBJECT(Tree, Construct);

    int32_t collapsed;     // the flag: branches are drawn only while it is 0; non-zero hides the children
    Construct* visual;     // the face (owned, encapsulated)
    Panel* branch;         // the line from the face to each shown child (owned, encapsulated)
    Construct* expander;   // control shown while closed with children; a click opens (owned)
    Construct* collapser;  // control shown while open with children; a click closes (owned)
    float hgap;            // from the face's right edge to the children's column, 30
    float vgap;            // between children in the column, 4
    float extentw;         // the node's extent from the last Organize, in its own units
    float extenth;
    EventReceptor* expanderCursor;  // the controls' click receptors (owned, never archived)
    EventReceptor* expanderPass;
    EventReceptor* collapserCursor;
    EventReceptor* collapserPass;

    id init();
    void dealloc();
    bool UpgradeVisual(Construct* c);
    bool UpgradeBranch(Construct* panel);
    bool UpgradeExpander(Construct* c);
    bool UpgradeCollapser(Construct* c);
    Construct* newchild();
    void collapse();
    void expand();
    void toggle();
    // Whether the node has children to open (the controls show only then): its child list is not
    // empty, unless a subclass knows of children it has yet to make.
    bool HasChildren();
    void controlClicked(int32_t value, id abstraction, Construct* receiver);
    void Organize();
    void Draw(int pass);
    float Width() { return extentw * scalex; }
    float Height() { return extenth * scaley; }
    Construct* getVisual() { return visual; }
    Panel* getBranch() { return branch; }
    void encodeWithCoder(NSCoder* coder);  // the construct, the plain values, then the four parts by name
    id initWithCoder(NSCoder* coder);
};

KALEON_MESSAGE(UpgradeExpander_, bool(Construct*), "UpgradeExpander:");
KALEON_MESSAGE(UpgradeCollapser_, bool(Construct*), "UpgradeCollapser:");
KALEON_MESSAGE(Branch_, Panel*(), "Branch");
KALEON_MESSAGE(HasChildren_, bool(), "HasChildren");
