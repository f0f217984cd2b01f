// Abstractions, need records, selections, the system abstraction, and the dispatch of an event
// through the evaluations to the queued callbacks.
//
// [SECTION] Records and calls in progress (the callback queue itself: CallbackQueue.cpp)
// [SECTION] Receptor tables
// [SECTION] Abstraction
// [SECTION] Selection
// [SECTION] Class side
// [SECTION] AbstractionNeed
// [SECTION] SystemAbstraction
// [SECTION] Evaluations
// [SECTION] Dispatch
// [SECTION] Functions and hooks
#include <kaleon/events/Abstraction.h>

#include "events/AbstractionGoingAway.h"
#include "events/CallbackQueue.h"
#include <kaleon/scene/ConstructGoingAway.h>
#include "events/KeyTable.h"

#include <kaleon/scene/Construct.h>
#include <kaleon/platform/GLinterface.h>
#include <kaleon/scene/Geometry.h>
#include <kaleon/platform/Frame.h>

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Routes device and window events to receptors and then to queued callbacks. A device event is
// offered to each abstraction that was on the device when it arrived: the abstraction translates
// it to an event type, evaluates the receptor lists its table holds for that type, and the
// resulting calls collect in cbacks until they are run. Need records keep the receptors hooked to
// a class, so instances made later pick them up in initAbs. The orphan list and the type hooks are
// shared by the whole process and follow receptors that have no place, or that wait for further
// devices. InitAbstractions has to run before system events can be delivered.
AbstractionNeed* Needs;
// The single abstraction for events that belong to no device. Null until the InitAbstractions hook
// has run; DispatchSystemEvent and placed test for that.
SystemAbstraction* systemA;

KALEON_HOOK(InitAbstractions, InitAbstractions);

namespace {

using kaleon::callbacks::runQueue;
using kaleon::callbacks::currentCBCall;
using kaleon::callbacks::currentSystemCBCall;
using kaleon::callbacks::deleteCalls;
using kaleon::callbacks::enqueue;
using kaleon::callbacks::forgetOwner;
using kaleon::callbacks::unqueue;

// [SECTION] Records and calls in progress ----------------------------------------------------

// Root-list entries are recycled, like the queue entries (CallbackQueue.cpp).
rootCon* spareRoots;

// Moves the whole chain to spareRoots, from which addRoot takes entries before it calls malloc.
// The entries belong to the pool afterwards, so a caller must reset its own head pointer, as
// PickingEvaluation and dealloc do. A null head is a no-op.
void deleteRoots(rootCon* head) {
    while (head) {
        rootCon* following = head->next;
        head->next = spareRoots;
        spareRoots = head;
        head = following;
    }
}

// A capsule marker in rootConstruct is not null, so an encapsulated receiver counts as hooked as
// well.
bool hooked(const Construct* v) { return v && v->rootConstruct; }

// Strikes a dying abstraction out of the device events being dispatched (Dispatch section).
void forgetDispatched(Abstraction* a);

// Receptors handed to the abstractions that lost every place there without their creator taking
// them back (kaleon::ReleaseOrphanedReceptors); one leaves when it is placed again or destroyed.
// Every construct that goes away asks for the orphans that name it, so they are indexed by each
// object they name (receiver and callback objects, as they were when listed): a scene of
// thousands of clickable constructs with no mouse to place their receptors on stays linear.
class Orphans {
public:
    void add(EventReceptor* er) {
        std::array<id, 3> named{static_cast<id>(er->receiver), er->cbobject, er->cbobjectnot};
        if (!listed_.emplace(er, named).second) return;
        for (id object : named)
            if (object) byObject_[object].insert(er);
    }

    void remove(EventReceptor* er) {
        auto at = listed_.find(er);
        if (at == listed_.end()) return;
        for (id object : at->second) {
            auto entry = byObject_.find(object);
            if (entry == byObject_.end()) continue;
            entry->second.erase(er);
            if (entry->second.empty()) byObject_.erase(entry);
        }
        listed_.erase(at);
    }

    // The orphans that name object now, in no particular order.
    std::vector<EventReceptor*> naming(id object) const {
        std::vector<EventReceptor*> found;
        auto entry = byObject_.find(object);
        if (entry == byObject_.end()) return found;
        for (EventReceptor* r : entry->second)
            if (static_cast<id>(r->receiver) == object || r->cbobject == object || r->cbobjectnot == object)
                found.push_back(r);
        return found;
    }

private:
    std::unordered_map<EventReceptor*, std::array<id, 3>> listed_;
    std::unordered_map<id, std::unordered_set<EventReceptor*>> byObject_;
};

Orphans& orphans() {
    static auto* list = new Orphans;  // never freed: abstractions die in exit handlers too
    return *list;
}

void adopt(EventReceptor* er) { orphans().remove(er); }

// Receptors handed to every device of a kind (EventReceptorOnAllOfDeviceType:), by receptor: a
// device of that kind that comes later gets them too. A receptor leaves when it goes
// (RemoveEventFromAbstractions), a class when its module unloads it.
struct TypeHook {
    Class cls;
    int32_t type;
};
std::unordered_multimap<EventReceptor*, TypeHook>& typeHooks() {
    static auto* hooks = new std::unordered_multimap<EventReceptor*, TypeHook>;  // lives as long as the process
    return *hooks;
}

// A class counts as its own descendant, so hooks of the unloaded class itself match too.
bool descendsFrom(Class cls, Class ancestor) {
    for (Class k = cls; k; k = class_getSuperclass(k))
        if (k == ancestor) return true;
    return false;
}

// Lists er when no table and no need record holds it any more (Class side section).
void orphanIfUnplaced(EventReceptor* er);

// [SECTION] Receptor tables ------------------------------------------------------------------

struct Table {
    EventReceptorPointer** cells;
    int32_t x, y;

    int32_t size() const { return x * y; }
    // Cells lie row by row, one row per event type and one column per evaluation. With x = 3 and y
    // = 2, event type 2 and evaluation 1 give cell 2 * 2 + 1 = 5, the last of six. Types outside
    // the table give null, which each caller has to test.
    EventReceptorPointer** cellOf(const EventReceptor* er) const {
        if (er->eventtype < 0 || er->eventtype >= x || er->evaltype < 0 || er->evaltype >= y) return nullptr;
        return &cells[er->eventtype * y + er->evaltype];
    }
};

// What a table holds, indexed beside its cells: the node of each receptor with the node before it
// in its cell (none at the head), and the receptors by each object they name (receiver and
// callback objects). Every construct that goes away cleans every table, every receptor added is
// checked against its table, and a cell of click receptors holds one for each clickable
// construct: without the index each of these walks were as long as the scene.
struct TableIndex {
    struct Place {
        EventReceptorPointer* node;
        EventReceptorPointer* before;
    };
    std::unordered_map<EventReceptor*, Place> places;
    std::unordered_map<id, std::unordered_set<EventReceptor*>> byObject;

