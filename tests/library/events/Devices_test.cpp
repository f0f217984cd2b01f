// Device objects made from scripted devices: the scan, element slots, the event path into the
// abstractions, notifications, and the helper functions.
#include <gtest/gtest.h>

#include <kaleon/Kaleon.h>
#include <kaleon/platform/InputDevices.h>
#include <kaleon/platform/RunLoop.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <utility>
#include <vector>

using kaleon::InputDevice;
using kaleon::VirtualInput;

namespace {

// Kept outside the abstraction so that the record outlives it: the queue test still counts the
// entries after the device and its abstraction are gone. SetUp empties it, since the static lasts
// across tests.
std::vector<std::pair<intptr_t, int32_t>>& seen() {
    static std::vector<std::pair<intptr_t, int32_t>> v;
    return v;
}

// Records every event its device dispatches to it.
struct RecordingAbs : Abstraction {
    KALEON_OBJECT(RecordingAbs, Abstraction);
    // Stores the pair as delivered, so tests compare cookies directly: a post(10, 5) on a mouse
    // must show up here as {10, 5}.
    int32_t Translate(intptr_t cookie, int32_t value) {
        seen().push_back({cookie, value});
        return -1;
    }
};

// Arrivals and departures share one list so that their relative order can be checked. The pointers
// serve only for identity: a "leaving" entry is compared after its device was released, so don't
// follow them.
std::vector<std::pair<std::string, Hinterface*>>& heard() {
    static std::vector<std::pair<std::string, Hinterface*>> v;
    return v;
}

struct DeviceWatcher : NSObject {
    KALEON_OBJECT(DeviceWatcher, NSObject);
    bool Arrived(Hinterface* d) {
        heard().push_back({"new", d});
        return false;
    }
    void Leaving(Hinterface* d) { heard().push_back({"leaving", d}); }
};

}  // namespace

// The library reaches these methods by selector, not by C++ name; without the registration here
// the recorders would stay empty.
KALEON_CLASS(RecordingAbs) { cls.method<&RecordingAbs::Translate>(EventTranslator_Value_); }
KALEON_CLASS(DeviceWatcher) {
    cls.method<&DeviceWatcher::Arrived>(NewDeviceNotification_).method<&DeviceWatcher::Leaving>(LeavingDeviceNotification_);
}

// Replaces the process-wide input backends with one scripted backend for each test. Tests add
// devices to virt, call ScanDevices and then walk the global list from firstHinterface.
class Devices : public ::testing::Test {
protected:
    void SetUp() override {
        // The device list is global, and tests find devices by position in it; one left over from
        // an earlier test would shift them all.
        ASSERT_EQ(firstHinterface, nullptr);
        previous = kaleon::SetInputBackends({&virt});
        seen().clear();
        heard().clear();
    }
    // Devices go first, while virt still exists. The loop ends only because releasing the head
    // takes it off the list and moves firstHinterface on.
    void TearDown() override {
        while (firstHinterface) send(firstHinterface, release_);
        // The switch is global too; a test that ended with input off would leave later tests
        // waiting for events.
        SetInputEnable(true);
        // virt is a member and dies with the fixture, so the library must be given its old
        // backends back before that.
        kaleon::SetInputBackends(previous);
    }

    // Cookies are fixed so that tests can name them: 10 and 11 for the axes, 21 to 23 for buttons
    // 1 to 3, and 30 for the wheel if there is one.
    InputDevice* mouse(bool wheel) {
        InputDevice* d = virt.addDevice(kaleon::GenericDesktopPage, kaleon::MouseUsage, "mouse");
        // Axes inside a collection element, buttons and wheel at the top level.
        auto* pointer = d->addElement(kaleon::GenericDesktopPage, kaleon::PointerUsage, 1);
        d->addElement(kaleon::GenericDesktopPage, kaleon::XUsage, 10, pointer);
        d->addElement(kaleon::GenericDesktopPage, kaleon::YUsage, 11, pointer);
        for (uint32_t b = 1; b <= 3; ++b) d->addElement(kaleon::ButtonPage, b, intptr_t(20 + b));
        if (wheel) d->addElement(kaleon::GenericDesktopPage, kaleon::WheelUsage, 30);
        return d;
    }
    InputDevice* keyboard() {
        InputDevice* d = virt.addDevice(kaleon::GenericDesktopPage, kaleon::KeyboardUsage, "keyboard");
        // The usages sit mostly at the edges of the key groups, where a wrong offset would show.
        // Each cookie is 1000 plus the usage, so a slot's content tells which key landed there:
        // 0x04 gives 1004.
        for (uint32_t u : {0x04u, 0x1Du, 0x27u, 0x28u, 0x38u, 0x39u, 0x52u, 0xE1u, 0xE7u}) d->addElement(kaleon::KeyboardPage, u, intptr_t(1000 + u));
        return d;
    }

