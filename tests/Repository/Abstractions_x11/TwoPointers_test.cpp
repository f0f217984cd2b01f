// Two mice in one window, on a private X server: a second master pointer (what
// `xinput create-master` makes) brings an XTEST pointer of its own; each XTEST pointer moves a
// cursor of its own, and a click of each picks the construct under its own cursor.
#include <gtest/gtest.h>  // before Xlib, whose macros collide with gtest's names

#include "support/Png.h"
#include "support/Xvfb.h"

#include <kaleon/Kaleon.h>
#include <kaleon/platform/InputDevices.h>
#include <kaleon/platform/RunLoop.h>

#include "../../../Repository/Abstractions/KaleonCursor/KaleonCursor.h"

#include <GL/gl.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

// A square of side 2 * half centred on its origin, in its z = 0 plane, in one colour.
struct Square : Construct {
    KALEON_OBJECT(Square, Construct);
    float half, red, green, blue;

    void Draw(int) {
        glColor3f(red, green, blue);
        glBegin(GL_QUADS);
        glVertex3f(-half, -half, 0);
        glVertex3f(half, -half, 0);
        glVertex3f(half, half, 0);
        glVertex3f(-half, half, 0);
        glEnd();
    }
    float Zero() { return 0.0f; }
};

struct Presses : NSObject {
    KALEON_OBJECT(Presses, NSObject);
    static inline std::vector<std::pair<id, Construct*>> seen;  // cursor, construct picked
    void pressed(int32_t, id cursor, Construct* picked) { seen.push_back({cursor, picked}); }
};

}  // namespace

KALEON_CLASS(Square) {
    cls.method<&Square::Draw>(Draw_).method<&Square::Zero>(Width_).method<&Square::Zero>(Height_);
}
KALEON_CLASS(Presses) { cls.handler<&Presses::pressed>("pressed:Abs:Receiver:ER:"); }

namespace {

constexpr int kWidth = 600, kHeight = 400;

bool pumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 400; ++i) {
        if (done()) return true;
        kaleon::RunLoop::main().runOnce(0.025);
    }
    return done();
}

// The device object whose device the server names so.
Hinterface* deviceNamed(const std::string& product) {
    for (Hinterface* d = firstHinterface; d; d = d->next)
        if (static_cast<kaleon::InputDevice*>(d->thaDev)->product == product) return d;
    return nullptr;
}

int deviceId(Display* x, const std::string& name) {
    int n = 0, id = -1;
    XIDeviceInfo* info = XIQueryDevice(x, XIAllDevices, &n);
    for (int i = 0; i < n; ++i)
        if (name == info[i].name) id = info[i].deviceid;
    XIFreeDeviceInfo(info);
    return id;
}

// The picture of the next frame, cursors included, written to path.
const char* shotPath;
kaleon::HookFunction drawCursors;
void drawAndShoot() {
    drawCursors();
    kaleon::WriteSnapshot(shotPath);
}

bool red(const kaleon::test::Picture& p, int x, int y) {
    const uint8_t* c = p.at(x, y);
    return c[0] > 200 && c[1] < 60 && c[2] < 60;
}

}  // namespace

