// End to end on a private X server: the library's own window with a text box and a draggable
// panel, driven by xdotool (real X input through X Input 2 and the pass-through abstraction).
#include <gtest/gtest.h>

#include "support/Frame.h"
#include "support/Xvfb.h"

#include "../../../Repository/Constructs/Lozenge/Lozenge.h"
#include "../../../Repository/Constructs/TextBox/TextBox.h"

#include <kaleon/Kaleon.h>
#include <kaleon/platform/RunLoop.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Receiver : NSObject {
    KALEON_OBJECT(Receiver, NSObject);
    static inline std::vector<std::string> texts;

    void edited(int32_t, Abstraction*, Construct* box) {
        texts.push_back(send(send(static_cast<TextBox*>(box), Text_), asciistring_));
    }
};

}  // namespace

KALEON_CLASS(Receiver) { cls.handler<&Receiver::edited>("edited:Abs:Receiver:ER:"); }

namespace {

constexpr int kLeft = 40, kTop = 30, kWidth = 480, kHeight = 360;  // the window, in screen pixels

// Runs the frame loop until done answers true (or about ten seconds went by).
bool pumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 400; ++i) {
        if (done()) return true;
        kaleon::RunLoop::main().runOnce(0.025);
    }
    return done();
}
void pumpFrames(int n) {
    for (int i = 0; i < n; ++i) kaleon::RunLoop::main().runOnce(0.02);
}

// Screen pixel of a window-centred point.
int screenX(float x) { return kLeft + kWidth / 2 + int(std::lround(x)); }
int screenY(float y) { return kTop + kHeight / 2 - int(std::lround(y)); }

class XdotoolSession {
public:
    explicit XdotoolSession(std::string display) : display_(std::move(display)) {}
    bool run(const std::string& arguments) const {
        return std::system(("DISPLAY=" + display_ + " xdotool " + arguments).c_str()) == 0;
    }
    // Moves the pointer and waits until a frame has sampled it.
    bool pointTo(float x, float y) const {
        if (!run("mousemove " + std::to_string(screenX(x)) + " " + std::to_string(screenY(y)))) return false;
        return pumpUntil([&] { return OSCursor.h == std::lround(x) && OSCursor.v == std::lround(y); });
    }

private:
    std::string display_;
};

