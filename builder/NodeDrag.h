// Re-parenting and reordering by dragging nodes of the construct tree. A node pressed and dragged
// (the pointer moved more than a few pixels before the release) is dropped where the release is:
// onto the middle of another node's face, its construct becomes the last child of that node's
// construct; onto the upper or lower quarter of a face, it goes right before or after that node,
// under the same parent. A drop that would put a construct into itself or one of its own
// descendants, one of a part (an encapsulated construct belongs to its owner), or one outside the
// tree's nodes is refused with a line. Each move is a step of the edit history.
#pragma once

#include <string>

struct ConstructTree;

namespace builder {

enum class Drop { Into, Before, After };

// A press on node: a drag may start there (ConstructTree's click callback).
void PressedOnNode(ConstructTree* node);
// A node that goes is pressed no more (its dealloc).
void ForgetPressedNode(ConstructTree* node);
// Button 1 released anywhere: drops the pressed node when the pointer moved far enough.
void ReleasedPointer();
// The shown node whose face lies under the screen point (x, y) (from the window's centre, y up),
// and where on it; none for none.
ConstructTree* NodeAt(float x, float y, Drop* where);
// Moves dragged's construct, with its node, as dropped on target. Answers "" when it moved, else
// why not (also printed).
std::string DropNode(ConstructTree* dragged, ConstructTree* target, Drop where);

}  // namespace builder
