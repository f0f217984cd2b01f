// A random user at KaleonBuilder's window: seeded clicks on whatever the builder shows, drags,
// the wheel, keys, hostile text typed into the inspectors and the path boxes, saves, loads,
// custom loads and reloads. The builder must live through all of it and end cleanly on SIGTERM
// (status 0: in the sanitizer build, no report and no leak).
//
// KALEON_RANDOM_SEED and KALEON_RANDOM_STEPS set the seed (1) and the number of steps (60); long
// runs are made by hand with larger counts.
#include <gtest/gtest.h>

#include "BuilderProcess.h"
#include "Session.h"
#include "support/Xvfb.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kaleon::test::BuilderProcess;
using kaleon::test::run;
using kaleon::test::Session;

const std::string kBeacon = KALEON_TEST_REPOSITORY "../Custom/Beacon/Beacon.dylib";
// Fixed here, not read from the window: point() and shown() both rely on these matching the
// builder's real size, or clicks would miss it or skip part of it.
constexpr int kWidth = 1000, kHeight = 700;

// An unset or empty variable gives the fallback. Text with no leading number makes std::stoul
// throw, which fails the test.
unsigned long setting(const char* name, unsigned long fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::stoul(text) : fallback;
}

// Values typed into the inspectors' cells.
const char* const kValues[] = {"-1", "0", "nan", "-nan", "inf", "-inf", "1e39", "-1e39", "1e-45", "99999999999",
                               "-2147483649", "4294967296", "0x0", "0x10", "%s%n%x", "   ", "", "12abc", "3.5.6",
                               "\xc3\xa9\xc3\xbc\xe2\x82\xac", "-0", "65536"};
// Texts typed into the path boxes: names under the scratch home, never a path elsewhere (a save
// to a hostile path would write there).
const char* const kNames[] = {"", "   ", "%s%n", "missing.kal", "\xc3\xa9t\xc3\xa9.kal", "a b c", "Kaleon"};

