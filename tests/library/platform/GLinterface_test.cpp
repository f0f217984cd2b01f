/*
 * Drives a headless OpenGL window through its bounds, contexts and snapshots, and checks the
 * program's globals, the GL state and the pixels that result. The fixture starts the headless
 * display once for its suite and puts the bounds back after each test, since the window, its
 * contexts and the GL state are shared by the whole program. Hooks put in for one test write to a
 * common log, so the order of the steps can be compared as a list. The sample count setting is
 * tested apart from the window, through the environment variable alone.
 */
#include <kaleon/Kaleon.h>
#include <support/Frame.h>
#include <support/Png.h>

#include <EGL/egl.h>
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using kaleon::Hook;
using kaleon::test::HookOverride;

namespace {

// Kept at file level because the hooks' lambdas capture nothing; SetUp empties it, so a test sees
// its own entries.
std::vector<std::string> events;

// Asks GL itself (x, y, width, height) instead of trusting winx and winy, so a viewport that was
// not updated shows up.
std::array<GLint, 4> viewport() {
    std::array<GLint, 4> v{};
    glGetIntegerv(GL_VIEWPORT, v.data());
    return v;
}

class Window : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kaleon::test::startHeadless(); }
    void SetUp() override {
        ASSERT_TRUE(kaleon::HasContext()) << "no headless OpenGL context";
        events.clear();
    }
    // Rect goes top, left, bottom, right: 720 - 20 = 700 wide and 760 - 60 = 700 high. This runs
    // after a failed assertion too, so the next test still starts from the same size.
    void TearDown() override { SetWindowBounds(Rect{60, 20, 760, 720}); }
};

// (Every test gives the window back its first bounds.)
TEST_F(Window, StartsAs700By700WithTheFixedGLState) {
    EXPECT_EQ(kaleon::CurrentDisplayKind(), kaleon::DisplayKind::Headless);
    EXPECT_NE(window, 0u);
    EXPECT_NE(context, nullptr);
    EXPECT_NE(fullScreenContext, nullptr);
    EXPECT_EQ(winx, 700);
    EXPECT_EQ(winy, 700);

    GLint depthFunc = 0, shade = 0, src = 0, dst = 0, depthBits = 0;
    // Starts at ones, so that a query which wrote nothing could not pass for the expected zeros.
    GLfloat clear[4] = {1, 1, 1, 1};
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    glGetIntegerv(GL_SHADE_MODEL, &shade);
    glGetIntegerv(GL_BLEND_SRC, &src);
    glGetIntegerv(GL_BLEND_DST, &dst);
    glGetIntegerv(GL_DEPTH_BITS, &depthBits);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(depthFunc, GL_LEQUAL);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
    EXPECT_EQ(src, GL_SRC_ALPHA);
    EXPECT_EQ(dst, GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(shade, GL_SMOOTH);
    EXPECT_GE(depthBits, 16);
    EXPECT_EQ(std::vector<GLfloat>(clear, clear + 4), std::vector<GLfloat>(4, 0.0f));
}

// A bounds change sets the globals and the viewport, tells the environment and the system event,
// then draws one frame at the new size, in that order.
TEST_F(Window, BoundsChangeSetsGlobalsViewportThenDrawsAFrame) {
    HookOverride environment(Hook::EnvironmentBoundsChange, [] {
        events.push_back("environment " + std::to_string(winx) + "x" + std::to_string(winy));
    });
    // Reading the viewport inside the hook proves the order: 517x313 in this entry means GL was
    // already set when the event was told.
    HookOverride system(Hook::SystemBoundsEvent, [] {
        auto v = viewport();
        events.push_back("system event, viewport " + std::to_string(v[2]) + "x" + std::to_string(v[3]));
    });
    HookOverride clear(Hook::EnvironmentClear, [] {
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // The clear colour goes back to zeros, the fixed state that the first test checks.
        glClearColor(0, 0, 0, 0);
        events.push_back("frame");
    });

    SetWindowBounds(Rect{-5, 33, 308, 550});  // top, left, bottom, right: 517 x 313

    EXPECT_EQ(events, (std::vector<std::string>{"environment 517x313", "system event, viewport 517x313", "frame"}));
    EXPECT_EQ(winx, 517);
    EXPECT_EQ(winy, 313);
    EXPECT_EQ(windowrect.top, -5);
    EXPECT_EQ(windowrect.left, 33);
    EXPECT_EQ(windowrect.bottom, 308);
    EXPECT_EQ(windowrect.right, 550);
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 517, 313}));

    // The surface follows: its far corner holds the frame's clear colour.
    unsigned char corner[4] = {};
    // Pixels count from 0, so the last column and row of 517 x 313 are 516 and 312; GL's rows go
    // up, which makes this the top right corner.
    glReadPixels(516, 312, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, corner);
    EXPECT_EQ(corner[1], 255);
    EXPECT_EQ(corner[0], 0);
}

