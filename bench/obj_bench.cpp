// Loading an OBJ mesh of 80,000 triangles (a 200 x 200 grid, corners "v/t/n") with PolyModel,
// against the baseline of reading the same file and cutting it into lines and words (what any
// loader must do at least), in the same run, headless unless KALEON_DISPLAY says otherwise.
// The argument is how many faces come between two "usemtl" lines, switching among 8 materials
// (0: no "usemtl" at all); each group's display list is compiled too. Build/bench/obj_bench.
#include <kaleon/Kaleon.h>
#include <kaleon/foundation/OutsideFile.h>

#include "../Repository/Constructs/PolyModel/PolyModel.h"

#include <benchmark/benchmark.h>

#include "Measuring.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

namespace {

constexpr int side = 200;  // squares per side: 2 * side * side triangles
constexpr int materials = 8;

using bench::Quiet;

void start() {
    static bool started = [] {
        if (!std::getenv("KALEON_DISPLAY")) setenv("KALEON_DISPLAY", "headless", 1);
        initKaleon();
        Quiet quiet;
        SetRepository(KALEON_BUILD_REPOSITORY);
        return LoadObject("PolyModel/PolyModel.dylib") != nullptr;
    }();
    if (!started) std::abort();
}

// The material library beside the meshes, in /tmp.
std::string materialFile() { return "/tmp/kaleon-obj-bench-" + std::to_string(getpid()) + ".mtl"; }

// The mesh file for a switching period, written once per run.
const std::string& meshFile(int period) {
    static std::map<int, std::string> written;
    std::string& path = written[period];
    if (!path.empty()) return path;
    path = "/tmp/kaleon-obj-bench-" + std::to_string(getpid()) + "-" + std::to_string(period) + ".obj";
    std::ofstream out(path);
    out << "mtllib " << materialFile().substr(5) << "\n";
    for (int y = 0; y <= side; ++y)
        for (int x = 0; x <= side; ++x) out << "v " << x << " " << y << " 0\nvt " << x / float(side) << " " << y / float(side) << "\n";
    out << "vn 0 0 1\n";
    int faces = 0;
    auto corner = [&](int x, int y) {
        int i = y * (side + 1) + x + 1;
        return std::to_string(i) + "/" + std::to_string(i) + "/1";
    };
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            for (int half = 0; half < 2; ++half) {
                if (period && faces % period == 0) out << "usemtl m" << (faces / period) % materials << "\n";
                ++faces;
                if (half == 0) out << "f " << corner(x, y) << " " << corner(x + 1, y) << " " << corner(x + 1, y + 1) << "\n";
                else out << "f " << corner(x, y) << " " << corner(x + 1, y + 1) << " " << corner(x, y + 1) << "\n";
            }
    std::ofstream mtl(materialFile());
    for (int m = 0; m < materials; ++m) mtl << "newmtl m" << m << "\nKd 0 " << m / float(materials) << " 1\n";
    return path;
}

void cleanUp() {
    for (int period : {0, 1, 10, 1000}) std::remove(meshFile(period).c_str());
    std::remove(materialFile().c_str());
}

int countFaces(const PolyModel* model) {
    int n = 0;
    for (const subObject* g = model->subobjects; g; g = g->next)
        for (const Face* f = g->faces; f; f = f->next) ++n;
    return n;
}

void BM_ReadAndTokenise(benchmark::State& state) {
    const std::string& path = meshFile(static_cast<int>(state.range(0)));
    size_t words = 0;
    for (auto _ : state) {
        NSData* bytes = kaleon::readOutsideFile(path.c_str(), kaleon::OutsideFileLimit);
        const char* p = reinterpret_cast<const char*>(bytes->buffer);
        const char* end = p + bytes->used;
        words = 0;
        while (p < end) {
            const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            if (!lineEnd) lineEnd = end;
            for (bool inWord = false; p < lineEnd; ++p) {
                bool space = std::isspace(static_cast<unsigned char>(*p));
                words += !space && !inWord;
                inWord = !space;
            }
            p = lineEnd + 1;
        }
        benchmark::DoNotOptimize(words);
        send(bytes, release_);
    }
    state.counters["words"] = static_cast<double>(words);
}

void BM_LoadObj(benchmark::State& state) {
    start();
    const std::string& path = meshFile(static_cast<int>(state.range(0)));
    int faces = 0;
    for (auto _ : state) {
        auto* model = static_cast<PolyModel*>(send(objc_getClass("PolyModel"), new_));
        send(model, LoadObj_, kaleon::str(path.c_str()));
        state.PauseTiming();
        faces = countFaces(model);
        send(model, release_);
        state.ResumeTiming();
    }
    if (faces != 2 * side * side) state.SkipWithError("the mesh did not load whole");
    state.counters["faces"] = faces;
}

BENCHMARK(BM_ReadAndTokenise)->Arg(0)->Arg(1)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadObj)->Arg(0)->Arg(1)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    cleanUp();
    return 0;
}
