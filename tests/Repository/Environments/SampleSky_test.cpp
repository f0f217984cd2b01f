// The sample sky the build paints for the Horizon module: six pictures that meet at the cube's
// edges and read as a sky (blue above, ground below, a sun).
#include <gtest/gtest.h>

#include "../../../Repository/Environments/Horizon/HorizonCube.h"

#include <turbojpeg.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Side {
    int size = 0;
    std::vector<unsigned char> rgb;
    std::array<int, 3> at(int col, int row) const {
        const unsigned char* p = &rgb[(static_cast<size_t>(row) * size + col) * 3];
        return {p[0], p[1], p[2]};
    }
};

Side readSide(int side) {
    std::string path = std::string(KALEON_BUILD_REPOSITORY) + "Horizon/Sample2/" + kHorizonLetters[side] + ".jpg";
    std::ifstream file(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), {});
    Side out;
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, space = 0;
    if (tjDecompressHeader3(tj, bytes.data(), bytes.size(), &w, &h, &sub, &space) == 0 && w == h) {
        out.rgb.resize(static_cast<size_t>(w) * h * 3);
        if (tjDecompress2(tj, bytes.data(), bytes.size(), out.rgb.data(), w, 0, h, TJPF_RGB, 0) == 0) out.size = w;
    }
    tjDestroy(tj);
    return out;
}

const HorizonFace& faceOf(int side) {
    for (const HorizonFace& f : kHorizonFaces)
        if (f.side == side) return f;
    return kHorizonFaces[0];
}

// Where a point of the cube's surface lies on a face, as texture coordinates; false when the
// point is not on that face.
bool onFace(const HorizonFace& face, const float p[3], float& s, float& t) {
    const float *c0 = face.corners[0], *c2 = face.corners[2], *c3 = face.corners[3];
    float u[3], v[3], d[3], uu = 0, vv = 0, du = 0, dv = 0;
    for (int i = 0; i < 3; ++i) {
        u[i] = c2[i] - c3[i], v[i] = c0[i] - c3[i], d[i] = p[i] - c3[i];
        uu += u[i] * u[i], vv += v[i] * v[i], du += d[i] * u[i], dv += d[i] * v[i];
    }
    s = du / uu, t = dv / vv;
    float back[3];
    HorizonFacePoint(face, s, t, back);
    for (int i = 0; i < 3; ++i)
        if (std::fabs(back[i] - p[i]) > 1e-3f) return false;
    return s > -1e-4f && s < 1 + 1e-4f && t > -1e-4f && t < 1 + 1e-4f;
}

class SampleSky : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (int side = 0; side < 6; ++side) sides[side] = readSide(side);
    }
    static inline Side sides[6];
};

// Every pixel of every side's border is the same point of the cube as a border pixel of the
// neighbouring side; both must show the same colour (up to the JPEG's rounding).
TEST_F(SampleSky, SidesMeetAtEveryEdgeOfTheCube) {
    for (int side = 0; side < 6; ++side) ASSERT_GT(sides[side].size, 1) << "side " << kHorizonLetters[side];
    int compared = 0, worst = 0;
    for (const HorizonFace& face : kHorizonFaces) {
        const Side& here = sides[face.side];
        int n = here.size;
        for (int k = 0; k < n; ++k) {
            const int border[4][2] = {{k, 0}, {k, n - 1}, {0, k}, {n - 1, k}};
            for (const auto& cr : border) {
                float p[3];
                HorizonFacePoint(face, float(cr[0]) / float(n - 1), float(cr[1]) / float(n - 1), p);
                for (const HorizonFace& other : kHorizonFaces) {
                    float s, t;
                    if (other.side == face.side || !onFace(other, p, s, t)) continue;
                    const Side& there = sides[other.side];
                    auto a = here.at(cr[0], cr[1]);
                    auto b = there.at(int(std::lround(s * (there.size - 1))), int(std::lround(t * (there.size - 1))));
                    for (int i = 0; i < 3; ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
                    ++compared;
                }
            }
        }
    }
    EXPECT_GE(compared, 12 * sides[0].size);  // each of the twelve edges, from both sides
    EXPECT_LE(worst, 12) << "largest difference of one channel across an edge";
}

TEST_F(SampleSky, BlueAboveGroundBelowAndASunAhead) {
    int n = sides[HorizonUp].size;
    ASSERT_GT(n, 1);
    auto zenith = sides[HorizonUp].at(n / 2, n / 2);
    EXPECT_GT(zenith[2], zenith[0] + 60) << "a blue zenith";
    auto nadir = sides[HorizonDown].at(n / 2, n / 2);
    EXPECT_GT(nadir[1], nadir[2]) << "green-brown ground";
    // Ahead (side W): brighter at the horizon than high up, and a sun near white somewhere above
    // the horizon.
    const Side& ahead = sides[HorizonWest];
    auto high = ahead.at(n / 2, 2), horizon = ahead.at(n / 2, n / 2 - 2);
    EXPECT_GT(horizon[0] + horizon[1] + horizon[2], high[0] + high[1] + high[2]);
    int brightest = 0, brightestRow = 0;
    for (int row = 0; row < n; ++row)
        for (int col = 0; col < n; ++col) {
            auto c = ahead.at(col, row);
            if (c[0] + c[1] + c[2] > brightest) brightest = c[0] + c[1] + c[2], brightestRow = row;
        }
    EXPECT_GT(brightest, 3 * 235);
    EXPECT_LT(brightestRow, n / 2);
}

}  // namespace
