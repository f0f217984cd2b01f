/*
 * Shows the Construct and Behavior classes of the loaded modules as a tree that follows
 * inheritance, and turns a click on a class into a new object. initClassTree makes the NSObject
 * root and passes each module's classes to enterIntoTree, which fills in missing ancestors and
 * picks the click callback: instantiate below Construct, slapbehavior below Behavior. Both
 * callbacks act on SelectedConstruct and do nothing without one. Nodes hold Class pointers, which
 * RehookClasses can look up afresh from the captions.
 */
#include "ClassTree.h"

#include "BehaviorEntry.h"
#include "MessageLine.h"
#include "Builder.h"
#include "ConstructTree.h"
#include "ScrollArea.h"
#include "History.h"

#include "Constructs/Caption/Caption.h"

#include <vector>

ClassTree* TheClassTree = nullptr;

KALEON_MODULE_CLASS(ClassTree) {  // registered by builder::RegisterBuilderClasses
    cls.ivar("theclass", &ClassTree::theclass)
        .method<&ClassTree::init>(init_)
        .method<&ClassTree::BaseClass>(BaseClass_)
        .method<&ClassTree::ChildPresent>(ChildPresent_)
        .method<&ClassTree::instantiate>(instantiate_)
        .method<&ClassTree::slapbehavior>(slapbehavior_)
        .method<&ClassTree::RehookClasses>(RehookClasses_);
}

bool classKindOfClass(Class cls, Class base) {
    if (!base) return false;
    // The walk starts at cls itself, so a class counts as its own kind. A null cls gives false.
    for (Class k = cls; k; k = class_getSuperclass(k))
        if (k == base) return true;
    return false;
}

id ClassTree::init() {
    if (!sendSuper<ClassTree>(this, init_)) return nullptr;
    Construct* caption = builder::Make("Caption");
    send(caption, setminWidth_, 50.0f);
    Construct* bg = builder::Make("Lozenge");
    send(bg, setradius_, 3.0f);
    send(bg, setposz_, 0.0f);
    builder::SetCorners(bg, {0, 0, 0, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 0, 0});
    // The Upgrade messages in this method answer false when they refuse a part, which then stays
    // ours and is released.
    if (!send(caption, UpgradeBG_, bg)) send(bg, release_);
    builder::SetCaptionText(caption, "<class>");
    if (!send(this, UpgradeVisual_, caption)) send(caption, release_);

    Construct* branch = builder::Make("Panel");
    send(branch, r_g_b_, 1.0f, 0.0f, 0.0f);
    send(branch, w_h_, 0.0f, 2.0f);
    if (!send(this, UpgradeBranch_, branch)) send(branch, release_);
    theclass = nullptr;
    return this;
}

Class ClassTree::BaseClass() {
    // Climbs until the class stands directly below the root. For a chain Root, A, B, C it goes
    // from C to B to A and stops there, as Root has no superclass. The root itself is returned
    // unchanged, and a null theclass gives null.
    Class k = theclass;
    while (k && class_getSuperclass(k) && class_getSuperclass(class_getSuperclass(k))) k = class_getSuperclass(k);
    return k;
}

ClassTree* ClassTree::ChildPresent(Class cls) {
    if (!cls) return nullptr;
    std::vector<Construct*> pending{this};  // a walk, not a recursion: class trees can be deep
    while (!pending.empty()) {
        Construct* at = pending.back();
        pending.pop_back();
        // The cast holds because the stack starts with this node and takes in only children that
        // are ClassTree nodes.
        auto* node = static_cast<ClassTree*>(at);
        if (node->theclass == cls) return node;
        std::vector<Construct*> children;
        for (Construct* c = at->childConstruct; c; c = c->siblingConstruct)
            if (send(c, isKindOfClass_, kaleon::classOf<ClassTree>())) children.push_back(c);
        pending.insert(pending.end(), children.rbegin(), children.rend());  // first child next
    }
    return nullptr;
}

