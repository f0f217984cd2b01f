// The Tree and Outline modules in the headless library (700 x 700 window; a construct at z -350
// is drawn one unit to one pixel, its origin on pixel (350 + x, 350 + y)), with a scripted mouse
// whose button 1 clicks through the pass-through abstraction.
#pragma once

#include <kaleon/Kaleon.h>
#include <kaleon/platform/InputDevices.h>
#include <support/Frame.h>

#include "../../../Repository/Constructs/Caption/Caption.h"
#include "../../../Repository/Constructs/Outline/Outline.h"
#include "../../../Repository/Constructs/Tree/Tree.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

using Colour = std::array<int, 3>;

class Nodes : public ::testing::Test {
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    template <class T>
    static T* make(const char* className) {
        auto* made = static_cast<T*>(send(objc_getClass(className), new_));
        EXPECT_NE(made, nullptr);
        return made;
    }
    // The node's face caption, with a text and a background colour, and insets wide enough to
    // read its colour off the corner pixels.
    static Caption* face(Construct* node, const char* text, float r, float g, float b);
    // c as a root of the world at (x, y, -350).
    static void show(Construct* c, float x, float y);
    // The pixel of the last frame at window-centred (x, y).
    static Colour at(float x, float y);
    // c's origin in world x, y (its chain of positions; no rotations in these tests).
    static std::array<float, 2> origin(const Construct* c);
    // Button 1 pressed and released with the pointer at window-centred (x, y), then a frame.
    static void clickAt(float x, float y);
    // Clicks the middle of a construct (a node's part or a node).
    static void clickPart(Construct* part);

    static inline kaleon::VirtualInput* devices;
    static inline std::vector<kaleon::InputBackend*> previous;
    static inline kaleon::InputDevice* mouse;
    NSAutoreleasePool* pool = nullptr;
};
