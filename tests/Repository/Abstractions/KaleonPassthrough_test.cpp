// The pass-through abstraction: its translation of mouse, keyboard and game pad elements, the
// modifier keys, picking at the system pointer and its class registration.
#include "AbstractionsFixture.h"

#include <dlfcn.h>

namespace {

using Strings = std::vector<std::string>;

// Checks that the two classes keep separate instance lists and how each list changes when a device
// is unplugged. Both heads are read through instances while those are alive, because the heads
// outlast p, which goes with its mouse.
TEST_F(Abstractions, ModulesPrintTheirLinesAndKeepTheirInstanceLists) {
    EXPECT_EQ(loadLines, "init KaleonPassthrough\ninit KaleonCursor\n");
    // The lists are reached through an instance's listhead; the modules export only their hooks.
    EXPECT_EQ(dlsym(passModule->thaobject, "passhead"), nullptr);
    EXPECT_EQ(dlsym(cursorModule->thaobject, "cursorhead"), nullptr);
    Hinterface* keyboard = device(kaleon::KeyboardDevice);
    Hinterface* mouse = device(kaleon::MouseDevice);
    Abstraction* p = send(passClass, GiveType_, kaleon::MouseDevice);
    Abstraction* c = send(cursorClass, GiveType_, kaleon::MouseDevice);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(c, nullptr);
    Abstraction** pass = p->listhead;
    Abstraction** cur = c->listhead;
    ASSERT_NE(pass, nullptr);
    ASSERT_NE(cur, nullptr);
    EXPECT_NE(pass, cur);
    EXPECT_EQ(*pass, p);
    EXPECT_EQ(*cur, c);
    // The highest event number in the translation table below is 42, so numbers 0 to 42 need 43
    // entries. Only the product of the two dimensions is checked, not which one is 43.
    EXPECT_EQ(p->arrayx * p->arrayy, 43 * 3);
    EXPECT_EQ(c->arrayx * c->arrayy, 12 * 3);
    unplug(mouse);  // the pass-through goes with its mouse; the cursor moves to the keyboard
    // The head must equal whatever the keyboard now holds: an instance of its own, or null on both
    // sides if it has none. p must not be read from here on.
    EXPECT_EQ(*pass, send(keyboard, hasAbs_, passClass));
    // The same object is still at the head, so the cursor was moved and not made anew.
    EXPECT_EQ(*cur, c);
    EXPECT_EQ(c->device, keyboard);
}

struct Translation {
    int32_t type;
    std::string slot;  // a slot name, or "#n" for the cookie n
    int32_t value;
    // -1 stands for an element that gives no event.
    int32_t event;
};

TEST_F(Abstractions, PassthroughTranslatesEveryElementOnItsOwn) {
    // Buttons take two numbers each, press then release: mouse button n gives 2(n - 1) and the
    // next, so button 5 gives 8 and 9; pad button n gives 18 + 2(n - 1), so button 12 gives 40 and
    // 41. For axes, wheel, hat and keys the value does not choose the event: the hat gives 42 for
    // 0 and for 7.
    const Translation table[] = {
        {kaleon::MouseDevice, "XaxisC", -4, 11},    {kaleon::MouseDevice, "YaxisC", 3, 12},
        {kaleon::MouseDevice, "Button1C", 1, 0},    {kaleon::MouseDevice, "Button1C", 0, 1},
        {kaleon::MouseDevice, "Button5C", 1, 8},    {kaleon::MouseDevice, "Button5C", 0, 9},
        {kaleon::MouseDevice, "WheelC", -1, 10},    {kaleon::MouseDevice, "Button6C", 1, -1},
        {kaleon::MouseDevice, "#0", 1, -1},         {kaleon::GamePadDevice, "XaxisC", 0, 14},
        {kaleon::GamePadDevice, "YaxisC", 9, 15},   {kaleon::GamePadDevice, "ZaxisC", 9, 16},
        {kaleon::GamePadDevice, "ZrotC", 9, 17},    {kaleon::GamePadDevice, "Button1C", 1, 18},
        {kaleon::GamePadDevice, "Button12C", 1, 40}, {kaleon::GamePadDevice, "Button12C", 0, 41},
        {kaleon::GamePadDevice, "HatswitchC", 0, 42}, {kaleon::GamePadDevice, "HatswitchC", 7, 42},
        {kaleon::GamePadDevice, "WheelC", 1, -1},   {kaleon::GamePadDevice, "#0", 0, -1},
        {kaleon::KeyboardDevice, "#1004", 1, 13},   {kaleon::KeyboardDevice, "#1004", 0, 13},
        {kaleon::KeyboardDevice, "#1082", 1, 13},   {kaleon::KeyboardDevice, "#999", 1, -1},
        {kaleon::KeyboardDevice, "#0", 1, -1},      {kaleon::KeyboardDevice, "XaxisC", 1, -1},
        {7, "XaxisC", 1, -1},
    };
    for (const Translation& t : table) {
        Hinterface* d = device(t.type);
        // Built directly on the device, without any receptor or need, so that the translation is
        // tested apart from registration.
        Abstraction* a = send(static_cast<Abstraction*>(send(passClass, alloc_)), initAbs_, d);
        // "#1004" becomes the number 1004, while a name such as "XaxisC" is looked up through
        // cookie().
        intptr_t c = t.slot[0] == '#' ? std::stol(t.slot.substr(1)) : cookie(t.slot);
        EXPECT_EQ(send(a, EventTranslator_Value_, c, t.value), t.event)
            << "device type " << t.type << ", " << t.slot << " = " << t.value;
        unplug(d);
    }
}

TEST_F(Abstractions, ModifierKeysAreTrackedWithoutEvents) {
    Hinterface* keyboard = device(kaleon::KeyboardDevice);
    send(passClass, need_);  // every keyboard gets one at once
    auto* p = static_cast<KaleonPassthrough*>(send(keyboard, hasAbs_, passClass));
    ASSERT_NE(p, nullptr);
    // The order must follow the usage codes from 0xE0 to 0xE7, since the loop index serves for
    // both: i = 5 sends 0xE5 and expects rshift.
    bool* flags[] = {&p->lcontrol, &p->lshift, &p->lalt, &p->lgui, &p->rcontrol, &p->rshift, &p->ralt, &p->rgui};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(send(p, EventTranslator_Value_, key(0xE0 + i), 1), -1);
        // All eight flags are read, so a key that also set its neighbour's flag would fail. This
        // relies on each key being released before the next is pressed.
        for (int j = 0; j < 8; ++j) EXPECT_EQ(*flags[j], j == i) << "modifier " << i << " held, " << j << " read";
        EXPECT_EQ(send(p, EventTranslator_Value_, key(0xE0 + i), 0), -1);
        EXPECT_FALSE(*flags[i]);
    }
    // A receptor on every key sees the usage codes of presses (0 for a release), not the modifiers.
    receptor(nullptr, kaleon::PassKey, kaleon::NoEvaluationType, kaleon::EveryHitResult);
    Pad* owner = pad(0, 0);
    // owned.back() is the receptor made just before the pad; making another one in between would
    // change the wrong receptor.
    owned.back()->receiver = owner;
    send(p, AddEventReceptor_, owned.back());
    // Left shift is pressed and not released, so the flag is still set in the last check. Of the
    // four dispatches only the other three reach the receptor.
    kaleon::DispatchDeviceEvent(keyboard, key(0xE1), 1);
    kaleon::DispatchDeviceEvent(keyboard, key(0x05), 1);
    kaleon::DispatchDeviceEvent(keyboard, key(0x2C), 1);
    kaleon::DispatchDeviceEvent(keyboard, key(0x05), 0);
    ASSERT_EQ(Recorder::calls.size(), 3u);
    EXPECT_EQ(Recorder::calls[0].value, 0x05);
    EXPECT_EQ(Recorder::calls[1].value, 0x2C);
    EXPECT_EQ(Recorder::calls[2].value, 0);
    EXPECT_EQ(Recorder::calls[0].abs, p);
    EXPECT_TRUE(p->lshift);
}