    static std::array<id, 3> named(const EventReceptor* er) {
        return {static_cast<id>(er->receiver), er->cbobject, er->cbobjectnot};
    }
    void name(EventReceptor* er) {
        for (id object : named(er))
            if (object) byObject[object].insert(er);
    }
    void unname(EventReceptor* er) {
        for (id object : named(er)) {
            auto entry = object ? byObject.find(object) : byObject.end();
            if (entry == byObject.end()) continue;
            entry->second.erase(er);
            if (entry->second.empty()) byObject.erase(entry);
        }
    }
    // The receptors that may name object (each to be checked by the caller); for none, all.
    std::vector<EventReceptor*> naming(id object) const {
        std::vector<EventReceptor*> found;
        if (!object)
            for (const auto& entry : places) found.push_back(entry.first);
        else if (auto entry = byObject.find(object); entry != byObject.end())
            found.assign(entry->second.begin(), entry->second.end());
        return found;
    }
};

// By the table's cells, which an abstraction keeps for its whole life. Never freed: abstractions
// die in exit handlers too.
std::unordered_map<EventReceptorPointer**, TableIndex>& tableIndexes() {
    static auto* indexes = new std::unordered_map<EventReceptorPointer**, TableIndex>;
    return *indexes;
}

TableIndex* indexOf(Table t) {
    auto at = t.cells ? tableIndexes().find(t.cells) : tableIndexes().end();
    return at == tableIndexes().end() ? nullptr : &at->second;
}

EventReceptorPointer** allocateCells(int32_t& x, int32_t& y) {
    if (x <= 0 || y <= 0) x = y = 0;
    size_t count = static_cast<size_t>(x) * static_cast<size_t>(y);
    auto** cells = static_cast<EventReceptorPointer**>(std::calloc(count ? count : 1, sizeof(EventReceptorPointer*)));
    if (cells) tableIndexes()[cells];
    return cells;
}

// Frees the table of an abstraction that is being destroyed (already off its device): the
// receptors it held that have no other place left are orphans from now on.
void freeCells(Table t) {
    if (!t.cells) return;
    std::vector<EventReceptor*> held;
    for (int32_t i = 0; i < t.size(); ++i) {
        for (EventReceptorPointer* n = t.cells[i]; n;) {
            EventReceptorPointer* following = n->next;
            held.push_back(n->theEventReceptor);
            send(n, release_);
            n = following;
        }
    }
    tableIndexes().erase(t.cells);
    std::free(t.cells);
    for (EventReceptor* er : held) orphanIfUnplaced(er);
}

bool tableHolds(Table t, EventReceptor* er) {
    TableIndex* index = indexOf(t);
    return index && index->places.count(er);
}

void tableAdd(Table t, EventReceptor* er) {
    TableIndex* index = indexOf(t);
    if (!er || !index) return;
    EventReceptorPointer** cell = t.cellOf(er);
    if (!cell) {
        std::printf("EventReceptor bounds off, eventtype - %d vs arrayx - %d, evaltype - %d vs arrayy - %d.\n",
                    er->eventtype, t.x, er->evaltype, t.y);
        return;
    }
    if (index->places.count(er)) return;
    EventReceptorPointer* node = send(kaleon::alloc<EventReceptorPointer>(), initERP_, er);
    node->next = *cell;
    if (node->next) index->places[node->next->theEventReceptor].before = node;
    *cell = node;
    index->places[er] = {node, nullptr};
    index->name(er);
    adopt(er);
}

void tableRemove(Table t, EventReceptor* er) {
    TableIndex* index = indexOf(t);
    if (!index || !er) return;
    auto at = index->places.find(er);
    if (at == index->places.end()) return;
    TableIndex::Place place = at->second;
    EventReceptorPointer*& link = place.before ? place.before->next : *t.cellOf(er);
    link = place.node->next;
    if (place.node->next) index->places[place.node->next->theEventReceptor].before = place.before;
    index->unname(er);
    index->places.erase(at);
    send(place.node, release_);
}

// Releases, once, every receptor of the table that names object (any, for none) and matches. One
// that a release before it destroyed has left the table (its destruction removes it) and is
// passed over.
template <class Match>
void tableRelease(Table t, id object, Match match) {
    TableIndex* index = indexOf(t);
    if (!index) return;
    for (EventReceptor* r : index->naming(object)) {
        index = indexOf(t);  // the table goes when a release takes its abstraction with it
        if (index && index->places.count(r) && match(r)) send(r, release_);
    }
}

void tableClean(Table t, id obj) {
    if (!obj) return;
    tableRelease(t, obj, [obj](EventReceptor* r) {
        return static_cast<id>(r->receiver) == obj || r->cbobject == obj || r->cbobjectnot == obj;
    });
}

void tableRemoveFor(Table t, Construct* receiver, id target) {
    tableRelease(t, receiver ? static_cast<id>(receiver) : target,
                 [=](EventReceptor* r) { return r->receiver == receiver && r->cbobject == target; });
}

void tableSwitch(Table t, Construct* receiver, id previous, id replacement) {
    TableIndex* index = indexOf(t);
    if (!index) return;
    for (EventReceptor* r : index->naming(receiver ? static_cast<id>(receiver) : previous)) {
        if (r->receiver != receiver || r->cbobject != previous) continue;
        index->unname(r);
        r->cbobject = replacement;
        index->name(r);
    }
}

// Queues calls without any picking: each hooked receiver counts as a success. An OutsideResult
// receptor wants the opposite, so it gets its failure call, or nothing at all when it has no
// cbobjectnot.
void noEvaluation(CBCall** queue, EventReceptorPointer* list) {
    for (EventReceptorPointer* n = list; n; n = n->next) {
        EventReceptor* r = n->theEventReceptor;
        if (!hooked(r->receiver)) continue;
        if (r->resulttype == kaleon::OutsideResult) {
            if (r->cbobjectnot) enqueue(queue, r, false);
        } else {
            enqueue(queue, r, true);
        }
    }
}

// Reads a->next after f returns, so f must not destroy a or take it off its device.
// AbstractionClassGoingAway does both and therefore has a loop of its own.
template <class F>
void forEveryDeviceAbstraction(F f) {
    for (Hinterface* d = firstHinterface; d; d = d->next)
        for (Abstraction* a = d->Abs; a; a = a->next) f(a);
}

// The abstraction of class cls on device d, created when it has none.
Abstraction* instanceOn(Class cls, Hinterface* d) {
    // initAbs puts the new instance on the device, so the next request for the same class and
    // device finds it instead of making a second one. The result is null when initialisation
    // fails.
    Abstraction* a = send(d, hasAbs_, cls);
    if (!a) a = send(static_cast<Abstraction*>(send(cls, alloc_)), initAbs_, d);
    return a;
}

}  // namespace

// Gives a new device the receptors that were handed to all devices of its kind. tableAdd skips a
// receptor the instance already holds, so a repeated call for the same device adds nothing.
void kaleon::GiveTypeHookedReceptors(Hinterface* device) {
    if (!device) return;
    std::vector<std::pair<EventReceptor*, Class>> due;  // adding may make instances, which read the index
    for (const auto& [er, hook] : typeHooks())
        if (hook.type == device->devType) due.emplace_back(er, hook.cls);
    for (const auto& [er, cls] : due) send(instanceOn(cls, device), AddEventReceptor_, er);
}

