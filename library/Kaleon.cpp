// Start-up and the frame loop.
#include <kaleon/KaleonMain.h>

#include <kaleon/platform/GLinterface.h>
#include <kaleon/platform/RunLoop.h>

#include <GL/gl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kaleon {
namespace {

// Snapshot setting: KALEON_SNAPSHOT=path writes the frame drawn by the loop's n-th frame timer
// firing (KALEON_SNAPSHOT_FRAMES=n, 3 by default) and ends the loop.
std::string* snapshotSetting;  // the path, kept from the environment at initKaleon
const char* snapshotPath;
long snapshotFrame;
long loopFrames;
bool snapshotDue;
bool snapshotWritten;

void readSnapshotSetting() {
    const char* path = std::getenv("KALEON_SNAPSHOT");
    snapshotPath = nullptr;
    if (path && *path) {
        snapshotSetting = new std::string(path);  // lives as long as the process
        snapshotPath = snapshotSetting->c_str();
    }
    snapshotFrame = 3;
    if (const char* n = std::getenv("KALEON_SNAPSHOT_FRAMES")) {
        char* end = nullptr;
        long v = std::strtol(n, &end, 10);
        if (end != n && *end == '\0' && v > 0) snapshotFrame = v;
        else std::fprintf(stderr, "KALEON_SNAPSHOT_FRAMES: \"%s\" is not a positive count; using 3\n", n);
    }
}

void FrameTimerProc() {
    if (snapshotPath && ++loopFrames == snapshotFrame) snapshotDue = true;
    RunFrame();
}

// Called by the frame before its swap: writes the snapshot the setting asked for and ends the loop.
void takeDueSnapshot() {
    if (!snapshotDue) return;
    snapshotDue = false;
    snapshotWritten = WriteSnapshot(snapshotPath);
    QuitKaleon();
}

void InitDisplay() {
    CreateMainWindow();
    SetupGLState();
    RunLoop::main().addTimer(0.0, 1.0 / 60.0, &FrameTimerProc);
}

struct DisplaySlots {
    DisplaySlots() {
        SetHook(Hook::InitDisplay, &InitDisplay);
        SetHook(Hook::BoundsChangeFrame, &RunFrame);
    }
} displaySlots;

// The pointer relative to the centre of the content area, up positive; not clamped.
void samplePointer() {
    int x, y;
    if (!GlobalPointer(x, y)) return;
    int v = y - windowrect.top, h = x - windowrect.left;
    OSCursor.v = static_cast<int16_t>(winy / 2 - v);
    OSCursor.h = static_cast<int16_t>(h - winx / 2);
}

}  // namespace

const char* WrittenSnapshot() { return snapshotWritten ? snapshotPath : nullptr; }

}  // namespace kaleon

using kaleon::Hook;
using kaleon::RunHook;

void initKaleon() {
    static bool done;
    if (done) {
        std::printf("initKaleon: already called; ignored\n");
        return;
    }
    done = true;
    kaleon::readSnapshotSetting();
    pool = kaleon::make<NSAutoreleasePool>();
    for (int i = static_cast<int>(Hook::InitModuleLoader); i <= static_cast<int>(Hook::InitEnvironments); ++i)
        RunHook(static_cast<Hook>(i));
    send(pool, release_);
    pool = kaleon::make<NSAutoreleasePool>();
}

namespace {

kaleon::RunLoop* loopToEnd;  // the loop StartKaleon runs, for the signal handler

// SIGTERM and SIGINT end the loop as a closed window does, so that the program ends the way it
// always does. The handler is taken back after one signal: a second one ends a program stuck in
// a frame at once.
void endLoop(int) { loopToEnd->quit(); }

void endLoopOnSignals() {
    loopToEnd = &kaleon::RunLoop::main();
    struct sigaction action = {};
    action.sa_handler = endLoop;
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT}) sigaction(signal, &action, nullptr);
}

}  // namespace

void StartKaleon() {
    send(pool, release_);
    pool = nullptr;
    endLoopOnSignals();
    kaleon::RunLoop::main().run();
}

void RunFrame() {
    NSAutoreleasePool* outer = pool;
    pool = kaleon::make<NSAutoreleasePool>();
    kaleon::samplePointer();
    bool draw = kaleon::HasContext();

    send(ThreadLock, lock_);
    RunHook(Hook::IncrementTimers);
    RunHook(Hook::OrganizeWorld);
    if (draw) {
        RunHook(Hook::EnvironmentClear);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        RunHook(Hook::EnvironmentProjection);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        RunHook(Hook::EnvironmentDraw);
        glPushMatrix();
        RunHook(Hook::DrawWorld);
        glPopMatrix();
        glPushMatrix();
        RunHook(Hook::DrawAbstractions);
        glPopMatrix();
    }
    send(ThreadLock, unlock_);

    kaleon::takeDueSnapshot();
    if (draw) kaleon::SwapBuffers();
    send(pool, release_);
    pool = outer;
}
