// The Pushbutton module: the panel sized around its face and labels, pressing and releasing
// through the cursor abstraction driven by a virtual mouse (sinking, springing back, the callback
// only on a release over the button), the hover fade, archiving and copying.
#include <kaleon/Kaleon.h>
#include <gtest/gtest.h>

#include "../../../Repository/Constructs/Pushbutton/Pushbutton.h"
#include "support/Frame.h"
#include "support/Pointing.h"

#include <GL/gl.h>

#include <memory>
#include <string>

// A callback target that is a construct, so that it archives with the button.
struct Presses : Construct {
    KALEON_OBJECT(Presses, Construct);
    int count;
    Pushbutton* last;
    bool destroy;  // releases the button it is told about (a "Close" button)
    void pressed(Pushbutton* b) {
        ++count;
        last = b;
        if (destroy) send(b, release_);
    }
    void many(int32_t, id, Construct*, EventReceptor*) { ++count; }
};

KALEON_CLASS(Presses) {
    cls.ivar("count", &Presses::count)
        .ivar("last", &Presses::last)
        .ivar("destroy", &Presses::destroy)
        .handler<&Presses::pressed>("pressed:")
        .handler<&Presses::many>("many:Abs:Receiver:ER:");
}

namespace {

class PushbuttonModule : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kaleon::test::startHeadless();
        devices = new kaleon::VirtualInput;
        kaleon::SetInputBackends({devices});
        SetRepository(KALEON_BUILD_REPOSITORY);
        testing::internal::CaptureStdout();
        module = LoadObject("Pushbutton/Pushbutton.dylib");
        loadLines = testing::internal::GetCapturedStdout();
    }
    // The widget tests of this program load Panel and Label themselves.
    static void TearDownTestSuite() {
        testing::internal::CaptureStdout();
        UnLoadObject("Pushbutton/Pushbutton.dylib");
        testing::internal::GetCapturedStdout();
    }
    void SetUp() override {
        ASSERT_NE(module, nullptr);
        ASSERT_EQ(winx, 700);
        pool = kaleon::make<NSAutoreleasePool>();
        send(objc_getClass("KaleonCursor"), need_);  // buttons made from now on take cursor clicks
        mouse = std::make_unique<kaleon::test::VirtualMouse>(*devices);
        target = kaleon::make<Presses>();
    }
    void TearDown() override {
        mouse.reset();
        while (world->roots) send(world->roots->theConstruct, release_);
        send(target, release_);
        send(pool, release_);
    }
    static Pushbutton* button() { return static_cast<Pushbutton*>(send(objc_getClass("Pushbutton"), new_)); }
    static Label* label(const char* text, unsigned char size) {
        auto* l = static_cast<Label*>(send(objc_getClass("Label"), new_));
        send(l, setasciistring_, text);
        l->size = size;
        return l;
    }
    static Panel* panel(float w, float h, float r, float g, float b) {
        auto* p = static_cast<Panel*>(send(objc_getClass("Panel"), new_));
        send(p, w_h_, w, h);
        send(p, r_g_b_a_, r, g, b, 1.0f);
        return p;
    }
    // An 86 x 44 button (a green 80 x 40 face) centred on the window at depth 350 (one unit, one
    // pixel), its panel red, its action pressed: to the target; a root of the world.
    Pushbutton* placedButton() {
        Pushbutton* b = button();
        send(b->BG, r_g_b_a_, 1.0f, 0.0f, 0.0f, 1.0f);
        EXPECT_TRUE(send(b, UpgradeVisual_, static_cast<Construct*>(panel(80, 40, 0, 1, 0))));
        send(b, setCallbackObject_, static_cast<id>(target));
        send(b, setCallback_, sel_registerName("pressed:"));
        send(b, posx_posy_posz_, -43.0f, -22.0f, -350.0f);
        send(world, AddChild_, static_cast<Construct*>(b));
        frames(1);
        return b;
    }
    void frames(int n, double step = 0.05) {
        for (int i = 0; i < n; ++i) {
            clock.advance(step);
            kaleon::test::drawAndReadFrame();
        }
    }
    static std::array<int, 3> pixel(int x, int y) {
        const auto& f = kaleon::test::lastFrame();
        size_t at = (size_t(y) * winx + x) * 3;
        return {f[at], f[at + 1], f[at + 2]};
    }

    static inline SharedObject* module;
    static inline std::string loadLines;
    static inline kaleon::VirtualInput* devices;
    kaleon::test::ManualClock clock;
    std::unique_ptr<kaleon::test::VirtualMouse> mouse;
    Presses* target = nullptr;
    NSAutoreleasePool* pool = nullptr;
};

