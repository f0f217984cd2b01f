// One user session with KaleonBuilder on a private X server, driven by xdotool: build a Lozenge
// and a Caption, attach a Midpoint, type a new position into the inspector, change a colour with
// its picker, save, delete everything, load the file back; then load a module from outside the
// repository with the custom loader, make its construct, put a rebuilt module file in its place
// and reload it. Every step is checked by the builder's trace lines and by the window's pixels.
#include <gtest/gtest.h>

#include "BuilderProcess.h"
#include "Session.h"
#include "support/Xvfb.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using kaleon::test::BuilderProcess;
using kaleon::test::capture;
using kaleon::test::run;
using kaleon::test::savePng;
using kaleon::test::Session;
using kaleon::test::Shot;

const std::string kBeaconRed = KALEON_TEST_REPOSITORY "../Custom/Beacon/Beacon.dylib";
const std::string kBeaconBlue = KALEON_TEST_REPOSITORY "../CustomBlue/Beacon/Beacon.dylib";

using Colour = std::array<int, 3>;

bool red(Colour c) { return c[0] > 180 && c[1] < 60 && c[2] < 60; }
bool blue(Colour c) { return c[2] > 180 && c[0] < 60 && c[1] < 60; }
// A new panel's colour, 0.5 grey.
bool grey(Colour c) {
    return std::abs(c[0] - c[1]) < 25 && std::abs(c[1] - c[2]) < 25 && c[0] > 90 && c[0] < 170;
}

// The mean colour of the box of half side 3 around (x, y).
Colour mean(const Shot& shot, std::pair<int, int> at) {
    Colour sum{0, 0, 0};
    int n = 0;
    for (int y = at.second - 3; y <= at.second + 3; ++y)
        for (int x = at.first - 3; x <= at.first + 3; ++x) {
            if (x < 0 || y < 0 || x >= shot.width || y >= shot.height) continue;
            Colour c = shot.at(x, y);
            for (int i = 0; i < 3; ++i) sum[i] += c[i];
            ++n;
        }
    for (int& v : sum) v = n ? v / n : 0;
    return sum;
}

std::string screenshot(const char* setting, const fs::path& fallback) {
    const char* asked = std::getenv(setting);
    return asked && *asked ? asked : fallback.string();
}

