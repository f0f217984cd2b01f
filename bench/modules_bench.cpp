// Module loading: a counted load of a loaded module (the baseline: no file is opened) against a
// load that opens the file and an unload that closes it, the same with dependencies, and a
// reload in place. Before the benchmarks, the resident memory after 10 and after 1,000 reloads.
#include <kaleon/Kaleon.h>

#include <benchmark/benchmark.h>

#include "Measuring.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using bench::Quiet;

long residentKilobytes() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atol(line + 6);
    std::fclose(status);
    return kb;
}

void BM_CountedLoad(benchmark::State& state) {
    Quiet quiet;
    SharedObject* leaf = LoadObject("Leaf/Leaf.dylib");
    for (auto _ : state) {
        benchmark::DoNotOptimize(LoadObject("Leaf/Leaf.dylib"));
        UnLoadObject("Leaf/Leaf.dylib");
    }
    UnLoadObject("Leaf/Leaf.dylib");
    if (!leaf) state.SkipWithError("Leaf did not load");
}
BENCHMARK(BM_CountedLoad);

void BM_LoadUnload(benchmark::State& state) {
    Quiet quiet;
    for (auto _ : state) {
        benchmark::DoNotOptimize(LoadObject("Leaf/Leaf.dylib"));
        UnLoadObject("Leaf/Leaf.dylib");
    }
}
BENCHMARK(BM_LoadUnload);

void BM_LoadUnloadWithDependencies(benchmark::State& state) {  // Top loads Mid, which loads Leaf
    Quiet quiet;
    for (auto _ : state) {
        benchmark::DoNotOptimize(LoadObject("Top/Top.dylib"));
        UnLoadObject("Top/Top.dylib");
    }
}
BENCHMARK(BM_LoadUnloadWithDependencies);

void BM_ForcedReload(benchmark::State& state) {
    Quiet quiet;
    SharedObject* leaf = LoadObject("Leaf/Leaf.dylib");
    for (auto _ : state) send(leaf, ForcedReload_);
    UnLoadObject("Leaf/Leaf.dylib");
}
BENCHMARK(BM_ForcedReload);

// Reloads Leaf under Mid (so each reload also re-links Mid's class to the new superclass) and
// prints the resident memory after 10, 100, 1,000 and 3,000 reloads.
void reportResidentMemory() {
    const int marks[] = {10, 100, 1000, 3000};
    long resident[4] = {};
    {
        Quiet quiet;
        SharedObject* mid = LoadObject("Mid/Mid.dylib");
        SharedObject* leaf = ObjectIsLoaded((std::string(repositorypath) + "Leaf/Leaf.dylib").c_str());
        for (int i = 1, mark = 0; i <= 3000; ++i) {
            send(leaf, ForcedReload_);
            send(send(objc_getClass("Mid"), new_), release_);
            if (i == marks[mark]) resident[mark++] = residentKilobytes();
        }
        if (mid) UnLoadObject("Mid/Mid.dylib");
    }
    std::printf("resident memory (VmRSS) after reloads:");
    for (int i = 0; i < 4; ++i) std::printf(" %d: %ld kB%s", marks[i], resident[i], i < 3 ? "," : "\n");
}

}  // namespace

int main(int argc, char** argv) {
    SetRepository(KALEON_TEST_REPOSITORY);
    reportResidentMemory();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
