// What the construct tree's keys do while no text box has the keyboard (ConstructTree::shortcut):
// copying, pasting and duplicating constructs, and moving through the tree. Each edit is a step
// of the edit history.
#pragma once

#include <cstdint>

namespace builder {

// Control+C: a copy of the selected construct (and everything under it) is kept for pasting, as
// it is now; nothing for the world.
void CopySelected();
// Control+V: a copy of what was copied goes under the selected construct; nothing when nothing
// was copied.
void PasteCopied();
// Control+D: a copy of the selected construct goes right after it, under the same parent.
void DuplicateSelected();
// Up and Down select the node above or below among the nodes shown; Left closes the selected
// node, Right opens it. Other keys do nothing.
void MoveKey(int32_t usage);
// The kept copy goes (at a module reload, whose classes it may be of, and when the builder ends).
void ReleaseCopied();

}  // namespace builder
