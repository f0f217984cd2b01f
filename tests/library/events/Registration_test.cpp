// Abstractions: receptor tables, registration by instance, class, device type and ordinal, need
// records, selections, and what goes with an abstraction.
#include "EventsFixture.h"

namespace {

using Registration = Events;

// The pointer class has a table of 12 event types by 3 evaluation types, the system abstraction
// one of 1 by 1. A receptor outside these bounds is reported on standard output with the offending
// values and the table size, and is not registered.
TEST_F(Registration, CellsOutsideTheTableAreRefusedWithTheirBounds) {
    device(kaleon::MouseDevice);
    Abstraction* a = send(kaleon::classOf<TestPointer>(), GiveType_, kaleon::MouseDevice);
    ASSERT_NE(a, nullptr);
    Construct* c = pad(0);
    struct Case {
        id abs;
        int32_t event, eval;
        const char* line;
    };
    // Each case steps just over one edge. Event types 0 to 11 and evaluation types 0 to 2 fit the
    // first table, so 12, -1 and 3 fail; in the system's table only 0 with 0 fits.
    const Case cases[] = {
        {a, 12, 1, "EventReceptor bounds off, eventtype - 12 vs arrayx - 12, evaltype - 1 vs arrayy - 3.\n"},
        {a, -1, 0, "EventReceptor bounds off, eventtype - -1 vs arrayx - 12, evaltype - 0 vs arrayy - 3.\n"},
        {a, 0, 3, "EventReceptor bounds off, eventtype - 0 vs arrayx - 12, evaltype - 3 vs arrayy - 3.\n"},
        {systemA, 0, 1, "EventReceptor bounds off, eventtype - 0 vs arrayx - 1, evaltype - 1 vs arrayy - 1.\n"},
        {systemA, 1, 0, "EventReceptor bounds off, eventtype - 1 vs arrayx - 1, evaltype - 0 vs arrayy - 1.\n"},
    };
    for (const Case& k : cases) {
        EventReceptor* er = receptor(c, k.event, k.eval, 0);
        testing::internal::CaptureStdout();
        send(k.abs, AddEventReceptor_, er);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), k.line);
        EXPECT_FALSE(send(k.abs, isERStillAlive_, er));
        testing::internal::CaptureStdout();
        send(k.abs, RemoveEventReceptor_, er);  // not registered: nothing, silently
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        send(er, release_);
    }
    // Registered cells hold the newest receptor first.
    EventReceptor* first = receptor(c, 11, 2, 0);
    EventReceptor* second = receptor(c, 11, 2, 0);
    send(a, AddEventReceptor_, first);
    send(a, AddEventReceptor_, second);
    ASSERT_NE(a->Cell(11, 2), nullptr);
    EXPECT_EQ(a->Cell(11, 2)->theEventReceptor, second);
    EXPECT_EQ(a->Cell(11, 2)->next->theEventReceptor, first);
}

// Follows a receptor hooked on a class before any device exists: it waits in the need record, is
// copied into the table of the instance made for the game pad, and leaves that table when it is
// removed through the class.
TEST_F(Registration, HookedReceptorsReachInstancesMadeLater) {
    Class cls = kaleon::classOf<TestPadPointer>();
    Construct* c = pad(0);
    EventReceptor* er = receptor(c, 0, 1, 0);
    send(cls, EventReceptorOnAll_, er);  // no device yet: only hooked
    ASSERT_NE(send(cls, GetNeed_), nullptr);
    EXPECT_EQ(send(cls, GetNeed_)->AllHookedReceptors->theEventReceptor, er);

    Hinterface* gamepad = device(kaleon::GamePadDevice);  // the class creates its instance on it
    Hinterface* keyboard = device(kaleon::KeyboardDevice);
    Abstraction* a = gamepad->Abs;
    while (a && a->isa != cls) a = a->next;  // subclasses in use elsewhere may be there too
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(send(a, isERStillAlive_, er));
    // The new keyboard gets no instance: attaching a device offers it to the class, and this class
    // takes the game pad only.
    EXPECT_EQ(keyboard->Abs, nullptr);

    // Unhooked from the class: gone from the instances; the flag bit stays.
    send(cls, RemoveEventReceptor_, er);
    EXPECT_FALSE(send(a, isERStillAlive_, er));
    EXPECT_EQ(er->flags & kaleon::HookedFlag, kaleon::HookedFlag);
    // Removal through the class did not release the receptor, so the test still has its reference
    // to drop.
    send(er, release_);
}

