#include "Lozenge.h"

#include <kaleon/Module.h>
#include <kaleon/archive/StructureArchive.h>
#include <kaleon/scene/DrawBatch.h>
#include <kaleon/scene/Geometry.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

KALEON_MODULE_CLASS(Lozenge) {
    cls.ivar("radius", &Lozenge::radius)
        .ivar("quality", &Lozenge::quality)
        .method<&Lozenge::init>(init_)
        .method<&Lozenge::Draw>(Draw_)
        .method<&Lozenge::Draw>(DrawInBatch_)
        .method<&Lozenge::getradius>(radius_)
        .method<&Lozenge::getquality>(quality_)
        .method<&Lozenge::setradius>(setradius_)
        .method<&Lozenge::setquality>(setquality_)
        .method<&Lozenge::encodeWithCoder>(encodeWithCoder_)
        .method<&Lozenge::initWithCoder>(initWithCoder_);
}

id Lozenge::init() {
    if (!sendSuper<Lozenge>(this, init_)) return nullptr;
    radius = 1.0f;
    quality = 5;
    return this;
}

namespace {

struct SineCosine {
    double sine, cosine;
};

// The sines and cosines of a corner of n segments, t = (i/n) * pi/2 for i from 1 to n, worked out
// once for each n drawn: a scene of thousands of panels would otherwise take dozens for each one
// every frame.
const std::vector<SineCosine>& cornerOf(int n) {
    static std::vector<std::vector<SineCosine>> corners(Lozenge::maxQuality + 2);
    std::vector<SineCosine>& corner = corners[static_cast<size_t>(n)];
    if (corner.empty())
        for (int i = 1; i <= n; ++i) {
            double t = static_cast<double>(static_cast<float>(i) / static_cast<float>(n)) * M_PI * 0.5;
            corner.push_back({std::sin(t), std::cos(t)});
        }
    return corner;
}

// Segments for each corner of radius r pixels on the screen: enough that no chord strays more than
// a quarter pixel from the arc, and never more than quality asks for. A corner of a panel far away
// is a pixel or two across; drawing it with the full count costs vertices nobody can see.
int segmentsOnScreen(float radiusPixels, int most) {
    constexpr double straying = 0.25;
    if (radiusPixels <= 0.0f) return most;  // no figure (a corner behind the eye): draw them all
    if (radiusPixels <= straying) return 1;
    double chordAngle = 2.0 * std::acos(1.0 - straying / radiusPixels);
    return std::clamp(static_cast<int>(std::ceil(M_PI * 0.5 / chordAngle)), 1, most);
}

}  // namespace

void Lozenge::Draw(int) {
    const float w = width, h = height;
    float modelView[4][4];
    glGetFloatv(GL_MODELVIEW_MATRIX, &modelView[0][0]);
    const ScreenFootprint footprint = kaleon::RectFootprint(modelView, 0.0f, 0.0f, w, h);
    if (!footprint.shows) return;
    const float r = std::min({radius, h * 0.5f, w * 0.5f});
    const int most = std::clamp(quality, 0, maxQuality) + 1;
    const int n = footprint.pixelsPerUnit > 0.0f ? segmentsOnScreen(r * footprint.pixelsPerUnit, most) : most;

    // The fan: the centre, then each corner's straight edge start and arc, closing where it began.
    // Of one colour all over, the centre (there for the corners' blend) is left out and the fan
    // turns about its first corner: two triangles fewer, the same pixels.
    const bool oneColour = std::all_of(std::begin(color), std::end(color), [&](const GLcolor& c) {
        return c.r == color[0].r && c.g == color[0].g && c.b == color[0].b && c.a == color[0].a;
    });
    static std::vector<kaleon::BatchVertex> fan;
    fan.clear();
    auto vertex = [](float x, float y, const GLcolor& c) { fan.push_back({x, y, 0.0f, c}); };
    // Vertex i of a corner arc: (x0 + r*dx(t), y0 + r*dy(t)), t = (i/n) * pi/2 in double.
    const std::vector<SineCosine>& corner = cornerOf(n);
    auto arc = [&](double x0, double y0, double (*dx)(const SineCosine&), double (*dy)(const SineCosine&),
                   const GLcolor& c) {
        for (const SineCosine& at : corner)
            vertex(static_cast<float>(x0 + r * dx(at)), static_cast<float>(y0 + r * dy(at)), c);
    };
    auto sine = [](const SineCosine& at) { return at.sine; };
    auto cosine = [](const SineCosine& at) { return at.cosine; };
    auto minusSine = [](const SineCosine& at) { return -at.sine; };
    auto minusCosine = [](const SineCosine& at) { return -at.cosine; };

    if (!oneColour)
        vertex(w * 0.5f, h * 0.5f,
               {(color[0].r + color[1].r + color[2].r + color[3].r) * 0.25f,
                (color[0].g + color[1].g + color[2].g + color[3].g) * 0.25f,
                (color[0].b + color[1].b + color[2].b + color[3].b) * 0.25f,
                (color[0].a + color[1].a + color[2].a + color[3].a) * 0.25f});
    vertex(w - r, 0, color[1]);
    arc(w - r, r, sine, minusCosine, color[1]);  // lower right, ending at (w, r)
    vertex(w, h - r, color[2]);
    arc(w - r, h - r, cosine, sine, color[2]);  // upper right, ending at (w - r, h)
    vertex(r, h, color[3]);
    arc(r, h - r, minusSine, cosine, color[3]);  // upper left, ending at (0, h - r)
    vertex(0, r, color[0]);
    arc(r, r, minusCosine, minusSine, color[0]);  // lower left, ending at (r, 0)
    if (!oneColour) vertex(w - r, 0, color[1]);

    glDisable(GL_TEXTURE_2D);
    kaleon::DrawTriangleFan(modelView, fan.data(), static_cast<int>(fan.size()));
}

void Lozenge::encodeWithCoder(NSCoder* coder) {
    sendSuper<Lozenge>(this, encodeWithCoder_, coder);
    send(this, encodeScalarsWithCoder_Class_, coder, kaleon::classOf<Lozenge>());
}

id Lozenge::initWithCoder(NSCoder* coder) {
    if (!sendSuper<Lozenge>(this, initWithCoder_, coder)) return nullptr;
    send(this, initScalarsWithCoder_Class_, coder, kaleon::classOf<Lozenge>());
    if (quality < 0 || quality > maxQuality) {
        int bounded = std::clamp(quality, 0, maxQuality);
        std::printf("Lozenge initWithCoder: quality %d is outside 0 to %d; read as %d\n", quality, maxQuality, bounded);
        quality = bounded;
    }
    return this;
}

KALEON_MODULE(Lozenge, "Panel/Panel.dylib") { module.add<Lozenge>(); }
