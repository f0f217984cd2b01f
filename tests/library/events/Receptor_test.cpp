// Event receptors: creation, peripheral lists, destruction and the clean-up functions.
#include "EventsFixture.h"

namespace {

using Receptors = Events;

// The four creation messages share their leading arguments and differ only in the optional ones,
// so one table of expected values serves them all. A negative callback left out reads back as null
// object and null selector, a priority left out as 0.
TEST_F(Receptors, CreationMessagesSupplyTheirDefaults) {
    Construct* c = kaleon::make<Construct>();
    Class cls = kaleon::classOf<EventReceptor>();
    SEL yes = hitSel(), no = missSel();
    struct Case {
        EventReceptor* er;
        id negative;
        SEL negativeSel;
        int32_t priority;
    };
    const Case cases[] = {
        {send(cls, Object_EventType_EvalType_ResultType_CallbackObject_Callback_Flags_, c, 3, 1, 2, listener, yes,
              int8_t(5)),
         nullptr, nullptr, 0},
        {send(cls, Object_EventType_EvalType_ResultType_CallbackObject_Callback_Priority_Flags_, c, 3, 1, 2, listener,
              yes, 7, int8_t(5)),
         nullptr, nullptr, 7},
        {send(cls, Object_EventType_EvalType_ResultType_CallbackObject_Callback_CallbackObjectNot_CallbackNot_Flags_,
              c, 3, 1, 2, listener, yes, listener, no, int8_t(5)),
         listener, no, 0},
        {send(cls,
              Object_EventType_EvalType_ResultType_CallbackObject_Callback_CallbackObjectNot_CallbackNot_Priority_Flags_,
              c, 3, 1, 2, listener, yes, listener, no, -4, int8_t(5)),
         listener, no, -4},
    };
    for (const Case& k : cases) {
        ASSERT_NE(k.er, nullptr);
        EXPECT_EQ(k.er->receiver, c);
        EXPECT_EQ(k.er->eventtype, 3);
        EXPECT_EQ(k.er->evaltype, 1);
        EXPECT_EQ(k.er->resulttype, 2);
        EXPECT_EQ(k.er->cbobject, listener);
        EXPECT_EQ(k.er->cbmessage, yes);
        EXPECT_EQ(k.er->cbobjectnot, k.negative);
        EXPECT_EQ(k.er->cbmessagenot, k.negativeSel);
        EXPECT_EQ(k.er->priority, k.priority);
        EXPECT_EQ(k.er->flags, 5);
        EXPECT_EQ(k.er->sname, 0);
        EXPECT_EQ(k.er->peripheral, nullptr);
        // The caller holds the one reference to a new receptor, and creation alone does not enter
        // it in the system abstraction's table.
        EXPECT_EQ(send(k.er, retainCount_), 1u);
        EXPECT_FALSE(send(systemA, isERStillAlive_, k.er));
        send(k.er, release_);
    }
    // Released last, because each receptor above names it as receiver.
    send(c, release_);
}

// A peripheral list is a chain of nodes pointing at receptors. Live counts of both classes are
// followed separately, since a node and its receptor can end at different times.
TEST_F(Receptors, PeripheralListsKeepOrderAndOwnOnlyTheirNodes) {
    Class er = kaleon::classOf<EventReceptor>(), node = kaleon::classOf<PeripheralEventReceptor>();
    const int64_t receptors = live(er), nodes = live(node);
    EventReceptor* carrier = receptor(nullptr, 0, 0, 0);
    EventReceptor* a = receptor(nullptr, 0, 0, 0);
    EventReceptor* b = receptor(nullptr, 0, 0, 0);

    send(carrier, addPE_, a);
    // A duplicate is accepted: the list becomes a, a, b at indices 0, 1 and 2, and PEIndex reports
    // the first match.
    send(carrier, addPE_, a);
    send(carrier, addPE_, b);
    EXPECT_EQ(send(carrier, PEIndex_, a), 0);
    EXPECT_EQ(send(carrier, PEIndex_, b), 2);
    // Takes out one node per call, not every occurrence: a, a, b becomes a, b.
    send(carrier, removePE_, a);
    EXPECT_EQ(send(carrier, PEIndex_, a), 0) << "the second node moved up";
    EXPECT_EQ(send(carrier, IndexPE_, 1), b);
    EXPECT_EQ(send(carrier, IndexPE_, 2), nullptr);
    EXPECT_EQ(send(carrier, IndexPE_, -1), nullptr);
    send(carrier, removePE_, carrier);  // not in the list: nothing
    EXPECT_EQ(send(carrier, PEIndex_, carrier), -1);

    // a and b each carry a peripheral of their own; destroyAllPE releases a and b and their
    // nodes, and their own peripherals only lose their nodes.
    EventReceptor* below = receptor(nullptr, 0, 0, 0);
    // below hangs in two lists, so four nodes exist: two on carrier, one on a and one on b.
    send(a, addPE_, below);
    send(b, addPE_, below);
    // Of four receptors, a and b end here. Their destruction frees the nodes in their own lists
    // too, which brings the node count back to its start.
    send(carrier, destroyAllPE_);
    EXPECT_EQ(carrier->peripheral, nullptr);
    EXPECT_EQ(live(er), receptors + 2) << "carrier and below remain";
    EXPECT_EQ(live(node), nodes);
    EXPECT_EQ(send(below, retainCount_), 1u);

    // Hung twice, released once: hanging adds no reference.
    send(carrier, addPE_, below);
    send(carrier, addPE_, below);
    // below has one reference but two nodes. A release for each node would reach a freed object
    // the second time.
    send(carrier, destroyAllPE_);
    EXPECT_EQ(live(er), receptors + 1);
    send(carrier, destroyAllPE_);  // empty: only clears the list

    // destroyPE releases the receptor; destroying the carrier frees its nodes, not its peripherals.
    EventReceptor* c = receptor(nullptr, 0, 0, 0);
    EventReceptor* d = receptor(nullptr, 0, 0, 0);
    send(carrier, addPE_, c);
    send(carrier, addPE_, d);
    send(carrier, destroyPE_, c);
    EXPECT_EQ(send(carrier, PEIndex_, d), 0);
    send(carrier, release_);
    EXPECT_EQ(live(node), nodes);
    // Hanging d in the list added no reference, so the one from its creation is still there and is
    // dropped by the test itself.
    EXPECT_EQ(send(d, retainCount_), 1u);
    send(d, release_);
    EXPECT_EQ(live(er), receptors);
}

// Registration puts a node into the cell chosen by the receptor's event and evaluation type, here
// Cell(4, 1), and takes no reference. A single release therefore ends the receptor, and its
// destruction must remove the nodes from both tables, or they would point at freed memory.
TEST_F(Receptors, DestructionLeavesEveryTableAndHookedList) {
    Hinterface* mouse = device(kaleon::MouseDevice);
    Hinterface* keyboard = device(kaleon::KeyboardDevice);
    Class cls = kaleon::classOf<TestPointer>();
    Abstraction* one = send(cls, GiveType_, kaleon::MouseDevice);
    Abstraction* two = send(cls, GiveType_, kaleon::KeyboardDevice);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(one->device, mouse);
    EXPECT_EQ(two->device, keyboard);

    Construct* c = pad(0);
    EventReceptor* er = receptor(c, 4, 1, 0);
    send(one, AddEventReceptor_, er);
    send(one, AddEventReceptor_, er);
    send(two, AddEventReceptor_, er);
    ASSERT_NE(one->Cell(4, 1), nullptr);
    EXPECT_EQ(one->Cell(4, 1)->next, nullptr) << "registered twice, held once";
    EXPECT_TRUE(send(two, isERStillAlive_, er));
    send(er, release_);
    EXPECT_EQ(one->Cell(4, 1), nullptr);
    EXPECT_EQ(two->Cell(4, 1), nullptr);

    // A hooked receptor destroyed before the next instance is made does not reach it.
    EventReceptor* hooked = receptor(c, 2, 0, 0);
    // Sent to the class, this reaches the existing instances and also keeps the receptor in the
    // class's need record for later ones. Destruction has to clear both places.
    send(cls, EventReceptorOnAll_, hooked);
    EXPECT_EQ(hooked->flags & kaleon::HookedFlag, kaleon::HookedFlag);
    EXPECT_TRUE(send(one, isERStillAlive_, hooked));
    send(hooked, release_);
    Hinterface* keyboard2 = device(kaleon::KeyboardDevice);
    // Ordinals count the devices of one type from 1, so 2 means the keyboard just attached and not
    // the one that two is on.
    Abstraction* three = send(cls, GiveType_Priority_, kaleon::KeyboardDevice, 2);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->device, keyboard2);
    EXPECT_EQ(three->Cell(2, 0), nullptr);
    EXPECT_EQ(send(cls, GetNeed_)->AllHookedReceptors, nullptr);
}

