// Archiving a tree of 1,000, 10,000 and 100,000 constructs (each with a behavior) and decoding it
// again, beside the baseline in the same run: the same numbers under the same keys, one map per
// construct and per behavior, built as an nlohmann document tree, written to CBOR, parsed back into
// a tree and read into plain structures. The round trips of all three sizes are taken in the same
// rounds, so that the machine's load cannot change between one size and the next: each variant and
// size is warmed up first; then each round runs every size (the 1,000 several times, the 10,000 a
// few), starting from a different size each round, and the baseline and ours alternate which goes
// first. Each size's row gives the medians of wall and processor time of each variant, per
// construct, the ratios of the medians (ours over the baseline) and the bytes per construct; its
// time is our median round trip. The same per-construct time at every size is linear growth: the
// 100,000 row also gives each variant's growth, its processor time per construct over its own at
// 10,000 (the median of that ratio within each round). Also
// the two halves alone and a copy of the whole tree (Copy: archive and decode in memory), at
// 10,000 and 100,000.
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

constexpr int sizes[] = {1000, 10000, 100000};

// One size's trees and the times of its round trips.
struct Case {
    int size;
    int repeats;  // round trips of each variant per round
    Construct* tree;
    Baseline baseline;
    std::vector<double> ourWall, ourCpu, plainWall, plainCpu;  // in the order taken, repeats a round
    size_t ourBytes = 0, plainBytes = 0;
};

// The processor time per construct of each round, in microseconds: the median of the round's
// round trips.
std::vector<double> perRound(const Case& c, const std::vector<double>& cpu) {
    std::vector<double> out;
    for (size_t first = 0; first + c.repeats <= cpu.size(); first += c.repeats)
        out.push_back(1000 * median({cpu.begin() + first, cpu.begin() + first + c.repeats}) / c.size);
    return out;
}

// How much more a construct costs in large than in small: the median over the rounds of the
// ratio within each round, so that a change in the machine's load between rounds (another
// program starting) weighs on both sizes alike.
double growth(const Case& large, const Case& small, bool ours) {
    std::vector<double> a = perRound(large, ours ? large.ourCpu : large.plainCpu);
    std::vector<double> b = perRound(small, ours ? small.ourCpu : small.plainCpu);
    std::vector<double> ratios;
    for (size_t r = 0; r < a.size() && r < b.size(); ++r) ratios.push_back(a[r] / b[r]);
    return median(ratios);
}

// Our round trip and the baseline's once each, in the order given.
void roundTrips(Case& c, bool oursFirst) {
    auto ours = [&] {
        bench::Times t = bench::timed([&] { c.ourBytes = ourRoundTrip(c.tree); });
        c.ourWall.push_back(t.wall), c.ourCpu.push_back(t.process);
    };
    auto plain = [&] {
        bench::Times t = bench::timed([&] { c.plainBytes = baselineRoundTrip(c.baseline); });
        c.plainWall.push_back(t.wall), c.plainCpu.push_back(t.process);
    };
    if (oursFirst) ours(), plain();
    else plain(), ours();
}

// Every size measured in the same rounds, once, by the first row that reports.
const std::vector<Case>& measured() {
    static std::vector<Case> cases = [] {
        std::vector<Case> all;
        for (int size : sizes) {
            Construct* tree = makeTree(size);
            int repeats = size >= 100000 ? 1 : size >= 10000 ? 3 : 8;
            all.push_back({size, repeats, tree, baselineOf(tree), {}, {}, {}, {}});
        }
        for (Case& c : all)
            for (int warm = 0; warm < 2; ++warm) ourRoundTrip(c.tree), baselineRoundTrip(c.baseline);
        const int rounds = 9;
        for (int r = 0; r < rounds; ++r)
            for (size_t k = 0; k < all.size(); ++k) {
                size_t s = (k + r) % all.size();
                Case& c = all[s];
                for (int i = 0; i < c.repeats; ++i) roundTrips(c, (r + s + i) % 2 == 0);
            }
        for (Case& c : all) send(c.tree, release_), c.tree = nullptr;
        return all;
    }();
    return cases;
}

void compare(benchmark::State& state) {
    const std::vector<Case>& cases = measured();
    auto at = std::find_if(cases.begin(), cases.end(), [&](const Case& c) { return c.size == state.range(0); });
    const Case& c = *at;
    for (auto _ : state) state.SetIterationTime(median(c.ourWall) / 1000);
    double ourUs = 1000 * median(c.ourCpu) / c.size, plainUs = 1000 * median(c.plainCpu) / c.size;
    state.counters["ours_ms"] = median(c.ourWall);
    state.counters["plain_ms"] = median(c.plainWall);
    state.counters["ours_cpu_ms"] = median(c.ourCpu);
    state.counters["plain_cpu_ms"] = median(c.plainCpu);
    state.counters["ratio"] = median(c.ourWall) / median(c.plainWall);
    state.counters["cpu_ratio"] = median(c.ourCpu) / median(c.plainCpu);
    state.counters["ours_us_per_construct"] = ourUs;
    state.counters["plain_us_per_construct"] = plainUs;
    state.counters["ours_bytes_per_construct"] = static_cast<double>(c.ourBytes) / c.size;
    state.counters["plain_bytes_per_construct"] = static_cast<double>(c.plainBytes) / c.size;
    state.counters["bytes_ratio"] = static_cast<double>(c.ourBytes) / static_cast<double>(c.plainBytes);
    if (c.size == 100000) {
        const Case& ten = *std::find_if(cases.begin(), cases.end(), [](const Case& k) { return k.size == 10000; });
        state.counters["ours_growth_from_10000"] = growth(c, ten, true);
        state.counters["plain_growth_from_10000"] = growth(c, ten, false);
    }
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
    for (int n : sizes)
        benchmark::RegisterBenchmark("Archive/roundtrip_vs_baseline", &compare)
            ->Arg(n)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    for (int n : {10000, 100000}) {
        benchmark::RegisterBenchmark("Archive/tree_encode", &archiveOnly)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Archive/tree_decode", &unarchiveOnly)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Archive/tree_Copy", &copyTree)->Arg(n)->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
