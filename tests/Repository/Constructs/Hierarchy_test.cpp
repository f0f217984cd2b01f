// The Hierarchy module: column and row layouts, the clamps that follow the child list, reordering
// by a drag over placeholders through the cursor abstraction (headless picking and read-backs),
// and archiving and copying.
#include <kaleon/Kaleon.h>
#include <gtest/gtest.h>

#include "../../../Repository/Constructs/Hierarchy/Hierarchy.h"
#include "support/Archives.h"
#include "support/Frame.h"
#include "support/Pointing.h"

#include <GL/gl.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// A flat rectangle of one colour from (0, 0) to (w, h).
struct Block : Construct {
    KALEON_OBJECT(Block, Construct);
    float w, h;
    float red, green, blue;
    void Draw(int) {
        glColor3f(red, green, blue);
        glBegin(GL_QUADS);
        glVertex3f(0, 0, 0);
        glVertex3f(w, 0, 0);
        glVertex3f(w, h, 0);
        glVertex3f(0, h, 0);
        glEnd();
    }
    float Width() { return w; }
    float Height() { return h; }
};

KALEON_CLASS(Block) {
    cls.ivar("w", &Block::w)
        .ivar("h", &Block::h)
        .ivar("red", &Block::red)
        .ivar("green", &Block::green)
        .ivar("blue", &Block::blue)
        .method<&Block::Draw>(Draw_)
        .method<&Block::Width>(Width_)
        .method<&Block::Height>(Height_);
}

namespace {

using Colour = std::array<int, 3>;

Block* block(float w, float h, float r = 1, float g = 1, float b = 1) {
    Block* x = kaleon::make<Block>();
    x->w = w, x->h = h, x->red = r, x->green = g, x->blue = b;
    return x;
}

std::vector<Construct*> children(Construct* parent) {
    std::vector<Construct*> out;
    for (Construct* c = parent->childConstruct; c; c = c->siblingConstruct) out.push_back(c);
    return out;
}

std::vector<Construct*> clamped(ValueInteractor* list) {
    std::vector<Construct*> out;
    for (ValueInteractor* k = list; k; k = k->next) out.push_back(static_cast<Construct*>(k->dataspace));
    return out;
}

class HierarchyModule : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kaleon::test::startHeadless();
        devices = new kaleon::VirtualInput;
        kaleon::SetInputBackends({devices});
        SetRepository(KALEON_BUILD_REPOSITORY);
        testing::internal::CaptureStdout();
        module = LoadObject("Hierarchy/Hierarchy.dylib");
        loadLines = testing::internal::GetCapturedStdout();
    }
    void SetUp() override {
        ASSERT_NE(module, nullptr);
        ASSERT_EQ(winx, 700);
        pool = kaleon::make<NSAutoreleasePool>();
        cursorClass = objc_getClass("KaleonCursor");
        send(cursorClass, need_);  // hierarchies made from now on register with the cursor
    }
    void TearDown() override {
        while (world->roots) send(world->roots->theConstruct, release_);
        send(pool, release_);
    }
    static Hierarchy* hierarchy(int type) {
        auto* h = static_cast<Hierarchy*>(send(objc_getClass("Hierarchy"), new_));
        h->type = type;
        return h;
    }
    static int64_t placeholders() { return objc_getClass("Placeholder")->liveInstances; }

    static inline SharedObject* module;
    static inline std::string loadLines;
    static inline kaleon::VirtualInput* devices;
    Class cursorClass = nullptr;
    NSAutoreleasePool* pool = nullptr;
};

