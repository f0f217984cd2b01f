// Abstractions: interpreters of one input device each, as numbered events whose receptors they
// evaluate (with or without picking the scene) and call back; the system abstraction of the
// window's bounds; need records (which abstraction classes are in use); selections.
//
// Sections, all implemented in Abstraction.cpp:
//   [Abstraction]        the base class: table, queue, root list, selection, registration
//   [Class side]         registration by class, device type and ordinal; need records
//   [SystemAbstraction]  systemA and its one-cell table
//   [Dispatch]           the standard dispatcher, the evaluations, the queue of callbacks
//   [Functions]          RemoveEventFromAbstractions, CleanAbstractions, inRootList
//
// A concrete abstraction class sets arrayx, arrayy and listhead, then sends the base initAbs:;
// it registers its own EventTranslator:Value:, and for the standard dispatch registers
// Abstraction::DispatchStandard under EventDispatcher_ and its own CursorPosPoint2D: and
// CursorSelCenterPoint2D:, which pick through PickingEvaluation (NoEvaluation: is the base's).
//
// Walk orders: devices from firstHinterface by next; each device's abstractions from its Abs by
// next; systemA before every device. Table cells row by row (event type 0 first), then by column.
#pragma once

#include <kaleon/events/Events.h>
#include <kaleon/events/Input.h>
#include <kaleon/messages/Drawing.h>
#include <kaleon/messages/Lists.h>
#include <kaleon/runtime/NSObject.h>

#include <cstdint>

struct Construct;
struct AbstractionNeed;
struct selection;

// A queued callback: made by an evaluation, called and deleted by the dispatch that made it.
struct CBCall {
    EventReceptor* receptor;  // not retained; its receiver and priority are read from it
    id target;                // copied from the receptor when queued
    SEL selector;
    CBCall* next;
};
using systemCBCall = CBCall;

// A root drawn by the last picking evaluation.
struct rootCon {
    Construct* construct;  // not retained
    rootCon* next;
};

template <>
struct kaleon::Encoding<CBCall> {
    static std::string get() { return "{CBCall}"; }
};
template <>
struct kaleon::Encoding<rootCon> {
    static std::string get() { return "{rootCon}"; }
};

// [Abstraction] ------------------------------------------------------------------------------

struct Abstraction : NSObject {
    KALEON_OBJECT(Abstraction, NSObject);

    AbstractionNeed* need;         // the need record of the instance's class
    Hinterface* device;            // the device interpreted; set by addAbs:, cleared by removeAbs:
    int32_t arrayx;                // event types (rows)
    int32_t arrayy;                // evaluation types (columns)
    EventReceptorPointer** Receptors;  // arrayx * arrayy list heads; cell (e, v) at e * arrayy + v
    CBCall* cbacks;                // callbacks queued by the dispatch in progress
    rootCon* rootConstructs;       // roots drawn by the last picking evaluation, newest first
    Abstraction* next;             // next abstraction of the same device
    Abstraction* typenext;         // next instance of the class's instance list
    Abstraction** listhead;        // the class's instance-list head
    selection* selected;           // the selection; the first node is the primary one

    // Base initialiser: table sized arrayx x arrayy, the class's need record (need sent to the
    // instance's own class), its hooked receptors added, attached to the device, linked into the
    // class list. A none device leaves it unattached.
    Abstraction* initAbs(Hinterface* device);
    // Detaches from the device, leaves the class list, frees the table, the root list and the
    // selection nodes (not the constructs); a queue being called stops calling.
    void dealloc();
    void Draw() {}

    void SelectPrimary(Construct* c);
    void AddToGroupSelection(Construct* c);
    void ClearSelection();
    // Releases each selected construct (tail first), once even when its release destroys other
    // selected constructs; the selection ends empty.
    void DeleteSelection();
    void CleanReferences(Construct* c);

    void RemoveERForCallbackObject_CBobj(Construct* receiver, id target);
    void SwitchCallbackObject_Prev_New(Construct* receiver, id previous, id replacement);
    bool NewDeviceNotification(Hinterface*) { return false; }
    void FindNewHome();  // releases the abstraction
    void AddToTypeList();
    void RemoveFromTypeList();

    void AddEventReceptor(EventReceptor* er);
    void RemoveEventReceptor(EventReceptor* er);
    void CleanEvents(id obj);
    bool isERStillAlive(EventReceptor* er);
    int32_t EventTranslator_Value(intptr_t, int32_t) { return -1; }
    void EventDispatcher(int32_t) {}

