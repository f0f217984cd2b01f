// Geometry helpers and the coordinate transforms between the scene and the window.
//
// [SECTION] Angles, distances, matrices
// [SECTION] Scene and window
#include <kaleon/Construct.h>
#include <kaleon/Geometry.h>

#include <cmath>

// Computes angles, distances, 4x4 matrix products and determinants, and the crossing point of two
// lines. The functions keep no state between calls; vectors and matrices are changed in place
// through the arrays passed in. Vectors count as rows standing left of the matrix, so a
// translation sits in m[3][0] to m[3][2].
const float floatNaN = std::bit_cast<float>(0x7FC00000u);

// [SECTION] Angles, distances, matrices ------------------------------------------------------

float rad2deg(float r) { return static_cast<float>(r * 57.29577951308232); }

// Direction from point 1 to point 2 in radians, within -pi to pi: (0, 0) to (0, 1) gives pi/2.
float angle(float x1, float y1, float x2, float y2) { return std::atan2(y2 - y1, x2 - x1); }

float distance2D(float x1, float y1, float x2, float y2) {
    float dx = x1 - x2, dy = y1 - y2;
    return std::sqrt(dx * dx + dy * dy);
}

float distance3D(float x1, float y1, float z1, float x2, float y2, float z2) {
    float dx = x1 - x2, dy = y1 - y2, dz = z1 - z2;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

float Constructdistance(Construct* a, Construct* b) {
    return distance3D(send(a, posx_), send(a, posy_), send(a, posz_), send(b, posx_), send(b, posy_),
                      send(b, posz_));
}

void vectorMUL(float m[4][4], float v[4]) {
    // Each output element reads all four old inputs, so they are copied before v is overwritten.
    float in[4] = {v[0], v[1], v[2], v[3]};
    for (int i = 0; i < 4; ++i) v[i] = m[0][i] * in[0] + m[1][i] * in[1] + m[2][i] * in[2] + m[3][i] * in[3];
}

// Leaves a times b in b: a row vector sent through the result meets a first, then the old b. The
// product is built in r because b is still being read.
void matrixMUL(float a[4][4], float b[4][4]) {
    float r[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) b[i][j] = r[i][j];
}

void setidentity(float m[4][4]) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) m[i][j] = i == j ? 1.0f : 0.0f;
}

// Leibniz expansion: the 24 permutations p of (0 1 2 3), each product m[0][p0] m[1][p1] m[2][p2]
// m[3][p3] with the permutation's sign.
float matrixDET(float m[4][4]) {
    // Four column indices, then the sign: {0, 1, 3, 2} is one swap away from the identity, hence
    // -1.
    static constexpr int perms[24][5] = {
        {0, 1, 2, 3, +1}, {0, 1, 3, 2, -1}, {0, 2, 1, 3, -1}, {0, 2, 3, 1, +1}, {0, 3, 1, 2, +1}, {0, 3, 2, 1, -1},
        {1, 0, 2, 3, -1}, {1, 0, 3, 2, +1}, {1, 2, 0, 3, +1}, {1, 2, 3, 0, -1}, {1, 3, 0, 2, -1}, {1, 3, 2, 0, +1},
        {2, 0, 1, 3, +1}, {2, 0, 3, 1, -1}, {2, 1, 0, 3, -1}, {2, 1, 3, 0, +1}, {2, 3, 0, 1, +1}, {2, 3, 1, 0, -1},
        {3, 0, 1, 2, -1}, {3, 0, 2, 1, +1}, {3, 1, 0, 2, +1}, {3, 1, 2, 0, -1}, {3, 2, 0, 1, -1}, {3, 2, 1, 0, +1},
    };
    float det = 0.0f;
    for (const auto& p : perms) {
        float product = m[0][p[0]] * m[1][p[1]] * m[2][p[2]] * m[3][p[3]];
        det += p[4] > 0 ? product : -product;
    }
    return det;
}

void lineline2DIntersection(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                            float* x, float* y) {
    // d is the cross product of the two directions and is zero for parallel lines. The lines count
    // as endless, not as segments. For (0,0)-(2,2) and (0,2)-(2,0), d = -8, a = 0 and b = -4,
    // giving the point (1, 1).
    float d = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4);
    float a = x1 * y2 - y1 * x2;
    float b = x3 * y4 - y3 * x4;
    if (x) *x = ((x3 - x4) * a - (x1 - x2) * b) / d;
    if (y) *y = ((y3 - y4) * a - (y1 - y2) * b) / d;
}
