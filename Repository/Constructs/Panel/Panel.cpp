/*
 * Stores a size and four corner colours and draws them as one OpenGL quad, reading them afresh on
 * each Draw, so a change needs no rebuilding.
 */
#include "Panel.h"

#include <kaleon/Module.h>

#include <GL/gl.h>

KALEON_MODULE_CLASS(Panel) {
    cls.ivar("color", &Panel::color)
        .ivar("width", &Panel::width)
        .ivar("height", &Panel::height)
        .method<&Panel::init>(init_)
        .method<&Panel::Draw>(Draw_)
        .method<&Panel::setcolor_r_g_b_a>(setcolor_r_g_b_a_)
        .method<&Panel::setcolor_r_g_b>(setcolor_r_g_b_)
        .method<&Panel::r_g_b_a>(r_g_b_a_)
        .method<&Panel::r_g_b>(r_g_b_)
        .method<&Panel::setred>(setred_)
        .method<&Panel::w_h>(w_h_)
        .method<&Panel::Width>(Width_)
        .method<&Panel::Height>(Height_);
}

id Panel::init() {
    if (!sendSuper<Panel>(this, init_)) return nullptr;
    for (GLcolor& c : color) c = {0.5f, 0.5f, 0.5f, 1.0f};
    width = height = 10;
    return this;
}

void Panel::Draw(int) {
    // Corner i must match color[i]. The order runs counter-clockwise, which OpenGL takes as
    // front-facing by default.
    const float corners[4][2] = {{0, 0}, {width, 0}, {width, height}, {0, height}};
    glBegin(GL_QUADS);
    for (int i = 0; i < 4; ++i) {
        glColor4f(color[i].r, color[i].g, color[i].b, color[i].a);
        glVertex3f(corners[i][0], corners[i][1], 0);
    }
    glEnd();
}

void Panel::setcolor_r_g_b_a(int corner, float r, float g, float b, float a) {
    // An index outside 0 to 3 is ignored, so the write stays inside color.
    if (corner < 0 || corner > 3) return;
    color[corner] = {r, g, b, a};
}

void Panel::setcolor_r_g_b(int corner, float r, float g, float b) {
    if (corner < 0 || corner > 3) return;
    // Alpha is kept: a corner at 0.5 stays half transparent after a colour change.
    color[corner] = {r, g, b, color[corner].a};
}

void Panel::r_g_b_a(float r, float g, float b, float a) {
    for (int i = 0; i < 4; ++i) setcolor_r_g_b_a(i, r, g, b, a);
}

void Panel::r_g_b(float r, float g, float b) {
    // Goes corner by corner so that each keeps its own alpha, unlike r_g_b_a.
    for (int i = 0; i < 4; ++i) setcolor_r_g_b(i, r, g, b);
}

void Panel::setred(float r) {
    // Green, blue and alpha stay as they are.
    for (GLcolor& c : color) c.r = r;
}

void Panel::w_h(float w, float h) {
    width = w;
    height = h;
}

KALEON_MODULE(Panel) { module.add<Panel>(); }
