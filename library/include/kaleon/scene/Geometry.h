// Geometry helpers (angles, distances, 4x4 matrices) and the coordinate transforms between the
// scene and the window: picking, projection of a construct's point to the screen and back.
//
// Matrices are float m[4][4] in the layout glGetFloatv returns (column-major: m[i][j] is row j,
// column i); vectors are float v[4] (x, y, z, w). Single precision unless stated.
//
// Screen points are window-centred: origin at the centre of the content area, x right, y up, in
// pixels. The coordinate transforms read the current environment and work on the OpenGL matrix
// stacks (the library's context must be current); they leave the model-view matrix selected.
#pragma once

#include <kaleon/runtime/Runtime.h>

#include <bit>
#include <cstdint>

struct Construct;

// A colour of four floats; panels carry four, corner 0 lower left, 1 lower right, 2 upper right,
// 3 upper left.
struct GLcolor {
    float r, g, b, a;
};
KALEON_STRUCT(GLcolor, r, g, b, a);

// The marker float with bit pattern 0x7FC00000 (a quiet NaN); compare with kaleon::isFloatNaN.
extern const float floatNaN;

namespace kaleon {
// True when f has exactly floatNaN's bit pattern (other NaNs do not count).
inline bool isFloatNaN(float f) { return std::bit_cast<uint32_t>(f) == 0x7FC00000u; }
}  // namespace kaleon

// r radians in degrees (multiplied in double precision).
float rad2deg(float r);
// Direction from (x1, y1) to (x2, y2) in radians, in (-pi, pi].
float angle(float x1, float y1, float x2, float y2);
float distance2D(float x1, float y1, float x2, float y2);
float distance3D(float x1, float y1, float z1, float x2, float y2, float z2);
// distance3D of the two constructs' local positions (each in its own parent's frame); a none
// construct counts as the origin.
float Constructdistance(Construct* a, Construct* b);
// v = M v, in place.
void vectorMUL(float m[4][4], float v[4]);
// b = b * a in the column-major reading (r[i][j] = sum a[i][k] b[k][j], stored into b).
void matrixMUL(float a[4][4], float b[4][4]);
void setidentity(float m[4][4]);
// Determinant (full expansion, single precision).
float matrixDET(float m[4][4]);
// Intersection of the infinite line through (x1, y1), (x2, y2) with the one through (x3, y3),
// (x4, y4); parallel lines give non-finite coordinates.
void lineline2DIntersection(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                            float* x, float* y);

// The point (x, y, z) of c's frame in eye (camera) coordinates, in place.
void ConstructPointToEye(Construct* c, float* x, float* y, float* z);
// The point (x, y, z) of c's frame as a screen point and normalised depth (-1 near, 1 far).
void Projected2DContextPoint(Construct* c, float* x, float* y, float* z);
// Screen point and depth of the centre of c's content box (origin to Width, Height, Depth).
void Projected2DContentCenter(Construct* c, float* x, float* y, float* z);
// The point of c's plane z = 0 under the screen point (x, y), in c's frame (z is not read).
void ScreenToConstruct(Construct* c, float* x, float* y, float* z);
// The eye-space x and y of the screen point (x, y) at eye depth z (negative in front).
void ScreenToZ(float z, float* x, float* y);
// Where the rectangle (x0, y0) to (x1, y1) of the plane z = 0 of the current model-view frame falls
// in the current view. shows is false only when all four corners lie beyond one side of the view
// volume, so that nothing of it can be drawn or picked (in a pick pass the pick matrix narrows the
// volume to the picked pixels). pixelsPerUnit is about how many pixels one unit of the frame spans
// on the screen there, the larger of its two sides' figures; 0 when a corner lies behind the eye,
// where no such figure holds. Reads the current matrices and viewport.
struct ScreenFootprint {
    bool shows;
    float pixelsPerUnit;
};
namespace kaleon {
ScreenFootprint RectFootprint(float x0, float y0, float x1, float y1);
// The same for the frame of modelView (as glGetFloatv reads GL_MODELVIEW_MATRIX), for a caller
// that has read it already.
ScreenFootprint RectFootprint(const float modelView[4][4], float x0, float y0, float x1, float y1);
}  // namespace kaleon
// Starts a pick pass around the screen point (x, y), w x h pixels: selection mode with the hit
// buffer (size 32-bit entries), name stack holding 0, pick and environment projection, camera.
// The caller names constructs in eventFlag, sends DrawAll: 1, then calls SelectionCleanup.
void Selection(float x, float y, float w, float h, unsigned int* buffer, int size);
// Ends the pick pass: the number of hit records (4 entries each: 1, min depth, max depth, name),
// negative when the buffer overflowed.
int SelectionCleanup();
