// Private to the library: a glyph's outline as FreeType gives it (contours of straight sides and
// quadratic or cubic curves, in font units), cut into polygons to a tolerance and tessellated by
// GLU as FTGL tessellates its polygon glyphs.
//
// The cut keeps every straight side of the outline where it is and puts as few corners on the
// curves as keep the polygon within the tolerance of the outline: corners close together where
// the outline bends sharply, far apart where it is nearly straight, none at the joint of two
// curves that continue each other. Each corner on a curve is then moved off the curve, to the
// side the curve bulges, by three quarters of the bulge of its two sides (when both bulge the
// same way, and only as far as keeps the outline within the tolerance): the sides then cross the
// curve instead of cutting inside it, which leaves between a third and a half of the area between
// polygon and outline for the same corners, so that small text keeps its weight and its pixels.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <array>
#include <vector>

namespace kaleon {

class GlyphOutline {
public:
    using Point = std::array<double, 2>;

    GlyphOutline() = default;
    explicit GlyphOutline(const FT_Outline& outline);

    // The contours as polygons (each corner once, not closed) within tolerance of the outline:
    // every point of the outline lies within tolerance of a side, and every side within
    // tolerance of the outline.
    std::vector<std::vector<Point>> Polygons(double tolerance) const;

    // The polygons' triangles (x, y per vertex) by the outline's own fill rule, each once,
    // counterclockwise (facing +z); empty when there is nothing to fill or the tessellator fails.
    std::vector<float> Triangles(double tolerance) const;

private:
    struct Piece {
        int order;         // 1 a straight side, 2 quadratic, 3 cubic
        Point control[3];  // the control points, then the end
    };
    struct Contour {
        Point start;
        std::vector<Piece> pieces;
    };
    // Points along a contour, the start not repeated at the end; kept marks the corners every
    // cut keeps: the ends of straight sides (but not a point between two sides on one line).
    struct Walked {
        std::vector<Point> points;
        std::vector<bool> kept;
    };

    int add(const Piece& p);
    static Walked walk(const Contour& c, double tolerance);
    static std::vector<Point> cut(const Contour& c, double tolerance);

    std::vector<Contour> contours_;
    bool evenOdd_ = false;
};

}  // namespace kaleon
