/*
 * Lists the selected behavior's variables and writes edits back into them. SetInspector empties
 * the five columns and refills them class by class; a row is simply the cells that stand at the
 * same index in each column. When a value box or colour picker changes, slotOf works backwards
 * from the cell's index to the name and offset labels, and from those to the variable's slot. Each
 * edit asks InspectedBehavior again for the behavior instead of keeping a pointer to it.
 */
#include "BehaviorInspector.h"

#include "BehaviorEntry.h"
#include "Builder.h"
#include "ConstructTree.h"
#include "Inspector.h"
#include "ObjectReferences.h"
#include "VariableRows.h"
#include "History.h"

#include <vector>

KALEON_MODULE_CLASS(BehaviorInspector) {  // registered by builder::RegisterBuilderClasses
    cls.ivar("spacing", &BehaviorInspector::spacing)
        .ivar("Title", &BehaviorInspector::Title)
        .ivar("BVarName", &BehaviorInspector::BVarName)
        .ivar("BVarType", &BehaviorInspector::BVarType)
        .ivar("BVarSize", &BehaviorInspector::BVarSize)
        .ivar("BVarPosition", &BehaviorInspector::BVarPosition)
        .ivar("BVarValue", &BehaviorInspector::BVarValue)
        .method<&BehaviorInspector::init>(init_)
        .method<&BehaviorInspector::dealloc>(dealloc_)
        .method<&BehaviorInspector::Organize>(Organize_)
        .method<&BehaviorInspector::SetInspector>(SetInspector_)
        .method<&BehaviorInspector::SetVariables_Type>(SetVariables_Type_)
        .handler<&BehaviorInspector::UpdateBehavior>("UpdateBehavior:Abs:Receiver:ER:")
        .method<&BehaviorInspector::UpdateColor>(UpdateColor_);
}

Behavior* InspectedBehavior(Construct** on) {
    if (on) *on = nullptr;
    Behavior* behavior = SelectedBehavior ? SelectedBehavior->theBehavior : nullptr;
    if (!behavior) return nullptr;
    // The node whose behavior list holds the entry; its construct must still carry the behavior.
    std::vector<ConstructTree*> pending{TheConstructTree};
    // The vector serves as a stack, so the search through nested nodes needs no recursion. Only
    // children that are ConstructTree nodes are pushed, which keeps the cast valid.
    while (!pending.empty()) {
        ConstructTree* node = pending.back();
        pending.pop_back();
        if (node->Behavs && node->Behavs == SelectedBehavior->parentConstruct) {
            // The entry does not own its behavior, and after a detach it stays in the list until
            // the node's next layout. The pointer is therefore handed out only when the construct
            // confirms that it still carries the behavior.
            if (!send(node->theConstruct, hasBehavior_, static_cast<id>(behavior))) return nullptr;
            if (on) *on = node->theConstruct;
            return behavior;
        }
        for (Construct* c = node->childConstruct; c; c = c->siblingConstruct)
            if (send(c, isKindOfClass_, kaleon::classOf<ConstructTree>())) pending.push_back(static_cast<ConstructTree*>(c));
    }
    return nullptr;
}

namespace {

Construct* makeColumn(float spacing) {
    Construct* h = builder::Make("Hierarchy");
    send(h, setposz_, 1.0f);
    // Hierarchy is known here only by name, so its variables are looked up by name too. One that
    // is not found is skipped and keeps the value its init gave it.
    if (void* type = StructureVarMem(h, "type")) kaleon::store(static_cast<unsigned char*>(type), int32_t(0));
    if (void* gap = StructureVarMem(h, "spacing")) kaleon::store(static_cast<unsigned char*>(gap), spacing);
    return h;
}

}  // namespace

id BehaviorInspector::init() {
    if (!sendSuper<BehaviorInspector>(this, init_)) return nullptr;
    spacing = 5.0f;
    Title = builder::Make("Label");
    send(Title, r_g_b_, 0.1f, 0.1f, 0.1f);
    send(Title, setasciistring_, "Behavior Inspector");
    send(this, AddChild_, Title);
    Construct** columns[] = {&BVarName, &BVarType, &BVarSize, &BVarPosition, &BVarValue};
    for (Construct** c : columns) {
        *c = makeColumn(c == &BVarValue ? 1.0f : 5.0f);  // the value boxes are taller than the labels
        send(this, AddChild_, *c);
    }
    return this;
}

void BehaviorInspector::dealloc() {
    // SelectBehavior sends to this global on each selection change, so it must not go on naming a
    // destroyed inspector.
    if (TheBehaviorInspector == this) TheBehaviorInspector = nullptr;
    sendSuper<BehaviorInspector>(this, dealloc_);
}

