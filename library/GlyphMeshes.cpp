// The polygon font that keeps glyphs and strings as triangles (see GlyphMeshes.h).
#define GL_GLEXT_PROTOTYPES
#include "GlyphMeshes.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <utility>

namespace kaleon {

void DrawTriangles(const float* xy, size_t count) {
    if (!count) return;
    // The caller may have arrays of its own enabled, or a buffer bound that would turn our
    // pointer into an offset: they are set aside for the one draw.
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glInterleavedArrays(GL_V2F, 0, xy);  // the vertex array alone, every other array disabled
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(count));
    glPopClientAttrib();
}

// A glyph's outline as FreeType gives it (contours of lines and quadratic or cubic curves, in
// font units), cut into polygons to a tolerance and tessellated by GLU as FTGL tessellates its
// polygon glyphs: the outline's own fill rule, counterclockwise triangles facing +z.
class Outline {
public:
    Outline() = default;
    explicit Outline(const FT_Outline& outline) {
        evenOdd_ = outline.flags & FT_OUTLINE_EVEN_ODD_FILL;
        FT_Outline_Funcs funcs{};
        funcs.move_to = [](const FT_Vector* to, void* self) { return static_cast<Outline*>(self)->start(to); };
        funcs.line_to = [](const FT_Vector* to, void* self) { return static_cast<Outline*>(self)->add(1, to); };
        funcs.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* self) {
            return static_cast<Outline*>(self)->add(2, c, to);
        };
        funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* self) {
            return static_cast<Outline*>(self)->add(3, c1, c2, to);
        };
        if (FT_Outline_Decompose(const_cast<FT_Outline*>(&outline), &funcs, this) != 0) contours_.clear();
    }

    // Triangles (x, y per vertex) with every curve within tolerance font units of the outline;
    // empty when there is nothing to fill or the tessellator fails.
    std::vector<float> Triangles(float tolerance) const {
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
        for (const Contour& c : contours_) {
            gluTessBeginContour(tess);
            for (const std::array<double, 2>& p : flattened(c, tolerance)) {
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
            if (area == 0) continue;
            if (area < 0) std::swap(b, c);
            for (const double* p : {a, b, c}) xy.push_back(float(p[0])), xy.push_back(float(p[1]));
        }
        return xy;
    }

private:
    struct Piece {
        int order;                            // 1 line, 2 quadratic, 3 cubic
        std::array<double, 2> control[3];  // the control points, then the end
    };
    struct Contour {
        std::array<double, 2> start;
        std::vector<Piece> pieces;
    };
    struct Tessellation {
        std::deque<std::array<double, 3>> points;  // stable: GLU holds their addresses
        std::vector<const double*> corners;        // three per triangle (edge flags ask for triangles only)
        bool failed = false;
    };

    static std::array<double, 2> point(const FT_Vector* v) { return {v->x / 64.0, v->y / 64.0}; }

    int start(const FT_Vector* to) {
        contours_.push_back({point(to), {}});
        return 0;
    }
    int add(int order, const FT_Vector* a, const FT_Vector* b = nullptr, const FT_Vector* c = nullptr) {
        if (contours_.empty()) return 1;
        Piece p{order, {point(a), b ? point(b) : point(a), c ? point(c) : point(a)}};
        contours_.back().pieces.push_back(p);
        return 0;
    }

    // The contour as a polygon: each curve in as few equal steps of its parameter as keep it
    // within tolerance (a quadratic's chord strays at most |p0 - 2 p1 + p2| / (4 n^2) from it
    // in n steps; a cubic's at most 3/4 of the larger such second difference over n^2).
    static std::vector<std::array<double, 2>> flattened(const Contour& c, double tolerance) {
        std::vector<std::array<double, 2>> out{c.start};
        std::array<double, 2> from = c.start;
        auto steps = [tolerance](double bend, double factor) {
            return std::clamp(int(std::ceil(std::sqrt(bend * factor / tolerance))), 1, 64);
        };
        auto second = [](const std::array<double, 2>& a, const std::array<double, 2>& b, const std::array<double, 2>& d) {
            return std::hypot(a[0] - 2 * b[0] + d[0], a[1] - 2 * b[1] + d[1]);
        };
        for (const Piece& p : c.pieces) {
            if (p.order == 1) {
                out.push_back(p.control[0]);
                from = p.control[0];
                continue;
            }
            const std::array<double, 2>& p1 = p.control[0];
            if (p.order == 2) {
                const std::array<double, 2>& p2 = p.control[1];
                int n = steps(second(from, p1, p2), 0.25);
                for (int i = 1; i <= n; ++i) {
                    double t = double(i) / n, u = 1 - t;
                    out.push_back({u * u * from[0] + 2 * u * t * p1[0] + t * t * p2[0],
                                   u * u * from[1] + 2 * u * t * p1[1] + t * t * p2[1]});
                }
                from = p2;
            } else {
                const std::array<double, 2>&p2 = p.control[1], &p3 = p.control[2];
                int n = steps(std::max(second(from, p1, p2), second(p1, p2, p3)), 0.75);
                for (int i = 1; i <= n; ++i) {
                    double t = double(i) / n, u = 1 - t;
                    double a = u * u * u, b = 3 * u * u * t, d = 3 * u * t * t, e = t * t * t;
                    out.push_back({a * from[0] + b * p1[0] + d * p2[0] + e * p3[0],
                                   a * from[1] + b * p1[1] + d * p2[1] + e * p3[1]});
                }
                from = p3;
            }
        }
        // A closed contour ends where it starts; GLU closes it itself.
        if (out.size() > 1 && out.back() == out.front()) out.pop_back();
        return out;
    }

    std::vector<Contour> contours_;
    bool evenOdd_ = false;
};

