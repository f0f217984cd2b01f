#include "ConstructTree.h"

#include "BehaviorEntry.h"
#include "Builder.h"
#include "MessageLine.h"
#include "NodeDrag.h"
#include "ObjectReferences.h"
#include "SavePanel.h"
#include "ScrollArea.h"
#include "Shortcuts.h"
#include "History.h"

#include "Constructs/Tree/NodeParts.h"

#include <kaleon/foundation/NSArray.h>
#include <kaleon/foundation/NSDictionary.h>
#include <kaleon/foundation/NSKeyedArchiver.h>
#include <kaleon/runtime/NSAutoreleasePool.h>
#include <kaleon/scene/ConstructGoingAway.h>

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <unordered_map>
#include <vector>

ConstructTree* TheConstructTree = nullptr;
ConstructTree* SelectedConstruct = nullptr;

KALEON_MODULE_CLASS(ConstructTree) {  // registered by builder::RegisterBuilderClasses
    cls.ivar("theConstruct", &ConstructTree::theConstruct)
        .ivar("UButtons", &ConstructTree::UButtons)
        .ivar("OtherButtons", &ConstructTree::OtherButtons)
        .ivar("Name", &ConstructTree::Name)
        .ivar("theClass", &ConstructTree::theClass)
        .ivar("Behavs", &ConstructTree::Behavs)
        .ivar("encapped", &ConstructTree::encapped)
        .ivar("childrenPending", &ConstructTree::childrenPending)
        .method<&ConstructTree::init>(init_)
        .method<&ConstructTree::dealloc>(dealloc_)
        .method<&ConstructTree::AssignConstruct>(AssignConstruct_)
        .method<&ConstructTree::ConstructToTree>(ConstructToTree_)
        .method<&ConstructTree::isUnderConstruct>(isUnderConstruct_)
        .method<&ConstructTree::dobranches>(dobranches_)
        .method<&ConstructTree::dobehaviorsonload>(dobehaviorsonload_)
        .method<&ConstructTree::expand>(expand_)
        .method<&ConstructTree::HasChildren>(HasChildren_)
        .method<&ConstructTree::Select>(Select_)
        .method<&ConstructTree::Unselect>(Unselect_)
        .method<&ConstructTree::scback>(scback_)
        .method<&ConstructTree::del>(del_)
        .handler<&ConstructTree::upgrade>("upgrade:Abs:Receiver:theER:")
        .handler<&ConstructTree::domethod>("domethod:Abs:Receiver:theER:")
        .handler<&ConstructTree::nameEdited>("nameEdited:Abs:Receiver:ER:")
        .handler<&ConstructTree::shortcut>("shortcut:Abs:Receiver:ER:")
        .handler<&ConstructTree::released>("released:Abs:Receiver:ER:")
        .method<&ConstructTree::UpgradeUButtons>(UpgradeUButtons_)
        .method<&ConstructTree::UpgradeOtherButtons>(UpgradeOtherButtons_)
        .method<&ConstructTree::UpgradeBehavs>(UpgradeBehavs_)
        .method<&ConstructTree::UpgradeName>(UpgradeName_)
        .method<&ConstructTree::UpgradetheClass>(UpgradetheClass_)
        .method<&ConstructTree::Organize>(Organize_)
        .method<&ConstructTree::Draw>(Draw_);
}

