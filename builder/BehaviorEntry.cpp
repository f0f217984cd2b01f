/*
 * Lets the user select or remove a behavior through its caption in the construct tree. init
 * registers two clicks, the caption's leading to scback and the "x" sign's leading to detach.
 * Selection goes through SelectBehavior, which moves the shared SelectedBehavior pointer,
 * recolours the old and new entries and has the inspector rebuild its rows. dealloc uses the same
 * function to clear the pointer.
 */
#include "BehaviorEntry.h"

#include "Builder.h"
#include "ConstructTree.h"
#include "History.h"

#include "Constructs/Tree/NodeParts.h"

BehaviorEntry* SelectedBehavior = nullptr;

KALEON_MODULE_CLASS(BehaviorEntry) {  // registered by builder::RegisterBuilderClasses
    cls.ivar("theBehavior", &BehaviorEntry::theBehavior)
        .method<&BehaviorEntry::init>(init_)
        .method<&BehaviorEntry::dealloc>(dealloc_)
        .method<&BehaviorEntry::AssignBehavior>(AssignBehavior_)
        .ivar("detacher", &BehaviorEntry::detacher)
        .method<&BehaviorEntry::scback>(scback_)
        .method<&BehaviorEntry::detach>(detach_)
        .method<&BehaviorEntry::Organize>(Organize_)
        .method<&BehaviorEntry::Draw>(Draw_)
        .method<&BehaviorEntry::Width>(Width_)
        .method<&BehaviorEntry::Select>(Select_)
        .method<&BehaviorEntry::Unselect>(Unselect_);
}

id BehaviorEntry::init() {
    if (!sendSuper<BehaviorEntry>(this, init_)) return nullptr;
    theBehavior = nullptr;
    builder::RegisterClicks(this, this, scback_.sel);
    detacher = kaleon::node::makeSign("x");
    // A sign the caption refuses is still ours, so it is released and the field cleared.
    // RegisterClicks then does nothing for the null receiver, and Organize and Width leave the
    // sign out.
    if (detacher && !send(this, Encapsulate_, detacher)) {
        send(detacher, release_);
        detacher = nullptr;
    }
    builder::RegisterClicks(detacher, this, detach_.sel);
    return this;
}

void BehaviorEntry::dealloc() {
    // Must come before the superclass dealloc, because SelectBehavior sends Unselect to this
    // entry, which has to be whole to answer.
    if (SelectedBehavior == this) SelectBehavior(nullptr);
    kaleon::node::dropPart(this, detacher);
    sendSuper<BehaviorEntry>(this, dealloc_);
}

void BehaviorEntry::scback() { SelectBehavior(this); }

void BehaviorEntry::detach() {
    ConstructTree* node = nullptr;  // the entry stands in its node's behavior list
    for (Construct* at = parentConstruct; at && !node; at = at->parentConstruct)
        if (send(at, isKindOfClass_, kaleon::classOf<ConstructTree>())) node = static_cast<ConstructTree*>(at);
    Construct* carrier = node ? node->theConstruct : nullptr;
    if (!carrier || !theBehavior) return;
    builder::RecordEdit("detach");
    // Both class names are read before the deletion, since the behavior may not outlive it.
    builder::Trace("detach %s from %s", class_getName(theBehavior->isa), class_getName(carrier->isa));
    send(carrier, DeleteBehavior_, theBehavior);  // the entry goes with the next layout of the node
}

void BehaviorEntry::Organize() {
    sendSuper<BehaviorEntry>(this, Organize_);
    kaleon::node::organizeSign(detacher);
    if (detacher) {
        // Width comes back scaled while posx is in the entry's own units, hence the division: a
        // width of 60 at scalex 2 puts the sign at 60 / 2 + 2 = 32.
        detacher->posx = sendSuper<BehaviorEntry>(this, Width_) / (scalex != 0 ? scalex : 1) + 2.0f;
        detacher->posy = 0;
    }
}

void BehaviorEntry::Draw(int pass) {
    sendSuper<BehaviorEntry>(this, Draw_, pass);
    send(detacher, EncapsulatedFullDraw_, pass);  // clickable under its own pick name
}

float BehaviorEntry::Width() {
    // Gap and sign are in local units and need scaling: 60 + (2 + 8) * 2 = 80 for a sign 8 wide at
    // scalex 2.
    return sendSuper<BehaviorEntry>(this, Width_) + (detacher ? (2.0f + send(detacher, Width_)) * scalex : 0);
}

void BehaviorEntry::Select() { send(BG, setcolor_r_g_b_a_, 3, 0.5f, 0.0f, 0.0f, 0.5f); }

void BehaviorEntry::Unselect() { send(BG, setcolor_r_g_b_a_, 3, 0.0f, 0.0f, 0.0f, 0.0f); }

void SelectBehavior(BehaviorEntry* entry) {
    // Unselect goes first so that choosing the selected entry again leaves it highlighted.
    // SetInspector_ goes last because the inspector reads SelectedBehavior.
    send(SelectedBehavior, Unselect_);
    SelectedBehavior = entry;
    send(SelectedBehavior, Select_);
    send(TheBehaviorInspector, SetInspector_);
}
