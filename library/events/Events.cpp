// Event receptors, their list nodes and the clean-up functions.
//
// [SECTION] EventReceptor
// [SECTION] Peripheral list
// [SECTION] List nodes
// [SECTION] Clean-up functions
#include <kaleon/events/Events.h>

#include "events/AbstractionGoingAway.h"
#include <kaleon/scene/ConstructGoingAway.h>
#include "runtime/ObjectGoingAway.h"

#include <kaleon/events/Abstraction.h>
#include <kaleon/scene/Construct.h>

#include <algorithm>
#include <vector>

namespace {

// systemA, then every abstraction of every device, in device order. The next abstraction is
// read after f returns: the clean-up messages release receptors, never abstractions.
template <class F>
void forEveryAbstraction(F f) {
    if (systemA) f(static_cast<id>(systemA));
    for (Hinterface* d = firstHinterface; d; d = d->next)
        for (Abstraction* a = d->Abs; a; a = a->next) f(static_cast<id>(a));
}

// Releases, once each, the receptors hooked to abstraction classes that match, after the
// abstractions have had their turn: a receptor hooked to a class with no instance yet is in no
// table, and would otherwise outlive the objects it names and reach the next instance made.
template <class Match>
void releaseHooked(Match match) {
    // Matches are gathered first and released afterwards: the last release of a receptor runs its
    // dealloc, which sends RemoveHookedReceptor_ to every need and so can change the lists being
    // walked here. A receptor hooked to two classes stands on two lists; the search lets it into
    // found once, so it gets one release and not two.
    std::vector<EventReceptor*> found;
    for (AbstractionNeed* n = Needs; n; n = n->next)
        for (EventReceptorPointer* p = n->AllHookedReceptors; p; p = p->next)
            if (match(p->theEventReceptor) &&
                std::find(found.begin(), found.end(), p->theEventReceptor) == found.end())
                found.push_back(p->theEventReceptor);
    for (EventReceptor* r : found) send(r, release_);
}

// A construct cleans its receptors when it starts going away (CleanEvents below); any other
// callback object is watched, and cleans them when the runtime frees it.
void watchCallbackObject(id target) {
    // The kind-of test also accepts subclasses of Construct, so those are left to the construct
    // notice as well. A null target, usual for the negative object, needs no watching.
    if (target && !send(target, isKindOfClass_, kaleon::classOf<Construct>())) kaleon::watchGoingAway(target);
}

}  // namespace

// [SECTION] EventReceptor --------------------------------------------------------------------

KALEON_CLASS(EventReceptor) {
    // The ten-part selector is registered twice: as a class method that allocates, and as the
    // instance method Init that fills the new object. Which one runs depends on whether the
    // message goes to the class or to an object.
    cls.ivar("receiver", &EventReceptor::receiver)
        .ivar("eventtype", &EventReceptor::eventtype)
        .ivar("evaltype", &EventReceptor::evaltype)
        .ivar("resulttype", &EventReceptor::resulttype)
        .ivar("cbobject", &EventReceptor::cbobject)
        .ivar("cbmessage", &EventReceptor::cbmessage)
        .ivar("cbobjectnot", &EventReceptor::cbobjectnot)
        .ivar("cbmessagenot", &EventReceptor::cbmessagenot)
        .ivar("priority", &EventReceptor::priority)
        .ivar("flags", &EventReceptor::flags)
        .ivar("sname", &EventReceptor::sname)
        .ivar("peripheral", &EventReceptor::peripheral)
        .classMethod<&EventReceptor::Create>(Object_EventType_EvalType_ResultType_CallbackObject_Callback_Flags_)
        .classMethod<&EventReceptor::CreateWithPriority>(
            Object_EventType_EvalType_ResultType_CallbackObject_Callback_Priority_Flags_)
        .classMethod<&EventReceptor::CreateWithNegative>(
            Object_EventType_EvalType_ResultType_CallbackObject_Callback_CallbackObjectNot_CallbackNot_Flags_)
        .classMethod<&EventReceptor::CreateWithNegativeAndPriority>(
            Object_EventType_EvalType_ResultType_CallbackObject_Callback_CallbackObjectNot_CallbackNot_Priority_Flags_)
        .method<&EventReceptor::Init>(
            Object_EventType_EvalType_ResultType_CallbackObject_Callback_CallbackObjectNot_CallbackNot_Priority_Flags_)
        .method<&EventReceptor::dealloc>(dealloc_)
        .method<&EventReceptor::addPE>(addPE_)
        .method<&EventReceptor::removePE>(removePE_)
        .method<&EventReceptor::PEIndex>(PEIndex_)
        .method<&EventReceptor::IndexPE>(IndexPE_)
        .method<&EventReceptor::destroyPE>(destroyPE_)
        .method<&EventReceptor::destroyAllPE>(destroyAllPE_);
}

