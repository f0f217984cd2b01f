/*
 * Fills a table with the variables of the construct selected in the tree and writes edits of its
 * value cells back into that construct. SetInspector empties the table and SetVariables_Type
 * refills it, one class of the chain at a time. An edited cell comes back through one of the
 * Update methods, and slotOf finds the variable again by reading the labels of the cell's row. The
 * construct is looked up at each edit, not remembered with the rows, so the rows have to be
 * rebuilt when the selection changes.
 */
#include "Inspector.h"

#include "Builder.h"
#include "ConstructTree.h"
#include "VariableRows.h"
#include "History.h"

#include <kaleon/foundation/NSString.h>

// The two handler strings must match those SetVariables_Type registers as callbacks, since the
// rows are given the handlers by selector alone.
KALEON_MODULE_CLASS(Inspector) {  // registered by builder::RegisterBuilderClasses
    cls.ivar("spacing", &Inspector::spacing)
        .ivar("Title", &Inspector::Title)
        .ivar("Variables", &Inspector::Variables)
        .method<&Inspector::init>(init_)
        .method<&Inspector::dealloc>(dealloc_)
        .method<&Inspector::Organize>(Organize_)
        .method<&Inspector::SetInspector>(SetInspector_)
        .method<&Inspector::SetVariables_Type>(SetVariables_Type_)
        .handler<&Inspector::UpdateConstruct>("UpdateConstruct:Abs:Receiver:ER:")
        .handler<&Inspector::UpdateNSMutableString>("UpdateNSMutableString:Abs:Receiver:ER:")
        .method<&Inspector::UpdateColor>(UpdateColor_);
}

id Inspector::init() {
    if (!sendSuper<Inspector>(this, init_)) return nullptr;
    spacing = 5.0f;
    Title = builder::Make("Label");
    send(Title, r_g_b_, 0.1f, 0.1f, 0.1f);
    send(Title, setasciistring_, "Construct Inspector");
    send(this, AddChild_, Title);
    Variables = builder::Make("Table");
    send(Variables, posx_posy_posz_, 5.0f, 5.0f, 1.0f);
    send(this, AddChild_, Variables);
    send(Variables, resizecol_resizerow_, 5, 1);
    return this;
}

void Inspector::dealloc() {
    if (TheInspector == this) TheInspector = nullptr;
    sendSuper<Inspector>(this, dealloc_);
}

void Inspector::Organize() {
    sendSuper<Inspector>(this, Organize_);
    // Runs after the superclass's layout and uses the table's current height: a table 100 high and
    // a title 20 high put posy at 110.
    if (Title) Title->posy = send(Variables, Height_) + send(Title, Height_) / 2;
}

Construct* Inspector::Inspected() {
    if (!SelectedConstruct || SelectedConstruct == TheConstructTree) return nullptr;
    return SelectedConstruct->theConstruct;
}

void Inspector::SetInspector() {
    send(Variables, resizecol_resizerow_, 5, 1);
    send(Variables, BlankOutAllEntries_);
    if (Construct* c = Inspected()) send(this, SetVariables_Type_, static_cast<id>(c), c->isa);
}

void Inspector::SetVariables_Type(id object, Class cls) {
    if (!cls) return;
    // The recursion ends at the root class, which has no superclass, and the rows are appended as
    // it unwinds.
    if (Class super = class_getSuperclass(cls)) send(this, SetVariables_Type_, object, super);
    builder::RowCallbacks callbacks{this, sel_registerName("UpdateConstruct:Abs:Receiver:ER:"),
                                    sel_registerName("UpdateNSMutableString:Abs:Receiver:ER:"), UpdateColor_.sel};
    builder::AddVariableRows(object, cls, builder::Inspecting::Construct, callbacks, [this](const builder::RowCells& row) {
        // A cell the table does not take is released here, as nothing else in this callback keeps
        // it.
        for (int column = 0; column < 5; ++column)
            if (!send(Variables, AddChild_col_, row.cells[column], column)) send(row.cells[column], release_);
    });
}

bool Inspector::slotOf(Construct* cell, id object, std::string& name, builder::RowSlot& slot) {
    int row = send(Variables, EntryRow_, cell);
    // A negative row means the cell is not in the table; the Update methods then return before
    // recording a step.
    if (row < 0) return false;
    name = builder::LabelText(send(Variables, col_row_, 0, row));
    long offset = builder::LabelNumber(send(Variables, col_row_, 3, row));
    return builder::FindRowSlot(object, name, offset, slot);
}

void Inspector::UpdateConstruct(int32_t, Abstraction*, Construct* box, EventReceptor*) {
    std::string name;
    builder::RowSlot slot;
    if (!slotOf(box, Inspected(), name, slot)) return;
    // Recorded before the write, because the snapshot must hold the old value. The box is the key
    // and each repeat renews the time, so edits of one box at 0.0, 0.6 and 1.2 seconds make a
    // single step.
    builder::RecordEdit("set", box);
    std::string stored = builder::WriteSlotText(slot, builder::CaptionText(box));
    builder::SetCaptionText(box, stored.c_str());
    builder::Trace("set %s to %s", name.c_str(), stored.c_str());
}

void Inspector::UpdateNSMutableString(int32_t, Abstraction*, Construct* box, EventReceptor*) {
    std::string name;
    builder::RowSlot slot;
    if (!slotOf(box, Inspected(), name, slot)) return;
    builder::RecordEdit("set", box);
    id string = kaleon::load<id>(slot.address);
    if (!send(string, isKindOfClass_, kaleon::classOf<NSMutableString>())) return;  // none, or not a string to change
    // The string object is changed in place: the variable keeps its pointer, and whatever else
    // holds the same string sees the new text too.
    send(static_cast<NSMutableString*>(string), setString_,
         send(kaleon::classOf<NSString>(), stringWithCString_encoding_, builder::CaptionText(box), NSStringEncoding(1)));
    builder::Trace("set %s to \"%s\"", name.c_str(), builder::CaptionText(box));
}

void Inspector::UpdateColor(Construct* picker) {
    std::string name;
    builder::RowSlot slot;
    if (!slotOf(picker, Inspected(), name, slot)) return;
    builder::RecordEdit("set", picker);
    if (builder::WritePickedColor(slot, picker)) builder::Trace("set colour %s", name.c_str());
}

void initInspector() {
    auto* inspector = static_cast<Inspector*>(builder::MakeObject(kaleon::classOf<Inspector>()));
    if (!inspector) return;
    TheInspector = inspector;
    send(inspector, posx_posy_posz_, 150.0f, -300.0f, -350.0f);
    send(inspector, r_g_b_a_, 0.5f, 0.5f, 0.9f, 0.75f);
    builder::AttachBehaviors(inspector, {"Dragable", "Inflate"});
    send(world, AddChild_, static_cast<Construct*>(inspector));
}
