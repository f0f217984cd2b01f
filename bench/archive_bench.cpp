// Archiving a tree of 1,000, 10,000 and 100,000 constructs (each with a behavior) and decoding it
// again, beside the baseline in the same run: the same numbers under the same keys, one map per
// construct and per behavior, built as an nlohmann document tree, written to CBOR, parsed back into
// a tree and read into plain structures. Each round trip is warmed up first; then the baseline's
// round trips and ours alternate, each round switching which goes first, and the counters give
// the medians of wall and processor time of each, per construct, the ratios of the medians (ours
// over the baseline) and the bytes per construct of each. The same per-construct time at every
// size is linear growth. Also the two halves alone and a copy of the whole tree (Copy: archive
// and decode in memory), at 10,000 and 100,000.
#include <kaleon/Kaleon.h>
#include <benchmark/benchmark.h>

#include "Measuring.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

using json = nlohmann::json;

namespace {

// The root, 9 children, 9 grandchildren under each, and so on, until there are size constructs.
Construct* makeTree(int size) {
    std::vector<Construct*> all;
    Construct* root = kaleon::make<Construct>();
    all.push_back(root);
    for (size_t parent = 0; static_cast<int>(all.size()) < size; ++parent) {
        for (int k = 0; k < 9 && static_cast<int>(all.size()) < size; ++k) {
            Construct* c = kaleon::make<Construct>();
            c->posx = static_cast<float>(all.size()), c->posy = 0.5f * k, c->thetaz = 1.25f * k;
            c->organizationFlag = k;
            send(all[parent], AddChild_, c);
            send(c, AddBehavior_, kaleon::make<Behavior>());
            all.push_back(c);
        }
    }
    return root;
}

NSMutableData* archiveTree(Construct* root) {
    auto* data = kaleon::make<NSMutableData>();
    auto* archiver = send(kaleon::alloc<NSKeyedArchiver>(), initForWritingWithMutableData_, data);
    kaleon::encodeObject(archiver, root, "root");
    send(archiver, finishEncoding_);
    send(archiver, release_);
    return data;
}

Construct* unarchiveTree(NSData* data) {
    auto* unarchiver = send(kaleon::alloc<NSKeyedUnarchiver>(), initForReadingWithData_, data);
    auto* root = static_cast<Construct*>(send(kaleon::decodeObject(unarchiver, "root"), retain_));
    send(unarchiver, finishDecoding_);
    send(unarchiver, release_);
    return root;
}

// Ours: archive and decode; the bytes the archive took.
size_t ourRoundTrip(Construct* tree) {
    NSMutableData* data = archiveTree(tree);
    Construct* back = unarchiveTree(data);
    size_t bytes = send(data, length_);
    if (!back) std::abort();
    send(back, release_);
    send(data, release_);
    return bytes;
}

// The baseline's constructs, in the order of a walk of the tree, and what it reads back.
struct PlainConstruct {
    int32_t eventFlag, organizationFlag, organizationAccess;
    float visible, posx, posy, posz, thetax, thetay, thetaz, thetaposx, thetaposy, thetaposz, scalex, scaley, scalez;
    int parent, sibling, child, behavior;
};
struct Baseline {
    std::vector<Construct*> order;
    std::vector<PlainConstruct> back;
};

Baseline baselineOf(Construct* tree) {
    Baseline b;
    std::vector<Construct*> pending{tree};
    while (!pending.empty()) {
        Construct* c = pending.back();
        pending.pop_back();
        b.order.push_back(c);
        for (Construct* k = c->childConstruct; k; k = k->siblingConstruct) pending.push_back(k);
    }
    b.back.resize(b.order.size());
    return b;
}

size_t baselineRoundTrip(Baseline& b) {
    json objects = json::array();
    for (size_t i = 0; i < b.order.size(); ++i) {
        const Construct* c = b.order[i];
        objects.push_back({{"$class", "Construct"}, {"eventFlag", c->eventFlag}, {"organizationFlag", c->organizationFlag},
                           {"organizationAccess", c->organizationAccess}, {"visible", c->visible}, {"posx", c->posx},
                           {"posy", c->posy}, {"posz", c->posz}, {"thetax", c->thetax}, {"thetay", c->thetay},
                           {"thetaz", c->thetaz}, {"thetaposx", c->thetaposx}, {"thetaposy", c->thetaposy},
                           {"thetaposz", c->thetaposz}, {"scalex", c->scalex}, {"scaley", c->scaley},
                           {"scalez", c->scalez}, {"parentConstruct", i ? 0 : -1}, {"siblingConstruct", i + 1},
                           {"childConstruct", i + 2}, {"rootConstruct", nullptr}, {"rootConstructType", 1},
                           {"behaviors", i + 3}});
        objects.push_back({{"$class", "Behavior"}, {"passive", i}, {"next", nullptr}});
    }
    std::vector<uint8_t> cbor = json::to_cbor(json{{"$top", {{"root", 0}}}, {"$objects", std::move(objects)}});
    json doc = json::from_cbor(cbor);
    const json& list = doc["$objects"];
    for (size_t i = 0; i < b.back.size(); ++i) {
        const json& o = list[2 * i];
        PlainConstruct& p = b.back[i];
        p.eventFlag = o["eventFlag"], p.organizationFlag = o["organizationFlag"];
        p.organizationAccess = o["organizationAccess"], p.visible = o["visible"];
        p.posx = o["posx"], p.posy = o["posy"], p.posz = o["posz"];
        p.thetax = o["thetax"], p.thetay = o["thetay"], p.thetaz = o["thetaz"];
        p.thetaposx = o["thetaposx"], p.thetaposy = o["thetaposy"], p.thetaposz = o["thetaposz"];
        p.scalex = o["scalex"], p.scaley = o["scaley"], p.scalez = o["scalez"];
        p.parent = o["parentConstruct"], p.sibling = o["siblingConstruct"], p.child = o["childConstruct"];
        p.behavior = o["behaviors"];
    }
    benchmark::DoNotOptimize(b.back.data());
    return cbor.size();
}

using bench::median;

// A round trip's times, and the bytes it wrote.
struct Times {
    bench::Times times;
    size_t bytes;
};

template <class Run>
Times timesOf(Run run) {
    size_t bytes = 0;
    bench::Times times = bench::timed([&] { bytes = run(); });
    return {times, bytes};
}

// Rounds of one baseline round trip and one of ours, alternating which goes first.
void compare(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    Construct* tree = makeTree(size);
    Baseline baseline = baselineOf(tree);
    auto ours = [&] { return ourRoundTrip(tree); };
    auto plain = [&] { return baselineRoundTrip(baseline); };
    for (int warm = 0; warm < 2; ++warm) ours(), plain();
    const int rounds = size >= 100000 ? 5 : size >= 10000 ? 15 : 41;
    std::vector<double> plainWall, ourWall, plainCpu, ourCpu;
    size_t plainBytes = 0, ourBytes = 0;
    auto record = [](Times t, std::vector<double>& wall, std::vector<double>& cpu, size_t& bytes) {
        wall.push_back(t.times.wall), cpu.push_back(t.times.process), bytes = t.bytes;
    };
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            if (r % 2) {
                record(timesOf(plain), plainWall, plainCpu, plainBytes);
                record(timesOf(ours), ourWall, ourCpu, ourBytes);
            } else {
                record(timesOf(ours), ourWall, ourCpu, ourBytes);
                record(timesOf(plain), plainWall, plainCpu, plainBytes);
            }
        }
    }
    state.counters["ours_ms"] = median(ourWall);
    state.counters["plain_ms"] = median(plainWall);
    state.counters["ours_cpu_ms"] = median(ourCpu);
    state.counters["plain_cpu_ms"] = median(plainCpu);
    state.counters["ratio"] = median(ourWall) / median(plainWall);
    state.counters["cpu_ratio"] = median(ourCpu) / median(plainCpu);
    state.counters["ours_us_per_construct"] = 1000 * median(ourCpu) / size;
    state.counters["ours_bytes_per_construct"] = static_cast<double>(ourBytes) / size;
    state.counters["plain_bytes_per_construct"] = static_cast<double>(plainBytes) / size;
    state.counters["bytes_ratio"] = static_cast<double>(ourBytes) / static_cast<double>(plainBytes);
    send(tree, release_);
}

void archiveOnly(benchmark::State& state) {
    Construct* tree = makeTree(static_cast<int>(state.range(0)));
    for (auto _ : state) send(archiveTree(tree), release_);
    send(tree, release_);
}

void unarchiveOnly(benchmark::State& state) {
    Construct* tree = makeTree(static_cast<int>(state.range(0)));
    NSMutableData* data = archiveTree(tree);
    for (auto _ : state) send(unarchiveTree(data), release_);
    send(data, release_);
    send(tree, release_);
}

void copyTree(benchmark::State& state) {
    Construct* tree = makeTree(static_cast<int>(state.range(0)));
    for (auto _ : state) send(Copy(tree), release_);
    send(tree, release_);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int n : {1000, 10000, 100000})
        benchmark::RegisterBenchmark("Archive/roundtrip_vs_baseline", &compare)->Arg(n)->Iterations(1)->Unit(benchmark::kMillisecond);
    for (int n : {10000, 100000}) {
        benchmark::RegisterBenchmark("Archive/tree_encode", &archiveOnly)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Archive/tree_decode", &unarchiveOnly)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Archive/tree_Copy", &copyTree)->Arg(n)->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
