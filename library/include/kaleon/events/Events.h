// Event receptors: the records by which a program asks to be called back when an abstraction
// interprets an input event, the non-owning list nodes that hold them, the numbering every
// abstraction class and caller shares, and the functions that unregister receptors when objects go.
//
// Sections, all implemented in Events.cpp:
//   [Numbering]          evaluation types, result types, flag bits, event numbers
//   [EventReceptor]      the receptor, its creation messages and its peripheral list
//   [Lists]              PeripheralEventReceptor, EventReceptorPointer
//   [Clean-up]           RemoveERForCallbackObject, SwitchCallbackObject, CleanEvents,
//                        ResetEventReceptorPointers, LookupBysname
//
// Ownership: a receptor made by a creation message belongs to its caller with one reference.
// Registering it, hooking it to a class or hanging it on another receptor adds none; the lists
// own their nodes, never the receptors. Receivers and targets are never retained.
//
// The callback: the receptor's selector sent to its target with four arguments, in this order:
// the event value (int32_t), the abstraction, the receiver construct, the receptor; a handler
// declared with fewer parameters takes the leading ones (register it with .handler<&F>("sel:")).
#pragma once

#include <kaleon/messages/Lists.h>
#include <kaleon/runtime/NSObject.h>

#include <cstdint>

struct Construct;
struct PeripheralEventReceptor;
struct EventReceptorPointer;

// [Numbering] --------------------------------------------------------------------------------

namespace kaleon {

// Evaluation types: the column of an abstraction's receptor table.
inline constexpr int32_t NoEvaluationType = 0;        // every receptor of the cell is concerned
inline constexpr int32_t PointerPickEvaluation = 1;   // pick at the abstraction's pointer
inline constexpr int32_t SelectionPickEvaluation = 2; // pick at the primary selection's centre
inline constexpr int32_t EvaluationTypes = 3;

// Result types: which outcome calls the positive callback.
inline constexpr int32_t NearestResult = 0;        // the receptors holding the nearest hit's name
inline constexpr int32_t EveryHitResult = 1;       // each receptor whose name was hit
inline constexpr int32_t OutsideResult = 2;        // each receptor whose name was not hit
inline constexpr int32_t NothingHitResult = 3;     // the pick returned no hit at all
inline constexpr int32_t NothingQueuedResult = 4;  // nothing queued on the abstraction so far

// Flag bits of a receptor.
inline constexpr int8_t CapsuleNamingFlag = 0x01;  // an encapsulated receiver takes its encloser's name
inline constexpr int8_t HookedFlag = 0x02;         // hooked to an abstraction class (EventReceptorOnAll:)

// The system abstraction's one event: the window's content area changed its bounds (value 0).
inline constexpr int32_t WindowBoundsEvent = 0;

// The cursor abstraction's events (table 12 x 3).
inline constexpr int32_t CursorEvents = 12;
constexpr int32_t CursorButtonPressed(int button) { return 2 * (button - 1); }   // buttons 1 to 5
constexpr int32_t CursorButtonReleased(int button) { return 2 * (button - 1) + 1; }
inline constexpr int32_t CursorWheel = 10;
inline constexpr int32_t CursorMoved = 11;

// The pass-through abstraction's events (table 43 x 3).
inline constexpr int32_t PassthroughEvents = 43;
constexpr int32_t PassMouseButtonPressed(int button) { return 2 * (button - 1); }  // buttons 1 to 5
constexpr int32_t PassMouseButtonReleased(int button) { return 2 * (button - 1) + 1; }
inline constexpr int32_t PassMouseWheel = 10;
inline constexpr int32_t PassMouseX = 11;
inline constexpr int32_t PassMouseY = 12;
inline constexpr int32_t PassKey = 13;  // the value is the key's HID usage code
inline constexpr int32_t PassPadX = 14, PassPadY = 15, PassPadZ = 16, PassPadZRotation = 17;
constexpr int32_t PassPadButtonPressed(int button) { return 18 + 2 * (button - 1); }  // buttons 1 to 12
constexpr int32_t PassPadButtonReleased(int button) { return 19 + 2 * (button - 1); }
inline constexpr int32_t PassPadHat = 42;

}  // namespace kaleon

// [EventReceptor] ----------------------------------------------------------------------------

struct EventReceptor : NSObject {
    KALEON_OBJECT(EventReceptor, NSObject);

    Construct* receiver;   // the construct the event is about; none or unhooked: never fires
    int32_t eventtype;     // row of the abstraction's table
    int32_t evaltype;      // column: evaluation type
    int32_t resulttype;    // result type
    id cbobject;           // positive target
    SEL cbmessage;         // positive callback
    id cbobjectnot;        // negative target; none: no negative callback
    SEL cbmessagenot;      // negative callback
    int32_t priority;      // smaller values are called first
    int8_t flags;          // CapsuleNamingFlag, HookedFlag
    int32_t sname;         // pick name during a picking evaluation; 0 for none
    PeripheralEventReceptor* peripheral;  // peripheral receptors, oldest first

    // Class creation messages: a new receptor (one reference, the caller's), in no table.
    static EventReceptor* Create(Class self, Construct* receiver, int32_t eventType, int32_t evalType,
                                 int32_t resultType, id callbackObject, SEL callback, int8_t flags);
    static EventReceptor* CreateWithPriority(Class self, Construct* receiver, int32_t eventType, int32_t evalType,
                                             int32_t resultType, id callbackObject, SEL callback, int32_t priority,
                                             int8_t flags);
    static EventReceptor* CreateWithNegative(Class self, Construct* receiver, int32_t eventType, int32_t evalType,
                                             int32_t resultType, id callbackObject, SEL callback, id negativeObject,
                                             SEL negativeCallback, int8_t flags);
    static EventReceptor* CreateWithNegativeAndPriority(Class self, Construct* receiver, int32_t eventType,
                                                        int32_t evalType, int32_t resultType, id callbackObject,
                                                        SEL callback, id negativeObject, SEL negativeCallback,
                                                        int32_t priority, int8_t flags);