    VirtualInput virt;
    std::vector<kaleon::InputBackend*> previous;
};

TEST_F(Devices, ScanMakesOneObjectPerKnownDeviceInListOrderAndFollowsChanges) {
    InputDevice* m = mouse(false);
    // The pointer here and the keypad below are of kinds the scan passes over; placed between
    // known devices, they show that skipping one doesn't disturb the order of the rest.
    virt.addDevice(kaleon::GenericDesktopPage, kaleon::PointerUsage, "pointer");
    InputDevice* k = keyboard();
    virt.addDevice(kaleon::GenericDesktopPage, kaleon::KeypadUsage, "keypad");
    InputDevice* j = virt.addDevice(kaleon::GenericDesktopPage, kaleon::JoystickUsage, "stick");
    // Must exist before the first scan, or the three arrivals would go unheard.
    NotificationClient* nc = send(kaleon::alloc<NotificationClient>(), initNC_, kaleon::make<DeviceWatcher>());

    kaleon::ScanDevices();
    Hinterface* d1 = firstHinterface;
    ASSERT_NE(d1, nullptr);
    Hinterface* d2 = d1->next;
    ASSERT_NE(d2, nullptr);
    Hinterface* d3 = d2->next;
    ASSERT_NE(d3, nullptr);
    EXPECT_EQ(d3->next, nullptr);
    EXPECT_TRUE(d1->isKindOfClass(kaleon::classOf<Mouse>()));
    EXPECT_TRUE(d2->isKindOfClass(kaleon::classOf<Keyboard>()));
    EXPECT_TRUE(d3->isKindOfClass(kaleon::classOf<GamePad>()));
    EXPECT_EQ(d1->devType, kaleon::MouseDevice);
    EXPECT_EQ(d2->devType, kaleon::KeyboardDevice);
    EXPECT_EQ(d3->devType, kaleon::GamePadDevice);
    EXPECT_EQ(d1->thaDev, m);
    EXPECT_TRUE(m->queued && k->queued && j->queued);
    EXPECT_EQ(heard(), (std::vector<std::pair<std::string, Hinterface*>>{{"new", d1}, {"new", d2}, {"new", d3}}));

    // A second scan with nothing changed makes nothing.
    kaleon::ScanDevices();
    EXPECT_EQ(firstHinterface, d1);
    EXPECT_EQ(d3->next, nullptr);
    EXPECT_EQ(heard().size(), 3u);

    // The keyboard goes, a second mouse comes: appended at the end.
    virt.removeDevice(k);
    InputDevice* m2 = mouse(true);
    kaleon::ScanDevices();
    ASSERT_EQ(firstHinterface, d1);
    // The keyboard was in the middle, so its neighbours must now be joined.
    EXPECT_EQ(d1->next, d3);
    ASSERT_NE(d3->next, nullptr);
    EXPECT_EQ(d3->next->thaDev, m2);
    ASSERT_EQ(heard().size(), 5u);
    // New devices are made before the vanished ones are released.
    EXPECT_EQ(heard()[3], (std::pair<std::string, Hinterface*>{"new", d3->next}));
    EXPECT_EQ(heard()[4], (std::pair<std::string, Hinterface*>{"leaving", d2}));

    // Read before nc is released, because the field goes with it. The test still holds the
    // reference from make and gives it up last.
    id watcher = nc->recipiant;
    send(nc, release_);
    send(watcher, release_);
}