    // [Dispatch] helpers for concrete classes.
    // The standard dispatcher: for t inside the table, cells (t, 2), (t, 1), (t, 0) in this
    // order through CursorSelCenterPoint2D:, CursorPosPoint2D:, NoEvaluation:.
    void DispatchStandard(int32_t t);
    // Evaluation type 0: positive entries for every receptor with a hooked receiver (negative
    // ones, when there is a negative target, for result type 2).
    void NoEvaluation(EventReceptorPointer* list);
    // The picking evaluation at the window-centred point (x, y); excluded's receptors neither
    // name nor fire. Without a rendering context nothing can be hit.
    void PickingEvaluation(EventReceptorPointer* list, float x, float y, Construct* excluded);
    // The window-centred projection of the primary selected construct's content centre; false
    // (nothing stored) without a selection or a rendering context.
    bool SelectionCenter(float* x, float* y);

    // The list of cell (e, v); none outside the table.
    EventReceptorPointer* Cell(int32_t e, int32_t v) const {
        return (e < 0 || e >= arrayx || v < 0 || v >= arrayy) ? nullptr : Receptors[e * arrayy + v];
    }
};

KALEON_MESSAGE(initAbs_, Abstraction*(Hinterface*), "initAbs:");
KALEON_MESSAGE(SelectPrimary_, void(Construct*), "SelectPrimary:");
KALEON_MESSAGE(AddToGroupSelection_, void(Construct*), "AddToGroupSelection:");
KALEON_MESSAGE(ClearSelection_, void(), "ClearSelection");
KALEON_MESSAGE(DeleteSelection_, void(), "DeleteSelection");
KALEON_MESSAGE(CleanReferences_, void(Construct*), "CleanReferences:");
KALEON_MESSAGE(RemoveERForCallbackObject_CBobj_, void(Construct*, id), "RemoveERForCallbackObject:CBobj:");
KALEON_MESSAGE(SwitchCallbackObject_Prev_New_, void(Construct*, id, id), "SwitchCallbackObject:Prev:New:");
// Instance: offered a new device, answers whether it moved onto it. Class: offered a device.
KALEON_MESSAGE(NewDeviceNotification_, bool(Hinterface*), "NewDeviceNotification:");
KALEON_MESSAGE(FindNewHome_, void(), "FindNewHome");
KALEON_MESSAGE(AddToTypeList_, void(), "AddToTypeList");
KALEON_MESSAGE(RemoveFromTypeList_, void(), "RemoveFromTypeList");
// Instance: register or unregister in the receptor's cell. Class: hook to or unhook from the class.
KALEON_MESSAGE(AddEventReceptor_, void(EventReceptor*), "AddEventReceptor:");
KALEON_MESSAGE(RemoveEventReceptor_, void(EventReceptor*), "RemoveEventReceptor:");
KALEON_MESSAGE(CleanEvents_, void(id), "CleanEvents:");
KALEON_MESSAGE(isERStillAlive_, bool(EventReceptor*), "isERStillAlive:");
KALEON_MESSAGE(EventTranslator_Value_, int32_t(intptr_t, int32_t), "EventTranslator:Value:");
KALEON_MESSAGE(EventDispatcher_, void(int32_t), "EventDispatcher:");
KALEON_MESSAGE(NoEvaluation_, void(EventReceptorPointer*), "NoEvaluation:");
KALEON_MESSAGE(CursorPosPoint2D_, void(EventReceptorPointer*), "CursorPosPoint2D:");
KALEON_MESSAGE(CursorSelCenterPoint2D_, void(EventReceptorPointer*), "CursorSelCenterPoint2D:");

// [Class side] -------------------------------------------------------------------------------

KALEON_MESSAGE(EventReceptorOnAll_, void(EventReceptor*), "EventReceptorOnAll:");
KALEON_MESSAGE(EventReceptorOnAllOfDeviceType_Device_, void(EventReceptor*, int32_t),
               "EventReceptorOnAllOfDeviceType:Device:");
KALEON_MESSAGE(EventReceptorOnDeviceType_Device_, void(EventReceptor*, int32_t), "EventReceptorOnDeviceType:Device:");
KALEON_MESSAGE(GiveType_Priority_, Abstraction*(int32_t, int32_t), "GiveType:Priority:");
KALEON_MESSAGE(GiveType_, Abstraction*(int32_t), "GiveType:");
KALEON_MESSAGE(GivePriority_, Abstraction*(int32_t), "GivePriority:");
KALEON_MESSAGE(need_, AbstractionNeed*(), "need");
KALEON_MESSAGE(GetNeed_, AbstractionNeed*(), "GetNeed");
// Attaches the receptor to the class's instance on the n-th device (from 1) the class chooses,
// creating the instance when needed; a receptor hooked to the class is unhooked first.
KALEON_MESSAGE(EventReceptorOnNumbered_Priority_, void(EventReceptor*, int32_t), "EventReceptorOnNumbered:Priority:");
KALEON_MESSAGE(ClearSelectionAll_, void(), "ClearSelectionAll");
KALEON_MESSAGE(DeleteSelectionAll_, void(), "DeleteSelectionAll");

