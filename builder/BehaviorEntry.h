// A behavior entry: a caption with a behavior's class name, shown in the construct tree node of
// the construct that carries the behavior. A click selects the behavior for the behavior
// inspector.
#pragma once

#include "Constructs/Caption/Caption.h"

struct BehaviorEntry : Caption {
    KALEON_OBJECT(BehaviorEntry, Caption);

    Behavior* theBehavior;  // not owned

    id init();
    // An entry that goes while selected takes the selection with it: the behavior selection never
    // names an entry (or a behavior) that is gone.
    void dealloc();
    void AssignBehavior(Behavior* behavior) { theBehavior = behavior; }
    void scback();  // click callback: SelectBehavior(self)
    void Select();
    void Unselect();
};

KALEON_MESSAGE(AssignBehavior_, void(Behavior*), "AssignBehavior:");

extern BehaviorEntry* SelectedBehavior;  // the selected entry, or none

// Selects an entry (none: no behavior selected) and refreshes the behavior inspector.
void SelectBehavior(BehaviorEntry* entry);
