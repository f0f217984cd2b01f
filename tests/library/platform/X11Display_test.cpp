// The window on a real X server: a private Xvfb started for this program.
#include <gtest/gtest.h>  // before Xlib, whose macros (None, Bool) gtest's names collide with

#include <kaleon/Kaleon.h>
#include <support/Frame.h>
#include <support/Xvfb.h>

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using kaleon::Hook;
using kaleon::test::HookOverride;

namespace {

// Counted by the DrawAbstractions hook and never reset, so tests compare it with a value they took
// earlier.
int frames;  // frames drawn so far

// Position on the root window, size and depth in bits; all zero when the window could not be read.
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0, depth = 0;
};

// One server, one connection and one program window serve the whole suite. The set-up records what
// it sees at each stage, because later tests change the window and the first state could not be
// read again.
class X11Window : public ::testing::Test {
protected:
    static inline kaleon::test::Xvfb* server;
    static inline Display* observer;  // our own connection, as another client sees the window
    static inline std::string skipReason;

    // What the program saw while it set itself up, as the builder does.
    static inline Geometry first;
    // Taken in two stages: right after initKaleon, and after the first SetWindowBounds.
    static inline int firstWinx, firstWiny, framesAtStart, framesAfterBounds;
    static inline std::array<GLint, 4> viewportAfterBounds;
    static inline Rect rectAfterBounds;

    // The order matters: the server has to run before its name can go into DISPLAY, the
    // environment has to be set before initKaleon looks for a display, and the hook has to be in
    // place before it too, so that a frame drawn during the start would be counted. When the
    // server is absent or does not start, only skipReason is set and the pointers stay null.
    static void SetUpTestSuite() {
        if (!kaleon::test::Xvfb::installed()) {
            skipReason = "Xvfb is not installed";
            return;
        }
        server = new kaleon::test::Xvfb;
        std::string name = server->start();
        if (name.empty()) {
            skipReason = "Xvfb did not start";
            return;
        }
        setenv("DISPLAY", name.c_str(), 1);
        setenv("KALEON_DISPLAY", "x11", 1);
        unsetenv("KALEON_SNAPSHOT");
        observer = XOpenDisplay(name.c_str());

        kaleon::SetHook(Hook::DrawAbstractions, [] { ++frames; });
        initKaleon();
        first = geometry(window);
        firstWinx = winx;
        firstWiny = winy;
        framesAtStart = frames;
        // 1020 - 20 = 1000 wide and 760 - 60 = 700 high, so the width differs from the 700 at the
        // start and the change can be seen.
        SetWindowBounds(Rect{60, 20, 760, 1020});
        framesAfterBounds = frames;
        glGetIntegerv(GL_VIEWPORT, viewportAfterBounds.data());
        rectAfterBounds = windowrect;
    }

    static void TearDownTestSuite() {
        // The connection is closed while its server still runs; Xlib ends the program when it
        // finds a connection broken.
        if (observer) XCloseDisplay(observer);
        delete server;  // stops the server it started, by its process id
    }

    void SetUp() override {
        // Skipping here keeps each test body from running without a server; the assertions below
        // do the same for a window that did not come up.
        if (!skipReason.empty()) GTEST_SKIP() << skipReason;
        ASSERT_EQ(kaleon::CurrentDisplayKind(), kaleon::DisplayKind::X11);
        ASSERT_TRUE(kaleon::HasContext());
        ASSERT_NE(observer, nullptr);
    }

    // The window's content area and depth as the X server has it.
    static Geometry geometry(unsigned long w) {
        Geometry g;
        XWindowAttributes a;
        if (!observer || !XGetWindowAttributes(observer, w, &a)) return g;
        Window child;
        // The attributes give a position relative to the parent, which under a window manager can
        // be its frame. Translating the window's own origin to the root gives the place on the
        // screen.
        XTranslateCoordinates(observer, w, DefaultRootWindow(observer), 0, 0, &g.x, &g.y, &child);
        g.width = a.width;
        g.height = a.height;
        g.depth = a.depth;
        return g;
    }
};

