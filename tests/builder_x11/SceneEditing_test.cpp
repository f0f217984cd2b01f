// Editing the scene as a user does, on a private X server: a click on a construct in the 3D view
// selects it (its rows in the inspector, a frame drawn around it), a node dragged onto another
// makes its construct that one's child (the saved file's tree read back with kaleon-archive-dump),
// and a custom module whose file a rebuild replaces is reloaded without a click.
#include <gtest/gtest.h>

#include "BuilderProcess.h"
#include "Session.h"
#include "support/Xvfb.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using kaleon::test::BuilderProcess;
using kaleon::test::run;
using kaleon::test::savePng;
using kaleon::test::Session;

const std::string kBeaconRed = KALEON_TEST_REPOSITORY "../Custom/Beacon/Beacon.dylib";
const std::string kBeaconBlue = KALEON_TEST_REPOSITORY "../CustomBlue/Beacon/Beacon.dylib";

TEST(SceneEditing, SelectInTheSceneDragANodeAndFollowAModuleRebuild) {
    if (!kaleon::test::Xvfb::installed() || run("command -v xdotool").empty()) GTEST_SKIP() << "no Xvfb or xdotool";
    kaleon::test::Xvfb server;
    std::string display = server.start();
    ASSERT_FALSE(display.empty());
    fs::path scratch = fs::temp_directory_path() / ("kaleon-scene-editing-" + std::to_string(getpid()));
    fs::remove_all(scratch);
    fs::path home = scratch / "home", custom = scratch / "custom";
    for (const fs::path& p : {home, custom}) fs::create_directories(p);
    std::string beacon = (custom / "Beacon.dylib").string();
    fs::copy_file(kBeaconRed, beacon);
    BuilderProcess builder;
    unsigned long window = kaleon::test::startTracedBuilder(builder, display, home.string());
    ASSERT_NE(window, 0u) << builder.output();
    Session user(builder, display, window);

    // A Construct and a Lozenge under the world; the Lozenge placed in the open, right of the panels.
    user.click("class Construct");
    ASSERT_TRUE(user.waitFor("instantiate Construct under BlankWorld"));
    user.click("class Lozenge");
    ASSERT_TRUE(user.waitFor("instantiate Lozenge under BlankWorld"));
    user.click("construct Lozenge");
    ASSERT_TRUE(user.waitFor("inspector posz"));
    user.type("inspector posz", "-300");
    ASSERT_TRUE(user.waitFor("set posz to -300"));
    user.type("inspector posx", "260");
    ASSERT_TRUE(user.waitFor("set posx to 260"));
    user.type("inspector width", "60");
    ASSERT_TRUE(user.waitFor("set width to 60"));
    user.type("inspector height", "40");
    ASSERT_TRUE(user.waitFor("set height to 40"));

    // Selected in the scene: the world first, then a click on the Lozenge where it is drawn.
    user.click("construct world");
    ASSERT_TRUE(user.waitFor("gone inspector posz"));
    user.click("scene Lozenge");
    ASSERT_TRUE(user.waitFor("select Lozenge in the scene"));
    ASSERT_TRUE(user.waitFor("inspector posz")) << "its rows in the inspector";
    kaleon::test::Shot marked = user.settled();
    if (const char* keep = std::getenv("KALEON_SELECTION_SCREENSHOT"); keep && *keep) savePng(marked, keep);
    auto shape = user.where("scene Lozenge");
    int framed = 0;  // yellow pixels of the frame just outside the Lozenge's left edge
    for (int y = shape.second - 30; y <= shape.second + 30; ++y)
        for (int x = shape.first - 45; x <= shape.first - 25; ++x) {
            auto c = marked.at(x, y);
            framed += c[0] > 200 && c[1] > 170 && c[2] < 80;
        }
    EXPECT_GT(framed, 5) << "the selection's frame around it";

    // The Lozenge's node dragged onto the Construct's: a child of it, as the saved file says.
    user.drag(user.where("construct Lozenge"), user.where("construct Construct"));
    ASSERT_TRUE(user.waitFor("move Lozenge into Construct"));
    std::string file = (scratch / "moved.kal").string();
    user.type("save path", file);
    user.click("save Save");
    ASSERT_TRUE(user.waitFor("saved 1 construct to " + file)) << "one tree at the top";
    std::string dump = run(std::string(KALEON_ARCHIVE_DUMP) + " " + file);
    EXPECT_NE(dump.find("Lozenge"), std::string::npos) << dump.substr(0, 300);

    // A module rebuilt: its file replaced as a linker does, and reloaded without a click.
    user.type("custom path", beacon);
    user.click("custom Load");
    ASSERT_TRUE(user.waitFor("class Beacon"));
    fs::copy_file(kBeaconBlue, custom / "Beacon.new");
    fs::rename(custom / "Beacon.new", beacon);
    ASSERT_TRUE(user.waitFor("module file replaced: " + beacon));
    ASSERT_TRUE(user.waitFor("reloaded " + beacon));
    EXPECT_EQ(builder.stop(), 0);
    fs::remove_all(scratch);
}

}  // namespace
