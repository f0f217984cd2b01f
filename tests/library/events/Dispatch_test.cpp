// The dispatch of an event: translation, evaluations with real headless picking, the priority
// queue and its callbacks, and the window-bounds system event.
#include "EventsFixture.h"

#include <algorithm>
#include <map>

namespace {

// At depth 100 the default environment (fov 90, 700 pixels) shows 3.5 pixels per unit; pads
// of half size 10 at x = -60, 0, 60 cover the screen x ranges around -210, 0 and 210.
class Dispatch : public Events {
protected:
    // The base setup empties the call log and makes the listener first. The window size is checked
    // because the pointer positions are fixed pixel numbers: at 3.5 pixels per unit a pad at x =
    // 60 is centred on 60 * 3.5 = 210, and another window size would move it.
    void SetUp() override {
        Events::SetUp();
        ASSERT_TRUE(kaleon::HasContext()) << "no headless OpenGL context";
        ASSERT_EQ(winx, 700);
        ASSERT_EQ(winy, 700);
        mouse = device(kaleon::MouseDevice);
        a = static_cast<TestPointer*>(send(kaleon::classOf<TestPointer>(), GiveType_, kaleon::MouseDevice));
        ASSERT_NE(a, nullptr);
    }
    // The receptors go before the devices and pads that Events::TearDown releases. Destroying a
    // construct releases the receptors that name it, so the reverse order would release those in
    // owned twice.
    void TearDown() override {
        for (EventReceptor* er : owned) send(er, release_);
        owned.clear();
        Events::TearDown();
    }
    // A receptor registered with the pointer abstraction, released at the end of the test.
    EventReceptor* on(Construct* r, int32_t event, int32_t eval, int32_t result, bool negative = false,
                      int32_t priority = 0, int8_t flags = 0) {
        // Tests whose callbacks destroy a receptor call receptor() and AddEventReceptor_
        // themselves, because a pointer kept in owned is released again at the end.
        EventReceptor* er = receptor(r, event, eval, result, negative, priority, flags);
        send(a, AddEventReceptor_, er);
        owned.push_back(er);
        return er;
    }
    void pointAt(float x, float y) { a->x = x, a->y = y; }
    // Clearing the log first means that a test reads just the calls of its latest event.
    // TestPointer::Translate passes the event number through unchanged when it is a row of the
    // table.
    void fire(int32_t event, int32_t value = 1) {
        calls().clear();
        kaleon::DispatchDeviceEvent(mouse, event, value);
    }
    static std::vector<std::string> kinds() {
        std::vector<std::string> out;
        for (const Call& c : calls()) out.push_back(c.kind);
        return out;
    }
    // Works on a copy and is used where the order of the calls is not part of what is checked.
    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }

    Hinterface* mouse;
    TestPointer* a;
    std::vector<EventReceptor*> owned;
};

using Strings = std::vector<std::string>;

TEST_F(Dispatch, OneDeviceEventReachesItsCallbackWithFourArguments) {
    TestPad* p = pad(0);
    EventReceptor* er = on(p, kaleon::CursorButtonPressed(1), kaleon::PointerPickEvaluation, kaleon::NearestResult);
    // This receptor needs no evaluation and names a handler that takes no arguments, so its log
    // entry has value 0 and null pointers.
    EventReceptor* bare = send(kaleon::classOf<EventReceptor>(),
                               Object_EventType_EvalType_ResultType_CallbackObject_Callback_Flags_, p,
                               kaleon::CursorButtonPressed(1), kaleon::NoEvaluationType, kaleon::NearestResult,
                               listener, sel_registerName("bare"), int8_t(0));
    send(a, AddEventReceptor_, bare);
    owned.push_back(bare);

    pointAt(0, 0);
    fire(kaleon::CursorButtonPressed(1), 37);
    ASSERT_EQ(calls().size(), 2u);
    // The order of the two calls is left open, so the entry to inspect is found by its kind.
    const Call& c = calls()[0].kind == "hit" ? calls()[0] : calls()[1];
    EXPECT_EQ(c.value, 37);
    EXPECT_EQ(c.abs, a);
    EXPECT_EQ(c.receiver, p);
    EXPECT_EQ(c.er, er);
    EXPECT_EQ(sorted(kinds()), (Strings{"bare", "hit"})) << "a handler without parameters is called too";
    EXPECT_EQ(p->eventFlag, 0) << "the pick pass consumed the name";

    // Translate returns -1 for a cookie that is not below arrayx; with 12 rows, 99 is outside the
    // table.
    fire(99);  // the translator knows no such element
    EXPECT_TRUE(calls().empty());
    fire(kaleon::CursorButtonReleased(1));  // an empty row
    EXPECT_TRUE(calls().empty());

    // A receiver that is not in a tree never fires.
    Construct* loose = kaleon::make<Construct>();
    // The receiver is swapped directly in both receptors, so the rule is checked for one with a
    // pick and for one without. The new construct is not added to the world.
    er->receiver = loose;
    bare->receiver = loose;
    fire(kaleon::CursorButtonPressed(1));
    EXPECT_TRUE(calls().empty());
    er->receiver = bare->receiver = p;  // else the construct's destruction releases them
    send(loose, release_);
}