// The record that an abstraction class is in use, with the receptors all its instances carry.
struct AbstractionNeed : NSObject {
    KALEON_OBJECT(AbstractionNeed, NSObject);

    Class needed;                              // the abstraction class
    EventReceptorPointer* AllHookedReceptors;  // newest first
    AbstractionNeed* next;

    AbstractionNeed* initNeed(Class cls);  // also puts the record at the head of Needs
    void AddHookedReceptor(EventReceptor* er);
    void RemoveHookedReceptor(EventReceptor* er);
};

KALEON_MESSAGE(initNeed_, AbstractionNeed*(Class), "initNeed:");
KALEON_MESSAGE(AddHookedReceptor_, void(EventReceptor*), "AddHookedReceptor:");
KALEON_MESSAGE(RemoveHookedReceptor_, void(EventReceptor*), "RemoveHookedReceptor:");

// A node of an abstraction's selection; never retains its construct.
struct selection : NSObject {
    KALEON_OBJECT(selection, NSObject);

    Construct* dasel;
    selection* next;

    selection* initSelection(Construct* c);
    void chainrelease();        // releases the rest of the chain, then this node
    void chaindeleterelease();  // deleterelease for the rest of the chain first, then this node
    void deleterelease();       // releases the node's construct
};

KALEON_MESSAGE(initSelection_, selection*(Construct*), "initSelection:");
KALEON_MESSAGE(deleterelease_, void(), "deleterelease");

// Every need record, newest first; records are never destroyed.
extern AbstractionNeed* Needs;

// [SystemAbstraction] ------------------------------------------------------------------------

// The abstraction of the window's bounds: one cell (event 0, evaluation 0), called with value 0
// every time the window's content area changes its bounds, before the frame that follows.
struct SystemAbstraction : NSObject {
    KALEON_OBJECT(SystemAbstraction, NSObject);

    int32_t arrayx, arrayy;            // 1, 1
    EventReceptorPointer** Receptors;  // one list head
    CBCall* cbacks;                    // system callbacks queued by the dispatch in progress

    id init();
    void dealloc();
    void AddEventReceptor(EventReceptor* er);
    void RemoveEventReceptor(EventReceptor* er);
    void CleanEvents(id obj);
    bool isERStillAlive(EventReceptor* er);
    void RemoveERForCallbackObject_CBobj(Construct* receiver, id target);
    void SwitchCallbackObject_Prev_New(Construct* receiver, id previous, id replacement);
    void NoEvaluation(EventReceptorPointer* list);
    void EventDispatcher(int32_t t);  // event 0 with a non-empty cell: NoEvaluation:
};

// The system abstraction; none before start-up.
extern SystemAbstraction* systemA;

// [Dispatch] ---------------------------------------------------------------------------------

namespace kaleon {
// One device event through every abstraction of the device, in Abs order: translate, dispatch,
// call the queue (value, abstraction, receiver, receptor), delete it. None: nothing.
void DispatchDeviceEvent(Hinterface* device, intptr_t cookie, int32_t value);
// The window-bounds event: EventDispatcher: 0 to systemA, then its queue called with value 0.
void DispatchSystemEvent();
// The callbacks queued on a, called and deleted (steps after EventDispatcher:). None: nothing.
void CallQueuedCallbacks(Abstraction* a, int32_t value);
}  // namespace kaleon

// [Functions] --------------------------------------------------------------------------------

// Unregisters er from systemA and every abstraction of every device. None: nothing.
void RemoveEventFromAbstractions(EventReceptor* er);
// Removes obj (a construct being destroyed) from every abstraction's selection. None: nothing.
void CleanAbstractions(id obj);
// Whether c is in a's root list (the roots of its last picking evaluation).
bool inRootList(Abstraction* a, Construct* c);
namespace kaleon {
// The HID keyboard usage (0x04 "a" ... 0xE7 right GUI) of the key whose element has `cookie` on
// a keyboard; 0 when the device is not a keyboard or no key element has that cookie.
int32_t KeyUsage(Hinterface* device, intptr_t cookie);
// The cookie held in the device's element slot named `slot` ("XaxisC", "Button1C", ...) of its
// class; 0 when the device is none, its class has no such slot or the slot is empty.
intptr_t SlotCookie(Hinterface* device, const char* slot);
// Called by a translator during DispatchDeviceEvent: the callbacks of the event it translates get
// `value` instead of the device's (a key press reports the key's usage code, say).
void PassEventValue(int32_t value);
}  // namespace kaleon

// Start-up hook: creates systemA.
void InitAbstractions();
