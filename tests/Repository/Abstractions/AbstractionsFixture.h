// The two abstraction modules loaded into the headless library (700 x 700, default
// environment), devices with element slots, pads to pick and a listener recording callbacks.
#pragma once

#include <kaleon/Kaleon.h>
#include <support/Frame.h>

#include "../../../Repository/Abstractions/KaleonCursor/KaleonCursor.h"
#include "../../../Repository/Abstractions/KaleonPassthrough/KaleonPassthrough.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

// A device of any type with the element slots of a mouse and of a game pad, each holding the
// cookie the test gives it (0: the device lacks that control).
struct SlotDevice : Hinterface {
    KALEON_OBJECT(SlotDevice, Hinterface);
    intptr_t XaxisC, YaxisC, ZaxisC, ZrotC, WheelC, HatswitchC;
    intptr_t Button1C, Button2C, Button3C, Button4C, Button5C, Button6C, Button7C, Button8C, Button9C,
        Button10C, Button11C, Button12C;
};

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

// Cookies of the slots of every SlotDevice: the slot's position in this list, plus 100.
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

    // A device of the given type, all slots filled, appended to the device list.
    static SlotDevice* device(int32_t type);
    // A pad at (x, y, z), a root of the world.
    static Pad* pad(float x, float y, float z = -100);
    EventReceptor* receptor(Construct* r, int32_t event, int32_t eval, int32_t result, bool negative = false);
    // Sets the system pointer to window-centred (h, v) the way a frame samples it.
    static void pointerAt(int h, int v);
    static std::vector<std::string> kinds();

    static inline SharedObject* cursorModule;
    static inline SharedObject* passModule;
    static inline std::string loadLines;
    Class cursorClass = nullptr, passClass = nullptr;
    Recorder* recorder = nullptr;
    std::vector<EventReceptor*> owned;
};
