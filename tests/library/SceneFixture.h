// A headless library (700 x 700 window, default environment) and a construct that draws a square
// of one colour, for tests that render and pick.
#pragma once

#include <kaleon/Kaleon.h>
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <array>

// A square of side 2 * half centred on the construct's origin, in its z = 0 plane.
struct TestQuad : Construct {
    KALEON_OBJECT(TestQuad, Construct);
    float red, green, blue;
    float half;

    void Draw(int) {
        glColor3f(red, green, blue);
        glBegin(GL_QUADS);
        glVertex3f(-half, -half, 0);
        glVertex3f(half, -half, 0);
        glVertex3f(half, half, 0);
        glVertex3f(-half, half, 0);
        glEnd();
    }
    float Size() { return 2 * half; }
};

inline TestQuad* quad(float r, float g, float b, float half = 10) {
    TestQuad* q = kaleon::make<TestQuad>();
    q->red = r, q->green = g, q->blue = b, q->half = half;
    return q;
}

class Scene : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Draws one frame the way the frame loop does (clear, projection, camera, world).
    void drawFrame();
    // RGB at a window-centred screen point of the last frame.
    std::array<int, 3> pixel(int x, int y);
    // Pick pass of the world at a window-centred point; answers the number of hit records.
    int pick(float x, float y, float size = 1);

    unsigned int hits[512];
};
