// Mice and keyboards through X Input 2 raw events: one device per slave pointer and slave
// keyboard, on a connection of its own so the window's event handling never sees these events.
#include <kaleon/platform/InputDevices.h>

#include "platform/DeviceKinds.h"
#include "platform/DevicesChanged.h"
#include "platform/PointerMotion.h"
#include <kaleon/platform/RunLoop.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <libevdev/libevdev.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace kaleon {

namespace {

// Packs both numbers into one value: page 7 with usage 4 gives 0x70004. makeMouse() and
// makeKeyboard() label their elements with it and handleRaw() posts to the same labels, so both
// sides have to build them here.
intptr_t cookieOf(uint32_t page, uint32_t usage) { return static_cast<intptr_t>(page) << 16 | usage; }

// Linux key codes (X key code - 8) to usages of the keyboard page; 0 where there is none.
uint32_t keyUsage(unsigned linuxCode) {
    // The key code is the index, so a key without a usage needs its 0; dropping an entry would
    // shift the keys after it.
    static const uint8_t table[128] = {
        0,    0x29, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2D, 0x2E, 0x2A, 0x2B,  // 0-15
        0x14, 0x1A, 0x08, 0x15, 0x17, 0x1C, 0x18, 0x0C, 0x12, 0x13, 0x2F, 0x30, 0x28, 0xE0, 0x04, 0x16,  // 16-31
        0x07, 0x09, 0x0A, 0x0B, 0x0D, 0x0E, 0x0F, 0x33, 0x34, 0x35, 0xE1, 0x31, 0x1D, 0x1B, 0x06, 0x19,  // 32-47
        0x05, 0x11, 0x10, 0x36, 0x37, 0x38, 0xE5, 0x55, 0xE2, 0x2C, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E,  // 48-63
        0x3F, 0x40, 0x41, 0x42, 0x43, 0x53, 0x47, 0x5F, 0x60, 0x61, 0x56, 0x5C, 0x5D, 0x5E, 0x57, 0x59,  // 64-79
        0x5A, 0x5B, 0x62, 0x63, 0,    0,    0x64, 0x44, 0x45, 0,    0,    0,    0,    0,    0,    0,     // 80-95
        0x58, 0xE4, 0x54, 0x46, 0xE6, 0,    0x4A, 0x52, 0x4B, 0x50, 0x4F, 0x4D, 0x51, 0x4E, 0x49, 0x4C,  // 96-111
        0,    0,    0,    0,    0x66, 0x67, 0,    0x48, 0,    0,    0,    0,    0,    0xE3, 0xE7, 0x65,  // 112-127
    };
    if (linuxCode < 128) return table[linuxCode];
    // These codes lie past the table and run in step with the usages: 184 gives 0x69. The last,
    // 0x6A, is also where makeKeyboard() ends its first range.
    if (linuxCode >= 183 && linuxCode <= 185) return 0x68 + (linuxCode - 183);  // F13 - F15
    return 0;
}

// X buttons to the buttons of the pointer: left, right, middle, back, forward.
uint32_t buttonUsage(int xButton) {
    // 2 and 3 change places because X counts the middle button second. handleRaw() takes 4 and 5
    // for the wheel before asking here; 6 and 7 give 0 and are dropped.
    switch (xButton) {
    case 1: return 1;
    case 3: return 2;
    case 2: return 3;
    case 8: return 4;
    case 9: return 5;
    default: return 0;
    }
}

// Keeps byId_ in step with the server's slave devices and turns their raw events into posts on the
// matching InputDevice. start() connects and makes the first scan; after that the run loop calls
// readEvents(), which rescans on a hierarchy change and hands other events to handleRaw().
class XInputBackend : public InputBackend {
public:
    // The watch goes first because its callbacks use display_. A start() that failed part way
    // leaves watch_ at 0 and perhaps display_ null, hence both checks.
    ~XInputBackend() override {
        if (watch_) RunLoop::main().removeWatch(watch_);
        if (display_) XCloseDisplay(display_);
    }

    bool start(const char* name) {
        display_ = XOpenDisplay(name);
        if (!display_) return false;
        int event, error;
        if (!XQueryExtension(display_, "XInputExtension", &opcode_, &event, &error)) return false;
        int major = 2, minor = 2;
        // The call writes the version agreed with the server back into major and minor. Version
        // 2.0 is refused: only from 2.1 on do raw events also arrive while another client holds a
        // grab.
        if (XIQueryVersion(display_, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) return false;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawButtonRelease);
        XISetMask(bits, XI_RawMotion);
        XISetMask(bits, XI_HierarchyChanged);
        XIEventMask mask{XIAllDevices, static_cast<int>(sizeof bits), bits};
        // Selected before the first scan, so that a device plugged in while refresh() runs still
        // raises a hierarchy event and is picked up by a later scan.
        XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
        XSync(display_, False);
        refresh();
        // Waiting for a reply can pull events into Xlib's own queue, where the descriptor no
        // longer shows them. The second callback reports those, or they would lie there until the
        // next input.
        watch_ = RunLoop::main().addWatch(
            ConnectionNumber(display_), [this] { readEvents(); }, [this] { return XPending(display_) > 0; });
        return true;
    }

