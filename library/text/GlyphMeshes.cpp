// The polygon font that keeps glyphs and strings as triangles (see GlyphMeshes.h).
#define GL_GLEXT_PROTOTYPES
#include "text/GlyphMeshes.h"

#include "text/GlyphOutlines.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

#include <algorithm>
#include <array>
#include <cmath>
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

// One glyph: its triangles around its origin, made once when FTGL first needs the glyph. Its
// advance and box are FTGL's own, from the glyph slot, as for FTGL's polygon glyphs.
class MeshGlyph : public FTGlyph {
public:
    MeshGlyph(FT_GlyphSlot slot, MeshFont* font) : FTGlyph(slot), number(font->glyphsMade_++), font_(font) {
        advance_ = FTPoint(Advance(), slot->advance.y / 64.0f, 0.0f);
        if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return;  // a bitmap: no outline to fill
        std::vector<float> strip;
        FTTriangleExtractorGlyph extractor(slot, 0.0f, strip);
        extractor.Render(FTPoint(), FTGL::RENDER_ALL);
        trianglesOfStrip(strip);
        outline_ = GlyphOutline(slot->outline);
        coverage = OutlineCopy(slot->outline);
    }
    // Laying out a string, the glyph adds its triangles at the pen (or itself and the pen); called
    // by FTGL's own rendering of the font (outside MeshFont::Draw), it draws them there as FTGL's
    // glyphs do.
    const FTPoint& Render(const FTPoint& pen, int) override {
        if (MeshFont::Kept* out = font_->collecting_) {
            float x = pen.Xf(), y = pen.Yf();
            if (font_->collectingLevel_ == MeshFont::kPens) {
                out->glyphs.push_back(this);
                out->xy.push_back(x);
                out->xy.push_back(y);
                return advance_;
            }
            const std::vector<float>& xy = trianglesAt(font_->collectingLevel_);
            for (size_t i = 0; i < xy.size(); i += 2) {
                out->xy.push_back(x + xy[i]);
                out->xy.push_back(y + xy[i + 1]);
            }
        } else if (!xy_.empty()) {
            glTranslatef(pen.Xf(), pen.Yf(), pen.Zf());
            DrawTriangles(xy_.data(), xy_.size() / 2);
            glTranslatef(-pen.Xf(), -pen.Yf(), -pen.Zf());
        }
        return advance_;
    }

    const uint32_t number;  // the glyph's among the font's, for its coverages
    OutlineCopy coverage;   // its outline, for FreeType to cover pixels with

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
            cut = outline_.Triangles(kWithinPixels / MeshFont::LevelScale(level));
            if (cut.empty()) cut = xy_;  // the tessellator gave up: FTGL's triangles serve
        }
        return cut;
    }

    // How far a cut outline may stray from the true one, in pixels.
    static constexpr float kWithinPixels = 0.15f;

    MeshFont* font_;
    FTPoint advance_;
    std::vector<float> xy_;  // FTGL's tessellation
    GlyphOutline outline_;
    std::array<std::vector<float>, MeshFont::kLevels> levels_;  // made when first drawn at a level
};

MeshFont::MeshFont(const char* path) : FTPolygonFont(path) {}

MeshFont::~MeshFont() = default;

FTGlyph* MeshFont::MakeGlyph(FT_GlyphSlot slot) { return new MeshGlyph(slot, this); }

float MeshFont::LevelScale(int level) {
    return kFinestLevelScale * std::exp2(float(level - (kLevels - 1)) / kLevelsPerOctave);
}

int MeshFont::LevelFor(float pixelsPerUnit) {
    if (!(pixelsPerUnit > 0) || pixelsPerUnit > kFinestLevelScale) return kLevels;
    float stepsBelow = std::log2(kFinestLevelScale / pixelsPerUnit) * kLevelsPerOctave;  // not below 0
    int level = stepsBelow < kLevels - 1 ? kLevels - 1 - int(stepsBelow) : 0;
    // The logarithm may round either way at a level's own scale.
    while (level < kLevels - 1 && pixelsPerUnit > LevelScale(level)) ++level;
    while (level > 0 && pixelsPerUnit <= LevelScale(level - 1)) --level;
    return level;
}

