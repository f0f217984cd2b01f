// KaleonBuilder run as a program, the way tools/run-builder starts it.
#include <support/Png.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct BuilderRun {
    std::string output;
    int status = -1;
};

BuilderRun runBuilder(const std::string& environment) {
    // The recovery file goes to the test's own directory: a clean end removes it.
    std::string state = testing::TempDir() + "kaleon-state-" + std::to_string(getpid());
    std::string command = "env " + environment + " XDG_STATE_HOME=" + state + " " KALEON_BUILDER " 2>&1";
    BuilderRun run;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return run;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) run.output += buf;
    int raw = pclose(p);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

// The frame shows the sky (blue above, ground below) and the panels (their entries are captions
// over black-to-blue lozenges, a colour the sky never has).
TEST(Builder, HeadlessRunWritesASnapshotOfItsWindowAndSaysWhere) {
    std::string path = (std::filesystem::temp_directory_path() / ("kaleon-builder-snapshot-" + std::to_string(getpid()) + ".png")).string();
    std::remove(path.c_str());
    BuilderRun run = runBuilder("-u DISPLAY KALEON_DISPLAY=headless KALEON_REPOSITORY=" KALEON_BUILD_REPOSITORY
                                " KALEON_SNAPSHOT=" + path + " KALEON_SNAPSHOT_FRAMES=2");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("KaleonBuilder: snapshot written to " + path + "\n"), std::string::npos) << run.output;
    kaleon::test::Picture picture = kaleon::test::readPng(path);
    EXPECT_EQ(picture.width, 1000);
    ASSERT_EQ(picture.height, 700);
    const uint8_t* high = picture.at(500, 5);
    const uint8_t* low = picture.at(500, 690);
    EXPECT_GT(high[2], high[0] + 60) << "a blue sky above";
    EXPECT_GT(low[1], low[2]) << "the ground below";
    int entries = 0;
    for (int y = 0; y < 700; ++y)
        for (int x = 0; x < 1000; ++x) {
            const uint8_t* p = picture.at(x, y);
            entries += p[2] > 100 && p[0] < 50 && p[1] < 50;
        }
    EXPECT_GT(entries, 2000) << "the panels' entries";
    EXPECT_EQ(run.output.find("No files in this directory"), std::string::npos) << run.output;
    std::remove(path.c_str());
}

// No display to be had: the window's failure is reported, the program carries on without drawing,
// and the snapshot it was asked for is reported missing instead of waited for.
TEST(Builder, WithoutADisplayReportsTheWindowAndEnds) {
    std::string path = (std::filesystem::temp_directory_path() / ("kaleon-builder-none-" + std::to_string(getpid()) + ".png")).string();
    std::remove(path.c_str());
    BuilderRun run = runBuilder("KALEON_DISPLAY=x11 DISPLAY=:4095 KALEON_SNAPSHOT=" + path);
    EXPECT_NE(run.output.find("Can't create window ("), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("no rendering context"), std::string::npos) << run.output;
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
