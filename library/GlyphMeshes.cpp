// The polygon font that keeps glyphs and strings as triangles (see GlyphMeshes.h).
#define GL_GLEXT_PROTOTYPES
#include "GlyphMeshes.h"

#include <GL/gl.h>
#include <GL/glext.h>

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
    }
    // Laying out a string, the glyph adds its triangles at the pen; called by FTGL's own
    // rendering of the font (outside MeshFont::Draw), it draws them there as FTGL's glyphs do.
    const FTPoint& Render(const FTPoint& pen, int) override {
        if (std::vector<float>* out = font_->collecting_) {
            float x = pen.Xf(), y = pen.Yf();
            for (size_t i = 0; i < xy_.size(); i += 2) {
                out->push_back(x + xy_[i]);
                out->push_back(y + xy_[i + 1]);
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

    MeshFont* font_;
    FTPoint advance_;
    std::vector<float> xy_;
};

MeshFont::MeshFont(const char* path) : FTPolygonFont(path) {}

MeshFont::~MeshFont() = default;

FTGlyph* MeshFont::MakeGlyph(FT_GlyphSlot slot) { return new MeshGlyph(slot, this); }

void MeshFont::LayOut(const wchar_t* text, std::vector<float>& xy) {
    collecting_ = &xy;
    FTPolygonFont::Render(text);
    collecting_ = nullptr;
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
    const std::vector<float>& xy = Triangles(text);
    DrawTriangles(xy.data(), xy.size() / 2);
    glPopAttrib();
}

const std::vector<float>& MeshFont::Triangles(const wchar_t* text) {
    std::wstring_view key(text);
    if (auto found = strings_.find(key); found != strings_.end()) {
        order_.splice(order_.begin(), order_, found->second);  // now the most recently drawn
        return found->second->xy;
    }
    scratch_.clear();
    LayOut(text, scratch_);
    size_t bytes = scratch_.size() * sizeof(float);
    if (bytes > kLargestKept) return scratch_;
    while (bytesKept_ + bytes > kBytesKept && !order_.empty()) Forget(std::prev(order_.end()));
    order_.push_front(Kept{std::wstring(key), scratch_});
    strings_.emplace(std::wstring_view(order_.front().text), order_.begin());
    bytesKept_ += bytes;
    return order_.front().xy;
}

}  // namespace kaleon
