// Clamps and slides moving a float by the changes of what they are fed.
#include <kaleon/Kaleon.h>
#include <gtest/gtest.h>

namespace {

// The time given to the library; slides progress only when a test moves it and runs a pass.
TimeStamp now;
TimeStamp drivenClock() { return now; }

class Interactors : public ::testing::Test {
protected:
    void SetUp() override {
        SetWallClockSource(drivenClock);
        now = {50, 0};
        InitTimers();
        owner = kaleon::make<NSAutoreleasePool>();  // any object will do as the float's owner
    }
    // Every slide must have finished or been released by now, since a timer left behind would
    // still point at this fixture's float.
    void TearDown() override {
        EXPECT_EQ(FirstTimer(), nullptr);
        send(owner, release_);
        SetWallClockSource(nullptr);
    }
    static void frameAt(int32_t sec, int32_t usec) {
        now = {sec, usec};
        IncrementTimers();
    }
    // The caller owns the result and must release it. The cast is needed because the init message
    // answers a plain id.
    template <class T>
    T* make(float* target) {
        return static_cast<T*>(send(kaleon::alloc<T>(), init_Data_, owner, target));
    }

    id owner;
    float target = 0;
};

// Feeding 5 twice adds 5 and then 0. With the outside offset the float is 105, and feeding 7 adds
// 2. Feeds while disabled are not remembered, so 25 adds 25 - 7 = 18, giving 125.
TEST_F(Interactors, ClampAddsOnlyTheChangeOfItsFeed) {
    Clamp* clamp = make<Clamp>(&target);
    send(clamp, Feed_, 5.0f);
    send(clamp, Feed_, 5.0f);  // same value: no move
    EXPECT_FLOAT_EQ(target, 5);
    target += 100;  // someone else's offset is kept
    send(clamp, Feed_, 7.0f);
    EXPECT_FLOAT_EQ(target, 107);

    clamp->enable = false;
    send(clamp, Feed_, 10.0f);
    send(clamp, Feed_, 20.0f);
    EXPECT_FLOAT_EQ(target, 107);
    clamp->enable = true;
    send(clamp, Feed_, 25.0f);  // catches up from the last value applied, 7
    EXPECT_FLOAT_EQ(target, 125);
    send(clamp, release_);
}

TEST_F(Interactors, InitialValuesAndChains) {
    int64_t live = kaleon::classOf<Clamp>()->liveInstances;
    Clamp* clamp = static_cast<Clamp*>(send(kaleon::alloc<Clamp>(), init_Data_InitialValue_, owner, &target, 3.0f));
    EXPECT_FLOAT_EQ(target, 3);
    EXPECT_FLOAT_EQ(clamp->value, 3);
    // Moves the reference to 10 without touching the float, so feeding 12 adds only 2 to the 3
    // already there.
    send(clamp, clampfrom_, 10.0f);
    send(clamp, Feed_, 12.0f);
    EXPECT_FLOAT_EQ(target, 5);

    clamp->next = make<Clamp>(&target);
    clamp->next->next = make<Clamp>(&target);
    // One message releases the whole chain of three, linked through next.
    send(clamp, chainrelease_);
    EXPECT_EQ(kaleon::classOf<Clamp>()->liveInstances, live);
}

TEST_F(Interactors, SlideTurnsWithoutAJumpAndRestartsItsFifthOfASecond) {
    Slide* slide = make<Slide>(&target);
    send(slide, Feed_, 10.0f);
    ASSERT_NE(slide->tima, nullptr);
    frameAt(50, 100000);
    EXPECT_FLOAT_EQ(target, 5);
    send(slide, Feed_, 20.0f);  // turn: from 5 towards 20 over a full 0.2 s from now
    EXPECT_FLOAT_EQ(target, 5);
    frameAt(50, 200000);
    EXPECT_FLOAT_EQ(target, 12.5f);
    frameAt(50, 310000);
    EXPECT_FLOAT_EQ(target, 20);
    EXPECT_EQ(slide->tima, nullptr);  // the completion cleared it
    send(slide, release_);
}

// Feeding the same destination at 50.15 leaves the start frame alone, so the slide is over by
// 50.2. A restart would still be on its way at 50.21.
TEST_F(Interactors, SlideFedItsDestinationAgainKeepsGoing) {
    Slide* slide = make<Slide>(&target);
    send(slide, Feed_, 10.0f);
    TimeStamp started = slide->tima->startframe;
    frameAt(50, 100000);
    now = {50, 150000};
    send(slide, Feed_, 10.0f);
    EXPECT_EQ(slide->tima->startframe.tv_usec, started.tv_usec);
    frameAt(50, 210000);
    EXPECT_FLOAT_EQ(target, 10);
    send(slide, release_);
}

TEST_F(Interactors, DestroyingOrDisablingASlideStopsItWhereItIs) {
    Slide* slide = make<Slide>(&target);
    send(slide, Feed_, 10.0f);
    frameAt(50, 100000);
    send(slide, release_);  // kills its timer
    frameAt(50, 300000);
    EXPECT_FLOAT_EQ(target, 5);

    Slide* other = make<Slide>(&target);
    // A new slide starts from the value the float holds, 5, so halfway to 0 it is 2.5.
    send(other, Feed_, 0.0f);
    frameAt(50, 400000);
    EXPECT_FLOAT_EQ(target, 2.5f);
    other->enable = false;
    // A feed to a disabled slide starts nothing and also drops the running timer, leaving the
    // float at 2.5.
    send(other, Feed_, 1.0f);
    EXPECT_EQ(other->tima, nullptr);
    frameAt(50, 500000);
    EXPECT_FLOAT_EQ(target, 2.5f);
    send(other, release_);
}

}  // namespace
