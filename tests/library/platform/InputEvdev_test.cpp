// The evdev backend on a directory of its own: event nodes that come and go are announced at
// once (DevicesChanged) and those that are no pads are refused without leaving anything open; with
// /dev/uinput, a virtual pad is opened, read, and announced again when it is pulled out.
#include <gtest/gtest.h>

#include "platform/DevicesChanged.h"

#include <kaleon/platform/InputDevices.h>
#include <kaleon/platform/RunLoop.h>

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

int announced = 0;
const bool counting = (kaleon::AddDevicesChangedHook([] { ++announced; }), true);

// Turns the main loop until the announcements reach want, each turn waiting at most a second for
// a watch; answers the count.
int runUntilAnnounced(int want) {
    for (int turn = 0; turn < 10 && announced < want; ++turn) kaleon::RunLoop::main().runOnce(1.0);
    return announced;
}

int openDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// The device objects' rescan that every announcement runs finds no backend but the tested one.
class EvdevBackend : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(counting);
        previous = kaleon::SetInputBackends({});
        char name[] = "/tmp/kaleon-evdev-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override {
        kaleon::SetInputBackends(previous);
        std::filesystem::remove_all(dir);
    }
    std::vector<kaleon::InputBackend*> previous;
    std::string dir;
};

}  // namespace

TEST_F(EvdevBackend, NodesThatComeAndGoAreAnnouncedAtOnceAndThoseThatAreNoPadsRefusedCleanly) {
    auto backend = kaleon::MakeEvdevBackend(dir.c_str());
    ASSERT_NE(backend, nullptr);
    kaleon::SetInputBackends({backend.get()});
    struct Case {
        const char* what;
        const char* name;
        std::function<int(const std::string&)> make;  // 0, or an errno
    } cases[] = {
        {"a FIFO", "event3", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0 ? 0 : errno; }},
        {"a plain file", "event4",
         [](const std::string& p) { return std::ofstream(p).put('x') ? 0 : EIO; }},
        {"a character device that is no input device (opened, then refused)", "event5",
         [](const std::string& p) { return symlink("/dev/null", p.c_str()) == 0 ? 0 : errno; }},
        {"an input event node with no device behind it", "event6",
         [](const std::string& p) {
             return mknod(p.c_str(), S_IFCHR | 0600, makedev(13, 70)) == 0 ? 0 : errno;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir + "/" + c.name;
        int before = announced, descriptors = openDescriptors();
        if (int error = c.make(path)) {
            std::printf("EvdevBackend: %s cannot be made here (%s): that case is left out\n", c.what,
                        std::strerror(error));
            continue;
        }
        EXPECT_EQ(runUntilAnnounced(before + 1), before + 1);
        EXPECT_TRUE(backend->devices().empty());
        EXPECT_EQ(openDescriptors(), descriptors);
        ASSERT_EQ(unlink(path.c_str()), 0);
        EXPECT_EQ(runUntilAnnounced(before + 2), before + 2);
        EXPECT_TRUE(backend->devices().empty());
    }

    // The directory itself goes: its watch ends, nothing is announced and the backend goes on.
    int before = announced;
    std::filesystem::remove_all(dir);
    kaleon::RunLoop::main().runOnce(0.2);
    kaleon::RunLoop::main().runOnce(0.2);
    EXPECT_EQ(announced, before);
    backend->refresh();
    EXPECT_TRUE(backend->devices().empty());
    kaleon::SetInputBackends({});
}

// A game pad made through uinput in the machine's input directory, as a pad plugged in: it comes
// with its name and elements, its button reaches the device record, and pulling it out takes it
// off the list at once.
TEST_F(EvdevBackend, AVirtualPadIsAnnouncedReadAndTakenOffWhenPulledOut) {
    if (access("/dev/uinput", W_OK) != 0)
        GTEST_SKIP() << "no writable /dev/uinput on this machine: a real pad cannot be made";
    libevdev* made = libevdev_new();
    libevdev_set_name(made, "Kaleon test pad");
    libevdev_enable_event_type(made, EV_KEY);
    for (unsigned code : {BTN_SOUTH, BTN_EAST}) libevdev_enable_event_code(made, EV_KEY, code, nullptr);
    input_absinfo axis{0, -512, 512, 0, 0, 0};
    libevdev_enable_event_type(made, EV_ABS);
    for (unsigned code : {ABS_X, ABS_Y}) libevdev_enable_event_code(made, EV_ABS, code, &axis);
    libevdev_uinput* pad = nullptr;
    int error = libevdev_uinput_create_from_device(made, LIBEVDEV_UINPUT_OPEN_MANAGED, &pad);
    libevdev_free(made);
    if (error < 0) GTEST_SKIP() << "/dev/uinput refused a pad: " << std::strerror(-error);
    const char* node = libevdev_uinput_get_devnode(pad);
    if (!node) {
        libevdev_uinput_destroy(pad);
        GTEST_SKIP() << "uinput made a pad without a device node (no sysfs here)";
    }
    std::string directory = std::filesystem::path(node).parent_path();

    auto backend = kaleon::MakeEvdevBackend(directory.c_str());
    kaleon::SetInputBackends({backend.get()});
    auto ours = [&]() -> kaleon::InputDevice* {
        for (kaleon::InputDevice* d : backend->devices())
            if (d->product == "Kaleon test pad") return d;
        return nullptr;
    };
    // The node may have been made before the backend started (found by its first look) or after.
    for (int turn = 0; turn < 10 && !ours(); ++turn) kaleon::RunLoop::main().runOnce(1.0);
    kaleon::InputDevice* record = ours();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->usage, kaleon::GamePadUsage);
    record->queued = true;

    libevdev_uinput_write_event(pad, EV_KEY, BTN_SOUTH, 1);
    libevdev_uinput_write_event(pad, EV_SYN, SYN_REPORT, 0);
    const intptr_t button1 = static_cast<intptr_t>(kaleon::ButtonPage) << 16 | 1;
    auto pressed = [&] {
        for (const kaleon::InputEvent& e : record->queue)
            if (e.cookie == button1 && e.value == 1) return true;
        return false;
    };
    for (int turn = 0; turn < 10 && !pressed(); ++turn) kaleon::RunLoop::main().runOnce(1.0);
    EXPECT_TRUE(pressed());

    int before = announced;
    libevdev_uinput_destroy(pad);
    EXPECT_GT(runUntilAnnounced(before + 1), before);
    EXPECT_EQ(ours(), nullptr);
    EXPECT_FALSE(record->present);
    kaleon::SetInputBackends({});
}
