// Geometry helpers and the coordinate transforms between the scene and the window.
//
// [SECTION] Angles, distances, matrices
// [SECTION] Scene and window
#include <kaleon/scene/Construct.h>
#include <kaleon/scene/Environment.h>
#include <kaleon/platform/GLinterface.h>
#include <kaleon/scene/Geometry.h>

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <numbers>

// Holds the distance, matrix and line arithmetic of the scene and, built on it, the conversions
// between a construct's own coordinates, the camera's eye space and window positions measured from
// the window's centre. Matrices are kept as OpenGL hands them over, column by column, so m[3] is
// the translation. The conversions let OpenGL compose a matrix on its own stack, read it back and
// pop it, so they need a current context, and most also read currentEnvironment. Selection and
// SelectionCleanup are a pair, called in that order around the drawing to be picked.
const float floatNaN = std::bit_cast<float>(0x7FC00000u);

// [SECTION] Angles, distances, matrices ------------------------------------------------------

float rad2deg(float r) { return static_cast<float>(r * 57.29577951308232); }

// Radians from -pi to pi, the direction from the first point to the second; two equal points give
// 0.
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

// Replaces v with m times v, m being column by column. The copy is needed because each result uses
// all four old components.
void vectorMUL(float m[4][4], float v[4]) {
    float in[4] = {v[0], v[1], v[2], v[3]};
    for (int i = 0; i < 4; ++i) v[i] = m[0][i] * in[0] + m[1][i] * in[1] + m[2][i] * in[2] + m[3][i] * in[3];
}

// The result goes into b and, in OpenGL's column order, is b times a: a vector meets a first, then
// b. The sum is built in r because b is still being read.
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

// Meets the two endless lines, not the segments, so the point may lie outside both. For
// (0,0)-(2,2) and (0,2)-(2,0), d is -8, a is 0 and b is -4, which gives (1, 1). Parallel lines
// make d zero, and the results are then not finite.
void lineline2DIntersection(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                            float* x, float* y) {
    float d = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4);
    float a = x1 * y2 - y1 * x2;
    float b = x3 * y4 - y3 * x4;
    if (x) *x = ((x3 - x4) * a - (x1 - x2) * b) / d;
    if (y) *y = ((y3 - y4) * a - (y1 - y2) * b) / d;
}

// [SECTION] Scene and window -----------------------------------------------------------------

namespace {

using kaleon::currentEnvironment;

// With out, lets callers pass null for a coordinate they don't care about: it reads as 0 and is
// not written back.
float in(const float* p) { return p ? *p : 0.0f; }

void out(float* p, float v) {
    if (p) *p = v;
}

// The model-view matrix of c's frame seen through the camera: Camera, then the chain down to c.
void eyeMatrix(Construct* c, float m[4][4]) {
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    send(currentEnvironment, Camera_);
    // OpenGL multiplies each new matrix on the right, so the camera must come first for a point to
    // pass through the chain before it.
    RecurseTrans(c, c);
    glGetFloatv(GL_MODELVIEW_MATRIX, &m[0][0]);
    glPopMatrix();
}

// tan of half the field of view, in double precision.
double halfFieldTangent() { return std::tan(((currentEnvironment->fov / 2.0) / 180.0) * std::numbers::pi); }

}  // namespace

void ConstructPointToEye(Construct* c, float* x, float* y, float* z) {
    float m[4][4];
    eyeMatrix(c, m);
    float v[4] = {in(x), in(y), in(z), 1.0f};
    vectorMUL(m, v);
    out(x, v[0]), out(y, v[1]), out(z, v[2]);
}

// Gives x and y in pixels from the window's centre, and z as depth after the perspective division,
// -1 to 1 between the clip planes. With winx at 800, a divided x of 0.5 becomes 200. The matrix
// mode is left at GL_MODELVIEW by eyeMatrix.
void Projected2DContextPoint(Construct* c, float* x, float* y, float* z) {
    float p[4][4], m[4][4];
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    send(currentEnvironment, Projection_);
    glGetFloatv(GL_PROJECTION_MATRIX, &p[0][0]);
    glPopMatrix();
    eyeMatrix(c, m);
    float v[4] = {in(x), in(y), in(z), 1.0f};
    vectorMUL(m, v);
    vectorMUL(p, v);
    out(x, v[0] / v[3] * static_cast<float>(winx / 2));
    out(y, v[1] / v[3] * static_cast<float>(winy / 2));
    out(z, v[2] / v[3]);
}

void Projected2DContentCenter(Construct* c, float* x, float* y, float* z) {
    float cx = send(c, Width_) / 2.0f, cy = send(c, Height_) / 2.0f, cz = send(c, Depth_) / 2.0f;
    Projected2DContextPoint(c, &cx, &cy, &cz);
    out(x, cx), out(y, cy), out(z, cz);
}

