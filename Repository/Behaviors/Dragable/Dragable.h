// Dragable: a behavior that lets its construct be picked up with button 1, carried under the
// pointer and dropped. A button 1 press with the construct as the nearest hit lifts it out of its
// tree to the top level of the world, where it appeared on the screen, with its rotations cleared;
// pointer moves then carry it in a plane of constant depth, the wheel moves it in depth, and the
// release of button 1 ends the drag. Drop targets (an interactive Hierarchy) see the release
// first and may adopt the construct. Works with the cursor and the pass-through abstractions.
//
//   auto* drag = static_cast<Dragable*>(send(objc_getClass("Dragable"), new_));
//   send(panel, AddBehavior_, static_cast<Behavior*>(drag));   // binds it (Set:)
//   drag->UnSelectCallbackObject = me;                          // optional: told when it ends
//   drag->UnSelectCallback = sel_registerName("dropped:");      // one argument: the abstraction
#pragma once

#include <kaleon/events/Abstraction.h>
#include <kaleon/scene/Behavior.h>
#include <kaleon/events/Events.h>
#include <kaleon/archive/StructureArchive.h>

struct Dragable : Behavior {
    KALEON_OBJECT(Dragable, Behavior);

    EventReceptor* cursorselect;       // the press receptor with the cursor class (owned)
    EventReceptor* passthroughselect;  // the press receptor with the pass-through class (owned)
    SEL SelectCallback;                // sent with the abstraction when a drag starts
    id SelectCallbackObject;           // its target, not retained
    SEL UnSelectCallback;              // sent with the abstraction when a drag ends
    id UnSelectCallbackObject;         // its target, not retained
    int32_t Option;                    // 1: a construct dropped at the top level of the world is released
    float zplane;                      // eye depth of the drag plane (negative); 0: the construct's own
    bool enable;                       // drags start only while true

    id init();
    void dealloc();
    bool Set(Construct* construct);  // binds to the construct: press receptors with the classes in use
    void Act() {}
    void childSelect(int32_t value, Abstraction* abs, Construct* receiver);
    void childUnselect(int32_t value, Abstraction* abs, Construct* receiver, EventReceptor* release);
    void childMove(int32_t value, Abstraction* abs, Construct* receiver, EventReceptor* move);
    void childWheel(int32_t value, Abstraction* abs, Construct* receiver, EventReceptor* wheel);
    void encodeWithCoder(NSCoder* coder);  // the behavior, then "Option" (4 bytes), "zplane", "enable"
    id initWithCoder(NSCoder* coder);      // the same, then binds to the decoded passive
};

// A move receptor of a drag: the drag-plane point under the pointer at the previous move and the
// construct's posz then. Following a pass-through, one receptor tracks each axis and holds floatNaN
// in the coordinate it does not track.
struct DragMoveEventReceptor : EventReceptor {
    KALEON_OBJECT(DragMoveEventReceptor, EventReceptor);

    float lastx, lasty, lastz;
};

KALEON_MESSAGE(childSelect_Abs_Rec_, void(int32_t, Abstraction*, Construct*), "childSelect:Abs:Rec:");
KALEON_MESSAGE(childUnselect_Abs_Rec_ER_, void(int32_t, Abstraction*, Construct*, EventReceptor*),
               "childUnselect:Abs:Rec:ER:");
KALEON_MESSAGE(childMove_Abs_Rec_ER_, void(int32_t, Abstraction*, Construct*, EventReceptor*),
               "childMove:Abs:Rec:ER:");
KALEON_MESSAGE(childWheel_Abs_Rec_ER_, void(int32_t, Abstraction*, Construct*, EventReceptor*),
               "childWheel:Abs:Rec:ER:");
