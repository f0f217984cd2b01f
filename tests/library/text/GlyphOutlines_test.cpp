// Glyph outlines cut into polygons and triangles, for every glyph of the serif font in the Latin
// and Greek ranges and for an outline of cubic curves, at the tolerances of the coarsest, a middle
// and the finest level of detail: the polygons stay within the tolerance of the outline both ways,
// and the triangles cover the polygons once.
#include "text/GlyphMeshes.h"
#include "text/GlyphOutlines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using kaleon::GlyphOutline;
using Point = GlyphOutline::Point;
using Polygon = std::vector<Point>;

double distanceToSide(const Point& p, const Point& a, const Point& b) {
    double dx = b[0] - a[0], dy = b[1] - a[1], length2 = dx * dx + dy * dy;
    double px = p[0] - a[0], py = p[1] - a[1];
    double t = length2 > 0 ? std::clamp((px * dx + py * dy) / length2, 0.0, 1.0) : 0;
    return std::hypot(px - t * dx, py - t * dy);
}

double distanceToPolygon(const Point& p, const Polygon& polygon) {
    double nearest = INFINITY;
    for (size_t i = 0; i < polygon.size(); ++i)
        nearest = std::min(nearest, distanceToSide(p, polygon[i], polygon[(i + 1) % polygon.size()]));
    return nearest;
}

// The tolerances of the coarsest, a middle and the finest level of detail, in font units.
std::vector<double> tolerances() {
    constexpr float kWithinPixels = 0.15f;
    std::vector<double> t;
    for (int level : {0, kaleon::MeshFont::kLevels / 2, kaleon::MeshFont::kLevels - 1})
        t.push_back(kWithinPixels / kaleon::MeshFont::LevelScale(level));
    return t;
}

class GlyphOutlines : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(FT_Init_FreeType(&library), 0);
        ASSERT_EQ(FT_New_Face(library, "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", 0, &face), 0);
        ASSERT_EQ(FT_Set_Char_Size(face, 12 * 64, 12 * 64, 72, 72), 0);  // font units as StringFont's
    }
    void TearDown() override {
        if (face) FT_Done_Face(face);
        FT_Done_FreeType(library);
    }

    // Every glyph with an outline the face has for the characters (by default, the Latin and
    // Greek ranges), with its character.
    template <typename Check>
    void forEachGlyph(Check check, std::u32string characters = {}) {
        if (characters.empty())
            for (auto [first, last] : {std::pair<char32_t, char32_t>{0x21, 0x7E}, {0xA1, 0x17F}, {0x391, 0x3C9}})
                for (char32_t c = first; c <= last; ++c) characters += c;
        for (char32_t c : characters) {
            FT_UInt index = FT_Get_Char_Index(face, c);
            if (!index || FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0) continue;
            if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || face->glyph->outline.n_contours == 0) continue;
            char name[16];
            std::snprintf(name, sizeof name, "U+%04X", unsigned(c));
            check(face->glyph->outline, std::string(name));
            ++glyphs;
        }
    }

    FT_Library library = nullptr;
    FT_Face face = nullptr;
    int glyphs = 0;
};