TEST_F(PushbuttonModule, LoadsItsFourModulesAndSizesItsPanelAroundTheLabels) {
    // Alone in a program the four dependencies print their lines first, in this order; modules
    // loaded by earlier tests of the program are only counted.
    std::string all = "init Panel\ninit Label\ninit KaleonPassthrough\ninit KaleonCursor\ninit Pushbutton\n";
    EXPECT_TRUE(loadLines == all || loadLines == "init Pushbutton\n" ||
                loadLines == "init Panel\ninit Label\ninit Pushbutton\n")
        << loadLines;
    for (const char* name : {"Panel", "Label", "KaleonPassthrough", "KaleonCursor"})
        EXPECT_NE(objc_getClass(name), nullptr) << name;
    Pushbutton* b = button();
    EXPECT_EQ(b->xinset, 3.0f);
    EXPECT_EQ(b->yinset, 2.0f);
    EXPECT_EQ(b->alignment, 1);
    ASSERT_NE(b->BG, nullptr);
    EXPECT_TRUE(send(b->BG, isEncapsulated_));
    EXPECT_FLOAT_EQ(send(b, Width_), 6);  // empty: the insets
    EXPECT_FLOAT_EQ(send(b, Height_), 4);

    Label* ten = label("IIII", 10);
    Label* twenty = label("I", 20);
    ASSERT_NE(send(b, AddChild_, static_cast<Construct*>(ten)), nullptr);
    ASSERT_NE(send(b, AddChild_, static_cast<Construct*>(twenty)), nullptr);
    send(b, OrganizeAll_);
    EXPECT_FLOAT_EQ(b->BG->height, 34);
    EXPECT_FLOAT_EQ(ten->posy, 22);
    EXPECT_FLOAT_EQ(twenty->posy, 2);
    float m = send(ten, Width_), n = send(twenty, Width_);
    ASSERT_GT(m, n);
    EXPECT_FLOAT_EQ(b->BG->width, 6 + m);

    // Across: the block of labels as wide as the widest, centred on the panel.
    const struct {
        int alignment;
        float tenX, twentyX;
    } cases[] = {{0, 3, 3}, {1, 3, 3 + (m - n) / 2}, {2, 3, 3 + m - n}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alignment);
        b->alignment = c.alignment;
        send(b, OrganizeAll_);
        EXPECT_FLOAT_EQ(ten->posx, c.tenX);
        EXPECT_FLOAT_EQ(twenty->posx, c.twentyX);
    }
    b->alignment = 9;  // any other value leaves them where they are
    twenty->posx = 100;
    send(b, OrganizeAll_);
    EXPECT_FLOAT_EQ(twenty->posx, 100);

    // A face taller than the labels sets the height and sits in the middle.
    ASSERT_TRUE(send(b, UpgradeVisual_, static_cast<Construct*>(panel(5, 50, 0, 0, 1))));
    send(b, OrganizeAll_);
    EXPECT_FLOAT_EQ(b->BG->height, 54);
    EXPECT_FLOAT_EQ(b->Visual->posy, 2);
    EXPECT_FLOAT_EQ(b->Visual->posx, (6 + m) / 2 - 2.5f);
    EXPECT_FLOAT_EQ(ten->posy, 27 + 15 - 10);

    // Only labels are children; a refused one stays where it was.
    Construct* elsewhere = kaleon::make<Construct>();
    Construct* plain = kaleon::make<Construct>();
    send(elsewhere, AddChild_, plain);
    EXPECT_EQ(send(b, AddChild_, plain), nullptr);
    EXPECT_EQ(plain->parentConstruct, elsewhere);
    EXPECT_FALSE(send(b, UpgradeBG_, plain));
    send(elsewhere, release_);
    send(b, release_);
}

