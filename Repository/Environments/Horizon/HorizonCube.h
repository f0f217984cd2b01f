// The sky cube's geometry, shared by the Horizon module (which draws it) and the program that
// paints the sample sky (which must paint each side the way it is laid on the cube, so that the
// sides meet at the edges). Plain data, no runtime.
#pragma once

// Side numbers; the letter is also the picture's file name.
enum HorizonSide : int { HorizonUp = 0, HorizonWest = 1, HorizonDown = 2, HorizonSouth = 3, HorizonNorth = 4, HorizonEast = 5 };

inline constexpr const char* kHorizonLetters[6] = {"U", "W", "D", "S", "N", "E"};

// One face of the cube: its side and four corners (x, y, z) with texture coordinates (s, t).
struct HorizonFace {
    int side;
    float corners[4][5];
};

// Half side 100 around the origin; t = 0 is the picture's first row. In drawing order.
inline constexpr HorizonFace kHorizonFaces[6] = {
    {HorizonWest, {{-100, -100, -100, 0, 1}, {100, -100, -100, 1, 1}, {100, 100, -100, 1, 0}, {-100, 100, -100, 0, 0}}},
    {HorizonEast, {{100, -100, 100, 0, 1}, {-100, -100, 100, 1, 1}, {-100, 100, 100, 1, 0}, {100, 100, 100, 0, 0}}},
    {HorizonSouth, {{-100, -100, 100, 0, 1}, {-100, -100, -100, 1, 1}, {-100, 100, -100, 1, 0}, {-100, 100, 100, 0, 0}}},
    {HorizonNorth, {{100, -100, -100, 0, 1}, {100, -100, 100, 1, 1}, {100, 100, 100, 1, 0}, {100, 100, -100, 0, 0}}},
    {HorizonUp, {{-100, 100, -100, 0, 1}, {100, 100, -100, 1, 1}, {100, 100, 100, 1, 0}, {-100, 100, 100, 0, 0}}},
    {HorizonDown, {{-100, -100, 100, 0, 1}, {100, -100, 100, 1, 1}, {100, -100, -100, 1, 0}, {-100, -100, -100, 0, 0}}},
};

// The point of a face at texture coordinates (s, t): the corner at (0, 0) plus s along the edge
// to (1, 0) and t along the edge to (0, 1). Every face has its corners in the order (0, 1),
// (1, 1), (1, 0), (0, 0).
inline void HorizonFacePoint(const HorizonFace& face, float s, float t, float out[3]) {
    const float* c0 = face.corners[0];  // (0, 1)
    const float* c2 = face.corners[2];  // (1, 0)
    const float* c3 = face.corners[3];  // (0, 0)
    for (int i = 0; i < 3; ++i) out[i] = c3[i] + s * (c2[i] - c3[i]) + t * (c0[i] - c3[i]);
}