namespace {

using kaleon::node::dropPart;
using kaleon::node::installPart;

// The node that stands for each built construct: what a construct that goes away looks up, and
// what ConstructToTree answers from, in constant time at any scene size.
std::unordered_map<Construct*, ConstructTree*>& nodes() {
    // Never deleted, so a construct destroyed while the process exits still finds a usable map in
    // forgetConstruct.
    static auto* index = new std::unordered_map<Construct*, ConstructTree*>;  // lives as long as the process
    return *index;
}

// A built construct is being destroyed, whoever released it (a delete, an install that replaced a
// part, an action button, a widget's own timer): its node leaves the panel now, with the
// selection, and is released with the frame's pool, since the release may come from the node's
// own callback.
void forgetConstruct(id gone) {
    builder::ReleaseReferencesKeptFor(static_cast<Construct*>(gone));
    builder::ForgetReveal(static_cast<Construct*>(gone));
    auto at = nodes().find(static_cast<Construct*>(gone));
    if (at == nodes().end()) return;
    ConstructTree* node = at->second;
    nodes().erase(at);
    node->theConstruct = nullptr;
    if (SelectedConstruct == node) SelectConstruct(world);
    if (node == TheConstructTree) return;
    send(node, UnhookSelf_);
    if (pool)
        send(node, autorelease_);
    else
        send(node, release_);
}

KALEON_CONSTRUCT_GOING_AWAY(Program, forgetConstruct);

// Each node's name as of its last edit (or as a load gave it), which the edit history records
// when the name is changed: the box's own copy is gone by the time it says so.
std::unordered_map<const ConstructTree*, std::string>& committedNames() {
    static auto* names = new std::unordered_map<const ConstructTree*, std::string>;  // lives as long as the process
    return *names;
}

// Whether a modifier key of the pass-through abstraction that sent a key is held, read by name.
bool held(Abstraction* abs, const char* left, const char* right) {
    for (const char* name : {left, right}) {
        void* at = nullptr;
        if (abs && object_getInstanceVariable(abs, name, &at) && at && *static_cast<bool*>(at)) return true;
    }
    return false;
}

constexpr int32_t kKeyC = 0x06, kKeyD = 0x07, kKeyS = 0x16, kKeyV = 0x19, kKeyY = 0x1C, kKeyZ = 0x1D;  // the HID keyboard page's usages

// The nodes directly under node, in order.
std::vector<ConstructTree*> childNodes(Construct* node) {
    std::vector<ConstructTree*> nodes;
    for (Construct* c = node ? node->childConstruct : nullptr; c; c = c->siblingConstruct)
        if (send(c, isKindOfClass_, kaleon::classOf<ConstructTree>())) nodes.push_back(static_cast<ConstructTree*>(c));
    return nodes;
}

// Calls f with the value of every object variable of c's classes, from c's class up, leaving out
// the class named "Construct" (its links to parent, siblings and children).
template <class F>
void forEachObjectVariable(Construct* c, F f) {
    // Only the variables of the class named Construct are skipped; the walk goes on to its
    // superclasses. A type starting with @ marks an object variable. Values are passed as stored,
    // so f can receive null or a capsule marker and has to allow for them.
    for (Class k = c ? c->isa : nullptr; k; k = class_getSuperclass(k)) {
        if (std::strcmp(class_getName(k), "Construct") == 0) continue;
        for (Ivar v : k->ivars)
            if (!v->type.empty() && v->type[0] == '@') {
                id value;
                std::memcpy(&value, reinterpret_cast<char*>(c) + v->offset, sizeof value);
                f(value);
            }
    }
}

// The parts that get nodes of their own: the encapsulated constructs in c's object variables.
std::vector<Construct*> nodeParts(Construct* c) {
    std::vector<Construct*> parts;
    forEachObjectVariable(c, [&](id value) {
        if (value && !kaleon::isCapsuleMarker(reinterpret_cast<Construct*>(value)) &&
            send(value, isKindOfClass_, kaleon::classOf<Construct>()) && send(value, isEncapsulated_))
            parts.push_back(static_cast<Construct*>(value));
    });
    return parts;
}

// What c holds as isUnderConstruct: asks: the values of its object variables (those of the class
// named "Construct" left out) and its direct children.
std::unordered_set<Construct*> heldBy(Construct* c) {
    std::unordered_set<Construct*> held;
    if (!c) return held;
    forEachObjectVariable(c, [&](id value) {
        if (value) held.insert(static_cast<Construct*>(value));
    });
    for (Construct* k = c->childConstruct; k; k = k->siblingConstruct)
        if (k->parentConstruct == c) held.insert(k);
    return held;
}

// How many child nodes c's node has once open: one per part and per child, counted up to one
// past the limit.
int countNodesUnder(Construct* c) {
    int n = static_cast<int>(nodeParts(c).size());
    for (Construct* child = c ? c->childConstruct : nullptr; child && n <= kOpenChildLimit; child = child->siblingConstruct) ++n;
    return n;
}

// AssignConstruct calls dobranches, which calls newNode again for parts and children, so one call
// builds the nodes of the whole subtree. The result has no parent yet; the caller adds it to one.
ConstructTree* newNode(Construct* c) {
    auto* node = static_cast<ConstructTree*>(builder::MakeObject(kaleon::classOf<ConstructTree>()));
    send(node, AssignConstruct_, c);
    return node;
}

// The tallest the panel's tree shows before it scrolls: from the panel's place up to the
// window's top edge.
constexpr float kPanelRoom = 320.0f;

Construct* scaled(Construct* c, float s) {
    send(c, scalex_scaley_scalez_, s, s, s);
    return c;
}

}  // namespace

// [Node] ---------------------------------------------------------------------------------------

id ConstructTree::init() {
    if (!sendSuper<ConstructTree>(this, init_)) return nullptr;
    Construct* caption = builder::Make("Caption");
    send(caption, setminWidth_, 50.0f);
    Construct* bg = builder::Make("Lozenge");
    send(bg, setradius_, 3.0f);
    send(bg, setposz_, 0.0f);
    builder::SetCorners(bg, {0, 0, 0, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 0, 0});
    if (!send(caption, UpgradeBG_, bg)) send(bg, release_);
    builder::SetCaptionText(caption, "<object>");
    if (!send(this, UpgradetheClass_, caption)) send(caption, release_);

    Construct* branch = builder::Make("Panel");
    send(branch, r_g_b_, 1.0f, 0.0f, 0.0f);
    send(branch, w_h_, 0.0f, 2.0f);
    if (!send(this, UpgradeBranch_, branch)) send(branch, release_);
    theConstruct = nullptr;

    auto install = [this](const Message<bool(Construct*)>& message, Construct* part, float scale) {
        if (!send(this, message, part)) send(part, release_);
        scaled(part, scale);
    };
    install(UpgradeUButtons_, builder::Make("Hierarchy"), 0.5f);
    install(UpgradeOtherButtons_, builder::Make("Hierarchy"), 0.5f);
    install(UpgradeName_, builder::Make("TextBox"), 0.75f);
    send(Name, setCallbackObject_, static_cast<id>(this));
    send(Name, setCallback_, sel_registerName("nameEdited:Abs:Receiver:ER:"));
    Construct* face = builder::Make("Panel");
    send(face, setcolor_r_g_b_a_, 3, 0.0f, 0.0f, 0.0f, 0.0f);
    if (!send(this, UpgradeVisual_, face)) send(face, release_);
    install(UpgradeBehavs_, builder::Make("Hierarchy"), 0.5f);
    builder::RegisterClicks(this, this, scback_.sel);
    encapped = false;
    childrenPending = false;
    return this;
}

