// The Dragable behavior driven by virtual mice through the cursor and pass-through abstractions:
// lifting a panel out of its tree, carrying it under the pointer, the wheel, dropping it (on
// nothing, or into an interactive hierarchy), read back from the headless frame; archiving and
// copying.
#include <kaleon/Kaleon.h>
#include <gtest/gtest.h>

#include "../../../Repository/Behaviors/Dragable/Dragable.h"
#include "../../../Repository/Constructs/Hierarchy/Hierarchy.h"
#include "../../../Repository/Constructs/Panel/Panel.h"
#include "support/Frame.h"
#include "support/Pointing.h"

#include <memory>
#include <string>
#include <vector>

// Records the drag callbacks it is sent.
struct DragWatcher : NSObject {
    KALEON_OBJECT(DragWatcher, NSObject);
    void started(id abs) { calls.push_back({"started", abs}); }
    void ended(id abs) { calls.push_back({"ended", abs}); }
    static inline std::vector<std::pair<std::string, id>> calls;
};

KALEON_CLASS(DragWatcher) {
    cls.handler<&DragWatcher::started>("started:").handler<&DragWatcher::ended>("ended:");
}

// A drop target that takes what is dropped on it away for good, in the drag's end callback.
struct Trash : NSObject {
    KALEON_OBJECT(Trash, NSObject);
    Construct* held;
    void ended(id) {
        if (!held) return;
        send(held, UnhookSelf_);
        send(held, release_);
        held = nullptr;
    }
};

KALEON_CLASS(Trash) { cls.handler<&Trash::ended>("ended:"); }

namespace {

using kaleon::test::VirtualMouse;

class DragableModule : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kaleon::test::startHeadless();
        devices = new kaleon::VirtualInput;
        kaleon::SetInputBackends({devices});
        SetRepository(KALEON_BUILD_REPOSITORY);
        testing::internal::CaptureStdout();
        module = LoadObject("Dragable/Dragable.dylib");
        loadLines = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        LoadObject("Panel/Panel.dylib");
        LoadObject("Hierarchy/Hierarchy.dylib");
        testing::internal::GetCapturedStdout();
    }
    // The other behavior tests of this program expect to load Panel themselves.
    static void TearDownTestSuite() {
        testing::internal::CaptureStdout();
        UnLoadObject("Hierarchy/Hierarchy.dylib");
        UnLoadObject("Panel/Panel.dylib");
        testing::internal::GetCapturedStdout();
    }
    void SetUp() override {
        ASSERT_NE(module, nullptr);
        ASSERT_EQ(winx, 700);
        pool = kaleon::make<NSAutoreleasePool>();
        cursorClass = objc_getClass("KaleonCursor");
        passClass = objc_getClass("KaleonPassthrough");
        watcher = kaleon::make<DragWatcher>();
        DragWatcher::calls.clear();
    }
    void TearDown() override {
        mice.clear();
        while (world->roots) send(world->roots->theConstruct, release_);
        send(watcher, release_);
        send(pool, release_);
    }
    VirtualMouse& mouse() {
        mice.push_back(std::make_unique<VirtualMouse>(*devices));
        return *mice.back();
    }
    Abstraction* on(VirtualMouse& m, Class cls) { return static_cast<Abstraction*>(send(m.device(), hasAbs_, cls)); }
    // A panel w x h of one colour at (x, y, z) under parent (the world for none).
    static Panel* panel(float x, float y, float z, float w, float h, Construct* parent = nullptr) {
        auto* p = static_cast<Panel*>(send(objc_getClass("Panel"), new_));
        send(p, w_h_, w, h);
        send(p, r_g_b_a_, 0.0f, 0.0f, 1.0f, 1.0f);
        send(p, posx_posy_posz_, x, y, z);
        send(parent ? parent : static_cast<Construct*>(world), AddChild_, static_cast<Construct*>(p));
        return p;
    }
    Dragable* dragOn(Construct* c) {
        auto* d = static_cast<Dragable*>(send(objc_getClass("Dragable"), new_));
        EXPECT_TRUE(send(c, AddBehavior_, static_cast<Behavior*>(d)));
        d->SelectCallbackObject = d->UnSelectCallbackObject = watcher;
        d->SelectCallback = sel_registerName("started:");
        d->UnSelectCallback = sel_registerName("ended:");
        return d;
    }
    static int64_t receptors() {
        return kaleon::classOf<EventReceptor>()->liveInstances +
               kaleon::classOf<DragMoveEventReceptor>()->liveInstances;
    }
    static bool blueAt(int x, int y) {
        const auto& f = kaleon::test::lastFrame();
        size_t at = (size_t(y) * winx + x) * 3;
        return f[at] == 0 && f[at + 1] == 0 && f[at + 2] == 255;
    }

    static inline SharedObject* module;
    static inline std::string loadLines;
    static inline kaleon::VirtualInput* devices;
    Class cursorClass = nullptr, passClass = nullptr;
    DragWatcher* watcher = nullptr;
    NSAutoreleasePool* pool = nullptr;
    std::vector<std::unique_ptr<VirtualMouse>> mice;
};

