// The library started headless (700 x 700 window, default environment), a construct that draws a
// square of one colour, and helpers that draw a frame, read it back and pick.
#pragma once

#include <kaleon/Kaleon.h>
#include <support/Frame.h>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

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

using Rgb = std::array<int, 3>;
inline constexpr Rgb black{0, 0, 0}, red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, yellow{255, 255, 0},
    cyan{0, 255, 255};

// One hit record of a pick pass.
struct Hit {
    unsigned names, zmin, zmax, name;
};

class Scene : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kaleon::test::startHeadless(); }
    void SetUp() override {
        ASSERT_TRUE(kaleon::HasContext()) << "no headless OpenGL context";
        ASSERT_EQ(winx, 700);
        ASSERT_EQ(winy, 700);
        ASSERT_NE(kaleon::currentEnvironment, nullptr);
    }
    void TearDown() override {
        while (world->roots) send(world->roots->theConstruct, release_);
    }

    // A frame drawn by the frame loop itself; the colour buffer is read before the swap.
    void drawFrame() { kaleon::test::drawAndReadFrame(); }
    // RGB at a window-centred point of the last frame.
    static Rgb pixel(int x, int y) {
        size_t at = (static_cast<size_t>(winy / 2 + y) * winx + (winx / 2 + x)) * 3;
        return {frame()[at], frame()[at + 1], frame()[at + 2]};
    }
    // A pick pass of the world at a window-centred point; the hit records in buffer order.
    std::vector<Hit> pick(float x, float y, float size = 1, int flag = kaleon::PickPass) {
        unsigned int buffer[512] = {};
        Selection(x, y, size, size, buffer, 512);
        send(world, DrawAll_, flag);
        int count = SelectionCleanup();
        EXPECT_GE(count, 0);
        std::vector<Hit> out;
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(buffer[4 * i], 1u) << "one name per record";
            out.push_back({buffer[4 * i], buffer[4 * i + 1], buffer[4 * i + 2], buffer[4 * i + 3]});
        }
        return out;
    }
    static std::vector<unsigned> names(const std::vector<Hit>& hits) {
        std::vector<unsigned> out;
        for (const Hit& h : hits) out.push_back(h.name);
        return out;
    }

private:
    static std::vector<unsigned char>& frame() { return kaleon::test::lastFrame(); }
};
