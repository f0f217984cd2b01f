/*
 * Captures two NSLog calls from standard error, splits them at the first newline, and checks the
 * stamp and message of each; a newline is added just where the message lacks one.
 */
#include "FoundationTest.h"

#include <regex>

TEST(Log, OneStampedLineOnStandardError) {
    testing::internal::CaptureStderr();
    NSLog("loaded %d of %s", 3, "Panel");
    NSLog("already ends in a newline\n");
    std::string out = testing::internal::GetCapturedStderr();
    std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \S+\[\d+:\d+\] )");
    std::smatch m;
    std::string first = out.substr(0, out.find('\n') + 1);
    ASSERT_TRUE(std::regex_search(first, m, line)) << out;
    // regex_search accepts a match anywhere, so the position check pins it to the start.
    EXPECT_EQ(m.position(0), 0);
    EXPECT_EQ(first.substr(m.length(0)), "loaded 3 of Panel\n");
    std::string second = out.substr(first.size());
    ASSERT_TRUE(std::regex_search(second, m, line)) << out;
    EXPECT_EQ(second.substr(m.length(0)), "already ends in a newline\n");
}