// At depth 100 the default environment (fov 90, 700 pixels) shows 3.5 pixels per unit: a pad at
// x = 60 covers window x from 175 to 245.
TEST_F(Abstractions, PassthroughClicksAndHoversAtTheSystemPointer) {
    Hinterface* mouse = device(kaleon::MouseDevice);
    Pad* left = pad(-60, 0);
    Pad* right = pad(60, 0);
    EventReceptor* click = receptor(right, kaleon::PassMouseButtonPressed(1), kaleon::PointerPickEvaluation,
                                    kaleon::NearestResult);
    EventReceptor* over = receptor(left, kaleon::PassMouseX, kaleon::PointerPickEvaluation,
                                   kaleon::EveryHitResult, true);
    EventReceptor* nothing = receptor(right, kaleon::PassMouseX, kaleon::PointerPickEvaluation,
                                      kaleon::NothingHitResult);
    // Registering for the mouse type also gives the mouse its instance, which hasAbs_ finds below.
    for (EventReceptor* er : {click, over, nothing})
        send(passClass, EventReceptorOnDeviceType_Device_, er, kaleon::MouseDevice);
    Abstraction* p = send(mouse, hasAbs_, passClass);
    ASSERT_NE(p, nullptr);

    // 60 units times 3.5 is 210, the middle of the right pad.
    pointerAt(210, 0);
    kaleon::DispatchDeviceEvent(mouse, cookie("Button1C"), 1);
    kaleon::DispatchDeviceEvent(mouse, cookie("Button1C"), 0);  // the release is another event
    ASSERT_EQ(kinds(), Strings{"hit"});
    EXPECT_EQ(Recorder::calls[0].receiver, right);
    EXPECT_EQ(Recorder::calls[0].abs, p);

    // Hover: entering the left pad, leaving it, vertical motion unseen by the X receptor.
    Recorder::calls.clear();
    // The left pad covers x from -245 to -175, so -200 is on it. The nothing-hit receptor stays
    // silent here because a pad is hit.
    pointerAt(-200, 10);
    kaleon::DispatchDeviceEvent(mouse, cookie("XaxisC"), -5);
    kaleon::DispatchDeviceEvent(mouse, cookie("YaxisC"), -5);
    pointerAt(0, 0);
    kaleon::DispatchDeviceEvent(mouse, cookie("XaxisC"), 7);
    ASSERT_EQ(Recorder::calls.size(), 3u);
    // The last "hit" is the ordinary callback of the nothing-hit receptor; only the hover
    // receptor, made with the extra true, reports a miss.
    EXPECT_EQ(kinds(), (Strings{"hit", "miss", "hit"}));
    EXPECT_EQ(Recorder::calls[0].value, -5);
    EXPECT_EQ(Recorder::calls[1].receiver, left);
    EXPECT_EQ(Recorder::calls[2].receiver, right);  // nothing hit at the centre
    EXPECT_EQ(Recorder::calls[2].value, 7);

    // Outside the window's content area (right edge excluded) nothing is called, not even the
    // receptors of misses and of nothing hit.
    for (auto [h, v] : {std::pair{350, 0}, {-351, 0}, {0, 350}, {0, -351}}) {
        Recorder::calls.clear();
        pointerAt(h, v);
        kaleon::DispatchDeviceEvent(mouse, cookie("XaxisC"), 1);
        EXPECT_TRUE(Recorder::calls.empty()) << h << ", " << v;
    }
    Recorder::calls.clear();
    // The left and bottom limits belong to the window: with 700 pixels, positions run from -350 to
    // 349 on both axes.
    pointerAt(-350, -350);
    kaleon::DispatchDeviceEvent(mouse, cookie("XaxisC"), 1);
    // The hover receptor already missed at the centre and misses again here, so a miss is reported
    // for each such event, not just on leaving the pad.
    EXPECT_EQ(kinds(), (Strings{"miss", "hit"}));
}

