#include "AbstractionsFixture.h"

#include <dlfcn.h>

KALEON_CLASS(SlotDevice) {
    cls.ivar("XaxisC", &SlotDevice::XaxisC)
        .ivar("YaxisC", &SlotDevice::YaxisC)
        .ivar("ZaxisC", &SlotDevice::ZaxisC)
        .ivar("ZrotC", &SlotDevice::ZrotC)
        .ivar("WheelC", &SlotDevice::WheelC)
        .ivar("HatswitchC", &SlotDevice::HatswitchC)
        .ivar("Button1C", &SlotDevice::Button1C)
        .ivar("Button2C", &SlotDevice::Button2C)
        .ivar("Button3C", &SlotDevice::Button3C)
        .ivar("Button4C", &SlotDevice::Button4C)
        .ivar("Button5C", &SlotDevice::Button5C)
        .ivar("Button6C", &SlotDevice::Button6C)
        .ivar("Button7C", &SlotDevice::Button7C)
        .ivar("Button8C", &SlotDevice::Button8C)
        .ivar("Button9C", &SlotDevice::Button9C)
        .ivar("Button10C", &SlotDevice::Button10C)
        .ivar("Button11C", &SlotDevice::Button11C)
        .ivar("Button12C", &SlotDevice::Button12C);
}

void Pad::Draw(int) {
    glColor3f(0, 1, 0);
    glBegin(GL_QUADS);
    glVertex3f(-10, -10, 0);
    glVertex3f(10, -10, 0);
    glVertex3f(10, 10, 0);
    glVertex3f(-10, 10, 0);
    glEnd();
}

KALEON_CLASS(Pad) { cls.method<&Pad::Draw>(Draw_).method<&Pad::Zero>(Width_).method<&Pad::Zero>(Height_); }

KALEON_CLASS(Recorder) {
    cls.handler<&Recorder::hit>("hit:Abs:Receiver:ER:").handler<&Recorder::miss>("miss:Abs:Receiver:ER:");
}

void Abstractions::SetUpTestSuite() {
    if (cursorModule) return;
    kaleon::test::startHeadless();
    SetRepository(KALEON_BUILD_REPOSITORY);
    testing::internal::CaptureStdout();
    passModule = LoadObject("KaleonPassthrough/KaleonPassthrough.dylib");
    cursorModule = LoadObject("KaleonCursor/KaleonCursor.dylib");
    loadLines = testing::internal::GetCapturedStdout();
}

void Abstractions::SetUp() {
    ASSERT_NE(passModule, nullptr);
    ASSERT_NE(cursorModule, nullptr);
    ASSERT_TRUE(kaleon::HasContext());
    ASSERT_EQ(firstHinterface, nullptr) << "a device left over by an earlier test";
    ASSERT_EQ(winx, 700);
    ASSERT_EQ(winy, 700);
    cursorClass = objc_getClass("KaleonCursor");
    passClass = objc_getClass("KaleonPassthrough");
    ASSERT_NE(cursorClass, nullptr);
    ASSERT_NE(passClass, nullptr);
    Recorder::calls.clear();
    recorder = kaleon::make<Recorder>();
}

void Abstractions::TearDown() {
    for (EventReceptor* er : owned) send(er, release_);
    owned.clear();
    while (firstHinterface) send(firstHinterface, release_);
    while (world->roots) send(world->roots->theConstruct, release_);
    send(recorder, release_);
    Recorder::calls.clear();
}

SlotDevice* Abstractions::device(int32_t type) {
    static int records[64];
    static int used;
    SlotDevice* d = kaleon::alloc<SlotDevice>();
    d->devType = type;
    for (const std::string& slot : slotNames()) {
        void* at = nullptr;
        object_getInstanceVariable(d, slot.c_str(), &at);
        *static_cast<intptr_t*>(at) = cookie(slot);
    }
    return static_cast<SlotDevice*>(send(static_cast<Hinterface*>(d), initHinterface_, &records[used++ % 64]));
}

Pad* Abstractions::pad(float x, float y, float z) {
    Pad* p = kaleon::make<Pad>();
    send(p, posx_posy_posz_, x, y, z);
    send(world, AddChild_, static_cast<Construct*>(p));
    return p;
}

EventReceptor* Abstractions::receptor(Construct* r, int32_t event, int32_t eval, int32_t result, bool negative) {
    EventReceptor* er = send(
        kaleon::classOf<EventReceptor>(),
        Object_EventType_EvalType_ResultType_CallbackObject_Callback_CallbackObjectNot_CallbackNot_Priority_Flags_, r,
        event, eval, result, static_cast<id>(recorder), sel_registerName("hit:Abs:Receiver:ER:"),
        negative ? static_cast<id>(recorder) : nullptr, negative ? sel_registerName("miss:Abs:Receiver:ER:") : nullptr,
        int32_t(0), int8_t(0));
    owned.push_back(er);
    return er;
}

void Abstractions::pointerAt(int h, int v) {
    kaleon::SetHeadlessPointer(windowrect.left + winx / 2 + h, windowrect.top + winy / 2 - v);
    RunFrame();
    ASSERT_EQ(OSCursor.h, h);
    ASSERT_EQ(OSCursor.v, v);
}

std::vector<std::string> Abstractions::kinds() {
    std::vector<std::string> out;
    for (const Call& c : Recorder::calls) out.push_back(c.kind);
    return out;
}
