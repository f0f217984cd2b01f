// A construct module for the builder's reload tests: a 40 x 40 square in one colour fixed at build
// time (BEACON_COLOR, "r, g, b"). Built twice with two colours, so that a reload shows which code runs.
#include <kaleon/Kaleon.h>
#include <kaleon/Module.h>

#include <GL/gl.h>

#ifndef BEACON_COLOR
#define BEACON_COLOR 1.0f, 0.0f, 0.0f
#endif

struct Beacon : Construct {
    KALEON_OBJECT(Beacon, Construct);
    float side;

    id init() {
        if (!sendSuper<Beacon>(this, init_)) return nullptr;
        side = 40.0f;
        return this;
    }
    void Draw(int) {
        glColor3f(BEACON_COLOR);
        glRectf(0, 0, side, side);
    }
    float Extent() { return side; }
};

KALEON_MODULE_CLASS(Beacon) {
    cls.ivar("side", &Beacon::side)
        .method<&Beacon::init>(init_)
        .method<&Beacon::Draw>(Draw_)
        .method<&Beacon::Extent>(Width_)
        .method<&Beacon::Extent>(Height_);
}

KALEON_MODULE(Beacon) { module.add<Beacon>(); }
