/*
 * Captures the standard streams around logging calls and compares the text with what was expected.
 * The first test matches the stamp by pattern and the message exactly. The second installs watch,
 * which records each line in the shared list watched and prints one of its own, so printed and
 * recorded lines are checked apart.
 */
#include "FoundationTest.h"

#include <regex>
#include <utility>
#include <vector>

TEST(Log, OneStampedLineOnStandardError) {
    testing::internal::CaptureStderr();
    NSLog("loaded %d of %s", 3, "Panel");
    NSLog("already ends in a newline\n");
    std::string out = testing::internal::GetCapturedStderr();
    std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \S+\[\d+:\d+\] )");
    std::smatch m;
    // Keeps the newline. With none in the output, npos + 1 wraps to 0, first is empty and the
    // assertion below stops the test.
    std::string first = out.substr(0, out.find('\n') + 1);
    ASSERT_TRUE(std::regex_search(first, m, line)) << out;
    EXPECT_EQ(m.position(0), 0);
    EXPECT_EQ(first.substr(m.length(0)), "loaded 3 of Panel\n");
    std::string second = out.substr(first.size());
    ASSERT_TRUE(std::regex_search(second, m, line)) << out;
    EXPECT_EQ(second.substr(m.length(0)), "already ends in a newline\n");
}

namespace {

std::vector<std::pair<bool, std::string>> watched;

void watch(bool problem, const char* text) {
    watched.emplace_back(problem, text);
    kaleon::sayProblem("written by the watcher\n");  // printed, never watched
}

}  // namespace

// A program's watcher sees each line with its kind, after it is printed as before; its own lines
// do not come back to it, and a watcher replaced by none sees nothing more.
TEST(Log, TheWatcherSeesEveryLineWithItsKind) {
    watched.clear();
    EXPECT_EQ(kaleon::SetLineWatcher(watch), nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    kaleon::say("init %s\n", "Panel");
    kaleon::sayProblem("ERROR LoadObject refused %s: %s\n", "x.dylib", "too short");
    NSLog("Can't copy %s.", "nothing");
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    // Setting a watcher returns the one it replaces, so this also proves watch stayed installed
    // throughout.
    EXPECT_EQ(kaleon::SetLineWatcher(nullptr), watch);
    kaleon::sayProblem("unwatched\n");

    // Three watched lines give three watcher lines; the last follows the NSLog text, which itself
    // goes to standard error.
    EXPECT_EQ(out, "init Panel\nwritten by the watcher\nERROR LoadObject refused x.dylib: too short\n"
                   "written by the watcher\nwritten by the watcher\n");
    EXPECT_NE(err.find("] Can't copy nothing.\n"), std::string::npos) << err;
    // NSLog's text arrives as a problem, without stamp or added newline.
    std::vector<std::pair<bool, std::string>> expected = {
        {false, "init Panel\n"}, {true, "ERROR LoadObject refused x.dylib: too short\n"}, {true, "Can't copy nothing."}};
    EXPECT_EQ(watched, expected);
}