TEST_F(Dispatch, HoverCallsTheConstructUnderThePointerAndMissesTheOthers) {
    // Each receptor gets a negative callback, so every pad reports a hit or a miss for each event.
    // A pad reaches 10 * 3.5 = 35 pixels from its centre: (-210, 20) is inside pad 0, while (0,
    // 300) is in line with pad 1 but far outside it vertically.
    TestPad* pads[] = {pad(-60), pad(0), pad(60)};
    EventReceptor* ers[3];
    for (int i = 0; i < 3; ++i)
        ers[i] = on(pads[i], kaleon::CursorMoved, kaleon::PointerPickEvaluation, kaleon::NearestResult, true);
    std::vector<EventReceptor*> order(ers, ers + 3);

    pointAt(210, 0);
    fire(kaleon::CursorMoved);
    EXPECT_EQ(sorted(trace(order)), (Strings{"hit:2", "miss:0", "miss:1"}));
    pointAt(-210, 20);
    fire(kaleon::CursorMoved);
    EXPECT_EQ(sorted(trace(order)), (Strings{"hit:0", "miss:1", "miss:2"}));
    pointAt(0, 300);
    fire(kaleon::CursorMoved);
    EXPECT_EQ(sorted(trace(order)), (Strings{"miss:0", "miss:1", "miss:2"}));
    EXPECT_EQ(a->rootConstructs != nullptr, true);
    for (TestPad* p : pads) EXPECT_TRUE(inRootList(a, p));

    // Hidden pads are not drawn for picking: the pointer over one misses it.
    pads[2]->visible = 0;
    pointAt(210, 0);
    fire(kaleon::CursorMoved);
    EXPECT_EQ(sorted(trace(order)), (Strings{"miss:0", "miss:1", "miss:2"}));
    EXPECT_EQ(pads[2]->eventFlag, 0) << "a name the pass did not consume does not outlive the evaluation";
}

TEST_F(Dispatch, NearestHitWinsAndSharedNamesCallInPriorityOrder) {
    // Both pads lie on the line of sight through the window centre, with front at half the
    // distance.
    TestPad* back = pad(0, 0, -100);
    TestPad* front = pad(0, 0, -50);
    EventReceptor* late = on(front, 0, kaleon::PointerPickEvaluation, kaleon::NearestResult, false, 5);
    EventReceptor* early = on(front, 0, kaleon::PointerPickEvaluation, kaleon::NearestResult, false, -1);
    EventReceptor* behind = on(back, 0, kaleon::PointerPickEvaluation, kaleon::NearestResult, true);
    EventReceptor* everyBack = on(back, 0, kaleon::PointerPickEvaluation, kaleon::EveryHitResult);
    EventReceptor* everyFront = on(front, 0, kaleon::PointerPickEvaluation, kaleon::EveryHitResult, false, 1);
    pointAt(0, 0);
    fire(0);
    std::vector<EventReceptor*> order{late, early, behind, everyBack, everyFront};
    // In queue order: early (-1), behind and everyBack (0), everyFront (1), late (5). The two
    // nearest-hit receptors on front are both called for the one hit, behind gets its miss because
    // front is closer, and everyBack is hit although its pad is covered.
    EXPECT_EQ(trace(order), (Strings{"hit:1", "miss:2", "hit:3", "hit:4", "hit:0"}));
    EXPECT_EQ(early->sname, 0);
    EXPECT_EQ(late->sname, 0);
}

