// The callback queue of a dispatch: entries in ascending priority, built while the evaluations
// run, then called in order and recycled; calls in progress survive receptors and abstractions
// destroyed by the callbacks they make.
#include "events/CallbackQueue.h"

#include <cstdlib>

namespace kaleon::callbacks {

CBCall* currentCBCall;
CBCall* currentSystemCBCall;

// Queue entries are recycled, so a dispatch allocates nothing once the program has seen its
// largest queue.
static CBCall* spareCalls;

static CBCall* newCall() {
    CBCall* e = spareCalls;
    if (e) spareCalls = e->next;
    else e = static_cast<CBCall*>(std::malloc(sizeof(CBCall)));
    *e = CBCall{};
    return e;
}

// chaindelete: the whole queue from head.
static void forgetQueueIndex();

void deleteCalls(CBCall* head) {
    if (head) forgetQueueIndex();
    while (head) {
        CBCall* following = head->next;
        head->next = spareCalls;
        spareCalls = head;
        head = following;
    }
}

// A queue being called. The dispatch takes the queue off its abstraction before calling it, so a
// callback that dispatches again (on the same abstraction or another) builds a queue of its own;
// receptors destroyed by a callback leave every queue in progress of their abstraction, except
// the entry being called in each. An abstraction destroyed by a callback stops its queue.
struct CallFrame {
    id owner;  // the abstraction (or systemA); none once it was destroyed
    CBCall* head;
    CBCall* current;
    CallFrame* outer;
};
static CallFrame* activeCalls;

void forgetOwner(id owner) {
    for (CallFrame* f = activeCalls; f; f = f->outer)
        if (f->owner == owner) f->owner = nullptr;
}

// Unlinks and frees every entry of *head for er, except spare.
static void strip(CBCall** head, EventReceptor* er, CBCall* spare) {
    for (CBCall** at = head; *at;) {
        CBCall* e = *at;
        if (e->receptor == er && e != spare) {
            forgetQueueIndex();
            *at = e->next;
            e->next = nullptr;
            deleteCalls(e);
        } else {
            at = &e->next;
        }
    }
}

void unqueue(id owner, CBCall** cbacks, EventReceptor* er) {
    strip(cbacks, er, nullptr);
    for (CallFrame* f = activeCalls; f; f = f->outer)
        if (f->owner == owner) strip(&f->head, er, f->current);
}

// Queue entry construction: ascending by priority. Among equal priorities the first entry stays
// first and each later one goes directly before the existing entries of its priority, except
// that one equal to the head's goes directly after the head.
//
// The queue being built keeps an index of its priority groups (the last entry of each), so an
// entry finds its place without walking the queue. Any other change to a queue drops the index;
// it is rebuilt by one walk, and with more distinct priorities than it holds the walk is per entry.
struct QueueIndex {
    static constexpr int kGroups = 16;
    CBCall** queue;  // the queue described; none: no index
    int count;
    int32_t priority[kGroups];  // ascending
    CBCall* last[kGroups];      // the last entry of each group
};
static QueueIndex queueIndex;

static void forgetQueueIndex() { queueIndex.queue = nullptr; }

static bool rebuildQueueIndex(CBCall** queue) {
    queueIndex.queue = nullptr;
    queueIndex.count = 0;
    for (CBCall* e = *queue; e; e = e->next) {
        int32_t p = e->receptor->priority;
        if (queueIndex.count == 0 || queueIndex.priority[queueIndex.count - 1] != p) {
            if (queueIndex.count == QueueIndex::kGroups) return false;
            queueIndex.priority[queueIndex.count++] = p;
        }
        queueIndex.last[queueIndex.count - 1] = e;
    }
    queueIndex.queue = queue;
    return true;
}

static void insertGroup(int at, int32_t p, CBCall* e) {
    for (int i = queueIndex.count; i > at; --i) {
        queueIndex.priority[i] = queueIndex.priority[i - 1];
        queueIndex.last[i] = queueIndex.last[i - 1];
    }
    queueIndex.priority[at] = p;
    queueIndex.last[at] = e;
    ++queueIndex.count;
}

static void enqueueWalking(CBCall** queue, CBCall* e, int32_t p) {
    CBCall* head = *queue;
    if (head->receptor->priority > p) {
        e->next = head;
        *queue = e;
        return;
    }
    CBCall* previous = head;
    CBCall* current = head;
    while (current && current->receptor->priority < p) {
        previous = current;
        current = current->next;
    }
    e->next = previous->next;
    previous->next = e;
}

void enqueue(CBCall** queue, EventReceptor* r, bool positive) {
    CBCall* e = newCall();
    e->receptor = r;
    e->target = positive ? r->cbobject : r->cbobjectnot;
    e->selector = positive ? r->cbmessage : r->cbmessagenot;
    const int32_t p = r->priority;
    CBCall* head = *queue;
    if (!head) {
        *queue = e;
        queueIndex.queue = queue;
        queueIndex.count = 1;
        queueIndex.priority[0] = p;
        queueIndex.last[0] = e;
        return;
    }
    if ((queueIndex.queue != queue && !rebuildQueueIndex(queue)) ||
        (queueIndex.count == QueueIndex::kGroups)) {
        forgetQueueIndex();
        enqueueWalking(queue, e, p);
        return;
    }
    int g = 0;
    while (g < queueIndex.count && queueIndex.priority[g] < p) ++g;
    if (g == 0 && queueIndex.priority[0] > p) {  // before the head
        e->next = head;
        *queue = e;
        insertGroup(0, p, e);
    } else if (g == 0) {  // the head's priority: directly after the head
        e->next = head->next;
        head->next = e;
        if (queueIndex.last[0] == head) queueIndex.last[0] = e;
    } else {  // after the last entry of lower priority, before the entries of its own
        CBCall* previous = queueIndex.last[g - 1];
        e->next = previous->next;
        previous->next = e;
        if (g == queueIndex.count || queueIndex.priority[g] != p) insertGroup(g, p, e);
    }
}

// Calls the queue at *cbacks with (value, owner, receiver, receptor), then deletes it.
void runQueue(id owner, CBCall** cbacks, int32_t value, CBCall** protectedEntry) {
    CallFrame f{owner, *cbacks, nullptr, activeCalls};
    *cbacks = nullptr;
    if (!f.head) return;
    activeCalls = &f;
    CBCall* outerEntry = *protectedEntry;
    for (CBCall* e = f.head; e && f.owner;) {
        f.current = e;
        *protectedEntry = e;
        EventReceptor* r = e->receptor;
        Value args[4] = {Value(value), Value(owner), Value(r->receiver), Value(r)};
        objc_msgSendv(e->target, e->selector, args, 4);
        e = e->next;  // read after the call: entries destroyed meanwhile are already unlinked
    }
    activeCalls = f.outer;
    *protectedEntry = outerEntry;
    deleteCalls(f.head);
}

}  // namespace kaleon::callbacks