// One glyph: its triangles around its origin, made once when FTGL first needs the glyph. Its
// advance and box are FTGL's own, from the glyph slot, as for FTGL's polygon glyphs.
class MeshGlyph : public FTGlyph {
public:
    MeshGlyph(FT_GlyphSlot slot, MeshFont* font) : FTGlyph(slot), font_(font) {
        advance_ = FTPoint(Advance(), slot->advance.y / 64.0f, 0.0f);
        if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return;  // a bitmap: no outline to fill
        std::vector<float> strip;
        FTTriangleExtractorGlyph extractor(slot, 0.0f, strip);
        extractor.Render(FTPoint(), FTGL::RENDER_ALL);
        trianglesOfStrip(strip);
        outline_ = Outline(slot->outline);
    }
    // Laying out a string, the glyph adds its triangles at the pen; called by FTGL's own
    // rendering of the font (outside MeshFont::Draw), it draws them there as FTGL's glyphs do.
    const FTPoint& Render(const FTPoint& pen, int) override {
        if (std::vector<float>* out = font_->collecting_) {
            const std::vector<float>& xy = trianglesAt(font_->collectingLevel_);
            float x = pen.Xf(), y = pen.Yf();
            for (size_t i = 0; i < xy.size(); i += 2) {
                out->push_back(x + xy[i]);
                out->push_back(y + xy[i + 1]);
            }
        } else if (!xy_.empty()) {
            glTranslatef(pen.Xf(), pen.Yf(), pen.Zf());
            DrawTriangles(xy_.data(), xy_.size() / 2);
            glTranslatef(-pen.Xf(), -pen.Yf(), -pen.Zf());
        }
        return advance_;
    }

private:
    struct Point {
        float x, y;
        bool operator==(const Point&) const = default;
    };

    // FTGL's extractor gives the glyph's tessellation as one triangle strip (x, y, z per
    // vertex) whose pieces are joined by triangles with a repeated corner, and whose fans come
    // out with each triangle twice. The strip's triangles are kept once each, counterclockwise
    // as the tessellator makes them for FTGL's polygon glyphs: blended text is then covered once,
    // and culling keeps what it keeps for FTGL.
    void trianglesOfStrip(const std::vector<float>& strip) {
        std::vector<Point> v;
        v.reserve(strip.size() / 3);
        for (size_t i = 0; i + 2 < strip.size(); i += 3) v.push_back({strip[i], strip[i + 1]});
        Point last[3] = {};
        for (size_t k = 0; k + 2 < v.size(); ++k) {
            Point a = v[k], b = v[k + 1], c = v[k + 2];
            double area = (double(b.x) - a.x) * (double(c.y) - a.y) - (double(c.x) - a.x) * (double(b.y) - a.y);
            if (area == 0) continue;  // a joint, or a triangle that covers no pixel
            if (area < 0) std::swap(b, c);
            bool repeated = false;
            for (int turn = 0; turn < 3 && !repeated; ++turn)
                repeated = last[turn] == a && last[(turn + 1) % 3] == b && last[(turn + 2) % 3] == c;
            if (repeated) continue;
            last[0] = a, last[1] = b, last[2] = c;
            for (Point p : {a, b, c}) {
                xy_.push_back(p.x);
                xy_.push_back(p.y);
            }
        }
    }