// [SECTION] Abstraction ----------------------------------------------------------------------

namespace {
Table tableOf(Abstraction* a) { return {a->Receptors, a->arrayx, a->arrayy}; }
Table tableOf(SystemAbstraction* s) { return {s->Receptors, s->arrayx, s->arrayy}; }

// Class messages, registered on Abstraction's class side.
void EventReceptorOnAll(Class self, EventReceptor* er);
void RemoveHooked(Class self, EventReceptor* er);
void EventReceptorOnAllOfDeviceType(Class self, EventReceptor* er, int32_t type);
void EventReceptorOnDeviceType(Class self, EventReceptor* er, int32_t type);
Abstraction* GiveType_Priority(Class self, int32_t type, int32_t n);
Abstraction* GiveType(Class self, int32_t type);
Abstraction* GivePriority(Class self, int32_t n);
AbstractionNeed* NeedRecord(Class self);
AbstractionNeed* GetNeed(Class self);
// The default does nothing for the device. NeedRecord sends this message for each device present
// when a class gets its record, which lets a class that overrides it act on them.
bool ClassNewDeviceNotification(Class, Hinterface*) { return false; }
void ClearSelectionAll(Class self);
void DeleteSelectionAll(Class self);
}  // namespace

// Some messages exist on both sides with different reach: RemoveEventReceptor_ sent to an instance
// clears one table, while sent to the class it clears the need record and the tables of all
// instances, those of subclasses included.
KALEON_CLASS(Abstraction) {
    cls.ivar("need", &Abstraction::need)
        .ivar("device", &Abstraction::device)
        .ivar("arrayx", &Abstraction::arrayx)
        .ivar("arrayy", &Abstraction::arrayy)
        .ivar("Receptors", &Abstraction::Receptors)
        .ivar("cbacks", &Abstraction::cbacks)
        .ivar("rootConstructs", &Abstraction::rootConstructs)
        .ivar("next", &Abstraction::next)
        .ivar("typenext", &Abstraction::typenext)
        .ivar("listhead", &Abstraction::listhead)
        .ivar("selected", &Abstraction::selected)
        .method<&Abstraction::initAbs>(initAbs_)
        .method<&Abstraction::dealloc>(dealloc_)
        .method<&Abstraction::Draw>(DrawNoArg_)
        .method<&Abstraction::SelectPrimary>(SelectPrimary_)
        .method<&Abstraction::AddToGroupSelection>(AddToGroupSelection_)
        .method<&Abstraction::ClearSelection>(ClearSelection_)
        .method<&Abstraction::DeleteSelection>(DeleteSelection_)
        .method<&Abstraction::RemoveERForCallbackObject_CBobj>(RemoveERForCallbackObject_CBobj_)
        .method<&Abstraction::SwitchCallbackObject_Prev_New>(SwitchCallbackObject_Prev_New_)
        .method<&Abstraction::CleanReferences>(CleanReferences_)
        .method<&Abstraction::NewDeviceNotification>(NewDeviceNotification_)
        .method<&Abstraction::FindNewHome>(FindNewHome_)
        .method<&Abstraction::AddToTypeList>(AddToTypeList_)
        .method<&Abstraction::RemoveFromTypeList>(RemoveFromTypeList_)
        .method<&Abstraction::AddEventReceptor>(AddEventReceptor_)
        .method<&Abstraction::RemoveEventReceptor>(RemoveEventReceptor_)
        .method<&Abstraction::CleanEvents>(CleanEvents_)
        .method<&Abstraction::isERStillAlive>(isERStillAlive_)
        .method<&Abstraction::EventTranslator_Value>(EventTranslator_Value_)
        .method<&Abstraction::EventDispatcher>(EventDispatcher_)
        .method<&Abstraction::NoEvaluation>(NoEvaluation_)
        .classMethod<&EventReceptorOnAll>(EventReceptorOnAll_)
        .classMethod<&RemoveHooked>(RemoveEventReceptor_)
        .classMethod<&EventReceptorOnAllOfDeviceType>(EventReceptorOnAllOfDeviceType_Device_)
        .classMethod<&EventReceptorOnDeviceType>(EventReceptorOnDeviceType_Device_)
        .classMethod<&GiveType_Priority>(GiveType_Priority_)
        .classMethod<&GiveType>(GiveType_)
        .classMethod<&GivePriority>(GivePriority_)
        .classMethod<&NeedRecord>(need_)
        .classMethod<&GetNeed>(GetNeed_)
        .classMethod<&ClassNewDeviceNotification>(NewDeviceNotification_)
        .classMethod<&ClearSelectionAll>(ClearSelectionAll_)
        .classMethod<&DeleteSelectionAll>(DeleteSelectionAll_);
}

// arrayx and arrayy must be set before this runs, because the table is sized from them here.
// Hooked receptors are added before the abstraction joins its device, so its table is filled
// before an event can reach it.
Abstraction* Abstraction::initAbs(Hinterface* d) {
    if (!sendSuper<Abstraction>(this, init_)) return nullptr;
    Receptors = allocateCells(arrayx, arrayy);
    need = send(isa, need_);
    // The record lists the newest receptor first and each add goes to the front of its cell. If A
    // and then B were hooked, the record reads B, A and this instance's cell becomes A, B, whereas
    // an instance that existed at the time holds B, A. The order within a cell thus differs
    // between instances.
    if (need)
        for (EventReceptorPointer* n = need->AllHookedReceptors; n; n = n->next)
            if (n->theEventReceptor->flags & kaleon::HookedFlag) send(this, AddEventReceptor_, n->theEventReceptor);
    send(d, addAbs_, this);
    cbacks = nullptr;
    rootConstructs = nullptr;
    // Must come before AddToTypeList, which leaves typenext untouched when the list is empty; the
    // last element's link has to be null for the walks to end.
    typenext = nullptr;
    send(this, AddToTypeList_);
    selected = nullptr;
    return this;
}

// The order matters. The abstraction is struck out of running dispatches first, so that a dispatch
// further up the stack skips it. It leaves its device before freeCells, whose orphan search walks
// the tables of all abstractions still on devices. Calls and roots go back to their pools after
// that.
void Abstraction::dealloc() {
    forgetOwner(this);
    forgetDispatched(this);
    if (device) send(device, removeAbs_, this);
    send(this, RemoveFromTypeList_);
    freeCells(tableOf(this));
    Receptors = nullptr;
    arrayx = arrayy = 0;
    deleteCalls(cbacks);
    deleteRoots(rootConstructs);
    cbacks = nullptr;
    rootConstructs = nullptr;
    // Releases the selection's nodes only; the selected constructs stay alive.
    if (selected) send(selected, chainrelease_);
    selected = nullptr;
    sendSuper<Abstraction>(this, dealloc_);
}

void Abstraction::RemoveERForCallbackObject_CBobj(Construct* receiver, id target) {
    tableRemoveFor(tableOf(this), receiver, target);
}