TEST_F(Abstractions, PassthroughPicksAtItsSelectionOnlyInsideTheWindow) {
    Hinterface* mouse = device(kaleon::MouseDevice);
    // At depth 150 a unit is 350 / 150 pixels, so 90 units give 210, the same as 60 units at depth
    // 100.
    Pad* under = pad(90, 0, -150);  // projects to x 210 too, behind
    Pad* selected = pad(60, 0, -100);
    Pad* far = pad(150, 0, -100);  // projects to x 525: outside
    EventReceptor* er = receptor(under, kaleon::PassMouseWheel, kaleon::SelectionPickEvaluation,
                                 kaleon::NearestResult);
    Abstraction* p = send(passClass, GiveType_, kaleon::MouseDevice);
    send(p, AddEventReceptor_, er);
    send(p, SelectPrimary_, static_cast<Construct*>(selected));
    // No pointer position is set: the pick is made where the selected pad projects.
    kaleon::DispatchDeviceEvent(mouse, cookie("WheelC"), 1);
    ASSERT_EQ(kinds(), Strings{"hit"});  // the selected pad in front is excluded
    EXPECT_EQ(Recorder::calls[0].receiver, under);
    Recorder::calls.clear();
    send(p, SelectPrimary_, static_cast<Construct*>(far));
    // This receptor would be called if a pick were made and found nothing, so its silence shows
    // that no pick takes place outside the window.
    receptor(far, kaleon::PassMouseWheel, kaleon::SelectionPickEvaluation, kaleon::NothingHitResult);
    send(p, AddEventReceptor_, owned.back());
    kaleon::DispatchDeviceEvent(mouse, cookie("WheelC"), 1);
    EXPECT_TRUE(Recorder::calls.empty());
}

