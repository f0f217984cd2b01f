// Timers stepped by a driven clock: creation, the three kinds of step, wraps, killing, and
// destruction from inside a completion message.
#include <kaleon/Kaleon.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace {

// The time the library sees through drivenClock. It moves only when a test sets it, so progress
// values are exact and don't depend on how fast the machine runs.
TimeStamp now;
TimeStamp drivenClock() { return now; }

// Something that owns floats and hears completions.
struct Holder : NSObject {
    KALEON_OBJECT(Holder, NSObject);
    float x, y;
    int completions;
    Timer* releaseOnCompletion;  // released by the completion message
    float* killOnCompletion;     // KillTimers'd by the completion message
    void done(Timer*) {
        ++completions;
        if (releaseOnCompletion) send(releaseOnCompletion, release_);
        if (killOnCompletion) KillTimers(killOnCompletion);
    }
};

}  // namespace

// The registered names matter: KillTimers(holder, "x") finds the float by its ivar name, and
// timers send their completion by the selector done:.
KALEON_CLASS(Holder) {
    cls.ivar("x", &Holder::x).ivar("y", &Holder::y).ivar("completions", &Holder::completions).handler<&Holder::done>("done:");
}

namespace {

const SEL done = sel_registerName("done:");

class Timers : public ::testing::Test {
protected:
    // The clock is installed and set to 100 s before InitTimers, so nothing starts from the real
    // time. The live count taken last is the baseline for the leak check in TearDown.
    void SetUp() override {
        SetWallClockSource(drivenClock);
        at(100, 0);
        InitTimers();
        holder = kaleon::make<Holder>();
        liveTimers = kaleon::classOf<Timer>()->liveInstances;
    }
    // Timers point into the holder's floats, so they are cleaned before the holder is released. A
    // leaked timer would leave the live count above the baseline, and one freed twice would push
    // it below.
    void TearDown() override {
        CleanTimers(holder);
        EXPECT_EQ(FirstTimer(), nullptr);
        EXPECT_EQ(kaleon::classOf<Timer>()->liveInstances, liveTimers);  // every timer freed exactly once
        send(holder, release_);
        SetWallClockSource(nullptr);
    }
    static void at(int32_t sec, int32_t usec) { now = {sec, usec}; }
    // The clock is set first, because IncrementTimers measures progress against it.
    static void frameAt(int32_t sec, int32_t usec) {
        at(sec, usec);
        IncrementTimers();
    }
    // The holder is both the owner of the float and the object told of the completion, so
    // CleanTimers(holder) reaches these timers on either ground.
    Timer* oneShot(float* target, float destination, const Message<float(float)>& curve, float time, char flags = 0) {
        return send(kaleon::classOf<Timer>(), Object_Data_Destination_Method_Time_CallbackObject_Callback_Flags_,
                    holder, target, destination, curve.sel, time, holder, done, flags);
    }
    static size_t liveCount() {
        size_t n = 0;
        for (Timer* t = FirstTimer(); t; t = t->next) ++n;
        return n;
    }

