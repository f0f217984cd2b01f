// The construct inspector: a panel listing every variable of the construct selected in the
// construct tree as a row of a five-column table (name, type, size in bits, byte offset, value).
// The value cell edits the variable by its type: a text box for numbers, characters and strings,
// a colour picker for GLcolor values, a label for what cannot be edited. Edits go straight into
// the construct selected at the moment of the edit.
#pragma once

#include "Constructs/Panel/Panel.h"

#include <string>

namespace builder { struct RowSlot; }

struct Abstraction;
struct EventReceptor;

struct Inspector : Panel {
    KALEON_OBJECT(Inspector, Panel);

    float spacing;         // 5; the layout does not use it
    Construct* Title;      // the heading "Construct Inspector" (a Label child)
    Construct* Variables;  // the rows (a Table child, five columns)

    id init();
    // The inspector that goes takes the global with it: TheInspector never names a freed panel.
    void dealloc();
    void Organize();
    // Rebuilds the rows for the selected construct; none for the world or without a selection.
    void SetInspector();
    // Appends the rows of cls's variables for object, its superclasses' first.
    void SetVariables_Type(id object, Class cls);
    // A value text box's edit: parsed by the row's type and stored into the row's variable,
    // element or member; the box then shows what was stored. A row that names nothing of the
    // selected construct changes nothing.
    void UpdateConstruct(int32_t value, Abstraction* abs, Construct* box, EventReceptor* er);
    // A string box's edit: the string the row's variable holds gets the box's whole text.
    void UpdateNSMutableString(int32_t value, Abstraction* abs, Construct* box, EventReceptor* er);
    // A colour picker's change: the four floats of the row's GLcolor get the picker's values.
    void UpdateColor(Construct* picker);

    // The construct the rows are for: the selected node's construct, none for the world.
    static Construct* Inspected();
    // What a value cell's row shows of object (its variable, element or member), found from the
    // row's name and offset as its first and fourth cells show them.
    bool slotOf(Construct* cell, id object, std::string& name, builder::RowSlot& slot);
};

KALEON_MESSAGE(SetVariables_Type_, void(id, Class), "SetVariables:Type:");
KALEON_MESSAGE(UpdateColor_, void(Construct*), "UpdateColor:");
