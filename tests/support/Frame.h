// Test helpers for the frame: the library started once per test program on the headless display,
// and hook slots filled for the length of a test.
#pragma once

#include <kaleon/Kaleon.h>

#include <GL/gl.h>

#include <cstdlib>
#include <vector>

namespace kaleon::test {

inline void startHeadless() {
    static bool started = [] {
        setenv("KALEON_DISPLAY", "headless", 1);
        unsetenv("KALEON_SNAPSHOT");
        initKaleon();
        return true;
    }();
    (void)started;
}

// Puts a function into a hook slot and gives the slot back its own at the end of the scope.
class HookOverride {
public:
    HookOverride(Hook slot, HookFunction function) : slot_(slot), old_(SetHook(slot, function)) {}
    ~HookOverride() { SetHook(slot_, old_); }
    HookOverride(const HookOverride&) = delete;
    HookOverride& operator=(const HookOverride&) = delete;

private:
    Hook slot_;
    HookFunction old_;
};

// The colour buffer of the last frame drawn with drawAndReadFrame, RGB rows from the bottom.
inline std::vector<unsigned char>& lastFrame() {
    static std::vector<unsigned char> pixels;
    return pixels;
}

// A frame drawn by the frame loop itself; its colour buffer is read just before the swap.
inline void drawAndReadFrame() {
    HookOverride read(Hook::DrawAbstractions, [] {
        lastFrame().resize(static_cast<size_t>(winx) * winy * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, winx, winy, GL_RGB, GL_UNSIGNED_BYTE, lastFrame().data());
    });
    RunFrame();
}

}  // namespace kaleon::test