// With no instance of the class the hooked receptor is in no table; it must still go with the
// objects it names, or the next instance made would call a freed target.
TEST_F(Registration, HookedReceptorsGoWithTheirObjectsEvenBeforeAnyInstance) {
    Class cls = kaleon::classOf<TestFreshC>();
    int64_t live = kaleon::classOf<EventReceptor>()->liveInstances;
    Construct* c = pad(0);
    // Neither receptor is kept in a variable, as the end of c is expected to release them both.
    send(cls, EventReceptorOnAll_, receptor(c, 0, 0, 0));
    send(cls, EventReceptorOnAll_, receptor(c, 1, 0, 0));
    ASSERT_EQ(kaleon::classOf<EventReceptor>()->liveInstances, live + 2);
    Construct* other = pad(30);
    EventReceptor* kept = receptor(other, 0, 0, 0);
    send(cls, EventReceptorOnAll_, kept);
    // Null is compared like any other target and is no wildcard: kept calls listener, so it does
    // not match.
    RemoveERForCallbackObject(other, nullptr);  // another target: stays
    EXPECT_EQ(send(cls, GetNeed_)->AllHookedReceptors->theEventReceptor, kept);

    // Takes the two receptors whose receiver is c. kept names other and stays, which leaves live +
    // 1.
    send(c, release_);
    EXPECT_EQ(kaleon::classOf<EventReceptor>()->liveInstances, live + 1);
    RemoveERForCallbackObject(other, listener);
    EXPECT_EQ(kaleon::classOf<EventReceptor>()->liveInstances, live);
    EXPECT_EQ(send(cls, GetNeed_)->AllHookedReceptors, nullptr);

    // The same for a construct that is only its callback object or its negative one; the first
    // instance made afterwards carries none of them.
    Construct* receiver = pad(60);
    // In the negative round listener fills the positive role, so target is named in one field only
    // and that field alone must cause the removal.
    for (bool negative : {false, true}) {
        Construct* target = pad(90);
        EventReceptor* er = send(kaleon::classOf<EventReceptor>(),
                                 Object_EventType_EvalType_ResultType_CallbackObject_Callback_CallbackObjectNot_CallbackNot_Priority_Flags_,
                                 receiver, 0, 0, 0, negative ? static_cast<id>(listener) : static_cast<id>(target),
                                 hitSel(), negative ? static_cast<id>(target) : nullptr,
                                 negative ? missSel() : nullptr, 0, int8_t(0));
        send(cls, EventReceptorOnAll_, er);
        ASSERT_NE(send(cls, GetNeed_)->AllHookedReceptors, nullptr);
        send(target, release_);
        EXPECT_EQ(kaleon::classOf<EventReceptor>()->liveInstances, live) << (negative ? "negative" : "positive");
        EXPECT_EQ(send(cls, GetNeed_)->AllHookedReceptors, nullptr);
    }
    // Made directly on a new mouse. The hooked receptors had event type 0 or 1 and evaluation type
    // 0, and Cell(0, 0) is where those from the loop would have turned up.
    Abstraction* later = send(static_cast<Abstraction*>(send(cls, alloc_)), initAbs_, device(kaleon::MouseDevice));
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->Cell(0, 0), nullptr);
}