    // Builds a new id map beside the old one, carries over the objects of unchanged devices, and
    // then removes the old objects that found no place in it.
    void refresh() override {
        if (!display_) return;
        std::map<int, InputDevice*> still;
        int count = 0;
        XIDeviceInfo* info = XIQueryDevice(display_, XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            const XIDeviceInfo& x = info[i];
            // A master device repeats the input of its slaves, so taking masters too would count a
            // movement twice.
            if (x.use != XISlavePointer && x.use != XISlaveKeyboard) continue;
            if (!x.enabled) continue;
            bool pointer = x.use == XISlavePointer;
            auto known = byId_.find(x.deviceid);
            // The server can give a freed id to another device, so a matching id is not enough:
            // the name has to agree as well.
            if (known != byId_.end() && known->second->present && known->second->product == x.name) {
                still[x.deviceid] = known->second;
                continue;
            }
            // Null stands for codes that could not be read, which is not the same as a device that
            // was read and has no keys.
            if (!pointer && !IsTypingKeyboard(x.name, keyCodes(x.deviceid) ? &keys_ : nullptr)) continue;
            InputDevice* d = pointer ? makeMouse(x.name) : makeKeyboard(x.name);
            d->standIn = isXTest(x);
            if (pointer) describeAxes(x);
            still[x.deviceid] = d;
        }
        if (info) XIFreeDeviceInfo(info);
        // Comparing the objects as well as the ids catches an id that now belongs to a newly made
        // device.
        for (auto& [deviceId, d] : byId_) {
            auto s = still.find(deviceId);
            if (s == still.end() || s->second != d) remove(d);
        }
        byId_ = std::move(still);
    }

private:
    // The server's XTEST devices carry the property "XTEST Device"; an older server's only by name.
    bool isXTest(const XIDeviceInfo& x) {
        // True asks only for an atom that exists already. None therefore means that no device can
        // carry the property, and the name decides.
        Atom xtest = XInternAtom(display_, "XTEST Device", True);
        if (xtest != None) {
            int n = 0;
            Atom* props = XIListProperties(display_, x.deviceid, &n);
            bool has = props && std::find(props, props + n, xtest) != props + n;
            if (props) XFree(props);
            if (has) return true;
        }
        return std::strstr(x.name, "XTEST") != nullptr;
    }

    // The key codes of the device's event node into keys_, when the server names a node that
    // can be read.
    bool keyCodes(int deviceId) {
        keys_.clear();
        Atom node = XInternAtom(display_, "Device Node", True);
        if (node == None) return false;
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        // The length counts 32-bit units, so 1024 allows a path of up to 4096 bytes.
        if (XIGetProperty(display_, deviceId, node, 0, 1024, False, XA_STRING, &type, &format, &items, &after,
                          &data) != Success || !data)
            return false;
        std::string path(reinterpret_cast<char*>(data), items);
        XFree(data);
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        libevdev* dev = nullptr;
        bool read = libevdev_new_from_fd(fd, &dev) == 0;
        if (read)
            for (unsigned code = 0; code < KEY_CNT; ++code)
                if (libevdev_has_event_code(dev, EV_KEY, code)) keys_.push_back(code);
        // libevdev does not own the descriptor, so freeing the object leaves it open and it is
        // closed separately.
        if (dev) libevdev_free(dev);
        ::close(fd);
        return read;
    }

    // The motion of the pointer's x and y axes: relative, or absolute over a range that spans the
    // screen.
    void describeAxes(const XIDeviceInfo& x) {
        PointerMotion& m = motion_[x.deviceid];
        const Screen* screen = DefaultScreenOfDisplay(display_);
        // Both axes start again as relative, so that one without a valuator class does not keep
        // what an earlier device with this id had.
        for (int axis = 0; axis < PointerMotion::kAxes; ++axis) m.setAxis(axis, {});
        for (int c = 0; c < x.num_classes; ++c) {
            if (x.classes[c]->type != XIValuatorClass) continue;
            auto* v = reinterpret_cast<const XIValuatorClassInfo*>(x.classes[c]);
            if (v->number < 0 || v->number >= PointerMotion::kAxes) continue;
            // With a range of 0 to 4000 on a screen 2000 pixels wide, a raw change of 6 becomes a
            // motion of 3.
            m.setAxis(v->number, {v->mode == XIModeAbsolute, v->min, v->max,
                                  double(v->number == 0 ? WidthOfScreen(screen) : HeightOfScreen(screen))});
        }
    }

