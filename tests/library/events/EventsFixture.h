// The library started headless (700 x 700, default environment), test devices, a test
// abstraction that picks at a pointer of its own, pads to pick, and a listener that records its
// callbacks in order.
#pragma once

#include <kaleon/Kaleon.h>
#include <support/Frame.h>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

// A square of side 2 * half centred on its origin, in its z = 0 plane; its content box is taken
// as (0, 0) to (Width, Height) by the projection of its centre.
struct TestPad : Construct {
    KALEON_OBJECT(TestPad, Construct);
    float half;

    void Draw(int) {
        glBegin(GL_QUADS);
        glVertex3f(-half, -half, 0);
        glVertex3f(half, -half, 0);
        glVertex3f(half, half, 0);
        glVertex3f(-half, half, 0);
        glEnd();
    }
    float Zero() { return 0.0f; }
};

// A pad that draws an encapsulated part after itself (the part names itself when marked).
struct TestOwnerPad : TestPad {
    KALEON_OBJECT(TestOwnerPad, TestPad);
    Construct* part;

    void Draw(int flag) {
        TestPad::Draw(flag);
        send(part, EncapsulatedFullDraw_, flag);
    }
};

// An abstraction with a 12 x 3 table whose translator passes the cookie through as the event
// number, picking at (x, y) in window-centred pixels.
struct TestPointer : Abstraction {
    KALEON_OBJECT(TestPointer, Abstraction);
    float x, y;

    Abstraction* initAbs(Hinterface* d);
    int32_t Translate(intptr_t cookie, int32_t) { return cookie >= 0 && cookie < arrayx ? int32_t(cookie) : -1; }
    void AtPointer(EventReceptorPointer* list) { PickingEvaluation(list, x, y, nullptr); }
    void AtSelection(EventReceptorPointer* list) {
        float sx, sy;
        if (SelectionCenter(&sx, &sy)) PickingEvaluation(list, sx, sy, selected->dasel);
    }
};

// The same class, but it creates an instance on every game pad it is offered (the other tests
// keep game pads away from TestPointer, which would find these instances as its own).
struct TestPadPointer : TestPointer {
    KALEON_OBJECT(TestPadPointer, TestPointer);
    static bool Offered(Class self, Hinterface* d);
};
// Two classes that no other test puts to work.
struct TestFreshA : TestPadPointer {
    KALEON_OBJECT(TestFreshA, TestPadPointer);
};
struct TestFreshB : TestPadPointer {
    KALEON_OBJECT(TestFreshB, TestPadPointer);
};
// Put to work only by the test of hooked receptors without instances.
struct TestFreshC : TestPadPointer {
    KALEON_OBJECT(TestFreshC, TestPadPointer);
};

inline Abstraction* testPointerHead;

// One recorded callback.
struct Call {
    std::string kind;  // the handler: "hit", "miss", "bare", ...
    int32_t value;
    id abs;
    Construct* receiver;
    EventReceptor* er;
};

inline std::vector<Call>& calls() {
    static std::vector<Call> log;
    return log;
}

// Callback targets. Handlers by name: hit:Abs:Receiver:ER:, miss:Abs:Receiver:ER:, bare (none),
// kill:Abs:Receiver:ER: (releases its own receptor, then `victim` if set, then records),
// again:Abs:Receiver:ER: (dispatches event `againEvent` on the same abstraction once).
struct Listener : NSObject {
    KALEON_OBJECT(Listener, NSObject);
    id victim;

    void hit(int32_t v, id a, Construct* r, EventReceptor* er) { calls().push_back({"hit", v, a, r, er}); }
    void miss(int32_t v, id a, Construct* r, EventReceptor* er) { calls().push_back({"miss", v, a, r, er}); }
    void bare() { calls().push_back({"bare", 0, nullptr, nullptr, nullptr}); }
    void kill(int32_t v, id a, Construct* r, EventReceptor* er);
    void again(int32_t v, id a, Construct* r, EventReceptor* er);
};

inline SEL hitSel() { return sel_registerName("hit:Abs:Receiver:ER:"); }
inline SEL missSel() { return sel_registerName("miss:Abs:Receiver:ER:"); }

class Events : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kaleon::test::startHeadless(); }
    void SetUp() override {
        ASSERT_NE(systemA, nullptr);
        ASSERT_EQ(firstHinterface, nullptr) << "a device left over by an earlier test";
        calls().clear();
        listener = kaleon::make<Listener>();
    }
    void TearDown() override {
        while (firstHinterface) send(firstHinterface, release_);
        while (world->roots) send(world->roots->theConstruct, release_);
        send(listener, release_);
        calls().clear();
    }

    // A device object of the given type, appended to the device list.
    static Hinterface* device(int32_t type) {
        static int records[64];
        static int used;
        Hinterface* d = kaleon::alloc<Hinterface>();
        d->devType = type;
        return send(d, initHinterface_, &records[used++ % 64]);
    }
    // A pad of half size 10 at (x, y, z), a root of the world.
    static TestPad* pad(float x, float y = 0, float z = -100) {
        TestPad* p = kaleon::make<TestPad>();
        p->half = 10;
        send(p, posx_posy_posz_, x, y, z);
        send(world, AddChild_, p);
        return p;
    }
    // A receptor with a positive callback hit:..., and miss:... as negative one when `negative`.
    EventReceptor* receptor(Construct* r, int32_t event, int32_t eval, int32_t result, bool negative = false,
                            int32_t priority = 0, int8_t flags = 0) {
        return send(kaleon::classOf<EventReceptor>(),
                    Object_EventType_EvalType_ResultType_CallbackObject_Callback_CallbackObjectNot_CallbackNot_Priority_Flags_,
                    r, event, eval, result, listener, hitSel(), negative ? listener : nullptr,
                    negative ? missSel() : nullptr, priority, flags);
    }
    // Recorded calls as "kind:index" with the receptor's index in `order`.
    static std::vector<std::string> trace(const std::vector<EventReceptor*>& order) {
        std::vector<std::string> out;
        for (const Call& c : calls()) {
            std::string k = c.kind;
            for (size_t i = 0; i < order.size(); ++i)
                if (order[i] == c.er) k += ":" + std::to_string(i);
            out.push_back(k);
        }
        return out;
    }
    static int64_t live(Class cls) { return cls->liveInstances; }

    Listener* listener;
};