// Textures made in `context` are there in `fullScreenContext`.
TEST_F(Window, SecondContextSharesObjects) {
    ASSERT_NE(fullScreenContext, nullptr);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    // A name from glGenTextures becomes a texture only once it is bound; without this, glIsTexture
    // would answer false in either context.
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindTexture(GL_TEXTURE_2D, 0);
    EGLDisplay dpy = eglGetCurrentDisplay();
    EGLSurface surface = eglGetCurrentSurface(EGL_DRAW);
    ASSERT_EQ(eglGetCurrentContext(), context);
    ASSERT_TRUE(eglMakeCurrent(dpy, surface, surface, fullScreenContext));
    // The answer is kept and checked at the end, so that the first context is current again and
    // the texture deleted whatever the result.
    bool shared = glIsTexture(texture);
    eglMakeCurrent(dpy, surface, surface, context);
    glDeleteTextures(1, &texture);
    EXPECT_TRUE(shared);
}

TEST_F(Window, EmptyOrInvertedBoundsAreRefused) {
    // Set before the hook goes in, so that this valid change is not logged as one of the refused
    // ones.
    SetWindowBounds(Rect{60, 20, 760, 720});
    HookOverride environment(Hook::EnvironmentBoundsChange, [] { events.push_back("bounds change"); });
    // In turn: no height (60 to 60), no width (20 to 20), bottom above top, and right before left.
    const Rect refused[] = {{60, 20, 60, 720}, {60, 20, 760, 20}, {760, 20, 60, 720}, {60, 720, 760, 20}};
    for (const Rect& r : refused) SetWindowBounds(r);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(winx, 700);
    EXPECT_EQ(winy, 700);
}

// The snapshot is the picture the right way up: the top of the window is the first row.
TEST_F(Window, SnapshotIsWrittenTopRowFirst) {
    SetWindowBounds(Rect{0, 0, 40, 64});
    // glClear obeys the scissor box, so it is off for the blue that fills the window and on for
    // the red that covers half of it.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 1, 1);  // blue below
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    // GL rows 20 to 39 of 40 are rows 0 to 19 of the picture, so a snapshot written without
    // turning the rows would have blue on top.
    glScissor(0, 20, 64, 20);  // red above (GL's rows go up)
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);

    std::string path = (std::filesystem::temp_directory_path() / "kaleon-frame-snapshot.png").string();
    // A picture left by an earlier run must not be read in place of the one written now.
    std::remove(path.c_str());
    ASSERT_TRUE(kaleon::WriteSnapshot(path.c_str()));
    kaleon::test::Picture picture = kaleon::test::readPng(path);
    std::remove(path.c_str());
    ASSERT_EQ(picture.width, 64);
    ASSERT_EQ(picture.height, 40);
    EXPECT_EQ(picture.at(5, 0)[0], 255) << "top row is not red";
    EXPECT_EQ(picture.at(5, 0)[2], 0);
    EXPECT_EQ(picture.at(60, 39)[2], 255) << "bottom row is not blue";
    EXPECT_EQ(picture.at(60, 39)[0], 0);
}