    const std::vector<float>& trianglesAt(int level) {
        if (level < 0 || level >= MeshFont::kLevels || xy_.empty()) return xy_;
        std::vector<float>& cut = levels_[level];
        if (cut.empty()) {
            float pixelsPerUnit = MeshFont::kFinestLevelScale / float(1 << (MeshFont::kLevels - 1 - level));
            cut = outline_.Triangles(kWithinPixels / pixelsPerUnit);
            if (cut.empty()) cut = xy_;  // the tessellator gave up: FTGL's triangles serve
        }
        return cut;
    }

    // How far a cut curve may stray from the true one, in pixels.
    static constexpr float kWithinPixels = 0.15f;

    MeshFont* font_;
    FTPoint advance_;
    std::vector<float> xy_;  // FTGL's tessellation
    Outline outline_;
    std::array<std::vector<float>, MeshFont::kLevels> levels_;  // made when first drawn at a level
};

MeshFont::MeshFont(const char* path) : FTPolygonFont(path) {}

MeshFont::~MeshFont() = default;

FTGlyph* MeshFont::MakeGlyph(FT_GlyphSlot slot) { return new MeshGlyph(slot, this); }

int MeshFont::LevelFor(float pixelsPerUnit) {
    if (!(pixelsPerUnit > 0) || pixelsPerUnit > kFinestLevelScale) return kLevels;
    int level = kLevels - 1;
    for (float scale = kFinestLevelScale / 2; level > 0 && pixelsPerUnit <= scale; scale /= 2) --level;
    return level;
}

int MeshFont::LevelNow(const wchar_t* text) {
    GLint compiling = 0;
    glGetIntegerv(GL_LIST_INDEX, &compiling);
    if (compiling) return kLevels;
    GLdouble model[16], projection[16];
    GLint viewport[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, model);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    // Pixels a font unit along x and y at both ends of the string's box: under perspective the
    // nearer end is the larger.
    FTBBox box = BBox(text);
    float largest = 0;
    for (double x : {double(box.Lower().Xf()), double(box.Upper().Xf())}) {
        double y = box.Lower().Yf();
        GLdouble o[3], dx[3], dy[3];
        if (!gluProject(x, y, 0, model, projection, viewport, &o[0], &o[1], &o[2]) ||
            !gluProject(x + 1, y, 0, model, projection, viewport, &dx[0], &dx[1], &dx[2]) ||
            !gluProject(x, y + 1, 0, model, projection, viewport, &dy[0], &dy[1], &dy[2]))
            return kLevels;
        largest = std::max({largest, float(std::hypot(dx[0] - o[0], dx[1] - o[1])),
                            float(std::hypot(dy[0] - o[0], dy[1] - o[1]))});
    }
    return LevelFor(largest);
}

void MeshFont::LayOut(const wchar_t* text, int level, std::vector<float>& xy) {
    collecting_ = &xy;
    collectingLevel_ = level;
    FTPolygonFont::Render(text);
    collecting_ = nullptr;
    collectingLevel_ = kLevels;
}

void MeshFont::Forget(Order::iterator kept) {
    bytesKept_ -= kept->xy.size() * sizeof(float);
    strings_.erase(std::wstring_view(kept->text));
    order_.erase(kept);
}

void MeshFont::Draw(const wchar_t* text) {
    if (!text || !*text) return;
    // Filled on both faces whatever the caller's polygon mode, as FTGL's polygon font draws.
    glPushAttrib(GL_POLYGON_BIT);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    const std::vector<float>& xy = Triangles(text, LevelNow(text));
    DrawTriangles(xy.data(), xy.size() / 2);
    glPopAttrib();
}

const std::vector<float>& MeshFont::Triangles(const wchar_t* text, int level) {
    level = std::clamp(level, 0, int(kLevels));
    key_.assign(1, wchar_t(L'0' + level));
    key_ += text;
    if (auto found = strings_.find(std::wstring_view(key_)); found != strings_.end()) {
        order_.splice(order_.begin(), order_, found->second);  // now the most recently drawn
        return found->second->xy;
    }
    scratch_.clear();
    LayOut(text, level, scratch_);
    size_t bytes = scratch_.size() * sizeof(float);
    if (bytes > kLargestKept) return scratch_;
    while (bytesKept_ + bytes > kBytesKept && !order_.empty()) Forget(std::prev(order_.end()));
    order_.push_front(Kept{key_, scratch_});
    strings_.emplace(std::wstring_view(order_.front().text), order_.begin());
    bytesKept_ += bytes;
    return order_.front().xy;
}

}  // namespace kaleon