void Abstraction::SwitchCallbackObject_Prev_New(Construct* receiver, id previous, id replacement) {
    tableSwitch(tableOf(this), receiver, previous, replacement);
}

// The base answer is to release itself. This may run dealloc, so a caller that walks a list must
// take the next element first and not touch this one afterwards.
void Abstraction::FindNewHome() { send(this, release_); }

// listhead points to a head pointer kept elsewhere, and the abstractions that share it form one
// chain through typenext. With a null listhead the abstraction is in no such chain, and both this
// method and RemoveFromTypeList do nothing.
void Abstraction::AddToTypeList() {
    if (!listhead) return;
    if (*listhead) typenext = *listhead;
    *listhead = this;
}

// The head is handled apart because it is the shared pointer itself that changes; further down the
// predecessor's typenext is rewritten. A missing entry is only reported, and the chain stays as it
// was.
void Abstraction::RemoveFromTypeList() {
    if (!listhead) return;
    if (*listhead == this) {
        *listhead = typenext;
        typenext = nullptr;
        return;
    }
    for (Abstraction* a = *listhead; a; a = a->typenext) {
        if (a->typenext != this) continue;
        a->typenext = typenext;
        typenext = nullptr;
        return;
    }
    std::printf("Hmm it wasn't in the list.\n");
}

void Abstraction::AddEventReceptor(EventReceptor* er) { tableAdd(tableOf(this), er); }

void Abstraction::RemoveEventReceptor(EventReceptor* er) {
    if (!er) return;
    // Calls already queued for the receptor are withdrawn before its node goes, so a callback
    // cannot fire for a receptor that was removed earlier in the same event.
    unqueue(this, &cbacks, er);
    tableRemove(tableOf(this), er);
}

void Abstraction::CleanEvents(id obj) { tableClean(tableOf(this), obj); }

bool Abstraction::isERStillAlive(EventReceptor* er) { return er && tableHolds(tableOf(this), er); }

// [SECTION] Selection ------------------------------------------------------------------------

KALEON_CLASS(selection) {
    cls.ivar("dasel", &selection::dasel)
        .ivar("next", &selection::next)
        .method<&selection::initSelection>(initSelection_)
        .method<&selection::chainrelease>(chainrelease_)
        .method<&selection::chaindeleterelease>(chaindeleterelease_)
        .method<&selection::deleterelease>(deleterelease_);
}

// Keeps a plain pointer without retaining the construct. A construct that dies while selected must
// therefore be struck out through CleanReferences, or the node would be left pointing at freed
// memory.
selection* selection::initSelection(Construct* c) {
    if (!sendSuper<selection>(this, init_)) return nullptr;
    dasel = c;
    next = nullptr;
    return this;
}

// Reads the link before the release, which may free the node. The selected constructs are not
// released.
void selection::chainrelease() {
    for (selection* s = this; s;) {
        selection* following = s->next;
        send(s, release_);
        s = following;
    }
}

void selection::chaindeleterelease() {
    if (next) send(next, chaindeleterelease_);
    send(this, deleterelease_);
}

void selection::deleterelease() { send(dasel, release_); }

// Replaces the whole selection with one construct, whereas AddToGroupSelection keeps what is there
// and puts the new node in front. SelectionCenter looks at the head only, so it uses the construct
// selected last.
void Abstraction::SelectPrimary(Construct* c) {
    if (selected) send(selected, chainrelease_);
    selected = send(kaleon::alloc<selection>(), initSelection_, c);
}

void Abstraction::AddToGroupSelection(Construct* c) {
    selection* node = send(kaleon::alloc<selection>(), initSelection_, c);
    node->next = selected;
    selected = node;
}

void Abstraction::ClearSelection() {
    if (selected) send(selected, chainrelease_);
    selected = nullptr;
}

// Tail first, one node at a time, re-reading the chain after every release: a construct's
// destruction removes from this selection every node of every construct that dies with it.
void Abstraction::DeleteSelection() {
    while (selected) {
        selection** at = &selected;
        while ((*at)->next) at = &(*at)->next;
        // The node is unlinked before either release, so a CleanReferences caused by the
        // construct's destruction meets only nodes still in the chain. The construct pointer is
        // read before the node goes, as the node's release may free it.
        selection* node = *at;
        *at = nullptr;
        Construct* c = node->dasel;
        send(node, release_);
        send(c, release_);
    }
}

// Removes every node for c, since a construct can be in a group selection more than once. After a
// removal the position stays where it is, because it already refers to the node that followed. The
// construct is compared by address and never released.
void Abstraction::CleanReferences(Construct* c) {
    for (selection** at = &selected; *at;) {
        selection* node = *at;
        if (node->dasel == c) {
            *at = node->next;
            send(node, release_);
        } else {
            at = &node->next;
        }
    }
}

// [SECTION] Class side -----------------------------------------------------------------------

