// Message sends against C++ calls, in one run: a typed send (cached), a send by selector name,
// a direct call and a virtual call.
#include <kaleon/Kaleon.h>
#include <benchmark/benchmark.h>

namespace {

struct Counter : NSObject {
    KALEON_OBJECT(Counter, NSObject);
    int count;
    int Bump(int by) { return count += by; }
};

struct VirtualBase {
    virtual ~VirtualBase() = default;
    virtual int Bump(int by) = 0;
};
struct VirtualCounter : VirtualBase {
    int count = 0;
    int Bump(int by) override { return count += by; }
};
struct VirtualDecrementer : VirtualBase {
    int count = 0;
    int Bump(int by) override { return count -= by; }
};

// The compiler must not see which class it gets, or it calls Bump directly.
__attribute__((noinline)) VirtualBase* makeVirtual(int kind) {
    if (kind == 0) return new VirtualCounter;
    return new VirtualDecrementer;
}

struct DirectCounter {
    int count = 0;
    __attribute__((noinline)) int Bump(int by) { return count += by; }
};

}  // namespace

KALEON_MESSAGE(Bump_, int(int), "Bump:");
KALEON_CLASS(Counter) { cls.ivar("count", &Counter::count).method<&Counter::Bump>(Bump_); }

static void TypedSend(benchmark::State& state) {
    Counter* c = kaleon::make<Counter>();
    benchmark::DoNotOptimize(c);
    for (auto _ : state) benchmark::DoNotOptimize(send(c, Bump_, 1));
    send(c, release_);
}

static void SendBySelector(benchmark::State& state) {
    Counter* c = kaleon::make<Counter>();
    SEL sel = sel_registerName("Bump:");
    for (auto _ : state) benchmark::DoNotOptimize(objc_msgSendv(c, sel, {Value(1)}));
    send(c, release_);
}

static void DirectCall(benchmark::State& state) {
    DirectCounter c;
    benchmark::DoNotOptimize(&c);
    for (auto _ : state) benchmark::DoNotOptimize(c.Bump(1));
}

static void VirtualCall(benchmark::State& state) {
    VirtualBase* c = makeVirtual(static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(c);
    for (auto _ : state) {
        benchmark::DoNotOptimize(c);
        benchmark::DoNotOptimize(c->Bump(1));
    }
    delete c;
}

BENCHMARK(DirectCall);
BENCHMARK(VirtualCall)->Arg(0);
BENCHMARK(TypedSend);
BENCHMARK(SendBySelector);
BENCHMARK_MAIN();