// A receptor can name an object as receiver, cbobject or cbobjectnot. The end of a construct is
// matched against all three, while SwitchCallbackObject and RemoveERForCallbackObject are
// narrower, so each receptor here is given a different role.
TEST_F(Receptors, CleanUpFunctionsFindReceptorsByConstructAndTarget) {
    device(kaleon::MouseDevice);
    Abstraction* a = send(kaleon::classOf<TestPointer>(), GiveType_, kaleon::MouseDevice);
    Construct* dying = pad(0);
    Construct* other = pad(30);
    Listener* helper = kaleon::make<Listener>();
    Class cls = kaleon::classOf<EventReceptor>();
    const int64_t before = live(cls);

    // Named by the dying construct as receiver, positive target, negative target; one unrelated.
    EventReceptor* asReceiver = receptor(dying, 0, 0, 0);
    EventReceptor* asTarget = send(cls, Object_EventType_EvalType_ResultType_CallbackObject_Callback_Flags_, other, 1,
                                   0, 0, static_cast<id>(dying), hitSel(), int8_t(0));
    EventReceptor* asNegative = receptor(other, 2, 0, 0, true);
    // The true argument had put listener here. Overwriting it leaves the negative target as the
    // only field that names dying.
    asNegative->cbobjectnot = dying;
    EventReceptor* unrelated = receptor(other, 3, 0, 0, true);
    EventReceptor* onSystem = receptor(dying, 0, 0, 0);
    for (EventReceptor* er : {asReceiver, asTarget, asNegative, unrelated}) send(a, AddEventReceptor_, er);
    send(systemA, AddEventReceptor_, onSystem);
    EXPECT_EQ(live(cls), before + 5);
    // Five receptors exist. The four that name dying go with it, whether they sit in a's table or
    // the system's, and unrelated is left.
    send(dying, release_);
    EXPECT_EQ(live(cls), before + 1);
    EXPECT_TRUE(send(a, isERStillAlive_, unrelated));

    // Switching the positive target leaves the negative one alone.
    EventReceptor* both = receptor(other, 5, 0, 0, true);
    send(a, AddEventReceptor_, both);
    // Matches receiver other with positive target listener, so unrelated is switched together with
    // both.
    SwitchCallbackObject(other, listener, helper);
    EXPECT_EQ(both->cbobject, helper);
    EXPECT_EQ(both->cbobjectnot, listener);
    EXPECT_EQ(unrelated->cbobject, helper);

    // RemoveERForCallbackObject matches receiver and positive target only; a receptor someone
    // else retained loses one reference, not all of them.
    EventReceptor* negativeOnly = receptor(other, 6, 0, 0, true);
    // helper, the target about to be cleared, appears only in the negative role here and so must
    // not match.
    negativeOnly->cbobject = listener;
    negativeOnly->cbobjectnot = helper;
    send(a, AddEventReceptor_, negativeOnly);
    // Raises the count to 2, so the clean-up brings it to 1 and the receptor survives. unrelated
    // has a single reference and is destroyed by the same call.
    send(both, retain_);
    RemoveERForCallbackObject(other, helper);
    EXPECT_EQ(send(both, retainCount_), 1u);
    EXPECT_TRUE(send(a, isERStillAlive_, negativeOnly));
    EXPECT_FALSE(send(a, isERStillAlive_, unrelated));
    send(both, release_);
    send(negativeOnly, release_);
    EXPECT_EQ(live(cls), before);
    send(helper, release_);
}

