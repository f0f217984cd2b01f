// Panel: a flat rectangle from (0, 0) to (width, height) in its own units, its colour blended
// between its four corners (0 lower left, 1 lower right, 2 upper right, 3 upper left).
#pragma once

#include <kaleon/scene/Construct.h>
#include <kaleon/scene/Geometry.h>
#include <kaleon/messages/Color.h>

struct Panel : Construct {
    KALEON_OBJECT(Panel, Construct);

    GLcolor color[4];  // corner colours
    float width;
    float height;

    id init();
    void Draw(int pass);
    void setcolor_r_g_b_a(int corner, float r, float g, float b, float a);
    void setcolor_r_g_b(int corner, float r, float g, float b);
    void r_g_b_a(float r, float g, float b, float a);
    void r_g_b(float r, float g, float b);
    void setred(float r);
    void w_h(float w, float h);
    float Width() { return width; }
    float Height() { return height; }
};