// The three shorter forms end here. Allocation goes through self, so a subclass gets an instance
// of its own kind, and the answer is whatever Init returns, null included. No autorelease is sent,
// so the new reference passes to the caller.
EventReceptor* EventReceptor::CreateWithNegativeAndPriority(Class self, Construct* receiver, int32_t eventType,
                                                            int32_t evalType, int32_t resultType, id callbackObject,
                                                            SEL callback, id negativeObject, SEL negativeCallback,
                                                            int32_t priority, int8_t flags) {
    return send(send(self, alloc_),
                Object_EventType_EvalType_ResultType_CallbackObject_Callback_CallbackObjectNot_CallbackNot_Priority_Flags_,
                receiver, eventType, evalType, resultType, callbackObject, callback, negativeObject, negativeCallback,
                priority, flags);
}

// Priority 0 and no negative callback. This is a direct C++ call, not a message, so a subclass
// that registers its own ten-part class method is not consulted.
EventReceptor* EventReceptor::Create(Class self, Construct* receiver, int32_t eventType, int32_t evalType,
                                     int32_t resultType, id callbackObject, SEL callback, int8_t flags) {
    return CreateWithNegativeAndPriority(self, receiver, eventType, evalType, resultType, callbackObject, callback,
                                         nullptr, nullptr, 0, flags);
}

EventReceptor* EventReceptor::CreateWithPriority(Class self, Construct* receiver, int32_t eventType, int32_t evalType,
                                                 int32_t resultType, id callbackObject, SEL callback, int32_t priority,
                                                 int8_t flags) {
    return CreateWithNegativeAndPriority(self, receiver, eventType, evalType, resultType, callbackObject, callback,
                                         nullptr, nullptr, priority, flags);
}

// Differs from Create only in the second object and message, which Init stores and watches in the
// same way as the first pair.
EventReceptor* EventReceptor::CreateWithNegative(Class self, Construct* receiver, int32_t eventType, int32_t evalType,
                                                 int32_t resultType, id callbackObject, SEL callback,
                                                 id negativeObject, SEL negativeCallback, int8_t flags) {
    return CreateWithNegativeAndPriority(self, receiver, eventType, evalType, resultType, callbackObject, callback,
                                         negativeObject, negativeCallback, 0, flags);
}

EventReceptor* EventReceptor::Init(Construct* receiver, int32_t eventType, int32_t evalType, int32_t resultType,
                                   id callbackObject, SEL callback, id negativeObject, SEL negativeCallback,
                                   int32_t priority, int8_t flags) {
    if (!sendSuper<EventReceptor>(this, init_)) return nullptr;
    // Receiver and callback objects are kept as plain pointers with no retain, so a receptor never
    // keeps them alive. It must therefore be gone before they are, which is the work of
    // CleanEvents.
    this->receiver = receiver;
    eventtype = eventType;
    evaltype = evalType;
    resulttype = resultType;
    cbobject = callbackObject;
    cbmessage = callback;
    cbobjectnot = negativeObject;
    cbmessagenot = negativeCallback;
    watchCallbackObject(callbackObject);
    watchCallbackObject(negativeObject);
    this->priority = priority;
    this->flags = flags;
    // Zero is also the value ResetEventReceptorPointers puts back, so a new receptor and a reset
    // one look alike to LookupBysname.
    sname = 0;
    peripheral = nullptr;
    return this;
}

void EventReceptor::dealloc() {
    // Abstractions and needs name this receptor by plain pointer, so it has to leave both before
    // the superclass frees it. Every need is told, because the receptor keeps no record of the
    // classes it is hooked to.
    RemoveEventFromAbstractions(this);
    for (AbstractionNeed* n = Needs; n; n = n->next) send(n, RemoveHookedReceptor_, this);
    // Frees the nodes only. The receptors they name live on, unless destroyAllPE was called
    // earlier to release those too.
    if (peripheral) send(peripheral, chainrelease_);
    peripheral = nullptr;
    sendSuper<EventReceptor>(this, dealloc_);
}

// [SECTION] Peripheral list ------------------------------------------------------------------