TEST_F(HierarchyModule, LoadsBothAbstractionModulesAndStartsAsAnIndentedColumn) {
    EXPECT_EQ(loadLines, "init KaleonPassthrough\ninit KaleonCursor\ninit Hierarchy\n");
    ASSERT_NE(objc_getClass("Placeholder"), nullptr);
    auto* h = static_cast<Hierarchy*>(send(objc_getClass("Hierarchy"), new_));
    EXPECT_EQ(h->type, 2);
    EXPECT_EQ(h->alignment, 0);
    EXPECT_EQ(h->intype, 0);
    EXPECT_EQ(h->spacing, 1.0f);
    EXPECT_EQ(h->indentation, 5.0f);
    EXPECT_EQ(h->MaxSize, 0.0f);
    EXPECT_EQ(send(h, Width_), 0.0f);  // empty, no visual
    EXPECT_EQ(send(h, Height_), 0.0f);
    EXPECT_EQ(send(h, WidestChild_), 0.0f);
    send(h, release_);
}

// Children a (30 x 10), b (50 x 20), c (40 x 5), spacing 1, indentation 5; a placeholder p is
// 10 x 4.
TEST_F(HierarchyModule, LaysOutColumnsAndRowsByType) {
    struct Case {
        const char* name;
        int type, alignment, vistype;
        bool visual, bHidden, placeholder;  // placeholder: p instead of b
        float height, width;
        std::vector<std::array<float, 2>> at;  // (x, y) of a, b (or p), c
    } cases[] = {
        {"column under a visual", 0, 0, 0, true, false, false, 46, 60, {{{0, 27}, {0, 6}, {0, 0}}}},
        {"centred column", 0, 1, 0, false, false, false, 38, 50, {{{10, 28}, {0, 7}, {5, 1}}}},
        {"right-aligned column", 0, 2, 0, false, false, false, 38, 50, {{{20, 28}, {0, 7}, {10, 1}}}},
        {"row after a visual", 1, 0, 0, true, false, false, 20, 183, {{{61, 0}, {92, 0}, {143, 0}}}},
        {"indented column", 2, 0, 0, false, false, false, 38, 55, {{{5, 28}, {5, 7}, {5, 1}}}},
        {"hidden child takes no room", 0, 0, 0, false, true, false, 17, 40, {{{0, 7}, {0, -14}, {0, 1}}}},
        {"hidden child takes room with vistype 1", 0, 0, 1, false, true, false, 38, 50, {{{0, 28}, {0, 7}, {0, 1}}}},
        {"placeholder adds no spacing in type 0", 0, 0, 0, false, false, true, 21, 40, {{{0, 11}, {0, 6}, {0, 1}}}},
        {"placeholder spaced in type 2", 2, 0, 0, false, false, true, 21, 45, {{{5, 11}, {5, 6}, {5, 0}}}},
        {"placeholder spaced in a row", 1, 0, 0, false, false, true, 10, 83, {{{0, 0}, {31, 0}, {42, 0}}}},
        {"unknown type", 7, 0, 0, true, false, false, 0, 0, {{{0, 0}, {0, 0}, {0, 0}}}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        Hierarchy* h = hierarchy(t.type);
        h->alignment = t.alignment;
        h->vistype = t.vistype;
        if (t.visual) ASSERT_TRUE(send(h, UpgradeVisual_, static_cast<Construct*>(block(60, 8))));
        Construct* middle;
        if (t.placeholder) {
            auto* p = static_cast<Placeholder*>(send(objc_getClass("Placeholder"), new_));
            p->w = 10, p->h = 4;
            middle = p;
        } else {
            middle = block(50, 20);
        }
        middle->visible = t.bHidden ? 0.0f : 1.0f;
        Construct* kids[] = {block(30, 10), middle, block(40, 5)};
        for (Construct* k : kids) send(h, AddChild_, k);
        send(h, OrganizeAll_);
        EXPECT_FLOAT_EQ(send(h, UnscaledHeight_), t.height);
        EXPECT_FLOAT_EQ(send(h, UnscaledWidth_), t.width);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(kids[i]->posx, t.at[i][0]) << "child " << i;
            EXPECT_FLOAT_EQ(kids[i]->posy, t.at[i][1]) << "child " << i;
        }
        if (t.visual && t.type == 0) EXPECT_FLOAT_EQ(h->Visual->posy, 38);
        if (t.visual && t.type == 1) EXPECT_FLOAT_EQ(h->Visual->posx, 0);
        EXPECT_FLOAT_EQ(send(h, WidestChild_), t.placeholder ? 40 : 50);
        EXPECT_FLOAT_EQ(send(h, WidestVisibleChild_), t.bHidden || t.placeholder ? 40 : 50);
        send(h, release_);
    }
}