TEST(BuilderSession, BuildEditSaveLoadThenReloadACustomModule) {
    if (!kaleon::test::Xvfb::installed() || run("command -v xdotool").empty()) GTEST_SKIP() << "no Xvfb or xdotool";
    kaleon::test::Xvfb server;
    std::string display = server.start();
    ASSERT_FALSE(display.empty());

    fs::path scratch = fs::temp_directory_path() / ("kaleon-session-" + std::to_string(getpid()));
    fs::remove_all(scratch);
    fs::path repository = scratch / "repository", home = scratch / "home", custom = scratch / "custom";
    for (const fs::path& p : {repository, home, custom}) fs::create_directories(p);
    for (const fs::directory_entry& module : fs::directory_iterator(KALEON_BUILD_REPOSITORY))
        // Copies, not links: a module reached through a link that leads out of the repository
        // counts as outside it.
        if (module.is_directory()) fs::copy(module.path(), repository / module.path().filename(), fs::copy_options::recursive);
    std::string beacon = (custom / "Beacon.dylib").string();
    fs::copy_file(kBeaconRed, beacon);

    BuilderProcess builder;
    ASSERT_TRUE(builder.start({"DISPLAY=" + display, "KALEON_DISPLAY=x11", "KALEON_BUILDER_TRACE=1", "HOME=" + home.string(),
                               "KALEON_REPOSITORY=" + repository.string() + "/", "KALEON_SNAPSHOT="}));
    ASSERT_TRUE(builder.waitFor("at ")) << builder.output();
    ASSERT_TRUE(builder.waitFor("class Lozenge")) << builder.output();
    std::string window = run("DISPLAY=" + display + " xdotool search --sync --name '^KaleonBuilder$' | head -1");
    ASSERT_FALSE(window.empty());
    Session user(builder, display, std::stoul(window));

    // Build: a Lozenge and a Caption under the world.
    user.click("class Lozenge");
    ASSERT_TRUE(user.waitFor("instantiate Lozenge under BlankWorld"));
    user.click("class Caption");
    ASSERT_TRUE(user.waitFor("instantiate Caption under BlankWorld"));
    ASSERT_TRUE(user.waitFor("construct Caption"));

    // Select the Lozenge, give it a place in front of the camera and a size, and a Midpoint.
    user.click("construct Lozenge");
    ASSERT_TRUE(user.waitFor("inspector posz"));
    user.type("inspector posz", "-300");
    ASSERT_TRUE(user.waitFor("set posz to -300"));
    user.type("inspector width", "80");
    ASSERT_TRUE(user.waitFor("set width to 80"));
    user.type("inspector height", "50");
    ASSERT_TRUE(user.waitFor("set height to 50"));
    user.click("class Midpoint");
    ASSERT_TRUE(user.waitFor("attach Midpoint to Lozenge"));
    ASSERT_TRUE(user.waitFor("behavior Midpoint"));
    Shot centred = user.settled();
    auto first = user.where("scene Lozenge");
    Colour lozenge = mean(centred, first);
    EXPECT_TRUE(grey(lozenge)) << "the grey lozenge in the middle: " << lozenge[0] << "," << lozenge[1] << "," << lozenge[2];

    // A new posx moves it to the left, clear of the inspector (the Midpoint keeps the move as an
    // offset).
    user.type("inspector posx", "-100");
    ASSERT_TRUE(user.waitFor("set posx to -100"));
    Shot moved = user.settled();
    auto second = user.where("scene Lozenge");
    EXPECT_LT(second.first, first.first - 30) << "it moved left";
    EXPECT_NEAR(second.second, first.second, 2);
    EXPECT_NEAR(mean(moved, second)[0], lozenge[0], 30) << "the lozenge is drawn where it went";

    // Its colour: open the swatch of color[1] (the lower right corner), then press green and blue
    // near the low ends of their controls.
    user.click("inspector color[1]");
    ASSERT_TRUE(user.waitFor("inspector color[1] green low"));
    for (const char* control : {"inspector color[1] green low", "inspector color[1] blue low"}) {
        user.click(control);
        ASSERT_TRUE(user.waitFor("set colour color[1]"));
    }
    Shot recoloured = user.settled();
    savePng(recoloured, screenshot("KALEON_INSPECTOR_SCREENSHOT", scratch / "inspector.png"));
    // Towards the lower right corner of the lozenge (80 x 50 units; the move gave the pixels per unit).
    double perUnit = (first.first - second.first) / 60.0;
    auto corner = [&](std::pair<int, int> centre) {
        return std::pair<int, int>{centre.first + int(0.3 * 80 * perUnit), centre.second + int(0.3 * 50 * perUnit)};
    };
    Colour before = mean(moved, corner(second));
    Colour after = mean(recoloured, corner(user.where("scene Lozenge")));
    EXPECT_NEAR(after[0], before[0], 20) << "red as it was";
    EXPECT_LT(after[1], before[1] - 40) << "less green";
    EXPECT_LT(after[2], before[2] - 40) << "less blue";

    // Save into a directory that does not exist yet.
    std::string file = (home / "Kaleon" / "session" / "scene.kal").string();
    user.type("save path", file);
    user.click("save Save");
    ASSERT_TRUE(user.waitFor("saved 2 constructs to " + file));
    EXPECT_TRUE(fs::exists(file));

    // Delete both, then load the file: the scene comes back as it was.
    for (const char* what : {"construct Lozenge", "construct Caption"}) {
        user.click(what);
        user.key("Delete");
        ASSERT_TRUE(user.waitFor(std::string("gone ") + what));
    }
    Shot empty = user.settled();
    Colour nothing = mean(empty, corner(second));
    EXPECT_GT(std::abs(nothing[1] - after[1]) + std::abs(nothing[2] - after[2]), 30) << "the lozenge is gone";
    user.click("save Load");
    ASSERT_TRUE(user.waitFor("loaded 2 constructs from " + file));
    ASSERT_TRUE(user.waitFor("scene Lozenge"));
    Shot loaded = user.settled();
    auto back = user.where("scene Lozenge");
    EXPECT_NEAR(back.first, second.first, 2);
    Colour again = mean(loaded, corner(back));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(again[i], after[i], 25) << "channel " << i;

    // A module from outside the repository: loaded, instantiated, placed.
    user.type("custom path", beacon);
    user.click("custom Load");
    ASSERT_TRUE(user.waitFor("init Beacon"));
    ASSERT_TRUE(user.waitFor("class Beacon"));
    user.click("construct world");
    user.click("class Beacon");
    ASSERT_TRUE(user.waitFor("instantiate Beacon under BlankWorld"));
    ASSERT_TRUE(user.waitFor("construct Beacon"));
    user.click("construct Beacon");
    ASSERT_TRUE(user.waitFor("inspector side"));
    user.type("inspector posz", "-300");
    ASSERT_TRUE(user.waitFor("set posz to -300"));
    user.type("inspector posy", "60");
    ASSERT_TRUE(user.waitFor("set posy to 60"));
    Shot redShot = user.settled();
    auto square = user.where("scene Beacon");
    EXPECT_TRUE(red(mean(redShot, square))) << "the module's square is red";

    // The module rebuilt blue, written beside the old file and renamed over it as a linker does;
    // a click on its entry reloads it.
    fs::copy_file(kBeaconBlue, custom / "Beacon.new");
    fs::rename(custom / "Beacon.new", beacon);
    user.click("custom " + beacon);
    ASSERT_TRUE(user.waitFor("reloaded " + beacon));
    Shot blueShot = user.settled();
    savePng(blueShot, screenshot("KALEON_CUSTOM_SCREENSHOT", scratch / "custom-loader.png"));
    auto reloaded = user.where("scene Beacon");
    EXPECT_TRUE(blue(mean(blueShot, reloaded))) << "the same construct, drawn by the new code";
    Colour stillThere = mean(blueShot, corner(user.where("scene Lozenge")));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(stillThere[i], after[i], 25) << "the rest of the scene came back";

    // Ended as a service manager or a Ctrl+C in its terminal ends it: the way a closed window does.
    int status = builder.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << builder.output();
    EXPECT_EQ(builder.output().find("unloaded with"), std::string::npos) << builder.output();
    fs::remove_all(scratch);
}

}  // namespace