TEST_F(PushbuttonModule, SinksOnPressAndCallsBackOnlyOnAReleaseOverItself) {
    Pushbutton* b = placedButton();
    EXPECT_EQ(pixel(350, 350), (std::array<int, 3>{0, 255, 0}));  // the face
    EXPECT_EQ(pixel(308, 350), (std::array<int, 3>{255, 0, 0}));  // the panel's margin

    mouse->press();
    EXPECT_EQ(b->status, 1);
    EXPECT_FLOAT_EQ(b->poszorg, -350);
    frames(3);  // 0.15 s: all the way down
    EXPECT_EQ(b->status, 3);
    EXPECT_FLOAT_EQ(b->posz, -351);
    mouse->release();
    EXPECT_EQ(target->count, 1);
    EXPECT_EQ(target->last, b);
    EXPECT_EQ(b->status, 2);
    frames(1);
    EXPECT_EQ(b->status, 0);
    EXPECT_FLOAT_EQ(b->posz, -350);

    // Released elsewhere: no callback, but it springs back all the same.
    mouse->press();
    mouse->move(100, 0);  // off the button
    mouse->release();
    EXPECT_EQ(target->count, 1);
    frames(3);
    EXPECT_EQ(b->status, 0);
    EXPECT_FLOAT_EQ(b->posz, -350);

    // Without a callback it still sinks and rises.
    send(b, setCallbackObject_, static_cast<id>(nullptr));
    mouse->move(-100, 0);
    mouse->press();
    frames(3);
    EXPECT_FLOAT_EQ(b->posz, -351);
    mouse->release();
    frames(1);
    EXPECT_FLOAT_EQ(b->posz, -350);
    EXPECT_EQ(target->count, 1);
}

TEST_F(PushbuttonModule, AnActionThatDestroysItsButtonEndsCleanly) {
    Pushbutton* b = placedButton();
    target->destroy = true;
    int64_t live = objc_getClass("Pushbutton")->liveInstances;
    mouse->press();
    mouse->release();
    EXPECT_EQ(target->count, 1);
    EXPECT_EQ(objc_getClass("Pushbutton")->liveInstances, live - 1);
    EXPECT_EQ(world->roots, nullptr);
    frames(2);
    mouse->press();
    mouse->release();
    EXPECT_EQ(target->count, 1);
    (void)b;
}

TEST_F(PushbuttonModule, TheLabelsFadeInOnceWhileThePointerIsOverIt) {
    Pushbutton* b = placedButton();
    Label* l = label("Go", 12);
    send(b, AddChild_, static_cast<Construct*>(l));
    mouse->move(200, 0);  // outside: fades out (already out)
    EXPECT_EQ(b->fadedirection, -1);
    mouse->move(-195, 0);  // enters
    EXPECT_EQ(b->fadedirection, 1);
    frames(2);  // 0.1 of 0.25 s
    float halfway = l->highlight;
    EXPECT_NEAR(halfway, 0.4f, 1e-3);
    mouse->move(2, 0);  // still over it: no second fade-in from where it is
    frames(1);
    EXPECT_NEAR(l->highlight, 0.6f, 1e-3);
    frames(3);
    EXPECT_FLOAT_EQ(l->highlight, 1.0f);
    mouse->move(0, 100);  // leaves
    EXPECT_EQ(b->fadedirection, -1);
    frames(6);
    EXPECT_NEAR(l->highlight, 0.0f, 1e-6);
}

