// KaleonBuilder on a private X server, driven by xdotool as a user drives it: load a module from
// the repository panel, make a construct from the class tree, select it and delete it. Each step
// is checked by what the builder prints (its trace lines) and by pixels of the window; the test
// never reads the builder's memory. The trace also says where each panel entry is drawn, which
// is where the test clicks.
#include <gtest/gtest.h>

#include "BuilderProcess.h"
#include "support/Xvfb.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using kaleon::test::BuilderProcess;
using kaleon::test::capture;
using kaleon::test::run;
using kaleon::test::savePng;
using kaleon::test::Shot;

bool deepBlue(std::array<int, 3> c) { return c[2] > 100 && c[0] < 50 && c[1] < 50; }
// A loaded module's entry: its lozenge with red at full.
bool reddish(std::array<int, 3> c) { return c[0] > 200 && c[1] < 60; }

TEST(BuilderOnX, LoadAModuleMakeAConstructAndDeleteItAsAUserWould) {
    if (!kaleon::test::Xvfb::installed() || run("command -v xdotool").empty()) GTEST_SKIP() << "no Xvfb or xdotool";
    kaleon::test::Xvfb server;
    std::string display = server.start();
    ASSERT_FALSE(display.empty());

    fs::path repository = fs::temp_directory_path() / ("kaleon-builder-x-" + std::to_string(getpid()));
    fs::remove_all(repository);
    fs::create_directories(repository);
    for (const fs::directory_entry& module : fs::directory_iterator(KALEON_BUILD_REPOSITORY))
        // Copies, not links: a module reached through a link that leads out of the repository
        // counts as outside it.
        if (module.is_directory()) fs::copy(module.path(), repository / module.path().filename(), fs::copy_options::recursive);

    BuilderProcess builder;
    ASSERT_TRUE(builder.start({"DISPLAY=" + display, "KALEON_DISPLAY=x11", "KALEON_BUILDER_TRACE=1",
                               "KALEON_REPOSITORY=" + repository.string(), "KALEON_SNAPSHOT="}));
    ASSERT_TRUE(builder.waitFor("repository PolyModel control")) << builder.output();
    std::string window = run("DISPLAY=" + display + " xdotool search --sync --name '^KaleonBuilder$' | head -1");
    ASSERT_FALSE(window.empty());
    unsigned long wid = std::stoul(window);
    // As a user does: the pointer moves there, and the click comes once the builder has seen the
    // pointer there (the builder picks where its last frame saw the pointer).
    auto clickAt = [&](std::pair<int, int> at) {
        std::string xy = std::to_string(at.first) + " " + std::to_string(at.second);
        std::string move = "DISPLAY=" + display + " xdotool mousemove --window " + std::to_string(wid) + " " + xy;
        ASSERT_EQ(std::system(move.c_str()), 0);
        ASSERT_TRUE(builder.waitFor("pointer at " + std::to_string(at.first) + "," + std::to_string(at.second)))
            << builder.output();
        ASSERT_EQ(std::system(("DISPLAY=" + display + " xdotool click 1").c_str()), 0);
    };

    // The window as the builder drew it after what it printed so far: the pointer moves aside and
    // the capture comes once a later frame has seen it, so the frames before are on the screen.
    // Twice: the layout printed in a frame is the one the frame before made.
    auto settledShot = [&]() {
        for (int x : {4, 5}) {
            std::string move = "DISPLAY=" + display + " xdotool mousemove --window " + std::to_string(wid) + " " +
                               std::to_string(x) + " 4";
            EXPECT_EQ(std::system(move.c_str()), 0);
            EXPECT_TRUE(builder.waitFor("pointer at " + std::to_string(x) + ",4"));
        }
        return capture(display, wid);
    };

    // The repository lists PolyModel, not loaded at start-up: open its directory, click its file.
    auto control = builder.position("repository PolyModel control");
    ASSERT_TRUE(control) << builder.output();
    clickAt(*control);
    ASSERT_TRUE(builder.waitFor("at ") && builder.waitFor("repository PolyModel/PolyModel.dylib")) << builder.output();
    auto file = builder.position("repository PolyModel/PolyModel.dylib");
    ASSERT_TRUE(file);
    Shot before = settledShot();
    ASSERT_EQ(before.width, 1000);
    EXPECT_EQ(before.count(file->first, file->second, 6, reddish), 0);
    EXPECT_FALSE(builder.position("class PolyModel"));
    clickAt(*file);
    ASSERT_TRUE(builder.waitFor("init PolyModel")) << builder.output();
    ASSERT_TRUE(builder.waitFor("class PolyModel")) << builder.output();
    Shot loaded = settledShot();
    auto polyClass = builder.position("class PolyModel");
    ASSERT_TRUE(polyClass);
    EXPECT_GT(loaded.count(file->first, file->second, 6, reddish), 10) << "the entry turned red";
    EXPECT_GT(loaded.count(polyClass->first, polyClass->second, 6, deepBlue), 10) << "a PolyModel node is drawn";

    // A click on Caption in the class tree makes a Caption under the world and a node for it.
    auto captionClass = builder.position("class Caption");
    ASSERT_TRUE(captionClass);
    clickAt(*captionClass);
    ASSERT_TRUE(builder.waitFor("instantiate Caption under BlankWorld")) << builder.output();
    ASSERT_TRUE(builder.waitFor("construct Caption")) << builder.output();
    Shot made = settledShot();
    auto node = builder.position("construct Caption");
    ASSERT_TRUE(node);
    EXPECT_GT(made.count(node->first, node->second, 6, deepBlue), 10) << "the node is drawn";
    savePng(made, std::getenv("KALEON_BUILDER_SCREENSHOT") ? std::getenv("KALEON_BUILDER_SCREENSHOT")
                                                           : (repository / "builder.png").string());

    // Selected with a click, deleted with the Delete key.
    clickAt(*node);
    std::string key = "DISPLAY=" + display + " xdotool key Delete";
    ASSERT_EQ(std::system(key.c_str()), 0);
    ASSERT_TRUE(builder.waitFor("delete Caption")) << builder.output();
    ASSERT_TRUE(builder.waitFor("gone construct Caption")) << builder.output();
    Shot gone = settledShot();
    EXPECT_LT(gone.count(node->first, node->second, 6, deepBlue), 3) << "the node is no longer drawn";

    builder.stop();
    fs::remove_all(repository);
}

}  // namespace
