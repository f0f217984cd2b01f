// Mice and keyboards of a real X server: device objects for its slave devices, and input sent
// with xdotool arriving at the abstractions as element events.
#include <gtest/gtest.h>

#include "support/Xvfb.h"

#include <kaleon/Kaleon.h>
#include <kaleon/platform/InputDevices.h>
#include <kaleon/platform/RunLoop.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// The list is shared by the tests of this program and lives until it exits, so a test that needs a
// clean start has to clear it itself.
std::vector<std::pair<intptr_t, int32_t>>& seen() {
    static std::vector<std::pair<intptr_t, int32_t>> v;
    return v;
}

struct XRecordingAbs : Abstraction {
    KALEON_OBJECT(XRecordingAbs, Abstraction);
    // Appends the event instead of acting on it, so the order of the list is the order of
    // delivery. The comparisons of press and release below rest on that.
    int32_t Translate(intptr_t cookie, int32_t value) {
        seen().push_back({cookie, value});
        return -1;
    }
};

// Tells only that the pair arrived at some time, not when; the order is checked separately by
// index.
bool saw(intptr_t cookie, int32_t value) {
    for (auto& e : seen())
        if (e.first == cookie && e.second == value) return true;
    return false;
}

}  // namespace

KALEON_CLASS(XRecordingAbs) { cls.method<&XRecordingAbs::Translate>(EventTranslator_Value_); }

TEST(XInputDevices, SlaveDevicesBecomeDeviceObjectsAndDeliverKeysAndButtons) {
    if (!kaleon::test::Xvfb::installed()) GTEST_SKIP() << "no Xvfb";
    kaleon::test::Xvfb server;
    std::string name = server.start();
    ASSERT_FALSE(name.empty());
    auto backend = kaleon::MakeXInputBackend(name.c_str());
    if (!backend) GTEST_SKIP() << "the server lacks X Input 2.1";
    // The list holds a bare pointer while backend keeps the ownership, so backend has to outlive
    // its place in the list. The earlier list is kept to be put back at the end.
    auto previous = kaleon::SetInputBackends({backend.get()});
    kaleon::ScanDevices();

    int mice = 0, keyboards = 0;
    for (Hinterface* d = firstHinterface; d; d = d->next) {
        // Each comparison adds 1 or 0, so one pass over the linked list counts both kinds.
        mice += d->devType == kaleon::MouseDevice;
        keyboards += d->devType == kaleon::KeyboardDevice;
        // Each device gets a recorder of its own, whichever kind it is, so the events of the whole
        // list land in seen().
        send(kaleon::alloc<XRecordingAbs>(), initAbs_, d);
    }
    EXPECT_GE(mice, 1);
    EXPECT_GE(keyboards, 1);
    Keyboard* k = static_cast<Keyboard*>(GetDevicesOfType(kaleon::KeyboardDevice, nullptr));
    ASSERT_NE(k, nullptr);
    EXPECT_NE(k->CookieAZ[0], 0);
    Mouse* m = static_cast<Mouse*>(GetDevicesOfType(kaleon::MouseDevice, nullptr));
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m->Button1C, 0);
    EXPECT_NE(m->WheelC, 0);

    // The DISPLAY prefix points xdotool at the test's own server rather than at the desktop of
    // whoever runs the tests. Click 1 is expected on Button1C and click 4 as the value 1 on
    // WheelC.
    std::string command = "DISPLAY=" + name + " xdotool key a click 1 click 4";
    ASSERT_EQ(std::system(command.c_str()), 0);
    intptr_t keyA = k->CookieAZ[0];
    // Waits for the releases (value 0) and the wheel step, which come last. The limit is 200 turns
    // of at most 0.05 seconds, about 10 seconds, so lost input ends in a failed check instead of a
    // hang.
    for (int i = 0; i < 200 && !(saw(keyA, 0) && saw(m->Button1C, 0) && saw(m->WheelC, 1)); ++i)
        kaleon::RunLoop::main().runOnce(0.05);
    // The press comes before the release.
    auto at = [](intptr_t cookie, int32_t value) {
        // Answers the index of the first matching event, or -1 if there is none.
        for (size_t i = 0; i < seen().size(); ++i)
            if (seen()[i] == std::pair<intptr_t, int32_t>{cookie, value}) return int(i);
        return -1;
    };
    // Needed beside the next check: a missing press has index -1, and any recorded release would
    // count as later than that.
    EXPECT_GE(at(keyA, 1), 0);
    EXPECT_GT(at(keyA, 0), at(keyA, 1));
    EXPECT_GE(at(m->Button1C, 1), 0);
    EXPECT_GT(at(m->Button1C, 0), at(m->Button1C, 1));
    EXPECT_TRUE(saw(m->WheelC, 1));

    // A second scan finds the same devices.
    Hinterface* first = firstHinterface;
    // The head of the list is compared by address, so a rescan that put a new object in front
    // would fail here.
    kaleon::ScanDevices();
    EXPECT_EQ(firstHinterface, first);

    // A new master device brings its own slave pointer and keyboard; removing it takes them away.
    auto count = [] {
        int n = 0;
        for (Hinterface* d = firstHinterface; d; d = d->next) ++n;
        return n;
    };
    int before = count();
    // A second connection plays another client changing the devices, so the backend has to learn
    // of the change from the server.
    Display* other = XOpenDisplay(name.c_str());
    ASSERT_NE(other, nullptr);
    XIAddMasterInfo addInfo{XIAddMaster, const_cast<char*>("Plug"), True, True};
    XIChangeHierarchy(other, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&addInfo), 1);
    // Sends the request and waits until the server has handled it; without this it could stay in
    // the client's buffer while the loop below waits.
    XSync(other, False);
    for (int i = 0; i < 200 && count() < before + 2; ++i) kaleon::RunLoop::main().runOnce(0.05);
    EXPECT_EQ(count(), before + 2);
    EXPECT_EQ(firstHinterface, first);

    // Stays -1 if no master has the name. The server builds the name from "Plug" by adding "
    // pointer" for one half of the pair.
    int plugPointer = -1, n = 0;
    XIDeviceInfo* info = XIQueryDevice(other, XIAllMasterDevices, &n);
    for (int i = 0; i < n; ++i)
        if (std::string(info[i].name) == "Plug pointer") plugPointer = info[i].deviceid;
    // The id was copied out above, since the names and records go away with this call.
    XIFreeDeviceInfo(info);
    ASSERT_GE(plugPointer, 0);
    // Naming the pointer removes the whole pair. With XIFloating, attached slaves are left
    // floating, so the two ids of a new master stay 0.
    XIRemoveMasterInfo removeInfo{XIRemoveMaster, plugPointer, XIFloating, 0, 0};
    XIChangeHierarchy(other, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&removeInfo), 1);
    XSync(other, False);
    for (int i = 0; i < 200 && count() > before; ++i) kaleon::RunLoop::main().runOnce(0.05);
    EXPECT_EQ(count(), before);
    XCloseDisplay(other);

    while (firstHinterface) send(firstHinterface, release_);
    // The old list goes back before the backend is destroyed, so that no pointer to a dead backend
    // stays registered.
    kaleon::SetInputBackends(previous);
    backend.reset();
}