// What each result type calls, alone in its row, with the pointer on or off its pad.
TEST_F(Dispatch, ResultTypesDecideTheCalls) {
    TestPad* p = pad(0);
    TestPad* other = pad(60);
    struct Case {
        int32_t eval, result;
        bool negative, over;
        bool withNearestOnOther;  // a result-0 receptor on the other pad, the pointer over it
        Strings expected;         // the calls of the receptor under test, in queue order
    };
    // With evaluation 0 no pick is made: nearest and every-hit receptors are called as if hit,
    // outside ones as if the pointer were inside. With evaluation 1, off the pad and with a
    // negative callback, NothingHitResult gives both miss and hit, because a miss is no hit;
    // NothingQueuedResult gives just the miss, because that call already fills the queue.
    const Case cases[] = {
        {1, kaleon::NearestResult, true, true, false, {"hit"}},
        {1, kaleon::NearestResult, true, false, false, {"miss"}},
        {1, kaleon::NearestResult, false, false, false, {}},
        {1, kaleon::EveryHitResult, true, true, false, {"hit"}},
        {1, kaleon::EveryHitResult, true, false, false, {"miss"}},
        {1, kaleon::OutsideResult, true, true, false, {"miss"}},
        {1, kaleon::OutsideResult, true, false, false, {"hit"}},
        {1, kaleon::OutsideResult, false, true, false, {}},
        {1, kaleon::NothingHitResult, false, true, false, {}},
        {1, kaleon::NothingHitResult, false, false, false, {"hit"}},
        {1, kaleon::NothingHitResult, true, false, false, {"miss", "hit"}},
        {1, kaleon::NothingHitResult, false, false, true, {}},
        {1, kaleon::NothingQueuedResult, false, true, false, {"hit"}},
        {1, kaleon::NothingQueuedResult, false, false, false, {"hit"}},
        {1, kaleon::NothingQueuedResult, false, false, true, {}},
        {1, kaleon::NothingQueuedResult, true, false, false, {"miss"}},
        {0, kaleon::NearestResult, true, false, false, {"hit"}},
        {0, kaleon::EveryHitResult, true, false, false, {"hit"}},
        {0, kaleon::OutsideResult, true, true, false, {"miss"}},
        {0, kaleon::OutsideResult, false, true, false, {}},
        {0, kaleon::NothingHitResult, true, true, false, {"hit"}},
        {0, kaleon::NothingQueuedResult, true, true, false, {"hit"}},
    };
    for (const Case& k : cases) {
        EventReceptor* er = receptor(p, 0, k.eval, k.result, k.negative);
        // Null in the cases without a second receptor; the loop then relies on adding and
        // releasing null having no effect.
        EventReceptor* near = k.withNearestOnOther ? receptor(other, 0, 1, kaleon::NearestResult) : nullptr;
        send(a, AddEventReceptor_, er);
        send(a, AddEventReceptor_, near);
        // With a second receptor the pointer is over the other pad at 210, otherwise over p at 0
        // or over empty space at -210.
        pointAt(k.withNearestOnOther ? 210 : k.over ? 0 : -210, 0);
        fire(0);
        Strings mine;
        // The hit of the second receptor is logged too, so the calls are filtered by receptor.
        for (const Call& c : calls())
            if (c.er == er) mine.push_back(c.kind);
        EXPECT_EQ(mine, k.expected) << "evaluation " << k.eval << ", result " << k.result << ", negative "
                                    << k.negative << ", over " << k.over << ", other " << k.withNearestOnOther;
        // Releasing a receptor takes it out of the table, so the next case starts with an empty
        // row again.
        send(er, release_);
        send(near, release_);
    }
}

