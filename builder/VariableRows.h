// The rows the two inspectors show for an object: one row per variable of a class (per element of
// an array, per member of a structure), five cells each: name, type, size in bits, byte offset
// and a value cell chosen by the type. And the way back from a row to the bytes it shows: every
// edit finds its variable, element or member again from the row's name and offset, so that no
// cell holds a reference into the object it shows.
#pragma once

#include <kaleon/Kaleon.h>

#include <functional>
#include <string>

namespace builder {

// The construct inspector and the behavior inspector differ in some value cells: the behavior
// inspector edits as text what the construct inspector only shows (objects, classes, pointers),
// lists a char array element by element, and shrinks its colour pickers with "shrink".
enum class Inspecting { Construct, Behavior };

struct RowCells {
    Construct* cells[5];  // name, type, size, offset, value; owned by the receiver of the row
};

// Where the value cells send their edits: text boxes call update (callback form, the box as
// receiver), string boxes updateString (construct inspector only), colour pickers updateColor
// (one argument, the picker).
struct RowCallbacks {
    id target;
    SEL update;
    SEL updateString;
    SEL updateColor;
};

// Hands add the rows of the variables cls itself declares (not its superclasses'), read from
// object, in declaration order. Nothing for none.
void AddVariableRows(id object, Class cls, Inspecting kind, const RowCallbacks& callbacks,
                     const std::function<void(const RowCells&)>& add);

// What one row stands for in an object: a whole variable, one element of an array variable or one
// member of a structure variable.
struct RowSlot {
    std::string encoding;    // the type of the element, member or variable
    unsigned char* address;  // its bytes inside the object
};

// The variable, element or member of object shown in the row named name at byte offset offset
// ("name", "name[i]" or a member's name), searched from object's class up; a variable hidden by
// a subclass's variable of the same name is still found by its offset. False when none matches,
// for none, or for an index outside the array: the edit then changes nothing.
bool FindRowSlot(id object, const std::string& name, long offset, RowSlot& slot);

// The texts of a row's name and offset cells (labels) in a table row or column set; "" and -1 for
// none.
std::string LabelText(Construct* label);
long LabelNumber(Construct* label);

// Writes the four floats of a GLcolor from the picker's red, green, blue and alpha controls into
// the slot, which must be a GLcolor; false (nothing written) otherwise.
bool WritePickedColor(const RowSlot& slot, Construct* picker);

// Writes text into the slot by its type, the text conversions of kaleon/runtime/Structure.h (objects,
// classes, pointers and structures are not written), and answers the value now stored as text.
std::string WriteSlotText(const RowSlot& slot, const char* text);
std::string SlotText(const RowSlot& slot);

}  // namespace builder
