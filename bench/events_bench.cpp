// One pointer event dispatched through a picking evaluation (names, pick pass, hit walk, queue,
// callbacks) to 10, 100 and 1,000 receptors on as many pads, beside the bare pick pass of the same
// pads (name them, draw them in selection mode, read the hits) in the same run, headless unless
// KALEON_DISPLAY says otherwise. A second pair does the same for evaluation 0 (no picking) against
// a plain loop of the same sends by selector. Compare each pair's times at the same size.
#include <kaleon/Kaleon.h>
#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <map>
#include <vector>

namespace {

struct BenchPad : Construct {
    KALEON_OBJECT(BenchPad, Construct);
    void Draw(int) {
        glBegin(GL_QUADS);
        glVertex3f(-0.5f, -0.5f, 0.0f);
        glVertex3f(0.5f, -0.5f, 0.0f);
        glVertex3f(0.5f, 0.5f, 0.0f);
        glVertex3f(-0.5f, 0.5f, 0.0f);
        glEnd();
    }
};

struct BenchPointer : Abstraction {
    KALEON_OBJECT(BenchPointer, Abstraction);
    Abstraction* initAbs(Hinterface* d) {
        listhead = nullptr;
        arrayx = kaleon::CursorEvents;
        arrayy = kaleon::EvaluationTypes;
        return sendSuper<BenchPointer>(this, initAbs_, d);
    }
    int32_t Translate(intptr_t cookie, int32_t) { return static_cast<int32_t>(cookie); }
    void AtPointer(EventReceptorPointer* list) { PickingEvaluation(list, 0, 0, nullptr); }
};

struct BenchTarget : NSObject {
    KALEON_OBJECT(BenchTarget, NSObject);
    int64_t count;
    void hit(int32_t, id, Construct*, EventReceptor*) { ++count; }
};

}  // namespace

KALEON_CLASS(BenchPad) { cls.method<&BenchPad::Draw>(Draw_); }
KALEON_CLASS(BenchPointer) {
    cls.method<&BenchPointer::initAbs>(initAbs_)
        .method<&BenchPointer::Translate>(EventTranslator_Value_)
        .method<&Abstraction::DispatchStandard>(EventDispatcher_)
        .method<&BenchPointer::AtPointer>(CursorPosPoint2D_);
}
KALEON_CLASS(BenchTarget) { cls.handler<&BenchTarget::hit>("hit:Abs:Receiver:ER:"); }

namespace {

struct Setup {
    Hinterface* mouse;
    Abstraction* abs;
    BenchTarget* target;
    std::vector<Construct*> pads;  // roots, one per receptor, on a grid around the centre
};

Setup* setup(int n) {
    static bool started = [] {
        if (!getenv("KALEON_DISPLAY")) setenv("KALEON_DISPLAY", "headless", 1);
        initKaleon();
        return true;
    }();
    (void)started;
    static std::map<int, Setup*> built;
    if (Setup* s = built[n]) return s;
    // One abstraction per size, each on a device of its own.
    auto* s = new Setup;
    s->mouse = kaleon::alloc<Hinterface>();
    s->mouse->devType = kaleon::MouseDevice;
    send(s->mouse, initHinterface_, s);
    s->abs = send(static_cast<Abstraction*>(send(kaleon::classOf<BenchPointer>(), alloc_)), initAbs_, s->mouse);
    s->target = kaleon::make<BenchTarget>();
    SEL hit = sel_registerName("hit:Abs:Receiver:ER:");
    int side = 1;
    while (side * side < n) ++side;
    for (int i = 0; i < n; ++i) {
        BenchPad* p = kaleon::make<BenchPad>();
        send(p, posx_posy_posz_, -50 + 100.0f * (i % side) / side, -50 + 100.0f * (i / side) / side, -100.0f);
        send(world, AddChild_, p);
        s->pads.push_back(p);
        for (int eval : {kaleon::PointerPickEvaluation, kaleon::NoEvaluationType}) {
            EventReceptor* er = send(
                kaleon::classOf<EventReceptor>(),
                Object_EventType_EvalType_ResultType_CallbackObject_Callback_CallbackObjectNot_CallbackNot_Priority_Flags_,
                p, eval == kaleon::NoEvaluationType ? 1 : 0, eval, kaleon::NearestResult, s->target, hit, s->target,
                hit, i % 7, int8_t(0));
            send(s->abs, AddEventReceptor_, er);
        }
    }
    return built[n] = s;
}

unsigned int buffer[512];

void BarePick(benchmark::State& state) {
    Setup* s = setup(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Selection(0, 0, 1, 1, buffer, 512);
        int name = 0;
        for (Construct* p : s->pads) p->eventFlag = ++name;
        for (Construct* p : s->pads) {
            glPushMatrix();
            send(p, DrawAll_, kaleon::PickPass);
            glPopMatrix();
        }
        int hits = SelectionCleanup();
        unsigned best = ~0u, bestName = 0;
        for (int h = 0; h < hits; ++h)
            if (buffer[4 * h + 1] < best) best = buffer[4 * h + 1], bestName = buffer[4 * h + 3];
        benchmark::DoNotOptimize(bestName);
    }
}

void DispatchPick(benchmark::State& state) {
    Setup* s = setup(static_cast<int>(state.range(0)));
    for (auto _ : state) kaleon::DispatchDeviceEvent(s->mouse, 0, 1);
    benchmark::DoNotOptimize(s->target->count);
}

// Evaluation 0: every receptor called, against a loop of the same sends by selector.
void PlainSends(benchmark::State& state) {
    Setup* s = setup(static_cast<int>(state.range(0)));
    SEL hit = sel_registerName("hit:Abs:Receiver:ER:");
    for (auto _ : state)
        for (Construct* p : s->pads) {
            Value args[4] = {Value(1), Value(s->abs), Value(p), Value(nullptr)};
            objc_msgSendv(s->target, hit, args, 4);
        }
}

void DispatchNoEvaluation(benchmark::State& state) {
    Setup* s = setup(static_cast<int>(state.range(0)));
    for (auto _ : state) kaleon::DispatchDeviceEvent(s->mouse, 1, 1);
}

}  // namespace

BENCHMARK(BarePick)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(DispatchPick)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(PlainSends)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(DispatchNoEvaluation)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK_MAIN();