TEST_F(PushbuttonModule, ArchivedAndCopiedButtonsComeBackWholeWithACheckedCallback) {
    Pushbutton* b = placedButton();
    send(b, UnhookSelf_);
    b->xinset = 5;
    b->alignment = 0;
    send(b, AddChild_, static_cast<Construct*>(label("Save", 12)));
    send(b, AddChild_, static_cast<Construct*>(label("all", 12)));
    send(b, OrganizeAll_);

    auto archiveThroughFile = [&](Pushbutton* x) {
        auto* data = kaleon::make<NSMutableData>();
        auto* archiver = send(kaleon::alloc<NSKeyedArchiver>(), initForWritingWithMutableData_, data);
        send(archiver, encodeObject_forKey_, static_cast<id>(x), kaleon::str("root"));
        send(archiver, finishEncoding_);
        send(archiver, release_);
        std::string path = testing::TempDir() + "pushbutton.archive";
        EXPECT_TRUE(send(data, writeToFile_atomically_, kaleon::str(path.c_str()), true));
        send(data, release_);
        NSData* read = send(kaleon::classOf<NSData>(), dataWithContentsOfFile_, kaleon::str(path.c_str()));
        auto* unarchiver = send(kaleon::alloc<NSKeyedUnarchiver>(), initForReadingWithData_, read);
        auto* back = static_cast<Pushbutton*>(send(send(unarchiver, decodeObjectForKey_, kaleon::str("root")), retain_));
        send(unarchiver, release_);
        return back;
    };
    Pushbutton* decoded = archiveThroughFile(b);
    auto* copy = static_cast<Pushbutton*>(Copy(b));
    for (Pushbutton* x : {decoded, copy}) {
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->xinset, 5.0f);
        EXPECT_EQ(x->alignment, 0);
        ASSERT_NE(x->BG, nullptr);
        ASSERT_NE(x->Visual, nullptr);
        EXPECT_NE(x->BG, b->BG);
        EXPECT_EQ(x->BG->parentConstruct, x);
        EXPECT_TRUE(send(x->Visual, isEncapsulated_));
        EXPECT_NE(x->BGwClamp, nullptr);
        EXPECT_NE(x->VisualposxClamp, nullptr);
        EXPECT_EQ(send(x, ChildCount_), 2);
        EXPECT_EQ(x->Callback, sel_registerName("pressed:"));
        ASSERT_NE(x->CallbackObject, nullptr);
        EXPECT_EQ(x->CallbackObject->isa, target->isa);
        EXPECT_NE(x->CallbackObject, static_cast<id>(target));  // archived with the button
    }
    // The copy is its own: a longer text widens only its panel; it draws and clicks by itself.
    send(static_cast<Label*>(copy->childConstruct), setasciistring_, "Save everything now");
    send(copy, posx_posy_posz_, -43.0f, -22.0f, -350.0f);
    send(world, AddChild_, static_cast<Construct*>(copy));
    send(b, OrganizeAll_);
    frames(1);
    EXPECT_GT(copy->BG->width, b->BG->width);
    EXPECT_EQ(pixel(309, 350), (std::array<int, 3>{255, 0, 0}));  // its panel's left margin
    mouse->press();
    mouse->release();
    auto* copiedTarget = static_cast<Presses*>(static_cast<Construct*>(copy->CallbackObject));
    EXPECT_EQ(copiedTarget->count, 1);
    EXPECT_EQ(target->count, 0);

    // A callback its object does not answer with one argument is dropped, with a line.
    send(b, setCallbackObject_, static_cast<id>(target));
    send(b, setCallback_, sel_registerName("many:Abs:Receiver:ER:"));
    testing::internal::CaptureStdout();
    Pushbutton* refused = archiveThroughFile(b);
    std::string said = testing::internal::GetCapturedStdout();
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->Callback, nullptr);
    EXPECT_EQ(refused->CallbackObject, nullptr);
    EXPECT_NE(said.find("many:Abs:Receiver:ER:"), std::string::npos) << said;
    send(b, setCallback_, sel_registerName("notAnswered:"));
    testing::internal::CaptureStdout();
    Pushbutton* unanswered = archiveThroughFile(b);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("notAnswered:"), std::string::npos);
    EXPECT_EQ(unanswered->Callback, nullptr);

    send(unanswered, release_);
    send(refused, release_);
    send(decoded, release_);
    send(b, release_);
}

}  // namespace