    // The full initialiser: stores every argument, sname 0, no peripherals. Validates nothing.
    EventReceptor* Init(Construct* receiver, int32_t eventType, int32_t evalType, int32_t resultType,
                        id callbackObject, SEL callback, id negativeObject, SEL negativeCallback, int32_t priority,
                        int8_t flags);
    // Unregisters the receptor from every abstraction, queue and hooked list; frees its
    // peripheral nodes (not the peripheral receptors).
    void dealloc();

    void addPE(EventReceptor* er);          // appends a node for er
    void removePE(EventReceptor* er);       // drops the first node for er; er untouched
    int32_t PEIndex(EventReceptor* er);     // position of the first node for er, -1 when none
    EventReceptor* IndexPE(int32_t index);  // receptor at that position, none past the end
    void destroyPE(EventReceptor* er);      // drops the first node for er and releases er
    void destroyAllPE();                    // releases every peripheral receptor and node
};

KALEON_MESSAGE(Object_EventType_EvalType_ResultType_CallbackObject_Callback_Flags_,
               EventReceptor*(Construct*, int32_t, int32_t, int32_t, id, SEL, int8_t),
               "Object:EventType:EvalType:ResultType:CallbackObject:Callback:Flags:");
KALEON_MESSAGE(Object_EventType_EvalType_ResultType_CallbackObject_Callback_Priority_Flags_,
               EventReceptor*(Construct*, int32_t, int32_t, int32_t, id, SEL, int32_t, int8_t),
               "Object:EventType:EvalType:ResultType:CallbackObject:Callback:Priority:Flags:");
KALEON_MESSAGE(Object_EventType_EvalType_ResultType_CallbackObject_Callback_CallbackObjectNot_CallbackNot_Flags_,
               EventReceptor*(Construct*, int32_t, int32_t, int32_t, id, SEL, id, SEL, int8_t),
               "Object:EventType:EvalType:ResultType:CallbackObject:Callback:CallbackObjectNot:CallbackNot:Flags:");
// Sent to the class: creation; sent to an allocated receptor: the full initialiser.
KALEON_MESSAGE(
    Object_EventType_EvalType_ResultType_CallbackObject_Callback_CallbackObjectNot_CallbackNot_Priority_Flags_,
    EventReceptor*(Construct*, int32_t, int32_t, int32_t, id, SEL, id, SEL, int32_t, int8_t),
    "Object:EventType:EvalType:ResultType:CallbackObject:Callback:CallbackObjectNot:CallbackNot:Priority:Flags:");
KALEON_MESSAGE(addPE_, void(EventReceptor*), "addPE:");
KALEON_MESSAGE(removePE_, void(EventReceptor*), "removePE:");
KALEON_MESSAGE(PEIndex_, int32_t(EventReceptor*), "PEIndex:");
KALEON_MESSAGE(IndexPE_, EventReceptor*(int32_t), "IndexPE:");
KALEON_MESSAGE(destroyPE_, void(EventReceptor*), "destroyPE:");
KALEON_MESSAGE(destroyAllPE_, void(), "destroyAllPE");

// [Lists] ------------------------------------------------------------------------------------

// A node of a receptor's peripheral list.
struct PeripheralEventReceptor : NSObject {
    KALEON_OBJECT(PeripheralEventReceptor, NSObject);

    EventReceptor* ER;              // not retained
    PeripheralEventReceptor* next;

    PeripheralEventReceptor* initPeripheral(EventReceptor* er);
    void chainrelease();  // releases the rest of the list, then this node
    void chaindestroy();  // the same, releasing each node's receptor before the node
};

KALEON_MESSAGE(initPeripheral_, PeripheralEventReceptor*(EventReceptor*), "initPeripheral:");

// A node of every receptor list (the cells of abstraction tables, the hooked lists of need
// records). The list owns the node, never the receptor.
struct EventReceptorPointer : NSObject {
    KALEON_OBJECT(EventReceptorPointer, NSObject);

    EventReceptor* theEventReceptor;  // not retained
    EventReceptorPointer* next;

    EventReceptorPointer* initERP(EventReceptor* er);
};

KALEON_MESSAGE(initERP_, EventReceptorPointer*(EventReceptor*), "initERP:");

// [Clean-up] ---------------------------------------------------------------------------------
// These forward to the system abstraction, then to every abstraction of every device in device
// order. Each abstraction that still holds a matching receptor releases it once. The two that
// release also release, once, each matching receptor still hooked to an abstraction class.

// Releases every registered receptor whose receiver is `receiver` and whose positive target is
// `target` (the negative target is not considered). None for both: matches receptors with none.
void RemoveERForCallbackObject(Construct* receiver, id target);
// Gives every registered receptor whose receiver is `receiver` and whose positive target is
// `previous` the positive target `replacement`; negative targets never change.
void SwitchCallbackObject(Construct* receiver, id previous, id replacement);
// Releases every registered receptor whose receiver, positive or negative target is obj (a
// construct being destroyed). None: nothing.
void CleanEvents(id obj);
// Prepares a cell for a picking evaluation: every receptor's sname 0, every receiver's pick mark
// 0 (and that of the first ancestor not marked CapsuleRoot, for a receiver so marked).
void ResetEventReceptorPointers(EventReceptorPointer* list);
// The first node from list onwards whose receptor holds the pick name; none when there is none.
EventReceptorPointer* LookupBysname(EventReceptorPointer* list, int32_t name);
