// Device objects: the device list and the abstractions attached to each device.
#include <kaleon/events/Input.h>

#include "events/KeyTable.h"

#include <kaleon/events/Abstraction.h>
#include <kaleon/platform/Frame.h>
#include <kaleon/platform/InputDevices.h>
#include <kaleon/platform/RunLoop.h>

#include "events/AbstractionGoingAway.h"
#include "platform/DevicesChanged.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using kaleon::InputDevice;
using kaleon::InputElement;

// Head of the one device list, linked through next. Device objects enter it in initHinterface and
// leave it in dealloc.
Hinterface* firstHinterface;
// While this is false, events stay in the queues of their device records.
static bool inputEnabled = true;
static NotificationClient* firstNotificationClient;

// The device objects of stand-in devices (InputDevice::standIn), which the list keeps after every
// other device object; and whether the device object being made is one.
static std::vector<Hinterface*> standIns;
// Set by initDevice around the superclass call, because initHinterface receives only an untyped
// record and must know where in the list to insert.
static bool makingStandIn;

static bool isStandIn(Hinterface* d) { return std::find(standIns.begin(), standIns.end(), d) != standIns.end(); }

KALEON_HOOK(InitInput, kaleon::InitInput);

// The base part shared by the device classes. Each of them registers its own initHinterface_ and
// reaches this one through initDevice.
KALEON_CLASS(Hinterface) {
    cls.ivar("thaDev", &Hinterface::thaDev)
        .ivar("identity", &Hinterface::identity)
        .ivar("devType", &Hinterface::devType)
        .ivar("found", &Hinterface::found)
        .ivar("next", &Hinterface::next)
        .ivar("Abs", &Hinterface::Abs)
        .method<&Hinterface::initHinterface>(initHinterface_)
        .method<&Hinterface::dealloc>(dealloc_)
        .method<&Hinterface::hasAbs>(hasAbs_)
        .method<&Hinterface::addAbs>(addAbs_)
        .method<&Hinterface::removeAbs>(removeAbs_);
}

Hinterface* Hinterface::initHinterface(void* record) {
    if (!sendSuper<Hinterface>(this, init_)) return nullptr;
    thaDev = record;
    // The record's address serves as the key by which HinterfaceForIdentity finds this object
    // again.
    identity = reinterpret_cast<intptr_t>(record);
    next = nullptr;
    // Starts true so that the scan which makes the device does not release it in its closing
    // sweep.
    found = true;
    Abs = nullptr;

    // Offer the device to the abstractions that exist; the first to move onto it ends the offer.
    bool taken = false;
    // This object is not in the list yet, so it is never offered to its own abstractions. The walk
    // must stop at a taker: once an abstraction has moved, its next belongs to another list.
    for (Hinterface* d = firstHinterface; d && !taken; d = d->next)
        for (Abstraction* a = d->Abs; a && !taken; a = a->next) taken = send(a, NewDeviceNotification_, this);
    // The needed classes hear of the device only when no existing abstraction took it, and then
    // all of them do, since this loop has no early end.
    if (!taken)
        for (AbstractionNeed* n = Needs; n; n = n->next) send(n->needed, NewDeviceNotification_, this);
    kaleon::GiveTypeHookedReceptors(this);

    // At the end of the list; a device of the machine goes before the first stand-in.
    Hinterface** at = &firstHinterface;
    if (makingStandIn) standIns.push_back(this);
    while (*at && (makingStandIn || !isStandIn(*at))) at = &(*at)->next;
    next = *at;
    *at = this;
    // Clients are told once the device is linked, so one that walks the list from its callback
    // finds it. The device's queue is not started until initDevice resumes.
    for (NotificationClient* c = firstNotificationClient; c; c = c->next)
        send(c->recipiant, NewDeviceNotification_, this);
    return this;
}