TEST_F(Dispatch, QueueIsAscendingByPriority) {
    TestPad* p = pad(0);
    // The cell lists the newest first, so receptors are queued in the reverse of registration.
    struct Case {
        std::vector<int32_t> queued;  // priorities, in the order queued
        Strings expected;             // indices into queued
    };
    // A receptor with a lower priority than the head becomes the head; otherwise it goes after the
    // head, before the first one whose priority is not lower. For {3, 3, 1, 3} the queue grows as
    // 0, then 0 1, then 2 0 1, and index 3 goes in behind the head: 2 3 0 1.
    const Case cases[] = {
        {{10, 0, 5}, {"hit:1", "hit:2", "hit:0"}},
        {{0, 0, 0}, {"hit:0", "hit:2", "hit:1"}},  // equal: after the head, before the others
        {{3, 3, 1, 3}, {"hit:2", "hit:3", "hit:0", "hit:1"}},
        {{5, 1, 5, 3, 1, 5, 0}, {"hit:6", "hit:1", "hit:4", "hit:3", "hit:5", "hit:2", "hit:0"}},
    };
    for (const Case& k : cases) {
        std::vector<EventReceptor*> ers(k.queued.size());
        // The unsigned index is tested before it is decremented, so the loop ends after i = 0. The
        // last priority is registered first, which makes the cell list the receptors in the order
        // of queued.
        for (size_t i = k.queued.size(); i-- > 0;)
            ers[i] = on(p, 1, kaleon::NoEvaluationType, kaleon::NearestResult, false, k.queued[i]);
        fire(1);
        EXPECT_EQ(trace(ers), k.expected);
        // Removal empties the cell for the next case but leaves the receptors alive; on() has put
        // them in owned, and TearDown releases them.
        for (EventReceptor* er : ers) send(a, RemoveEventReceptor_, er);
    }
}

TEST_F(Dispatch, CallbacksMayDestroyReceptorsAndConstructsDuringTheWalk) {
    TestPad* p = pad(0);
    TestPad* doomed = pad(60);
    Class cls = kaleon::classOf<EventReceptor>();
    // The receptor made here is kept out of owned, because its handler releases it while it runs.
    auto killer = [&](int32_t priority) {
        EventReceptor* k = send(cls, Object_EventType_EvalType_ResultType_CallbackObject_Callback_Priority_Flags_, p,
                                2, kaleon::NoEvaluationType, kaleon::NearestResult, listener,
                                sel_registerName("kill:Abs:Receiver:ER:"), priority, int8_t(0));
        send(a, AddEventReceptor_, k);
        return k;
    };
    // The killer releases itself and the next receptor in the queue, which is then not called.
    EventReceptor* k = killer(0);
    EventReceptor* victim = receptor(p, 2, kaleon::NoEvaluationType, kaleon::NearestResult, false, 1);
    send(a, AddEventReceptor_, victim);
    EventReceptor* last = on(p, 2, kaleon::NoEvaluationType, kaleon::NearestResult, false, 2);
    // Listener::kill releases this right after its own receptor. Priorities 0, 1 and 2 fix the
    // queue as killer, victim, last, so both the current entry and the following one are gone when
    // the walk goes on.
    listener->victim = victim;
    fire(2);
    // The killer and the victim no longer exist here; trace compares their addresses without
    // following them.
    EXPECT_EQ(trace({k, victim, last}), (Strings{"kill:0", "hit:2"}));
    EXPECT_TRUE(send(a, isERStillAlive_, last));

    // The killer destroys a construct: the queued receptors that name it are not called.
    EventReceptor* k2 = killer(0);
    // Goes with its receiver when that is destroyed, so it is not put in owned either.
    EventReceptor* onDoomed = receptor(doomed, 2, kaleon::NoEvaluationType, kaleon::NearestResult, false, 1);
    send(a, AddEventReceptor_, onDoomed);
    listener->victim = doomed;
    fire(2);
    EXPECT_EQ(trace({k2, onDoomed, last}), (Strings{"kill:0", "hit:2"}));
    // Row 2, column 0 holds the receptors of event 2 without evaluation. With last alone in it,
    // the other two have left the table and not just the queue.
    EXPECT_EQ(a->Cell(2, 0)->theEventReceptor, last);
    EXPECT_EQ(a->Cell(2, 0)->next, nullptr);
}

TEST_F(Dispatch, AnAbstractionReleasedByACallbackCallsNothingMore) {
    TestPad* p = pad(0);
    EventReceptor* k = send(kaleon::classOf<EventReceptor>(),
                            Object_EventType_EvalType_ResultType_CallbackObject_Callback_Flags_, p, 2,
                            kaleon::NoEvaluationType, kaleon::NearestResult, listener,
                            sel_registerName("kill:Abs:Receiver:ER:"), int8_t(0));
    send(a, AddEventReceptor_, k);
    EventReceptor* last = on(p, 2, kaleon::NoEvaluationType, kaleon::NearestResult, false, 1);
    // The handler releases the abstraction whose queue is being walked. The receptor last stays
    // alive and was already due, but must not be called; TearDown releases it through owned.
    listener->victim = a;
    fire(2);
    EXPECT_EQ(trace({k, last}), (Strings{"kill:0"}));
    EXPECT_EQ(mouse->Abs, nullptr);
}