TEST_F(DragableModule, LoadsBothAbstractionModulesAndBindsOnlyToTheClassesInUse) {
    EXPECT_EQ(loadLines, "init KaleonPassthrough\ninit KaleonCursor\ninit Dragable\n");
    Construct* c = panel(0, 0, -350, 10, 10);
    Dragable* d = dragOn(c);
    EXPECT_EQ(d->Option, 0);
    EXPECT_EQ(d->zplane, 0.0f);
    EXPECT_TRUE(d->enable);
    EXPECT_EQ(d->passive, c);
    // Earlier tests of this program may have put either class to work.
    EXPECT_EQ(d->cursorselect != nullptr, send(cursorClass, GetNeed_) != nullptr);
    EXPECT_EQ(d->passthroughselect != nullptr, send(passClass, GetNeed_) != nullptr);
    send(cursorClass, need_);
    EXPECT_TRUE(send(d, Set_, c));
    int64_t before = receptors();
    EXPECT_TRUE(send(d, Set_, c));  // again: the press receptors are replaced, not added
    EXPECT_EQ(receptors(), before);
    ASSERT_NE(d->cursorselect, nullptr);
    EXPECT_EQ(d->cursorselect->receiver, c);
    EXPECT_EQ(d->cursorselect->eventtype, kaleon::CursorButtonPressed(1));
    EXPECT_EQ(d->cursorselect->evaltype, kaleon::PointerPickEvaluation);
    EXPECT_EQ(d->cursorselect->resulttype, kaleon::NearestResult);
}

// A blue panel of 100 x 60 at depth 350 (one unit, one pixel), inside a holder, under the cursor
// at the window's centre.
TEST_F(DragableModule, CarriesAPanelUnderTheCursorAndDropsIt) {
    send(cursorClass, need_);
    VirtualMouse& m = mouse();
    Abstraction* cursor = on(m, cursorClass);
    ASSERT_NE(cursor, nullptr);
    Construct* holder = kaleon::make<Construct>();
    send(holder, posx_posy_posz_, 0.0f, 0.0f, -350.0f);
    send(world, AddChild_, holder);
    Panel* p = panel(-50, -30, 0, 100, 60, holder);
    p->thetaz = 10;
    Dragable* d = dragOn(p);
    int64_t idle = receptors();
    kaleon::test::drawAndReadFrame();
    EXPECT_TRUE(blueAt(350, 350));

    m.press();  // lifted: a root at the same place on the screen, rotations cleared
    EXPECT_EQ(p->parentConstruct, nullptr);
    EXPECT_EQ(p->rootConstruct, p);
    EXPECT_EQ(holder->childConstruct, nullptr);
    EXPECT_NEAR(p->posx, -50, 1e-3);
    EXPECT_NEAR(p->posy, -30, 1e-3);
    EXPECT_FLOAT_EQ(p->posz, -350);
    EXPECT_EQ(p->thetaz, 0.0f);
    ASSERT_NE(cursor->selected, nullptr);
    EXPECT_EQ(cursor->selected->dasel, p);
    EXPECT_EQ(receptors(), idle + 3);  // move, wheel, release
    ASSERT_EQ(DragWatcher::calls.size(), 1u);
    EXPECT_EQ(DragWatcher::calls[0], (std::pair<std::string, id>{"started", cursor}));

    m.move(35, 0);  // 35 pixels right: 35 units at this depth
    EXPECT_NEAR(p->posx, -15, 1e-3);
    EXPECT_NEAR(p->posy, -30, 1e-3);
    m.move(0, 20);
    EXPECT_NEAR(p->posy, -10, 1e-3);
    m.wheel(2);  // 20 deeper
    EXPECT_FLOAT_EQ(p->posz, -370);
    m.move(10, 0);  // the first move at the new depth takes its bearings there
    EXPECT_NEAR(p->posx, -15, 1e-3);
    m.move(10, 0);  // then 10 pixels are 10 * 370 / 350 units
    EXPECT_NEAR(p->posx, -15 + 10 * 370.0f / 350, 1e-3);
    EXPECT_FLOAT_EQ(p->posz, -370);

    m.release();
    EXPECT_EQ(cursor->selected, nullptr);
    EXPECT_EQ(receptors(), idle);
    ASSERT_EQ(DragWatcher::calls.size(), 2u);
    EXPECT_EQ(DragWatcher::calls[1], (std::pair<std::string, id>{"ended", cursor}));
    EXPECT_EQ(p->rootConstruct, p);  // Option 0: it stays where it was dropped
    m.move(50, 0);                   // no longer carried
    EXPECT_NEAR(p->posx, -15 + 10 * 370.0f / 350, 1e-3);

    // Read back: it now covers window x from about 346 to 440 and y from 342 to 398.
    kaleon::test::drawAndReadFrame();
    EXPECT_TRUE(blueAt(420, 390));
    EXPECT_FALSE(blueAt(320, 330));
    EXPECT_TRUE(send(d, isKindOfClass_, objc_getClass("Dragable")));
}

