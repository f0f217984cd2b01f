// Test helpers for the frame: the library started once per test program on the headless display,
// and hook slots filled for the length of a test.
#pragma once

#include <kaleon/Kaleon.h>
#include <support/Png.h>

#include <GL/gl.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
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

// The colour at (x, y) of the last frame read (from the bottom left).
inline std::array<int, 3> framePixel(int x, int y) {
    size_t at = (size_t(y) * size_t(winx) + size_t(x)) * 3;
    const auto& f = lastFrame();
    return {f[at], f[at + 1], f[at + 2]};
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

// The current environment's projection loaded, and the model-view matrix moved to (x, y, z) of
// the eye, as a construct placed there would be drawn.
inline void placeInEye(float x, float y, float z) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    send(kaleon::currentEnvironment, Projection_);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(x, y, z);
}

// Draws a white triangle with slanted edges over black in the window's lower left 64 x 64
// pixels, and reads them back as the snapshot does; answers how many are white and how many lie
// between black and white (none without anti-aliasing). -1 each when no snapshot was written.
struct EdgeShades {
    int white = -1, shades = -1;
};
inline EdgeShades drawSlantedTriangle(const std::string& snapshotPath) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, winx, 0, winy, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor3f(1, 1, 1);
    glBegin(GL_TRIANGLES);
    glVertex2f(4, 4);
    glVertex2f(60, 10);
    glVertex2f(20, 60);
    glEnd();
    EdgeShades counted;
    if (!WriteSnapshot(snapshotPath.c_str())) return counted;
    Picture picture = readPng(snapshotPath);
    std::remove(snapshotPath.c_str());
    if (picture.width < 64 || picture.height < 64) return counted;
    counted = {0, 0};
    for (int y = picture.height - 64; y < picture.height; ++y)
        for (int x = 0; x < 64; ++x) {
            int v = picture.at(x, y)[0];
            counted.shades += v > 0 && v < 255;
            counted.white += v == 255;
        }
    return counted;
}

}  // namespace kaleon::test
