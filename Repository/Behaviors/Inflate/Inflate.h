// Inflate: a behavior for panels that sizes its panel to reach past the right and top edges of
// its children by a border, while other changes to the size stay as offsets.
#pragma once

#include <kaleon/scene/Behavior.h>
#include <kaleon/archive/StructureArchive.h>
#include <kaleon/animation/ValueInteraction.h>

struct Inflate : Behavior {
    KALEON_OBJECT(Inflate, Behavior);

    float border;  // margin beyond the children's farthest edges, in the panel's units
    Clamp* Cw;     // clamps on the panel's width and height (owned)
    Clamp* Ch;

    id init();
    bool Set(Construct* construct);
    void Act();
    void dealloc();
    void encodeWithCoder(NSCoder* coder);  // the inherited coder, then "border"
    id initWithCoder(NSCoder* coder);      // the same, then rebinds to the decoded passive
    float getborder() { return border; }
    void setborder(float b) { border = b; }
};

KALEON_MESSAGE(border_, float(), "border");
KALEON_MESSAGE(setborder_, void(float), "setborder:");