// The outline's contours, each curve in 128 equal steps of its parameter (whose chords stray less
// than 2e-4 font units from the curves of these glyphs, a twelve-unit em).
std::vector<Polygon> walked(const FT_Outline& outline) {
    struct Walk {
        std::vector<Polygon> contours;
        Point at;
        void to(const Point& p) { contours.back().push_back(at = p); }
    } walk;
    static auto point = [](const FT_Vector* v) { return Point{v->x / 64.0, v->y / 64.0}; };
    FT_Outline_Funcs funcs{};
    funcs.move_to = [](const FT_Vector* to, void* w) {
        auto* walk = static_cast<Walk*>(w);
        walk->contours.emplace_back();
        walk->to(point(to));
        return 0;
    };
    funcs.line_to = [](const FT_Vector* to, void* w) {
        static_cast<Walk*>(w)->to(point(to));
        return 0;
    };
    funcs.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* w) {
        auto* walk = static_cast<Walk*>(w);
        Point a = walk->at, b = point(c), d = point(to);
        for (int i = 1; i <= 128; ++i) {
            double t = i / 128.0, u = 1 - t;
            walk->to({u * u * a[0] + 2 * u * t * b[0] + t * t * d[0], u * u * a[1] + 2 * u * t * b[1] + t * t * d[1]});
        }
        return 0;
    };
    funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* w) {
        auto* walk = static_cast<Walk*>(w);
        Point a = walk->at, b = point(c1), c = point(c2), d = point(to);
        for (int i = 1; i <= 128; ++i) {
            double t = i / 128.0, u = 1 - t;
            double wa = u * u * u, wb = 3 * u * u * t, wc = 3 * u * t * t, wd = t * t * t;
            walk->to({wa * a[0] + wb * b[0] + wc * c[0] + wd * d[0], wa * a[1] + wb * b[1] + wc * c[1] + wd * d[1]});
        }
        return 0;
    };
    EXPECT_EQ(FT_Outline_Decompose(const_cast<FT_Outline*>(&outline), &funcs, &walk), 0);
    return walk.contours;
}

// The polygons stay within the tolerance of the outline both ways.
void expectWithinTolerance(const FT_Outline& source, const std::string& glyph) {
    GlyphOutline outline(source);
    std::vector<Polygon> walks = walked(source);
    for (double tolerance : tolerances()) {
        std::vector<Polygon> polygons = outline.Polygons(tolerance);
        ASSERT_EQ(polygons.size(), walks.size()) << glyph;
        double allowed = tolerance * 1.005 + 2e-4;
        for (size_t c = 0; c < walks.size(); ++c) {
            const Polygon &walk = walks[c], &polygon = polygons[c];
            ASSERT_GE(polygon.size(), 3u) << glyph;
            double outlineToPolygon = 0, polygonToOutline = 0;
            for (const Point& p : walk) outlineToPolygon = std::max(outlineToPolygon, distanceToPolygon(p, polygon));
            for (size_t i = 0; i < polygon.size(); ++i)  // each side at its ends and along it
                for (double t = 0; t < 1; t += 0.25) {
                    const Point &a = polygon[i], &b = polygon[(i + 1) % polygon.size()];
                    Point p{a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])};
                    polygonToOutline = std::max(polygonToOutline, distanceToPolygon(p, walk));
                }
            EXPECT_LE(outlineToPolygon, allowed) << glyph << ", contour " << c << ", tolerance " << tolerance;
            EXPECT_LE(polygonToOutline, allowed) << glyph << ", contour " << c << ", tolerance " << tolerance;
        }
    }
}

int winding(const Point& p, const std::vector<Polygon>& polygons) {
    int w = 0;
    for (const Polygon& polygon : polygons)
        for (size_t i = 0; i < polygon.size(); ++i) {
            const Point &a = polygon[i], &b = polygon[(i + 1) % polygon.size()];
            double side = (b[0] - a[0]) * (p[1] - a[1]) - (p[0] - a[0]) * (b[1] - a[1]);
            if (a[1] <= p[1] && b[1] > p[1] && side > 0) ++w;
            if (a[1] > p[1] && b[1] <= p[1] && side < 0) --w;
        }
    return w;
}