    InputDevice* makeMouse(const char* name) {
        InputDevice* d = add(GenericDesktopPage, MouseUsage, name);
        InputElement* pointer = d->addElement(GenericDesktopPage, PointerUsage, cookieOf(GenericDesktopPage, PointerUsage));
        d->addElement(GenericDesktopPage, XUsage, cookieOf(GenericDesktopPage, XUsage), pointer);
        d->addElement(GenericDesktopPage, YUsage, cookieOf(GenericDesktopPage, YUsage), pointer);
        // One element for each result buttonUsage() can give besides 0.
        for (uint32_t b = 1; b <= 5; ++b) d->addElement(ButtonPage, b, cookieOf(ButtonPage, b));
        d->addElement(GenericDesktopPage, WheelUsage, cookieOf(GenericDesktopPage, WheelUsage));
        return d;
    }
    InputDevice* makeKeyboard(const char* name) {
        InputDevice* d = add(GenericDesktopPage, KeyboardUsage, name);
        // The two ranges cover every usage keyUsage() can return, whichever keys the device really
        // has, so a posted key has its element.
        for (uint32_t u = 0x04; u <= 0x6A; ++u) d->addElement(KeyboardPage, u, cookieOf(KeyboardPage, u));
        for (uint32_t u = 0xE0; u <= 0xE7; ++u) d->addElement(KeyboardPage, u, cookieOf(KeyboardPage, u));
        return d;
    }

    void readEvents() {
        while (display_ && XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            XGenericEventCookie* c = &e.xcookie;
            // c->data is valid only after XGetEventData succeeds, and only then is there something
            // to free; skipped events need no XFreeEventData.
            if (c->type != GenericEvent || c->extension != opcode_ || !XGetEventData(display_, c)) continue;
            if (c->evtype == XI_HierarchyChanged) {
                // Devices came or went: the device objects follow now rather than at the next scan.
                refresh();
                DevicesChanged();
            } else {
                handleRaw(static_cast<XIRawEvent*>(c->data), c->evtype);
            }
            XFreeEventData(display_, c);
        }
    }

    void handleRaw(const XIRawEvent* r, int type) {
        // An unknown id is normal: events of master devices arrive too, and so do those of
        // keyboards that refresh() turned down.
        auto found = byId_.find(r->deviceid);
        if (found == byId_.end()) return;
        InputDevice* d = found->second;
        switch (type) {
        case XI_RawKeyPress:
        case XI_RawKeyRelease:
            // X key codes start at 8, so code 38 is Linux code 30; a smaller one would wrap around
            // in the unsigned conversion.
            if (r->detail < 8) return;
            if (uint32_t u = keyUsage(static_cast<unsigned>(r->detail - 8)))
                d->post(cookieOf(KeyboardPage, u), type == XI_RawKeyPress ? 1 : 0);
            return;
        case XI_RawButtonPress:
        case XI_RawButtonRelease:
            if (r->detail >= 4 && r->detail <= 5) {
                // A wheel notch arrives as a press and a release. Only the press is posted, or
                // each notch would count twice.
                if (type == XI_RawButtonPress) d->post(cookieOf(GenericDesktopPage, WheelUsage), r->detail == 4 ? 1 : -1);
            } else if (uint32_t b = buttonUsage(r->detail)) {
                d->post(cookieOf(ButtonPage, b), type == XI_RawButtonPress ? 1 : 0);
            }
            return;
        case XI_RawMotion: {
            PointerMotion& m = motion_[r->deviceid];
            const double* value = r->raw_values;
            for (int axis = 0; axis < r->valuators.mask_len * 8; ++axis) {
                if (!XIMaskIsSet(r->valuators.mask, axis)) continue;
                // raw_values is packed: it holds numbers only for the axes set in the mask. The
                // pointer therefore moves on before an axis is passed over; with bits 0 and 3 set,
                // the second number belongs to axis 3.
                double v = *value++;
                if (axis >= PointerMotion::kAxes) continue;
                // Nothing is posted until a whole unit has gathered: three relative motions of 0.4
                // give 0, 0 and 1, and about 0.2 stays pending.
                if (int32_t step = m.step(axis, v))
                    d->post(cookieOf(GenericDesktopPage, axis == 0 ? XUsage : YUsage), step);
            }
            return;
        }
        default: return;
        }
    }

    Display* display_ = nullptr;
    int opcode_ = 0;
    int watch_ = 0;
    std::map<int, InputDevice*> byId_;
    std::map<int, PointerMotion> motion_;  // by device id, for the pointers
    // Scratch space that keyCodes() clears and fills anew for each keyboard it examines.
    std::vector<unsigned> keys_;
};

}  // namespace

// Null when the display cannot be opened or lacks XInput 2.1; the half-started backend closes its
// own connection as it goes.
std::unique_ptr<InputBackend> MakeXInputBackend(const char* displayName) {
    auto b = std::make_unique<XInputBackend>();
    if (!b->start(displayName)) return nullptr;
    return b;
}

}  // namespace kaleon