void EventReceptor::addPE(EventReceptor* er) {
    // The new node goes to the tail, so indexes follow the order of adding. er is not retained,
    // and nothing stops it from being hung on the list twice.
    PeripheralEventReceptor* node = send(kaleon::alloc<PeripheralEventReceptor>(), initPeripheral_, er);
    PeripheralEventReceptor** at = &peripheral;
    while (*at) at = &(*at)->next;
    *at = node;
}

namespace {
// Unlinks the first node for er from the list at *head; answers it, or none.
PeripheralEventReceptor* unlinkPeripheral(PeripheralEventReceptor** head, EventReceptor* er) {
    // at points to the link that leads to a node, not to the node, so the head needs no special
    // case. Unlinking B from A, B, C writes C into A's next; unlinking A writes B into *head.
    for (PeripheralEventReceptor** at = head; *at; at = &(*at)->next) {
        if ((*at)->ER != er) continue;
        PeripheralEventReceptor* node = *at;
        *at = node->next;
        node->next = nullptr;
        return node;
    }
    return nullptr;
}
}  // namespace

// Only the node is released; er itself stays alive. If er is on the list twice, the later node
// remains.
void EventReceptor::removePE(EventReceptor* er) {
    if (PeripheralEventReceptor* node = unlinkPeripheral(&peripheral, er)) send(node, release_);
}

// Answers the position of the first node for er, counted from 0, or -1 when there is none.
int32_t EventReceptor::PEIndex(EventReceptor* er) {
    int32_t i = 0;
    for (PeripheralEventReceptor* n = peripheral; n; n = n->next, ++i)
        if (n->ER == er) return i;
    return -1;
}

EventReceptor* EventReceptor::IndexPE(int32_t index) {
    if (index < 0) return nullptr;
    PeripheralEventReceptor* n = peripheral;
    // For the list A, B, C, index 2 takes two steps and stops at C; index 3 runs off the end and
    // answers null.
    for (; n && index > 0; --index) n = n->next;
    return n ? n->ER : nullptr;
}

void EventReceptor::destroyPE(EventReceptor* er) {
    PeripheralEventReceptor* node = unlinkPeripheral(&peripheral, er);
    // An er that is not on the list is left alone: its reference is given up only when a node for
    // it was found.
    if (!node) return;
    send(er, release_);
    send(node, release_);
}

void EventReceptor::destroyAllPE() {
    PeripheralEventReceptor* list = peripheral;
    // The list is detached before anything is released, so code that runs during the releases
    // finds it empty and cannot walk or extend nodes that are being freed.
    peripheral = nullptr;
    if (list) send(list, chaindestroy_);
}

// The class registers no dealloc of its own, so releasing a node touches neither the receptor it
// names nor the nodes after it. The two chain messages do that work.
KALEON_CLASS(PeripheralEventReceptor) {
    cls.ivar("ER", &PeripheralEventReceptor::ER)
        .ivar("next", &PeripheralEventReceptor::next)
        .method<&PeripheralEventReceptor::initPeripheral>(initPeripheral_)
        .method<&PeripheralEventReceptor::chainrelease>(chainrelease_)
        .method<&PeripheralEventReceptor::chaindestroy>(chaindestroy_);
}

PeripheralEventReceptor* PeripheralEventReceptor::initPeripheral(EventReceptor* er) {
    if (!sendSuper<PeripheralEventReceptor>(this, init_)) return nullptr;
    ER = er;
    next = nullptr;
    return this;
}

// Both walks go tail first, as the list is defined, but without recursion: the nodes are
// reversed first, so a long list cannot exhaust the stack.
namespace {
// Turns A, B, C into C, B, A by relinking the same nodes. The old head becomes the last node, so
// callers must go on from the answer.
PeripheralEventReceptor* reversed(PeripheralEventReceptor* head) {
    PeripheralEventReceptor* out = nullptr;
    while (head) {
        PeripheralEventReceptor* following = head->next;
        head->next = out;
        out = head;
        head = following;
    }
    return out;
}
}  // namespace

void PeripheralEventReceptor::chainrelease() {
    for (PeripheralEventReceptor* n = reversed(this); n;) {
        // The link is read before the release, which may free n. The node that got the message is
        // the last in the reversed list, so nothing uses this after it goes.
        PeripheralEventReceptor* following = n->next;
        send(n, release_);
        n = following;
    }
}

