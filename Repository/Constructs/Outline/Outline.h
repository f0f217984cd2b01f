// Outline: one node of a collapsible list, as a file tree shows folders. The node shows its face
// (the visual, a Caption by default) with its shown children listed below it, indented; a control
// left of the face, present while the node has children, reads "+" while the node is closed and
// "-" while it is open, and a click on it opens or closes the node. A click on the face does the
// same until StopInput (for owners that give the face a click of their own).
//
// Layout (Organize), in the node's own units: the node spans (0, 0) to (Width, Height); the face
// is at the top, indent from the left edge; each shown child follows below the one before,
// spacing apart, also indent from the left edge, in child order.
#pragma once

#include <kaleon/scene/Construct.h>
#include <kaleon/events/Events.h>
#include <kaleon/messages/Callbacks.h>
#include <kaleon/messages/Layout.h>
#include <kaleon/messages/Parts.h>
#include <kaleon/archive/StructureArchive.h>

struct Outline : Construct {
    KALEON_OBJECT(Outline, Construct);

    int32_t collapsed;     // non-zero: the node is closed, its children hidden
    Construct* visual;     // the face (owned, encapsulated)
    Construct* control;    // the open/close control (owned, encapsulated)
    int32_t inputStopped;  // non-zero after StopInput: a click on the face does nothing here
    float indent;          // of the face and of the children from the node's left edge, 14
    float spacing;         // between the face and the first child and between children, 2
    float extentw;         // the node's extent from the last Organize, in its own units
    float extenth;
    EventReceptor* faceCursor;  // click receptors (owned, never archived)
    EventReceptor* facePass;
    EventReceptor* controlCursor;
    EventReceptor* controlPass;

    id init();
    void dealloc();
    bool UpgradeVisual(Construct* c);
    bool UpgradeControl(Construct* c);
    Construct* newchild();
    void collapse();
    void expand();
    void toggle();
    void StopInput();
    void clicked(int32_t value, id abstraction, Construct* receiver);
    void Organize();
    void Draw(int pass);
    float Width() { return extentw * scalex; }
    float Height() { return extenth * scaley; }
    Construct* getVisual() { return visual; }
    void encodeWithCoder(NSCoder* coder);  // the construct, the plain values, then "visual" and "control"
    id initWithCoder(NSCoder* coder);
};

KALEON_MESSAGE(UpgradeControl_, bool(Construct*), "UpgradeControl:");
