// Game pads and joysticks through evdev: the event nodes of a directory that can be read and
// have the buttons of a pad or a stick. Nodes that cannot be opened are left out quietly; a
// device that goes away leaves the list. The directory is watched (inotify): an event node that
// comes, goes or changes its permissions is announced at once (DevicesChanged), as is a pad whose
// reads fail (pulled out), rather than at the device objects' next rescan.
#include "platform/DevicesChanged.h"
#include "platform/EvdevPad.h"

#include <kaleon/platform/InputDevices.h>
#include <kaleon/platform/RunLoop.h>

#include <libevdev/libevdev.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <list>
#include <memory>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kaleon {

namespace {

class EvdevBackend : public InputBackend {
public:
    explicit EvdevBackend(std::string directory) : directory_(std::move(directory)) { watchDirectory(); }
    ~EvdevBackend() override {
        for (Node& n : nodes_) close(n);
        if (directoryWatch_) RunLoop::main().removeWatch(directoryWatch_);
        if (inotify_ >= 0) ::close(inotify_);
    }

    // Opens the pads that came, and drops those whose node went or now names another device.
    void refresh() override {
        for (auto at = nodes_.begin(); at != nodes_.end();) {
            struct stat st;
            if (stat(at->path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == at->rdev) {
                ++at;
                continue;
            }
            remove(at->record);
            close(*at);
            at = nodes_.erase(at);
        }
        DIR* dir = opendir(directory_.c_str());
        if (!dir) return;
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (!isEventNode(name.c_str())) continue;
            std::string path = directory_ + "/" + name;
            struct stat st;
            if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
            bool known = false;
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

    static bool isEventNode(const char* name) { return std::strncmp(name, "event", 5) == 0; }

    // Without inotify (or the directory) the backend still works, through the rescans alone.
    void watchDirectory() {
        inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_ < 0) return;
        // IN_ATTRIB: udev makes a node, then gives the user access to it.
        uint32_t mask = IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO;
        if (inotify_add_watch(inotify_, directory_.c_str(), mask) < 0) {
            ::close(inotify_);
            inotify_ = -1;
            return;
        }
        directoryWatch_ = RunLoop::main().addWatch(inotify_, [this] { directoryChanged(); });
    }

    void directoryChanged() {
        alignas(inotify_event) char buffer[4096];
        bool nodes = false;
        ssize_t n;
        while ((n = ::read(inotify_, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                nodes |= e->len > 0 && isEventNode(e->name);
                if (e->mask & IN_IGNORED) stopWatching();  // the directory itself went
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) stopWatching();
        if (!nodes) return;
        refresh();
        DevicesChanged();
    }

    void stopWatching() {
        if (directoryWatch_) RunLoop::main().removeWatch(directoryWatch_);
        directoryWatch_ = 0;
    }

    void read(const std::string& path) {
        for (auto at = nodes_.begin(); at != nodes_.end(); ++at) {
            Node& n = *at;
            if (n.path != path || !n.dev) continue;
            bool there = ReadPad(*n.pad, n.record, [&n](bool resync, input_event* ev) {
                return libevdev_next_event(n.dev, resync ? LIBEVDEV_READ_FLAG_SYNC : LIBEVDEV_READ_FLAG_NORMAL, ev);
            });
            if (!there) {  // the device is gone (or broken): it leaves the list, and says so
                remove(n.record);
                close(n);
                nodes_.erase(at);
                DevicesChanged();
            }
            return;
        }
    }

    std::string directory_;
    int inotify_ = -1;
    int directoryWatch_ = 0;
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