TEST(SamplesSetting, IsAWholeCountFrom1To32AndFourOtherwiseWithALine) {
    const char* saved = std::getenv("KALEON_SAMPLES");
    // A copy, because the setenv and unsetenv calls below may invalidate the pointer getenv gave.
    std::string keep = saved ? saved : "";
    // An empty value counts as not set and brings no line. Both ends of the range, 1 and 32, are
    // taken; their neighbours 0 and 33 are not. The whole text has to be a number, so a leading
    // space, a trailing letter or an exponent is refused, and so is a number too long for an
    // integer.
    struct Case {
        const char* value;  // none: not set
        int samples;
        bool line;
    } cases[] = {
        {nullptr, 4, false}, {"", 4, false},   {"1", 1, false},   {"2", 2, false},   {"32", 32, false},
        {"0", 4, true},      {"33", 4, true},  {"-4", 4, true},   {"4x", 4, true},   {"four", 4, true},
        {" 8", 4, true},     {"1e1", 4, true}, {"99999999999999999999", 4, true},
    };
    for (const Case& c : cases) {
        if (c.value) setenv("KALEON_SAMPLES", c.value, 1);
        else unsetenv("KALEON_SAMPLES");
        testing::internal::CaptureStderr();
        int samples = kaleon::SamplesSetting();
        std::string line = testing::internal::GetCapturedStderr();
        const char* shown = c.value ? c.value : "(unset)";
        EXPECT_EQ(samples, c.samples) << shown;
        if (c.line)
            EXPECT_EQ(line, std::string("KALEON_SAMPLES: \"") + c.value +
                                "\" is not a sample count from 1 (no anti-aliasing) to 32; using 4\n")
                << shown;
        else
            EXPECT_EQ(line, "") << shown;
    }
    // A variable that was not set is removed again rather than left empty, so later tests find the
    // environment as it was.
    if (saved) setenv("KALEON_SAMPLES", keep.c_str(), 1);
    else unsetenv("KALEON_SAMPLES");
}

// The surface has the samples the setting asks for (this program runs with the default, or
// whatever KALEON_SAMPLES its caller gave): a triangle's slanted edges are drawn in shades between
// the triangle's colour and the background's in the snapshot, which reads the samples resolved.
TEST_F(Window, SlantedEdgesAreAntiAliasedInTheSnapshot) {
    GLint buffers = 0, samples = 0;
    glGetIntegerv(GL_SAMPLE_BUFFERS, &buffers);
    glGetIntegerv(GL_SAMPLES, &samples);
    int wanted = kaleon::SamplesSetting();
    // A surface without multisampling reports 0 samples, which counts as 1 here. The surface may
    // have fewer samples than wanted, but not more.
    EXPECT_LE(std::max<int>(samples, 1), wanted);
    EXPECT_EQ(buffers, wanted > 1 ? 1 : 0);  // Mesa offers multisampled surfaces

    SetWindowBounds(Rect{0, 0, 64, 64});
    auto [white, shades] =
        kaleon::test::drawSlantedTriangle((std::filesystem::temp_directory_path() / "kaleon-slanted-edges.png").string());
    EXPECT_GT(white, 1000);
    if (wanted > 1) EXPECT_GT(shades, 60) << "the edges are not blended";
    else EXPECT_EQ(shades, 0) << "edges blended with anti-aliasing off";
}

// A missing directory makes the write fail whatever rights the test runs with, which a read-only
// file would not do for root.
TEST_F(Window, SnapshotToAnUnwritablePathFailsWithALine) {
    testing::internal::CaptureStdout();
    bool written = kaleon::WriteSnapshot("/nonexistent-directory/snapshot.png");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(written);
    EXPECT_NE(out.find("/nonexistent-directory/snapshot.png"), std::string::npos) << out;
}

}  // namespace
