// Archiving a tree of 1,000 constructs (each with a behavior) and decoding it again, beside a
// plain nlohmann CBOR round trip of the same numbers under the same keys, in the same run. Also
// the two halves alone and a copy of the whole tree (Copy: archive and decode in memory).
#include <kaleon/Kaleon.h>
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <vector>

using json = nlohmann::json;

namespace {

constexpr int treeSize = 1000;

// The root, 9 children, 9 grandchildren under each, the rest spread as great-grandchildren.
Construct* makeTree() {
    std::vector<Construct*> all;
    Construct* root = kaleon::make<Construct>();
    all.push_back(root);
    for (size_t parent = 0; all.size() < treeSize; ++parent) {
        for (int k = 0; k < 9 && all.size() < treeSize; ++k) {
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

void ours(benchmark::State& state) {
    Construct* tree = makeTree();
    size_t bytes = 0;
    for (auto _ : state) {
        NSMutableData* data = archiveTree(tree);
        Construct* back = unarchiveTree(data);
        bytes = send(data, length_);
        send(back, release_);
        send(data, release_);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["constructs/s"] = benchmark::Counter(treeSize, benchmark::Counter::kIsIterationInvariantRate);
    send(tree, release_);
}
BENCHMARK(ours)->Name("Archive/tree_roundtrip")->Unit(benchmark::kMillisecond);

void archiveOnly(benchmark::State& state) {
    Construct* tree = makeTree();
    for (auto _ : state) send(archiveTree(tree), release_);
    send(tree, release_);
}
BENCHMARK(archiveOnly)->Name("Archive/tree_encode")->Unit(benchmark::kMillisecond);

void unarchiveOnly(benchmark::State& state) {
    Construct* tree = makeTree();
    NSMutableData* data = archiveTree(tree);
    for (auto _ : state) send(unarchiveTree(data), release_);
    send(data, release_);
    send(tree, release_);
}
BENCHMARK(unarchiveOnly)->Name("Archive/tree_decode")->Unit(benchmark::kMillisecond);

void copyTree(benchmark::State& state) {
    Construct* tree = makeTree();
    for (auto _ : state) send(Copy(tree), release_);
    send(tree, release_);
}
BENCHMARK(copyTree)->Name("Archive/tree_Copy")->Unit(benchmark::kMillisecond);

// The baseline: the constructs' own numbers under their variable names, one map per construct
// and per behavior, children as indices; written to CBOR and read back into plain structures.
struct PlainConstruct {
    int32_t eventFlag, organizationFlag, organizationAccess;
    float visible, posx, posy, posz, thetax, thetay, thetaz, thetaposx, thetaposy, thetaposz, scalex, scaley, scalez;
    int parent, sibling, child, behavior;
};

void plainCbor(benchmark::State& state) {
    Construct* tree = makeTree();
    std::vector<Construct*> order;
    std::vector<Construct*> pending{tree};
    while (!pending.empty()) {
        Construct* c = pending.back();
        pending.pop_back();
        order.push_back(c);
        for (Construct* k = c->childConstruct; k; k = k->siblingConstruct) pending.push_back(k);
    }
    std::vector<PlainConstruct> back(order.size());
    size_t bytes = 0;
    for (auto _ : state) {
        json objects = json::array();
        for (size_t i = 0; i < order.size(); ++i) {
            const Construct* c = order[i];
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
        bytes = cbor.size();
        json doc = json::from_cbor(cbor);
        const json& list = doc["$objects"];
        for (size_t i = 0; i < back.size(); ++i) {
            const json& o = list[2 * i];
            PlainConstruct& p = back[i];
            p.eventFlag = o["eventFlag"], p.organizationFlag = o["organizationFlag"];
            p.organizationAccess = o["organizationAccess"], p.visible = o["visible"];
            p.posx = o["posx"], p.posy = o["posy"], p.posz = o["posz"];
            p.thetax = o["thetax"], p.thetay = o["thetay"], p.thetaz = o["thetaz"];
            p.thetaposx = o["thetaposx"], p.thetaposy = o["thetaposy"], p.thetaposz = o["thetaposz"];
            p.scalex = o["scalex"], p.scaley = o["scaley"], p.scalez = o["scalez"];
            p.parent = o["parentConstruct"], p.sibling = o["siblingConstruct"], p.child = o["childConstruct"];
            p.behavior = o["behaviors"];
        }
        benchmark::DoNotOptimize(back.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["constructs/s"] = benchmark::Counter(treeSize, benchmark::Counter::kIsIterationInvariantRate);
    send(tree, release_);
}
BENCHMARK(plainCbor)->Name("Baseline/plain_cbor_roundtrip")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