namespace {

// Includes instances of subclasses, so a class message also reaches abstractions whose need record
// belongs to a more derived class.
template <class F>
void forEveryInstance(Class cls, F f) {
    forEveryDeviceAbstraction([&](Abstraction* a) {
        if (a->isKindOfClass(cls)) f(a);
    });
}

AbstractionNeed* findNeed(Class cls) {
    for (AbstractionNeed* n = Needs; n; n = n->next)
        if (n->needed == cls) return n;
    return nullptr;
}

// The need record comes first: asking for it may create it, and that may create instances. The
// receptor then goes into the record, for instances still to come, and into the tables of those
// already there. An instance that gets it by both ways keeps one node.
void EventReceptorOnAll(Class self, EventReceptor* er) {
    if (!er) return;
    er->flags |= kaleon::HookedFlag;
    send(send(self, need_), AddHookedReceptor_, er);
    forEveryInstance(self, [er](Abstraction* a) { send(a, AddEventReceptor_, er); });
}

// Taken from the record first, so that instances created from now on do not receive it, then from
// each existing table.
void RemoveHooked(Class self, EventReceptor* er) {
    if (!er) return;
    send(send(self, need_), RemoveHookedReceptor_, er);
    forEveryInstance(self, [er](Abstraction* a) { send(a, RemoveEventReceptor_, er); });
}

// Type hooks do not count as a place: a receptor that merely waits for devices of some kind is
// still an orphan, so that it can be released along with its receiver. The pointer is compared,
// never followed.
bool placed(EventReceptor* er) {
    if (systemA && tableHolds(tableOf(systemA), er)) return true;
    bool found = false;
    forEveryDeviceAbstraction([&](Abstraction* a) { found = found || tableHolds(tableOf(a), er); });
    for (AbstractionNeed* n = Needs; n && !found; n = n->next)
        for (EventReceptorPointer* p = n->AllHookedReceptors; p && !found; p = p->next) found = p->theEventReceptor == er;
    return found;
}

void orphanIfUnplaced(EventReceptor* er) {
    if (!er || placed(er)) return;
    orphans().add(er);
}

// Devices of the type that come later get the receptor too (typeHooks). With no device of the
// type, it is handed over all the same: it goes with its receiver.
void EventReceptorOnAllOfDeviceType(Class self, EventReceptor* er, int32_t type) {
    if (!er) return;
    for (Hinterface* d = firstHinterface; d; d = d->next)
        if (d->devType == type) send(instanceOn(self, d), AddEventReceptor_, er);
    // Catches two cases: no device of the type exists, or each table refused the receptor because
    // its types were out of bounds. If at least one table took it, this does nothing.
    orphanIfUnplaced(er);
    // A receptor may wait for several pairs of class and type, hence the multimap, but each pair
    // is kept once. Without this check, repeated requests would pile up entries that
    // GiveTypeHookedReceptors has to go through for each new device.
    auto [first, last] = typeHooks().equal_range(er);
    for (auto at = first; at != last; ++at)
        if (at->second.cls == self && at->second.type == type) return;
    typeHooks().emplace(er, TypeHook{self, type});
}

// Serves the first device of the type and records no hook, so devices that come later do not get
// the receptor.
void EventReceptorOnDeviceType(Class self, EventReceptor* er, int32_t type) {
    for (Hinterface* d = firstHinterface; d; d = d->next) {
        if (d->devType != type) continue;
        send(instanceOn(self, d), AddEventReceptor_, er);
        return;
    }
    orphanIfUnplaced(er);
}

// The n-th device (from 1) for which match holds, in device order; none.
template <class Match>
Hinterface* nthDevice(int32_t n, Match match) {
    if (n < 1) return nullptr;
    for (Hinterface* d = firstHinterface; d; d = d->next)
        if (match(d) && --n == 0) return d;
    return nullptr;
}

// Asking can have a side effect: if the device has no abstraction of this class yet, one is
// created. Null means that there are fewer than n matching devices, or that initialisation failed.
Abstraction* GiveType_Priority(Class self, int32_t type, int32_t n) {
    Hinterface* d = nthDevice(n, [type](Hinterface* h) { return h->devType == type; });
    return d ? instanceOn(self, d) : nullptr;
}

Abstraction* GiveType(Class self, int32_t type) { return GiveType_Priority(self, type, 1); }

Abstraction* GivePriority(Class self, int32_t n) {
    Hinterface* d = nthDevice(n, [](Hinterface*) { return true; });
    return d ? instanceOn(self, d) : nullptr;
}

void sweepOrphanedNeeds();

// Finds the record of exactly this class, or makes it; a superclass's record is not used. Unlike
// GetNeed, it never merely reports that there is none.
AbstractionNeed* NeedRecord(Class self) {
    if (AbstractionNeed* n = findNeed(self)) return n;
    sweepOrphanedNeeds();
    AbstractionNeed* n = send(kaleon::alloc<AbstractionNeed>(), initNeed_, self);
    // initNeed has already linked the record into Needs. An instance of this class created during
    // these notifications asks for its need record in initAbs and finds this one, instead of
    // starting another round.
    for (Hinterface* d = firstHinterface; d; d = d->next) send(self, NewDeviceNotification_, d);
    return n;
}

AbstractionNeed* GetNeed(Class self) { return findNeed(self); }

void ClearSelectionAll(Class self) {
    forEveryInstance(self, [](Abstraction* a) { send(a, ClearSelection_); });
}

void DeleteSelectionAll(Class self) {
    forEveryInstance(self, [](Abstraction* a) { send(a, DeleteSelection_); });
}

}  // namespace

// [SECTION] AbstractionNeed ------------------------------------------------------------------

KALEON_CLASS(AbstractionNeed) {
    cls.ivar("needed", &AbstractionNeed::needed)
        .ivar("AllHookedReceptors", &AbstractionNeed::AllHookedReceptors)
        .ivar("next", &AbstractionNeed::next)
        .method<&AbstractionNeed::initNeed>(initNeed_)
        .method<&AbstractionNeed::AddHookedReceptor>(AddHookedReceptor_)
        .method<&AbstractionNeed::RemoveHookedReceptor>(RemoveHookedReceptor_);
}

AbstractionNeed* AbstractionNeed::initNeed(Class cls) {
    if (!sendSuper<AbstractionNeed>(this, init_)) return nullptr;
    needed = cls;
    AllHookedReceptors = nullptr;
    next = Needs;
    Needs = this;
    return this;
}

namespace {

// The end of a need record: its list of hooked receptors (the receptors are their creators').
struct NeedRecordEnd : AbstractionNeed {
    static void describe(kaleon::ClassBuilder<NeedRecordEnd>& cls);
    void dealloc() {
        for (EventReceptorPointer* n = AllHookedReceptors; n;) {
            EventReceptorPointer* following = n->next;
            send(n, release_);
            n = following;
        }
        AllHookedReceptors = nullptr;
        sendSuper<AbstractionNeed>(this, dealloc_);
    }
};

// Frees the records of unloaded classes whose hooked receptors are all gone.
void sweepOrphanedNeeds() {
    for (AbstractionNeed** at = &Needs; *at;) {
        AbstractionNeed* n = *at;
        if (n->needed || n->AllHookedReceptors) {
            at = &n->next;
            continue;
        }
        *at = n->next;
        n->next = nullptr;
        send(n, release_);
    }
}

}  // namespace

KALEON_CATEGORY(AbstractionNeed, NeedRecordEnd) { cls.method<&NeedRecordEnd::dealloc>(dealloc_); }

// Being hooked to a class counts as a place even while no instance exists, so the receptor leaves
// the orphan list. That happens before the duplicate test, and a repeated call changes nothing
// else.
void AbstractionNeed::AddHookedReceptor(EventReceptor* er) {
    if (!er) return;
    adopt(er);
    for (EventReceptorPointer* n = AllHookedReceptors; n; n = n->next)
        if (n->theEventReceptor == er) return;
    EventReceptorPointer* node = send(kaleon::alloc<EventReceptorPointer>(), initERP_, er);
    node->next = AllHookedReceptors;
    AllHookedReceptors = node;
}

void AbstractionNeed::RemoveHookedReceptor(EventReceptor* er) {
    for (EventReceptorPointer** at = &AllHookedReceptors; *at; at = &(*at)->next) {
        if ((*at)->theEventReceptor != er) continue;
        EventReceptorPointer* node = *at;
        *at = node->next;
        send(node, release_);
        return;
    }
}

// [SECTION] SystemAbstraction ----------------------------------------------------------------

KALEON_CLASS(SystemAbstraction) {
    cls.ivar("arrayx", &SystemAbstraction::arrayx)
        .ivar("arrayy", &SystemAbstraction::arrayy)
        .ivar("Receptors", &SystemAbstraction::Receptors)
        .ivar("cbacks", &SystemAbstraction::cbacks)
        .method<&SystemAbstraction::init>(init_)
        .method<&SystemAbstraction::dealloc>(dealloc_)
        .method<&SystemAbstraction::AddEventReceptor>(AddEventReceptor_)
        .method<&SystemAbstraction::RemoveEventReceptor>(RemoveEventReceptor_)
        .method<&SystemAbstraction::CleanEvents>(CleanEvents_)
        .method<&SystemAbstraction::isERStillAlive>(isERStillAlive_)
        .method<&SystemAbstraction::RemoveERForCallbackObject_CBobj>(RemoveERForCallbackObject_CBobj_)
        .method<&SystemAbstraction::SwitchCallbackObject_Prev_New>(SwitchCallbackObject_Prev_New_)
        .method<&SystemAbstraction::NoEvaluation>(NoEvaluation_)
        .method<&SystemAbstraction::EventDispatcher>(EventDispatcher_);
}