// The server's own pointer and keyboard come first; its XTEST pointer and keyboard (through
// which xdotool speaks) come after them and still deliver, and relative moves arrive in full.
TEST(XInputDevices, XTestDevicesComeAfterTheServersOwnAndMovesArriveInFull) {
    if (!kaleon::test::Xvfb::installed()) GTEST_SKIP() << "no Xvfb";
    kaleon::test::Xvfb server;
    std::string name = server.start();
    ASSERT_FALSE(name.empty());
    auto backend = kaleon::MakeXInputBackend(name.c_str());
    if (!backend) GTEST_SKIP() << "the server lacks X Input 2.1";
    auto previous = kaleon::SetInputBackends({backend.get()});
    kaleon::ScanDevices();
    // Events left by an earlier test would otherwise enter the sums and the check for zero values
    // below.
    seen().clear();

    std::vector<std::pair<std::string, bool>> listed;  // product, stand-in
    for (Hinterface* d = firstHinterface; d; d = d->next) {
        auto* record = static_cast<kaleon::InputDevice*>(d->thaDev);
        listed.push_back({record->product, record->standIn});
    }
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, bool>>{{"Xvfb mouse", false},
                                                                  {"Xvfb keyboard", false},
                                                                  {"Virtual core XTEST pointer", true},
                                                                  {"Virtual core XTEST keyboard", true}}));
    // The inner call finds the first mouse, and the outer one goes on after it, which gives the
    // second mouse of the list, the XTEST pointer.
    Hinterface* xtest = GetDevicesOfType(kaleon::MouseDevice, GetDevicesOfType(kaleon::MouseDevice, nullptr));
    ASSERT_NE(xtest, nullptr);
    // Only this device gets a recorder, so the sums below hold its motion alone.
    send(kaleon::alloc<XRecordingAbs>(), initAbs_, xtest);
    Mouse* m = static_cast<Mouse*>(xtest);

    // The moves add up to 5 - 3 + 40 = 42 across and 7 + 2 - 1 = 8 down. The "--" keeps xdotool
    // from reading -3 as an option.
    std::string command = "DISPLAY=" + name +
                          " xdotool mousemove_relative 5 7 mousemove_relative -- -3 2 mousemove_relative 40 -1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Adds up the values of one axis, so the result does not depend on how the server splits the
    // motion into events.
    auto total = [](intptr_t cookie) {
        int32_t sum = 0;
        for (auto& e : seen())
            if (e.first == cookie) sum += e.second;
        return sum;
    };
    for (int i = 0; i < 200 && (total(m->XaxisC) != 42 || total(m->YaxisC) != 8); ++i)
        kaleon::RunLoop::main().runOnce(0.05);
    EXPECT_EQ(total(m->XaxisC), 42);
    EXPECT_EQ(total(m->YaxisC), 8);
    for (auto& e : seen()) EXPECT_NE(e.second, 0) << "a motion of nothing is not reported";

    while (firstHinterface) send(firstHinterface, release_);
    kaleon::SetInputBackends(previous);
    backend.reset();
}