void ConstructTree::dealloc() {
    if (SelectedConstruct == this) {  // never a node that is gone, nor rows of its construct
        SelectedConstruct = nullptr;
        send(TheInspector, SetInspector_);
    }
    if (auto at = nodes().find(theConstruct); at != nodes().end() && at->second == this) nodes().erase(at);
    committedNames().erase(this);
    builder::ForgetPressedNode(this);
    builder::ForgetLeftOut(this);
    dropPart(this, UButtons);
    dropPart(this, OtherButtons);
    dropPart(this, Name);
    dropPart(this, theClass);
    dropPart(this, Behavs);
    sendSuper<ConstructTree>(this, dealloc_);
}

bool ConstructTree::UpgradeUButtons(Construct* h) { return installPart(this, UButtons, h, "Hierarchy"); }
bool ConstructTree::UpgradeOtherButtons(Construct* h) { return installPart(this, OtherButtons, h, "Hierarchy"); }
bool ConstructTree::UpgradeBehavs(Construct* h) { return installPart(this, Behavs, h, "Hierarchy"); }
bool ConstructTree::UpgradeName(Construct* box) { return installPart(this, Name, box, "TextBox"); }
bool ConstructTree::UpgradetheClass(Construct* caption) { return installPart(this, theClass, caption, "Caption"); }

Construct* ConstructTree::makeButton(SEL sel) {
    Construct* button = builder::Make("Caption");
    send(button, setminWidth_, 50.0f);
    Construct* bg = builder::Make("Lozenge");
    send(bg, setradius_, 3.0f);
    send(bg, setposz_, 0.0f);
    builder::SetCorners(bg, {0, 0, 0, 1}, {0.8f, 0, 0.8f, 1}, {0.8f, 0, 0.8f, 1}, {0, 0, 0, 0});
    if (!send(button, UpgradeBG_, bg)) send(bg, release_);
    // The caption is also the button's data: upgrade and domethod turn it back into a selector, so
    // it must stay exactly the selector's name.
    builder::SetCaptionText(button, sel_getName(sel));
    return button;
}

void ConstructTree::AssignConstruct(Construct* c) {
    if (send(c, isEncapsulated_)) encapped = true;
    builder::SetCaptionText(theClass, c ? class_getName(c->isa) : "");
    if (auto at = nodes().find(theConstruct); at != nodes().end() && at->second == this) nodes().erase(at);
    theConstruct = c;
    if (c) nodes().emplace(c, this);
    Class cls = c ? c->isa : nullptr;
    SEL upgrade = sel_registerName("upgrade:Abs:Receiver:theER:");
    for (SEL s = UpgradeMethods(cls, nullptr); s; s = UpgradeMethods(cls, s)) {
        Construct* button = makeButton(s);
        send(button, setposz_, 1.0f);
        builder::RegisterClicks(button, this, upgrade);
        send(UButtons, AddChild_, button);
    }
    SEL domethod = sel_registerName("domethod:Abs:Receiver:theER:");
    for (SEL s = PrefixMethods("KE", cls, nullptr); s; s = PrefixMethods("KE", cls, s)) {
        Construct* button = makeButton(s);
        builder::RegisterClicks(button, this, domethod);
        send(OtherButtons, AddChild_, button);
    }
    childrenPending = false;
    if (countNodesUnder(c) > kOpenChildLimit) {
        collapsed = 1;
        childrenPending = true;
    }
    send(this, dobranches_);
    send(this, dobehaviorsonload_);
}