void enterIntoTree(Class cls) {
    if (!cls || !TheClassTree) return;
    // Other classes get no node. NSObject is turned away here too; its node is the root that
    // initClassTree makes.
    if (!classKindOfClass(cls, kaleon::classOf<Construct>()) && !classKindOfClass(cls, kaleon::classOf<Behavior>()))
        return;
    // Each pass adds one node, the highest missing ancestor, until cls has its own. If only
    // Construct is present and the chain below it is A, B, C, entering C adds A, then B, then C.
    while (!send(TheClassTree, ChildPresent_, cls)) {
        // The first class up the chain that has a node, and the one met just before it.
        ClassTree* parent = nullptr;
        Class missing = cls;
        for (Class k = cls; k && !parent; k = class_getSuperclass(k)) {
            parent = send(TheClassTree, ChildPresent_, class_getSuperclass(k));
            missing = k;
        }
        // No class up the chain has a node, so there is nowhere to hang this one.
        if (!parent) return;
        auto* node = static_cast<ClassTree*>(builder::MakeObject(kaleon::classOf<ClassTree>()));
        if (!node) return;
        // Must be set before BaseClass_ is sent, which starts its climb from theclass, and before
        // the next ChildPresent_, which finds nodes by it.
        node->theclass = missing;
        builder::SetCaptionText(builder::VisualOf(node), class_getName(missing));
        Class base = send(node, BaseClass_);
        if (base == kaleon::classOf<Construct>())
            builder::RegisterClicks(node, node, instantiate_.sel);
        else if (base == kaleon::classOf<Behavior>())
            builder::RegisterClicks(node, node, slapbehavior_.sel);
        send(parent, AddChild_, static_cast<Construct*>(node));
    }
}

void ClassTree::instantiate() {
    ConstructTree* selected = SelectedConstruct;
    // Checked before RecordEdit, so a click with nothing selected leaves no step in the history.
    if (!selected || !theclass) return;
    builder::RecordEdit("instantiate");
    auto* instance = static_cast<Construct*>(builder::MakeObject(theclass));
    if (!instance) return;
    AddBuiltConstruct(selected, instance);
    builder::Trace("instantiate %s under %s", class_getName(theclass), class_getName(selected->theConstruct->isa));
}

void ClassTree::slapbehavior() {
    ConstructTree* selected = SelectedConstruct;
    if (!selected || !theclass) return;
    builder::RecordEdit("attach");
    auto* behavior = static_cast<Behavior*>(builder::MakeObject(theclass));
    if (!behavior) return;
    auto* entry = static_cast<BehaviorEntry*>(builder::MakeObject(kaleon::classOf<BehaviorEntry>()));
    builder::SetCaptionText(entry, class_getName(theclass));
    // The entry only points at the behavior and does not own it, which is why a refusal below has
    // to release the two separately.
    send(entry, AssignBehavior_, behavior);
    if (!send(selected->theConstruct, AddBehavior_, behavior)) {  // refused: it stays ours
        Construct* on = selected->theConstruct;
        builder::Message(true, std::string(on ? class_getName(on->isa) : "nothing") + " refuses the behavior " +
                                   class_getName(theclass));
        send(entry, release_);
        send(behavior, release_);
        return;
    }
    // The entry has to stand in the node's Behavs list: InspectedBehavior finds the construct by
    // comparing that list with the entry's parent, and detach climbs from the entry to the node.
    send(selected->Behavs, AddChild_, static_cast<Construct*>(entry));
    builder::Trace("attach %s to %s", class_getName(theclass), class_getName(selected->theConstruct->isa));
}

void ClassTree::RehookClasses() {
    std::vector<Construct*> pending{this};
    while (!pending.empty()) {
        Construct* at = pending.back();
        pending.pop_back();
        // A node's children can include constructs that are not class nodes. They are pushed like
        // the rest and dropped here, before the cast.
        if (!send(at, isKindOfClass_, kaleon::classOf<ClassTree>())) continue;
        // The caption is the key, so it must stay exactly the class name. A name the runtime does
        // not know gives a null theclass, and a click on that node then returns early.
        static_cast<ClassTree*>(at)->theclass = objc_getClass(builder::CaptionText(builder::VisualOf(at)));
        for (Construct* c = at->childConstruct; c; c = c->siblingConstruct) pending.push_back(c);
    }
}

void initClassTree() {
    Construct* panel = builder::Make("Lozenge");
    if (!panel) return;
    send(panel, posx_posy_posz_, -480.0f, -100.0f, -350.0f);
    send(panel, setradius_, 5.0f);
    builder::SetCorners(panel, {1, 1, 1, 0.6f}, {1, 1, 1, 0.6f}, {0, 0, 1, 0.6f}, {0, 0, 1, 0.6f});
    builder::AttachBehaviors(panel, {"Inflate", "Dragable"});

    TheClassTree = static_cast<ClassTree*>(builder::MakeObject(kaleon::classOf<ClassTree>()));
    send(TheClassTree, setposz_, 1.0f);
    builder::SetCaptionText(builder::VisualOf(TheClassTree), "NSObject");
    // The root needs its class before the loop below, because enterIntoTree looks for parents by
    // theclass and would find none to start from.
    if (TheClassTree) TheClassTree->theclass = kaleon::classOf<NSObject>();
    for (SharedObject* module = SObjects; module; module = module->next)
        for (int i = 0; i < module->classnum; ++i) enterIntoTree(module->classdata[i]);
    builder::MakeScrollArea(panel, TheClassTree, 400.0f);  // up to the window's top edge
    send(world, AddChild_, panel);
}
