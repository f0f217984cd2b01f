// A glyph's outline cut into polygons and triangles (see GlyphOutlines.h).
#include "text/GlyphOutlines.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>

namespace kaleon {

namespace {

using Point = GlyphOutline::Point;

Point point(const FT_Vector* v) { return {v->x / 64.0, v->y / 64.0}; }

double distanceToSide(const Point& p, const Point& a, const Point& b) {
    double dx = b[0] - a[0], dy = b[1] - a[1], length2 = dx * dx + dy * dy;
    double px = p[0] - a[0], py = p[1] - a[1];
    double t = length2 > 0 ? std::clamp((px * dx + py * dy) / length2, 0.0, 1.0) : 0;
    return std::hypot(px - t * dx, py - t * dy);
}

// Whether points[from..to] all lie within tolerance of the side a -> b.
bool within(const std::vector<Point>& points, size_t from, size_t to, const Point& a, const Point& b, double tolerance) {
    for (size_t k = from; k <= to; ++k)
        if (distanceToSide(points[k], a, b) > tolerance) return false;
    return true;
}

// How far, and to which side, the points strictly between from and to stray from the side
// between them: the largest distance, positive to the right of the side.
double bulge(const std::vector<Point>& points, size_t from, size_t to) {
    const Point &a = points[from], &b = points[to];
    double dx = b[0] - a[0], dy = b[1] - a[1], length = std::hypot(dx, dy);
    double largest = 0;
    if (length == 0) return 0;
    for (size_t k = from + 1; k < to; ++k) {
        double right = ((points[k][0] - a[0]) * dy - (points[k][1] - a[1]) * dx) / length;
        if (std::abs(right) > std::abs(largest)) largest = right;
    }
    return largest;
}

struct Tessellation {
    std::deque<std::array<double, 3>> points;  // stable: GLU holds their addresses
    std::vector<const double*> corners;        // three per triangle (edge flags ask for triangles only)
    bool failed = false;
};

}  // namespace

GlyphOutline::GlyphOutline(const FT_Outline& outline) {
    evenOdd_ = outline.flags & FT_OUTLINE_EVEN_ODD_FILL;
    FT_Outline_Funcs funcs{};
    funcs.move_to = [](const FT_Vector* to, void* self) {
        static_cast<GlyphOutline*>(self)->contours_.push_back({point(to), {}});
        return 0;
    };
    funcs.line_to = [](const FT_Vector* to, void* self) {
        return static_cast<GlyphOutline*>(self)->add({1, {point(to), point(to), point(to)}});
    };
    funcs.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* self) {
        return static_cast<GlyphOutline*>(self)->add({2, {point(c), point(to), point(to)}});
    };
    funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* self) {
        return static_cast<GlyphOutline*>(self)->add({3, {point(c1), point(c2), point(to)}});
    };
    if (FT_Outline_Decompose(const_cast<FT_Outline*>(&outline), &funcs, this) != 0) contours_.clear();
}

int GlyphOutline::add(const Piece& p) {
    if (contours_.empty()) return 1;  // a piece before any contour: not an outline we can read
    contours_.back().pieces.push_back(p);
    return 0;
}

