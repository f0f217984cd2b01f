// The cursor abstraction: its pointer moved by mouse or keys and clamped to the window, its
// events, picking at the pointer, its moves between devices, and the pointer drawn over the scene.
#include "AbstractionsFixture.h"

namespace {

using Strings = std::vector<std::string>;

KaleonCursor* cursorOn(Hinterface* d, Class cls) { return static_cast<KaleonCursor*>(send(d, hasAbs_, cls)); }

TEST_F(Abstractions, CursorTranslatesAndClampsItsPointer) {
    Hinterface* mouse = device(kaleon::MouseDevice);
    send(cursorClass, need_);  // every mouse gets a cursor at once
    KaleonCursor* c = cursorOn(mouse, cursorClass);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->x, 0);
    EXPECT_EQ(c->y, 0);
    c->x = 345;
    EXPECT_EQ(send(c, EventTranslator_Value_, cookie("XaxisC"), 30), kaleon::CursorMoved);
    EXPECT_EQ(c->x, 350);
    EXPECT_EQ(c->dx, -30);
    EXPECT_EQ(send(c, EventTranslator_Value_, cookie("YaxisC"), 400), kaleon::CursorMoved);  // down
    EXPECT_EQ(c->y, -350);
    EXPECT_EQ(c->dy, 400);
    EXPECT_EQ(send(c, EventTranslator_Value_, cookie("YaxisC"), -20), kaleon::CursorMoved);
    EXPECT_EQ(c->y, -330);
    EXPECT_EQ(c->dy, -20);

    const struct {
        std::string slot;
        int32_t value, event;
    } table[] = {{"Button1C", 1, 0}, {"Button2C", 1, 2}, {"Button2C", 0, 3}, {"Button5C", 9, 8},
                 {"Button5C", 0, 9}, {"WheelC", 0, 10},  {"WheelC", -3, 10}, {"ZaxisC", 1, -1},
                 {"Button6C", 1, -1}};
    for (const auto& t : table)
        EXPECT_EQ(send(c, EventTranslator_Value_, cookie(t.slot), t.value), t.event) << t.slot << " = " << t.value;
    EXPECT_EQ(send(c, EventTranslator_Value_, intptr_t(0), 1), -1);  // no element has cookie 0

    // On a window of odd width the range is that of its integer half.
    Rect original = windowrect;
    SetWindowBounds(Rect{original.top, original.left, original.bottom, int16_t(original.left + 701)});
    ASSERT_EQ(winx, 701);
    send(c, EventTranslator_Value_, cookie("XaxisC"), 1000);
    EXPECT_EQ(c->x, 350);
    send(c, EventTranslator_Value_, cookie("XaxisC"), -2000);
    EXPECT_EQ(c->x, -350);
    EXPECT_EQ(c->dx, 2000);
    SetWindowBounds(original);
    ASSERT_EQ(winx, 700);
}

TEST_F(Abstractions, CursorOnAKeyboardMovesByArrowKeys) {
    Hinterface* keyboard = device(kaleon::KeyboardDevice);
    auto* c = static_cast<KaleonCursor*>(send(cursorClass, GiveType_, kaleon::KeyboardDevice));
    ASSERT_NE(c, nullptr);
    const struct {
        intptr_t cookie;
        int32_t value, event, x, y;
    } table[] = {
        {key(0x52), 1, 11, 0, 10},   // Up
        {key(0x4F), 1, 11, 10, 10},  // Right
        {key(0x50), 1, 11, 0, 10},   // Left
        {key(0x51), 1, 11, 0, 0},    // Down
        {key(0x2C), 1, 0, 0, 0},     // Space: button 1
        {key(0x05), 1, 2, 0, 0},     // b: button 2
        {key(0x11), 1, 4, 0, 0},     // n: button 3
        {key(0x52), 0, -1, 0, 0},    // Up let go
        {key(0x04), 1, -1, 0, 0},    // a
        {key(0xE0), 1, -1, 0, 0},    // left Control
        {999, 1, -1, 0, 0},          // no key
    };
    for (const auto& t : table) {
        EXPECT_EQ(send(c, EventTranslator_Value_, t.cookie, t.value), t.event) << t.cookie << " = " << t.value;
        EXPECT_EQ(c->x, t.x) << t.cookie;
        EXPECT_EQ(c->y, t.y) << t.cookie;
    }
    for (int i = 0; i < 40; ++i) send(c, EventTranslator_Value_, key(0x52), 1);
    EXPECT_EQ(c->y, 350);
    EXPECT_EQ(c->dy, -10);
    EXPECT_EQ(c->device, keyboard);
}