// Puts, once, a new abstraction carrying `carried` on the device of the abstraction that calls it.
struct Spawner : NSObject {
    KALEON_OBJECT(Spawner, NSObject);
    // Not released by the spawner: the test keeps it in owned.
    EventReceptor* carried;
    // Null until the first spawn, and from then on the mark that stops further ones. It keeps its
    // value after the test has released the object.
    Abstraction* made;

    // Records first, so a repeated call is logged even though it creates nothing. The new
    // abstraction joins the device while the device's abstractions are being walked, and has its
    // receptor before the walk goes on.
    void spawn(int32_t v, id a, Construct* r, EventReceptor* er) {
        calls().push_back({"spawn", v, a, r, er});
        if (made) return;
        made = send(static_cast<Abstraction*>(send(kaleon::classOf<TestPointer>(), alloc_)), initAbs_,
                    static_cast<Abstraction*>(a)->device);
        send(made, AddEventReceptor_, carried);
    }
};

// Every abstraction on the device when an event arrives gets it exactly once, whatever its
// callbacks do to the device's abstractions; one destroyed meanwhile gets nothing more.
TEST_F(Dispatch, EveryAbstractionOnTheDeviceGetsAnEventOnce) {
    TestPad* p = pad(0);
    const int32_t e = kaleon::CursorButtonPressed(1);
    on(p, e, kaleon::NoEvaluationType, kaleon::NearestResult);  // `a`, last on the device
    // Initialising an abstraction puts it at the head of the device's list, so an event reaches it
    // before `a`.
    auto second = [&] {  // a second abstraction, first on the device
        Abstraction* b = send(static_cast<Abstraction*>(send(kaleon::classOf<TestPointer>(), alloc_)), initAbs_, mouse);
        EXPECT_EQ(mouse->Abs, b);
        return b;
    };
    // The map is taken by value because operator[] adds an entry for an abstraction without a
    // name.
    auto traced = [&](std::map<id, std::string> names) {
        Strings out;
        for (const Call& c : calls()) out.push_back(c.kind + "@" + names[c.abs]);
        return out;
    };

    // A callback that adds an abstraction: the adder is not called again, the one after it is
    // still called, and the new one waits for the next event.
    Abstraction* b = second();
    Spawner* spawner = kaleon::make<Spawner>();
    spawner->carried = receptor(p, e, kaleon::NoEvaluationType, kaleon::NearestResult);
    owned.push_back(spawner->carried);
    EventReceptor* spawn = send(kaleon::classOf<EventReceptor>(),
                                Object_EventType_EvalType_ResultType_CallbackObject_Callback_Flags_, p, e,
                                kaleon::NoEvaluationType, kaleon::NearestResult, spawner,
                                sel_registerName("spawn:Abs:Receiver:ER:"), int8_t(0));
    send(b, AddEventReceptor_, spawn);  // handed over: it goes with the spawner, as the kill receptors go
    fire(e);
    ASSERT_NE(spawner->made, nullptr);
    // Built after the first event, since made is null until then. In the second event the new
    // abstraction leads, being the latest one put on the device.
    std::map<id, std::string> names{{a, "a"}, {b, "b"}, {spawner->made, "new"}};
    EXPECT_EQ(traced(names), (Strings{"spawn@b", "hit@a"}));
    fire(e);
    EXPECT_EQ(traced(names), (Strings{"hit@new", "spawn@b", "hit@a"}));
    // These two releases leave `a` alone on the device, the state from which the next step starts.
    send(spawner->made, release_);
    send(b, release_);

    // A callback that destroys its own abstraction: the one after it is still called.
    b = second();
    EventReceptor* kill = send(kaleon::classOf<EventReceptor>(),
                               Object_EventType_EvalType_ResultType_CallbackObject_Callback_Flags_, p, e,
                               kaleon::NoEvaluationType, kaleon::NearestResult, listener,
                               sel_registerName("kill:Abs:Receiver:ER:"), int8_t(0));
    send(b, AddEventReceptor_, kill);
    // The handler releases its receptor and then b, while b's queue is being walked. The way on to
    // `a` must therefore not depend on reading b afterwards.
    listener->victim = b;
    // The new b may have another address than the released one, so its name is entered again.
    names[b] = "b";
    fire(e);
    EXPECT_EQ(traced(names), (Strings{"kill@b", "hit@a"}));
    EXPECT_EQ(mouse->Abs, a);

    // A callback that destroys an abstraction not yet called: that one gets nothing.
    b = second();
    kill = send(kaleon::classOf<EventReceptor>(), Object_EventType_EvalType_ResultType_CallbackObject_Callback_Flags_,
                p, e, kaleon::NoEvaluationType, kaleon::NearestResult, listener,
                sel_registerName("kill:Abs:Receiver:ER:"), int8_t(0));
    send(b, AddEventReceptor_, kill);
    // Here `a` is next in the device's list when b's handler releases it. Its receptor is still
    // alive in owned, so the call is missing because the abstraction is gone.
    listener->victim = a;
    names[b] = "b";
    fire(e);
    EXPECT_EQ(traced(names), (Strings{"kill@b"}));
    EXPECT_EQ(mouse->Abs, b);
    EXPECT_EQ(mouse->Abs->next, nullptr);
    send(spawner, release_);
}

