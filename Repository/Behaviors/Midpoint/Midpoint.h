// Midpoint: a behavior that keeps its construct's middle on a chosen point, following the
// construct's size, while moves others add to the position stay as offsets.
#pragma once

#include <kaleon/scene/Behavior.h>
#include <kaleon/archive/StructureArchive.h>
#include <kaleon/animation/ValueInteraction.h>

struct Midpoint : Behavior {
    KALEON_OBJECT(Midpoint, Behavior);

    float centerx;  // wanted middle, in the parent's units
    float centery;
    float centerz;  // its clamp is disabled: posz never moves
    Clamp* Cx;      // clamps on the passive's posx, posy, posz (owned)
    Clamp* Cy;
    Clamp* Cz;

    id init();
    bool Set(Construct* construct);
    void Act();
    void dealloc();
    void encodeWithCoder(NSCoder* coder);  // the inherited coder, then centerx, centery, centerz
    id initWithCoder(NSCoder* coder);      // the same, then rebinds to the decoded passive
    float getcenterx() { return centerx; }
    float getcentery() { return centery; }
    float getcenterz() { return centerz; }
    void setcenterx(float v) { centerx = v; }
    void setcentery(float v) { centery = v; }
    void setcenterz(float v) { centerz = v; }
};

KALEON_MESSAGE(centerx_, float(), "centerx");
KALEON_MESSAGE(centery_, float(), "centery");
KALEON_MESSAGE(centerz_, float(), "centerz");
KALEON_MESSAGE(setcenterx_, void(float), "setcenterx:");
KALEON_MESSAGE(setcentery_, void(float), "setcentery:");
KALEON_MESSAGE(setcenterz_, void(float), "setcenterz:");
