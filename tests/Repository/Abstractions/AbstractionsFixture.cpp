/*
 * Builds the world each test runs in and takes it down again. The headless library, the scripted
 * input list and both modules are set up once and shared by the tests, while devices, pads,
 * receptors and the recorder are made per test. Helpers feed input through scripted devices or the
 * pointer; receptors report to the recorder, whose static call list the tests read. Teardown must
 * empty the global device list, since the next setup asserts that it is empty.
 */
#include "AbstractionsFixture.h"

#include <dlfcn.h>

void Pad::Draw(int) {
    // Pure green reads back as 0, 255, 0, which lets a pixel test tell the pad from the red
    // pointer by exact values.
    glColor3f(0, 1, 0);
    glBegin(GL_QUADS);
    glVertex3f(-10, -10, 0);
    glVertex3f(10, -10, 0);
    glVertex3f(10, 10, 0);
    glVertex3f(-10, 10, 0);
    glEnd();
}

KALEON_CLASS(Pad) { cls.method<&Pad::Draw>(Draw_).method<&Pad::Zero>(Width_).method<&Pad::Zero>(Height_); }

// The selector strings must match those receptor() registers, as callbacks are found by name.
KALEON_CLASS(Recorder) {
    cls.handler<&Recorder::hit>("hit:Abs:Receiver:ER:").handler<&Recorder::miss>("miss:Abs:Receiver:ER:");
}

void Abstractions::SetUpTestSuite() {
    // Set by the last load below, so a repeated run of the suite in one process skips the whole
    // setup.
    if (cursorModule) return;
    kaleon::test::startHeadless();
    // Only the scripted devices, so that a re-scan during a frame keeps them.
    devices = new kaleon::VirtualInput;
    kaleon::SetInputBackends({devices});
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
    // Receptors go first and the recorder they call back goes last.
    for (EventReceptor* er : owned) send(er, release_);
    owned.clear();
    while (firstHinterface) unplug(firstHinterface);
    while (world->roots) send(world->roots->theConstruct, release_);
    send(recorder, release_);
    Recorder::calls.clear();
}

Hinterface* Abstractions::device(int32_t type, bool standIn) {
    using namespace kaleon;
    if (type != MouseDevice && type != KeyboardDevice && type != GamePadDevice) {
        // Each bare device gets the address of one of eight slots as its record; a ninth would
        // share the first one's.
        static int records[8];
        static int used;
        Hinterface* d = alloc<Hinterface>();
        d->devType = type;
        return send(d, initHinterface_, &records[used++ % 8]);
    }
    // Indexed by type, so the mouse, keyboard and game pad constants must be 1, 2 and 3.
    const uint32_t usage[] = {0, MouseUsage, KeyboardUsage, GamePadUsage};
    InputDevice* r = devices->addDevice(GenericDesktopPage, usage[type], "virtual", standIn);
    if (type == KeyboardDevice) {
        // Cookies are 1000 plus the usage: 0x52 gives 1082, clear of the slot cookies, which start
        // at 100.
        for (uint32_t u = 0x04; u <= 0x52; ++u) r->addElement(KeyboardPage, u, key(int32_t(u)));
        for (uint32_t u = 0xE0; u <= 0xE7; ++u) r->addElement(KeyboardPage, u, key(int32_t(u)));
    } else {
        r->addElement(GenericDesktopPage, XUsage, cookie("XaxisC"));
        r->addElement(GenericDesktopPage, YUsage, cookie("YaxisC"));
        for (uint32_t b = 1; b <= (type == MouseDevice ? 5u : 12u); ++b)
            r->addElement(ButtonPage, b, cookie("Button" + std::to_string(b) + "C"));
        if (type == MouseDevice) {
            r->addElement(GenericDesktopPage, WheelUsage, cookie("WheelC"));
        } else {
            r->addElement(GenericDesktopPage, ZUsage, cookie("ZaxisC"));
            r->addElement(GenericDesktopPage, RzUsage, cookie("ZrotC"));
            r->addElement(GenericDesktopPage, HatSwitchUsage, cookie("HatswitchC"));
        }
    }
    Hinterface* d = type == MouseDevice      ? static_cast<Hinterface*>(alloc<Mouse>())
                    : type == KeyboardDevice ? static_cast<Hinterface*>(alloc<Keyboard>())
                                             : static_cast<Hinterface*>(alloc<GamePad>());
    return send(d, initHinterface_, static_cast<void*>(r));
}

// The scripted device is matched through d, so it is removed before the release, after which d
// must not be used.
void Abstractions::unplug(Hinterface* d) {
    for (kaleon::InputDevice* r : devices->devices())
        if (r == d->thaDev) {
            devices->removeDevice(r);
            break;
        }
    send(d, release_);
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
    // Kept for TearDown to release; tests don't release it themselves.
    owned.push_back(er);
    return er;
}

void Abstractions::pointerAt(int h, int v) {
    // Screen rows grow downward, hence the minus: in a 700 pixel window (10, 20) becomes left +
    // 360, top + 330.
    kaleon::SetHeadlessPointer(windowrect.left + winx / 2 + h, windowrect.top + winy / 2 - v);
    RunFrame();
    // A failed assertion returns from this helper only; the calling test runs on.
    ASSERT_EQ(OSCursor.h, h);
    ASSERT_EQ(OSCursor.v, v);
}

std::vector<std::string> Abstractions::kinds() {
    std::vector<std::string> out;
    for (const Call& c : Recorder::calls) out.push_back(c.kind);
    return out;
}