TEST_F(Dispatch, ACallbackMayDispatchAgainOnItsOwnAbstraction) {
    TestPad* p = pad(0);
    EventReceptor* again = send(kaleon::classOf<EventReceptor>(),
                                Object_EventType_EvalType_ResultType_CallbackObject_Callback_Flags_, p, 0,
                                kaleon::NoEvaluationType, kaleon::NearestResult, listener,
                                sel_registerName("again:Abs:Receiver:ER:"), int8_t(0));
    send(a, AddEventReceptor_, again);
    owned.push_back(again);
    EventReceptor* after = on(p, 0, kaleon::NoEvaluationType, kaleon::NearestResult, false, 1);
    fire(0, 5);
    std::vector<std::string> got;
    for (const Call& c : calls()) got.push_back(c.kind + std::to_string(c.value));
    // The outer event carries 5. During again5 the handler starts an inner round that calls both
    // receptors with 6, where again6 returns at once through the handler's guard; then the outer
    // queue goes on with hit5. The inner round must leave the rest of the outer queue intact.
    EXPECT_EQ(got, (Strings{"again5", "again6", "hit6", "hit5"}));
    (void)after;
}

TEST_F(Dispatch, EncapsulatedReceiversPickThroughTheirEncloser) {
    TestOwnerPad* owner = kaleon::make<TestOwnerPad>();
    owner->half = 10;
    send(owner, posx_posy_posz_, 0.0f, 0.0f, -100.0f);
    send(world, AddChild_, owner);
    TestPad* part = kaleon::make<TestPad>();
    part->half = 10;
    part->posx = 30;  // screen x around 105
    send(owner, Encapsulate_, part);
    // Encapsulating links the two constructs; this field is what TestOwnerPad::Draw uses to pass
    // the drawing on.
    owner->part = part;

    struct Case {
        bool capsuleNaming;
        float x;
        bool called;
    };
    // The owner covers -35 to 35 and the part 70 to 140. With capsule naming a hit on either
    // square calls the part's receptor, without it just the part's own square does. At -200 the
    // pointer is off both.
    const Case cases[] = {{true, 0, true}, {true, 105, true}, {true, -200, false},
                          {false, 0, false}, {false, 105, true}, {false, -200, false}};
    for (const Case& k : cases) {
        int8_t flags = k.capsuleNaming ? kaleon::CapsuleNamingFlag : 0;
        EventReceptor* er = receptor(part, 3, kaleon::PointerPickEvaluation, kaleon::NearestResult, false, 0, flags);
        send(a, AddEventReceptor_, er);
        // Reset for each case, so that the -1 checked below comes from this event.
        owner->eventFlag = 0;
        pointAt(k.x, 0);
        fire(3);
        EXPECT_EQ(calls().size(), k.called ? 1u : 0u) << "capsule naming " << k.capsuleNaming << " at " << k.x;
        if (!k.capsuleNaming) EXPECT_EQ(owner->eventFlag, -1) << "the encloser draws under name 0";
        // The root list holds the encloser, although the receptor names the part.
        EXPECT_TRUE(inRootList(a, owner));
        send(er, release_);
    }
    // The field is cleared before the part goes, so the owner keeps no pointer to a released
    // construct. The part is not a root of the world, so it is released here and not by the loop
    // over roots in Events::TearDown.
    owner->part = nullptr;
    send(owner, Decapsulate_, part);
    send(part, release_);
}