namespace {

// The window pixels of the point (x, y, 0) under m (projection times model-view, column by
// column) and the viewport; false for a point at or behind the eye.
bool windowPoint(const double m[16], const GLint viewport[4], double x, double y, double out[2]) {
    double clip[4];
    for (int r = 0; r < 4; ++r) clip[r] = m[r] * x + m[4 + r] * y + m[12 + r];
    if (!(clip[3] > 0)) return false;
    out[0] = viewport[0] + (clip[0] / clip[3] + 1) * viewport[2] / 2;
    out[1] = viewport[1] + (clip[1] / clip[3] + 1) * viewport[3] / 2;
    return true;
}

// How far text may land from where a flat, upright copy scaled alike would put it, in pixels,
// and still be drawn from coverages: a texel then still falls on its own pixel.
constexpr double kFacingWithin = 0.25;

}  // namespace

MeshFont::OnScreen MeshFont::Now(const wchar_t* text) {
    OnScreen on;
    GLint compiling = 0, mode = GL_RENDER;
    glGetIntegerv(GL_LIST_INDEX, &compiling);
    if (compiling) return on;
    glGetIntegerv(GL_RENDER_MODE, &mode);
    GLdouble model[16], projection[16], m[16];
    GLint viewport[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, model);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            m[c * 4 + r] = 0;
            for (int k = 0; k < 4; ++k) m[c * 4 + r] += projection[k * 4 + r] * model[c * 4 + k];
        }
    // Pixels a font unit along x and y at both ends of the string's box: under perspective the
    // nearer end is the larger.
    FTBBox box = BBox(text);
    double lowX = box.Lower().Xf(), lowY = box.Lower().Yf(), highX = box.Upper().Xf(), highY = box.Upper().Yf();
    float largest = 0;
    for (double x : {lowX, highX}) {
        double o[2], dx[2], dy[2];
        if (!windowPoint(m, viewport, x, lowY, o) || !windowPoint(m, viewport, x + 1, lowY, dx) ||
            !windowPoint(m, viewport, x, lowY + 1, dy))
            return on;
        largest = std::max({largest, float(std::hypot(dx[0] - o[0], dx[1] - o[1])),
                            float(std::hypot(dy[0] - o[0], dy[1] - o[1]))});
    }
    on.level = LevelFor(largest);
    if (mode != GL_RENDER) return on;

    // Facing the screen: a font unit along x and along y the same number of pixels right and up
    // (to a hundredth), and each corner of the box within kFacingWithin of where that puts it.
    double o[2], ux[2], uy[2];
    if (!windowPoint(m, viewport, 0, 0, o) || !windowPoint(m, viewport, 1, 0, ux) || !windowPoint(m, viewport, 0, 1, uy))
        return on;
    double s = ux[0] - o[0];
    if (!(s > 0) || std::abs(ux[1] - o[1]) > s / 100 || std::abs(uy[0] - o[0]) > s / 100 ||
        std::abs(uy[1] - o[1] - s) > s / 100)
        return on;
    for (double x : {lowX, highX})
        for (double y : {lowY, highY}) {
            double c[2];
            if (!windowPoint(m, viewport, x, y, c) || std::hypot(c[0] - o[0] - s * x, c[1] - o[1] - s * y) > kFacingWithin)
                return on;
        }
    on.facing = true;
    on.x = o[0], on.y = o[1], on.pixelsPerUnit = s;
    return on;
}

void MeshFont::LayOut(const wchar_t* text, int level, Kept& out) {
    collecting_ = &out;
    collectingLevel_ = level;
    FTPolygonFont::Render(text);
    collecting_ = nullptr;
    collectingLevel_ = kLevels;
}

void MeshFont::Forget(Order::iterator kept) {
    bytesKept_ -= kept->xy.size() * sizeof(float) + kept->glyphs.size() * sizeof(MeshGlyph*);
    strings_.erase(std::wstring_view(kept->text));
    order_.erase(kept);
}

void MeshFont::Draw(const wchar_t* text) {
    if (!text || !*text) return;
    OnScreen on = Now(text);
    if (on.facing && on.pixelsPerUnit * 12 <= kLargestCoverageEm && DrawCoverages(KeptFor(text, kPens), on)) return;
    // Filled on both faces whatever the caller's polygon mode, as FTGL's polygon font draws.
    glPushAttrib(GL_POLYGON_BIT);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    const std::vector<float>& xy = Triangles(text, on.level);
    DrawTriangles(xy.data(), xy.size() / 2);
    glPopAttrib();
}