// Searches only this node's subtree by walking it, unlike the free function of the same name,
// which asks the index. Children are pushed in reverse so the first child is popped first, which
// makes the walk depth first in sibling order.
ConstructTree* ConstructTree::ConstructToTree(Construct* c) {
    if (!c) return nullptr;
    std::vector<ConstructTree*> pending{this};  // a walk: trees built by users can be deep
    while (!pending.empty()) {
        ConstructTree* at = pending.back();
        pending.pop_back();
        if (at->theConstruct == c) return at;
        std::vector<ConstructTree*> children = childNodes(at);
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return nullptr;
}

bool ConstructTree::isUnderConstruct(Construct* x) { return x && heldBy(theConstruct).contains(x); }

void ConstructTree::dobranches() {
    // Gathered once: a node of thousands of children would look for each in its list.
    const std::unordered_set<Construct*> held = heldBy(theConstruct);
    for (ConstructTree* node : childNodes(this))
        if (!held.contains(node->theConstruct)) send(node, release_);

    if (childrenPending) return;  // made when the node is first opened
    std::vector<Construct*> made;
    for (Construct* part : nodeParts(theConstruct))
        if (!::ConstructToTree(part)) made.push_back(newNode(part));
    for (Construct* child = theConstruct ? theConstruct->childConstruct : nullptr; child; child = child->siblingConstruct)
        if (!::ConstructToTree(child)) made.push_back(newNode(child));
    AddChildren(this, made);
}

void ConstructTree::dobehaviorsonload() {
    for (Behavior* b = theConstruct ? theConstruct->behaviors : nullptr; b; b = b->next) addBehaviorEntry(b);
}

void ConstructTree::addBehaviorEntry(Behavior* b) {
    auto* entry = static_cast<BehaviorEntry*>(builder::MakeObject(kaleon::classOf<BehaviorEntry>()));
    if (!entry) return;
    builder::SetCaptionText(entry, class_getName(b->isa));
    send(entry, AssignBehavior_, b);
    send(Behavs, AddChild_, static_cast<Construct*>(entry));
}

void ConstructTree::expand() {
    if (childrenPending) {
        childrenPending = false;
        send(this, dobranches_);
    }
    sendSuper<ConstructTree>(this, expand_);
}

void ConstructTree::Select() { send(visual, setcolor_r_g_b_a_, 3, 0.5f, 0.0f, 0.0f, 0.5f); }

void ConstructTree::Unselect() { send(visual, setcolor_r_g_b_a_, 3, 0.0f, 0.0f, 0.0f, 0.0f); }

void ConstructTree::scback() {
    SelectConstruct(theConstruct);
    builder::PressedOnNode(this);  // a drag may start here
}

void ConstructTree::released(int32_t, Abstraction*, Construct*, EventReceptor*) { builder::ReleasedPointer(); }

// [Editing] ------------------------------------------------------------------------------------

void ConstructTree::del(int32_t key) {
    if (key != 76 && key != 42) return;  // Delete Forward and Delete (Backspace) of the HID keyboard page
    // Keys typed into a text box (a name, an inspector value) are the box's: Backspace there
    // erases a character, never the selected construct.
    if (send(objc_getClass("TextBox"), EditingBox_)) return;
    ConstructTree* selected = SelectedConstruct;
    if (!selected || selected == TheConstructTree) return;
    Construct* c = selected->theConstruct;
    if (send(c, isEncapsulated_)) return;  // a part goes only with its owner
    builder::RecordEdit("delete");
    if (!send(c, UnhookSelf_)) return;
    builder::Trace("delete %s", c ? class_getName(c->isa) : "nothing");
    send(selected, release_);  // before the construct, whose going away would take the node again
    send(c, release_);
    SelectedConstruct = ::ConstructToTree(world);
    send(SelectedConstruct, Select_);
    send(TheInspector, SetInspector_);
}

void ConstructTree::upgrade(int32_t, Abstraction*, Construct* button, EventReceptor*) {
    ConstructTree* selected = SelectedConstruct;
    if (!selected || selected->theConstruct == world || selected == this) return;
    Construct* part = selected->theConstruct;
    if (send(part, isEncapsulated_)) return;
    builder::RecordEdit("install");
    if (!send(part, UnhookSelf_)) return;
    SEL install = sel_registerName(builder::CaptionText(button));
    bool installed = send(theConstruct, performSelector_withObject_, install, static_cast<id>(part)) != nullptr;
    builder::Trace("%s %s of %s: %s", sel_getName(install), class_getName(part->isa),
                   theConstruct ? class_getName(theConstruct->isa) : "nothing", installed ? "installed" : "refused");
    if (installed) {
        send(selected, UnhookSelf_);
        send(this, AddChild_, static_cast<Construct*>(selected));
        send(this, dobranches_);
        send(TheInspector, SetInspector_);
    } else {  // back where it was, at the end of its former parent's children
        auto* parent = static_cast<ConstructTree*>(selected->parentConstruct);
        send(parent ? parent->theConstruct : nullptr, AddChild_, part);
        builder::Message(true, std::string(theConstruct ? class_getName(theConstruct->isa) : "nothing") + " refused " +
                                   class_getName(part->isa) + " for " + sel_getName(install));
    }
}

void ConstructTree::domethod(int32_t, Abstraction*, Construct* button, EventReceptor*) {
    ConstructTree* selected = SelectedConstruct;
    if (!selected || selected->theConstruct == world) return;
    builder::RecordEdit("action");
    send(theConstruct, performSelector_withObject_, sel_registerName(builder::CaptionText(button)),
         static_cast<id>(selected->theConstruct));
}

void ConstructTree::nameEdited(int32_t, Abstraction*, Construct*, EventReceptor*) {
    std::string typed = builder::CaptionText(Name);
    std::string& committed = committedNames()[this];
    builder::SetCaptionText(Name, committed.c_str());  // the scene as it was, for the history
    builder::RecordEdit("name");
    builder::SetCaptionText(Name, typed.c_str());
    committed = typed;
}

void ConstructTree::shortcut(int32_t key, Abstraction* abs, Construct*, EventReceptor*) {
    if (send(objc_getClass("TextBox"), EditingBox_)) return;  // the box's keys
    bool shift = held(abs, "lshift", "rshift");
    bool control = held(abs, "lcontrol", "rcontrol");
    if (!control) {
        builder::MoveKey(key);
        return;
    }
    if (key == kKeyZ && !shift) builder::Undo();
    else if ((key == kKeyZ && shift) || key == kKeyY) builder::Redo();
    else if (key == kKeyS && !shift) send(TheSavePanel, save_);
    else if (key == kKeyC && !shift) builder::CopySelected();
    else if (key == kKeyV && !shift) builder::PasteCopied();
    else if (key == kKeyD && !shift) builder::DuplicateSelected();
}

// [Layout and drawing] -------------------------------------------------------------------------

int ConstructTree::widgets(Construct* out[5]) {
    int n = 0;
    // This order is both the stacking from top to bottom in Organize and the drawing order in
    // Draw. Empty parts are left out, so callers loop to the returned count, at most 5.
    for (Construct* w : {static_cast<Construct*>(Name), static_cast<Construct*>(theClass),
                         static_cast<Construct*>(UButtons), static_cast<Construct*>(OtherButtons),
                         static_cast<Construct*>(Behavs)})
        if (w) out[n++] = w;
    return n;
}

void ConstructTree::followBehaviors() {
    // Every frame for every node: the lists in step, as they nearly always are, cost one walk.
    Behavior* b = theConstruct ? theConstruct->behaviors : nullptr;
    Construct* c = Behavs ? Behavs->childConstruct : nullptr;
    for (; b && c && send(c, isKindOfClass_, kaleon::classOf<BehaviorEntry>()) && static_cast<BehaviorEntry*>(c)->theBehavior == b;
         b = b->next, c = c->siblingConstruct) {}
    if (!b && !c) return;
    std::vector<Behavior*> behaviors;
    for (Behavior* b = theConstruct ? theConstruct->behaviors : nullptr; b; b = b->next) behaviors.push_back(b);
    std::vector<BehaviorEntry*> entries;
    for (Construct* c = Behavs ? Behavs->childConstruct : nullptr; c; c = c->siblingConstruct)
        if (send(c, isKindOfClass_, kaleon::classOf<BehaviorEntry>())) entries.push_back(static_cast<BehaviorEntry*>(c));
    // Compared by address only: a behavior that went is never read. The entries that stay keep
    // their place (and the selection).
    for (BehaviorEntry* entry : entries) {
        if (std::find(behaviors.begin(), behaviors.end(), entry->theBehavior) != behaviors.end()) continue;
        send(entry, UnhookSelf_);
        send(entry, release_);
    }
    for (Behavior* b : behaviors) {
        bool shown = std::any_of(entries.begin(), entries.end(), [b](BehaviorEntry* e) { return e->theBehavior == b; });
        if (!shown) addBehaviorEntry(b);
    }
}

void ConstructTree::Organize() {
    followBehaviors();  // whoever changed the list: code, a detach, an undo
    // A node scrolled out of its panel keeps its widgets' layout from when it last showed: with
    // thousands of nodes open, laying out the text of them all was most of a frame. Its height
    // stands as long as it has no child nodes, whose layout it takes in.
    bool shown = !builder::LeftOutOfLastWalk(this);
    if (!shown && !childConstruct) return;
    Construct* parts[5];
    int n = widgets(parts);
    float height = 0, width = 0;
    for (int i = 0; i < n; ++i) {
        height += send(parts[i], Height_);
        width = std::max(width, send(parts[i], Width_));
    }
    send(visual, w_h_, width, height);
    sendSuper<ConstructTree>(this, Organize_);
    float y = (visual ? visual->posy : 0) + send(visual, Height_);
    for (int i = 0; i < n; ++i) {
        if (shown) send(parts[i], OrganizeAll_);
        y -= send(parts[i], Height_);
        send(parts[i], posx_posy_posz_, visual ? visual->posx : 0, y, 1.0f);
    }
}

void ConstructTree::Draw(int pass) {
    if (visual) {
        glPushMatrix();
        kaleon::applyLocalTransform(visual);
        send(visual, Draw_, pass);
        glPopMatrix();
    }
    if (branch) {
        // In the pick pass the lines carry name 0, so a hit on one is not credited to the
        // construct whose name was loaded last.
        if (pass == kaleon::PickPass) glLoadName(0);
        if (collapsed == 0) {
            float x0 = visual ? send(visual, Width_) : 0;
            float y0 = send(this, Height_) / 2 - send(branch, Height_) / 2;
            for (ConstructTree* child : childNodes(this)) {
                if (child->visible == 0.0f) continue;
                glPushMatrix();
                glTranslatef(x0, y0, 0);
                float x = 0, y = 0, z = 0;
                send(this, AbsoluteChildPosition_posx_posy_posz_, static_cast<Construct*>(child), &x, &y, &z);
                y += send(child, Height_) / 2 - send(branch, Height_) / 2;
                // One branch panel serves for all children: it is stretched to the distance,
                // turned to the child and recoloured before each draw. From (50, 0) to (80, 40) it
                // becomes 50 long and is turned by about 53 degrees; its height stays as it was.
                send(branch, w_h_, distance2D(x0, y0, x, y), send(branch, Height_));
                glRotatef(rad2deg(angle(x0, y0, x, y)), 0, 0, 1);
                if (send(child->theConstruct, isEncapsulated_))
                    send(branch, r_g_b_, 1.0f, 0.0f, 0.0f);
                else
                    send(branch, r_g_b_, 0.0f, 1.0f, 0.0f);
                send(branch, Draw_, pass);
                glPopMatrix();
            }
        }
    }
    for (Construct* control : {expander, collapser}) {
        kaleon::node::drawControl(control, pass);
    }
    Construct* parts[5];
    int n = widgets(parts);
    for (int i = 0; i < n; ++i) {
        glPushMatrix();
        send(parts[i], DrawAll_, pass);
        glPopMatrix();
    }
}

// [Panel and functions] ------------------------------------------------------------------------

ConstructTree* ConstructToTree(Construct* c) {
    if (!TheConstructTree || !c) return nullptr;
    // initConstructTree gives the world's node its construct directly, without an index entry, so
    // it is compared here before the index is asked.
    if (c == TheConstructTree->theConstruct) return TheConstructTree;
    auto at = nodes().find(c);
    return at == nodes().end() ? nullptr : at->second;
}

ConstructTree* OpenTo(Construct* c) {
    if (!TheConstructTree || !c) return nullptr;
    std::vector<Construct*> path;  // from c up to the nearest construct with a node, that one left out
    ConstructTree* node = ConstructToTree(c);
    for (Construct* at = c; !node && at; at = at->parentConstruct) {
        path.push_back(at);
        node = ConstructToTree(at->parentConstruct);
    }
    for (auto below = path.rbegin(); node && below != path.rend(); ++below) {
        send(node, expand_);
        node = ConstructToTree(*below);
    }
    for (Construct* up = node ? node->parentConstruct : nullptr; up && send(up, isKindOfClass_, kaleon::classOf<ConstructTree>());
         up = up->parentConstruct)
        if (static_cast<ConstructTree*>(up)->collapsed) send(up, expand_);
    return node;
}

void SelectConstruct(Construct* c) {
    send(SelectedConstruct, Unselect_);
    SelectedConstruct = OpenTo(c);
    send(SelectedConstruct, Select_);
    if (SelectedConstruct) builder::Reveal(SelectedConstruct->visual);
    send(TheInspector, SetInspector_);
}

std::vector<ConstructTree*> ShownNodes() {
    std::vector<ConstructTree*> out;
    std::vector<ConstructTree*> pending{TheConstructTree};
    while (!pending.empty()) {
        ConstructTree* node = pending.back();
        pending.pop_back();
        if (!node) continue;
        out.push_back(node);
        if (node->collapsed) continue;
        std::vector<ConstructTree*> children = childNodes(node);
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return out;
}

void RevealNode(ConstructTree* node) {
    if (node) builder::Reveal(node->visual);
}

ConstructTree* AddBuiltConstruct(ConstructTree* parent, Construct* c, Construct* after) {
    if (!parent || !c) return nullptr;
    send(parent, expand_);  // its other child nodes first, then the new one shows
    ConstructTree* node = newNode(c);
    ConstructTree* afterNode = after ? ConstructToTree(after) : nullptr;
    if (afterNode && afterNode->parentConstruct == parent) send(parent, AddChild_InfrontOf_, static_cast<Construct*>(node), static_cast<Construct*>(afterNode));
    else send(parent, AddChild_, static_cast<Construct*>(node));
    if (after && after->parentConstruct == parent->theConstruct) send(parent->theConstruct, AddChild_InfrontOf_, c, after);
    else send(parent->theConstruct, AddChild_, c);
    RevealNode(node);
    return node;
}

void initConstructTree() {
    Construct* panel = builder::Make("Lozenge");
    if (!panel) return;
    send(panel, posx_posy_posz_, 0.0f, 0.0f, -350.0f);
    send(panel, setradius_, 5.0f);
    builder::SetCorners(panel, {1, 1, 1, 0.6f}, {1, 1, 1, 0.6f}, {0, 0, 1, 0.6f}, {0, 0, 1, 0.6f});
    builder::AttachBehaviors(panel, {"Inflate", "Dragable"});

    TheConstructTree = static_cast<ConstructTree*>(builder::MakeObject(kaleon::classOf<ConstructTree>()));
    if (TheConstructTree) {
        send(TheConstructTree, setposz_, 1.0f);
        builder::SetCaptionText(TheConstructTree->theClass, "world");
        TheConstructTree->theConstruct = world;  // no buttons, and no nodes for the world's roots
    }
    Class pass = objc_getClass("KaleonPassthrough");
    EventReceptor* keys = send(kaleon::classOf<EventReceptor>(),
                               Object_EventType_EvalType_ResultType_CallbackObject_Callback_Flags_,
                               static_cast<Construct*>(TheConstructTree), kaleon::PassKey, kaleon::NoEvaluationType,
                               kaleon::EveryHitResult, static_cast<id>(TheConstructTree), del_.sel, int8_t(0));
    EventReceptor* shortcuts = send(kaleon::classOf<EventReceptor>(),
                                    Object_EventType_EvalType_ResultType_CallbackObject_Callback_Flags_,
                                    static_cast<Construct*>(TheConstructTree), kaleon::PassKey, kaleon::NoEvaluationType,
                                    kaleon::EveryHitResult, static_cast<id>(TheConstructTree),
                                    sel_registerName("shortcut:Abs:Receiver:ER:"), int8_t(0));
    for (EventReceptor* er : {keys, shortcuts}) {
        if (pass && TheConstructTree)
            send(pass, EventReceptorOnAllOfDeviceType_Device_, er, kaleon::KeyboardDevice);
        else
            send(er, release_);
    }
    // Every release of button 1, wherever it is: the end of a drag of a node.
    if (pass && TheConstructTree && send(pass, GetNeed_))
        send(pass, EventReceptorOnAllOfDeviceType_Device_,
             send(kaleon::classOf<EventReceptor>(), Object_EventType_EvalType_ResultType_CallbackObject_Callback_Flags_,
                  static_cast<Construct*>(TheConstructTree), kaleon::PassMouseButtonReleased(1), kaleon::NoEvaluationType,
                  kaleon::EveryHitResult, static_cast<id>(TheConstructTree), sel_registerName("released:Abs:Receiver:ER:"),
                  int8_t(0)),
             kaleon::MouseDevice);
    builder::MakeScrollArea(panel, TheConstructTree, kPanelRoom);
    send(world, AddChild_, panel);
    SelectConstruct(world);
}

void BuildNames(NSMutableDictionary* names, ConstructTree* node) {
    std::vector<ConstructTree*> pending{node};
    while (!pending.empty()) {
        ConstructTree* at = pending.back();
        pending.pop_back();
        if (!at) continue;
        const char* name = builder::CaptionText(at->Name);
        // Names are the keys, so of two nodes with the same name the one visited later replaces
        // the earlier. Nodes with an empty name are left out. The encoding has to match the one
        // AddBuiltTrees reads the keys with.
        if (*name) send(names, setObject_forKey_, static_cast<id>(at->theConstruct), send(kaleon::classOf<NSString>(), stringWithCString_encoding_, name, NSStringEncoding(1)));
        std::vector<ConstructTree*> children = childNodes(at);
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
}

// The list has a fixed shape: the names at index 0, the root constructs from index 1.
// AddBuiltTrees depends on it by starting at 1. The caller owns the list and releases it.
NSMutableArray* SceneList() {
    auto* names = kaleon::make<NSMutableDictionary>();
    BuildNames(names, TheConstructTree);
    auto* objects = kaleon::make<NSMutableArray>();
    send(objects, addObject_, static_cast<id>(names));
    send(names, release_);
    for (ConstructTree* node : childNodes(TheConstructTree)) send(objects, addObject_, static_cast<id>(node->theConstruct));
    return objects;
}

NSMutableData* ArchiveScene() {
    NSMutableArray* objects = SceneList();
    id names = send(objects, objectAtIndex_, NSUInteger(0));
    auto* base = kaleon::make<NSMutableArray>();
    send(base, addObject_, static_cast<id>(names));
    send(base, addObject_, static_cast<id>(objects));

    auto* data = kaleon::make<NSMutableData>();
    auto* archiver = send(kaleon::alloc<NSKeyedArchiver>(), initForWritingWithMutableData_, data);
    kaleon::encodeObject(archiver, base, "Base");
    send(archiver, finishEncoding_);
    send(archiver, release_);
    send(objects, release_);
    send(base, release_);
    return data;
}

NSMutableData* FreezeAndDumpTree() {
    NSMutableData* data = ArchiveScene();
    send(pool, release_);
    pool = kaleon::make<NSAutoreleasePool>();

    for (ConstructTree* node : childNodes(TheConstructTree)) {
        Construct* c = node->theConstruct;
        if (!send(c, UnhookSelf_)) continue;
        send(node, release_);
        send(c, release_);
        SelectedConstruct = TheConstructTree;
        send(SelectedConstruct, Select_);
        send(TheInspector, SetInspector_);
    }
    return data;
}

namespace {

// Decodes what ArchiveScene wrote: the name index and the list of constructs, held by the answer
// (retained: the caller releases it); none after a line when data holds no such thing.
id decodeScene(NSData* data, NSDictionary*& names, NSArray*& objects) {
    auto* unarchiver = data ? send(kaleon::alloc<NSKeyedUnarchiver>(), initForReadingWithData_, data) : nullptr;
    if (!unarchiver) {
        std::printf("RestoreTree: the frozen tree cannot be read\n");
        return nullptr;
    }
    // Retained before the unarchiver goes: it owns what it decoded.
    id base = send(kaleon::decodeObject(unarchiver, "Base"), retain_);
    send(unarchiver, finishDecoding_);
    send(unarchiver, release_);
    bool whole = send(base, isKindOfClass_, kaleon::classOf<NSArray>()) && send(base, count_) == 2;
    id nameIndex = whole ? send(base, objectAtIndex_, NSUInteger(0)) : nullptr;
    id list = whole ? send(base, objectAtIndex_, NSUInteger(1)) : nullptr;
    if (!send(nameIndex, isKindOfClass_, kaleon::classOf<NSDictionary>()) ||
        !send(list, isKindOfClass_, kaleon::classOf<NSArray>())) {
        std::printf("RestoreTree: the frozen tree is not a name index and a list of constructs\n");
        send(base, release_);
        return nullptr;
    }
    names = static_cast<NSDictionary*>(nameIndex);
    objects = static_cast<NSArray*>(list);
    return base;
}

// The constructs of objects from index 1 on (elements that are no constructs passed over), each
// retained and out of any tree.
std::vector<Construct*> takeConstructs(NSArray* objects) {
    std::vector<Construct*> constructs;
    for (NSUInteger i = 1; i < send(objects, count_); ++i) {
        id element = send(objects, objectAtIndex_, i);
        if (!send(element, isKindOfClass_, kaleon::classOf<Construct>())) continue;
        send(element, retain_);
        send(element, UnhookSelf_);
        constructs.push_back(static_cast<Construct*>(element));
    }
    return constructs;
}

// Gives the nodes of clear no name, then each node whose construct has a name in names that name.
void applyNames(NSDictionary* names, const std::vector<ConstructTree*>& clear) {
    for (ConstructTree* node : clear) {
        builder::SetCaptionText(node->Name, "");
        committedNames()[node] = "";
    }
    NSArray* keys = send(names, allKeys_);
    for (NSUInteger i = 0; i < send(keys, count_); ++i) {
        auto* key = static_cast<NSString*>(send(keys, objectAtIndex_, i));
        ConstructTree* node = ConstructToTree(static_cast<Construct*>(send(names, objectForKey_, key)));
        if (!node) continue;
        const char* name = send(key, cStringUsingEncoding_, NSStringEncoding(1));
        builder::SetCaptionText(node->Name, name);
        committedNames()[node] = name ? name : "";
    }
}

// [Replacing the scene] ------------------------------------------------------------------------
// The nodes of the scene going away are kept where the scene coming in has a construct of the
// same class in the same place, and bound to it: opening a node of thousands of children again
// after every undo took longer than the undo, and closed what the user had opened.

struct Rebinding {
    std::unordered_map<ConstructTree*, Class> classOf;  // each node's construct's class, before
    std::vector<ConstructTree*> rebound;                // the nodes kept, for their names
};

// Forgets the constructs of node and the nodes under it (they are about to go), noting their classes.
void unbind(ConstructTree* node, Rebinding& r) {
    std::vector<ConstructTree*> pending{node};
    while (!pending.empty()) {
        ConstructTree* at = pending.back();
        pending.pop_back();
        if (auto known = nodes().find(at->theConstruct); known != nodes().end() && known->second == at) nodes().erase(known);
        r.classOf[at] = at->theConstruct ? at->theConstruct->isa : nullptr;
        at->theConstruct = nullptr;
        for (ConstructTree* child : childNodes(at)) pending.push_back(child);
    }
}

// Puts ordered (nodes held by the caller, one reference each) under parent in that order, in
// place of the child nodes it has, which go (with their subtrees) unless ordered holds them;
// nothing moves when they stand so already.
void relink(ConstructTree* parent, const std::vector<ConstructTree*>& ordered) {
    std::vector<ConstructTree*> present = childNodes(parent);
    if (present == ordered) {
        for (ConstructTree* node : ordered) send(node, release_);  // the parent's reference stays
        return;
    }
    // Taken off from the front, each found at once: the caller's reference keeps those that stay.
    for (ConstructTree* node : present) {
        send(node, UnhookSelf_);
        send(node, release_);
    }
    std::vector<Construct*> children;
    for (ConstructTree* node : ordered) {
        node->organizationFlag = 0;  // in the order given
        children.push_back(node);
    }
    AddChildren(parent, children);
}

void rebindChildren(ConstructTree* node, Construct* c, Rebinding& r);

// The node for c, given the node old stood in its place: old itself, bound to c, when it showed a
// construct of c's class; else a new node (old goes). The answer carries a reference for the caller.
ConstructTree* nodeFor(ConstructTree* old, Construct* c, Rebinding& r) {
    if (!old || r.classOf[old] != c->isa) return newNode(c);
    send(old, retain_);
    old->theConstruct = c;
    nodes()[c] = old;
    old->encapped = send(c, isEncapsulated_);
    while (Construct* entry = old->Behavs ? old->Behavs->childConstruct : nullptr) {  // the behaviors are new objects
        send(entry, UnhookSelf_);
        send(entry, release_);
    }
    send(old, dobehaviorsonload_);
    r.rebound.push_back(old);
    rebindChildren(old, c, r);
    return old;
}

void rebindChildren(ConstructTree* node, Construct* c, Rebinding& r) {
    if (node->childrenPending) {
        if (countNodesUnder(c) <= kOpenChildLimit) {
            node->childrenPending = false;
            send(node, dobranches_);
        }
        return;
    }
    std::vector<Construct*> shown = nodeParts(c);
    for (Construct* child = c->childConstruct; child; child = child->siblingConstruct) shown.push_back(child);
    std::vector<ConstructTree*> olds = childNodes(node), ordered;
    size_t next = 0;
    for (Construct* k : shown) ordered.push_back(nodeFor(next < olds.size() ? olds[next++] : nullptr, k, r));
    relink(node, ordered);
}

}  // namespace

bool RestoreTree(NSData* data) {
    NSDictionary* names = nullptr;
    NSArray* objects = nullptr;
    id base = decodeScene(data, names, objects);
    if (!base) return false;
    AddBuiltTrees(objects, names);
    send(base, release_);
    return true;
}

bool ReplaceScene(NSData* data) {
    NSDictionary* names = nullptr;
    NSArray* objects = nullptr;
    id base = decodeScene(data, names, objects);
    if (!base) return false;
    std::vector<Construct*> incoming = takeConstructs(objects);

    // The inspectors let go of what they show before it goes: the selection itself stays.
    ConstructTree* selected = SelectedConstruct;
    SelectedConstruct = nullptr;
    send(TheInspector, SetInspector_);
    SelectedConstruct = selected;
    if (SelectedBehavior) SelectBehavior(nullptr);

    Rebinding r;
    std::vector<ConstructTree*> tops = childNodes(TheConstructTree);
    std::vector<Construct*> outgoing;
    for (ConstructTree* node : tops) {
        outgoing.push_back(node->theConstruct);
        unbind(node, r);
    }
    for (Construct* c : outgoing) {  // the scene goes; no node goes with it
        if (!send(c, UnhookSelf_)) continue;
        send(c, release_);
    }
    std::vector<ConstructTree*> ordered;
    for (size_t i = 0; i < incoming.size(); ++i) {
        ordered.push_back(nodeFor(i < tops.size() ? tops[i] : nullptr, incoming[i], r));
        send(world, AddChild_, incoming[i]);
    }
    relink(TheConstructTree, ordered);
    applyNames(names, r.rebound);
    send(base, release_);

    if (!SelectedConstruct || (SelectedConstruct != TheConstructTree && !SelectedConstruct->theConstruct)) {
        SelectedConstruct = TheConstructTree;
        send(SelectedConstruct, Select_);
    }
    send(TheInspector, SetInspector_);
    return true;
}

void AddBuiltTrees(NSArray* objects, NSDictionary* names) {
    std::vector<Construct*> constructs = takeConstructs(objects);
    send(TheConstructTree, expand_);
    std::vector<Construct*> made;
    for (Construct* c : constructs) {
        made.push_back(newNode(c));
        send(world, AddChild_, c);
    }
    AddChildren(TheConstructTree, made);
    RevealNode(made.empty() ? nullptr : static_cast<ConstructTree*>(made.front()));
    applyNames(names, {});
}
