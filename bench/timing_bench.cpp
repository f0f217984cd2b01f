// The per-frame timer pass over many live looping timers, against a plain loop doing the same
// arithmetic on a C++ array in the same run.
#include <kaleon/Kaleon.h>
#include <benchmark/benchmark.h>

#include <vector>

namespace {

TimeStamp now;
TimeStamp drivenClock() { return now; }

void advance() {
    now.tv_usec += 16667;
    if (now.tv_usec >= 1000000) {
        now.tv_usec -= 1000000;
        ++now.tv_sec;
    }
}

}  // namespace

static void TimerPass(benchmark::State& state) {
    SetWallClockSource(drivenClock);
    now = {1000, 0};
    InitTimers();
    size_t n = static_cast<size_t>(state.range(0));
    std::vector<float> floats(n);
    id owner = kaleon::make<NSAutoreleasePool>();
    for (size_t i = 0; i < n; ++i)
        send(kaleon::classOf<Timer>(), Object_Data_Destination_Method_Start_Time_Flags_, owner, &floats[i], 1.0f,
             linear_.sel, 0.0f, 1.0f + float(i % 7), char(TimerLoop));
    for (auto _ : state) {
        advance();
        IncrementTimers();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(n));
    CleanTimers(owner);
    send(owner, release_);
    SetWallClockSource(nullptr);
}

// The same progress arithmetic with no objects, list or dispatch.
static void PlainLoop(benchmark::State& state) {
    size_t n = static_cast<size_t>(state.range(0));
    struct Plain {
        float value, period, start;
    };
    std::vector<Plain> items(n);
    for (size_t i = 0; i < n; ++i) items[i] = {0, 1.0f + float(i % 7), 0};
    float t = 0, last = 0;
    for (auto _ : state) {
        last = t;
        t += 0.016667f;
        for (Plain& p : items) {
            float pNow = (t - p.start) / p.period, pLast = (last - p.start) / p.period;
            p.value += pNow - pLast;
            if (pNow > 1) p.start += p.period;
        }
        benchmark::DoNotOptimize(items.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(n));
}

BENCHMARK(PlainLoop)->Arg(10000)->Arg(100000);
BENCHMARK(TimerPass)->Arg(10000)->Arg(100000);
BENCHMARK_MAIN();