// A callback object that is not a construct (a behavior, a controller) takes its receptors with
// it when freed, in either role, from tables and from hooked lists alike; its reference count is
// its own. A class as callback object is never freed and stays whole.
TEST_F(Receptors, CallbackObjectsThatAreNotConstructsTakeTheirReceptorsAlong) {
    device(kaleon::MouseDevice);
    Abstraction* a = send(kaleon::classOf<TestPointer>(), GiveType_, kaleon::MouseDevice);
    ASSERT_NE(a, nullptr);
    Class fresh = kaleon::classOf<TestFreshC>();  // no instance: hooked receptors wait in its need
    Class cls = kaleon::classOf<EventReceptor>();
    Construct* receiver = pad(0);
    const int64_t before = live(cls);

    for (bool negative : {false, true})
        for (bool hooked : {false, true}) {
            const std::string role = std::string(negative ? "negative" : "positive") + (hooked ? ", hooked" : "");
            Listener* target = kaleon::make<Listener>();
            EventReceptor* er = send(cls,
                                     Object_EventType_EvalType_ResultType_CallbackObject_Callback_CallbackObjectNot_CallbackNot_Priority_Flags_,
                                     receiver, 1, 0, 0, negative ? static_cast<id>(listener) : static_cast<id>(target),
                                     hitSel(), negative ? static_cast<id>(target) : nullptr,
                                     negative ? missSel() : nullptr, 0, int8_t(0));
            EventReceptor* kept = receptor(receiver, 2, 0, 0, true);
            if (hooked) {
                send(fresh, EventReceptorOnAll_, er);
                send(fresh, EventReceptorOnAll_, kept);
            } else {
                send(a, AddEventReceptor_, er);
                send(a, AddEventReceptor_, kept);
            }
            send(target, retain_);
            // One reference from creation and one from the retain; a receptor that retained its
            // target would make it 3. Dropping a reference that is not the last must leave both
            // receptors alone.
            EXPECT_EQ(send(target, retainCount_), 2u) << role;
            send(target, release_);
            EXPECT_EQ(live(cls), before + 2) << role;

            send(target, release_);
            EXPECT_EQ(live(cls), before + 1) << role;
            EXPECT_FALSE(send(a, isERStillAlive_, er)) << role;
            AbstractionNeed* need = send(fresh, GetNeed_);
            // GetNeed does not create the record, so it can still be null in a round that runs
            // before the first hooking.
            EventReceptorPointer* waiting = need ? need->AllHookedReceptors : nullptr;
            EXPECT_EQ(waiting ? waiting->theEventReceptor : nullptr, hooked ? kept : nullptr) << role;
            EXPECT_EQ(waiting ? waiting->next : nullptr, nullptr) << role;
            // kept has listener as its positive target, so it goes here and the next round starts
            // from the same count.
            RemoveERForCallbackObject(receiver, listener);
            EXPECT_EQ(live(cls), before) << role;
        }

    // A switched-in target is watched as well.
    Listener* first = kaleon::make<Listener>();
    Listener* second = kaleon::make<Listener>();
    EventReceptor* switched = send(cls, Object_EventType_EvalType_ResultType_CallbackObject_Callback_Flags_, receiver,
                                   3, 0, 0, static_cast<id>(first), hitSel(), int8_t(0));
    send(a, AddEventReceptor_, switched);
    // From here on the end of first must leave the receptor alone, and the end of second must take
    // it.
    SwitchCallbackObject(receiver, first, second);
    send(first, release_);
    EXPECT_TRUE(send(a, isERStillAlive_, switched));
    send(second, release_);
    EXPECT_FALSE(send(a, isERStillAlive_, switched));

    Class target = kaleon::classOf<Listener>();
    // The callback object is the class itself. Reading its superclass after the release checks
    // that the receptor's end did not damage it.
    EventReceptor* onClass = send(cls, Object_EventType_EvalType_ResultType_CallbackObject_Callback_Flags_, receiver,
                                  4, 0, 0, reinterpret_cast<id>(target), hitSel(), int8_t(0));
    send(onClass, release_);
    EXPECT_EQ(class_getSuperclass(target), kaleon::classOf<NSObject>());
    EXPECT_EQ(live(cls), before);
}

