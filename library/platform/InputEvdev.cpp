// Game pads and joysticks through evdev: the event nodes of a directory that can be read and
// have the buttons of a pad or a stick. Nodes that cannot be opened are left out quietly; a
// device that goes away leaves the list.
#include "platform/EvdevPad.h"

#include <kaleon/platform/InputDevices.h>
#include <kaleon/platform/RunLoop.h>

#include <libevdev/libevdev.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <list>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kaleon {

namespace {

// Each node ties a descriptor to its libevdev handle, run-loop watch, device record and pad.
// refresh opens nodes it does not know yet, the watch calls read when a node has events, and read
// drops the node once it can no longer be read.
class EvdevBackend : public InputBackend {
public:
    explicit EvdevBackend(std::string directory) : directory_(std::move(directory)) {}
    ~EvdevBackend() override {
        for (Node& n : nodes_) close(n);
    }

    // Only adds devices: a node that has vanished is noticed by read, not here. If the directory
    // cannot be opened, the devices stay as they are.
    void refresh() override {
        DIR* dir = opendir(directory_.c_str());
        if (!dir) return;
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            // Takes names such as event7 and passes over others such as js0 or mouse0.
            if (name.compare(0, 5, "event") != 0) continue;
            std::string path = directory_ + "/" + name;
            struct stat st;
            if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
            bool known = false;
            // Path and device number must both match an open node, so calling refresh again does
            // not open the same device twice.
            for (Node& n : nodes_) known |= n.dev && n.path == path && n.rdev == st.st_rdev;
            if (!known) open(path, st.st_rdev);
        }
        closedir(dir);
    }

private:
    struct Node {
        std::string path;
        dev_t rdev = 0;
        int fd = -1;
        int watch = 0;
        libevdev* dev = nullptr;
        InputDevice* record = nullptr;
        std::unique_ptr<EvdevPad> pad;
    };

    void open(const std::string& path, dev_t rdev) {
        // O_NONBLOCK is essential: ReadPad reads until it gets -EAGAIN, and a blocking descriptor
        // would stall the run loop there instead.
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        libevdev* dev = nullptr;
        if (libevdev_new_from_fd(fd, &dev) < 0) {
            ::close(fd);
            return;
        }
        std::vector<unsigned> axes, keys;
        for (unsigned code = 0; code < ABS_CNT; ++code)
            if (libevdev_has_event_code(dev, EV_ABS, code)) axes.push_back(code);
        for (unsigned code = 0; code < KEY_CNT; ++code)
            if (libevdev_has_event_code(dev, EV_KEY, code)) keys.push_back(code);
        bool stick = false;
        // Nothing is registered before this test, so a device that is no pad needs only its handle
        // and descriptor released.
        if (!EvdevPad::isPad(keys, &stick)) {
            libevdev_free(dev);
            ::close(fd);
            return;
        }
        nodes_.push_back(Node{});
        Node& n = nodes_.back();
        n.path = path;
        n.rdev = rdev;
        n.fd = fd;
        n.dev = dev;
        const char* product = libevdev_get_name(dev);
        n.record = add(GenericDesktopPage, stick ? JoystickUsage : GamePadUsage, product ? product : path);
        n.pad = std::make_unique<EvdevPad>(axes, keys);
        n.pad->describe(n.record);
        std::string key = path;
        // The watch comes last, when the record and its elements are ready to take values. The
        // function holds the path rather than the node, and read looks the node up each time.
        n.watch = RunLoop::main().addWatch(fd, [this, key] { read(key); });
    }

    void close(Node& n) {
        // The watch goes before the descriptor is closed, since the system may give the same
        // number to the next file opened. libevdev_free does not close the descriptor, so that is
        // done separately. The fields are reset so that closing a node twice does nothing the
        // second time.
        if (n.watch) RunLoop::main().removeWatch(n.watch);
        if (n.dev) libevdev_free(n.dev);
        if (n.fd >= 0) ::close(n.fd);
        n.watch = 0;
        n.dev = nullptr;
        n.fd = -1;
    }

    void read(const std::string& path) {
        for (auto at = nodes_.begin(); at != nodes_.end(); ++at) {
            Node& n = *at;
            if (n.path != path || !n.dev) continue;
            bool there = ReadPad(*n.pad, n.record, [&n](bool resync, input_event* ev) {
                return libevdev_next_event(n.dev, resync ? LIBEVDEV_READ_FLAG_SYNC : LIBEVDEV_READ_FLAG_NORMAL, ev);
            });
            if (!there) {  // the device is gone (or broken): it leaves the list
                remove(n.record);
                close(n);
                // n refers into this element, so erasing it comes last, and the return that
                // follows keeps the loop from stepping on from an iterator that is no longer
                // valid.
                nodes_.erase(at);
            }
            return;
        }
    }

    std::string directory_;
    std::list<Node> nodes_;  // a node stays where it is while its events are delivered
};

}  // namespace

std::unique_ptr<InputBackend> MakeEvdevBackend(const char* directory) {
    auto b = std::make_unique<EvdevBackend>(directory ? directory : "/dev/input");
    // Scans once now, so pads already plugged in are listed from the start. The backend is
    // returned even when none is found.
    b->refresh();
    return b;
}

}  // namespace kaleon
