/*
 * Carries out the copy, paste, duplicate and arrow keys on whatever SelectedConstruct holds when
 * the key arrives. Copying keeps a separate construct in copied, and pasting copies that one
 * again, so a single copy serves many pastes. Pasting and duplicating make their copy first, then
 * record the edit, then add to the tree, so a copy that fails leaves no empty step in the history.
 */
#include "Shortcuts.h"

#include "Builder.h"
#include "ConstructTree.h"
#include "History.h"

#include <kaleon/archive/StructureArchive.h>

#include <vector>

namespace builder {

namespace {

constexpr int32_t kRight = 0x4F, kLeft = 0x50, kDown = 0x51, kUp = 0x52;  // the HID keyboard page's arrows

Construct* copied;  // what Control+C kept (owned), in no scene

bool isNode(Construct* c) { return send(c, isKindOfClass_, kaleon::classOf<ConstructTree>()); }

// The selected construct when it can be copied: a built one, not the world nor a part.
Construct* copyable() {
    Construct* c = SelectedConstruct ? SelectedConstruct->theConstruct : nullptr;
    return c && c != world && !send(c, isEncapsulated_) ? c : nullptr;
}

}  // namespace

void CopySelected() {
    Construct* c = copyable();
    if (!c) return;
    Construct* copy = Copy(c);
    if (!copy) return;
    // The old copy goes only once the new one exists: when copying fails, the earlier one can
    // still be pasted.
    ReleaseCopied();
    copied = copy;
    Trace("copy %s", class_getName(c->isa));
}

void PasteCopied() {
    ConstructTree* under = SelectedConstruct;
    if (!copied || !under) return;
    Construct* copy = Copy(copied);
    if (!copy) return;
    RecordEdit("paste");
    AddBuiltConstruct(under, copy);
    Trace("paste %s under %s", class_getName(copy->isa), class_getName(under->theConstruct->isa));
}

void DuplicateSelected() {
    Construct* c = copyable();
    // A non-null c implies that SelectedConstruct is set. The cast is unchecked here; isNode tests
    // the parent's class before it is used.
    auto* parent = c ? static_cast<ConstructTree*>(SelectedConstruct->parentConstruct) : nullptr;
    if (!c || !isNode(parent)) return;
    Construct* copy = Copy(c);
    if (!copy) return;
    RecordEdit("duplicate");
    AddBuiltConstruct(parent, copy, c);
    Trace("duplicate %s", class_getName(c->isa));
}

void MoveKey(int32_t usage) {
    ConstructTree* selected = SelectedConstruct;
    if (!selected) return;
    if (usage == kLeft) {
        send(selected, collapse_);
    } else if (usage == kRight) {
        send(selected, expand_);
    } else if (usage == kUp || usage == kDown) {
        std::vector<ConstructTree*> shown = ShownNodes();
        for (size_t i = 0; i < shown.size(); ++i) {
            if (shown[i] != selected) continue;
            // Stops at both ends: with three nodes shown, Up at 0 gives 0 and Down at 2 gives 2,
            // and nothing is selected anew.
            size_t next = usage == kUp ? (i ? i - 1 : i) : (i + 1 < shown.size() ? i + 1 : i);
            if (next != i) SelectConstruct(shown[next]->theConstruct);
            return;
        }
    }
}

void ReleaseCopied() {
    send(copied, release_);
    copied = nullptr;
}

}  // namespace builder
