// The callback queue of a dispatch (CallbackQueue.cpp), for the abstractions' dispatch.
//
// An abstraction's queue is built by enqueue while the evaluations run, ascending by priority
// (among equal priorities the first entry stays first and each later one goes directly before the
// entries of its priority, except that one equal to the head's goes directly after the head),
// then called by runQueue with (value, owner, receiver, receptor) and recycled. A callback that
// dispatches again builds a queue of its own; receptors destroyed by a callback leave every queue
// in progress of their abstraction except the entry being called; an abstraction destroyed by a
// callback stops its queue.
#pragma once

#include <kaleon/events/Abstraction.h>

#include <cstdint>

namespace kaleon::callbacks {

extern CBCall* currentCBCall;        // the abstraction queue entry being called, or none
extern CBCall* currentSystemCBCall;  // the system queue entry being called, or none

// Adds r's positive or negative callback to the queue at *queue in priority order.
void enqueue(CBCall** queue, EventReceptor* r, bool positive);
// Calls the queue at *cbacks (taking it off), then deletes it. *protectedEntry holds the entry
// being called meanwhile.
void runQueue(id owner, CBCall** cbacks, int32_t value, CBCall** protectedEntry);
// Frees the whole queue from head (the entries are kept for reuse).
void deleteCalls(CBCall* head);
// Removes er's entries from *cbacks and from every queue of owner being called (but the entry
// being called).
void unqueue(id owner, CBCall** cbacks, EventReceptor* er);
// Stops every queue of owner being called (owner is being destroyed).
void forgetOwner(id owner);

}  // namespace kaleon::callbacks