void BehaviorInspector::Organize() {
    sendSuper<BehaviorInspector>(this, Organize_);
    float x = 0;
    // Each column starts where the previous one ends plus the gap: with widths 40 and 30 and
    // spacing 5, the first three stand at 0, 45 and 80. A missing column takes no room.
    for (Construct* c : columns()) {
        if (!c) continue;
        c->posx = x;
        x += send(c, Width_) + spacing;
    }
    // A name column 100 high and a title 20 high give 100 + 20 / 2 = 110.
    if (Title) Title->posy = send(BVarName, Height_) + send(Title, Height_) / 2;
}

void BehaviorInspector::SetInspector() {
    // All five columns are emptied together, because a leftover cell in one of them would shift
    // its indexes against the others and slotOf would read the wrong labels.
    for (Construct* c : columns()) send(c, DeleteAllChildren_);
    if (Behavior* b = InspectedBehavior()) send(this, SetVariables_Type_, static_cast<id>(b), b->isa);
}

void BehaviorInspector::SetVariables_Type(id object, Class cls) {
    if (!cls) return;
    // Recursing before adding this class's own rows puts inherited variables on top, the root
    // class's first. The recursion ends at the class without a superclass.
    if (Class super = class_getSuperclass(cls)) send(this, SetVariables_Type_, object, super);
    builder::RowCallbacks callbacks{this, sel_registerName("UpdateBehavior:Abs:Receiver:ER:"), nullptr, UpdateColor_.sel};
    const auto cells = columns();
    // Cell i of a row goes to column i, in the order columns() gives. A cell that its column
    // refuses is still ours and is released.
    builder::AddVariableRows(object, cls, builder::Inspecting::Behavior, callbacks, [&](const builder::RowCells& row) {
        for (size_t i = 0; i < cells.size(); ++i)
            if (!send(cells[i], AddChild_, row.cells[i])) send(row.cells[i], release_);
    });
}

bool BehaviorInspector::slotOf(Construct* cell, id object, std::string& name, builder::RowSlot& slot) {
    // Only a direct child of the value column has an index that means a row. A box at index 2, for
    // example, belongs to the third label of the name column and the third of the offset column.
    if (!cell || cell->parentConstruct != BVarValue) return false;
    int row = send(BVarValue, ChildIndex_, cell);
    if (row < 0) return false;
    name = builder::LabelText(send(BVarName, IndexChild_, row));
    long offset = builder::LabelNumber(send(BVarPosition, IndexChild_, row));
    return builder::FindRowSlot(object, name, offset, slot);
}

void BehaviorInspector::UpdateBehavior(int32_t, Abstraction*, Construct* box, EventReceptor*) {
    std::string name;
    builder::RowSlot slot;
    Construct* on = nullptr;
    Behavior* behavior = InspectedBehavior(&on);
    if (!slotOf(box, behavior, name, slot)) return;
    // Recorded after the slot is found, so an edit that matches no row leaves no step, and before
    // the variable changes.
    builder::RecordEdit("set", box);
    std::string stored;
    // An encoding that starts with '@' is an object reference, which may be refused with a reason.
    // The text is then read back from the slot, so after a refusal the box shows what the variable
    // really holds and not what was typed.
    if (slot.encoding[0] == '@') {
        std::string why = builder::WriteObjectReference(behavior, on, slot, builder::CaptionText(box));
        if (!why.empty()) builder::Trace("refused %s: %s", name.c_str(), why.c_str());
        stored = builder::SlotText(slot);
    } else {
        stored = builder::WriteSlotText(slot, builder::CaptionText(box));
    }
    builder::SetCaptionText(box, stored.c_str());
    builder::Trace("set behavior %s to %s", name.c_str(), stored.c_str());
}

void BehaviorInspector::UpdateColor(Construct* picker) {
    std::string name;
    builder::RowSlot slot;
    // The picker stands in the value column like the text boxes, so the same index lookup serves
    // it.
    if (!slotOf(picker, InspectedBehavior(), name, slot)) return;
    builder::RecordEdit("set", picker);
    if (builder::WritePickedColor(slot, picker)) builder::Trace("set behavior colour %s", name.c_str());
}

void initBehaviorInspector() {
    auto* inspector = static_cast<BehaviorInspector*>(builder::MakeObject(kaleon::classOf<BehaviorInspector>()));
    if (!inspector) return;
    // From here on SelectBehavior reaches the inspector; before this its SetInspector_ message
    // went to none.
    TheBehaviorInspector = inspector;
    send(inspector, posx_posy_posz_, 0.0f, -300.0f, -350.0f);
    send(inspector, r_g_b_a_, 0.5f, 0.5f, 0.9f, 0.75f);
    builder::AttachBehaviors(inspector, {"Dragable", "Inflate"});
    send(world, AddChild_, static_cast<Construct*>(inspector));
}
