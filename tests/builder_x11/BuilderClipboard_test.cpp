// The builder's text boxes and the other programs of the desktop, on a private X server: a path of
// thousands of bytes put on the CLIPBOARD by xclip is pasted into the save panel's path with
// Control+V and saved there; text selected in that box comes back out of xclip after Control+C,
// and out of the PRIMARY selection at once.
#include <gtest/gtest.h>

#include "BuilderProcess.h"
#include "Session.h"
#include "support/Xvfb.h"

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using kaleon::test::BuilderProcess;
using kaleon::test::run;
using kaleon::test::Session;

TEST(BuilderClipboard, ALongPathPastedFromXclipIsSavedToAndSelectedTextCopiedBackOut) {
    if (!kaleon::test::Xvfb::installed() || run("command -v xdotool").empty() || run("command -v xclip").empty())
        GTEST_SKIP() << "no Xvfb, xdotool or xclip";
    kaleon::test::Xvfb server;
    std::string display = server.start();
    ASSERT_FALSE(display.empty());

    fs::path scratch = fs::temp_directory_path() / ("kaleon-clipboard-" + std::to_string(getpid()));
    fs::remove_all(scratch);
    fs::path repository = scratch / "repository", home = scratch / "home";
    for (const fs::path& p : {repository, home}) fs::create_directories(p);
    for (const fs::directory_entry& module : fs::directory_iterator(KALEON_BUILD_REPOSITORY))
        if (module.is_directory()) fs::copy(module.path(), repository / module.path().filename(), fs::copy_options::recursive);
    // Some 3,000 bytes: directories of 200-byte names (the file system takes 255 a name, 4,096 a path).
    fs::path target = scratch / "deep";
    for (int i = 0; target.string().size() < 3000; ++i) target /= std::to_string(i) + "-" + std::string(198, 'd');
    target /= "scene.kal";
    std::string path = target.string();
    fs::path clip = scratch / "clip.txt";
    std::ofstream(clip) << path << "\n";  // as a terminal's copy has it, with its line break

    BuilderProcess builder;
    unsigned long window = kaleon::test::startTracedBuilder(builder, display, home.string(),
                                                            {"KALEON_REPOSITORY=" + repository.string() + "/"});
    ASSERT_NE(window, 0u) << builder.output();
    Session user(builder, display, window);
    user.click("class Lozenge");
    ASSERT_TRUE(user.waitFor("instantiate Lozenge under BlankWorld"));

    // xclip owns the CLIPBOARD (in the foreground, so that its process id is the one to stop).
    std::string clipPath = clip.string();
    const char* xclipIn[] = {"xclip", "-quiet", "-selection", "clipboard", "-i", clipPath.c_str(), nullptr};
    pid_t owner = kaleon::test::spawnQuietly(xclipIn, display);
    ASSERT_NE(owner, 0);
    for (int i = 0; i < 200 && run("DISPLAY=" + display + " timeout 5 xclip -o -selection clipboard").empty(); ++i) usleep(20000);

    user.click("save path");
    user.key("ctrl+a");  // the whole "$HOME/Kaleon/" goes for what is pasted
    user.key("ctrl+v");
    user.key("Return");
    user.click("save Save");
    EXPECT_TRUE(user.waitFor("saved 1 construct to " + path));
    EXPECT_TRUE(fs::is_regular_file(target)) << path.size() << " bytes: " << path;

    // Selected with Shift+Home: the PRIMARY has it at once, the CLIPBOARD after Control+C.
    user.click("save path");
    user.key("End");
    user.key("shift+Home");
    user.key("ctrl+c");
    user.settle();  // the keys have been handled
    std::string copied = run("DISPLAY=" + display + " timeout 10 xclip -o -selection clipboard");
    EXPECT_EQ(copied.size(), path.size());
    EXPECT_EQ(copied, path);
    EXPECT_EQ(run("DISPLAY=" + display + " timeout 10 xclip -o -selection primary"), path);
    user.key("Escape");

    kaleon::test::stopProcess(owner);  // it has ended already, having lost the CLIPBOARD
    EXPECT_EQ(builder.stop(), 0) << builder.output();
    fs::remove_all(scratch);
}

}  // namespace
