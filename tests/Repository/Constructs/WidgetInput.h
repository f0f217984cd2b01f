// Widgets driven the way a user drives them: a virtual mouse and keyboard from the device layer,
// the pass-through abstraction in use, the pointer moved over the headless window (700 x 700) and
// frames drawn by the frame loop. At a depth of -350 one unit of a root construct is one pixel.
#pragma once

#include <kaleon/Kaleon.h>
#include <kaleon/platform/InputDevices.h>
#include <gtest/gtest.h>

#include "support/Frame.h"

#include <GL/gl.h>

#include <array>
#include <string>
#include <vector>

namespace kaleon::test {

class WidgetInput : public ::testing::Test {
protected:
    static constexpr intptr_t kButton1 = 0x90001;
    static constexpr intptr_t kMiddleButton = 0x90003;  // the pointer's button 3

    // Starts the library with the devices and loads the modules (their "init" lines captured).
    static void startWith(const std::vector<const char*>& modules) {
        startHeadless();
        static VirtualInput input;
        SetInputBackends({&input});
        if (!mouse) {
            mouse = input.addDevice(GenericDesktopPage, MouseUsage);
            mouse->addElement(GenericDesktopPage, XUsage, 0x10030);
            mouse->addElement(GenericDesktopPage, YUsage, 0x10031);
            mouse->addElement(ButtonPage, 1, kButton1);
            mouse->addElement(ButtonPage, 3, kMiddleButton);
            keyboard = input.addDevice(GenericDesktopPage, KeyboardUsage);
            for (uint32_t u = 0x04; u <= 0x67; ++u) keyboard->addElement(KeyboardPage, u, keyCookie(int32_t(u)));
            for (uint32_t u = 0xE0; u <= 0xE7; ++u) keyboard->addElement(KeyboardPage, u, keyCookie(int32_t(u)));
        }
        SetRepository(KALEON_BUILD_REPOSITORY);
        testing::internal::CaptureStdout();
        for (const char* m : modules) ASSERT_NE(LoadObject(m), nullptr) << m;
        testing::internal::GetCapturedStdout();
        send(objc_getClass("KaleonPassthrough"), need_);  // as the builder does at start-up
        ScanDevices();
        ASSERT_EQ(winx, 700);
    }

    void TearDown() override {
        while (world->roots) send(world->roots->theConstruct, release_);
    }

    static intptr_t keyCookie(int32_t usage) { return 0x70000 + usage; }

    // Presses and releases a key; with shift or right Alt held around it when asked.
    static void type(int32_t usage, int32_t modifier = 0) {
        if (modifier) keyboard->post(keyCookie(modifier), 1);
        keyboard->post(keyCookie(usage), 1);
        keyboard->post(keyCookie(usage), 0);
        if (modifier) keyboard->post(keyCookie(modifier), 0);
    }
    // Types lower-case letters, digits and spaces.
    static void typeText(const std::string& text) {
        for (char c : text) {
            if (c >= 'a' && c <= 'z') type(0x04 + (c - 'a'));
            else if (c >= '1' && c <= '9') type(0x1E + (c - '1'));
            else if (c == '0') type(0x27);
            else if (c == ' ') type(0x2C);
            else ADD_FAILURE() << "no key for " << c;
        }
    }

    // The pointer to window pixel (x, y) (from the lower left), sampled by a frame.
    static void pointerTo(int x, int y) {
        SetHeadlessPointer(windowrect.left + x, windowrect.top + winy - y);
        RunFrame();
    }
    static void press(int x, int y) {
        pointerTo(x, y);
        mouse->post(kButton1, 1);
    }
    static void release() { mouse->post(kButton1, 0); }
    static void click(int x, int y) {
        press(x, y);
        release();
    }

    // A construct as a root of the world at (x, y, -350): its origin at window pixel (350 + x, 350 + y).
    static void show(Construct* c, float x, float y) {
        send(c, posx_posy_posz_, x, y, -350.0f);
        send(world, AddChild_, c);
    }

    using Colour = std::array<int, 3>;
    // A pixel of the last frame drawn with drawAndReadFrame.
    static Colour pixel(int x, int y) {
        const unsigned char* p = &lastFrame()[(size_t(y) * size_t(winx) + size_t(x)) * 3];
        return {p[0], p[1], p[2]};
    }

    static inline InputDevice* mouse;
    static inline InputDevice* keyboard;
};

}  // namespace kaleon::test
