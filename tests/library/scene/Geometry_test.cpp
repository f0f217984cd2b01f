// Angles, distances and 4x4 matrices.
#include <kaleon/Kaleon.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr float pi = std::numbers::pi_v<float>;

TEST(Geometry, AnglesAndDistances) {
    // The direction runs from the first point to the second, with a sign: (1, 1) to (1, 0) points
    // straight down and gives -pi / 2.
    EXPECT_FLOAT_EQ(angle(0, 0, 0, 1), pi / 2);
    EXPECT_FLOAT_EQ(angle(0, 0, -1, 0), pi);
    EXPECT_FLOAT_EQ(angle(1, 1, 1, 0), -pi / 2);
    EXPECT_NEAR(rad2deg(pi), 180.0f, 1e-4f);
    EXPECT_FLOAT_EQ(distance2D(1, 1, 4, 5), 5.0f);
    EXPECT_FLOAT_EQ(distance3D(1, 2, 3, 3, 5, 9), 7.0f);

    Construct* a = kaleon::make<Construct>();
    Construct* b = kaleon::make<Construct>();
    send(b, posx_posy_posz_, 2.0f, 3.0f, 6.0f);
    EXPECT_FLOAT_EQ(Constructdistance(a, b), 7.0f);
    // Null stands for the origin: b lies at (2, 3, 6), and the root of 4 + 9 + 36 is 7.
    EXPECT_FLOAT_EQ(Constructdistance(nullptr, b), 7.0f);
    send(a, release_);
    send(b, release_);
}

TEST(Geometry, LineIntersections) {
    struct Case {
        float x1, y1, x2, y2, x3, y3, x4, y4, x, y;
    };
    // Two points on each line, then the expected crossing. The lines run on past their points: in
    // the last case the first pair ends at x = 1, yet the crossing is at x = 5.
    const Case cases[] = {
        {1, 0, 1, 2, 0, 1, 2, 1, 1, 1},
        {0, 0, 2, 2, 0, 2, 2, 0, 1, 1},
        {0, 0, 1, 0, 5, -1, 5, 1, 5, 0},  // beyond both segments
    };
    for (const Case& c : cases) {
        float x = 0, y = 0;
        lineline2DIntersection(c.x1, c.y1, c.x2, c.y2, c.x3, c.y3, c.x4, c.y4, &x, &y);
        EXPECT_FLOAT_EQ(x, c.x);
        EXPECT_FLOAT_EQ(y, c.y);
    }
    // Parallel lines, y = x and y = x + 1, have no crossing. That shows only in the results, which
    // are not finite, so a caller has to test them.
    float x = 0, y = 0;
    lineline2DIntersection(0, 0, 1, 1, 0, 1, 1, 2, &x, &y);
    EXPECT_FALSE(std::isfinite(x));
    EXPECT_FALSE(std::isfinite(y));
}

TEST(Geometry, MatricesAreColumnMajor) {
    float m[4][4];
    setidentity(m);
    EXPECT_EQ(matrixDET(m), 1.0f);
    m[3][0] = 4, m[3][1] = 5, m[3][2] = 6;  // a translation, as glGetFloatv gives it
    float v[4] = {0, 0, 0, 1};
    // The vector is replaced by the product; with w = 1 the origin picks up the whole translation.
    vectorMUL(m, v);
    EXPECT_EQ(v[0], 4.0f);
    EXPECT_EQ(v[1], 5.0f);
    EXPECT_EQ(v[2], 6.0f);
    EXPECT_EQ(v[3], 1.0f);
    EXPECT_EQ(matrixDET(m), 1.0f);

    // b := b * a: translating then scaling by 2 moves the origin by the translation only.
    float scale[4][4];
    setidentity(scale);
    scale[0][0] = scale[1][1] = scale[2][2] = 2;
    matrixMUL(scale, m);
    // The point is scaled first and then moved: x = 1 * 2 + 4 = 6. The other order would give (1 +
    // 4) * 2 = 10.
    float w[4] = {1, 0, 0, 1};
    vectorMUL(m, w);
    EXPECT_EQ(w[0], 6.0f);
    EXPECT_EQ(w[1], 5.0f);
    EXPECT_EQ(matrixDET(m), 8.0f);
    EXPECT_EQ(scale[0][0], 2.0f);  // a is left alone

    // A determinant is zero with a zero row as well as with a zero column, so both layouts are
    // tried.
    float rows[4][4] = {{1, 2, 3, 4}, {0, 0, 0, 0}, {5, 6, 7, 8}, {9, 1, 2, 3}};
    EXPECT_EQ(matrixDET(rows), 0.0f);
    float columns[4][4] = {{1, 0, 3, 4}, {2, 0, 3, 1}, {5, 0, 7, 8}, {9, 0, 2, 3}};
    EXPECT_EQ(matrixDET(columns), 0.0f);
    // The two corner ones matter here: the diagonal alone would give 2 * 3 * 4 * 1 = 24.
    float general[4][4] = {{2, 0, 0, 1}, {0, 3, 0, 0}, {0, 0, 4, 0}, {1, 0, 0, 1}};
    EXPECT_EQ(matrixDET(general), 12.0f);  // 3 * 4 * (2 * 1 - 1 * 1)
}

TEST(Geometry, FloatNaNIsMarkedByItsBits) {
    EXPECT_EQ(std::bit_cast<uint32_t>(floatNaN), 0x7FC00000u);
    EXPECT_TRUE(kaleon::isFloatNaN(floatNaN));
    // Negating flips the sign bit: the value is still a NaN but no longer has the marker's bits.
    // An ordinary NaN test could not tell the two apart.
    EXPECT_FALSE(kaleon::isFloatNaN(-floatNaN));
    EXPECT_FALSE(kaleon::isFloatNaN(0.0f));
}

}  // namespace