TEST_F(DragableModule, OptionOneReleasesWhatIsDroppedOnNothingButNotWhatATargetAdopts) {
    send(cursorClass, need_);
    VirtualMouse& m = mouse();
    int64_t panels = objc_getClass("Panel")->liveInstances;
    Panel* p = panel(-50, -30, -350, 100, 60);
    dragOn(p)->Option = 1;
    m.press();
    m.move(20, 0);
    m.release();
    EXPECT_EQ(objc_getClass("Panel")->liveInstances, panels);
    EXPECT_EQ(world->roots, nullptr);

    // A column of two panels at (-150, -100); the lower one is dragged up over the upper one's
    // top half and dropped there: the column adopts it before the drag ends.
    auto* column = static_cast<Hierarchy*>(send(objc_getClass("Hierarchy"), new_));
    column->type = 0;
    column->intype = 1;
    send(column, posx_posy_posz_, -150.0f, -100.0f, -350.0f);
    send(world, AddChild_, static_cast<Construct*>(column));
    Panel* upper = panel(0, 0, 0, 100, 40, column);
    Panel* lower = panel(0, 0, 0, 100, 40, column);
    dragOn(lower)->Option = 1;
    send(column, OrganizeAll_);  // upper at y 41 to 81, lower at 0 to 40 of the column
    m.move(-100, 0);             // the cursor from (20, 0) to (-80, 0)
    m.move(0, -80);              // over the lower panel, at its centre
    m.press();
    EXPECT_EQ(lower->rootConstruct, lower);
    m.move(0, 50);  // its centre to y 70 of the column: the upper half of the upper panel
    m.move(0, 1);
    ASSERT_NE(send(column, PlaceholderForConstruct_, static_cast<Construct*>(lower)), nullptr);
    m.release();
    EXPECT_EQ(lower->parentConstruct, column);
    EXPECT_EQ(column->childConstruct, lower);
    EXPECT_EQ(lower->siblingConstruct != nullptr, true);
    EXPECT_EQ(objc_getClass("Panel")->liveInstances, panels + 2);
    (void)upper;
}

// The end callback releases the dragged construct, and the behavior with it, while the behavior
// is still at work: it finishes on what it holds, and nothing is released twice or left behind.
TEST_F(DragableModule, ADropTargetThatReleasesTheDraggedConstructEndsTheDragCleanly) {
    send(cursorClass, need_);
    Trash* trash = kaleon::make<Trash>();
    for (int option : {0, 1}) {
        SCOPED_TRACE(option);
        VirtualMouse& m = mouse();
        int64_t panels = objc_getClass("Panel")->liveInstances;
        int64_t dragables = objc_getClass("Dragable")->liveInstances;
        int64_t before = receptors();
        Panel* p = panel(-50, -30, -350, 100, 60);
        Dragable* d = dragOn(p);
        d->Option = option;
        d->UnSelectCallbackObject = trash;
        trash->held = p;
        m.press();
        m.move(20, 0);
        m.release();
        EXPECT_EQ(trash->held, nullptr);
        EXPECT_EQ(objc_getClass("Panel")->liveInstances, panels);
        EXPECT_EQ(objc_getClass("Dragable")->liveInstances, dragables);
        EXPECT_EQ(receptors(), before);
        EXPECT_EQ(world->roots, nullptr);
    }
    send(trash, release_);
}