TEST_F(HierarchyModule, MaxSizeScalesTheColumnDownButNeverUp) {
    Hierarchy* h = hierarchy(0);
    h->alignment = 1;
    h->MaxSize = 100;
    Block* tall = block(100, 199);
    Block* narrow = block(50, 10);
    send(h, AddChild_, static_cast<Construct*>(tall));
    send(h, AddChild_, static_cast<Construct*>(narrow));
    send(h, OrganizeAll_);  // 200 + 11 high
    EXPECT_FLOAT_EQ(h->scaley, 100.0f / 211);
    EXPECT_FLOAT_EQ(h->scalex, h->scaley);
    EXPECT_FLOAT_EQ(h->scalez, h->scaley);
    EXPECT_FLOAT_EQ(send(h, Height_), 100);
    // Centred in its own units, whatever the scale.
    EXPECT_FLOAT_EQ(narrow->posx, 25);
    send(narrow, release_);
    send(h, OrganizeAll_);
    EXPECT_FLOAT_EQ(h->scaley, 0.5f);  // exactly 200 high
    tall->h = 49;
    send(h, OrganizeAll_);
    EXPECT_FLOAT_EQ(h->scaley, 1.0f);
    EXPECT_FLOAT_EQ(h->scalex, 1.0f);
    send(h, release_);
}

TEST_F(HierarchyModule, ClampsFollowTheChildOrderAndLeaveWithTheirChild) {
    int64_t clamps = kaleon::classOf<Clamp>()->liveInstances;
    Hierarchy* h = hierarchy(0);
    Construct* a = block(10, 10);
    Construct* b = block(10, 10);
    Construct* c = block(10, 10);
    EXPECT_EQ(send(h, AddChild_, a), static_cast<Construct*>(h));  // the first child
    EXPECT_EQ(send(h, AddChild_Behind_, b, a), static_cast<Construct*>(h));
    EXPECT_EQ(send(h, AddChild_InfrontOf_, c, a), a);
    std::vector<Construct*> order = {b, a, c};
    EXPECT_EQ(children(h), order);
    EXPECT_EQ(clamped(h->VerticalClamps), order);
    EXPECT_EQ(clamped(h->HorizontalClamps), order);
    EXPECT_EQ(kaleon::classOf<Clamp>()->liveInstances, clamps + 6);

    // Refused: an encapsulated construct, the hierarchy's own owner. No clamps come of it.
    Construct* owned = block(5, 5);
    ASSERT_TRUE(send(h, UpgradeVisual_, owned));
    EXPECT_EQ(send(h, AddChild_, owned), nullptr);
    Construct* holder = kaleon::make<Construct>();
    send(holder, AddChild_, static_cast<Construct*>(h));
    testing::internal::CaptureStdout();
    EXPECT_EQ(send(h, AddChild_, holder), nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(kaleon::classOf<Clamp>()->liveInstances, clamps + 6);

    // Reordering keeps the clamps in step; a child taken away takes its clamps.
    send(c, ReOrder_, -100);
    EXPECT_EQ(clamped(h->VerticalClamps), (std::vector<Construct*>{c, b, a}));
    testing::internal::CaptureStdout();
    send(b, release_);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(clamped(h->HorizontalClamps), (std::vector<Construct*>{c, a}));

    // A child whose clamp went missing is reported and still leaves.
    ValueInteractor* first = h->VerticalClamps;
    h->VerticalClamps = first->next;
    send(first, release_);
    testing::internal::CaptureStdout();
    send(c, UnhookSelf_);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "poopoo, not in here\n");
    EXPECT_EQ(children(h), std::vector<Construct*>{a});
    send(c, release_);
    send(holder, release_);
    EXPECT_EQ(kaleon::classOf<Clamp>()->liveInstances, clamps);
}

