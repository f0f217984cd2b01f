// A lock that the thread holding it may take again; it is free once every lock has been matched
// by an unlock.
#pragma once

#include <kaleon/runtime/NSObject.h>

struct NSRecursiveLock : NSObject {
    KALEON_OBJECT(NSRecursiveLock, NSObject);

    struct State;
    State* state;  // owned: the holder and its depth (objects hold no members with constructors)

    id init();
    void dealloc();
    void lock();     // waits until this thread holds the lock; does nothing to none
    void unlock();   // gives up one level; prints a line when this thread does not hold it
    bool tryLock();  // takes the lock when it is free or already this thread's; never waits
};

KALEON_MESSAGE(lock_, void(), "lock");
KALEON_MESSAGE(unlock_, void(), "unlock");
KALEON_MESSAGE(tryLock_, bool(), "tryLock");