void Hinterface::dealloc() {
    for (Abstraction* a = Abs; a;) {
        // An abstraction that moves to another device gets a new next from addAbs, so the link is
        // saved before the message.
        Abstraction* following = a->next;
        send(a, FindNewHome_);
        a = following;
    }
    // An abstraction that stayed must not keep a pointer to a device that is gone.
    for (Abstraction* a = Abs; a; a = a->next) a->device = nullptr;
    Abs = nullptr;
    // Runs after the abstractions have been dealt with, so the device is still listed while they
    // look for a home.
    for (Hinterface** at = &firstHinterface; *at; at = &(*at)->next) {
        if (*at != this) continue;
        *at = next;
        break;
    }
    std::erase(standIns, this);
    // Clients hear of the departure when the device is off the list but its fields are still
    // readable; the superclass frees it only afterwards.
    for (NotificationClient* c = firstNotificationClient; c; c = c->next)
        send(c->recipiant, LeavingDeviceNotification_, this);
    sendSuper<Hinterface>(this, dealloc_);
}

Abstraction* Hinterface::hasAbs(Class cls) {
    for (Abstraction* a = Abs; a; a = a->next) {
        // A subclass of cls also counts as a match. need_ then goes to the class that was asked
        // for, not to the class of the abstraction found; a miss sends nothing.
        if (!a->isKindOfClass(cls)) continue;
        send(cls, need_);
        return a;
    }
    return nullptr;
}

// The newest abstraction goes to the front, so hasAbs meets it first. The old next of a is
// overwritten, so a must have left any other device's list before this call.
void Hinterface::addAbs(Abstraction* a) {
    if (!a) return;
    a->next = Abs;
    Abs = a;
    a->device = this;
}

void Hinterface::removeAbs(Abstraction* a) {
    if (!a) return;
    bool attached = false;
    for (Abstraction** at = &Abs; *at; at = &(*at)->next) {
        if (*at != a) continue;
        *at = a->next;
        attached = true;
        break;
    }
    // A stranger is only reported, and its link and device are cleared all the same. Call this on
    // the device that really holds a, or the list it does belong to is cut at a.
    if (!attached) std::printf("The Abstraction wasn't in the Hinterface.\n");
    a->next = nullptr;
    a->device = nullptr;
}

// [SECTION] Device classes -------------------------------------------------------------------