// Sampled on a fine grid, every point the outline's fill rule fills (here: nonzero winding of the
// polygons, which may cross themselves at coarse cuts and each other where accents overlap a
// letter) lies in exactly one triangle, and no other point in any: no triangle drawn twice, none
// left out, none outside.
void expectCoveredOnce(const FT_Outline& source, const std::string& glyph) {
    GlyphOutline outline(source);
    for (double tolerance : tolerances()) {
        std::vector<Polygon> polygons = outline.Polygons(tolerance);
        std::vector<float> xy = outline.Triangles(tolerance);
        ASSERT_EQ(xy.size() % 6, 0u) << glyph;
        ASSERT_FALSE(xy.empty()) << glyph;
        double low[2] = {INFINITY, INFINITY}, high[2] = {-INFINITY, -INFINITY};
        for (const Polygon& polygon : polygons)
            for (const Point& p : polygon)
                for (int k : {0, 1}) low[k] = std::min(low[k], p[k]), high[k] = std::max(high[k], p[k]);
        int wrong = 0, filled = 0;
        constexpr double step = 1.0 / 16;
        for (double y = low[1] + step * 0.371; y < high[1]; y += step)
            for (double x = low[0] + step * 0.613; x < high[0]; x += step) {
                int covering = 0;
                for (size_t i = 0; i < xy.size(); i += 6) {
                    auto side = [&](int a, int b) {
                        return (double(xy[i + b]) - xy[i + a]) * (y - xy[i + a + 1]) -
                               (x - xy[i + a]) * (double(xy[i + b + 1]) - xy[i + a + 1]);
                    };
                    covering += side(0, 2) > 0 && side(2, 4) > 0 && side(4, 0) > 0;
                }
                bool inside = winding({x, y}, polygons) != 0;
                filled += inside;
                wrong += covering != (inside ? 1 : 0);
            }
        EXPECT_GT(filled, 20) << glyph;
        EXPECT_EQ(wrong, 0) << glyph << ", tolerance " << tolerance << ": points covered other than once";
    }
}

// An outline of cubic curves, as PostScript-flavoured fonts have (the fonts here have quadratic
// ones only): a straight bottom, a rounded end, a top with an inflection, a round hole.
struct CubicOutline {
    FT_Vector points[20];
    char tags[20];
    short ends[2] = {7, 19};
    FT_Outline outline{};
    CubicOutline();
};

CubicOutline::CubicOutline() {
    constexpr double k = 1.2 * 0.5523;  // a quarter circle of radius 1.2 as one cubic
    const double at[][2] = {{0, 0}, {8, 0}, {11, 0}, {11, 5}, {8, 5}, {5, 8}, {3, 2}, {0, 5},
                            {5, 3.7}, {5 + k, 3.7}, {6.2, 2.5 + k}, {6.2, 2.5}, {6.2, 2.5 - k}, {5 + k, 1.3},
                            {5, 1.3}, {5 - k, 1.3}, {3.8, 2.5 - k}, {3.8, 2.5}, {3.8, 2.5 + k}, {5 - k, 3.7}};
    constexpr char on = FT_CURVE_TAG_ON, cubic = FT_CURVE_TAG_CUBIC;
    const char kinds[] = {on, on, cubic, cubic, on, cubic, cubic, on,
                          on, cubic, cubic, on, cubic, cubic, on, cubic, cubic, on, cubic, cubic};
    for (int i = 0; i < 20; ++i) points[i] = {FT_Pos(at[i][0] * 64), FT_Pos(at[i][1] * 64)}, tags[i] = kinds[i];
    outline.n_contours = 2;
    outline.n_points = 20;
    outline.points = points;
    outline.tags = tags;
    outline.contours = ends;
}

TEST_F(GlyphOutlines, PolygonsStayWithinTheToleranceOfTheOutline) {
    forEachGlyph(expectWithinTolerance);
    EXPECT_GT(glyphs, 300);
    expectWithinTolerance(CubicOutline().outline, "cubic outline");
}

TEST_F(GlyphOutlines, TrianglesCoverThePolygonsOnce) {
    forEachGlyph(expectCoveredOnce, U"Kaleon builder 0123 g@&%\u00E7\u00DF\u00C5\u03A9");
    expectCoveredOnce(CubicOutline().outline, "cubic outline");
}

}  // namespace
