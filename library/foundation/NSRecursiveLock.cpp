/*
 * A lock that its holding thread may take again, built from a plain mutex, a condition variable,
 * the holder's id and a depth count. The mutex covers only the short updates of that record, not
 * the time a caller holds the lock; waiting threads sleep on the condition variable until the
 * depth is back at 0.
 */
#include <kaleon/foundation/NSRecursiveLock.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

struct NSRecursiveLock::State {
    std::mutex guard;
    std::condition_variable released;
    // Meaningful only while depth is above 0.
    std::thread::id holder;
    unsigned depth = 0;
};

KALEON_CLASS(NSRecursiveLock) {
    cls.method<&NSRecursiveLock::init>(init_)
        .method<&NSRecursiveLock::dealloc>(dealloc_)
        .method<&NSRecursiveLock::lock>(lock_)
        .method<&NSRecursiveLock::unlock>(unlock_)
        .method<&NSRecursiveLock::tryLock>(tryLock_);
}

id NSRecursiveLock::init() {
    state = new State;
    return this;
}

void NSRecursiveLock::dealloc() {
    if (state && state->depth) std::printf("NSRecursiveLock: released while still locked\n");
    delete state;
    state = nullptr;
    sendSuper<NSRecursiveLock>(this, dealloc_);
}

void NSRecursiveLock::lock() {
    if (!state) return;
    std::unique_lock<std::mutex> g(state->guard);
    auto me = std::this_thread::get_id();
    if (state->depth && state->holder == me) {
        ++state->depth;
        return;
    }
    // The wait gives up guard while asleep, so the holder can get in to unlock; the predicate is
    // tested again after each wakeup, since another thread may have taken the lock first.
    state->released.wait(g, [&] { return state->depth == 0; });
    state->holder = me;
    state->depth = 1;
}

bool NSRecursiveLock::tryLock() {
    if (!state) return false;
    std::lock_guard<std::mutex> g(state->guard);
    auto me = std::this_thread::get_id();
    if (state->depth && state->holder != me) return false;
    state->holder = me;
    ++state->depth;
    return true;
}

void NSRecursiveLock::unlock() {
    if (!state) return;
    std::lock_guard<std::mutex> g(state->guard);
    if (state->depth == 0 || state->holder != std::this_thread::get_id()) {
        std::printf("NSRecursiveLock: unlock by a thread that does not hold the lock\n");
        return;
    }
    // After two locks by one thread, the first unlock leaves depth 1 and wakes nobody; the second
    // reaches 0 and wakes one waiter, enough because only one can take the lock.
    if (--state->depth == 0) {
        state->holder = std::thread::id();
        state->released.notify_one();
    }
}
