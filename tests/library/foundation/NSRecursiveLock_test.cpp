/*
 * Exercises the lock from the test's thread and from short-lived helper threads, since ownership
 * and nesting can be seen only from both sides. Each helper is joined before its result is read.
 */
#include <kaleon/foundation/NSRecursiveLock.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Uses tryLock_, so a held lock gives false instead of blocking the test. The unlock happens on
// the thread that took the lock, which leaves it free again for the caller.
bool takenByAnotherThread(NSRecursiveLock* lock) {
    bool taken = false;
    std::thread([&] {
        taken = send(lock, tryLock_);
        if (taken) send(lock, unlock_);
    }).join();
    return taken;
}

TEST(NSRecursiveLock, HolderMayLockAgainAndOthersWaitForTheLastUnlock) {
    NSRecursiveLock* lock = kaleon::make<NSRecursiveLock>();
    send(lock, lock_);
    send(lock, lock_);
    // A successful tryLock_ adds a level like lock_, so the depth is now 3 and three unlocks are
    // needed.
    EXPECT_TRUE(send(lock, tryLock_));
    EXPECT_FALSE(takenByAnotherThread(lock));
    send(lock, unlock_);
    send(lock, unlock_);
    EXPECT_FALSE(takenByAnotherThread(lock));
    send(lock, unlock_);
    EXPECT_TRUE(takenByAnotherThread(lock));
    send(lock, release_);
}

TEST(NSRecursiveLock, LockWaitsForAnotherHolder) {
    NSRecursiveLock* lock = kaleon::make<NSRecursiveLock>();
    send(lock, lock_);
    bool inside = false;
    std::thread other([&] {
        send(lock, lock_);
        inside = true;
        send(lock, unlock_);
    });
    // Gives the other thread time to reach lock_. The flag needs no atomic: it is written under
    // the lock, and read here while this thread holds it or after the join.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(inside);
    send(lock, unlock_);
    other.join();
    EXPECT_TRUE(inside);
    send(lock, release_);
}

TEST(NSRecursiveLock, UnlockByANonHolderIsRefused) {
    NSRecursiveLock* lock = kaleon::make<NSRecursiveLock>();
    testing::internal::CaptureStdout();
    send(lock, unlock_);  // nobody holds it
    send(lock, lock_);
    std::thread([&] { send(lock, unlock_); }).join();  // another thread holds it
    std::string out = testing::internal::GetCapturedStdout();
    // Each refused unlock prints one line on standard output, so two are expected.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    EXPECT_FALSE(takenByAnotherThread(lock)) << "a refused unlock freed the lock";
    // One unlock suffices, which shows that the refused calls left the depth at 1.
    send(lock, unlock_);
    EXPECT_TRUE(takenByAnotherThread(lock));
    send(lock, release_);
}

}  // namespace
