/*
 * Turns a press, a pointer move and a release into a move within the construct tree. PressedOnNode
 * keeps the node and the pointer position in press, the state that lasts between events;
 * ReleasedPointer takes it back, asks NodeAt what lies under the pointer and hands both nodes to
 * DropNode. DropNode checks the move, records an undo step, then moves the construct and its tree
 * node as a pair.
 */
#include "NodeDrag.h"

#include "Builder.h"
#include "ConstructTree.h"
#include "History.h"
#include "MessageLine.h"
#include "ScrollArea.h"

#include <cmath>
#include <cstdio>

namespace builder {

namespace {

constexpr float kDragDistance = 5.0f;  // pixels the pointer moves before a press is a drag

struct Press {
    ConstructTree* node = nullptr;  // not owned: forgotten when it goes (see ConstructTree's dealloc)
    float x = 0, y = 0;
};
Press press;

bool isNode(Construct* c) { return send(c, isKindOfClass_, kaleon::classOf<ConstructTree>()); }

// Whether node is below (or is) ancestor in the panel.
bool under(ConstructTree* node, ConstructTree* ancestor) {
    for (Construct* at = node; at; at = at->parentConstruct)
        if (at == ancestor) return true;
    return false;
}

std::string refuse(const std::string& why) {
    std::printf("ConstructTree: not moved: %s\n", why.c_str());
    Message(true, "not moved: " + why);
    Trace("refused drop: %s", why.c_str());
    return why;
}

}  // namespace

void PressedOnNode(ConstructTree* node) {
    press = {node, float(OSCursor.h), float(OSCursor.v)};
}

void ForgetPressedNode(ConstructTree* node) {
    if (press.node == node) press = {};
}

void ReleasedPointer() {
    // Taken and cleared first, so one press leads to at most one drop. A move from (100, 100) to
    // (103, 104) measures exactly 5 and counts as a drag.
    Press was = press;
    press = {};
    if (!was.node || std::hypot(float(OSCursor.h) - was.x, float(OSCursor.v) - was.y) < kDragDistance) return;
    Drop where = Drop::Into;
    ConstructTree* target = NodeAt(float(OSCursor.h), float(OSCursor.v), &where);
    if (!target) {
        refuse("dropped outside the construct tree's nodes");
        return;
    }
    DropNode(was.node, target, where);
}

ConstructTree* NodeAt(float x, float y, Drop* where) {
    for (ConstructTree* node : ShownNodes()) {
        Construct* face = node->visual;
        if (!face || node->visible == 0.0f || ScrolledOut(face)) continue;
        float sx = face->scalex != 0 ? face->scalex : 1, sy = face->scaley != 0 ? face->scaley : 1;
        float x0 = 0, y0 = 0, z0 = 0, x1 = send(face, Width_) / sx, y1 = send(face, Height_) / sy, z1 = 0;
        Projected2DContextPoint(face, &x0, &y0, &z0);
        Projected2DContextPoint(face, &x1, &y1, &z1);
        if (x < std::min(x0, x1) || x > std::max(x0, x1) || y < std::min(y0, y1) || y > std::max(y0, y1)) continue;
        // On a face from y 100 to 120, a pointer at 116 gives 0.8 and Before, 110 gives 0.5 and
        // Into, 104 gives 0.2 and After.
        float fromBottom = (y - std::min(y0, y1)) / std::max(1.0f, std::fabs(y1 - y0));
        if (where) *where = fromBottom > 0.75f ? Drop::Before : fromBottom < 0.25f ? Drop::After : Drop::Into;
        return node;
    }
    return nullptr;
}

std::string DropNode(ConstructTree* dragged, ConstructTree* target, Drop where) {
    if (!dragged || !target) return refuse("nothing to move");
    Construct* c = dragged->theConstruct;
    if (dragged == TheConstructTree || !c) return refuse("the world stays where it is");
    if (send(c, isEncapsulated_)) return refuse(std::string("a part of its owner: ") + class_getName(c->isa));
    if (target == TheConstructTree && where != Drop::Into) where = Drop::Into;  // nothing is beside the world
    auto* parent = where == Drop::Into ? target : static_cast<ConstructTree*>(target->parentConstruct);
    // Checks the cast above: the parent of a target need not be a node.
    if (!isNode(parent)) return refuse("no node to put it under");
    if (target == dragged && where != Drop::Into) return "";  // beside itself: where it is already
    // A node counts as under itself, so a drop onto its own middle is refused here too.
    if (under(parent, dragged)) return refuse("a construct cannot go into itself or one of its own descendants");
    // The snapshot has to come before the first unhooking. Without a key, two quick moves stay two
    // steps.
    RecordEdit("move");
    // The construct leaves first: if it cannot, its node still hangs where it was in the tree.
    if (!send(c, UnhookSelf_)) return refuse("it cannot leave its parent");
    send(dragged, UnhookSelf_);
    Construct* into = parent->theConstruct;
    if (where == Drop::Into) {
        send(parent, expand_);
        send(parent, AddChild_, static_cast<Construct*>(dragged));
        send(into, AddChild_, c);
    } else {
        Construct* beside = target->theConstruct;
        auto add = where == Drop::Before ? AddChild_Behind_ : AddChild_InfrontOf_;
        send(parent, add, static_cast<Construct*>(dragged), static_cast<Construct*>(target));
        // Under the world, or when the neighbour's construct hangs elsewhere, the construct is
        // added without a place beside it; its node alone is put next to the target.
        if (into == world || beside->parentConstruct != into) send(into, AddChild_, c);
        else send(into, add, c, beside);
    }
    Trace("move %s into %s", class_getName(c->isa), class_getName(into->isa));
    RevealNode(dragged);
    return "";
}

}  // namespace builder