TEST_F(Devices, ElementSlotsHoldTheCookiesOfTheControlsTheDeviceHas) {
    mouse(false);
    mouse(true);
    keyboard();
    InputDevice* pad = virt.addDevice(kaleon::GenericDesktopPage, kaleon::GamePadUsage, "pad");
    pad->addElement(kaleon::GenericDesktopPage, kaleon::ZUsage, 5);
    pad->addElement(kaleon::GenericDesktopPage, kaleon::RzUsage, 6);
    pad->addElement(kaleon::ButtonPage, 12, 7);
    pad->addElement(kaleon::GenericDesktopPage, kaleon::HatSwitchUsage, 8);
    pad->addElement(kaleon::ButtonPage, 13, 9);  // no slot
    kaleon::ScanDevices();

    // These unchecked casts rely on list order matching the order of the calls above: plain mouse,
    // wheeled mouse, keyboard, pad.
    auto* plain = static_cast<Mouse*>(firstHinterface);
    auto* wheeled = static_cast<Mouse*>(plain->next);
    auto* keys = static_cast<Keyboard*>(wheeled->next);
    auto* gp = static_cast<GamePad*>(keys->next);
    EXPECT_EQ(plain->XaxisC, 10);
    EXPECT_EQ(plain->YaxisC, 11);
    EXPECT_NE(plain->Xaxis, nullptr);
    EXPECT_EQ(plain->Button1C, 21);
    EXPECT_EQ(plain->Button3C, 23);
    // A control the device lacks leaves a null element and a zero cookie.
    EXPECT_EQ(plain->Button4, nullptr);
    EXPECT_EQ(plain->Button4C, 0);
    EXPECT_EQ(plain->Wheel, nullptr);
    EXPECT_EQ(plain->WheelC, 0);
    EXPECT_EQ(wheeled->WheelC, 30);

    EXPECT_EQ(keys->CookieAZ[0], 1000 + 0x04);
    // Slots count from the first usage of their group: 0x1D - 0x04 = 25, the last letter.
    EXPECT_EQ(keys->CookieAZ[25], 1000 + 0x1D);
    // The digit keys run 1 to 9 and then 0, so the 0 key (0x27) is at 0x27 - 0x1E = 9.
    EXPECT_EQ(keys->Cookie09[9], 1000 + 0x27);
    EXPECT_EQ(keys->CookieMain[0], 1000 + 0x28);
    EXPECT_EQ(keys->CookieMain[16], 1000 + 0x38);
    EXPECT_EQ(keys->CookieDir[3], 1000 + 0x52);
    EXPECT_EQ(keys->CookieMod[1], 1000 + 0xE1);
    EXPECT_EQ(keys->CookieMod[7], 1000 + 0xE7);
    EXPECT_EQ(keys->CookieF1[0], 0);  // Caps Lock (0x39) lands nowhere
    // Finding a modifier's element doesn't set its flag; no event has been posted yet.
    EXPECT_FALSE(keys->Control || keys->Shift || keys->Alt || keys->GUI);

    EXPECT_EQ(gp->ZaxisC, 5);
    EXPECT_EQ(gp->ZrotC, 6);
    EXPECT_EQ(gp->Button12C, 7);
    EXPECT_EQ(gp->HatswitchC, 8);
    EXPECT_EQ(gp->XaxisC, 0);
    EXPECT_EQ(gp->Button1C, 0);
}

TEST_F(Devices, QueuedEventsReachTheAbstractionsInOrderAndWaitWhileInputIsOff) {
    InputDevice* m = mouse(true);
    kaleon::ScanDevices();
    Hinterface* d = firstHinterface;
    ASSERT_NE(d, nullptr);
    auto* a = send(kaleon::alloc<RecordingAbs>(), initAbs_, d);
    ASSERT_EQ(d->Abs, a);

    m->post(10, 5);
    m->post(30, -1);
    using Seen = std::vector<std::pair<intptr_t, int32_t>>;
    // Checked straight after posting, with no run loop turn: delivery happens within post.
    EXPECT_EQ(seen(), (Seen{{10, 5}, {30, -1}}));
    EXPECT_TRUE(m->queue.empty());

    SetInputEnable(false);
    m->post(21, 1);
    m->post(21, 0);
    EXPECT_EQ(seen().size(), 2u);
    EXPECT_EQ(m->queue.size(), 2u);
    // The next post delivers the two waiting events ahead of its own, so order is kept across the
    // pause.
    SetInputEnable(true);
    m->post(11, 7);
    EXPECT_EQ(seen(), (Seen{{10, 5}, {30, -1}, {21, 1}, {21, 0}, {11, 7}}));

    // The device goes: its object and abstraction are released; its events go nowhere.
    virt.removeDevice(m);
    kaleon::ScanDevices();
    EXPECT_EQ(firstHinterface, nullptr);
    m->post(10, 1);
    // Calls the callback directly as well, so that the case of a device without an object is
    // reached even if post no longer triggers it.
    kaleon::DeviceEventCallback(m);
    EXPECT_EQ(seen().size(), 5u);
}