TEST_F(Abstractions, CursorNumberedRegistrationCountsMiceThenKeyboards) {
    Hinterface* keyboard = device(kaleon::KeyboardDevice);
    Hinterface* mouse1 = device(kaleon::MouseDevice);
    Hinterface* mouse2 = device(kaleon::MouseDevice);
    EventReceptor* er = receptor(pad(0, 0), kaleon::CursorWheel, kaleon::NoEvaluationType, kaleon::EveryHitResult);
    send(cursorClass, EventReceptorOnNumbered_Priority_, er, 4);
    EXPECT_EQ(cursorOn(keyboard, cursorClass), nullptr);
    send(cursorClass, EventReceptorOnNumbered_Priority_, er, 3);
    KaleonCursor* onKeyboard = cursorOn(keyboard, cursorClass);
    ASSERT_NE(onKeyboard, nullptr);
    EXPECT_NE(onKeyboard->Cell(kaleon::CursorWheel, 0), nullptr);
    // The class is now in use: both mice have cursors, without the receptor.
    ASSERT_NE(cursorOn(mouse2, cursorClass), nullptr);
    EXPECT_EQ(cursorOn(mouse2, cursorClass)->Cell(kaleon::CursorWheel, 0), nullptr);

    // A hooked receptor is unhooked from every cursor and lands on the second mouse's only.
    EventReceptor* hooked = receptor(pad(10, 0), kaleon::CursorWheel, kaleon::NoEvaluationType,
                                     kaleon::EveryHitResult);
    hooked->flags = kaleon::CapsuleNamingFlag | 0x04;
    send(cursorClass, EventReceptorOnAll_, hooked);
    send(cursorClass, EventReceptorOnNumbered_Priority_, hooked, 2);
    EXPECT_EQ(hooked->flags, 0x04) << "unhooking clears the hooked and the capsule-naming bits, no other";
    kaleon::DispatchDeviceEvent(mouse1, cookie("WheelC"), 1);
    kaleon::DispatchDeviceEvent(keyboard, key(0x52), 1);
    EXPECT_TRUE(Recorder::calls.empty());
    kaleon::DispatchDeviceEvent(mouse2, cookie("WheelC"), -1);
    ASSERT_EQ(kinds(), Strings{"hit"});
    EXPECT_EQ(Recorder::calls[0].receiver, hooked->receiver);
    EXPECT_EQ(Recorder::calls[0].value, -1);
}

