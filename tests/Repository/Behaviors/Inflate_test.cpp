// The panel-sizing behavior loaded as a module (with the Panel module it depends on).
#include <kaleon/Kaleon.h>
#include <gtest/gtest.h>

#include "../../../Repository/Behaviors/Inflate/Inflate.h"
#include "../../../Repository/Constructs/Panel/Panel.h"

namespace {

// Checks that a panel's width and height follow the furthest right and bottom edges of its
// children plus a border, recomputed at each organize pass. The module is loaded once for the
// suite, before its class is looked up by name. Every test starts with a fresh 30 by 30 panel and
// an unattached behavior, and must attach that behavior to the panel, because teardown releases
// the panel alone.
class InflateModule : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SetRepository(KALEON_BUILD_REPOSITORY);
        testing::internal::CaptureStdout();
        ASSERT_NE(LoadObject("Inflate/Inflate.dylib"), nullptr);
        // The match is exact, so Panel has to initialise before Inflate and nothing else may be
        // printed while loading.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "init Panel\ninit Inflate\n");
    }
    void SetUp() override {
        panel = panelAt(0, 0, 30, 30);
        inflate = static_cast<Inflate*>(send(objc_getClass("Inflate"), new_));
        ASSERT_NE(inflate, nullptr);
    }
    void TearDown() override { send(panel, release_); }
    static Panel* panelAt(float x, float y, float w, float h) {
        auto* p = static_cast<Panel*>(send(objc_getClass("Panel"), new_));
        send(p, posx_posy_posz_, x, y, 0.0f);
        send(p, w_h_, w, h);
        return p;
    }
    Panel* child(float x, float y, float w, float h) {
        Panel* c = panelAt(x, y, w, h);
        send(panel, AddChild_, static_cast<Construct*>(c));
        return c;
    }
    void frame() { send(panel, OrganizeAll_); }

    Panel* panel = nullptr;
    Inflate* inflate = nullptr;
};

TEST_F(InflateModule, ReachesPastTheChildrenByTheBorder) {
    ASSERT_TRUE(send(panel, AddBehavior_, static_cast<Behavior*>(inflate)));
    child(100, 0, 20, 10);  // reaches x 120
    Panel* tall = child(-5, 10, 10, 30);  // reaches y 40
    child(-50, -50, 10, 10);  // entirely negative: no say
    frame();
    // The furthest edges are 120 and 40, and the untouched border adds 5 to each. The starting
    // size of 30 is replaced, not kept as an offset.
    EXPECT_FLOAT_EQ(panel->width, 125);
    EXPECT_FLOAT_EQ(panel->height, 45);

    panel->width += 7;  // someone else's change stays as an offset
    tall->posx = 200;   // now reaches x 210
    frame();
    // 210 for the moved child, plus border 5, plus the outside change of 7.
    EXPECT_FLOAT_EQ(panel->width, 222);
    send(inflate, setborder_, 1.0f);
    frame();
    EXPECT_FLOAT_EQ(panel->width, 218);
    EXPECT_FLOAT_EQ(panel->height, 41);

    while (panel->childConstruct) send(panel->childConstruct, release_);  // children gone: border by border
    frame();
    // Without children the edge counts as 0, so only border 1 and the kept offset of 7 remain.
    EXPECT_FLOAT_EQ(panel->width, 1 + 7);
    EXPECT_FLOAT_EQ(panel->height, 1);
}

TEST_F(InflateModule, OnlyPanelsAreAccepted) {
    Construct* plain = kaleon::make<Construct>();
    EXPECT_FALSE(send(plain, AddBehavior_, static_cast<Behavior*>(inflate)));
    // A refused attach leaves the behavior unbound, so the same object can still be given to the
    // panel below.
    EXPECT_EQ(inflate->Cw, nullptr);
    int64_t clamps = kaleon::classOf<Clamp>()->liveInstances;
    ASSERT_TRUE(send(panel, AddBehavior_, static_cast<Behavior*>(inflate)));
    // Binding creates two clamps, and they must go when the behavior is deleted, while the panel
    // itself lives on.
    EXPECT_EQ(kaleon::classOf<Clamp>()->liveInstances, clamps + 2);
    send(panel, DeleteAllBehaviors_);
    EXPECT_EQ(kaleon::classOf<Clamp>()->liveInstances, clamps);
    send(plain, release_);
}

TEST_F(InflateModule, ACopyKeepsTheBorderAndRebindsToTheCopy) {
    NSAutoreleasePool* pool = kaleon::make<NSAutoreleasePool>();
    send(inflate, setborder_, 3.0f);
    ASSERT_TRUE(send(panel, AddBehavior_, static_cast<Behavior*>(inflate)));
    child(0, 0, 40, 20);
    frame();
    ASSERT_FLOAT_EQ(panel->width, 43);
    auto* copy = static_cast<Panel*>(Copy(panel));
    ASSERT_NE(copy, nullptr);
    auto* copied = static_cast<Inflate*>(copy->behaviors);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->passive, copy);
    EXPECT_FLOAT_EQ(copied->border, 3);
    send(copy, OrganizeAll_);
    EXPECT_FLOAT_EQ(copy->width, 43);
    EXPECT_FLOAT_EQ(copy->height, 23);
    copy->childConstruct->posx = 10;  // the copy's own child moves: only the copy grows
    send(copy, OrganizeAll_);
    // 10 + 40 + 3 on the copy, while the original's child still ends at 40.
    EXPECT_FLOAT_EQ(copy->width, 53);
    EXPECT_FLOAT_EQ(panel->width, 43);
    send(copy, release_);
    send(pool, release_);
}

}  // namespace