// Casts a ray from the eye through the window position and finds where it meets the plane z = 0 of
// c's frame, then writes that point in c's coordinates. The incoming z is not used.
void ScreenToConstruct(Construct* c, float* x, float* y, float* z) {
    if (!currentEnvironment) return;
    float m[4][4];
    eyeMatrix(c, m);
    // Three points of c's plane, its origin and one unit along x and y, taken to eye space.
    float o[4] = {0, 0, 0, 1}, ax[4] = {1, 0, 0, 1}, ay[4] = {0, 1, 0, 1};
    vectorMUL(m, o), vectorMUL(m, ax), vectorMUL(m, ay);

    const Environment* env = currentEnvironment;
    double e = halfFieldTangent();
    // The window position on the near plane: the tangent times MinDistance is half that plane's
    // height, and aspect widens it to half the width.
    float px = static_cast<float>(in(x) / static_cast<float>(winx / 2) * e * env->MinDistance * env->aspect);
    float py = static_cast<float>(in(y) / static_cast<float>(winy / 2) * e * env->MinDistance);
    float pz = -env->MinDistance;

    // The line and plane intersection as a ratio of determinants, with the eye at (0, 0, 0) as the
    // line's start. A plane facing the eye at z = -10 with MinDistance 1 gives, at the centre, 10
    // and -1, so t is 10 and the hit is ten near distances away.
    float a[4][4] = {{1, 1, 1, 1}, {o[0], ax[0], ay[0], 0}, {o[1], ax[1], ay[1], 0}, {o[2], ax[2], ay[2], 0}};
    float b[4][4] = {{1, 1, 1, 0}, {o[0], ax[0], ay[0], px}, {o[1], ax[1], ay[1], py}, {o[2], ax[2], ay[2], pz}};
    float t = -matrixDET(a) / matrixDET(b);

    float n[4][4];
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // The inverse of camera times chain is the chain's inverse times the camera's, hence the
    // reverse order from eyeMatrix.
    RecurseTransInverse(c, c);
    send(currentEnvironment, InverseCamera_);
    glGetFloatv(GL_MODELVIEW_MATRIX, &n[0][0]);
    glPopMatrix();
    float h[4] = {t * px, t * py, t * pz, 1.0f};
    vectorMUL(n, h);
    out(x, h[0]), out(y, h[1]), out(z, h[2]);
}

// Here z is a depth in eye space, negative in front of the camera. With a 90 degree field the
// tangent is 1, so y = 150 in a window 600 high at z = -10 becomes 150 / 300 * 10 = 5.
void ScreenToZ(float z, float* x, float* y) {
    if (!currentEnvironment) return;
    double e = halfFieldTangent();
    out(x, static_cast<float>(in(x) / (static_cast<float>(winx) / 2.0f) * e * -z * currentEnvironment->aspect));
    out(y, static_cast<float>(in(y) / (static_cast<float>(winy) / 2.0f) * e * -z));
}

ScreenFootprint kaleon::RectFootprint(float x0, float y0, float x1, float y1) {
    float modelView[4][4];
    glGetFloatv(GL_MODELVIEW_MATRIX, &modelView[0][0]);
    return RectFootprint(modelView, x0, y0, x1, y1);
}

ScreenFootprint kaleon::RectFootprint(const float frame[4][4], float x0, float y0, float x1, float y1) {
    float modelView[4][4], projection[4][4];
    GLint viewport[4];
    std::copy(&frame[0][0], &frame[0][0] + 16, &modelView[0][0]);
    glGetFloatv(GL_PROJECTION_MATRIX, &projection[0][0]);
    glGetIntegerv(GL_VIEWPORT, viewport);
    matrixMUL(modelView, projection);  // projection = projection * modelView: the frame to clip space

    const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    float window[4][2];
    // One bit for each clip plane, kept only while every corner so far is beyond that plane.
    // Corners beyond different planes don't rule the rectangle out, since its middle may still
    // show.
    unsigned beyondAll = 0x3f;
    bool behindEye = false;
    for (int i = 0; i < 4; ++i) {
        float v[4] = {corners[i][0], corners[i][1], 0.0f, 1.0f};
        vectorMUL(projection, v);
        const float w = v[3];
        unsigned beyond = (v[0] < -w) | (v[0] > w) << 1 | (v[1] < -w) << 2 | (v[1] > w) << 3 | (v[2] < -w) << 4 |
                          (v[2] > w) << 5;
        beyondAll &= beyond;
        // Such a corner has no window position. Its window entry stays unset, which is why
        // behindEye must return before perUnit reads the array.
        if (w <= 0.0f) {
            behindEye = true;
            continue;
        }
        // The viewport's origin is left out because only differences between corners are used.
        window[i][0] = (v[0] / w + 1.0f) * 0.5f * static_cast<float>(viewport[2]);
        window[i][1] = (v[1] / w + 1.0f) * 0.5f * static_cast<float>(viewport[3]);
    }
    if (beyondAll) return {false, 0.0f};
    if (behindEye) return {true, 0.0f};
    // Pixels per unit along one edge: an edge 2 units long that spans 100 pixels gives 50. A side
    // without length counts as 0 instead of dividing by zero.
    auto perUnit = [&](int a, int b, float length) {
        if (length == 0.0f) return 0.0f;
        return std::hypot(window[b][0] - window[a][0], window[b][1] - window[a][1]) / std::fabs(length);
    };
    return {true, std::max(perUnit(0, 1, x1 - x0), perUnit(0, 3, y1 - y0))};
}

void Selection(float x, float y, float w, float h, unsigned int* buffer, int size) {
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    // OpenGL wants the buffer before it enters selection mode, and ignores name stack calls
    // outside that mode.
    glSelectBuffer(size, buffer);
    glRenderMode(GL_SELECT);
    glInitNames();
    // Gives glLoadName an entry to replace; on an empty stack it is an error.
    glPushName(0);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Comes before the projection so that it acts after it, enlarging the w by h pixels around (x,
    // y), counted from the window's centre, to the whole clip volume.
    gluPickMatrix(static_cast<float>(winx) / 2.0f + x, static_cast<float>(winy) / 2.0f + y, w, h, viewport);
    send(currentEnvironment, Projection_);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    send(currentEnvironment, Camera_);
}

// Pops the projection Selection pushed. Leaving selection mode returns the number of hits, or -1
// when the buffer overflowed, and only then is the buffer ready to read.
int SelectionCleanup() {
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    return glRenderMode(GL_RENDER);
}
