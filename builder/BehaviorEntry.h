// A behavior entry: a caption with a behavior's class name, shown in the construct tree node of
// the construct that carries the behavior. A click selects the behavior for the behavior
// inspector; a click on its "x" control, right of the name, detaches the behavior from its
// construct (a step of the edit history).
#pragma once

#include "Constructs/Caption/Caption.h"

struct BehaviorEntry : Caption {
    KALEON_OBJECT(BehaviorEntry, Caption);

    Behavior* theBehavior;  // not owned
    Construct* detacher;    // the "x" control (owned, encapsulated)

    id init();
    // An entry that goes while selected takes the selection with it: the behavior selection never
    // names an entry (or a behavior) that is gone.
    void dealloc();
    void AssignBehavior(Behavior* behavior) { theBehavior = behavior; }
    void scback();  // click callback: SelectBehavior(self)
    void detach();  // the control's click callback
    void Organize();
    void Draw(int pass);
    float Width();
    void Select();
    void Unselect();
};

KALEON_MESSAGE(AssignBehavior_, void(Behavior*), "AssignBehavior:");
KALEON_MESSAGE(detach_, void(), "detach");

extern BehaviorEntry* SelectedBehavior;  // the selected entry, or none

// Selects an entry (none: no behavior selected) and refreshes the behavior inspector.
void SelectBehavior(BehaviorEntry* entry);
