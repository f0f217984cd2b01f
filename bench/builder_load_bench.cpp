// A large scene in KaleonBuilder: N Lozenges in a grid under one Construct, written to a scene
// file, then loaded through the save panel's Load of a headless builder (until the frame after it
// is drawn), beside the baseline of the library alone in the same run: kaleon-render drawing the
// same file (load, three frames, PNG), timed as a whole process. Then, with the scene loaded, the
// builder's frame and a click on a class (a construct made and its node shown, with the frame
// after it) against the same click on an empty scene, the undo of that click (the scene put
// back from its archive), and the opening of the grid's closed node (a node made for each of its
// children, with the frame after it) and the frame once it is open. Beside the frame, frames with
// the draw batch on and off, alternating.
//
//   build/bench/builder_load_bench [N ...] [--snapshot picture.png] [--profile frames clicks]
//                                                                      (1000 and 10000 by default)
//
// --snapshot keeps a picture of the builder with the last scene loaded; --profile repeats frames
// and clicks, untimed, once each scene is loaded, for perf to record.
#include <Builder.h>
#include <ClassTree.h>
#include <ConstructTree.h>
#include <History.h>
#include <SavePanel.h>

#include "Measuring.h"

#include <kaleon/Kaleon.h>
#include <kaleon/archive/SavedFile.h>
#include <kaleon/scene/DrawBatch.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void frame() {
    RunFrame();
    glFinish();
}

// Writes N Lozenges in a grid under one Construct to path.
bool writeScene(int n, const std::string& path) {
    Construct* root = builder::Make("Construct");
    int side = static_cast<int>(std::ceil(std::sqrt(double(n))));
    for (int i = 0; i < n; ++i) {
        Construct* lozenge = builder::Make("Lozenge");
        send(lozenge, posx_posy_posz_, float(i % side) * 12.0f - 300.0f, float(i / side) * 12.0f - 300.0f, -500.0f);
        send(lozenge, w_h_, 10.0f, 10.0f);
        send(root, AddChild_, lozenge);
    }
    auto* list = kaleon::make<NSMutableArray>();
    auto* names = kaleon::make<NSMutableDictionary>();
    send(list, addObject_, static_cast<id>(names));
    send(list, addObject_, static_cast<id>(root));
    NSString* where = send(kaleon::classOf<NSString>(), stringWithCString_encoding_, path.c_str(), NSStringEncoding(1));
    bool saved = send(kaleon::classOf<SavedFile>(), Save_Path_, static_cast<NSArray*>(list), where);
    send(names, release_);
    send(list, release_);
    send(root, release_);
    return saved;
}

// kaleon-render drawing the file: the whole process, the median of three.
double renderSeconds(const std::string& scene, const std::string& picture) {
    std::string command = "KALEON_DISPLAY=headless KALEON_REPOSITORY=" KALEON_BUILD_REPOSITORY " " KALEON_RENDER " " + scene +
                          " " + picture + " --frames 3 >/dev/null 2>&1";
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
        Clock::time_point start = Clock::now();
        if (std::system(command.c_str()) != 0) return -1;
        times.push_back(secondsSince(start));
    }
    std::sort(times.begin(), times.end());
    return times[1];
}

// A click on the Lozenge class with the world selected: the construct and its node made (the
// click's own work), and with the frame after it drawn; the medians of five.
struct Click {
    double work, withFrame;
};
Click clickSeconds() {
    auto* lozenge = send(TheClassTree, ChildPresent_, objc_getClass("Lozenge"));
    std::vector<double> work, withFrame;
    for (int i = 0; i < 5; ++i) {
        SelectConstruct(world);
        Clock::time_point start = Clock::now();
        send(lozenge, instantiate_);
        work.push_back(secondsSince(start));
        frame();
        withFrame.push_back(secondsSince(start));
    }
    std::sort(work.begin(), work.end());
    std::sort(withFrame.begin(), withFrame.end());
    return {work[2], withFrame[2]};
}

// The click's snapshot of the scene for its undo (the scene archived): the median of five.
double snapshotSeconds() {
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        Clock::time_point start = Clock::now();
        NSMutableData* archive = ArchiveScene();
        times.push_back(secondsSince(start));
        send(archive, release_);
    }
    std::sort(times.begin(), times.end());
    return times[2];
}

// Clicks and frames with nothing timed, for a profiler to see.
void repeatForProfile(int frames, int clicks) {
    for (int i = 0; i < frames; ++i) frame();
    auto* lozenge = send(TheClassTree, ChildPresent_, objc_getClass("Lozenge"));
    for (int i = 0; i < clicks; ++i) {
        SelectConstruct(world);
        send(lozenge, instantiate_);
        frame();
    }
}

// The undo of the last click: the scene taken down and put back from its archive (the frame after
// it is the frame's time above).
double undoSeconds() {
    Clock::time_point start = Clock::now();
    if (!builder::Undo()) return -1;
    double undo = secondsSince(start);
    frame();
    return undo;
}

// With the grid's node open: a click on a class, then its undo (the scene, every node with it,
// taken down and put back) with the frame after it.
double undoWithTheNodeOpenSeconds() {
    SelectConstruct(world);
    send(send(TheClassTree, ChildPresent_, objc_getClass("Lozenge")), instantiate_);
    frame();
    Clock::time_point start = Clock::now();
    if (!builder::Undo()) return -1;
    frame();
    return secondsSince(start);
}