TEST_F(Devices, GetDevicesOfTypeVisitsEachDeviceOfTheTypeOnceInOrder) {
    mouse(false);
    keyboard();
    mouse(true);
    keyboard();
    kaleon::ScanDevices();
    std::vector<Hinterface*> mice;
    // The last result is passed back as the place to continue from; null starts at the head.
    for (Hinterface* d = GetDevicesOfType(kaleon::MouseDevice, nullptr); d; d = GetDevicesOfType(kaleon::MouseDevice, d))
        mice.push_back(d);
    ASSERT_EQ(mice.size(), 2u);
    EXPECT_EQ(mice[0], firstHinterface);
    EXPECT_EQ(mice[1], firstHinterface->next->next);
    Hinterface* last = firstHinterface->next->next->next;
    EXPECT_EQ(GetDevicesOfType(kaleon::KeyboardDevice, last), nullptr);
    EXPECT_EQ(GetDevicesOfType(kaleon::GamePadDevice, nullptr), nullptr);
    // A starting point that isn't in the list must end the search, not restart it from the head,
    // which would return the first mouse.
    Hinterface* stranger = kaleon::alloc<Hinterface>();  // never initialised, not in the list
    EXPECT_EQ(GetDevicesOfType(kaleon::MouseDevice, stranger), nullptr);
    send(stranger, release_);
}

TEST_F(Devices, InitInputScansAtOnceAndAgainFromTheRunLoop) {
    mouse(false);
    kaleon::InitInput();
    ASSERT_NE(firstHinterface, nullptr);
    EXPECT_EQ(firstHinterface->next, nullptr);
    keyboard();
    // The re-scan timer's first firing is due at once.
    kaleon::RunLoop::main().runOnce(0.5);
    ASSERT_NE(firstHinterface->next, nullptr);
    EXPECT_EQ(firstHinterface->next->devType, kaleon::KeyboardDevice);
}

// Zero stands for no character, as for Return (0x28), Caps Lock (0x39) or a negative usage. The
// expected 64, 39 and 34 are the codes of the at sign, the apostrophe and the double quote. Keypad
// digits ignore shift: 0x61 with shift 1 is still '9'.
TEST(KeyEventToChar, KeysGiveTheirCharacters) {
    struct Case {
        int32_t usage, shift, expected;
    } cases[] = {
        {0x04, 0, 'a'}, {0x04, 1, 'A'}, {0x1D, 2, 'Z'}, {0x1E, 0, '1'}, {0x1F, 1, 64}, {0x26, 1, '('},
        {0x1F, 2, '2'},  // shift counts only when exactly 1, except for letters
        {0x27, 0, '0'}, {0x27, 1, ')'}, {0x34, 0, 39}, {0x34, 1, 34}, {0x31, 1, '|'}, {0x38, 1, '?'},
        {0x2C, 1, ' '}, {0x28, 0, 0}, {0x29, 1, 0}, {0x32, 0, 0}, {0x39, 0, 0}, {0x53, 0, 0}, {0x54, 1, '/'},
        {0x59, 0, '1'}, {0x61, 1, '9'}, {0x62, 0, '0'}, {0x63, 0, '.'}, {0x67, 0, '='}, {0x64, 0, 0},
        {0xE1, 0, 0}, {-1, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyEventToChar(c.usage, c.shift), c.expected) << "usage " << std::hex << c.usage << " shift " << c.shift;
}

// Event nodes that are no game pads (a character device that is not an input device, a plain
// file, a node that cannot be opened) and a missing directory give no devices and no failure.
TEST(EvdevDevices, NodesThatAreNoPadsAreLeftOut) {
    // A writable array, because mkdtemp replaces the X's in place.
    char dir[] = "/tmp/kaleon-evdev-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    ASSERT_EQ(symlink("/dev/null", (d + "/event0").c_str()), 0);
    FILE* f = std::fopen((d + "/event1").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // A dangling link fails to open even for root, which a file without read permission would not.
    ASSERT_EQ(symlink((d + "/nowhere").c_str(), (d + "/event2").c_str()), 0);

    auto backend = kaleon::MakeEvdevBackend(dir);
    ASSERT_NE(backend, nullptr);
    EXPECT_TRUE(backend->devices().empty());
    backend->refresh();
    EXPECT_TRUE(backend->devices().empty());
    auto missing = kaleon::MakeEvdevBackend((d + "/missing").c_str());
    ASSERT_NE(missing, nullptr);
    EXPECT_TRUE(missing->devices().empty());

    // unlink removes the links themselves, not /dev/null, and rmdir needs the directory empty.
    for (const char* n : {"/event0", "/event1", "/event2"}) unlink((d + n).c_str());
    rmdir(dir);
}