// The table has a single cell, so only receptors with eventtype 0 and evaltype 0 fit; tableAdd
// reports and refuses the rest.
id SystemAbstraction::init() {
    if (!sendSuper<SystemAbstraction>(this, init_)) return nullptr;
    arrayx = arrayy = 1;
    Receptors = allocateCells(arrayx, arrayy);
    cbacks = nullptr;
    return this;
}

void SystemAbstraction::dealloc() {
    forgetOwner(this);
    freeCells(tableOf(this));
    Receptors = nullptr;
    arrayx = arrayy = 0;
    deleteCalls(cbacks);
    cbacks = nullptr;
    if (systemA == this) systemA = nullptr;
    sendSuper<SystemAbstraction>(this, dealloc_);
}

void SystemAbstraction::AddEventReceptor(EventReceptor* er) { tableAdd(tableOf(this), er); }

void SystemAbstraction::RemoveEventReceptor(EventReceptor* er) {
    if (!er) return;
    unqueue(this, &cbacks, er);
    tableRemove(tableOf(this), er);
}

void SystemAbstraction::CleanEvents(id obj) { tableClean(tableOf(this), obj); }

bool SystemAbstraction::isERStillAlive(EventReceptor* er) { return er && tableHolds(tableOf(this), er); }

void SystemAbstraction::RemoveERForCallbackObject_CBobj(Construct* receiver, id target) {
    tableRemoveFor(tableOf(this), receiver, target);
}

void SystemAbstraction::SwitchCallbackObject_Prev_New(Construct* receiver, id previous, id replacement) {
    tableSwitch(tableOf(this), receiver, previous, replacement);
}

void SystemAbstraction::NoEvaluation(EventReceptorPointer* list) { noEvaluation(&cbacks, list); }

// Reacts to one event type and ignores others. Since there is just one cell, the list is always
// the one at index 0, and its calls are queued without picking.
void SystemAbstraction::EventDispatcher(int32_t t) {
    if (t == kaleon::WindowBoundsEvent && arrayx > 0 && Receptors[0]) send(this, NoEvaluation_, Receptors[0]);
}

// [SECTION] Evaluations ----------------------------------------------------------------------

void Abstraction::DispatchStandard(int32_t t) {
    // A translator can return a negative type, or one beyond the table, for an event that does not
    // concern this abstraction; nothing is evaluated then.
    if (t < 0 || t >= arrayx) return;
    // Evaluations run in a fixed order and share one queue. What the selection pick has queued is
    // still in cbacks when the pointer pick runs, and that decides whether its NothingQueuedResult
    // receptors are called.
    if (EventReceptorPointer* list = Cell(t, kaleon::SelectionPickEvaluation)) send(this, CursorSelCenterPoint2D_, list);
    if (EventReceptorPointer* list = Cell(t, kaleon::PointerPickEvaluation)) send(this, CursorPosPoint2D_, list);
    if (EventReceptorPointer* list = Cell(t, kaleon::NoEvaluationType)) send(this, NoEvaluation_, list);
}

void Abstraction::NoEvaluation(EventReceptorPointer* list) { noEvaluation(&cbacks, list); }

// On false, x and y are left unset. The depth of the projected centre is computed but dropped,
// since a pick needs only a position in the plane.
bool Abstraction::SelectionCenter(float* x, float* y) {
    if (!selected || !kaleon::HasContext()) return false;
    float z = 0;
    Projected2DContentCenter(selected->dasel, x, y, &z);
    return true;
}

namespace {

// The construct that stands for an encapsulated receiver: its nearest ancestor whose
// rootConstruct is a real construct; none.
Construct* encloser(Construct* v) {
    Construct* e = v->parentConstruct;
    while (e && (!e->rootConstruct || kaleon::isCapsuleMarker(e->rootConstruct))) e = e->parentConstruct;
    return e;
}

// The roots already in the list during one naming pass: an open-addressed set on the stack, so
// that many roots cost no walk of the list per receptor; once full, the list itself is searched.
struct RootSet {
    static constexpr size_t kSlots = 4096;  // a power of two
    Construct* slots[kSlots] = {};
    size_t used = 0;

    // Answers whether root was there; adds it when there is room.
    bool seen(Abstraction* a, Construct* root) {
        // At 2048 entries the set stops growing. Half the slots therefore stay free, which
        // guarantees that the probing below meets an empty slot and ends.
        if (used >= kSlots / 2) return inRootList(a, root);
        // The multiplication is done before the shift. Shifting the 64-bit product right by 52
        // leaves its top 12 bits, a value from 0 to 4095, which is a valid slot only as long as
        // kSlots is 4096.
        size_t i = (reinterpret_cast<uintptr_t>(root) >> 4) * 0x9E3779B97F4A7C15ull >> 52;
        for (;; i = (i + 1) & (kSlots - 1)) {
            if (slots[i] == root) return true;
            if (!slots[i]) break;
        }
        slots[i] = root;
        ++used;
        return false;
    }
};

// Puts each root into the list once, however many receptors lie below it, so that the pick pass
// draws it once. New roots go to the front, so they are drawn in reverse order of discovery.
void addRoot(Abstraction* a, Construct* root, RootSet& known) {
    if (known.seen(a, root)) return;
    rootCon* r = spareRoots;
    if (r) spareRoots = r->next;
    else r = static_cast<rootCon*>(std::malloc(sizeof(rootCon)));
    r->construct = root;
    r->next = a->rootConstructs;
    a->rootConstructs = r;
}

// A hit record takes three words plus one per name, so with one name each 128 hits fit (512 / 4).
constexpr int kPickWords = 512;

}  // namespace

