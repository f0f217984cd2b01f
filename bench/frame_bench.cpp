// The cost of the frame against a bare clear-and-swap of the same window, in one run, and the
// frame rate of the run loop. The display is the one the library picks (KALEON_DISPLAY; headless
// without DISPLAY). Both loops clear colour and depth, swap, and wait for the rendering.
#include <kaleon/Kaleon.h>
#include <benchmark/benchmark.h>

#include <GL/gl.h>

namespace {

int frames;

void start() {
    static bool started = [] {
        initKaleon();
        SetWindowBounds(Rect{60, 20, 760, 1020});  // the builder's 1000 x 700
        SetVSync(1);
        kaleon::SetHook(kaleon::Hook::EnvironmentClear, [] { glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT); });
        kaleon::SetHook(kaleon::Hook::DrawAbstractions, [] { ++frames; });
        return true;
    }();
    (void)started;
}

void BM_ClearAndSwap(benchmark::State& state) {
    start();
    if (!kaleon::HasContext()) return state.SkipWithError("no rendering context");
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        kaleon::SwapBuffers();
        glFinish();
    }
}
BENCHMARK(BM_ClearAndSwap);

void BM_EmptyFrame(benchmark::State& state) {
    start();
    if (!kaleon::HasContext()) return state.SkipWithError("no rendering context");
    for (auto _ : state) {
        RunFrame();
        glFinish();
    }
}
BENCHMARK(BM_EmptyFrame);

// Frames drawn by the run loop's 1/60 s timer over three seconds.
void BM_RunLoopFrameRate(benchmark::State& state) {
    start();
    for (auto _ : state) {
        int before = frames;
        kaleon::RunLoop::main().addTimer(3.0, 0, [] { kaleon::QuitKaleon(); });
        kaleon::RunLoop::main().run();
        state.counters["frames_per_second"] = (frames - before) / 3.0;
    }
}
BENCHMARK(BM_RunLoopFrameRate)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
