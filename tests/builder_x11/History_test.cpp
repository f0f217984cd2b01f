// Undo and redo as a user at the window makes them, on a private X server: a construct made and
// deleted comes back with Control+Z and goes again with Control+Shift+Z; an inspector edit is
// undone, as the file saved with Control+S shows (read back with kaleon-archive-dump).
#include <gtest/gtest.h>

#include "BuilderProcess.h"
#include "Session.h"
#include "support/Xvfb.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using kaleon::test::BuilderProcess;
using kaleon::test::run;
using kaleon::test::Session;

TEST(BuilderHistory, ADeleteAndAnInspectorEditAreUndoneAndRedoneFromTheKeyboard) {
    if (!kaleon::test::Xvfb::installed() || run("command -v xdotool").empty()) GTEST_SKIP() << "no Xvfb or xdotool";
    kaleon::test::Xvfb server;
    std::string display = server.start();
    ASSERT_FALSE(display.empty());
    fs::path scratch = fs::temp_directory_path() / ("kaleon-history-" + std::to_string(getpid()));
    fs::remove_all(scratch);
    fs::path home = scratch / "home";
    fs::create_directories(home);
    BuilderProcess builder;
    unsigned long window = kaleon::test::startTracedBuilder(builder, display, home.string());
    ASSERT_NE(window, 0u) << builder.output();
    Session user(builder, display, window);

    user.click("class Lozenge");
    ASSERT_TRUE(user.waitFor("instantiate Lozenge under BlankWorld"));
    ASSERT_TRUE(user.waitFor("construct Lozenge"));
    user.click("construct Lozenge");
    ASSERT_TRUE(user.waitFor("inspector posx"));
    user.key("Delete");
    ASSERT_TRUE(user.waitFor("delete Lozenge"));
    ASSERT_TRUE(user.waitFor("gone construct Lozenge"));
    user.key("ctrl+z");
    ASSERT_TRUE(user.waitFor("undo (1 to undo, 1 to redo)"));
    ASSERT_TRUE(user.waitFor("at ")) << "the node is back";
    user.settle();
    EXPECT_TRUE(builder.position("construct Lozenge").has_value()) << builder.output();
    user.key("ctrl+shift+z");
    ASSERT_TRUE(user.waitFor("redo (2 to undo, 0 to redo)"));
    ASSERT_TRUE(user.waitFor("gone construct Lozenge"));
    user.key("ctrl+z");
    ASSERT_TRUE(user.waitFor("undo (1 to undo, 1 to redo)"));

    // An inspector edit, undone: the file saved afterwards holds the value of before.
    user.settle();
    user.click("construct Lozenge");
    ASSERT_TRUE(user.waitFor("inspector posx"));
    user.type("inspector posx", "123");
    ASSERT_TRUE(user.waitFor("set posx to 123"));
    std::string file = (scratch / "undone.kal").string();
    user.type("save path", file);
    user.key("ctrl+z");
    ASSERT_TRUE(user.waitFor("undo ("));
    user.key("ctrl+s");
    ASSERT_TRUE(user.waitFor("saved 1 construct to " + file));
    std::string dump = run(std::string(KALEON_ARCHIVE_DUMP) + " " + file);
    EXPECT_NE(dump.find("\"posx\": 0.0"), std::string::npos) << dump.substr(0, 400);
    EXPECT_EQ(dump.find("\"posx\": 123"), std::string::npos) << "the edit was undone";
    EXPECT_EQ(builder.stop(), 0);
    fs::remove_all(scratch);
}

}  // namespace