// Encapsulate marks the inner construct by setting its rootConstruct to CapsuleRoot. A reset
// clears the receptor's name and its receiver's eventFlag, then climbs past constructs marked this
// way.
TEST_F(Receptors, ResetClimbsCapsuleRootsAndLookupFindsNames) {
    Construct* top = pad(0);
    Construct* mid = kaleon::make<Construct>();
    Construct* leaf = kaleon::make<Construct>();
    send(top, Encapsulate_, mid);
    send(mid, Encapsulate_, leaf);
    ASSERT_EQ(mid->rootConstruct, CapsuleRoot);
    ASSERT_EQ(leaf->rootConstruct, CapsuleRoot);

    EventReceptor* er = receptor(leaf, 0, 1, 0);
    EventReceptor* named = receptor(top, 0, 1, 0);
    // The list is built by hand from its end, which gives er first and named second.
    EventReceptorPointer* second = send(kaleon::alloc<EventReceptorPointer>(), initERP_, named);
    EventReceptorPointer* list = send(kaleon::alloc<EventReceptorPointer>(), initERP_, er);
    list->next = second;

    er->sname = 4, named->sname = 9;
    leaf->eventFlag = 4, mid->eventFlag = 5, top->eventFlag = 6;
    EXPECT_EQ(LookupBysname(list, 9), second);
    EXPECT_EQ(LookupBysname(list, 3), nullptr);
    ResetEventReceptorPointers(list);
    EXPECT_EQ(er->sname, 0);
    EXPECT_EQ(leaf->eventFlag, 0);
    EXPECT_EQ(mid->eventFlag, 5) << "a CapsuleRoot ancestor is climbed over";
    EXPECT_EQ(top->eventFlag, 0) << "the first ancestor not so marked is cleared";
    EXPECT_EQ(LookupBysname(list, 0), list) << "name 0: the first receptor holding none";

    // Every ancestor so marked: only the receiver's own mark goes.
    Construct* loose = kaleon::make<Construct>();
    // The mark is set by hand on a construct that lies in no capsule, so the climb runs out of
    // ancestors and has to stop there.
    loose->rootConstruct = CapsuleRoot;
    loose->eventFlag = 3;
    er->receiver = loose;
    ResetEventReceptorPointers(list);
    EXPECT_EQ(loose->eventFlag, 0);
    loose->rootConstruct = nullptr;
    send(loose, release_);

    // A node does not own the receptor it points at, so nodes and receptors are released
    // separately.
    send(second, release_);
    send(list, release_);
    send(er, release_);
    send(named, release_);
    send(mid, Decapsulate_, leaf);
    send(top, Decapsulate_, mid);
    send(leaf, release_);
    send(mid, release_);
}

}  // namespace
