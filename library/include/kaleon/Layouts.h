// The layouts of the library's exported classes: each class's name, size, alignment and the
// offsets of its variables, as one fingerprint a class. The library and every module compute the
// table from the headers they were compiled with; the loader refuses a module whose table differs
// from the library's (a module built against another layout would read and write the wrong bytes).
//
// A class's row lists every variable it declares, in declared order; a class declaring none has
// a size row. A new library class, or a new variable of one, gets its row here (the loader's tests
// check the rows against the registered variables).
#pragma once

#include <kaleon/events/Abstraction.h>
#include <kaleon/scene/Behavior.h>
#include <kaleon/scene/Construct.h>
#include <kaleon/scene/Environment.h>
#include <kaleon/events/Events.h>
#include <kaleon/events/Input.h>
#include <kaleon/archive/SavedFile.h>
#include <kaleon/modules/SharedObject.h>
#include <kaleon/text/StringFonts.h>
#include <kaleon/animation/Timing.h>
#include <kaleon/animation/ValueInteraction.h>
#include <kaleon/foundation/NSArray.h>
#include <kaleon/foundation/NSBitmapImageRep.h>
#include <kaleon/foundation/NSBundle.h>
#include <kaleon/foundation/NSData.h>
#include <kaleon/foundation/NSDictionary.h>
#include <kaleon/foundation/NSKeyedArchiver.h>
#include <kaleon/foundation/NSRecursiveLock.h>
#include <kaleon/foundation/NSString.h>
#include <kaleon/runtime/NSAutoreleasePool.h>
#include <kaleon/runtime/NSObject.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace kaleon {

struct ClassLayout {
    const char* name;
    const char* variables;  // as listed in the row: "behaviors, rootConstruct, ..."
    uint64_t fingerprint;
};

constexpr uint64_t layoutMix(uint64_t h, uint64_t value) {
    for (int i = 0; i < 8; ++i, value >>= 8) {
        h ^= value & 0xff;
        h *= 0x100000001b3ULL;
    }
    return h;
}

constexpr uint64_t layoutMixText(uint64_t h, const char* text) {
    for (; *text; ++text) h = layoutMix(h, static_cast<unsigned char>(*text));
    return layoutMix(h, 0);
}

template <class T>
constexpr ClassLayout classLayout(const char* name, const char* variables, std::initializer_list<size_t> offsets) {
    uint64_t h = layoutMixText(0xcbf29ce484222325ULL, name);
    h = layoutMix(layoutMix(h, sizeof(T)), alignof(T));
    h = layoutMixText(h, variables);
    for (size_t offset : offsets) h = layoutMix(h, offset);
    return {name, variables, h};
}

}  // namespace kaleon

