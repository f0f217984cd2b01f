// kaleon-sky: paints the sample sky of the Horizon module, six JPEG pictures U, W, D, S, N and E
// (one per side of the sky cube) into a directory.
//
//   kaleon-sky <directory> [<size>]      (--help says what it takes)
//
// Every pixel is coloured from the direction in which it is seen from the cube's centre, so the
// sides meet without a seam at every edge of the cube: a sky that darkens from a pale horizon to
// a deep zenith, a sun with its glow, and a ground of fields that fade into a haze at the
// horizon. The pictures are size x size pixels (512 by default). The edge rows and columns of a
// side lie exactly on the cube's edges, where the sides' textures are clamped.
// Exit status: 0 when all six were written, 1 otherwise (with a line on standard error).
#include "../Repository/Environments/Horizon/HorizonCube.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Colour {
    float r, g, b;
};

Colour mix(Colour a, Colour b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
float smoothstep(float e0, float e1, float x) {
    float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

constexpr float kPi = 3.14159265f;
constexpr Colour kZenith{28, 78, 168};
constexpr Colour kSkyHorizon{196, 218, 236};
constexpr Colour kHaze{170, 180, 170};
constexpr Colour kNearGround{78, 104, 52};
constexpr Colour kFieldTint{112, 96, 48};
constexpr Colour kSunDisc{255, 250, 228};
constexpr Colour kSunGlow{255, 206, 140};
constexpr float kSunRadius = 0.045f;  // radians, about 2.6 degrees

// The sun: 25 degrees right of straight ahead (-z), 18 degrees above the horizon.
struct Direction {
    float x, y, z;
};
Direction sunDirection() {
    float az = 25 * kPi / 180, el = 18 * kPi / 180;
    return {std::cos(el) * std::sin(az), std::sin(el), -std::cos(el) * std::cos(az)};
}

Colour skyColour(Direction d) {
    static const Direction sun = sunDirection();
    float y = d.y;
    if (y >= 0) {
        Colour c = mix(kZenith, kSkyHorizon, std::pow(1 - y, 3.0f));
        float angle = std::acos(std::clamp(d.x * sun.x + d.y * sun.y + d.z * sun.z, -1.0f, 1.0f));
        float glow = 0.55f * std::exp(-angle * angle / (2 * 0.3f * 0.3f)) + 0.45f * std::exp(-angle / 0.06f);
        c = mix(c, kSunGlow, std::min(glow * 0.75f, 1.0f));
        return mix(c, kSunDisc, 1 - smoothstep(kSunRadius * 0.85f, kSunRadius, angle));
    }
    // Below the horizon: the direction meets the ground plane one unit below the eye at
    // (x, z) / -y. Fields of alternating tint, fading with distance into the haze.
    float g = -y;
    float px = d.x / g, pz = d.z / g;
    bool odd = (static_cast<long>(std::floor(px / 0.7f)) + static_cast<long>(std::floor(pz / 0.7f))) & 1;
    Colour near = odd ? mix(kNearGround, kFieldTint, 0.35f) : kNearGround;
    float distance = std::sqrt(px * px + pz * pz);
    Colour c = mix(near, kHaze, 1 - std::exp(-distance / 9.0f));
    return mix(c, kSkyHorizon, 1 - smoothstep(0.0f, 0.012f, g));  // no hard line at the horizon
}

unsigned char byte(float v) { return static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L)); }

// One side as RGB rows, first row at t = 0.
std::vector<unsigned char> paintSide(const HorizonFace& face, int size) {
    std::vector<unsigned char> rgb(static_cast<size_t>(size) * size * 3);
    for (int row = 0; row < size; ++row) {
        for (int col = 0; col < size; ++col) {
            float p[3];
            HorizonFacePoint(face, float(col) / float(size - 1), float(row) / float(size - 1), p);
            float n = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            Colour c = skyColour({p[0] / n, p[1] / n, p[2] / n});
            unsigned char* out = &rgb[(static_cast<size_t>(row) * size + col) * 3];
            out[0] = byte(c.r);
            out[1] = byte(c.g);
            out[2] = byte(c.b);
        }
    }
    return rgb;
}

bool writeJpeg(const std::string& path, const std::vector<unsigned char>& rgb, int size) {
    tjhandle tj = tjInitCompress();
    if (!tj) return false;
    unsigned char* out = nullptr;
    unsigned long bytes = 0;
    bool ok = tjCompress2(tj, rgb.data(), size, 0, size, TJPF_RGB, &out, &bytes, TJSAMP_444, 90, 0) == 0;
    if (ok) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ok = f && std::fwrite(out, 1, bytes, f) == bytes;
        if (f) ok = (std::fclose(f) == 0) && ok;
    }
    tjFree(out);
    tjDestroy(tj);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const char* usage = "usage: kaleon-sky <directory> [<size>]\n";
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::printf("%sPaints the six sides of the sample sky, U W D S N E .jpg, into <directory> (made when\n"
                    "missing; a relative path is taken from the current directory), <size> x <size> pixels\n"
                    "each, 2 to 8192 (512).\n",
                    usage);
        return 0;
    }
    if (argc < 2 || argc > 3 || argv[1][0] == '-') {
        std::fputs(usage, stderr);
        return 1;
    }
    int size = argc == 3 ? std::atoi(argv[2]) : 512;
    if (size < 2 || size > 8192) {
        std::fprintf(stderr, "kaleon-sky: size must be 2 to 8192, not %s\n", argv[2]);
        return 1;
    }
    std::error_code error;
    std::filesystem::create_directories(argv[1], error);
    for (const HorizonFace& face : kHorizonFaces) {
        std::string path = std::string(argv[1]) + "/" + kHorizonLetters[face.side] + ".jpg";
        if (!writeJpeg(path, paintSide(face, size), size)) {
            std::fprintf(stderr, "kaleon-sky: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
