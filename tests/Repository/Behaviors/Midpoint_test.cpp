// The centring behavior loaded as a module and acting through the organize walk.
#include <kaleon/Kaleon.h>
#include <gtest/gtest.h>

#include "../../../Repository/Behaviors/Midpoint/Midpoint.h"

namespace {

// A construct with a width and height of its own.
struct Box : Construct {
    KALEON_OBJECT(Box, Construct);
    float w, h;
    // Reads the field at each call, so a test resizes the box just by assigning w.
    float Width() { return w; }
    float Height() { return h; }
};

}  // namespace

KALEON_CLASS(Box) { cls.ivar("w", &Box::w).ivar("h", &Box::h).method<&Box::Width>(Width_).method<&Box::Height>(Height_); }

namespace {

// Each test gets a 100 by 40 box and an unattached behavior looked up by name from the loaded
// module. Teardown releases only the box, which takes an attached behavior with it; a test that
// never attaches the behavior has to release it itself.
class MidpointModule : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SetRepository(KALEON_BUILD_REPOSITORY);
        testing::internal::CaptureStdout();
        ASSERT_NE(LoadObject("Midpoint/Midpoint.dylib"), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "init Midpoint\n");
    }
    void SetUp() override {
        box = kaleon::make<Box>();
        box->w = 100;
        box->h = 40;
        // A depth that is neither 0 nor the centre set later, so any write to posz would show.
        box->posz = 7;
        centre = static_cast<Midpoint*>(send(objc_getClass("Midpoint"), new_));
        ASSERT_NE(centre, nullptr);
    }
    void TearDown() override { send(box, release_); }
    void frame() { send(box, OrganizeAll_); }

    Box* box = nullptr;
    Midpoint* centre = nullptr;
};

TEST_F(MidpointModule, CentresAndFollowsTheSizeKeepingOthersMoves) {
    send(centre, setcenterx_, 0.0f);
    send(centre, setcentery_, 10.0f);
    send(centre, setcenterz_, 50.0f);
    ASSERT_TRUE(send(box, AddBehavior_, static_cast<Behavior*>(centre)));
    frame();
    // The position is the centre minus half the size: 0 - 100 / 2 here, and 10 - 40 / 2 for y.
    EXPECT_FLOAT_EQ(box->posx, -50);
    EXPECT_FLOAT_EQ(box->posy, -10);
    box->w = 120;
    frame();
    EXPECT_FLOAT_EQ(box->posx, -60);
    box->posx += 10;  // dragged
    frame();
    // The drag from -60 to -50 survives the next pass as an offset of 10 instead of being pulled
    // back.
    EXPECT_FLOAT_EQ(box->posx, -50);
    send(centre, setcenterx_, 5.0f);
    frame();
    // New centre 5, minus half of 120, plus the dragged 10.
    EXPECT_FLOAT_EQ(box->posx, -45);
    EXPECT_FLOAT_EQ(box->posz, 7);  // never moves
}

TEST_F(MidpointModule, RefusesWhatIsNotAConstruct) {
    NSObject* stranger = kaleon::make<NSObject>();
    // The cast only gets past the compiler; the object's class has to be checked at run time,
    // before anything is bound or any clamp is made.
    EXPECT_FALSE(send(centre, Set_, reinterpret_cast<Construct*>(stranger)));
    EXPECT_EQ(centre->passive, nullptr);
    EXPECT_EQ(centre->Cx, nullptr);
    send(stranger, release_);
    // Never attached to the box, so nothing else would release it.
    send(centre, release_);
}

TEST_F(MidpointModule, RebindingReplacesTheClampsAndReleasesThemAtTheEnd) {
    int64_t clamps = kaleon::classOf<Clamp>()->liveInstances;
    ASSERT_TRUE(send(box, AddBehavior_, static_cast<Behavior*>(centre)));
    send(box, ResetBehaviors_);  // Set: again
    // Binding twice must leave three clamps, not six: the earlier set is dropped when the new one
    // is made.
    EXPECT_EQ(kaleon::classOf<Clamp>()->liveInstances, clamps + 3);
    send(box, DeleteAllBehaviors_);
    EXPECT_EQ(kaleon::classOf<Clamp>()->liveInstances, clamps);
}

TEST_F(MidpointModule, ACopyKeepsTheCentreAndRebindsToTheCopy) {
    NSAutoreleasePool* pool = kaleon::make<NSAutoreleasePool>();
    send(centre, setcenterx_, 20.0f);
    ASSERT_TRUE(send(box, AddBehavior_, static_cast<Behavior*>(centre)));
    frame();
    box->posx += 10;  // dragged: an offset the copy keeps
    frame();
    // 20 - 50 + 10, the state that is copied next.
    ASSERT_FLOAT_EQ(box->posx, -20);
    Box* copy = static_cast<Box*>(Copy(box));
    ASSERT_NE(copy, nullptr);
    auto* copied = static_cast<Midpoint*>(copy->behaviors);
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, centre);
    EXPECT_EQ(copied->passive, copy);
    EXPECT_FLOAT_EQ(copied->centerx, 20);
    ASSERT_NE(copied->Cx, nullptr);
    // Staying at -20 needs the width, the centre and the offset of 10 all carried over; losing the
    // offset would give -30.
    send(copy, OrganizeAll_);  // where it was saved: nothing moves
    EXPECT_FLOAT_EQ(copy->posx, -20);
    copy->w = 120;
    send(copy, OrganizeAll_);
    // 20 - 60 + 10, so the offset still applies after the copy is resized.
    EXPECT_FLOAT_EQ(copy->posx, -30);
    EXPECT_FLOAT_EQ(box->posx, -20);  // the original is not touched
    send(copy, release_);
    send(pool, release_);
}

}  // namespace