// offsetof on classes derived from classes with variables: supported by the compiler for these
// plain structures (no virtual functions or bases).
#define KALEON_LAYOUT_OFFSET_(S, m) __builtin_offsetof(S, m),
#define KALEON_LAYOUT(S, ...) \
    ::kaleon::classLayout<S>(#S, #__VA_ARGS__, {KALEON_EACH(KALEON_LAYOUT_OFFSET_, S, __VA_ARGS__)})
#define KALEON_LAYOUT_SIZE(S) ::kaleon::classLayout<S>(#S, "", {})

namespace kaleon {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr auto libraryLayouts() {
    return std::array{
        KALEON_LAYOUT(NSObject, isa, extraRetains_),
        KALEON_LAYOUT(Abstraction, need, device, arrayx, arrayy, Receptors, cbacks, rootConstructs, next, typenext, listhead, selected),
        KALEON_LAYOUT(AbstractionNeed, needed, AllHookedReceptors, next),
        KALEON_LAYOUT(selection, dasel, next),
        KALEON_LAYOUT(SystemAbstraction, arrayx, arrayy, Receptors, cbacks),
        KALEON_LAYOUT(Behavior, passive, next),
        KALEON_LAYOUT(Construct, behaviors, rootConstruct, parentConstruct, siblingConstruct, childConstruct, eventFlag, organizationFlag, organizationAccess, visible, posx, posy, posz, thetax, thetay, thetaz, thetaposx, thetaposy, thetaposz, scalex, scaley, scalez),
        KALEON_LAYOUT(RootWrapper, theConstruct, next),
        KALEON_LAYOUT(BlankWorld, roots),
        KALEON_LAYOUT(Environment, MinDistance, MaxDistance, fov, aspect, planarx, planary, planarz, spherex, spherey, spherez, next),
        KALEON_LAYOUT(EventReceptor, receiver, eventtype, evaltype, resulttype, cbobject, cbmessage, cbobjectnot, cbmessagenot, priority, flags, sname, peripheral),
        KALEON_LAYOUT(PeripheralEventReceptor, ER, next),
        KALEON_LAYOUT(EventReceptorPointer, theEventReceptor, next),
        KALEON_LAYOUT(Hinterface, thaDev, identity, devType, found, next, Abs),
        KALEON_LAYOUT(Mouse, Xaxis, XaxisC, Yaxis, YaxisC, Button1, Button1C, Button2, Button2C, Button3, Button3C, Button4, Button4C, Button5, Button5C, Wheel, WheelC),
        KALEON_LAYOUT(GamePad, Xaxis, XaxisC, Yaxis, YaxisC, Zaxis, ZaxisC, Zrot, ZrotC, Button1, Button1C, Button2, Button2C, Button3, Button3C, Button4, Button4C, Button5, Button5C, Button6, Button6C, Button7, Button7C, Button8, Button8C, Button9, Button9C, Button10, Button10C, Button11, Button11C, Button12, Button12C, Hatswitch, HatswitchC),
        KALEON_LAYOUT(Keyboard, CookieAZ, Cookie09, CookieMain, CookieF1, CookieSecond, CookieDir, CookieKeyP1, CookieKeyP09, CookieKeyP2, CookieF2, CookieMod, Control, Shift, Alt, GUI),
        KALEON_LAYOUT(NotificationClient, recipiant, next),
        KALEON_LAYOUT(SavedFile, path, Dependencies, NameIndex, ObjectArray, next, Loaded, MissingClasses),
        KALEON_LAYOUT(SharedObject, path, pathO, name, thaobject, mh, mhindex, classdata, classnum, next),
        KALEON_LAYOUT(StringFont, fontName, next, thaFont),
        KALEON_LAYOUT(Timer, dataspace, data, dest, vcb, start, timeS, compobject, compcb, flags, vsel, startframe, cumadded, next),
        KALEON_LAYOUT(ValueInteractor, dataspace, data, enable, next),
        KALEON_LAYOUT(Clamp, value),
        KALEON_LAYOUT(Slide, tima),
        KALEON_LAYOUT(NSArray, items, used, capacity),
        KALEON_LAYOUT_SIZE(NSMutableArray),
        KALEON_LAYOUT(NSBitmapImageRep, bitmap, width, height, bits, samples, rowBytes, format),
        KALEON_LAYOUT(NSBundle, path),
        KALEON_LAYOUT(NSData, buffer, used, capacity),
        KALEON_LAYOUT_SIZE(NSMutableData),
        KALEON_LAYOUT(NSDictionary, keys, values, used, capacity, slots, slotCount),
        KALEON_LAYOUT_SIZE(NSMutableDictionary),
        KALEON_LAYOUT_SIZE(NSCoder),
        KALEON_LAYOUT(NSKeyedArchiver, data, state),
        KALEON_LAYOUT(NSKeyedUnarchiver, data, state),
        KALEON_LAYOUT(NSRecursiveLock, state),
        KALEON_LAYOUT(NSString, chars, used, capacity),
        KALEON_LAYOUT_SIZE(NSMutableString),
        KALEON_LAYOUT_SIZE(NSConstantString),
        KALEON_LAYOUT(NSAutoreleasePool, outer, objects, count, capacity),
    };
}
#pragma GCC diagnostic pop

// The comparison with the library's own table, as the library was compiled: a module's KALEON_MODULE
// block hands in its table; the first row that differs names the class (none when they agree).
const char* FirstLayoutDifference(const ClassLayout* layouts, size_t count);

}  // namespace kaleon