// Numbers start at 1 and follow the order of plugging in across all device types: keyboard 1, game
// pad 2, mouse 3.
TEST_F(Abstractions, PassthroughNumberedRegistrationCountsEveryDevice) {
    Hinterface* keyboard = device(kaleon::KeyboardDevice);
    Hinterface* pad1 = device(kaleon::GamePadDevice);
    Hinterface* mouse = device(kaleon::MouseDevice);
    EventReceptor* er = receptor(pad(0, 0), kaleon::PassPadHat, kaleon::NoEvaluationType, kaleon::EveryHitResult);
    // 0x04 is set as a bit that must survive the unhooking below.
    er->flags = kaleon::CapsuleNamingFlag | 0x04;
    send(passClass, EventReceptorOnAll_, er);  // hooked: on the keyboard's instance
    ASSERT_TRUE(er->flags & kaleon::HookedFlag);
    Abstraction* onKeyboard = send(keyboard, hasAbs_, passClass);
    ASSERT_NE(onKeyboard, nullptr);
    EXPECT_NE(onKeyboard->Cell(kaleon::PassPadHat, 0), nullptr);

    // The receptor is still hooked from the call for all devices; numbering it takes it out of the
    // keyboard's cell and the class-wide list first.
    send(passClass, EventReceptorOnNumbered_Priority_, er, 2);  // the game pad
    EXPECT_EQ(er->flags, 0x04) << "unhooking clears the hooked and the capsule-naming bits, no other";
    EXPECT_EQ(onKeyboard->Cell(kaleon::PassPadHat, 0), nullptr);
    EXPECT_EQ(send(passClass, GetNeed_)->AllHookedReceptors, nullptr);
    Abstraction* onPad = send(pad1, hasAbs_, passClass);
    ASSERT_NE(onPad, nullptr);
    kaleon::DispatchDeviceEvent(pad1, cookie("HatswitchC"), 3);
    EXPECT_EQ(kinds(), Strings{"hit"});

    send(passClass, EventReceptorOnNumbered_Priority_, er, 4);  // no fourth device
    send(passClass, EventReceptorOnNumbered_Priority_, er, 0);
    // The mouse is number 3, which was not asked for, so neither 4 nor 0 may fall back to it.
    EXPECT_EQ(send(mouse, hasAbs_, passClass), nullptr);
}

}  // namespace
