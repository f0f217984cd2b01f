// Containers that lay out their children: tables (cells by column and row) and the nodes of
// outlines and trees. Messages the builder sends to them without knowing their modules.
#pragma once

#include <kaleon/runtime/Runtime.h>

struct Construct;

// [Tables] -----------------------------------------------------------------------------------

KALEON_MESSAGE(resizecol_resizerow_, void(int, int), "resizecol:resizerow:");
KALEON_MESSAGE(BlankOutAllEntries_, void(), "BlankOutAllEntries");
// Puts the construct in the next free row of the column.
KALEON_MESSAGE(AddChild_col_, Construct*(Construct*, int), "AddChild:col:");
KALEON_MESSAGE(EntryRow_, int(Construct*), "EntryRow:");
KALEON_MESSAGE(col_row_, Construct*(int, int), "col:row:");

// [Outline and tree nodes] -------------------------------------------------------------------

// A new node of the receiver's own class, added as its last child.
KALEON_MESSAGE(newchild_, Construct*(), "newchild");
// Shows the node closed, its children hidden.
KALEON_MESSAGE(collapse_, void(), "collapse");
// Shows the node open, its children shown.
KALEON_MESSAGE(expand_, void(), "expand");
// Opens a closed node, closes an open one.
KALEON_MESSAGE(toggle_, void(), "toggle");