// A receptor hung on the list more than once is released once, at its last node to go: hanging
// it added no reference, so a release per node would free it while later nodes still name it.
void PeripheralEventReceptor::chaindestroy() {
    for (PeripheralEventReceptor* n = reversed(this); n;) {
        PeripheralEventReceptor* following = n->next;
        bool again = false;
        // Looks for the same receptor in the nodes still to come. With X, Y, X, the first X
        // visited finds another ahead and loses only its node; Y is released, then X at its last
        // node. Each node scans the rest, so the cost grows with the square of the length.
        for (PeripheralEventReceptor* m = following; m && !again; m = m->next) again = m->ER == n->ER;
        if (!again) send(n->ER, release_);
        send(n, release_);
        n = following;
    }
}

// [SECTION] List nodes -----------------------------------------------------------------------

KALEON_CLASS(EventReceptorPointer) {
    cls.ivar("theEventReceptor", &EventReceptorPointer::theEventReceptor)
        .ivar("next", &EventReceptorPointer::next)
        .method<&EventReceptorPointer::initERP>(initERP_);
}

EventReceptorPointer* EventReceptorPointer::initERP(EventReceptor* er) {
    if (!sendSuper<EventReceptorPointer>(this, init_)) return nullptr;
    // A plain pointer without a retain: a node in a list does not keep its receptor alive.
    theEventReceptor = er;
    next = nullptr;
    return this;
}

// [SECTION] Clean-up functions ---------------------------------------------------------------

void RemoveERForCallbackObject(Construct* receiver, id target) {
    forEveryAbstraction([&](id a) { send(a, RemoveERForCallbackObject_CBobj_, receiver, target); });
    // Runs after the messages, so receptors freed by them have already left the hooked lists in
    // dealloc and are not met again. Receiver and callback object must both match; receptors that
    // call target for another construct stay.
    releaseHooked([=](EventReceptor* r) { return r->receiver == receiver && r->cbobject == target; });
}

void SwitchCallbackObject(Construct* receiver, id previous, id replacement) {
    // Init watched only the objects it was given, so the replacement must be watched here before
    // any receptor names it.
    watchCallbackObject(replacement);
    forEveryAbstraction([&](id a) { send(a, SwitchCallbackObject_Prev_New_, receiver, previous, replacement); });
}

KALEON_CONSTRUCT_GOING_AWAY(Receptors, CleanEvents);
// The comma expression performs the registration during static initialisation; the stored true
// carries no information. This notice serves the objects passed to watchGoingAway, the macro above
// serves constructs.
static const bool cleansCallbackObjects = (kaleon::setGoingAwayNotice(CleanEvents), true);

void CleanEvents(id obj) {
    if (!obj) return;
    forEveryAbstraction([&](id a) { send(a, CleanEvents_, obj); });
    // An object can be the receiver or either callback object, and one role is enough: a receptor
    // left behind would still hold its address. The test compares pointers and never sends obj a
    // message.
    releaseHooked([obj](EventReceptor* r) {
        return static_cast<id>(r->receiver) == obj || r->cbobject == obj || r->cbobjectnot == obj;
    });
    kaleon::ReleaseOrphanedReceptors(obj);  // those whose abstractions are gone, or never were
}

void ResetEventReceptorPointers(EventReceptorPointer* list) {
    for (EventReceptorPointer* n = list; n; n = n->next) {
        EventReceptor* r = n->theEventReceptor;
        // Cleared before the receiver is tested, so receptors without a receiver are reset too.
        r->sname = 0;
        Construct* v = r->receiver;
        if (!v) continue;
        v->eventFlag = 0;
        // For a construct under CapsuleRoot, the flag of the nearest ancestor with another root is
        // cleared as well. If v and its parent P are under CapsuleRoot and the grandparent Q is
        // not, v and Q are cleared and P keeps its flag. If the chain ends first, only v changes.
        if (v->rootConstruct != CapsuleRoot) continue;
        Construct* up = v->parentConstruct;
        while (up && up->rootConstruct == CapsuleRoot) up = up->parentConstruct;
        if (up) up->eventFlag = 0;
    }
}

// Answers the node, not the receptor, so a caller can continue the search from its next. Since 0
// is the starting value, a search for 0 finds the first receptor that still has it.
EventReceptorPointer* LookupBysname(EventReceptorPointer* list, int32_t name) {
    for (EventReceptorPointer* n = list; n; n = n->next)
        if (n->theEventReceptor->sname == name) return n;
    return nullptr;
}