// Registration by device type makes the missing instances itself. The test then asks for instances
// by type and ordinal, and finally counts them to show that repeated and refused requests added
// none.
TEST_F(Registration, DeviceTypeAndOrdinalRegistrationCreateInstancesWhereAsked) {
    Class cls = kaleon::classOf<TestPointer>();
    Hinterface* mouse1 = device(kaleon::MouseDevice);
    Hinterface* keyboard = device(kaleon::KeyboardDevice);
    Hinterface* mouse2 = device(kaleon::MouseDevice);
    Construct* c = pad(0);

    EventReceptor* all = receptor(c, 0, 1, 0);
    // Two mice are attached at this point, and each gets its own instance holding the same
    // receptor. The registration also stays in force for mice attached later.
    send(cls, EventReceptorOnAllOfDeviceType_Device_, all, kaleon::MouseDevice);
    for (Hinterface* m : {mouse1, mouse2}) {
        Abstraction* a = send(m, hasAbs_, cls);
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(send(a, isERStillAlive_, all));
        EXPECT_EQ(a->next, nullptr) << "one instance per mouse";
    }
    EXPECT_EQ(keyboard->Abs, nullptr);
    // A mouse plugged in later works the same receptors; a later keyboard is not asked.
    Hinterface* mouse3 = device(kaleon::MouseDevice);
    ASSERT_NE(mouse3->Abs, nullptr);
    EXPECT_TRUE(send(mouse3->Abs, isERStillAlive_, all));
    Hinterface* keyboard2 = device(kaleon::KeyboardDevice);
    EXPECT_EQ(keyboard2->Abs, nullptr);

    EventReceptor* first = receptor(c, 1, 0, 0);
    // The keyboard had no instance until now; this call makes one and registers the receptor
    // there.
    send(cls, EventReceptorOnDeviceType_Device_, first, kaleon::KeyboardDevice);
    ASSERT_NE(keyboard->Abs, nullptr);
    EXPECT_TRUE(send(keyboard->Abs, isERStillAlive_, first));

    struct Case {
        int32_t type, n;
        Hinterface* expected;
    };
    // Ordinals run from 1 within a type, in order of attachment. With three mice 3 is the last and
    // 4 finds nothing, 0 is below the range, and no game pad is attached. Asking for keyboard 2
    // creates the instance that keyboard2 lacked.
    const Case cases[] = {{kaleon::MouseDevice, 3, mouse3},
                          {kaleon::MouseDevice, 4, nullptr},
                          {kaleon::KeyboardDevice, 2, keyboard2},
                          {kaleon::KeyboardDevice, 3, nullptr},
                          {kaleon::GamePadDevice, 1, nullptr},
                          {kaleon::MouseDevice, 0, nullptr}};
    for (const Case& k : cases) {
        Abstraction* a = send(cls, GiveType_Priority_, k.type, k.n);
        EXPECT_EQ(a ? a->device : nullptr, k.expected) << k.type << " " << k.n;
    }
    // Without a type the ordinal runs over all devices: mouse1, keyboard, mouse2, mouse3,
    // keyboard2. So 2 is the first keyboard, and 6 lies past the five attached.
    EXPECT_EQ(send(cls, GivePriority_, 2)->device, keyboard);
    EXPECT_EQ(send(cls, GivePriority_, 6), nullptr);
    EXPECT_EQ(send(cls, GiveType_, kaleon::MouseDevice), send(mouse1, hasAbs_, cls));
    int instances = 0;
    // Walks the chain that links the instances of the class through typenext, whatever device each
    // is on.
    for (Abstraction* a = testPointerHead; a; a = a->typenext) ++instances;
    EXPECT_EQ(instances, 5) << "three mice and two keyboards";
    send(all, release_);
    send(first, release_);
}

// A need record marks a class as in use. GetNeed and hasAbs only look, while need creates the
// record on first use, puts it at the head of Needs, and answers the same record when sent again.
TEST_F(Registration, NeedPutsAClassToWorkOnEveryDevice) {
    Hinterface* gamepad = device(kaleon::GamePadDevice);
    Class fresh = kaleon::classOf<TestFreshA>();
    EXPECT_EQ(send(fresh, GetNeed_), nullptr);
    EXPECT_EQ(send(gamepad, hasAbs_, fresh), nullptr);
    EXPECT_EQ(send(fresh, GetNeed_), nullptr) << "asking a device does not create the record";
    AbstractionNeed* n = send(fresh, need_);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->needed, fresh);
    EXPECT_EQ(Needs, n);
    EXPECT_EQ(send(fresh, need_), n);
    EXPECT_NE(send(gamepad, hasAbs_, fresh), nullptr) << "the existing game pad was offered to the class";

    // A class put to work by its first instance offers the device being initialised as well.
    Class other = kaleon::classOf<TestFreshB>();
    // This is the first instance of the class, so its initialisation also puts the class to work.
    // That offers the game pad to the class and yields a second instance beside the one asked for,
    // hence the 2 below.
    Abstraction* made = send(static_cast<Abstraction*>(send(other, alloc_)), initAbs_, gamepad);
    ASSERT_NE(made, nullptr);
    int ofOther = 0;
    for (Abstraction* a = gamepad->Abs; a; a = a->next) ofOther += a->isKindOfClass(other);
    EXPECT_EQ(ofOther, 2);
}