TEST(TwoPointers, EachPointerMovesItsOwnCursorAndPicksUnderIt) {
    if (!kaleon::test::Xvfb::installed() || std::system("command -v xdotool > /dev/null") != 0)
        GTEST_SKIP() << "no Xvfb or xdotool";
    kaleon::test::Xvfb server;
    std::string display = server.start("800x600x24");
    ASSERT_FALSE(display.empty());
    Display* x = XOpenDisplay(display.c_str());
    ASSERT_NE(x, nullptr);

    // The server's own mouse is switched off, and a second master pointer made: the pointers are
    // the two masters' XTEST pointers, one driven by xdotool, the other by XTest device calls.
    int mouseId = deviceId(x, "Xvfb mouse");
    ASSERT_GE(mouseId, 0);
    unsigned char off = 0;
    XIChangeProperty(x, mouseId, XInternAtom(x, "Device Enabled", False), XA_INTEGER, 8, PropModeReplace, &off, 1);
    XIAddMasterInfo second{XIAddMaster, const_cast<char*>("Second"), True, True};
    XIChangeHierarchy(x, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&second), 1);
    XSync(x, False);
    int secondId = deviceId(x, "Second XTEST pointer");
    ASSERT_GE(secondId, 0);
    XDevice* secondPointer = XOpenDevice(x, XID(secondId));
    ASSERT_NE(secondPointer, nullptr);

    setenv("DISPLAY", display.c_str(), 1);
    setenv("KALEON_DISPLAY", "x11", 1);
    unsetenv("KALEON_INPUT");
    unsetenv("KALEON_SNAPSHOT");
    initKaleon();
    ASSERT_EQ(kaleon::CurrentDisplayKind(), kaleon::DisplayKind::X11);
    SetWindowBounds(Rect{100, 100, 100 + kHeight, 100 + kWidth});
    ASSERT_EQ(winx, kWidth);
    SetRepository(KALEON_BUILD_REPOSITORY);
    ASSERT_NE(LoadObject("KaleonCursor/KaleonCursor.dylib"), nullptr);
    Class cursorClass = objc_getClass("KaleonCursor");
    send(cursorClass, need_);  // a cursor on every mouse

    Hinterface* first = deviceNamed("Virtual core XTEST pointer");
    Hinterface* other = deviceNamed("Second XTEST pointer");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(deviceNamed("Xvfb mouse"), nullptr);
    auto* one = static_cast<KaleonCursor*>(send(first, hasAbs_, cursorClass));
    auto* two = static_cast<KaleonCursor*>(send(other, hasAbs_, cursorClass));
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    int cursors = 0;
    for (Hinterface* d = firstHinterface; d; d = d->next)
        for (Abstraction* a = d->Abs; a; a = a->next) cursors += a->isKindOfClass(cursorClass);
    EXPECT_EQ(cursors, 2);

    // Two squares, left and right, at the depth where one unit is one pixel; a press of button 1
    // over either, by any cursor, is recorded.
    Presses* presses = kaleon::make<Presses>();
    std::vector<EventReceptor*> receptors;
    auto square = [&](float at, float r, float g, float b) {
        Square* s = kaleon::make<Square>();
        s->half = 60;
        s->red = r, s->green = g, s->blue = b;
        send(s, posx_posy_posz_, at, 0.0f, float(-kHeight / 2));
        send(world, AddChild_, static_cast<Construct*>(s));
        EventReceptor* er = send(kaleon::classOf<EventReceptor>(),
                                 Object_EventType_EvalType_ResultType_CallbackObject_Callback_Flags_,
                                 static_cast<Construct*>(s), kaleon::CursorButtonPressed(1),
                                 kaleon::PointerPickEvaluation, kaleon::NearestResult, static_cast<id>(presses),
                                 sel_registerName("pressed:Abs:Receiver:ER:"), int8_t(0));
        send(cursorClass, EventReceptorOnAll_, er);
        receptors.push_back(er);
        return s;
    };
    Square* left = square(-150, 0.2f, 0.4f, 0.9f);
    Square* right = square(150, 0.2f, 0.8f, 0.3f);

    // Each pointer moves its own cursor, and only its own.
    std::string xdotool = "DISPLAY=" + display + " xdotool ";
    ASSERT_EQ(std::system((xdotool + "mousemove_relative -- -150 -30").c_str()), 0);
    ASSERT_TRUE(pumpUntil([&] { return one->x == -150 && one->y == 30; })) << one->x << ", " << one->y;
    EXPECT_EQ(two->x, 0);
    EXPECT_EQ(two->y, 0);
    int axes[2] = {130, 20};
    XTestFakeDeviceMotionEvent(x, secondPointer, True, 0, axes, 2, CurrentTime);
    axes[0] = 20;
    axes[1] = 5;
    XTestFakeDeviceMotionEvent(x, secondPointer, True, 0, axes, 2, CurrentTime);
    XSync(x, False);
    ASSERT_TRUE(pumpUntil([&] { return two->x == 150 && two->y == -25; })) << two->x << ", " << two->y;
    EXPECT_EQ(one->x, -150);
    EXPECT_EQ(one->y, 30);

    // Both cursors are drawn, each where its pointer is.
    // KALEON_TWO_POINTERS_SCREENSHOT keeps the picture at the path it names.
    const char* keep = std::getenv("KALEON_TWO_POINTERS_SCREENSHOT");
    std::string path = keep && *keep ? keep : testing::TempDir() + "two-pointers-" + std::to_string(getpid()) + ".png";
    shotPath = path.c_str();
    drawCursors = kaleon::SetHook(kaleon::Hook::DrawAbstractions, drawAndShoot);
    RunFrame();
    kaleon::SetHook(kaleon::Hook::DrawAbstractions, drawCursors);
    kaleon::test::Picture shot = kaleon::test::readPng(path);
    if (!(keep && *keep)) std::remove(path.c_str());
    ASSERT_EQ(shot.width, kWidth);
    auto column = [](int cx) { return kWidth / 2 + cx; };
    auto row = [](int cy) { return kHeight / 2 - cy; };
    EXPECT_TRUE(red(shot, column(-150), row(30)));
    EXPECT_TRUE(red(shot, column(150), row(-25)));
    EXPECT_FALSE(red(shot, column(0), row(0))) << "no third cursor";

    // A click of each picks the square under its own cursor.
    ASSERT_EQ(std::system((xdotool + "click 1").c_str()), 0);
    ASSERT_TRUE(pumpUntil([&] { return Presses::seen.size() == 1; }));
    XTestFakeDeviceButtonEvent(x, secondPointer, 1, True, nullptr, 0, CurrentTime);
    XTestFakeDeviceButtonEvent(x, secondPointer, 1, False, nullptr, 0, CurrentTime);
    XSync(x, False);
    ASSERT_TRUE(pumpUntil([&] { return Presses::seen.size() == 2; }));
    EXPECT_EQ(Presses::seen, (std::vector<std::pair<id, Construct*>>{{one, left}, {two, right}}));

    for (EventReceptor* er : receptors) send(er, release_);
    send(presses, release_);
    XCloseDevice(x, secondPointer);
    XCloseDisplay(x);
}