TEST_F(Dispatch, SelectionCentrePicksWhatLiesBeneathTheSelection) {
    // The first two pads both project to the window centre, dragged in front. Selecting either
    // puts the picking point there, and the selected pad is left out of the pick.
    TestPad* below = pad(0, 0, -100);
    TestPad* dragged = pad(0, 0, -50);
    TestPad* aside = pad(60);
    EventReceptor* under = on(below, 4, kaleon::SelectionPickEvaluation, kaleon::NearestResult);
    // With its negative callback this receptor would report a miss if it took part, so its silence
    // while dragged is selected shows that it is left out.
    EventReceptor* self = on(dragged, 4, kaleon::SelectionPickEvaluation, kaleon::NearestResult, true);
    EventReceptor* nothing = on(aside, 4, kaleon::SelectionPickEvaluation, kaleon::NothingHitResult);
    std::vector<EventReceptor*> order{under, self, nothing};

    fire(4);
    EXPECT_TRUE(calls().empty()) << "without a selection there is no evaluation";
    send(a, SelectPrimary_, dragged);
    pointAt(210, 0);  // the pointer plays no part
    fire(4);
    // The third receptor asks for a pick that hits nothing; below was hit, so it is not called.
    EXPECT_EQ(trace(order), (Strings{"hit:0"}));
    send(a, SelectPrimary_, below);  // now the receptor of the pad above is hit, below's take no part
    fire(4);
    EXPECT_EQ(trace(order), (Strings{"hit:1"}));
}

TEST_F(Dispatch, WindowBoundsReachSystemReceptorsBeforeTheFrame) {
    TestPad* p = pad(0);
    EventReceptor* er = receptor(p, kaleon::WindowBoundsEvent, 0, 0);
    // Priority -1 puts this receptor ahead of er. With no victim set, the handler releases just
    // the receptor itself, and the walk has to go on from an entry that is gone.
    EventReceptor* self = send(kaleon::classOf<EventReceptor>(),
                               Object_EventType_EvalType_ResultType_CallbackObject_Callback_Priority_Flags_, p,
                               kaleon::WindowBoundsEvent, 0, 0, listener, sel_registerName("kill:Abs:Receiver:ER:"),
                               -1, int8_t(0));
    send(systemA, AddEventReceptor_, er);
    send(systemA, AddEventReceptor_, self);
    // Drawing is logged in the same list as the callbacks, so one trace shows the order of both.
    kaleon::test::HookOverride frame(kaleon::Hook::DrawAbstractions,
                                     [] { calls().push_back({"frame", 0, nullptr, nullptr, nullptr}); });
    const Rect original = windowrect;
    calls().clear();
    // The width goes from 700 to 800 and the height stays. The sum is an int, and the cast is
    // needed because braces do not allow it to be narrowed to the 16-bit field.
    SetWindowBounds(Rect{original.top, original.left, original.bottom, static_cast<int16_t>(original.left + 800)});
    EXPECT_EQ(winx, 800);
    EXPECT_EQ(trace({er, self}), (Strings{"kill:1", "hit:0", "frame"}));
    for (const Call& c : calls()) {
        if (c.kind == "frame") continue;
        EXPECT_EQ(c.value, 0);
        EXPECT_EQ(c.abs, systemA);
        EXPECT_EQ(c.receiver, p);
    }
    EXPECT_FALSE(send(systemA, isERStillAlive_, self)) << "released itself during its own call";

    calls().clear();
    // Puts back the 700 pixels that Dispatch::SetUp asserts for the next test. The second event
    // also shows that er is still registered after its neighbour has gone.
    SetWindowBounds(original);
    EXPECT_EQ(winx, 700);
    EXPECT_EQ(trace({er}), (Strings{"hit:0", "frame"}));
    // This receptor is registered with systemA and is not in owned, so the test releases it
    // itself.
    send(er, release_);
    EXPECT_FALSE(send(systemA, isERStillAlive_, er));
}

}  // namespace

// The handler's name must match, letter for letter, the string that the test gives to
// sel_registerName.
KALEON_CLASS(Spawner) {
    cls.ivar("carried", &Spawner::carried)
        .ivar("made", &Spawner::made)
        .handler<&Spawner::spawn>("spawn:Abs:Receiver:ER:");
}
