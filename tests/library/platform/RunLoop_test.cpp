/*
 * Checks the run loop's timers, descriptor watches and quitting with real time, pipes and a second
 * thread. Each test has a loop of its own and drives it either with run, which lasts until a quit,
 * or with runOnce, which makes one pass with a time limit.
 */
#include <kaleon/platform/RunLoop.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

using kaleon::RunLoop;

TEST(RunLoop, TimersFireInDueOrderAndRepeatUntilQuit) {
    RunLoop loop;
    std::vector<std::string> fired;
    loop.addTimer(0.0, 0.001, [&] { fired.push_back("often"); });
    loop.addTimer(0.03, 10.0, [&] {
        fired.push_back("later");
        loop.quit();
    });
    loop.run();
    // At least two rounds of the 1 ms timer before the one at 30 ms.
    ASSERT_GE(fired.size(), 3u);
    EXPECT_EQ(fired.front(), "often");
    EXPECT_EQ(fired.back(), "later");
    EXPECT_EQ(std::count(fired.begin(), fired.end(), "later"), 1);
    EXPECT_FALSE(loop.running());
}

TEST(RunLoop, TimerRemovedFromItsOwnCallbackFiresNoMore) {
    RunLoop loop;
    int count = 0, id = 0;
    // The callback holds id by reference; it is assigned before run starts, so the right timer is
    // removed.
    id = loop.addTimer(0.0, 0.001, [&] {
        ++count;
        loop.removeTimer(id);
    });
    // Leaves 20 ms in which a timer that was not removed would fire again.
    loop.addTimer(0.02, 0, [&] { loop.quit(); });  // an interval of 0 fires once
    loop.run();
    EXPECT_EQ(count, 1);
}

TEST(RunLoop, WatchCallsBackWhenItsDescriptorIsReadable) {
    RunLoop loop;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string got;
    int watch = loop.addWatch(fds[0], [&] {
        char buf[16];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        if (got == "ping") loop.quit();
    });
    // Writes from inside the loop, so the data arrives while it is running.
    loop.addTimer(0.0, 0, [&] { ASSERT_EQ(write(fds[1], "ping", 4), 4); });
    loop.run();
    EXPECT_EQ(got, "ping");

    // Removed: data that arrives later is no longer delivered.
    loop.removeWatch(watch);
    ASSERT_EQ(write(fds[1], "more", 4), 4);
    loop.runOnce(0.01);
    EXPECT_EQ(got, "ping");
    close(fds[0]);
    close(fds[1]);
}

// A connection that buffers its input (as Xlib does) is served without its descriptor being readable.
TEST(RunLoop, PendingInputIsServedWithoutWaiting) {
    RunLoop loop;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int buffered = 3, served = 0;
    // Nothing is written to the pipe; the second function alone reports input, for three passes.
    loop.addWatch(fds[0], [&] { --buffered, ++served; }, [&] { return buffered > 0; });
    loop.runOnce(5.0);
    loop.runOnce(5.0);
    loop.runOnce(5.0);
    EXPECT_EQ(served, 3);
    close(fds[0]);
    close(fds[1]);
}

TEST(RunLoop, QuitFromAnotherThreadWakesTheLoop) {
    RunLoop loop;
    // Waits for the loop to start, as an earlier quit would end the run without waking anything.
    std::thread other([&] {
        while (!loop.running()) std::this_thread::yield();
        loop.quit();
    });
    loop.run();  // no timers, no watches: only the quit can end this
    other.join();
    EXPECT_FALSE(loop.running());
}

TEST(RunLoop, QuitBeforeRunEndsTheNextRunAtOnce) {
    RunLoop loop;
    int fired = 0;
    loop.addTimer(0.0, 0.001, [&] { ++fired; });
    loop.quit();
    loop.run();
    // The quit came first, so even a timer due at once does not fire.
    EXPECT_EQ(fired, 0);
    loop.addTimer(0.005, 0, [&] { loop.quit(); });
    loop.run();  // the earlier quit was used up
    EXPECT_GT(fired, 0);
}

TEST(RunLoop, WatchOnAClosedDescriptorIsDropped) {
    RunLoop loop;
    // Takes the lowest free number from 900 up.
    int high = fcntl(0, F_DUPFD, 900);  // a number nothing else will be given meanwhile
    ASSERT_GE(high, 900);
    close(high);
    int called = 0;
    loop.addWatch(high, [&] { ++called; });
    testing::internal::CaptureStdout();
    loop.runOnce(0.0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(called, 0);
    EXPECT_NE(out.find("not open"), std::string::npos) << out;
    testing::internal::CaptureStdout();
    loop.runOnce(0.0);
    // A silent second pass shows that the watch was dropped, not reported again.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
