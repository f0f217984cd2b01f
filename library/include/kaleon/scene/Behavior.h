// Behaviors: small objects attached to one construct, their passive, acting on it every frame.
#pragma once

#include <kaleon/messages/Lists.h>
#include <kaleon/runtime/NSObject.h>

struct Construct;

struct Behavior : NSObject {
    KALEON_OBJECT(Behavior, NSObject);

    Construct* passive;  // the construct the behavior is bound to; not retained
    Behavior* next;      // next behavior of the passive's list

    id init();
    bool Set(Construct* construct);  // the base accepts every construct and stores nothing
    void Act();                      // the per-frame work; the base does nothing
    bool isKindOfClassString(const char* className);
    Class getIsa();
    void setisa(Class cls);
    id getNext();  // "next" of the shared list messages
};

KALEON_MESSAGE(Set_, bool(Construct*), "Set:");
KALEON_MESSAGE(Act_, void(), "Act");
KALEON_MESSAGE(isKindOfClassString_, bool(const char*), "isKindOfClassString:");
KALEON_MESSAGE(isa_, Class(), "isa");
KALEON_MESSAGE(setisa_, void(Class), "setisa:");

// Construct's messages for its behavior list.
KALEON_MESSAGE(AddBehavior_, bool(Behavior*), "AddBehavior:");
KALEON_MESSAGE(hasBehavior_, bool(id), "hasBehavior:");
KALEON_MESSAGE(DeleteBehavior_, void(Behavior*), "DeleteBehavior:");
KALEON_MESSAGE(DeleteAllBehaviorsOfType_, void(Class), "DeleteAllBehaviorsOfType:");
KALEON_MESSAGE(DeleteAllBehaviors_, void(), "DeleteAllBehaviors");
KALEON_MESSAGE(ResetBehaviors_, void(), "ResetBehaviors");

// Sends Act to each behavior of the list starting at first, in list order (the most recently
// added first). The next behavior is read before each Act, so a behavior may delete itself.
inline void ActBehaviors(Behavior* first) {
    for (Behavior* b = first; b;) {
        Behavior* following = b->next;
        send(b, Act_);
        b = following;
    }
}