// Each curve in as few equal steps of its parameter as keep its chords within tolerance (a
// quadratic's chord strays at most |p0 - 2 p1 + p2| / (4 n^2) from it in n steps; a cubic's at
// most 3/4 of the larger such second difference over n^2).
GlyphOutline::Walked GlyphOutline::walk(const Contour& c, double tolerance) {
    Walked w;
    auto add = [&w](const Point& p, bool kept) {
        if (!w.points.empty() && w.points.back() == p) {
            w.kept.back() = w.kept.back() || kept;
            return;
        }
        w.points.push_back(p);
        w.kept.push_back(kept);
    };
    auto steps = [tolerance](double bend, double factor) {
        return std::clamp(int(std::ceil(std::sqrt(bend * factor / tolerance))), 1, 256);
    };
    auto second = [](const Point& a, const Point& b, const Point& d) {
        return std::hypot(a[0] - 2 * b[0] + d[0], a[1] - 2 * b[1] + d[1]);
    };
    add(c.start, false);
    Point from = c.start;
    for (const Piece& p : c.pieces) {
        const Point& p1 = p.control[0];
        if (p.order == 1) {
            w.kept.back() = true;
            add(p1, true);
        } else if (p.order == 2) {
            const Point& p2 = p.control[1];
            int n = steps(second(from, p1, p2), 0.25);
            for (int i = 1; i <= n; ++i) {
                double t = double(i) / n, u = 1 - t;
                add({u * u * from[0] + 2 * u * t * p1[0] + t * t * p2[0], u * u * from[1] + 2 * u * t * p1[1] + t * t * p2[1]},
                    false);
            }
        } else {
            const Point &p2 = p.control[1], &p3 = p.control[2];
            int n = steps(std::max(second(from, p1, p2), second(p1, p2, p3)), 0.75);
            for (int i = 1; i <= n; ++i) {
                double t = double(i) / n, u = 1 - t;
                double a = u * u * u, b = 3 * u * u * t, d = 3 * u * t * t, e = t * t * t;
                add({a * from[0] + b * p1[0] + d * p2[0] + e * p3[0], a * from[1] + b * p1[1] + d * p2[1] + e * p3[1]}, false);
            }
        }
        from = p.control[p.order - 1];
    }
    // A closed contour ends where it starts.
    while (w.points.size() > 1 && w.points.back() == w.points.front()) {
        w.kept.front() = w.kept.front() || w.kept.back();
        w.points.pop_back();
        w.kept.pop_back();
    }
    // A point between two straight sides on one line is no corner (outlines have such points
    // where a side meets a serif or a curve that was drawn straight).
    size_t n = w.points.size();
    std::vector<bool> corner = w.kept;
    for (size_t i = 0; n > 2 && i < n; ++i) {
        size_t before = (i + n - 1) % n, after = (i + 1) % n;
        if (!w.kept[before] || !w.kept[i] || !w.kept[after]) continue;
        const Point &a = w.points[before], &b = w.points[i], &d = w.points[after];
        double cross = (b[0] - a[0]) * (d[1] - b[1]) - (b[1] - a[1]) * (d[0] - b[0]);
        double dot = (b[0] - a[0]) * (d[0] - b[0]) + (b[1] - a[1]) * (d[1] - b[1]);
        if (cross == 0 && dot > 0) corner[i] = false;
    }
    w.kept = std::move(corner);
    return w;
}

// The outline is walked in steps that stray a 128th of the tolerance from it; from a corner,
// each side then runs to the farthest point of the walk that leaves every point passed within
// the rest of the tolerance, never past a kept corner; last, the corners on curves are moved
// across them (see the header).
std::vector<Point> GlyphOutline::cut(const Contour& c, double tolerance) {
    Walked w = walk(c, tolerance / 128);
    std::vector<Point>& fine = w.points;
    if (fine.size() < 3) return fine;
    // Start at a kept corner, or else at the sharpest turn: the walk keeps where it starts.
    size_t first = 0;
    if (auto kept = std::find(w.kept.begin(), w.kept.end(), true); kept != w.kept.end()) {
        first = size_t(kept - w.kept.begin());
    } else {
        double sharpest = 2;
        for (size_t i = 0; i < fine.size(); ++i) {
            const Point &a = fine[(i + fine.size() - 1) % fine.size()], &b = fine[i], &d = fine[(i + 1) % fine.size()];
            double ux = b[0] - a[0], uy = b[1] - a[1], vx = d[0] - b[0], vy = d[1] - b[1];
            double lengths = std::hypot(ux, uy) * std::hypot(vx, vy);
            double cosine = lengths > 0 ? (ux * vx + uy * vy) / lengths : 1;
            if (cosine < sharpest) sharpest = cosine, first = i;
        }
    }
    std::rotate(fine.begin(), fine.begin() + first, fine.end());
    std::rotate(w.kept.begin(), w.kept.begin() + first, w.kept.end());
    fine.push_back(fine.front());  // the walk comes back to where it started
    w.kept.push_back(true);

    double rest = tolerance * 127 / 128;
    std::vector<size_t> at{0};  // the corners, as places on the walk; the last is the start again
    for (size_t from = 0; from + 1 < fine.size();) {
        size_t to = from + 1;
        while (to + 1 < fine.size() && !w.kept[to] && within(fine, from + 1, to, fine[from], fine[to + 1], rest)) ++to;
        at.push_back(to);
        from = to;
    }

    size_t sides = at.size() - 1;
    std::vector<Point> corners;
    std::vector<double> bulges;
    for (size_t j = 0; j < sides; ++j) {
        corners.push_back(fine[at[j]]);
        bulges.push_back(bulge(fine, at[j], at[j + 1]));
    }
    for (size_t j = 0; j < sides; ++j) {
        size_t before = (j + sides - 1) % sides, after = (j + 1) % sides;
        if (w.kept[at[j]] || bulges[before] * bulges[j] <= 0) continue;
        // Along the mean of the two sides' right-hand normals, to the side they bulge.
        const Point &a = corners[before], &b = corners[j], &d = corners[after];
        double ax = b[0] - a[0], ay = b[1] - a[1], bx = d[0] - b[0], by = d[1] - b[1];
        double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
        if (la == 0 || lb == 0) continue;
        double nx = ay / la + by / lb, ny = -ax / la - bx / lb, ln = std::hypot(nx, ny);
        if (ln == 0) continue;
        double shift = std::copysign(0.75 * std::min(std::abs(bulges[before]), std::abs(bulges[j])), bulges[j]);
        for (int tries = 0; tries < 3; ++tries, shift /= 2) {
            Point moved{b[0] + shift * nx / ln, b[1] + shift * ny / ln};
            if (within(fine, at[before], at[j] ? at[j] : at[sides], a, moved, rest) &&
                within(fine, at[j], at[j + 1], moved, d, rest)) {
                corners[j] = moved;
                break;
            }
        }
    }
    return corners;
}