TEST(RandomUse, TheBuilderLivesThroughARandomUserAndEndsCleanly) {
    if (!kaleon::test::Xvfb::installed() || run("command -v xdotool").empty()) GTEST_SKIP() << "no Xvfb or xdotool";
    // A seed repeats a run only while the builder shows the same things at each step, because many
    // draws depend on how many names are shown.
    const unsigned long seed = setting("KALEON_RANDOM_SEED", 1), steps = setting("KALEON_RANDOM_STEPS", 60);
    kaleon::test::Xvfb server;
    std::string display = server.start();
    ASSERT_FALSE(display.empty());

    // The process id keeps runs at the same time apart; the removal clears what an earlier process
    // with the same id left behind.
    fs::path scratch = fs::temp_directory_path() / ("kaleon-random-" + std::to_string(getpid()));
    fs::remove_all(scratch);
    fs::path repository = scratch / "repository", home = scratch / "home", custom = scratch / "custom";
    for (const fs::path& p : {repository, home / "Kaleon", custom}) fs::create_directories(p);
    for (const fs::directory_entry& module : fs::directory_iterator(KALEON_BUILD_REPOSITORY))
        if (module.is_directory()) fs::create_directory_symlink(module.path(), repository / module.path().filename());
    const std::string beacon = (custom / "Beacon.dylib").string(), notAModule = (custom / "Broken.dylib").string();
    fs::copy_file(kBeacon, beacon);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // builder starts.
    std::ofstream(notAModule) << "not a module";

    BuilderProcess builder;
    ASSERT_TRUE(builder.start({"DISPLAY=" + display, "KALEON_DISPLAY=x11", "KALEON_BUILDER_TRACE=1", "HOME=" + home.string(),
                               "KALEON_REPOSITORY=" + repository.string() + "/", "KALEON_SNAPSHOT="}));
    ASSERT_TRUE(builder.waitFor("class Lozenge")) << builder.output();
    std::string window = run("DISPLAY=" + display + " xdotool search --sync --name '^KaleonBuilder$' | head -1");
    ASSERT_FALSE(window.empty());
    // The output of run() keeps its newline, which would cut the wheel step's command in two where
    // the id is spliced in. Going through a number drops it.
    window = std::to_string(std::stoul(window));
    Session user(builder, display, std::stoul(window));

    std::mt19937 random(static_cast<unsigned>(seed));
    // Gives 0 to n - 1. n must not be 0, since n - 1 would wrap to the largest size_t, so callers
    // check for an empty list first.
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    auto point = [&] {
        // Leaves out the outermost pixels: with a width of 1000, pick(998) gives 0 to 997, so x
        // runs from 1 to 998.
        return std::pair<int, int>{static_cast<int>(1 + pick(kWidth - 2)), static_cast<int>(1 + pick(kHeight - 2))};
    };
    // What is shown inside the window now, whose name starts with prefix.
    auto shown = [&](const std::string& prefix) {
        // Lets the builder finish with the previous step, so that the names and positions read
        // next are current.
        user.settle();
        std::vector<std::string> names;
        // rfind at position 0 matches only at the start, and an empty prefix matches every name.
        // The bounds are those of point().
        for (const auto& [what, at] : builder.shown())
            if (what.rfind(prefix, 0) == 0 && at.first > 0 && at.second > 0 && at.first < kWidth - 1 && at.second < kHeight - 1)
                names.push_back(what);
        return names;
    };
    auto clickAny = [&](const std::string& prefix) {
        std::vector<std::string> names = shown(prefix);
        // Nothing to click: no number is drawn, and the caller logs the step with an empty name.
        if (names.empty()) return std::string();
        std::string what = names[pick(names.size())];
        user.click(what);
        return what;
    };
    // Whether what is shown inside the window now (a drag may have taken its panel away).
    auto visible = [&](const std::string& what) {
        // shown() also returns longer names that begin with what, so the exact name is looked for
        // among them.
        std::vector<std::string> names = shown(what);
        return std::find(names.begin(), names.end(), what) != names.end();
    };
    int saves = 0;
    std::vector<std::string> log;  // the steps taken, printed when the builder dies

    // Stops at the first step that finds the builder dead, so the end of the log is what led up to
    // it.
    for (unsigned long step = 0; step < steps && builder.running(); ++step) {
        std::string did;
        // The number of labels is the weight: six of 20 for a plain click, three for an inspector
        // value, one for a save. A step that breaks early still counts and is logged with an empty
        // text.
        switch (pick(20)) {
        case 0: case 1: case 2: case 3: case 4: case 5:
            did = "click " + clickAny("");
            break;
        case 6: case 7: {
            std::vector<std::string> names = shown("");
            if (names.empty()) break;
            std::string from = names[pick(names.size())];
            auto to = point();
            // The position is there to dereference: the name was listed by shown() just above, and
            // nothing has driven the builder since.
            user.drag(*builder.position(from), to);
            did = "drag " + from + " to " + std::to_string(to.first) + "," + std::to_string(to.second);
            break;
        }
        case 8: {
            auto at = point();
            // The pointer goes to a bare point without shown(), so the wait is made here. Buttons
            // 4 and 5 are the wheel up and down in X.
            user.settle();
            user.xdotool("mousemove --window " + window + " " + std::to_string(at.first) + " " + std::to_string(at.second) +
                         " click " + (pick(2) ? "4" : "5"));
            did = "wheel";
            break;
        }
        case 9: case 10: {
            const char* keys[] = {"Delete", "BackSpace", "Return", "Left", "Right", "Home", "End", "Escape", "Tab", "a", "0", "minus",
                                  "ctrl+z", "ctrl+shift+z", "ctrl+y", "ctrl+s", "ctrl+c", "ctrl+v", "ctrl+d", "Up", "Down"};
            const char* key = keys[pick(std::size(keys))];
            user.key(key);
            did = std::string("key ") + key;
            break;
        }
        case 11: case 12: case 13: {
            std::vector<std::string> cells = shown("inspector ");
            for (const std::string& c : shown("behavior value ")) cells.push_back(c);
            if (cells.empty()) break;
            // The cell is drawn before the value; swapping them would change what a given seed
            // does.
            std::string cell = cells[pick(cells.size())], value = kValues[pick(std::size(kValues))];
            user.type(cell, value);
            did = "type " + value + " into " + cell;
            break;
        }
        case 14: {
            // Both draws come before the visibility check, so they are used up even when the box
            // is hidden. The text is only typed here; a later click or ctrl+s may act on it.
            std::string box = pick(2) ? "save path" : "custom path", name = kNames[pick(std::size(kNames))];
            if (!visible(box)) break;
            user.type(box, name);
            did = "type " + name + " into " + box;
            break;
        }
        case 15: {
            if (!visible("save path") || !visible("save Save")) break;
            // Three files are used in turn: the fourth save, with saves at 3, overwrites
            // random-0.kal. A skipped save does not advance the count.
            std::string file = (home / "Kaleon" / ("random-" + std::to_string(saves++ % 3) + ".kal")).string();
            user.type("save path", file);
            user.click("save Save");
            did = "save " + file;
            break;
        }
        case 16: case 17: {
            if (!visible("save path") || !visible("save Load")) break;
            // The number may be that of a file not saved yet, so loading a missing file is tried
            // too.
            std::string file = (home / "Kaleon" / ("random-" + std::to_string(pick(3)) + ".kal")).string();
            user.type("save path", file);
            user.click("save Load");
            did = "load " + file;
            break;
        }
        case 18:
            if (!visible("custom path") || !visible("custom Load")) break;
            did = "custom load";
            // pick(3) is nonzero two times in three, so the broken file is loaded about once in
            // three.
            user.type("custom path", pick(3) ? beacon : notAModule);
            user.click("custom Load");
            break;
        case 19:
            // Loaded modules are listed by absolute path, so the slash keeps "custom path" and
            // "custom Load" out of the choice.
            did = "reload " + clickAny("custom /");
            break;
        }
        log.push_back(std::to_string(step) + ": " + did);
    }
    std::string taken;
    for (const std::string& line : log) taken += line + "\n";
    // Checked before stop(), so that a death during the steps is told apart from a bad ending. A
    // failure returns here and leaves the scratch directory in place.
    ASSERT_TRUE(builder.running()) << "seed " << seed << ", the builder died after:\n" << taken << builder.output();
    int status = builder.stop();
    // stop() gives a wait status, not an exit code: an end by an unhandled signal fails the first
    // half.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "seed " << seed << ", status " << status << "\n"
                                                              << builder.output();
    EXPECT_EQ(builder.output().find("unloaded with"), std::string::npos) << builder.output();
    // The expectations above do not end the test, so their failures get the list of steps here.
    if (HasFailure()) std::printf("the steps taken:\n%s", taken.c_str());
    std::printf("random use: seed %lu, %zu steps\n", seed, log.size());
    fs::remove_all(scratch);
}

}  // namespace
