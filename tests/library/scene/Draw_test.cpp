// The organize and draw walks, rendered headless and read back, and the pick pass.
#include "SceneFixture.h"

#include <string>

KALEON_CLASS(TestQuad) {
    cls.ivar("red", &TestQuad::red)
        .ivar("green", &TestQuad::green)
        .ivar("blue", &TestQuad::blue)
        .ivar("half", &TestQuad::half)
        .method<&TestQuad::Draw>(Draw_)
        .method<&TestQuad::Size>(Width_)
        .method<&TestQuad::Size>(Height_);
}

namespace {

// Draws an encapsulated part from its own Draw:, with one of the two capsule messages.
struct TestOwner : TestQuad {
    KALEON_OBJECT(TestOwner, TestQuad);
    Construct* part;
    int full;

    void Draw(int flag) {
        TestQuad::Draw(flag);
        send(part, full ? EncapsulatedFullDraw_ : EncapsulatedDraw_, flag);
    }
};

// Appends its tag to a trace whenever it organizes.
std::string trace;
struct TestOrganizer : Construct {
    KALEON_OBJECT(TestOrganizer, Construct);
    char tag;
    void Organize() { trace += tag; }
};

}  // namespace

KALEON_CLASS(TestOwner) {
    cls.ivar("part", &TestOwner::part).ivar("full", &TestOwner::full).method<&TestOwner::Draw>(Draw_);
}
KALEON_CLASS(TestOrganizer) {
    cls.ivar("tag", &TestOrganizer::tag).method<&TestOrganizer::Organize>(Organize_);
}

