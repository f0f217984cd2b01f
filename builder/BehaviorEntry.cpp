/*
 * Tracks the one selected behavior entry. A click reaches SelectBehavior, which clears the old
 * entry's highlight, highlights the new one and has the inspector rebuild its rows from
 * SelectedBehavior.
 */
#include "BehaviorEntry.h"

#include "Builder.h"
#include "ConstructTree.h"

BehaviorEntry* SelectedBehavior = nullptr;

KALEON_MODULE_CLASS(BehaviorEntry) {  // registered by builder::RegisterBuilderClasses
    cls.ivar("theBehavior", &BehaviorEntry::theBehavior)
        .method<&BehaviorEntry::init>(init_)
        .method<&BehaviorEntry::dealloc>(dealloc_)
        .method<&BehaviorEntry::AssignBehavior>(AssignBehavior_)
        .method<&BehaviorEntry::scback>(scback_)
        .method<&BehaviorEntry::Select>(Select_)
        .method<&BehaviorEntry::Unselect>(Unselect_);
}

id BehaviorEntry::init() {
    if (!sendSuper<BehaviorEntry>(this, init_)) return nullptr;
    theBehavior = nullptr;
    builder::RegisterClicks(this, this, scback_.sel);
    return this;
}

void BehaviorEntry::dealloc() {
    // Comes before the superclass's dealloc because deselecting still sends Unselect to this
    // entry, which recolours BG.
    if (SelectedBehavior == this) SelectBehavior(nullptr);
    sendSuper<BehaviorEntry>(this, dealloc_);
}

void BehaviorEntry::scback() { SelectBehavior(this); }

void BehaviorEntry::Select() { send(BG, setcolor_r_g_b_a_, 3, 0.5f, 0.0f, 0.0f, 0.5f); }

void BehaviorEntry::Unselect() { send(BG, setcolor_r_g_b_a_, 3, 0.0f, 0.0f, 0.0f, 0.0f); }

void SelectBehavior(BehaviorEntry* entry) {
    send(SelectedBehavior, Unselect_);
    // Must change before SetInspector is sent, since the inspector finds its behavior through this
    // global; with null its columns stay empty.
    SelectedBehavior = entry;
    send(SelectedBehavior, Select_);
    send(TheBehaviorInspector, SetInspector_);
}
