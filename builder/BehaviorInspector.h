// The behavior inspector: the construct inspector's twin for the behavior selected in the
// construct tree (a behavior entry clicked). Its rows stand in five columns, each a Hierarchy of
// cells, and it edits as text what the construct inspector only shows: an object reference typed
// in is stored only when it names a live object of a fitting class that the variable may hold.
#pragma once

#include "Constructs/Panel/Panel.h"

#include <array>
#include <string>

namespace builder { struct RowSlot; }

struct Abstraction;
struct EventReceptor;

struct BehaviorInspector : Panel {
    KALEON_OBJECT(BehaviorInspector, Panel);

    float spacing;  // 5: the gap between the columns
    Construct* Title;
    Construct* BVarName;  // the five columns (Hierarchy children): name, type, size, offset, value
    Construct* BVarType;
    Construct* BVarSize;
    Construct* BVarPosition;
    Construct* BVarValue;

    id init();
    void dealloc();
    void Organize();
    // Rebuilds the rows for the selected behavior; none without one.
    void SetInspector();
    void SetVariables_Type(id object, Class cls);
    // A value box's edit, written into the row's variable, element or member of the selected
    // behavior; the box then shows what is stored.
    void UpdateBehavior(int32_t value, Abstraction* abs, Construct* box, EventReceptor* er);
    void UpdateColor(Construct* picker);

    // What a value cell's row shows of object (its variable, element or member), found from the
    // row's name and offset as the first and fourth columns show them.
    bool slotOf(Construct* cell, id object, std::string& name, builder::RowSlot& slot);
    // The five columns, left to right.
    std::array<Construct*, 5> columns() const { return {BVarName, BVarType, BVarSize, BVarPosition, BVarValue}; }
};

// The behavior the selected entry stands for, while it is still one of its construct's
// behaviors; none otherwise. on, when given, receives that construct (none with none).
Behavior* InspectedBehavior(Construct** on = nullptr);