TEST_F(HierarchyModule, AVisualIsReplacedOrRefused) {
    int64_t blocks = kaleon::classOf<Block>()->liveInstances;
    Hierarchy* h = hierarchy(0);
    Construct* first = block(20, 5);
    ASSERT_TRUE(send(h, UpgradeVisual_, first));
    EXPECT_TRUE(send(h, UpgradeVisual_, first));  // the same one again: kept
    EXPECT_EQ(send(h, Visual_), first);
    EXPECT_TRUE(send(first, isEncapsulated_));
    ASSERT_TRUE(send(h, UpgradeVisual_, static_cast<Construct*>(block(30, 5))));  // the first is released
    EXPECT_EQ(kaleon::classOf<Block>()->liveInstances, blocks + 1);

    // One that belongs to another parent cannot be encapsulated: no visual afterwards.
    Construct* elsewhere = kaleon::make<Construct>();
    Construct* attached = block(1, 1);
    send(elsewhere, AddChild_, attached);
    EXPECT_FALSE(send(h, UpgradeVisual_, attached));
    EXPECT_EQ(send(h, Visual_), nullptr);
    EXPECT_EQ(attached->parentConstruct, elsewhere);
    EXPECT_EQ(kaleon::classOf<Block>()->liveInstances, blocks + 1);
    send(elsewhere, release_);
    send(h, release_);
    EXPECT_EQ(kaleon::classOf<Block>()->liveInstances, blocks);
}

// A hierarchy at depth 350, where one unit is one pixel, with its origin at window pixel
// (250, 250): a red block over a green one, each 50 x 20. A blue block is held by the cursor (its
// selection) and moved over the column; the cursor's moves and its button 1 release reach the
// hierarchy's receptors.
class HierarchyDrag : public HierarchyModule {
protected:
    void SetUp() override {
        HierarchyModule::SetUp();
        mouse = std::make_unique<kaleon::test::VirtualMouse>(*devices);
        cursor = static_cast<Abstraction*>(send(mouse->device(), hasAbs_, cursorClass));
        ASSERT_NE(cursor, nullptr);
        h = hierarchy(0);
        h->intype = 1;
        send(h, posx_posy_posz_, -100.0f, -100.0f, -350.0f);
        red = block(50, 20, 1, 0, 0);
        green = block(50, 20, 0, 1, 0);
        send(h, AddChild_, static_cast<Construct*>(red));
        send(h, AddChild_, static_cast<Construct*>(green));
        send(world, AddChild_, static_cast<Construct*>(h));
        blue = block(50, 20, 0, 0, 1);
        send(blue, posx_posy_posz_, 200.0f, 200.0f, -350.0f);  // far outside
        send(world, AddChild_, static_cast<Construct*>(blue));
        send(cursor, SelectPrimary_, static_cast<Construct*>(blue));
        frames(1);
    }
    void TearDown() override {
        mouse.reset();
        HierarchyModule::TearDown();
    }
    // Puts blue's centre at (x, y) of the hierarchy's plane and lets the cursor move once.
    void hold(float x, float y) {
        send(blue, posx_posy_posz_, -100 + x - 25, -100 + y - 10, -350.0f);
        mouse->move(1, 0);
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            clock.advance(0.1);
            kaleon::test::drawAndReadFrame();
        }
    }
    Placeholder* gap() { return send(h, PlaceholderForConstruct_, static_cast<Construct*>(blue)); }

    kaleon::test::ManualClock clock;
    std::unique_ptr<kaleon::test::VirtualMouse> mouse;
    Abstraction* cursor = nullptr;
    Hierarchy* h = nullptr;
    Block *red = nullptr, *green = nullptr, *blue = nullptr;
};