TEST_F(DragableModule, ThePassthroughMovesOneAxisPerEventAtTheSystemPointer) {
    send(passClass, need_);
    VirtualMouse& m = mouse();
    Panel* p = panel(100, 100, -350, 100, 60);  // away from any cursor at the centre
    Dragable* d = dragOn(p);
    Abstraction* pass = on(m, passClass);  // made for the mouse by the registration
    ASSERT_NE(d->passthroughselect, nullptr);
    kaleon::test::pointerAt(150, 130);
    m.press();
    ASSERT_NE(pass, nullptr);
    ASSERT_NE(pass->selected, nullptr);
    EXPECT_EQ(pass->selected->dasel, p);
    ASSERT_EQ(DragWatcher::calls.size(), 1u);
    EXPECT_EQ(DragWatcher::calls[0].second, pass);

    kaleon::test::pointerAt(185, 150);
    m.move(35, 0);  // event 11 only: horizontally
    EXPECT_NEAR(p->posx, 135, 1e-3);
    EXPECT_NEAR(p->posy, 100, 1e-3);
    m.move(0, 20);  // event 12 only: vertically
    EXPECT_NEAR(p->posx, 135, 1e-3);
    EXPECT_NEAR(p->posy, 120, 1e-3);
    m.wheel(-1);
    EXPECT_FLOAT_EQ(p->posz, -340);
    m.release();
    EXPECT_EQ(pass->selected, nullptr);
    EXPECT_EQ(DragWatcher::calls.back().first, "ended");
}

TEST_F(DragableModule, AFixedPlaneKeepsTheScreenPositionAndWinsOverTheWheelAtTheNextMove) {
    send(cursorClass, need_);
    VirtualMouse& m = mouse();
    Panel* p = panel(-50, -30, -350, 100, 60);
    Dragable* d = dragOn(p);
    d->zplane = -700;
    m.press();
    EXPECT_FLOAT_EQ(p->posz, -700);
    EXPECT_NEAR(p->posx, -100, 1e-3);  // twice as far: twice the units for the same pixels
    EXPECT_NEAR(p->posy, -60, 1e-3);
    m.wheel(3);
    EXPECT_FLOAT_EQ(p->posz, -730);
    m.move(7, 0);  // back on the plane, bearings taken there
    EXPECT_FLOAT_EQ(p->posz, -700);
    EXPECT_NEAR(p->posx, -100, 1e-3);
    m.move(7, 0);  // and the next move carries it again
    EXPECT_NEAR(p->posx, -86, 1e-3);
    m.release();
}

TEST_F(DragableModule, ADisabledOrUnhitConstructIsNotLifted) {
    send(cursorClass, need_);
    VirtualMouse& m = mouse();
    Construct* holder = kaleon::make<Construct>();
    send(world, AddChild_, holder);
    Panel* p = panel(-50, -30, -350, 100, 60, holder);
    Dragable* d = dragOn(p);
    d->enable = false;
    m.press();
    m.release();
    EXPECT_EQ(p->parentConstruct, holder);
    EXPECT_TRUE(DragWatcher::calls.empty());
    d->enable = true;
    m.move(200, 0);  // the cursor beside it
    m.press();
    EXPECT_EQ(p->parentConstruct, holder);
    m.release();
}

TEST_F(DragableModule, TwoMiceDragTwoPanelsApart) {
    send(cursorClass, need_);
    VirtualMouse& m1 = mouse();
    VirtualMouse& m2 = mouse();
    Panel* a = panel(-50, -30, -350, 100, 60);
    Panel* b = panel(150, -30, -350, 100, 60);
    dragOn(a);
    dragOn(b);
    m2.move(200, 0);
    m1.press();
    m2.press();
    m1.move(10, 0);
    m2.move(0, -10);
    EXPECT_NEAR(a->posx, -40, 1e-3);
    EXPECT_NEAR(a->posy, -30, 1e-3);
    EXPECT_NEAR(b->posx, 150, 1e-3);
    EXPECT_NEAR(b->posy, -40, 1e-3);
    m1.release();
    m2.move(0, -10);
    m1.move(10, 0);
    EXPECT_NEAR(a->posx, -40, 1e-3);
    EXPECT_NEAR(b->posy, -50, 1e-3);
    m2.release();
}