namespace {

// At depth 100 the default environment (fov 90, 700 pixels) shows 3.5 pixels per unit.
constexpr int px(float units) { return static_cast<int>(units * 3.5f); }

class DrawWalk : public Scene {
protected:
    // root (red, at z = -100)
    //   a: posx 50 (blue)
    //   b: thetaposz 90, posx 50 (green): the swing moves it above the root
    //   c: posx -50, thetaz 90 (no drawing)
    //     d: posx 20 (yellow, small): c's own turn sends it up from c
    //   g: posy -50, scalex 2 (no drawing)
    //     h: posx 10 (cyan, small): placed and stretched by g's scale
    //   e: hidden, posx -50, posy -50 (red)
    //     f: posx 10 (green)
    void SetUp() override {
        Scene::SetUp();
        root = quad(1, 0, 0);
        send(root, posx_posy_posz_, 0.0f, 0.0f, -100.0f);
        a = quad(0, 0, 1);
        a->posx = 50;
        b = quad(0, 1, 0);
        b->thetaposz = 90, b->posx = 50;
        c = kaleon::make<Construct>();
        c->posx = -50, c->thetaz = 90;
        d = quad(1, 1, 0, 5);
        d->posx = 20;
        g = kaleon::make<Construct>();
        g->posy = -50, g->scalex = 2;
        h = quad(0, 1, 1, 5);
        h->posx = 10;
        e = quad(1, 0, 0);
        e->posx = -50, e->posy = -50, e->visible = 0;
        f = quad(0, 1, 0);
        f->posx = 10;
        for (Construct* x : {a, b, c, g, e}) send(root, AddChild_, x);
        send(c, AddChild_, d);
        send(g, AddChild_, h);
        send(e, AddChild_, f);
        send(world, AddChild_, root);
    }
    Construct *root, *a, *b, *c, *d, *g, *h, *e, *f;
};

TEST_F(DrawWalk, RenderPassPutsEachConstructWhereItsTransformsSay) {
    drawFrame();
    struct Case {
        const char* what;
        int x, y;
        Rgb colour;
    };
    const Case cases[] = {
        {"root", 0, 0, red},
        {"translated child", px(50), 0, blue},
        {"position swung about the parent's z", 0, px(50), green},
        {"child turned with its parent", px(-50), px(20), yellow},
        {"scaled subtree: child placed at twice its x", px(20), px(-50), cyan},
        {"scaled subtree: quad stretched in x", px(20) + px(8), px(-50), cyan},
        {"scaled subtree: quad not stretched in y", px(20), px(-50) + px(7), black},
        {"hidden construct", px(-50), px(-50), black},
        {"child of a hidden construct", px(-40), px(-50), black},
    };
    for (const Case& k : cases) EXPECT_EQ(pixel(k.x, k.y), k.colour) << k.what;

    // The world skips a hidden root; a flag other than 0 and 1 draws nothing at all.
    root->visible = 0;
    drawFrame();
    EXPECT_EQ(pixel(0, 0), black);
    root->visible = 1;
    kaleon::test::HookOverride other(kaleon::Hook::DrawWorld, [] { send(world, DrawAll_, 2); });
    drawFrame();
    EXPECT_EQ(pixel(0, 0), black);
    EXPECT_EQ(pixel(px(50), 0), black);
}

TEST_F(DrawWalk, PickPassDrawsOnlyNamedConstructsEachUnderItsName) {
    EXPECT_TRUE(pick(0, 0).empty()) << "nothing named";

    a->eventFlag = 7;
    EXPECT_EQ(names(pick(px(50), 0)), std::vector<unsigned>{7});
    EXPECT_EQ(a->eventFlag, 0) << "a positive name is used once";
    EXPECT_TRUE(pick(px(50), 0).empty());

    // An unnamed parent with children still places them.
    d->eventFlag = 9;
    EXPECT_EQ(names(pick(px(-50), px(20))), std::vector<unsigned>{9});

    // A negative flag draws under name 0 and stays.
    root->eventFlag = -1;
    for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(names(pick(0, 0)), std::vector<unsigned>{0});
    EXPECT_EQ(root->eventFlag, -1);
    root->eventFlag = 0;

    // A hidden subtree draws nothing and keeps its names.
    e->eventFlag = 3;
    f->eventFlag = 4;
    EXPECT_TRUE(pick(px(-50), px(-50), 80).empty());
    EXPECT_EQ(e->eventFlag, 3);
    EXPECT_EQ(f->eventFlag, 4);

    // Every named construct under a wide pick area, one record each, in drawing order.
    a->eventFlag = 1, b->eventFlag = 2, h->eventFlag = 5;
    EXPECT_EQ(names(pick(0, 0, 700)), (std::vector<unsigned>{1, 2, 5}));

    // Other flag values name nothing and consume nothing.
    a->eventFlag = 1;
    EXPECT_TRUE(pick(px(50), 0, 1, 2).empty());
    EXPECT_EQ(a->eventFlag, 1);
}

TEST_F(DrawWalk, PickRecordsCarryTheDepthOfWhatTheyHit) {
    // Two named squares on the same line of sight, the far one drawn first.
    Construct* far = quad(1, 1, 1);
    Construct* near = quad(1, 1, 1);
    send(far, posx_posy_posz_, 0.0f, 0.0f, -200.0f);
    send(near, posx_posy_posz_, 0.0f, 0.0f, -50.0f);
    far->organizationFlag = -10;
    send(world, AddChild_, far);
    send(world, AddChild_, near);
    far->eventFlag = 11, near->eventFlag = 12;
    std::vector<Hit> hits = pick(0, 0);
    ASSERT_EQ(names(hits), (std::vector<unsigned>{11, 12}));
    EXPECT_GT(hits[0].zmin, hits[1].zmin) << "the near square has the smaller depth";
}

TEST_F(DrawWalk, OwnersDrawTheirCapsules) {
    struct Case {
        int full;
        std::vector<unsigned> picked;  // with the owner drawn under 0 and the part named 5
        int partFlagAfter;
    };
    const Case cases[] = {{0, {0}, 5}, {1, {5}, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.full ? "EncapsulatedFullDraw:" : "EncapsulatedDraw:");
        TestOwner* owner = kaleon::make<TestOwner>();
        owner->red = 1, owner->half = 5;
        send(owner, posx_posy_posz_, 0.0f, 60.0f, -100.0f);
        owner->full = k.full;
        owner->part = quad(0, 0, 1, 5);
        owner->part->posx = 20;
        send(owner, Encapsulate_, owner->part);
        send(world, AddChild_, owner);

        drawFrame();
        EXPECT_EQ(pixel(0, px(60)), red);
        EXPECT_EQ(pixel(px(20), px(60)), blue);

        owner->eventFlag = -1;
        owner->part->eventFlag = 5;
        EXPECT_EQ(names(pick(px(20), px(60))), k.picked);
        EXPECT_EQ(owner->part->eventFlag, k.partFlagAfter);

        owner->part->visible = 0;
        drawFrame();
        EXPECT_EQ(pixel(px(20), px(60)), black);

        send(owner, Decapsulate_, owner->part);
        send(owner->part, release_);
        send(owner, release_);
    }
}

TEST(OrganizeWalk, ChildrenBeforeParentsHiddenOnesIncluded) {
    kaleon::test::startHeadless();
    auto organizer = [](char tag) {
        TestOrganizer* o = kaleon::make<TestOrganizer>();
        o->tag = tag;
        return o;
    };
    TestOrganizer* r1 = organizer('R');
    TestOrganizer* a = organizer('a');
    TestOrganizer* a1 = organizer('x');
    TestOrganizer* b = organizer('b');
    b->visible = 0;
    send(r1, AddChild_, a);
    send(a, AddChild_, a1);
    send(r1, AddChild_, b);
    TestOrganizer* r2 = organizer('S');
    r2->organizationFlag = 1;
    send(world, AddChild_, r2);
    send(world, AddChild_, r1);
    trace.clear();
    RunFrame();
    EXPECT_EQ(trace, "xabRS");
    send(r1, release_);
    send(r2, release_);
}

}  // namespace