// Opens the node of the loaded grid, closed for its size; the frame after it drawn.
double openSeconds() {
    ConstructTree* node = nullptr;
    for (Construct* c = TheConstructTree->childConstruct; c && !node; c = c->siblingConstruct)
        if (send(c, isKindOfClass_, kaleon::classOf<ConstructTree>()) && static_cast<ConstructTree*>(c)->childrenPending)
            node = static_cast<ConstructTree*>(c);
    if (!node) return -1;
    Clock::time_point start = Clock::now();
    send(node, expand_);
    frame();
    return secondsSince(start);
}

double frameSeconds() {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < 10; ++i) frame();
    return secondsSince(start) / 10;
}

// Frames with the draw batch and without it, alternating, so that the machine's load falls on both
// alike: the median of ten each, in seconds.
std::pair<double, double> framesWithAndWithoutBatch() {
    std::vector<double> with, without;
    for (int i = 0; i < 10; ++i)
        for (bool on : {true, false}) {
            kaleon::SetDrawBatching(on);
            Clock::time_point start = Clock::now();
            frame();
            (on ? with : without).push_back(secondsSince(start));
        }
    kaleon::SetDrawBatching(true);
    std::sort(with.begin(), with.end());
    std::sort(without.begin(), without.end());
    return {with[5], without[5]};
}

void clearScene() {
    send(FreezeAndDumpTree(), release_);
    builder::ClearHistory();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts;
    std::string snapshot;
    int profileFrames = 0, profileClicks = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--snapshot" && i + 1 < argc) snapshot = argv[++i];
        else if (std::string(argv[i]) == "--profile" && i + 2 < argc) {
            profileFrames = std::atoi(argv[++i]);
            profileClicks = std::atoi(argv[++i]);
        }
        else counts.push_back(std::atoi(argv[i]));
    }
    if (counts.empty()) counts = {1000, 10000};
    if (!std::getenv("KALEON_DISPLAY")) setenv("KALEON_DISPLAY", "headless", 1);
    setenv("KALEON_REPOSITORY", KALEON_BUILD_REPOSITORY, 1);
    unsetenv("KALEON_SNAPSHOT");
    unsetenv("KALEON_BUILDER_TRACE");
    bench::PrivateStateHome state("builder_load_bench");
    if (!state.made()) return 1;
    initKaleon();
    SetUpBuilder();
    if (!kaleon::HasContext() || !send(TheClassTree, ChildPresent_, objc_getClass("Lozenge"))) {
        std::fprintf(stderr, "builder_load_bench: the builder did not start headless with Lozenge\n");
        return 1;
    }
    for (int i = 0; i < 10; ++i) frame();
    double emptyFrame = frameSeconds();
    Click emptyClick = clickSeconds();
    clearScene();
    std::string directory = "/tmp/kaleon-load-bench-" + std::to_string(getpid());
    std::system(("mkdir -p " + directory).c_str());
    std::printf("empty scene: frame %.1f ms, click on a class %.1f ms (%.1f with its frame)\n", emptyFrame * 1e3,
                emptyClick.work * 1e3, emptyClick.withFrame * 1e3);
    std::printf("%10s %12s %12s %6s %11s %18s %18s %14s %10s %9s %15s %9s\n", "constructs", "render (s)", "builder (s)", "ratio",
                "frame (ms)", "batch on/off (ms)", "click/+frame (ms)", "snapshot (ms)", "undo (ms)", "open (s)", "then frame (ms)", "undo (s)");
    for (int n : counts) {
        std::string scene = directory + "/grid-" + std::to_string(n) + ".kal";
        if (!writeScene(n, scene)) {
            std::fprintf(stderr, "builder_load_bench: %s not written\n", scene.c_str());
            return 1;
        }
        double render = renderSeconds(scene, directory + "/grid.png");
        builder::SetCaptionText(FilePath, scene.c_str());
        Clock::time_point start = Clock::now();
        send(TheSavePanel, load_);
        frame();
        double load = secondsSince(start);
        double frameTime = frameSeconds();
        auto [batched, unbatched] = framesWithAndWithoutBatch();
        Click click = clickSeconds();
        double snapshotTime = snapshotSeconds();
        double undo = undoSeconds();
        double open = openSeconds();
        double openFrame = frameSeconds();
        double undoOpen = undoWithTheNodeOpenSeconds();
        std::printf("%10d %12.3f %12.3f %6.1f %11.1f %11.1f / %4.1f %11.1f / %4.1f %14.1f %10.1f %9.3f %15.1f %9.3f\n", n, render,
                    load, load / render, frameTime * 1e3, batched * 1e3, unbatched * 1e3, click.work * 1e3,
                    click.withFrame * 1e3, snapshotTime * 1e3, undo * 1e3, open, openFrame * 1e3, undoOpen);
        repeatForProfile(profileFrames, profileClicks);
        std::fflush(stdout);
        if (!snapshot.empty() && n == counts.back() && !kaleon::WriteSnapshot(snapshot.c_str())) return 1;
        clearScene();
    }
    std::system(("rm -rf " + directory).c_str());
    TearDownBuilder();
    return 0;
}