// Each glyph's pen lands at a window position; its coverage is the one made for the step of a
// pixel it lands in, and its quad spans the coverage's whole pixels from the whole pixel the pen
// is in, given back in the string's own units.
bool MeshFont::DrawCoverages(const Kept& pens, const OnScreen& on) {
    const double s = on.pixelsPerUnit;
    constexpr int steps = GlyphAtlas::kSteps;
    int emSteps = int(std::lround(s * 12 * steps));  // the em is 12 units
    if (emSteps < 1) return false;
    for (bool cleared = false;; cleared = true) {
        quads_.clear();
        bool full = false;
        for (size_t i = 0; i < pens.glyphs.size() && !full; ++i) {
            MeshGlyph* glyph = pens.glyphs[i];
            double x = on.x + s * pens.xy[2 * i], y = on.y + s * pens.xy[2 * i + 1];
            double wholeX = std::floor(x), wholeY = std::floor(y);
            int phaseX = int(std::lround((x - wholeX) * steps)), phaseY = int(std::lround((y - wholeY) * steps));
            if (phaseX == steps) wholeX += 1, phaseX = 0;
            if (phaseY == steps) wholeY += 1, phaseY = 0;
            const GlyphAtlas::Placed* g = atlas_.Find(glyph->number, glyph->coverage, emSteps, phaseX, phaseY);
            if (!g) {
                full = true;
                break;
            }
            if (!g->width) continue;
            float x0 = float((wholeX + g->left - on.x) / s), x1 = float((wholeX + g->left + g->width - on.x) / s);
            float y0 = float((wholeY + g->bottom - on.y) / s), y1 = float((wholeY + g->bottom + g->height - on.y) / s);
            // Counterclockwise, facing +z as the glyphs' triangles: s, t, then x, y, z.
            const float quad[] = {g->s0, g->t1, x0, y0, 0, g->s1, g->t1, x1, y0, 0,
                                  g->s1, g->t0, x1, y1, 0, g->s0, g->t0, x0, y1, 0};
            quads_.insert(quads_.end(), std::begin(quad), std::end(quad));
        }
        if (!full) break;
        if (cleared) return false;  // the string alone does not fit
        atlas_.Clear();             // made again as they are drawn
    }
    if (quads_.empty()) return true;

    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_TEXTURE_BIT | GL_POLYGON_BIT | GL_TRANSFORM_BIT);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glBindTexture(GL_TEXTURE_2D, atlas_.Texture());
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    glDisable(GL_TEXTURE_3D);
    glDisable(GL_TEXTURE_CUBE_MAP);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);  // the current colour, the coverage its alpha
    glEnable(GL_BLEND);
    // Over what is there, the destination's alpha too (a transparent window shows it).
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_ALPHA_TEST);  // uncovered texels leave colour and depth as they were
    glAlphaFunc(GL_GREATER, 0);
    glMatrixMode(GL_TEXTURE);
    glPushMatrix();
    glLoadIdentity();
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glInterleavedArrays(GL_T2F_V3F, 0, quads_.data());
    glDrawArrays(GL_QUADS, 0, static_cast<GLsizei>(quads_.size() / 5));
    glPopClientAttrib();
    glPopMatrix();
    glPopAttrib();
    return true;
}

const std::vector<float>& MeshFont::Triangles(const wchar_t* text, int level) {
    return KeptFor(text, std::clamp(level, 0, int(kLevels))).xy;
}

const MeshFont::Kept& MeshFont::KeptFor(const wchar_t* text, int level) {
    key_.assign(1, wchar_t(L'0' + level));
    key_ += text;
    if (auto found = strings_.find(std::wstring_view(key_)); found != strings_.end()) {
        order_.splice(order_.begin(), order_, found->second);  // now the most recently drawn
        return *found->second;
    }
    scratch_.xy.clear();
    scratch_.glyphs.clear();
    LayOut(text, level, scratch_);
    size_t bytes = scratch_.xy.size() * sizeof(float) + scratch_.glyphs.size() * sizeof(MeshGlyph*);
    if (bytes > kLargestKept) return scratch_;
    while (bytesKept_ + bytes > kBytesKept && !order_.empty()) Forget(std::prev(order_.end()));
    scratch_.text = key_;
    order_.push_front(scratch_);
    strings_.emplace(std::wstring_view(order_.front().text), order_.begin());
    bytesKept_ += bytes;
    return order_.front();
}

const FTBBox* MeshFont::KeptBox(const char* text) const {
    auto kept = boxes_.find(std::string_view(text));
    return kept == boxes_.end() ? nullptr : &kept->second;
}

void MeshFont::KeepBox(const char* text, const FTBBox& box) {
    if (boxes_.size() >= kBoxesKept) boxes_.clear();
    boxes_.emplace(text, box);
}

}  // namespace kaleon