TEST_F(Registration, SelectionsNeverOwnTheirConstructsUntilDeleted) {
    device(kaleon::MouseDevice);
    device(kaleon::KeyboardDevice);
    Class cls = kaleon::classOf<TestPointer>();
    Abstraction* a = send(cls, GiveType_, kaleon::MouseDevice);
    Abstraction* b = send(cls, GiveType_, kaleon::KeyboardDevice);
    Class plain = kaleon::classOf<Construct>();
    const int64_t before = live(plain);
    Construct* c[3];
    for (Construct*& k : c) k = kaleon::make<Construct>();

    // The newest selected construct stands first, so the list becomes c[2], c[1], c[0]. A later
    // SelectPrimary drops the whole list and starts again with one entry.
    send(a, SelectPrimary_, c[0]);
    send(a, AddToGroupSelection_, c[1]);
    send(a, AddToGroupSelection_, c[2]);
    EXPECT_EQ(a->selected->dasel, c[2]);
    send(a, SelectPrimary_, c[1]);
    EXPECT_EQ(a->selected->dasel, c[1]);
    EXPECT_EQ(a->selected->next, nullptr);
    for (Construct* k : c) EXPECT_EQ(send(k, retainCount_), 1u);

    // Destroying a construct selected in two abstractions takes it out of both.
    send(b, SelectPrimary_, c[1]);
    send(b, AddToGroupSelection_, c[2]);
    // The selections hold no reference, so this ends the construct. It was the only entry for a,
    // and b keeps just c[2].
    send(c[1], release_);
    EXPECT_EQ(a->selected, nullptr);
    ASSERT_NE(b->selected, nullptr);
    EXPECT_EQ(b->selected->dasel, c[2]);
    EXPECT_EQ(b->selected->next, nullptr);

    // DeleteSelection releases each selected construct once, also a child released with its
    // parent before its own turn comes.
    Construct* parent = kaleon::make<Construct>();
    Construct* child = kaleon::make<Construct>();
    send(parent, AddChild_, child);
    send(a, SelectPrimary_, parent);
    send(a, AddToGroupSelection_, child);
    send(a, AddToGroupSelection_, c[0]);
    // Ends parent, child and c[0]. child may already be gone when its turn would come, so the
    // deletion must not work from stale pointers.
    send(a, DeleteSelection_);
    EXPECT_EQ(a->selected, nullptr);
    // Clearing, unlike deleting, releases nothing: c[2] keeps its one reference, and dropping that
    // brings the count back to before.
    send(b, ClearSelection_);
    EXPECT_EQ(send(c[2], retainCount_), 1u);
    send(c[2], release_);
    EXPECT_EQ(live(plain), before);
}

// Follows the release of a device through all that hangs on it: the abstraction leaves the class's
// chain and frees its table nodes, while the receptor and the selected construct, which it does
// not own, live on.
TEST_F(Registration, AnAbstractionLeavesWithItsDevice) {
    Class nodes = kaleon::classOf<EventReceptorPointer>();
    // Taken before the device and its abstraction exist, so the later comparison includes the
    // nodes of the whole table.
    const int64_t before = live(nodes);
    Hinterface* mouse = device(kaleon::MouseDevice);
    Abstraction* a = send(kaleon::classOf<TestPointer>(), GiveType_, kaleon::MouseDevice);
    Construct* c = pad(0);
    EventReceptor* er = receptor(c, 3, 0, 0);
    send(a, AddEventReceptor_, er);
    send(a, SelectPrimary_, c);
    ASSERT_EQ(testPointerHead, a);
    send(mouse, release_);  // the base FindNewHome: the abstraction releases itself
    EXPECT_EQ(firstHinterface, nullptr);
    EXPECT_EQ(testPointerHead, nullptr);
    EXPECT_EQ(live(nodes), before);
    EXPECT_EQ(send(c, retainCount_), 1u);
    send(er, release_);
}

}  // namespace
