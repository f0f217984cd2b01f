/*
 * Gives scripted objects a base behavior with an accepting Set and an empty Act, and adds to
 * Construct a singly linked list of behaviors. AddBehavior asks the behavior's Set for consent and
 * pushes it at the head through next; the delete methods unlink and release. Nothing here retains,
 * so the list takes over the reference of whoever added the behavior.
 */
#include <kaleon/scene/Behavior.h>

#include <kaleon/scene/Construct.h>

#include <cstdio>

KALEON_CLASS(Behavior) {
    cls.ivar("passive", &Behavior::passive, kaleon::VariableRole::NotOwned)
        .ivar("next", &Behavior::next, kaleon::VariableRole::Chain)
        .method<&Behavior::init>(init_)
        .method<&Behavior::Set>(Set_)
        .method<&Behavior::Act>(Act_)
        .method<&Behavior::isKindOfClassString>(isKindOfClassString_)
        .method<&Behavior::getIsa>(isa_)
        .method<&Behavior::setisa>(setisa_)
        .method<&Behavior::getNext>(next_);
}

id Behavior::init() {
    if (!sendSuper<Behavior>(this, init_)) return nullptr;
    passive = nullptr;
    next = nullptr;
    return this;
}

bool Behavior::Set(Construct*) { return true; }
void Behavior::Act() {}

bool Behavior::isKindOfClassString(const char* className) {
    Class cls = objc_getClass(className);
    return cls && send(this, isKindOfClass_, cls);
}

Class Behavior::getIsa() { return isa; }
void Behavior::setisa(Class cls) { object_setClass(this, cls); }
id Behavior::getNext() { return next; }

// [A construct's behavior list] --------------------------------------------------------------

namespace {
struct ConstructBehaviors : Construct {
    static void describe(kaleon::ClassBuilder<ConstructBehaviors>& cls);

    bool AddBehavior(Behavior* behavior) {
        // A behavior whose Set refuses stays unlinked and remains the caller's to release. The
        // list runs newest first: adding A and then B walks as B, A.
        if (!behavior || !send(behavior, Set_, this)) return false;
        behavior->next = behaviors;
        behaviors = behavior;
        return true;
    }

    bool hasBehavior(id object) {
        for (Behavior* b = behaviors; b; b = b->next)
            if (b == object) return true;
        return false;
    }

    void DeleteBehavior(Behavior* behavior) {
        // link is the address of the pointer leading to the current node, either the list head or
        // a next field, so the first behavior is cut out by the same assignment as a later one.
        for (Behavior** link = &behaviors; *link; link = &(*link)->next) {
            if (*link == behavior) {
                *link = behavior->next;
                send(behavior, release_);
                return;
            }
        }
        std::printf("Tried to delete a Behavior that was not found in it's passive's behavior list.\n");
    }

    void DeleteAllBehaviorsOfType(Class cls) {
        for (Behavior* b = behaviors; b;) {
            // DeleteBehavior may free b, so its successor is read beforehand.
            Behavior* following = b->next;
            if (send(b, isKindOfClass_, cls)) send(this, DeleteBehavior_, b);
            b = following;
        }
    }

    void DeleteAllBehaviors() {
        Behavior* b = behaviors;
        // With the head cleared first, code run by a release finds an empty list, not nodes that
        // are being freed.
        behaviors = nullptr;
        while (b) {
            Behavior* following = b->next;
            send(b, release_);
            b = following;
        }
    }

    void ResetBehaviors() {
        // Set's answer is ignored here, so a behavior that now refuses still stays in the list.
        for (Behavior* b = behaviors; b; b = b->next) send(b, Set_, this);
    }
};
}  // namespace

KALEON_CATEGORY(Construct, ConstructBehaviors) {
    cls.method<&ConstructBehaviors::AddBehavior>(AddBehavior_)
        .method<&ConstructBehaviors::hasBehavior>(hasBehavior_)
        .method<&ConstructBehaviors::DeleteBehavior>(DeleteBehavior_)
        .method<&ConstructBehaviors::DeleteAllBehaviorsOfType>(DeleteAllBehaviorsOfType_)
        .method<&ConstructBehaviors::DeleteAllBehaviors>(DeleteAllBehaviors_)
        .method<&ConstructBehaviors::ResetBehaviors>(ResetBehaviors_);
}