namespace {

// Starts the device's queue, its events delivered to DeviceEventCallback.
void queueDevice(InputDevice* d) {
    // Events from before the device object existed are dropped, and the queue runs only if the
    // device is present.
    d->queue.clear();
    d->queued = d->present;
    d->callback = kaleon::DeviceEventCallback;
}

// Ties a control's usage name to two fields of a device class. Offsets in place of member pointers
// let one untyped loop serve both Mouse and GamePad.
struct Slot {
    const char* name;
    size_t element, cookie;  // offsets of the two fields
};

template <class T>
void pokeSlots(T* self, InputElement* e, const Slot* slots, size_t count) {
    std::string name = kaleon::UsageName(e->usagePage, e->usage);
    for (size_t i = 0; i < count; ++i) {
        // The loop does not stop at a match, and a second element with the same name overwrites
        // the first. An element named "Button #3" fills Button3 with its address and Button3C with
        // its cookie; a name not in the table changes nothing.
        if (name != slots[i].name) continue;
        char* base = reinterpret_cast<char*>(self);
        *reinterpret_cast<void**>(base + slots[i].element) = e;
        *reinterpret_cast<intptr_t*>(base + slots[i].cookie) = e->cookie;
    }
}

// Relies on each element field having a twin for its cookie with C added to the name. For button
// 3, the macros give the text "Button #3" and the offsets of Button3 and Button3C.
#define KALEON_SLOT(T, name, text) Slot{text, offsetof(T, name), offsetof(T, name##C)}
#define KALEON_BUTTON_SLOT(T, n) KALEON_SLOT(T, Button##n, "Button #" #n)

// The texts must equal what UsageName answers, character for character; a control missing here is
// never recorded in the object.
const Slot mouseSlots[] = {
    KALEON_SLOT(Mouse, Xaxis, "X-Axis"), KALEON_SLOT(Mouse, Yaxis, "Y-Axis"), KALEON_BUTTON_SLOT(Mouse, 1),
    KALEON_BUTTON_SLOT(Mouse, 2),        KALEON_BUTTON_SLOT(Mouse, 3),        KALEON_BUTTON_SLOT(Mouse, 4),
    KALEON_BUTTON_SLOT(Mouse, 5),        KALEON_SLOT(Mouse, Wheel, "Wheel"),
};

const Slot padSlots[] = {
    KALEON_SLOT(GamePad, Xaxis, "X-Axis"),  KALEON_SLOT(GamePad, Yaxis, "Y-Axis"),
    KALEON_SLOT(GamePad, Zaxis, "Z-Axis"),  KALEON_SLOT(GamePad, Zrot, "Z-Rotation"),
    KALEON_BUTTON_SLOT(GamePad, 1),         KALEON_BUTTON_SLOT(GamePad, 2),
    KALEON_BUTTON_SLOT(GamePad, 3),         KALEON_BUTTON_SLOT(GamePad, 4),
    KALEON_BUTTON_SLOT(GamePad, 5),         KALEON_BUTTON_SLOT(GamePad, 6),
    KALEON_BUTTON_SLOT(GamePad, 7),         KALEON_BUTTON_SLOT(GamePad, 8),
    KALEON_BUTTON_SLOT(GamePad, 9),         KALEON_BUTTON_SLOT(GamePad, 10),
    KALEON_BUTTON_SLOT(GamePad, 11),        KALEON_BUTTON_SLOT(GamePad, 12),
    KALEON_SLOT(GamePad, Hatswitch, "Hatswitch"),
};

// Device objects are made only for records of the device layer; anything else is refused.
InputDevice* deviceRecord(void* record) { return static_cast<InputDevice*>(record); }

// Zeroes everything from firstField to the end of the object. firstField must be the first field
// the subclass declares: fields before it keep their values, among them the devType just set, and
// a new field placed ahead of it would not be cleared.
template <class T>
void clearFrom(T* self, void* firstField) {
    char* end = reinterpret_cast<char*>(self) + sizeof(T);
    std::memset(firstField, 0, static_cast<size_t>(end - static_cast<char*>(firstField)));
}

}  // namespace

KALEON_CLASS(Mouse) {
    cls.ivar("Xaxis", &Mouse::Xaxis).ivar("XaxisC", &Mouse::XaxisC)
        .ivar("Yaxis", &Mouse::Yaxis).ivar("YaxisC", &Mouse::YaxisC)
        .ivar("Button1", &Mouse::Button1).ivar("Button1C", &Mouse::Button1C)
        .ivar("Button2", &Mouse::Button2).ivar("Button2C", &Mouse::Button2C)
        .ivar("Button3", &Mouse::Button3).ivar("Button3C", &Mouse::Button3C)
        .ivar("Button4", &Mouse::Button4).ivar("Button4C", &Mouse::Button4C)
        .ivar("Button5", &Mouse::Button5).ivar("Button5C", &Mouse::Button5C)
        .ivar("Wheel", &Mouse::Wheel).ivar("WheelC", &Mouse::WheelC)
        .method<&Mouse::initHinterface>(initHinterface_)
        .method<&Mouse::pokeTree>(pokeTree_);
}

// Expands to two chained ivar calls, so it can stand only in the middle of a registration chain.
#define KALEON_PAD_BUTTON(n) .ivar("Button" #n, &GamePad::Button##n).ivar("Button" #n "C", &GamePad::Button##n##C)