    Holder* holder;
    int64_t liveTimers;
};

// Half of the 1 s duration has passed at 100.5, so x is 5. The frame at 101.1 is past the end and
// lands on 10 without overshooting, completes once and removes the timer.
TEST_F(Timers, ATimerMadeAfterThePassWaitsForTheNextFrame) {
    frameAt(100, 0);
    oneShot(&holder->x, 10, linear_, 1.0f);  // same instant as the pass that already ran
    frameAt(100, 500000);
    EXPECT_FLOAT_EQ(holder->x, 5);  // pLast was 0
    frameAt(101, 100000);
    EXPECT_FLOAT_EQ(holder->x, 10);
    EXPECT_EQ(holder->completions, 1);
    EXPECT_EQ(FirstTimer(), nullptr);
}

// A duration of zero has to count as finished at once: x goes from 3 to 8 on the first pass
// although no time has gone by.
TEST_F(Timers, TimeZeroJumpsOnItsFirstStepEvenAtItsOwnInstant) {
    holder->x = 3;
    oneShot(&holder->x, 8, linear_, 0);
    frameAt(100, 0);  // progress 0/0 would be NaN
    EXPECT_FLOAT_EQ(holder->x, 8);
    EXPECT_EQ(holder->completions, 1);
    EXPECT_EQ(FirstTimer(), nullptr);
}

// Each step adds a change to the float, so rounding or a curve's shape could leave it off the
// mark. For each curve listed, the changes from 2 must add up to 5 once the second is over, within
// 1e-5.
TEST_F(Timers, RelativeCurvesEndAtTheDestination) {
    for (const Message<float(float)>* curve : {&linear_, &sinusodalcurveup_, &hyperbolic_, &sinusodalbump_,
                                               &triangular_, &accelaration_}) {
        SCOPED_TRACE(sel_getName(curve->sel));
        // Each curve starts again from the same instant, or the previous round's 101.2 would carry
        // over.
        at(100, 0);
        InitTimers();
        holder->x = 2;
        oneShot(&holder->x, 7, *curve, 1.0f);
        for (int32_t usec : {300000, 600000, 900000}) frameAt(100, usec);
        EXPECT_NE(FirstTimer(), nullptr);
        frameAt(101, 200000);
        EXPECT_NEAR(holder->x, 7, 1e-5);
        EXPECT_EQ(FirstTimer(), nullptr);
    }
}

// At 100.5 the float is 5, and Readjust_ makes that the new start with the full second still to
// run. At 101.0 half of the remaining 5 is added, giving 7.5, and the end moves to 101.5.
TEST_F(Timers, ReadjustRestartsTheFullDurationFromTheValueReached) {
    Timer* t = oneShot(&holder->x, 10, linear_, 1.0f);
    frameAt(100, 500000);
    ASSERT_FLOAT_EQ(holder->x, 5);
    send(t, Readjust_, 10.0f);
    EXPECT_FLOAT_EQ(t->start, 5);
    EXPECT_EQ(t->cumadded, 0);
    frameAt(101, 0);
    EXPECT_FLOAT_EQ(holder->x, 7.5f);
    TimeStamp end;
    send(t, finishTimestamp_, &end);
    EXPECT_EQ(end.tv_sec, 101);
    EXPECT_EQ(end.tv_usec, 500000);
    frameAt(101, 600000);
    EXPECT_FLOAT_EQ(holder->x, 10);
}

// Each period adds 1. After 0.35 s that is three whole periods and a half, so x is 3.5 with three
// completions. The start frame moves on by one period only, so the next step measures 0.3 s from
// 100.1 and reports two more.
TEST_F(Timers, ALoopShorterThanAFrameWrapsSeveralTimesInOneStep) {
    Timer* t = send(kaleon::classOf<Timer>(), Object_Data_Destination_Method_Start_Time_CallbackObject_Callback_Flags_,
                    holder, &holder->x, 1.0f, linear_.sel, 0.0f, 0.1f, holder, done, char(TimerLoop));
    frameAt(100, 0);
    frameAt(100, 350000);  // 3.5 periods
    EXPECT_FLOAT_EQ(holder->x, 3.5f);
    EXPECT_EQ(holder->completions, 3);
    EXPECT_EQ(t->startframe.tv_sec, 100);
    EXPECT_EQ(t->startframe.tv_usec, 100000);  // one period, whatever the wraps
    frameAt(100, 400000);
    EXPECT_EQ(holder->completions, 5);
    EXPECT_EQ(FirstTimer(), t);  // loops never finish by themselves
}

TEST_F(Timers, ImmediateAndSnapTimers) {
    holder->x = 1;
    send(kaleon::classOf<Timer>(), Object_Data_Destination_Method_Flags_, holder, &holder->x, 4.0f, linear_.sel,
         char(TimerImmediate));
    frameAt(100, 0);
    EXPECT_FLOAT_EQ(holder->x, 4);
    holder->x += 1;  // someone else's change stays: later steps add 0
    frameAt(100, 10);
    EXPECT_FLOAT_EQ(holder->x, 5);
    // With TimerSnap the value is set and not added: y is 0 when the timer is made and -3 when it
    // steps, so adding the change of 9 would give 6, while the result is 9.
    send(kaleon::classOf<Timer>(), Object_Data_Destination_Method_Flags_, holder, &holder->y, 9.0f, linear_.sel,
         char(TimerImmediate | TimerSnap));
    holder->y = -3;
    frameAt(100, 20);
    EXPECT_FLOAT_EQ(holder->y, 9);  // pinned
}

// The second timer on x removes the first and goes to the end of the list. The timer on y keeps
// its place and is now at the head, since replacing looks only at timers on the same float.
TEST_F(Timers, ReplaceLeavesOnlyTheNewestTimerOnAFloat) {
    oneShot(&holder->x, 5, linear_, 1, TimerReplace);
    oneShot(&holder->y, 5, linear_, 1);
    Timer* second = oneShot(&holder->x, 9, linear_, 1, TimerReplace);
    ASSERT_EQ(liveCount(), 2u);
    EXPECT_EQ(FirstTimer()->data, &holder->y);
    EXPECT_EQ(FirstTimer()->next, second);
}

// The finishing timer stands between two others in the list, and its completion removes all three.
// The pass must therefore survive losing the current timer, the one before it and the one it would
// visit next.
TEST_F(Timers, CompletionMayReleaseItsOwnTimerAndKillOthers) {
    Timer* doomed = oneShot(&holder->y, 5, linear_, 10);
    Timer* first = oneShot(&holder->x, 5, linear_, 0.1f);
    Timer* later = oneShot(&holder->y, 6, linear_, 10);
    (void)doomed;
    (void)later;
    holder->releaseOnCompletion = first;  // released during its own step; freed after it
    holder->killOnCompletion = &holder->y;
    // Only the 0.1 s timer is due at 100.2, so there is one completion; the two timers on y are
    // killed and never complete.
    frameAt(100, 200000);
    EXPECT_EQ(holder->completions, 1);
    EXPECT_EQ(FirstTimer(), nullptr);
    // TearDown checks that every timer was freed exactly once.
}

// The marker is a NaN, and NaN never equals itself, so it can only be recognised by its bits. A
// NaN one bit away is kept as the literal start value.
TEST_F(Timers, StartTakesTheFloatOnlyForTheExactMarkerPattern) {
    holder->x = 6;
    Timer* marker = send(kaleon::classOf<Timer>(), Object_Data_Destination_Method_Start_Flags_, holder, &holder->x,
                         1.0f, linear_.sel, std::bit_cast<float>(0x7FC00000u), char(0));
    EXPECT_FLOAT_EQ(marker->start, 6);
    Timer* literal = send(kaleon::classOf<Timer>(), Object_Data_Destination_Method_Start_Flags_, holder, &holder->x,
                          1.0f, linear_.sel, std::bit_cast<float>(0x7FC00001u), char(0));
    EXPECT_EQ(std::bit_cast<uint32_t>(literal->start), 0x7FC00001u);
}

// Three refusals: no owner, a loop with a period of zero, and no curve. Each answers null and
// writes a line to stderr. Zero time is refused only for the loop here; a one-shot of zero time is
// valid and jumps.
TEST_F(Timers, RefusedTimersAreNeverScheduled) {
    Class timer = kaleon::classOf<Timer>();
    testing::internal::CaptureStderr();
    EXPECT_EQ(send(timer, Object_Data_Destination_Method_Time_Flags_, nullptr, &holder->x, 1.0f, linear_.sel, 1.0f,
                   char(0)),
              nullptr);
    EXPECT_EQ(send(timer, Object_Data_Destination_Method_Time_Flags_, holder, &holder->x, 1.0f, linear_.sel, 0.0f,
                   char(TimerLoop)),
              nullptr);
    EXPECT_EQ(send(timer, Object_Data_Destination_Method_Time_Flags_, holder, &holder->x, 1.0f, nullptr, 1.0f, char(0)),
              nullptr);
    std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("Can't make a timer without a Construct* for a dataspace."), std::string::npos);
    EXPECT_NE(lines.find("period"), std::string::npos);
    EXPECT_NE(lines.find("without a curve"), std::string::npos);
    EXPECT_EQ(FirstTimer(), nullptr);
}

TEST_F(Timers, KillingByVariableNameAndCleaningByObject) {
    oneShot(&holder->x, 1, linear_, 1);
    oneShot(&holder->y, 1, linear_, 1);
    // A name that matches no ivar kills nothing.
    KillTimers(holder, "nonexistent");
    EXPECT_EQ(liveCount(), 2u);
    KillTimers(holder, "x");
    ASSERT_EQ(liveCount(), 1u);
    EXPECT_EQ(FirstTimer()->data, &holder->y);

    // A delay timer whose completion object is someone else is cleaned by either object.
    Holder* listener = kaleon::make<Holder>();
    send(kaleon::classOf<Timer>(), Object_Time_CallbackObject_Callback_Flags_, holder, 0.5f, listener, done, char(0));
    // The delay timer belongs to holder but would message listener, so it must go before listener
    // is released. The timer on y has nothing to do with listener and stays.
    CleanTimers(listener);
    EXPECT_EQ(liveCount(), 1u);
    send(listener, release_);
}

}  // namespace