TEST(TextBoxAndDrag, XdotoolTypesIntoTheBoxAndDragsThePanel) {
    if (!kaleon::test::Xvfb::installed() || std::system("command -v xdotool > /dev/null") != 0)
        GTEST_SKIP() << "no Xvfb or xdotool";
    kaleon::test::Xvfb server;
    std::string display = server.start("800x600x24");
    ASSERT_FALSE(display.empty());
    setenv("DISPLAY", display.c_str(), 1);
    setenv("KALEON_DISPLAY", "x11", 1);
    unsetenv("KALEON_INPUT");
    unsetenv("KALEON_SNAPSHOT");
    initKaleon();
    ASSERT_EQ(kaleon::CurrentDisplayKind(), kaleon::DisplayKind::X11);
    SetWindowBounds(Rect{kTop, kLeft, kTop + kHeight, kLeft + kWidth});
    ASSERT_EQ(winx, kWidth);
    SetRepository(KALEON_BUILD_REPOSITORY);
    for (const char* m : {"KaleonPassthrough/KaleonPassthrough.dylib", "TextBox/TextBox.dylib",
                          "Lozenge/Lozenge.dylib", "Dragable/Dragable.dylib"})
        ASSERT_NE(LoadObject(m), nullptr) << m;
    send(objc_getClass("KaleonPassthrough"), need_);
    ASSERT_NE(GetDevicesOfType(kaleon::MouseDevice, nullptr), nullptr);
    ASSERT_NE(GetDevicesOfType(kaleon::KeyboardDevice, nullptr), nullptr);

    // At depth -180 (half the window's height) one unit is one pixel.
    Receiver* receiver = kaleon::make<Receiver>();
    auto* box = static_cast<TextBox*>(send(objc_getClass("TextBox"), new_));
    send(box, setminWidth_, 160.0f);
    send(send(box, Text_), setasciistring_, "");
    send(send(box, BG_), r_g_b_a_, 0.15f, 0.15f, 0.35f, 1.0f);
    send(box, setCallbackObject_, static_cast<id>(receiver));
    send(box, setCallback_, sel_registerName("edited:Abs:Receiver:ER:"));
    send(box, posx_posy_posz_, -200.0f, 120.0f, -180.0f);
    send(world, AddChild_, static_cast<Construct*>(box));

    auto* panel = static_cast<Construct*>(send(objc_getClass("Lozenge"), new_));
    send(panel, w_h_, 120.0f, 80.0f);
    send(panel, r_g_b_a_, 0.9f, 0.5f, 0.1f, 1.0f);
    send(panel, setradius_, 8.0f);
    auto* title = static_cast<Construct*>(send(objc_getClass("Label"), new_));
    send(title, setasciistring_, "Drag me");
    send(title, posx_posy_posz_, 14.0f, 32.0f, 1.0f);
    send(panel, AddChild_, title);
    send(panel, posx_posy_posz_, -140.0f, -120.0f, -180.0f);
    send(panel, AddBehavior_, static_cast<Behavior*>(send(objc_getClass("Dragable"), new_)));
    send(world, AddChild_, panel);
    pumpFrames(5);

    XdotoolSession xdo(display);
    // Click into the box, type, Return.
    ASSERT_TRUE(xdo.pointTo(box->posx + 20, box->posy + 8));
    ASSERT_TRUE(xdo.run("click 1"));
    ASSERT_TRUE(pumpUntil([&] { return send(box, isEditing_); }));
    ASSERT_TRUE(xdo.run("type --delay 20 'Kaleon 1'"));
    ASSERT_TRUE(pumpUntil([&] { return std::string(send(send(box, Text_), asciistring_)) == "Kaleon 1"; }))
        << send(send(box, Text_), asciistring_);
    ASSERT_TRUE(xdo.run("key Return"));
    ASSERT_TRUE(pumpUntil([&] { return !Receiver::texts.empty(); }));
    EXPECT_EQ(Receiver::texts, std::vector<std::string>{"Kaleon 1"});
    EXPECT_FALSE(send(box, isEditing_));

    // Drag the panel by 150 pixels right and 60 up, in steps with frames between them. The
    // moves are relative ones (xdotool's absolute moves warp the pointer, which gives no motion
    // events); the system pointer is sampled once a frame, so the panel follows a step late
    // until a last small move.
    float x0 = panel->posx, y0 = panel->posy;
    ASSERT_TRUE(xdo.pointTo(x0 + 60, y0 + 20));
    ASSERT_TRUE(xdo.run("mousedown 1"));
    pumpFrames(3);
    for (int step = 1; step <= 10; ++step) {
        ASSERT_TRUE(xdo.run("mousemove_relative -- 15 -6"));
        ASSERT_TRUE(pumpUntil([&] { return OSCursor.h == std::lround(x0 + 60 + 15 * step); }));
        // Following: where the pointer is, or a step behind.
        EXPECT_GE(panel->posx, x0 + 15 * (step - 1) - 1) << step;
        EXPECT_LE(panel->posx, x0 + 15 * step + 1) << step;
    }
    ASSERT_TRUE(xdo.run("mousemove_relative -- 1 -1"));
    ASSERT_TRUE(pumpUntil([&] { return OSCursor.h == std::lround(x0 + 211); }));
    ASSERT_TRUE(xdo.run("mouseup 1"));
    pumpFrames(3);
    EXPECT_NEAR(panel->posx, x0 + 150, 3.0f);
    EXPECT_NEAR(panel->posy, y0 + 60, 3.0f);

    // The window as it is now, for the record.
    const char* shot = std::getenv("KALEON_TEXTBOX_SCREENSHOT");
    std::string path = shot ? shot : "textbox-drag.png";
    static std::string* target;
    static bool written;
    target = &path;
    written = false;
    {
        kaleon::test::HookOverride snap(kaleon::Hook::DrawAbstractions, [] { written = kaleon::WriteSnapshot(target->c_str()); });
        pumpUntil([&] { return written; });
    }
    EXPECT_TRUE(written);
    while (world->roots) send(world->roots->theConstruct, release_);  // before the modules go at exit
    send(receiver, release_);
}

}  // namespace