KALEON_CLASS(GamePad) {
    cls.ivar("Xaxis", &GamePad::Xaxis).ivar("XaxisC", &GamePad::XaxisC)
        .ivar("Yaxis", &GamePad::Yaxis).ivar("YaxisC", &GamePad::YaxisC)
        .ivar("Zaxis", &GamePad::Zaxis).ivar("ZaxisC", &GamePad::ZaxisC)
        .ivar("Zrot", &GamePad::Zrot).ivar("ZrotC", &GamePad::ZrotC)
        KALEON_PAD_BUTTON(1) KALEON_PAD_BUTTON(2) KALEON_PAD_BUTTON(3) KALEON_PAD_BUTTON(4)
        KALEON_PAD_BUTTON(5) KALEON_PAD_BUTTON(6) KALEON_PAD_BUTTON(7) KALEON_PAD_BUTTON(8)
        KALEON_PAD_BUTTON(9) KALEON_PAD_BUTTON(10) KALEON_PAD_BUTTON(11) KALEON_PAD_BUTTON(12)
        .ivar("Hatswitch", &GamePad::Hatswitch).ivar("HatswitchC", &GamePad::HatswitchC)
        .method<&GamePad::initHinterface>(initHinterface_)
        .method<&GamePad::pokeTree>(pokeTree_);
}

// Unlike the other two classes, this one keeps only cookies, in arrays that each cover a run of
// consecutive key usages. KeyCookieSlot knows which array serves which run.
KALEON_CLASS(Keyboard) {
    cls.ivar("CookieAZ", &Keyboard::CookieAZ)
        .ivar("Cookie09", &Keyboard::Cookie09)
        .ivar("CookieMain", &Keyboard::CookieMain)
        .ivar("CookieF1", &Keyboard::CookieF1)
        .ivar("CookieSecond", &Keyboard::CookieSecond)
        .ivar("CookieDir", &Keyboard::CookieDir)
        .ivar("CookieKeyP1", &Keyboard::CookieKeyP1)
        .ivar("CookieKeyP09", &Keyboard::CookieKeyP09)
        .ivar("CookieKeyP2", &Keyboard::CookieKeyP2)
        .ivar("CookieF2", &Keyboard::CookieF2)
        .ivar("CookieMod", &Keyboard::CookieMod)
        .ivar("Control", &Keyboard::Control)
        .ivar("Shift", &Keyboard::Shift)
        .ivar("Alt", &Keyboard::Alt)
        .ivar("GUI", &Keyboard::GUI)
        .method<&Keyboard::initHinterface>(initHinterface_)
        .method<&Keyboard::pokeTree>(pokeTree_);
}

// Each device class: its type, empty slots, the element tree poked, then the base part and the
// queue started.
template <class T>
static Hinterface* initDevice(T* self, void* record, int32_t type, void* firstSlot) {
    InputDevice* d = deviceRecord(record);
    self->devType = type;
    // Slots are emptied and then filled before the superclass runs, because that call offers the
    // device to abstractions, and they must find the cookies in place. A control the device lacks
    // stays at zero.
    clearFrom(self, firstSlot);
    if (d && d->elements) send(self, pokeTree_, static_cast<void*>(d->elements));
    makingStandIn = d && d->standIn;
    Hinterface* made = sendSuper<T>(self, initHinterface_, record);
    makingStandIn = false;
    if (!made) return nullptr;
    // Comes last, so that events start to flow only when the object is complete and in the list,
    // where DeviceEventCallback looks for it.
    if (d) queueDevice(d);
    return self;
}

Hinterface* Mouse::initHinterface(void* record) { return initDevice(this, record, kaleon::MouseDevice, &Xaxis); }
Hinterface* GamePad::initHinterface(void* record) { return initDevice(this, record, kaleon::GamePadDevice, &Xaxis); }
// CookieAZ plays the part Xaxis plays for the other two: clearing starts there.
Hinterface* Keyboard::initHinterface(void* record) {
    return initDevice(this, record, kaleon::KeyboardDevice, &CookieAZ);
}

