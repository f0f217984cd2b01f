// KaleonBuilder under a reparenting window manager (openbox on a private X server), as on a
// desktop: the content area lands where the builder asks for it, not shifted by the frame, and the
// window names itself, its class and its process as desktops expect. Read back with xwininfo and
// xprop, as another client sees the window.
#include <gtest/gtest.h>

#include "BuilderProcess.h"
#include "support/WindowManager.h"
#include "support/Xvfb.h"

#include <chrono>
#include <regex>
#include <thread>
#include <unistd.h>

namespace {

using kaleon::test::BuilderProcess;
using kaleon::test::run;

// The number after "label" in text (xwininfo's "Absolute upper-left X:  20"), or -1.
int numberAfter(const std::string& text, const std::string& label) {
    size_t at = text.find(label);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size());
}

// One property as xprop prints it: "NAME(TYPE) = value".
std::string property(const std::string& display, const std::string& window, const std::string& name) {
    std::string line = run("DISPLAY=" + display + " xprop -id " + window + " " + name);
    return line.substr(0, line.find_last_not_of('\n') + 1);
}

TEST(BuilderUnderAWindowManager, ContentAreaWhereAskedAndTheWindowNamesItsClassTitleAndProcess) {
    for (const char* program : {"Xvfb", "openbox", "xdotool", "xprop", "xwininfo"})
        if (!kaleon::test::Xvfb::onPath(program)) GTEST_SKIP() << "no " << program;
    kaleon::test::Xvfb server;
    std::string display = server.start();
    ASSERT_FALSE(display.empty());
    kaleon::test::WindowManager manager;
    ASSERT_TRUE(manager.start(display)) << "openbox did not take the screen";

    BuilderProcess builder;
    ASSERT_TRUE(builder.start({"DISPLAY=" + display, "KALEON_DISPLAY=x11", "KALEON_BUILDER_TRACE=1",
                               "KALEON_REPOSITORY=" KALEON_BUILD_REPOSITORY, "KALEON_SNAPSHOT="}));
    ASSERT_TRUE(builder.waitFor("repository PolyModel control")) << builder.output();
    std::string window = run("DISPLAY=" + display + " xdotool search --sync --name '^KaleonBuilder$' | head -1");
    window = window.substr(0, window.find('\n'));
    ASSERT_FALSE(window.empty());

    // Framed by the manager: otherwise nothing here would show that the frame is accounted for.
    std::string extents = property(display, window, "_NET_FRAME_EXTENTS");
    std::smatch frame;
    ASSERT_TRUE(std::regex_search(extents, frame, std::regex(R"(= (\d+), (\d+), (\d+), (\d+))"))) << extents;
    EXPECT_GT(std::stoi(frame[3]), 0) << "no title bar above the content: " << extents;

    // The builder asks for the content area top 60, left 20, 1000 x 700.
    std::string geometry;
    for (int i = 0; i < 100; ++i) {
        geometry = run("DISPLAY=" + display + " xwininfo -id " + window);
        if (numberAfter(geometry, "Absolute upper-left X:") == 20 && numberAfter(geometry, "Absolute upper-left Y:") == 60 &&
            numberAfter(geometry, "Width:") == 1000)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(numberAfter(geometry, "Absolute upper-left X:"), 20) << geometry;
    EXPECT_EQ(numberAfter(geometry, "Absolute upper-left Y:"), 60) << geometry;
    EXPECT_EQ(numberAfter(geometry, "Width:"), 1000) << geometry;
    EXPECT_EQ(numberAfter(geometry, "Height:"), 700) << geometry;

    EXPECT_EQ(property(display, window, "WM_CLASS"), "WM_CLASS(STRING) = \"KaleonBuilder\", \"KaleonBuilder\"");
    EXPECT_EQ(property(display, window, "_NET_WM_NAME"), "_NET_WM_NAME(UTF8_STRING) = \"KaleonBuilder\"");
    EXPECT_EQ(property(display, window, "_NET_WM_PID"), "_NET_WM_PID(CARDINAL) = " + std::to_string(builder.pid()));
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(property(display, window, "WM_CLIENT_MACHINE"), std::string("WM_CLIENT_MACHINE(STRING) = \"") + host + "\"");
    EXPECT_NE(property(display, window, "_NET_WM_ICON").find("Icon (48 x 48)"), std::string::npos);

    // The pointer is read in the content area's own pixels inside the frame, as without a manager.
    EXPECT_EQ(std::system(("DISPLAY=" + display + " xdotool mousemove --window " + window + " 123 45").c_str()), 0);
    EXPECT_TRUE(builder.waitFor("pointer at 123,45")) << builder.output();

    EXPECT_EQ(builder.stop(), 0) << builder.output();
}

}  // namespace