// Works in steps: give each eligible receiver a number, draw the roots in pick mode, read the hit
// records back and queue calls by result type. A receptor's sname is its number for this
// evaluation and also its state: it is set to 0 once the receptor is dealt with, and the later
// steps go by that.
void Abstraction::PickingEvaluation(EventReceptorPointer* list, float x, float y, Construct* excluded) {
    unsigned int buffer[kPickWords];
    const bool gl = kaleon::HasContext();
    if (gl) Selection(x, y, 1, 1, buffer, kPickWords);
    // The list is rebuilt for each evaluation and then kept until the next one, so inRootList
    // answers for the latest pick.
    deleteRoots(rootConstructs);
    rootConstructs = nullptr;
    ResetEventReceptorPointers(list);

    // Naming.
    RootSet known;
    int32_t nextName = 1;
    for (EventReceptorPointer* n = list; n; n = n->next) {
        EventReceptor* r = n->theEventReceptor;
        Construct* v = r->receiver;
        if (!v || v == excluded) continue;
        // Several receptors on one receiver share its number: for receivers A, B, A the names are
        // 1, 2, 1. The root needs no adding here, since that was done when the number was given.
        if (v->eventFlag > 0) {
            r->sname = v->eventFlag;
            continue;
        }
        if (!v->rootConstruct) continue;
        if (!kaleon::isCapsuleMarker(v->rootConstruct)) {
            addRoot(this, v->rootConstruct, known);
            v->eventFlag = r->sname = nextName++;
            continue;
        }
        Construct* e = encloser(v);
        if (!e) continue;
        addRoot(this, e->rootConstruct, known);
        // With the flag, all such receptors inside one encloser share the encloser's number.
        // Without it, the receiver gets a number of its own.
        if (r->flags & kaleon::CapsuleNamingFlag) {
            if (e->eventFlag > 0) {
                r->sname = e->eventFlag;
            } else {
                e->eventFlag = r->sname = nextName++;
            }
        } else {
            v->eventFlag = r->sname = nextName++;
            // Marks an encloser that has no number itself but contains a numbered receiver. The
            // tests for a number ask for values above 0, so -1 does not pass for one, and the
            // encloser can still be given a real number later.
            if (e->eventFlag == 0) e->eventFlag = -1;
        }
    }

    // The pick pass.
    int hits = 0;
    // Without a context nothing is drawn and hits stays 0, so the steps below treat each named
    // receiver as not hit.
    if (gl) {
        for (rootCon* rc = rootConstructs; rc; rc = rc->next) {
            if (rc->construct->visible == 0.0f) continue;
            // Each root starts from the same matrix; without the push and pop, one root's
            // transformations would carry over to the next.
            glPushMatrix();
            send(rc->construct, DrawAll_, kaleon::PickPass);
            glPopMatrix();
        }
        hits = SelectionCleanup();
    }
    // Names the pass did not consume (a hidden ancestor, no context) must not outlive it: the
    // next evaluation gives the same numbers to other constructs.
    for (EventReceptorPointer* n = list; n; n = n->next) {
        Construct* v = n->theEventReceptor->receiver;
        if (!v) continue;
        if (v->eventFlag > 0) v->eventFlag = 0;
        // With capsule naming the number sits on the encloser, which need not be a receiver in
        // this list, so it is looked up again to be cleared.
        if (kaleon::isCapsuleMarker(v->rootConstruct))
            if (Construct* e = encloser(v); e && e->eventFlag > 0) e->eventFlag = 0;
    }

    // Hits, in buffer order.
    int32_t bestName = 0;
    bool bestSet = false;
    unsigned int bestDepth = 0;
    size_t at = 0;
    for (int h = 0; h < hits; ++h) {
        // Guards the fixed buffer: first the three header words must lie inside it, then the names
        // as well, before the last name is read. A record that would run past the end stops the
        // reading.
        if (at + 3 > kPickWords) break;
        unsigned int count = buffer[at];
        unsigned int zmin = buffer[at + 1];
        if (at + 3 + count > kPickWords) break;
        // A record holds the name count, the least and greatest depth, then the names from
        // outermost to innermost. With count 2 at position 0 the names are in words 3 and 4, the
        // innermost is word 0 + 2 + 2 = 4, and the next record starts at 5. An empty name stack
        // gives 0, which no receptor uses since numbering starts at 1.
        int32_t name = count ? static_cast<int32_t>(buffer[at + 2 + count]) : 0;
        at += 3 + count;
        if (name == 0) continue;
        for (EventReceptorPointer* n = LookupBysname(list, name); n; n = LookupBysname(n->next, name)) {
            EventReceptor* r = n->theEventReceptor;
            switch (r->resulttype) {
            case kaleon::EveryHitResult:
                enqueue(&cbacks, r, true);
                // Clearing the name means that a second hit record for the same receiver does not
                // queue the call again, and that the final pass skips this receptor.
                r->sname = 0;
                break;
            case kaleon::OutsideResult:
                if (r->cbobjectnot) enqueue(&cbacks, r, false);
                r->sname = 0;
                break;
            case kaleon::NearestResult:
                // Nothing is queued yet, as a later record may be nearer. For depths 900, 400, 400
                // with names 3, 5, 2 the result is name 5: the comparison is strict, so the first
                // of equal depths wins.
                if (!bestSet || zmin < bestDepth) {
                    bestName = name;
                    bestDepth = zmin;
                    bestSet = true;
                }
                break;
            default:
                break;
            }
        }
    }

    // The nearest.
    if (bestName != 0)
        for (EventReceptorPointer* n = LookupBysname(list, bestName); n; n = LookupBysname(n->next, bestName)) {
            enqueue(&cbacks, n->theEventReceptor, true);
            n->theEventReceptor->sname = 0;
        }

    // The rest: named and not hit.
    for (EventReceptorPointer* n = list; n; n = n->next) {
        EventReceptor* r = n->theEventReceptor;
        if (r->sname == 0) continue;
        // An OutsideResult receptor that still has its name was not hit, which is success for it.
        // A NearestResult receptor that was hit, but behind the nearest one, also still has its
        // name and gets its failure call here.
        if (r->resulttype == kaleon::OutsideResult) {
            enqueue(&cbacks, r, true);
            r->sname = 0;
        } else if (r->cbobjectnot) {
            enqueue(&cbacks, r, false);
            r->sname = 0;
        }
    }

    // Depends on the number of hit records, not on calls: one record is enough to suppress these,
    // even if no receptor answered to it.
    if (hits == 0)
        for (EventReceptorPointer* n = list; n; n = n->next) {
            EventReceptor* r = n->theEventReceptor;
            if (r->resulttype == kaleon::NothingHitResult && hooked(r->receiver)) enqueue(&cbacks, r, true);
        }

    // Must stay last, because it asks whether the queue is still empty, and calls from an earlier
    // evaluation of the same event count too. The first receptor queued here does not stop the
    // others, since the test is made once before the loop.
    if (!cbacks)
        for (EventReceptorPointer* n = list; n; n = n->next) {
            EventReceptor* r = n->theEventReceptor;
            if (r->resulttype == kaleon::NothingQueuedResult && hooked(r->receiver)) enqueue(&cbacks, r, true);
        }
}

// [SECTION] Dispatch -------------------------------------------------------------------------

void kaleon::CallQueuedCallbacks(Abstraction* a, int32_t value) {
    if (a) runQueue(a, &a->cbacks, value, &currentCBCall);
}

namespace {
// The value the callbacks of the event being translated get; none outside a device dispatch.
int32_t* passedValue;

// A device event being dispatched: the abstractions that were on the device when it arrived and
// have not had it yet. Callbacks may add abstractions to the device (they wait for the next
// event) or destroy some (struck out here, so they get nothing more).
struct DeviceDispatch {
    Abstraction** owed;
    size_t count;
    DeviceDispatch* outer;
};
DeviceDispatch* activeDispatches;

// Walks the outer dispatches as well: a callback can start a nested event and destroy an
// abstraction that an outer one still has to serve. The entry is set to null rather than removed,
// so the indexes of the running loops stay valid.
void forgetDispatched(Abstraction* a) {
    for (DeviceDispatch* d = activeDispatches; d; d = d->outer)
        for (size_t i = 0; i < d->count; ++i)
            if (d->owed[i] == a) d->owed[i] = nullptr;
}
}  // namespace

