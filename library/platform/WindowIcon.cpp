// The window's icon: a rounded tile of night blue, two pale panels floating on it at a slant,
// the front one with a red lozenge; each pixel averaged from 4 x 4 samples so the edges are soft.
#include "platform/WindowIcon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kaleon::platform {
namespace {

struct Colour {
    float r, g, b, a;
};

// Coverage of the point (x, y) of the unit square by a rectangle with rounded corners.
bool inRoundedBox(float x, float y, float left, float top, float right, float bottom, float radius) {
    if (x < left || x > right || y < top || y > bottom) return false;
    float cx = std::clamp(x, left + radius, right - radius), cy = std::clamp(y, top + radius, bottom - radius);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

// A panel slanted like one seen turned a little about the vertical axis.
bool inPanel(float x, float y, float left, float top, float width, float height) {
    float lean = (x - left) * 0.18f;
    return inRoundedBox(x, y + lean, left, top, left + width, top + height, 0.03f);
}

Colour sample(float x, float y) {
    Colour c{0, 0, 0, 0};
    if (!inRoundedBox(x, y, 0.02f, 0.02f, 0.98f, 0.98f, 0.18f)) return c;
    c = {0.05f + 0.10f * y, 0.10f + 0.25f * y, 0.30f + 0.55f * y, 1};  // night above, blue below
    if (inPanel(x, y, 0.16f, 0.20f, 0.42f, 0.46f)) c = {0.62f, 0.72f, 0.86f, 1};
    if (inPanel(x, y, 0.42f, 0.36f, 0.42f, 0.46f)) {
        c = {0.90f, 0.93f, 0.97f, 1};
        float dx = std::fabs(x - 0.63f), dy = std::fabs(y - 0.55f - (x - 0.42f) * -0.18f);
        if (dx / 0.11f + dy / 0.14f <= 1) c = {0.85f, 0.12f, 0.10f, 1};
    }
    return c;
}

unsigned long pixel(int px, int py, int size) {
    constexpr int kSamples = 4;
    float r = 0, g = 0, b = 0, a = 0;
    for (int j = 0; j < kSamples; ++j)
        for (int i = 0; i < kSamples; ++i) {
            Colour c = sample((px + (i + 0.5f) / kSamples) / size, (py + (j + 0.5f) / kSamples) / size);
            r += c.r * c.a;
            g += c.g * c.a;
            b += c.b * c.a;
            a += c.a;
        }
    if (a == 0) return 0;
    auto byte = [](float v) { return static_cast<unsigned long>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
    // Colour channels weighted by coverage, then divided out again: _NET_WM_ICON is not premultiplied.
    return byte(a / (kSamples * kSamples)) << 24 | byte(r / a) << 16 | byte(g / a) << 8 | byte(b / a);
}

}  // namespace

std::vector<unsigned long> windowIcon(const std::vector<int>& sizes) {
    std::vector<unsigned long> icon;
    for (int size : sizes) {
        if (size < 1) continue;
        icon.push_back(static_cast<unsigned long>(size));
        icon.push_back(static_cast<unsigned long>(size));
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) icon.push_back(pixel(x, y, size));
    }
    return icon;
}

}  // namespace kaleon::platform