std::vector<std::vector<Point>> GlyphOutline::Polygons(double tolerance) const {
    std::vector<std::vector<Point>> polygons;
    for (const Contour& c : contours_) polygons.push_back(cut(c, tolerance));
    return polygons;
}

std::vector<float> GlyphOutline::Triangles(double tolerance) const {
    Tessellation t;
    GLUtesselator* tess = gluNewTess();
    if (!tess) return {};
    using Callback = void (*)();
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<Callback>(+[](GLenum, void*) {}));
    gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<Callback>(+[](GLboolean, void*) {}));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<Callback>(+[](void* v, void* data) {
                        static_cast<Tessellation*>(data)->corners.push_back(static_cast<const double*>(v));
                    }));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA,
                    reinterpret_cast<Callback>(+[](GLdouble at[3], void*[4], GLfloat[4], void** out, void* data) {
                        auto* self = static_cast<Tessellation*>(data);
                        *out = self->points.emplace_back(std::array<double, 3>{at[0], at[1], 0}).data();
                    }));
    gluTessCallback(tess, GLU_TESS_ERROR_DATA,
                    reinterpret_cast<Callback>(+[](GLenum, void* data) { static_cast<Tessellation*>(data)->failed = true; }));
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, evenOdd_ ? GLU_TESS_WINDING_ODD : GLU_TESS_WINDING_NONZERO);
    gluTessNormal(tess, 0, 0, 1);
    gluTessBeginPolygon(tess, &t);
    for (const std::vector<Point>& polygon : Polygons(tolerance)) {
        gluTessBeginContour(tess);
        for (const Point& p : polygon) {
            double* at = t.points.emplace_back(std::array<double, 3>{p[0], p[1], 0}).data();
            gluTessVertex(tess, at, at);
        }
        gluTessEndContour(tess);
    }
    gluTessEndPolygon(tess);
    gluDeleteTess(tess);
    if (t.failed) return {};
    std::vector<float> xy;
    xy.reserve(t.corners.size() * 2);
    for (size_t i = 0; i + 2 < t.corners.size(); i += 3) {
        const double *a = t.corners[i], *b = t.corners[i + 1], *c = t.corners[i + 2];
        double area = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
        if (area == 0) continue;  // covers no pixel
        if (area < 0) std::swap(b, c);
        for (const double* p : {a, b, c}) xy.push_back(float(p[0])), xy.push_back(float(p[1]));
    }
    return xy;
}

}  // namespace kaleon