// Checks mostly the values recorded in SetUpTestSuite, since the window has had its second size by
// now. The position 20, 60 is there from the start: the first bounds have the same top left corner
// as the later ones.
TEST_F(X11Window, StartsAt700By700AndTakesTheProgramsBoundsBeforeTheLoopRuns) {
    EXPECT_EQ(firstWinx, 700);
    EXPECT_EQ(firstWiny, 700);
    EXPECT_EQ(first.width, 700);
    EXPECT_EQ(first.height, 700);
    EXPECT_EQ(first.x, 20);
    EXPECT_EQ(first.y, 60);
    EXPECT_EQ(framesAtStart, 0);

    EXPECT_EQ(framesAfterBounds, 1) << "one frame drawn by the bounds change, before the loop";
    EXPECT_EQ(rectAfterBounds.top, 60);
    EXPECT_EQ(rectAfterBounds.left, 20);
    EXPECT_EQ(rectAfterBounds.bottom, 760);
    EXPECT_EQ(rectAfterBounds.right, 1020);
    EXPECT_EQ(viewportAfterBounds, (std::array<GLint, 4>{0, 0, 1000, 700}));
    Geometry now = geometry(window);
    EXPECT_EQ(now.width, winx);
    EXPECT_EQ(now.height, winy);
}

TEST_F(X11Window, TwoOpacitySwapsGiveBackAnOpaqueWindowOfTheSameArea) {
    // The swap makes a new X window and changes the global, so the old id is kept to tell the two
    // apart.
    unsigned long opaque = window;
    Geometry before = geometry(opaque);
    Rect rect = windowrect;

    SwapSurfaceOpacity();
    unsigned long transparent = window;
    EXPECT_NE(transparent, opaque);
    EXPECT_FALSE(kaleon::SurfaceOpaque());
    Geometry g = geometry(transparent);
    // 32 bits are 24 of colour and 8 of alpha; a window of depth 24 could not be seen through.
    EXPECT_EQ(g.depth, 32) << "the transparent window has no alpha channel";
    EXPECT_EQ(g.x, before.x);
    EXPECT_EQ(g.y, before.y);
    EXPECT_EQ(g.width, before.width);
    EXPECT_EQ(g.height, before.height);

    SwapSurfaceOpacity();
    EXPECT_TRUE(kaleon::SurfaceOpaque());
    Geometry after = geometry(window);
    EXPECT_EQ(after.depth, before.depth);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    EXPECT_EQ(after.width, before.width);
    EXPECT_EQ(after.height, before.height);
    EXPECT_EQ(std::memcmp(&rect, &windowrect, sizeof rect), 0);

    // The context draws into the new window.
    static unsigned char seen[4];
    HookOverride clear(Hook::EnvironmentClear, [] {
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(0, 0, 0, 0);
    });
    // This takes the place of the suite's counting hook, so it has to count the frame itself. The
    // pixel is read here, within the frame and after the clear.
    HookOverride read(Hook::DrawAbstractions, [] {
        ++frames;
        glReadPixels(winx - 1, winy - 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, seen);
    });
    RunFrame();
    EXPECT_EQ(seen[1], 255);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A property of the window as another client reads it: its bytes for format 8, else its items as
// longs (Xlib's form of format 32); the type's name in *type.
std::vector<long> longProperty(Display* dpy, unsigned long w, const char* name, std::string* type = nullptr) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> items;
    // The length is in units of four bytes, so 1 << 20 allows 4 MiB, enough for the icons. A
    // property that does not exist is no failure: the call succeeds with no type and no items, and
    // the answer is an empty list.
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 1 << 20, False, AnyPropertyType, &actual, &format,
                           &count, &after, &data) != Success)
        return items;
    // *type is written only when the property exists; a string used for several reads otherwise
    // keeps the name from the read before.
    if (type && actual) {
        char* typeName = XGetAtomName(dpy, actual);
        *type = typeName;
        XFree(typeName);
    }
    // Format 32 comes as an array of long, eight bytes each on 64-bit Linux, so it must not be
    // read as 32-bit integers. Items of format 16 come out as 0.
    for (unsigned long i = 0; i < count; ++i)
        items.push_back(format == 32 ? reinterpret_cast<long*>(data)[i] : format == 8 ? data[i] : 0);
    if (data) XFree(data);
    return items;
}