TEST_F(HierarchyDrag, HoverOpensOneGapWhereTheHeldConstructWouldLand) {
    int64_t live = placeholders();
    hold(25, 37);  // the upper half of red (22 to 42)
    ASSERT_NE(gap(), nullptr);
    EXPECT_EQ(children(h), (std::vector<Construct*>{gap(), red, green}));
    EXPECT_EQ(gap()->status, 1);
    frames(3);  // grown: as high as blue, as wide as blue and the spacing
    EXPECT_FLOAT_EQ(gap()->h, 20);
    EXPECT_FLOAT_EQ(gap()->w, 51);
    EXPECT_FLOAT_EQ(red->posy, 22);  // pushed down by the gap
    hold(25, 37);
    hold(25, 40);  // the same half again: no second gap
    EXPECT_EQ(placeholders(), live + 1);

    hold(25, 5);  // the lower half of green: the gap moves after green, the old one closes
    Placeholder* moved = gap();
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(children(h).back(), moved);
    EXPECT_EQ(placeholders(), live + 2);
    frames(3);
    EXPECT_EQ(placeholders(), live + 1);

    hold(200, 5);  // outside: the gap closes and goes
    EXPECT_EQ(gap(), nullptr);
    frames(3);
    EXPECT_EQ(placeholders(), live);
    EXPECT_EQ(children(h), (std::vector<Construct*>{red, green}));
}

TEST_F(HierarchyDrag, ReleasingOverTheGapDropsTheConstructIntoIt) {
    hold(25, 37);
    frames(3);
    int flag = gap()->organizationFlag;
    mouse->press();
    mouse->release();  // button 1 released: the drop
    EXPECT_EQ(gap(), nullptr);
    EXPECT_EQ(children(h), (std::vector<Construct*>{blue, red, green}));
    EXPECT_EQ(blue->organizationFlag, flag);
    EXPECT_EQ(blue->parentConstruct, h);
    frames(1);
    EXPECT_FLOAT_EQ(blue->posy, 43);
    EXPECT_FLOAT_EQ(blue->posx, 0);
    EXPECT_FLOAT_EQ(blue->posz, 0);
    // Read back: blue on top, then red, then green, at x 250 to 300.
    EXPECT_EQ(kaleon::test::framePixel(275, 250 + 53), (Colour{0, 0, 255}));
    EXPECT_EQ(kaleon::test::framePixel(275, 250 + 32), (Colour{255, 0, 0}));
    EXPECT_EQ(kaleon::test::framePixel(275, 250 + 11), (Colour{0, 255, 0}));
    EXPECT_EQ(kaleon::test::framePixel(325, 250 + 32), (Colour{0, 0, 0}));
}

TEST_F(HierarchyDrag, ReleasingWithoutAGapOrOutsideChangesNothing) {
    mouse->release();  // blue far outside: nothing
    hold(25, 37);
    hold(400, 37);  // out again before the drop: the gap closes
    mouse->release();
    EXPECT_EQ(blue->parentConstruct, nullptr);
    EXPECT_EQ(blue->rootConstruct, blue);
    EXPECT_EQ(gap(), nullptr);
    h->intype = 0;  // not interactive: hovering does nothing
    hold(25, 37);
    EXPECT_EQ(gap(), nullptr);
}

TEST_F(HierarchyDrag, ARowOpensItsGapOnTheSideOfTheHeldConstruct) {
    h->type = 1;  // red at x 0 to 50, green at 51 to 101
    frames(1);
    hold(10, 10);  // the left half of red: before it
    ASSERT_NE(gap(), nullptr);
    EXPECT_EQ(children(h).front(), gap());
    frames(3);
    EXPECT_FLOAT_EQ(gap()->w, 50);  // the gap and the spacing after it are blue's room
    EXPECT_FLOAT_EQ(gap()->h, 21);
    hold(51 + 50 + 40, 10);  // green moved right by the gap: its right half, after it
    EXPECT_EQ(children(h).back(), gap());
}

