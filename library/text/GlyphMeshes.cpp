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
    MeshGlyph(FT_GlyphSlot slot, MeshFont* font) : FTGlyph(slot), font_(font) {
        advance_ = FTPoint(Advance(), slot->advance.y / 64.0f, 0.0f);
        if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return;  // a bitmap: no outline to fill
        std::vector<float> strip;
        FTTriangleExtractorGlyph extractor(slot, 0.0f, strip);
        extractor.Render(FTPoint(), FTGL::RENDER_ALL);
        trianglesOfStrip(strip);
        outline_ = GlyphOutline(slot->outline);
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
