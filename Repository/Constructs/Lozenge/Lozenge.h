// Lozenge: a panel with rounded corners, its colour blending from the four corners towards their
// average at the centre.
#pragma once

#include "../Panel/Panel.h"

#include <kaleon/foundation/NSKeyedArchiver.h>

struct Lozenge : Panel {
    KALEON_OBJECT(Lozenge, Panel);

    static constexpr int maxQuality = 1000;  // more segments than any screen shows

    float radius;  // corner radius in the panel's units, cut to half the shorter side
    int quality;   // each quarter-circle corner has quality + 1 segments (0 to maxQuality drawn)

    id init();
    void Draw(int pass);
    void encodeWithCoder(NSCoder* coder);  // the panel, then radius and quality
    id initWithCoder(NSCoder* coder);      // a quality outside 0 to maxQuality is bounded, with a line
    float getradius() { return radius; }
    int getquality() { return quality; }
    void setradius(float r) { radius = r; }
    void setquality(int q) { quality = q; }
};

KALEON_MESSAGE(radius_, float(), "radius");
KALEON_MESSAGE(quality_, int(), "quality");
KALEON_MESSAGE(setradius_, void(float), "setradius:");
KALEON_MESSAGE(setquality_, void(int), "setquality:");