TEST_F(HierarchyDrag, TakingAChildOutClosesItsGapSmoothly) {
    int64_t live = placeholders();
    send(red, UnhookSelf_);
    ASSERT_EQ(placeholders(), live + 1);
    auto* closing = static_cast<Placeholder*>(h->childConstruct);  // where red was
    EXPECT_EQ(closing->isa, objc_getClass("Placeholder"));
    EXPECT_EQ(closing->status, 2);
    EXPECT_EQ(closing->realConstruct, nullptr);
    EXPECT_FLOAT_EQ(closing->h, 21);  // red's room: its height and the spacing
    EXPECT_FLOAT_EQ(send(h, Height_), 42);
    frames(1);  // 0.1 of 0.25 seconds
    EXPECT_NEAR(send(h, Height_), 21 + 21 * 0.6, 1e-3);
    frames(2);
    EXPECT_EQ(placeholders(), live);
    EXPECT_EQ(children(h), std::vector<Construct*>{green});
    EXPECT_FLOAT_EQ(send(h, Height_), 21);
    send(red, release_);
}

// The held construct destroyed while its gap is open: the gap forgets it and closes as any gap
// does, and nothing is held any more. Its hierarchy destroyed first: the gap leaves with it, and
// the construct's destruction reads no placeholder (the sanitizer build would see it).
TEST_F(HierarchyDrag, AGapWhoseConstructIsDestroyedForgetsItAndCloses) {
    int64_t live = placeholders();
    hold(25, 37);
    frames(3);
    Placeholder* p = gap();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->status, 1);
    send(blue, release_);  // the world's reference: blue goes
    blue = nullptr;
    EXPECT_EQ(p->realConstruct, nullptr);
    EXPECT_EQ(p->status, 2);
    EXPECT_EQ(cursor->selected, nullptr);
    frames(3);
    EXPECT_EQ(placeholders(), live);
    EXPECT_EQ(children(h), (std::vector<Construct*>{red, green}));
    EXPECT_FLOAT_EQ(send(h, Height_), 42);
    mouse->move(1, 0);
    mouse->release();  // nothing held: nothing dropped, no gap
    EXPECT_EQ(children(h), (std::vector<Construct*>{red, green}));

    Block* yellow = block(50, 20, 1, 1, 0);
    send(yellow, posx_posy_posz_, -100 + 25 - 25, -100 + 37 - 10, -350.0f);
    send(world, AddChild_, static_cast<Construct*>(yellow));
    send(cursor, SelectPrimary_, static_cast<Construct*>(yellow));
    mouse->move(1, 0);
    ASSERT_NE(send(h, PlaceholderForConstruct_, static_cast<Construct*>(yellow)), nullptr);
    send(h, release_);
    h = nullptr;
    EXPECT_EQ(placeholders(), live);
    send(yellow, release_);
}