void Mouse::pokeTree(void* element) {
    auto* e = static_cast<InputElement*>(element);
    if (!e) return;
    pokeSlots(this, e, mouseSlots, std::size(mouseSlots));
    // Siblings are visited before children, and pokeSlots overwrites, so among elements with the
    // same name the one visited last keeps the slot.
    if (e->sibling) pokeTree(e->sibling);
    if (e->child) pokeTree(e->child);
}

void GamePad::pokeTree(void* element) {
    auto* e = static_cast<InputElement*>(element);
    if (!e) return;
    pokeSlots(this, e, padSlots, std::size(padSlots));
    if (e->sibling) pokeTree(e->sibling);
    if (e->child) pokeTree(e->child);
}

// The usages 0x04 - 0x6A and 0xE0 - 0xE7, in the arrays of Keyboard, in ascending order.
intptr_t* kaleon::KeyCookieSlot(Keyboard* k, uint32_t usage) {
    // The answer points into k itself and is valid only as long as k is. Writing through it is how
    // pokeTree fills the arrays.
    if (!k) return nullptr;
    const struct {
        uint32_t first;
        intptr_t* slots;
        uint32_t count;
    } groups[] = {
        {0x04, k->CookieAZ, 26},    {0x1E, k->Cookie09, 10},     {0x28, k->CookieMain, 17}, {0x3A, k->CookieF1, 12},
        {0x46, k->CookieSecond, 9}, {0x4F, k->CookieDir, 4},     {0x53, k->CookieKeyP1, 6}, {0x59, k->CookieKeyP09, 10},
        {0x63, k->CookieKeyP2, 5},  {0x68, k->CookieF2, 3},      {0xE0, k->CookieMod, 8},
    };
    // Usage 0x1F falls in the group that starts at 0x1E and gives Cookie09[1]. CookieMain ends at
    // 0x38 and CookieF1 starts at 0x3A, so 0x39 has no slot and gives null, as does 0x6B. Each
    // count must match the length of its array, or the index runs past it.
    for (const auto& g : groups)
        if (usage >= g.first && usage < g.first + g.count) return &g.slots[usage - g.first];
    return nullptr;
}

int32_t kaleon::KeyUsageOfCookie(Keyboard* k, intptr_t cookie) {
    // Cookie 0 is turned away first: slots of keys the keyboard lacks hold 0 and would match.
    // Answering 0 for failure is unambiguous, since the first usage with a slot is 0x04.
    if (!k || !cookie) return 0;
    for (uint32_t usage = 0; usage <= 0xFF; ++usage)
        if (intptr_t* slot = KeyCookieSlot(k, usage); slot && *slot == cookie) return static_cast<int32_t>(usage);
    return 0;
}

void Keyboard::pokeTree(void* element) {
    auto* e = static_cast<InputElement*>(element);
    if (!e) return;
    // The same usage numbers mean other things on other pages, so only the keyboard page may write
    // a slot. Keys without one are passed over.
    if (e->usagePage == kaleon::KeyboardPage)
        if (intptr_t* slot = kaleon::KeyCookieSlot(this, e->usage)) *slot = e->cookie;
    if (e->sibling) pokeTree(e->sibling);
    if (e->child) pokeTree(e->child);
}

// [SECTION] Notification clients -------------------------------------------------------------

KALEON_CLASS(NotificationClient) {
    cls.ivar("recipiant", &NotificationClient::recipiant)
        .ivar("next", &NotificationClient::next)
        .method<&NotificationClient::initNC>(initNC_)
        .method<&NotificationClient::dealloc>(dealloc_);
}

// Making a client is what registers it. It goes to the front, so the newest is told first, and it
// hears only of later arrivals and departures. The recipient is not retained and must outlive the
// client.
NotificationClient* NotificationClient::initNC(id recipient) {
    if (!sendSuper<NotificationClient>(this, init_)) return nullptr;
    recipiant = recipient;
    next = firstNotificationClient;
    firstNotificationClient = this;
    return this;
}