// Puts the bytes together unchanged and decodes nothing, so UTF-8 and Latin-1 properties can both
// be compared byte for byte.
std::string textProperty(Display* dpy, unsigned long w, const char* name, std::string* type = nullptr) {
    std::string text;
    for (long c : longProperty(dpy, w, name, type)) text += static_cast<char>(c);
    return text;
}

// Answers the instance, then the class; both are empty when the window has no such property. The
// names are copied before Xlib's strings are freed.
std::pair<std::string, std::string> wmClass(unsigned long w, Display* dpy) {
    XClassHint hint{};
    if (!XGetClassHint(dpy, w, &hint)) return {};
    std::pair<std::string, std::string> names{hint.res_name, hint.res_class};
    XFree(hint.res_name);
    XFree(hint.res_class);
    return names;
}

TEST_F(X11Window, TellsTheWindowManagerItsNamesProcessIconAndStaticGravity) {
    std::string type;
    EXPECT_EQ(textProperty(observer, window, "_NET_WM_NAME", &type), program_invocation_short_name);
    EXPECT_EQ(type, "UTF8_STRING");
    EXPECT_EQ(wmClass(window, observer), std::make_pair(std::string(program_invocation_short_name), std::string("Kaleon")))
        << "the instance is the program's name, the class the library's default";
    EXPECT_EQ(longProperty(observer, window, "_NET_WM_PID", &type), std::vector<long>{getpid()});
    EXPECT_EQ(type, "CARDINAL");
    // The array starts as zeros and the last byte is held back, so the name ends in a zero even if
    // gethostname cuts it.
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(textProperty(observer, window, "WM_CLIENT_MACHINE"), host);

    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(observer, window, &hints, &supplied));
    // A field of the hints means something only when its flag is set, so the flag is checked
    // before the value.
    EXPECT_TRUE(hints.flags & PWinGravity);
    EXPECT_EQ(hints.win_gravity, StaticGravity) << "a position asked for would be the frame's, not the content's";
    EXPECT_TRUE(hints.flags & USPosition);

    // Width, height and that many pixels, per size; the rounded tile leaves its corners clear.
    std::vector<long> icon = longProperty(observer, window, "_NET_WM_ICON", &type);
    EXPECT_EQ(type, "CARDINAL");
    std::vector<int> sizes;
    // Each icon takes 2 + width * height items: the 16 one is 258 long, so the 32 one starts at
    // 258, the 48 one at 1284, and the list ends at 3590. The condition makes sure that both sizes
    // can be read.
    for (size_t at = 0; at + 2 <= icon.size();) {
        long width = icon[at], height = icon[at + 1];
        ASSERT_EQ(width, height);
        ASSERT_LE(at + 2 + width * height, icon.size()) << "the pixels of a " << width << " x " << height << " icon are cut short";
        const long* pixels = &icon[at + 2];
        // Alpha is the top byte of the low 32 bits. An opaque pixel may arrive as a negative long,
        // so it is made unsigned before the shift and masked after it.
        auto alpha = [&](long x, long y) { return (static_cast<unsigned long>(pixels[y * width + x]) >> 24) & 0xFF; };
        EXPECT_EQ(alpha(0, 0), 0u);
        EXPECT_EQ(alpha(width - 1, height - 1), 0u);
        EXPECT_EQ(alpha(width / 2, height / 2), 255u);
        sizes.push_back(static_cast<int>(width));
        at += 2 + width * height;
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48}));
}