TEST_F(HierarchyModule, ArchivedAndCopiedHierarchiesComeBackWhole) {
    kaleon::test::ManualClock clock;
    Hierarchy* h = hierarchy(0);
    h->alignment = 2;
    h->intype = 1;
    h->spacing = 3;
    ASSERT_TRUE(send(h, UpgradeVisual_, static_cast<Construct*>(block(80, 6, 1, 1, 0))));
    Construct* a = block(30, 10, 1, 0, 0);
    Construct* b = block(50, 12, 0, 1, 0);
    send(h, AddChild_, a);
    send(h, AddChild_, b);
    auto* p = static_cast<Placeholder*>(send(objc_getClass("Placeholder"), new_));
    send(p, SetReal_Spacing_Axis_, a, 3.0f, 'y');  // a gap being opened: its timers run
    send(h, AddChild_, static_cast<Construct*>(p));
    send(h, OrganizeAll_);

    // Through a file.
    auto* data = kaleon::make<NSMutableData>();
    auto* archiver = send(kaleon::alloc<NSKeyedArchiver>(), initForWritingWithMutableData_, data);
    send(archiver, encodeObject_forKey_, static_cast<id>(h), kaleon::str("root"));
    send(archiver, finishEncoding_);
    send(archiver, release_);
    std::string path = testing::TempDir() + "hierarchy.archive";
    ASSERT_TRUE(send(data, writeToFile_atomically_, kaleon::str(path.c_str()), true));
    send(data, release_);
    NSData* read = send(kaleon::classOf<NSData>(), dataWithContentsOfFile_, kaleon::str(path.c_str()));
    auto* unarchiver = send(kaleon::alloc<NSKeyedUnarchiver>(), initForReadingWithData_, read);
    ASSERT_NE(unarchiver, nullptr);
    auto* decoded = static_cast<Hierarchy*>(send(send(unarchiver, decodeObjectForKey_, kaleon::str("root")), retain_));
    send(unarchiver, release_);
    auto* copy = static_cast<Hierarchy*>(Copy(h));

    for (Hierarchy* x : {decoded, copy}) {
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->isa, h->isa);
        EXPECT_EQ(x->type, 0);
        EXPECT_EQ(x->alignment, 2);
        EXPECT_EQ(x->intype, 1);
        EXPECT_EQ(x->spacing, 3.0f);
        ASSERT_NE(x->Visual, nullptr);
        EXPECT_NE(x->Visual, h->Visual);
        EXPECT_TRUE(send(x->Visual, isEncapsulated_));
        EXPECT_EQ(x->Visual->parentConstruct, x);
        std::vector<Construct*> kids = children(x);
        ASSERT_EQ(kids.size(), 3u);
        EXPECT_EQ(clamped(x->VerticalClamps), kids);
        EXPECT_EQ(clamped(x->HorizontalClamps), kids);
        auto* gapBack = static_cast<Placeholder*>(kids[2]);
        EXPECT_EQ(gapBack->isa, p->isa);
        EXPECT_EQ(gapBack->realConstruct, nullptr);  // closes: the drag it served is over
        EXPECT_EQ(gapBack->status, 2);
    }
    for (Hierarchy* x : {decoded, copy}) {
        // Its own layout: a child made wider moves only in this one.
        std::vector<Construct*> kids = children(x);
        static_cast<Block*>(kids[0])->w = 70;
        send(world, AddChild_, static_cast<Construct*>(x));
        send(x, posx_posy_posz_, -100.0f, -100.0f, -350.0f);
        clock.advance(0.5);
        kaleon::test::drawAndReadFrame();  // the gap closes meanwhile and goes
        EXPECT_EQ(children(x).size(), 2u);
        EXPECT_FLOAT_EQ(kids[0]->posx, 10);  // right-aligned under the 80 wide visual
        EXPECT_FLOAT_EQ(a->posx, 50);
        EXPECT_EQ(kaleon::test::framePixel(250 + 75, 250 + 31), (Colour{255, 255, 0}));  // the visual, on top
        send(x, UnhookSelf_);
    }
    send(decoded, release_);
    send(copy, release_);
    send(h, release_);
}

// A column of a hundred thousand children decodes, each child clamped once and in order: a
// decode that rescanned the clamp list for each child would take minutes here.
TEST_F(HierarchyModule, AHundredThousandChildrenDecodeWithTheirClampsInOrder) {
    constexpr size_t kChildren = 100000;
    Hierarchy* h = hierarchy(0);
    // Linked as a decode links them: adding one at a time walks the list to its end each time.
    Construct** end = &h->childConstruct;
    for (size_t i = 0; i < kChildren; ++i) {
        Construct* b = block(5, 5);
        b->parentConstruct = h;
        *end = b;
        end = &b->siblingConstruct;
    }
    ASSERT_EQ(children(h).size(), kChildren);
    auto* decoded = static_cast<Hierarchy*>(kaleon::test::throughArchive(static_cast<id>(h)));
    ASSERT_NE(decoded, nullptr);
    std::vector<Construct*> kids = children(decoded);
    ASSERT_EQ(kids.size(), kChildren);
    EXPECT_EQ(clamped(decoded->VerticalClamps), kids);
    EXPECT_EQ(clamped(decoded->HorizontalClamps), kids);
    send(decoded, release_);
    send(h, release_);
}

}  // namespace
