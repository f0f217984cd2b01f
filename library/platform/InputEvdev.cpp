// Game pads and joysticks through evdev: the event nodes of a directory that can be read and
// have the buttons of a pad or a stick. Nodes that cannot be opened are left out quietly; a
// device that goes away leaves the list.
#include <kaleon/platform/InputDevices.h>
#include <kaleon/platform/RunLoop.h>

#include <libevdev/libevdev.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kaleon {

namespace {

intptr_t cookieOf(uint32_t page, uint32_t usage) { return static_cast<intptr_t>(page) << 16 | usage; }

// The hat as one value: 0 up, then clockwise in eighths, 8 centred.
int32_t hatValue(int x, int y) {
    static const int32_t table[3][3] = {{7, 6, 5}, {0, 8, 4}, {1, 2, 3}};  // [x + 1][y + 1]
    x = x < 0 ? -1 : x > 0 ? 1 : 0;
    y = y < 0 ? -1 : y > 0 ? 1 : 0;
    return table[x + 1][y + 1];
}

class EvdevBackend : public InputBackend {
public:
    explicit EvdevBackend(std::string directory) : directory_(std::move(directory)) {}
    ~EvdevBackend() override {
        for (Node& n : nodes_) close(n);
    }

    void refresh() override {
        DIR* dir = opendir(directory_.c_str());
        if (!dir) return;
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name.compare(0, 5, "event") != 0) continue;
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
        int hatX = 0, hatY = 0;
        std::vector<int> buttons;  // key codes, in the order of their numbers
    };

    void open(const std::string& path, dev_t rdev) {
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        libevdev* dev = nullptr;
        if (libevdev_new_from_fd(fd, &dev) < 0) {
            ::close(fd);
            return;
        }
        bool pad = libevdev_has_event_code(dev, EV_KEY, BTN_GAMEPAD);
        bool stick = libevdev_has_event_code(dev, EV_KEY, BTN_JOYSTICK);
        if (!pad && !stick) {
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
        n.record = add(GenericDesktopPage, pad ? GamePadUsage : JoystickUsage, product ? product : path);
        struct Axis {
            int code;
            uint32_t usage;
        };
        for (Axis a : {Axis{ABS_X, XUsage}, Axis{ABS_Y, YUsage}, Axis{ABS_Z, ZUsage}, Axis{ABS_RZ, RzUsage}})
            if (libevdev_has_event_code(dev, EV_ABS, static_cast<unsigned>(a.code)))
                n.record->addElement(GenericDesktopPage, a.usage, cookieOf(GenericDesktopPage, a.usage));
        if (libevdev_has_event_code(dev, EV_ABS, ABS_HAT0X))
            n.record->addElement(GenericDesktopPage, HatSwitchUsage, cookieOf(GenericDesktopPage, HatSwitchUsage));
        for (int code = BTN_JOYSTICK; code < BTN_DIGI; ++code)
            if (libevdev_has_event_code(dev, EV_KEY, static_cast<unsigned>(code))) {
                n.buttons.push_back(code);
                auto number = static_cast<uint32_t>(n.buttons.size());
                n.record->addElement(ButtonPage, number, cookieOf(ButtonPage, number));
            }
        std::string key = path;
        n.watch = RunLoop::main().addWatch(fd, [this, key] { read(key); });
    }

    void close(Node& n) {
        if (n.watch) RunLoop::main().removeWatch(n.watch);
        if (n.dev) libevdev_free(n.dev);
        if (n.fd >= 0) ::close(n.fd);
        n.watch = 0;
        n.dev = nullptr;
        n.fd = -1;
    }

    void read(const std::string& path) {
        for (size_t i = 0; i < nodes_.size(); ++i) {
            if (nodes_[i].path != path || !nodes_[i].dev) continue;
            int rc;
            input_event ev;
            unsigned flag = LIBEVDEV_READ_FLAG_NORMAL;
            while ((rc = libevdev_next_event(nodes_[i].dev, flag, &ev)) >= 0) {
                flag = rc == LIBEVDEV_READ_STATUS_SYNC ? LIBEVDEV_READ_FLAG_SYNC : LIBEVDEV_READ_FLAG_NORMAL;
                deliver(nodes_[i], ev);
            }
            if (rc != -EAGAIN) {  // the device is gone (or broken): it leaves the list
                remove(nodes_[i].record);
                close(nodes_[i]);
                nodes_.erase(nodes_.begin() + static_cast<long>(i));
            }
            return;
        }
    }

    void deliver(Node& n, const input_event& ev) {
        InputDevice* d = n.record;
        if (ev.type == EV_KEY) {
            for (size_t b = 0; b < n.buttons.size(); ++b)
                if (n.buttons[b] == ev.code) d->post(cookieOf(ButtonPage, static_cast<uint32_t>(b + 1)), ev.value ? 1 : 0);
            return;
        }
        if (ev.type != EV_ABS) return;
        switch (ev.code) {
        case ABS_X: d->post(cookieOf(GenericDesktopPage, XUsage), ev.value); break;
        case ABS_Y: d->post(cookieOf(GenericDesktopPage, YUsage), ev.value); break;
        case ABS_Z: d->post(cookieOf(GenericDesktopPage, ZUsage), ev.value); break;
        case ABS_RZ: d->post(cookieOf(GenericDesktopPage, RzUsage), ev.value); break;
        case ABS_HAT0X:
        case ABS_HAT0Y:
            (ev.code == ABS_HAT0X ? n.hatX : n.hatY) = ev.value;
            d->post(cookieOf(GenericDesktopPage, HatSwitchUsage), hatValue(n.hatX, n.hatY));
            break;
        default: break;
        }
    }

    std::string directory_;
    std::vector<Node> nodes_;
};

}  // namespace

std::unique_ptr<InputBackend> MakeEvdevBackend(const char* directory) {
    auto b = std::make_unique<EvdevBackend>(directory ? directory : "/dev/input");
    b->refresh();
    return b;
}

}  // namespace kaleon