// Taking the behavior away in the middle of a drag leaves no receptor naming it.
TEST_F(DragableModule, ABehaviorRemovedOrReboundDuringADragTakesItsReceptorsAndTheSelectionAlong) {
    send(cursorClass, need_);
    VirtualMouse& m = mouse();
    Abstraction* cursor = on(m, cursorClass);
    ASSERT_NE(cursor, nullptr);
    Panel* p = panel(-50, -30, -350, 100, 60);
    int64_t before = receptors();
    Dragable* d = dragOn(p);
    int64_t idle = receptors();
    m.press();
    EXPECT_EQ(receptors(), idle + 3);
    ASSERT_NE(cursor->selected, nullptr);
    send(p, DeleteBehavior_, static_cast<Behavior*>(d));
    EXPECT_EQ(receptors(), before);
    EXPECT_EQ(cursor->selected, nullptr) << "no drag left selected for a drop target to adopt";
    m.move(10, 0);
    m.wheel(1);
    m.release();
    EXPECT_NEAR(p->posx, -50, 1e-3);

    // Bound afresh mid-drag (its press receptors made again): the drag ends the same way.
    Dragable* again = dragOn(p);
    m.press();
    ASSERT_NE(cursor->selected, nullptr);
    ASSERT_EQ(cursor->selected->dasel, p);
    send(again, Set_, static_cast<Construct*>(p));
    EXPECT_EQ(cursor->selected, nullptr);
    m.release();
    EXPECT_EQ(receptors(), idle) << "only the new press receptors";
}

TEST_F(DragableModule, ArchivedAndCopiedPanelsKeepTheirDragSettingsAndDragOnTheirOwn) {
    send(cursorClass, need_);
    VirtualMouse& m = mouse();
    Panel* p = panel(-50, -30, -350, 100, 60);
    Dragable* d = dragOn(p);
    d->Option = 1;
    d->zplane = -400;
    d->enable = false;

    auto* data = kaleon::make<NSMutableData>();
    auto* archiver = send(kaleon::alloc<NSKeyedArchiver>(), initForWritingWithMutableData_, data);
    send(archiver, encodeObject_forKey_, static_cast<id>(p), kaleon::str("root"));
    send(archiver, finishEncoding_);
    send(archiver, release_);
    std::string path = testing::TempDir() + "dragable.archive";
    ASSERT_TRUE(send(data, writeToFile_atomically_, kaleon::str(path.c_str()), true));
    send(data, release_);
    NSData* read = send(kaleon::classOf<NSData>(), dataWithContentsOfFile_, kaleon::str(path.c_str()));
    auto* unarchiver = send(kaleon::alloc<NSKeyedUnarchiver>(), initForReadingWithData_, read);
    ASSERT_NE(unarchiver, nullptr);
    auto* decoded = static_cast<Panel*>(send(send(unarchiver, decodeObjectForKey_, kaleon::str("root")), retain_));
    send(unarchiver, release_);
    auto* copy = static_cast<Panel*>(Copy(p));

    for (Panel* x : {decoded, copy}) {
        ASSERT_NE(x, nullptr);
        auto* dx = static_cast<Dragable*>(static_cast<Behavior*>(x->behaviors));
        ASSERT_NE(dx, nullptr);
        ASSERT_EQ(dx->isa, d->isa);
        EXPECT_NE(dx, d);
        EXPECT_EQ(dx->passive, x);
        EXPECT_EQ(dx->Option, 1);
        EXPECT_EQ(dx->zplane, -400.0f);
        EXPECT_FALSE(dx->enable);
        EXPECT_EQ(dx->SelectCallbackObject, nullptr);  // callbacks are not archived
        ASSERT_NE(dx->cursorselect, nullptr);
        EXPECT_NE(dx->cursorselect, d->cursorselect);
        EXPECT_EQ(dx->cursorselect->receiver, x);
        dx->enable = true;
    }
    // The copy, put in front of the original, is the one lifted; the original stays.
    send(copy, posx_posy_posz_, -50.0f, -30.0f, -300.0f);
    send(world, AddChild_, static_cast<Construct*>(copy));
    send(world, OrganizeAll_);
    kaleon::test::drawAndReadFrame();
    EXPECT_TRUE(blueAt(350, 350));
    m.press();
    EXPECT_FLOAT_EQ(copy->posz, -400);
    EXPECT_FLOAT_EQ(p->posz, -350);
    m.release();  // Option 1: dropped on nothing, released
    EXPECT_EQ(world->roots->theConstruct, p);
    EXPECT_EQ(world->roots->next, nullptr);
    send(decoded, release_);
}

}  // namespace