void NotificationClient::dealloc() {
    bool listed = false;
    // Leaving the list here keeps later notices from reaching a freed client. One that is not
    // listed is only reported, and the release goes on.
    for (NotificationClient** at = &firstNotificationClient; *at; at = &(*at)->next) {
        if (*at != this) continue;
        *at = next;
        listed = true;
        break;
    }
    if (!listed) std::printf("not in here\n");
    sendSuper<NotificationClient>(this, dealloc_);
}

// [SECTION] Functions ------------------------------------------------------------------------

int32_t KeyEventToChar(int32_t u, int32_t shift) {
    // Letters turn to capitals for any nonzero shift, the other shifted keys only when shift is
    // exactly 1.
    bool s = shift == 1;
    if (u >= 0x04 && u <= 0x1D) return (shift ? 'A' : 'a') + (u - 0x04);
    // Usage 0x1F is one past the start: with shift it picks '@' from the string, without it gives
    // '1' + 1, which is '2'. The 0 key follows 9 in usage order but '0' comes before '1' in the
    // character set, so it has its own case below.
    if (u >= 0x1E && u <= 0x26) return s ? "!@#$%^&*("[u - 0x1E] : '1' + (u - 0x1E);
    // The keypad ignores shift: 0x5B gives '1' + 2, which is '3'.
    if (u >= 0x59 && u <= 0x61) return '1' + (u - 0x59);
    switch (u) {
    case 0x27: return s ? ')' : '0';
    case 0x2C: return ' ';
    case 0x2D: return s ? '_' : '-';
    case 0x2E: return s ? '+' : '=';
    case 0x2F: return s ? '{' : '[';
    case 0x30: return s ? '}' : ']';
    case 0x31: return s ? '|' : '\\';
    case 0x33: return s ? ':' : ';';
    case 0x34: return s ? '"' : '\'';
    case 0x35: return s ? '~' : '`';
    case 0x36: return s ? '<' : ',';
    case 0x37: return s ? '>' : '.';
    case 0x38: return s ? '?' : '/';
    case 0x54: return '/';
    case 0x55: return '*';
    case 0x56: return '-';
    case 0x57: return '+';
    case 0x62: return '0';
    case 0x63: return '.';
    case 0x67: return '=';
    // Zero means the key yields no character, as for 0x28.
    default: return 0;
    }
}

void SetInputEnable(bool enable) {
    bool was = inputEnabled;
    // Must be set before the queues are emptied, since DeviceEventCallback returns at once while
    // input is off. Enabling input that is already on delivers nothing.
    inputEnabled = enable;
    // Events that waited while input was off are delivered now, in order.
    if (enable && !was)
        for (kaleon::InputBackend* b : kaleon::InputBackends())
            for (InputDevice* d : b->devices())
                if (!d->queue.empty()) kaleon::DeviceEventCallback(d);
}

// Walks the devices of one type: pass null to start, then the last answer to go on. In a list of
// mouse, keyboard, mouse, passing the first mouse gives the second, and passing that gives null.
Hinterface* GetDevicesOfType(int32_t type, Hinterface* previous) {
    Hinterface* d = firstHinterface;
    if (previous) {
        while (d && d != previous) d = d->next;
        // A previous that has left the list ends the walk instead of starting it over. It is only
        // compared, so an outdated pointer is never followed.
        if (!d) return nullptr;
        d = d->next;
    }
    while (d && d->devType != type) d = d->next;
    return d;
}

bool kaleon::IsStandIn(Hinterface* device) { return device && isStandIn(device); }

// Compares addresses and never reads the record, so it also tells whether a record has a device
// object at this moment.
Hinterface* kaleon::HinterfaceForIdentity(intptr_t identity) {
    for (Hinterface* d = firstHinterface; d; d = d->next)
        if (d->identity == identity) return d;
    return nullptr;
}