// Lets a translator replace the value its callbacks will receive. When no translation is in
// progress the call has no effect.
void kaleon::PassEventValue(int32_t value) {
    if (passedValue) *passedValue = value;
}

void kaleon::DispatchDeviceEvent(Hinterface* device, intptr_t cookie, int32_t value) {
    if (!device) return;
    size_t count = 0;
    for (Abstraction* a = device->Abs; a; a = a->next) ++count;
    if (count == 0) return;
    Abstraction* few[16];
    std::vector<Abstraction*> many;
    Abstraction** owed = few;
    // Up to 16 abstractions are listed on the stack without an allocation; the vector, which lives
    // until the function ends, serves larger counts.
    if (count > std::size(few)) {
        many.resize(count);
        owed = many.data();
    }
    size_t i = 0;
    for (Abstraction* a = device->Abs; a; a = a->next) owed[i++] = a;
    // The frame lives on this function's stack, so it must be unlinked before returning. The early
    // returns above come before it is linked.
    DeviceDispatch frame{owed, count, activeDispatches};
    activeDispatches = &frame;

    int32_t* outer = passedValue;
    for (i = 0; i < count; ++i) {
        Abstraction* a = owed[i];
        // Destroyed meanwhile, or moved to another device whose elements this event does not name.
        if (!a || a->device != device) continue;
        owed[i] = nullptr;
        int32_t passed = value;
        // Each abstraction starts from the original value in its own variable, so a change made by
        // one translator does not reach the next abstraction.
        passedValue = &passed;
        int32_t t = send(a, EventTranslator_Value_, cookie, value);
        // Restored before the evaluation and the callbacks run, so that PassEventValue reaches
        // this abstraction's value only during its own translation. In a nested dispatch the
        // pointer of the enclosing translation comes back, if there is one.
        passedValue = outer;
        send(a, EventDispatcher_, t);
        CallQueuedCallbacks(a, passed);
    }
    passedValue = outer;
    activeDispatches = frame.outer;
}

// Works like a device dispatch but without translation: the event type is fixed and the callbacks
// get the value 0. A separate current-call pointer keeps this run apart from a device callback in
// progress.
void kaleon::DispatchSystemEvent() {
    if (!systemA) return;
    send(systemA, EventDispatcher_, kaleon::WindowBoundsEvent);
    runQueue(systemA, &systemA->cbacks, 0, &currentSystemCBCall);
}

// [SECTION] Functions and hooks --------------------------------------------------------------

void RemoveEventFromAbstractions(EventReceptor* er) {
    if (!er) return;
    adopt(er);
    typeHooks().erase(er);
    send(systemA, RemoveEventReceptor_, er);
    forEveryDeviceAbstraction([er](Abstraction* a) { send(a, RemoveEventReceptor_, er); });
}

void kaleon::AbstractionClassGoingAway(Class cls) {
    if (!cls || !class_getSuperclass(cls)) return;
    Class abstraction = kaleon::classOf<Abstraction>();
    // Only proper subclasses of Abstraction are handled. Other classes, and Abstraction itself,
    // return before anything is changed.
    Class up = cls;
    while (up && up != abstraction) up = class_getSuperclass(up);
    if (!up || cls == abstraction) return;
    // Its code runs for the last time now: the instances' dealloc is the module's.
    for (Hinterface* d = firstHinterface; d; d = d->next) {
        for (Abstraction* a = d->Abs; a;) {
            Abstraction* following = a->next;
            if (a->isKindOfClass(cls)) {
                // Taken off the device before the release, so that it gets no further device
                // events even if another reference keeps it alive.
                send(d, removeAbs_, a);
                send(a, release_);
            }
            a = following;
        }
    }
    std::erase_if(typeHooks(), [cls](const auto& entry) { return descendsFrom(entry.second.cls, cls); });
    // A null needed matches no class in findNeed, so a class loaded later at the same address gets
    // a fresh record instead of the receptors hooked to the old one.
    for (AbstractionNeed* n = Needs; n; n = n->next)
        if (n->needed == cls) n->needed = nullptr;  // kept while receptors are still hooked to it
    sweepOrphanedNeeds();
}

void kaleon::ReleaseOrphanedReceptors(id obj) {
    if (!obj) return;
    for (EventReceptor* r : orphans().naming(obj)) {
        adopt(r);  // released once, even when someone else keeps it alive
        send(r, release_);
    }
}

KALEON_CONSTRUCT_GOING_AWAY(Selections, CleanAbstractions);

void CleanAbstractions(id obj) {
    if (!obj) return;
    Construct* c = static_cast<Construct*>(obj);
    // The object may be partly destroyed already. The cast only gives the pointer its type, and
    // the base CleanReferences compares addresses without sending the construct a message.
    forEveryDeviceAbstraction([c](Abstraction* a) { send(a, CleanReferences_, c); });
}

bool inRootList(Abstraction* a, Construct* c) {
    if (!a) return false;
    for (rootCon* r = a->rootConstructs; r; r = r->next)
        if (r->construct == c) return true;
    return false;
}

int32_t kaleon::KeyUsage(Hinterface* device, intptr_t cookie) {
    // The class test must come before the cast to Keyboard. A return of 0 means that there is no
    // key usage: no device, no cookie or a device of another kind.
    if (!device || !cookie || !device->isKindOfClass(kaleon::classOf<Keyboard>())) return 0;
    return KeyUsageOfCookie(static_cast<Keyboard*>(device), cookie);
}

// Reads a device's instance variable by name. The result is 0 for a null device, an unknown name
// or an unsuitable type, and KeyUsage in turn takes a cookie of 0 as none.
intptr_t kaleon::SlotCookie(Hinterface* device, const char* slot) {
    void* at = nullptr;
    Ivar ivar = device ? object_getInstanceVariable(device, slot, &at) : nullptr;
    // Pointer-sized slots only: a pointer or a 64-bit integer.
    if (!ivar || !at || ivar->type.empty() || !std::strchr("^*qQlL", ivar->type[0])) return 0;
    intptr_t cookie;
    // Copied byte by byte because the slot may be declared as a pointer or as an integer; reading
    // it through an intptr_t pointer would break the aliasing rules.
    std::memcpy(&cookie, at, sizeof cookie);
    return cookie;
}

void InitAbstractions() { systemA = kaleon::make<SystemAbstraction>(); }

namespace {
void DrawAbstractions() {
    // Goes through the devices in list order and draws each abstraction on them; the system
    // abstraction is on no device and is not drawn.
    forEveryDeviceAbstraction([](Abstraction* a) { send(a, DrawNoArg_); });
}
}  // namespace

KALEON_HOOK(DrawAbstractions, DrawAbstractions);
KALEON_HOOK(SystemBoundsEvent, kaleon::DispatchSystemEvent);
