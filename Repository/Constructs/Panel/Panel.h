// Panel: a flat rectangle from (0, 0) to (width, height) in its own units, its colour blended
// between its four corners (0 lower left, 1 lower right, 2 upper right, 3 upper left).
#pragma once

#include <kaleon/Construct.h>
#include <kaleon/Geometry.h>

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

KALEON_MESSAGE(setcolor_r_g_b_a_, void(int, float, float, float, float), "setcolor:r:g:b:a:");
KALEON_MESSAGE(setcolor_r_g_b_, void(int, float, float, float), "setcolor:r:g:b:");
KALEON_MESSAGE(r_g_b_a_, void(float, float, float, float), "r:g:b:a:");
KALEON_MESSAGE(r_g_b_, void(float, float, float), "r:g:b:");
KALEON_MESSAGE(setred_, void(float), "setred:");
KALEON_MESSAGE(w_h_, void(float, float), "w:h:");