TEST_F(X11Window, TakesANewTitleAndClassAtOnceAndRefusesWhatIsNotText) {
    kaleon::SetWindowTitle("Kal\xc3\xa9on \xe2\x9c\x93");  // "Kaléon ✓"
    kaleon::SetWindowClass("KaleonTest");
    // The changes wait in the program's own connection. Without this round trip the observer, on
    // another connection, could read the old properties.
    XSync(static_cast<Display*>(kaleon::NativeDisplay()), False);
    std::string type;
    EXPECT_EQ(textProperty(observer, window, "_NET_WM_NAME"), "Kal\xc3\xa9on \xe2\x9c\x93");
    // The accented letter has a Latin-1 code, E9, and is converted; the check mark has none and
    // becomes a question mark.
    EXPECT_EQ(textProperty(observer, window, "WM_NAME", &type), "Kal\xe9on ?") << "WM_NAME is Latin-1";
    EXPECT_EQ(type, "STRING");
    EXPECT_EQ(wmClass(window, observer).second, "KaleonTest");

    // Each row gives one bad title and one bad class; line is what the title's message must
    // contain.
    struct Refused {
        const char* title;
        const char* wmClass;
        const char* line;
    } refused[] = {
        {nullptr, nullptr, "no title given"},
        {"", "", "no title given"},
        {"Kal\xe9on", "Kal\xc3\xa9on", "not UTF-8"},           // Latin-1; a class beyond ASCII
        {"cut \xe2\x9c", "tab\there", "not UTF-8"},            // a sequence cut short; a control character
        {"\xed\xa0\x80 surrogate", "\x7f", "not UTF-8"},     // a surrogate; DEL
    };
    for (const Refused& r : refused) {
        testing::internal::CaptureStdout();
        kaleon::SetWindowTitle(r.title);
        kaleon::SetWindowClass(r.wmClass);
        std::string said = testing::internal::GetCapturedStdout();
        EXPECT_NE(said.find(r.line), std::string::npos) << said;
        EXPECT_NE(said.find("SetWindowClass: "), std::string::npos) << said;
        // The class message names the value that stays, which is the one set above and not the
        // library's default.
        EXPECT_NE(said.find("keeping \"KaleonTest\""), std::string::npos) << said;
    }
    // Had a refused value been sent after all, it would have reached the server by now and show in
    // the reads below.
    XSync(static_cast<Display*>(kaleon::NativeDisplay()), False);
    EXPECT_EQ(textProperty(observer, window, "_NET_WM_NAME"), "Kal\xc3\xa9on \xe2\x9c\x93");
    EXPECT_EQ(wmClass(window, observer).second, "KaleonTest");

    // A window made anew (the opacity swap) carries them too.
    SwapSurfaceOpacity();
    EXPECT_EQ(textProperty(observer, window, "_NET_WM_NAME"), "Kal\xc3\xa9on \xe2\x9c\x93");
    EXPECT_EQ(wmClass(window, observer).second, "KaleonTest");
    EXPECT_EQ(longProperty(observer, window, "_NET_WM_PID"), std::vector<long>{getpid()});
    // The second swap brings the opaque window back for the tests that follow.
    SwapSurfaceOpacity();

    // The first names are put back, because the test of what the window manager is told expects
    // them and may run after this one.
    kaleon::SetWindowTitle(program_invocation_short_name);
    kaleon::SetWindowClass("Kaleon");
}

// The window's frame-buffer configuration is multisampled as the setting asks (this program
// runs with the default, or whatever KALEON_SAMPLES its caller gave), and the snapshot reads the
// samples resolved: a slanted edge comes out in shades.
TEST_F(X11Window, DrawsWithTheSamplesTheSettingAsksForAndSnapshotsThemResolved) {
    GLint buffers = 0, samples = 0;
    glGetIntegerv(GL_SAMPLE_BUFFERS, &buffers);
    glGetIntegerv(GL_SAMPLES, &samples);
    int wanted = kaleon::SamplesSetting();
    EXPECT_EQ(buffers, wanted > 1 ? 1 : 0);  // Xvfb offers multisampled configurations
    EXPECT_LE(std::max<int>(samples, 1), wanted);
    // The process id in the name keeps two runs at the same time from writing the same picture.
    auto [white, shades] = kaleon::test::drawSlantedTriangle("/tmp/kaleon-x11-slanted-" + std::to_string(getpid()) + ".png");
    EXPECT_GT(white, 1000);
    if (wanted > 1) EXPECT_GT(shades, 60) << "the edges are not blended";
    else EXPECT_EQ(shades, 0) << "edges blended with anti-aliasing off";
}