void kaleon::ClearFoundFlags() {
    for (Hinterface* d = firstHinterface; d; d = d->next) d->found = false;
}

void kaleon::ScanDevices() {
    // A mark and sweep: flags are cleared, each record still reported marks its object or makes
    // one, and the loop at the end releases what stayed unmarked.
    ClearFoundFlags();
    for (InputBackend* b : InputBackends()) b->refresh();
    // The devices of the machine are made first, then the stand-ins.
    for (bool standIn : {false, true}) {
        for (InputBackend* b : InputBackends()) {
            for (InputDevice* d : b->devices()) {
                if (d->standIn != standIn) continue;
                // The record's address is the identity, so a backend must keep a record at one
                // address for as long as its device stays. At a new address it counts as another
                // device.
                if (Hinterface* known = HinterfaceForIdentity(reinterpret_cast<intptr_t>(d))) {
                    known->found = true;
                    continue;
                }
                std::string name = UsageName(d->usagePage, d->usage);
                if (name.size() > 255) {
                    // A name this long is not one of ours: the device is left out, the program goes on.
                    std::printf("ERROR Interfaces: iname is > 255.\n");
                    continue;
                }
                Hinterface* made = nullptr;
                // Joysticks share the GamePad class. Any other name leaves made null, so the
                // record gets no object and is looked at again in the next scan.
                if (name == "GamePad" || name == "Joystick") made = kaleon::alloc<GamePad>();
                else if (name == "Keyboard") made = kaleon::alloc<Keyboard>();
                else if (name == "Mouse") made = kaleon::alloc<Mouse>();
                // The object links itself into the list during this call, so the answer is not
                // kept. The reference from alloc stands for its place in the list until the sweep
                // gives it up.
                if (made) send(made, initHinterface_, static_cast<void*>(d));
            }
        }
    }
    for (Hinterface* d = firstHinterface; d;) {
        // Read before the release, because dealloc takes d off the list and frees it.
        Hinterface* following = d->next;
        if (!d->found) send(d, release_);
        d = following;
    }
}

void kaleon::DeviceEventCallback(InputDevice* record) {
    // Returning before the queue is touched is what makes events wait while input is off;
    // SetInputEnable calls back here for them.
    if (!record || !inputEnabled) return;
    // The callbacks get a pool of their own, so what they autorelease is freed at the end of this
    // batch. Every path from here must reach the last two lines, or pool keeps naming the inner
    // one.
    NSAutoreleasePool* outer = pool;
    pool = kaleon::make<NSAutoreleasePool>();
    Hinterface* device = HinterfaceForIdentity(reinterpret_cast<intptr_t>(record));
    while (!record->queue.empty()) {
        // Copied and removed before dispatch, so a callback that leads back into this function
        // cannot deliver the same event twice.
        InputEvent e = record->queue.front();
        record->queue.pop_front();
        // Without a device object the event is dropped, but the queue is still emptied.
        if (device) DispatchDeviceEvent(device, e.cookie, e.value);
        // A callback may have released the device object (or disabled input) meanwhile.
        device = HinterfaceForIdentity(reinterpret_cast<intptr_t>(record));
        // The events not yet handled stay queued, in order, until input is enabled again.
        if (!inputEnabled) break;
    }
    send(pool, release_);
    pool = outer;
}

namespace {
// The device objects follow the device layer at once when it reports a change.
const bool scanOnChange = (kaleon::AddDevicesChangedHook([] { kaleon::ScanDevices(); }), true);
}  // namespace

void kaleon::InitInput() {
    InputBackends();
    // The first scan is called directly, so the devices are in the list when this returns. Later
    // scans, from the timer or the change hook, can repeat freely: when nothing has changed they
    // make and release no objects.
    ScanDevices();
    RunLoop::main().addTimer(0.0, 2.0, [] { ScanDevices(); });
}