// The window system's XTEST pointer and keyboard (stand-ins for other programs) are listed
// before the devices of the machine; they stay usable but never take a real device's place.
TEST_F(Abstractions, StandInDevicesNeverTakeTheRealOnesPlace) {
    Hinterface* standInPointer = device(kaleon::MouseDevice, true);
    Hinterface* standInKeys = device(kaleon::KeyboardDevice, true);
    Hinterface* mouse = device(kaleon::MouseDevice);
    Hinterface* keyboard = device(kaleon::KeyboardDevice);
    std::vector<Hinterface*> order;
    for (Hinterface* d = firstHinterface; d; d = d->next) order.push_back(d);
    EXPECT_EQ(order, (std::vector<Hinterface*>{mouse, keyboard, standInPointer, standInKeys}));

    // The first mouse of any numbering is the real one.
    send(cursorClass, need_);  // every mouse has one cursor
    EventReceptor* er = receptor(pad(0, 0), kaleon::CursorWheel, kaleon::NoEvaluationType, kaleon::EveryHitResult);
    send(cursorClass, EventReceptorOnNumbered_Priority_, er, 1);
    KaleonCursor* c = cursorOn(mouse, cursorClass);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->Cell(kaleon::CursorWheel, 0), nullptr);
    EXPECT_EQ(send(cursorClass, GiveType_, kaleon::MouseDevice), c);
    Abstraction* second = send(passClass, GivePriority_, 2);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->device, keyboard);
    // The stand-in pointer still moves a cursor of its own, drawn once it has moved.
    KaleonCursor* driven = cursorOn(standInPointer, cursorClass);
    ASSERT_NE(driven, nullptr);
    auto redAt = [](int x, int y) {  // window-centred; the square's pixel up and right of (x, y)
        unsigned char px[4];
        glReadPixels(350 + x, 350 + y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        return px[0] == 255 && px[1] == 0 && px[2] == 0;
    };
    kaleon::DispatchDeviceEvent(mouse, cookie("XaxisC"), 100);
    RunFrame();
    EXPECT_TRUE(redAt(100, 0));
    EXPECT_FALSE(redAt(0, 0)) << "an untouched stand-in cursor is not drawn";
    kaleon::DispatchDeviceEvent(standInPointer, cookie("XaxisC"), 25);
    EXPECT_EQ(driven->x, 25);
    RunFrame();
    EXPECT_TRUE(redAt(25, 0));

    // The real mouse unplugged: its cursor goes to the real keyboard, not the stand-in's.
    unplug(mouse);
    EXPECT_EQ(cursorOn(keyboard, cursorClass), c);
    EXPECT_EQ(cursorOn(standInKeys, cursorClass), nullptr);
    // A mouse plugged in later goes before the stand-ins, and takes the cursor back.
    Hinterface* again = device(kaleon::MouseDevice);
    order.clear();
    for (Hinterface* d = firstHinterface; d; d = d->next) order.push_back(d);
    EXPECT_EQ(order, (std::vector<Hinterface*>{keyboard, again, standInPointer, standInKeys}));
    EXPECT_EQ(cursorOn(again, cursorClass), c);
    EXPECT_EQ(GetDevicesOfType(kaleon::MouseDevice, nullptr), again);
}

TEST_F(Abstractions, CursorMovesBetweenDevices) {
    Hinterface* keyboard = device(kaleon::KeyboardDevice);
    Hinterface* mouse = device(kaleon::MouseDevice);
    send(cursorClass, need_);
    KaleonCursor* c = cursorOn(mouse, cursorClass);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(cursorOn(keyboard, cursorClass), nullptr);
    int64_t live = cursorClass->liveInstances;

    unplug(mouse);  // the only mouse unplugged: onto the keyboard
    EXPECT_EQ(cursorOn(keyboard, cursorClass), c);
    Hinterface* again = device(kaleon::MouseDevice);  // back onto the mouse, no second cursor
    EXPECT_EQ(cursorOn(again, cursorClass), c);
    EXPECT_EQ(cursorOn(keyboard, cursorClass), nullptr);
    EXPECT_EQ(again->Abs->next, nullptr);
    EXPECT_EQ(cursorClass->liveInstances, live);

    Hinterface* second = device(kaleon::MouseDevice);  // a mouse found later gets its own
    KaleonCursor* other = cursorOn(second, cursorClass);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, c);
    unplug(keyboard);
    unplug(second);  // no free mouse or keyboard: released
    EXPECT_EQ(cursorClass->liveInstances, live);
    EXPECT_EQ(cursorOn(again, cursorClass), c);
}