TEST_F(X11Window, SecondContextSharesObjects) {
    ASSERT_NE(fullScreenContext, nullptr);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindTexture(GL_TEXTURE_2D, 0);
    auto* dpy = static_cast<Display*>(kaleon::NativeDisplay());
    ASSERT_NE(dpy, nullptr);
    // A GLX context is made current by display and drawable, so the program's own connection is
    // used here, not the observer's.
    ASSERT_TRUE(glXMakeCurrent(dpy, window, static_cast<GLXContext>(fullScreenContext)));
    bool shared = glIsTexture(texture);
    // The first context is made current again before anything is checked, since the other tests
    // draw with it.
    glXMakeCurrent(dpy, window, static_cast<GLXContext>(context));
    glDeleteTextures(1, &texture);
    EXPECT_TRUE(shared);
}

TEST_F(X11Window, OSCursorFollowsThePointerOutsideTheWindow) {
    Window root = DefaultRootWindow(observer);
    // The target is in root coordinates: 10 pixels left of the window, at half its height.
    XWarpPointer(observer, None, root, 0, 0, 0, 0, windowrect.left - 10, windowrect.top + winy / 2);
    // The server has moved the pointer when this returns, so the frame, which works over the other
    // connection, finds it there.
    XSync(observer, False);
    RunFrame();
    // OSCursor counts from the centre of the window: (left - 10) - (left + winx / 2). At a width
    // of 1000 that is -510.
    EXPECT_EQ(OSCursor.h, -(winx / 2) - 10);
    EXPECT_EQ(OSCursor.v, 0);
}

// A resize by another client (a window manager, the user) arrives through the run loop.
TEST_F(X11Window, ResizeFromOutsideIsABoundsChangeWithAFrame) {
    static std::vector<int> sizes;
    // The list is static so that the hook can reach it without a capture, and would still hold the
    // sizes of an earlier run when tests are repeated.
    sizes.clear();
    // Width and height go into one number, 801 x 599 as 8010599, so one comparison also shows that
    // the event came exactly once.
    HookOverride system(Hook::SystemBoundsEvent, [] { sizes.push_back(winx * 10000 + winy); });
    int framesBefore = frames;
    XResizeWindow(observer, window, 801, 599);
    XSync(observer, False);
    // The event arrives when the server sends it, so the loop turns until the width has changed,
    // 200 times 0.05 seconds or about 10 seconds at most.
    for (int i = 0; i < 200 && winx != 801; ++i) kaleon::RunLoop::main().runOnce(0.05);
    EXPECT_EQ(winx, 801);
    EXPECT_EQ(winy, 599);
    EXPECT_EQ(sizes, std::vector<int>{801 * 10000 + 599});
    EXPECT_GT(frames, framesBefore);
    std::array<GLint, 4> viewport{};
    glGetIntegerv(GL_VIEWPORT, viewport.data());
    EXPECT_EQ(viewport, (std::array<GLint, 4>{0, 0, 801, 599}));
    SetWindowBounds(Rect{60, 20, 760, 1020});
    EXPECT_EQ(winx, 1000);
}

TEST_F(X11Window, ClosingTheWindowEndsStartKaleon) {
    // Static, because the timer callbacks capture nothing.
    static unsigned long target;
    static bool timedOut;
    static Display* closer;
    target = window;
    closer = observer;
    int framesBefore = frames;
    auto& loop = kaleon::RunLoop::main();
    // What a window manager sends when the user clicks the close box.
    int close = loop.addTimer(0.2, 0, [] {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = target;
        e.xclient.message_type = XInternAtom(closer, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        // For WM_PROTOCOLS the first item names the protocol meant and the second carries a time.
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(closer, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the server delivers the event to the client that created the
        // window, which is the program under test.
        XSendEvent(closer, target, False, NoEventMask, &e);
        // Nothing else is asked over this connection while the loop runs, so the request would
        // otherwise stay in Xlib's buffer.
        XFlush(closer);
    });
    // Turns a close request that goes unheard into a failed check after 30 seconds instead of a
    // test that hangs.
    int watchdog = loop.addTimer(30.0, 0, [] {
        timedOut = true;
        kaleon::QuitKaleon();
    });

    StartKaleon();

    loop.removeTimer(close);
    // The watchdog is normally still pending here; left in place, it could quit a loop that a
    // later test runs.
    loop.removeTimer(watchdog);
    EXPECT_FALSE(timedOut) << "the close request did not end the loop";
    EXPECT_GT(frames, framesBefore) << "the frame timer did not draw while the loop ran";
}

}  // namespace
