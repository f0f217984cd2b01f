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
    const std::vector<std::string> environment{"DISPLAY=" + display, "KALEON_DISPLAY=x11", "KALEON_BUILDER_TRACE=1",
                                               "HOME=" + home.string(), "XDG_STATE_HOME=" + state.string(),
                                               "KALEON_REPOSITORY=" KALEON_BUILD_REPOSITORY, "KALEON_SNAPSHOT="};
    const fs::path recovery = state / "kaleon" / "recovery.kal";

    {
        BuilderProcess builder;
        ASSERT_TRUE(builder.start(environment));
        ASSERT_TRUE(builder.waitFor("class Lozenge")) << builder.output();
        std::string window = run("DISPLAY=" + display + " xdotool search --sync --class KaleonBuilder | head -1");
        ASSERT_FALSE(window.empty());
        Session user(builder, display, std::stoul(window));
        user.click("class Lozenge");
        ASSERT_TRUE(user.waitFor("instantiate Lozenge under BlankWorld"));
        ASSERT_TRUE(user.waitFor("recovery written to " + recovery.string()));
        EXPECT_EQ(run("DISPLAY=" + display + " xdotool getwindowname " + window), "*new scene - KaleonBuilder\n");
        kill(builder.pid(), SIGKILL);  // no clean end
        builder.stop();
    }
    ASSERT_TRUE(fs::exists(recovery));

    BuilderProcess again;
    ASSERT_TRUE(again.start(environment));
    ASSERT_TRUE(again.waitFor("recovery offered: " + recovery.string())) << again.output();
    ASSERT_TRUE(again.waitFor("save Load")) << again.output();
    std::string window = run("DISPLAY=" + display + " xdotool search --sync --class KaleonBuilder | head -1");
    ASSERT_FALSE(window.empty());
    Session user(again, display, std::stoul(window));
    user.click("save Load");
    ASSERT_TRUE(user.waitFor("loaded 1 construct from " + recovery.string()));
    ASSERT_TRUE(user.waitFor("construct Lozenge"));
    EXPECT_EQ(again.stop(), 0);
    EXPECT_FALSE(fs::exists(recovery)) << "a clean end takes it away";
    fs::remove_all(scratch);
}

}  // namespace