// At depth 100 the default environment shows 3.5 pixels per unit: a pad at x = 60 covers
// window x from 175 to 245.
TEST_F(Abstractions, CursorClicksAndHoversAtItsPointer) {
    Hinterface* mouse = device(kaleon::MouseDevice);
    Pad* target = pad(60, 0);
    EventReceptor* click = receptor(target, kaleon::CursorButtonPressed(1), kaleon::PointerPickEvaluation,
                                    kaleon::NearestResult);
    EventReceptor* hover = receptor(target, kaleon::CursorMoved, kaleon::PointerPickEvaluation,
                                    kaleon::NearestResult, true);
    send(cursorClass, EventReceptorOnAllOfDeviceType_Device_, click, kaleon::MouseDevice);
    send(cursorClass, EventReceptorOnAllOfDeviceType_Device_, hover, kaleon::MouseDevice);
    KaleonCursor* c = cursorOn(mouse, cursorClass);
    ASSERT_NE(c, nullptr);

    kaleon::DispatchDeviceEvent(mouse, cookie("Button1C"), 1);  // at the centre: nothing there
    EXPECT_TRUE(Recorder::calls.empty());
    kaleon::DispatchDeviceEvent(mouse, cookie("XaxisC"), 100);   // x 100: not over it
    kaleon::DispatchDeviceEvent(mouse, cookie("XaxisC"), 110);   // x 210: enters
    kaleon::DispatchDeviceEvent(mouse, cookie("Button1C"), 1);   // click
    kaleon::DispatchDeviceEvent(mouse, cookie("Button1C"), 0);
    kaleon::DispatchDeviceEvent(mouse, cookie("YaxisC"), 50);    // y -50: leaves
    EXPECT_EQ(kinds(), (Strings{"miss", "hit", "hit", "miss"}));
    for (const Call& call : Recorder::calls) {
        EXPECT_EQ(call.receiver, target);
        EXPECT_EQ(call.abs, c);
    }
    EXPECT_EQ(Recorder::calls[1].value, 110);
    EXPECT_EQ(Recorder::calls[2].value, 1);
    EXPECT_EQ(c->x, 210);
    EXPECT_EQ(c->y, -50);
}

// The pointer is a red square of 2 by 2 pixels centred on (x, y), drawn over the scene even where
// geometry lies in front of everything.
TEST_F(Abstractions, CursorDrawsItsPointerOverTheScene) {
    Hinterface* mouse = device(kaleon::MouseDevice);
    send(cursorClass, need_);
    KaleonCursor* c = cursorOn(mouse, cursorClass);
    ASSERT_NE(c, nullptr);
    pad(10, 5, -30);  // near the eye (11.7 pixels per unit), covering window x 0 to 233, y -58 to 175
    send(c, EventTranslator_Value_, cookie("XaxisC"), 120);
    send(c, EventTranslator_Value_, cookie("YaxisC"), -60);
    RunFrame();
    // Window-centred (120, 60) is the corner shared by pixels 469..470 and 409..410 (GL rows
    // counted from the bottom).
    const int x0 = 350 + 120 - 3, y0 = 350 + 60 - 3;
    unsigned char px[6 * 6 * 4];
    glReadPixels(x0, y0, 6, 6, GL_RGBA, GL_UNSIGNED_BYTE, px);
    std::vector<std::string> rows;
    for (int row = 5; row >= 0; --row) {
        std::string line;
        for (int col = 0; col < 6; ++col) {
            const unsigned char* p = px + 4 * (row * 6 + col);
            line += p[0] == 255 && p[1] == 0 && p[2] == 0 ? 'R' : p[0] == 0 && p[1] == 255 && p[2] == 0 ? 'g' : '?';
        }
        rows.push_back(line);
    }
    EXPECT_EQ(rows, (Strings{"gggggg", "gggggg", "ggRRgg", "ggRRgg", "gggggg", "gggggg"}));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
}

}  // namespace
