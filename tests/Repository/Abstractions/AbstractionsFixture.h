// The two abstraction modules loaded into the headless library (700 x 700, default
// environment), devices with element slots, pads to pick and a listener recording callbacks.
#pragma once

#include <kaleon/Kaleon.h>
#include <kaleon/platform/InputDevices.h>
#include <support/Frame.h>

#include "../../../Repository/Abstractions/KaleonCursor/KaleonCursor.h"
#include "../../../Repository/Abstractions/KaleonPassthrough/KaleonPassthrough.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

// A green square of side 20 centred on its origin, in its z = 0 plane.
struct Pad : Construct {
    KALEON_OBJECT(Pad, Construct);
    void Draw(int);
    float Zero() { return 0.0f; }
};

struct Call {
    std::string kind;  // "hit" or "miss"
    int32_t value;
    id abs;
    Construct* receiver;
};

struct Recorder : NSObject {
    KALEON_OBJECT(Recorder, NSObject);
    void hit(int32_t v, id a, Construct* r) { calls.push_back({"hit", v, a, r}); }
    void miss(int32_t v, id a, Construct* r) { calls.push_back({"miss", v, a, r}); }
    static inline std::vector<Call> calls;
};

// Cookies of the elements of the test devices: a slot's position in this list, plus 100; a
// keyboard's key: 1000 plus its usage.
inline const std::vector<std::string>& slotNames() {
    static const std::vector<std::string> names = {"XaxisC",   "YaxisC",   "ZaxisC",   "ZrotC",    "WheelC",
                                                   "HatswitchC", "Button1C", "Button2C", "Button3C", "Button4C",
                                                   "Button5C", "Button6C", "Button7C", "Button8C", "Button9C",
                                                   "Button10C", "Button11C", "Button12C"};
    return names;
}
inline intptr_t cookie(const std::string& slot) {
    for (size_t i = 0; i < slotNames().size(); ++i)
        if (slotNames()[i] == slot) return intptr_t(100 + i);
    return 0;
}

class Abstractions : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // A device object of the given type (another: a bare Hinterface) over a scripted device with
    // every control, appended to the device list (a stand-in after every other device).
    static Hinterface* device(int32_t type, bool standIn = false);
    // The device gone: out of the scripted list, its object released.
    static void unplug(Hinterface* d);
    static intptr_t key(int32_t usage) { return 1000 + usage; }
    // A pad at (x, y, z), a root of the world.
    static Pad* pad(float x, float y, float z = -100);
    EventReceptor* receptor(Construct* r, int32_t event, int32_t eval, int32_t result, bool negative = false);
    // Sets the system pointer to window-centred (h, v) the way a frame samples it.
    static void pointerAt(int h, int v);
    static std::vector<std::string> kinds();

    static inline SharedObject* cursorModule;
    static inline SharedObject* passModule;
    static inline std::string loadLines;
    static inline kaleon::VirtualInput* devices;
    Class cursorClass = nullptr, passClass = nullptr;
    Recorder* recorder = nullptr;
    std::vector<EventReceptor*> owned;
};
