// Messages answered by both kinds of node, Tree and Outline, and sent by the builder.
#pragma once

#include <kaleon/runtime/Runtime.h>

struct Construct;

// Installs the node's face (owned) and answers whether it did.
KALEON_MESSAGE(UpgradeVisual_, bool(Construct*), "UpgradeVisual:");
// Installs a tree node's branch panel (owned) and answers whether it did.
KALEON_MESSAGE(UpgradeBranch_, bool(Construct*), "UpgradeBranch:");
KALEON_MESSAGE(Visual_, Construct*(), "Visual");
// A new node of the receiver's own class, added as its last child.
KALEON_MESSAGE(newchild_, Construct*(), "newchild");
// Shows the node closed, its children hidden.
KALEON_MESSAGE(collapse_, void(), "collapse");
// Shows the node open, its children shown.
KALEON_MESSAGE(expand_, void(), "expand");
// A click on the face no longer opens or closes the node (the owner handles clicks itself).
KALEON_MESSAGE(StopInput_, void(), "StopInput");
// Opens a closed node, closes an open one.
KALEON_MESSAGE(toggle_, void(), "toggle");
