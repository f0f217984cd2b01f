// A user's change comes back after the builder was killed: make a construct, SIGKILL the
// builder, start it again, press Load and find the construct back; the window's title marks the
// unsaved change. On a private X server, driven by xdotool.
#include <gtest/gtest.h>

#include "BuilderProcess.h"
#include "Session.h"
#include "support/Xvfb.h"

#include <csignal>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using kaleon::test::BuilderProcess;
using kaleon::test::run;
using kaleon::test::Session;

TEST(BuilderRecovery, AChangeComesBackAfterTheBuilderWasKilled) {
    if (!kaleon::test::Xvfb::installed() || run("command -v xdotool").empty()) GTEST_SKIP() << "no Xvfb or xdotool";
    kaleon::test::Xvfb server;
    std::string display = server.start();
    ASSERT_FALSE(display.empty());
    fs::path scratch = fs::temp_directory_path() / ("kaleon-recovery-" + std::to_string(getpid()));
    fs::remove_all(scratch);
    fs::path home = scratch / "home", state = scratch / "state";
    fs::create_directories(home);
    const std::vector<std::string> recoveryHere{"XDG_STATE_HOME=" + state.string()};
    const fs::path recovery = state / "kaleon" / "recovery.kal";

    {
        BuilderProcess builder;
        unsigned long window = kaleon::test::startTracedBuilder(builder, display, home.string(), recoveryHere);
        ASSERT_NE(window, 0u) << builder.output();
        Session user(builder, display, window);
        user.click("class Lozenge");
        ASSERT_TRUE(user.waitFor("instantiate Lozenge under BlankWorld"));
        ASSERT_TRUE(user.waitFor("recovery written to " + recovery.string()));
        EXPECT_EQ(run("DISPLAY=" + display + " xdotool getwindowname " + std::to_string(window)), "*new scene - KaleonBuilder\n");
        kill(builder.pid(), SIGKILL);  // no clean end
        builder.stop();
    }
    ASSERT_TRUE(fs::exists(recovery));

    BuilderProcess again;
    unsigned long window = kaleon::test::startTracedBuilder(again, display, home.string(), recoveryHere);
    ASSERT_NE(window, 0u) << again.output();
    ASSERT_NE(again.output().find("recovery offered: " + recovery.string()), std::string::npos) << again.output();
    Session user(again, display, window);
    user.click("save Load");
    ASSERT_TRUE(user.waitFor("loaded 1 construct from " + recovery.string()));
    ASSERT_TRUE(user.waitFor("construct Lozenge"));
    EXPECT_EQ(again.stop(), 0);
    EXPECT_FALSE(fs::exists(recovery)) << "a clean end takes it away";
    fs::remove_all(scratch);
}

}  // namespace
