// Private to the library: glyphs as FreeType's anti-aliasing rasterizer covers pixels with them,
// kept in one alpha texture per font, for text that is small on the screen and faces it.
//
// Polygon text a dozen pixels high loses strokes: a hairline of a third of a pixel covers no
// pixel centre in whole rows, and even with 4 samples a pixel it is drawn at one of five shades.
// FreeType's rasterizer gives every pixel the exact share of it the outline covers, so a glyph
// drawn from its coverage keeps every stroke at its weight. A glyph's coverage depends on where
// it falls within a pixel: it is made for the pen's position to an eighth of a pixel across and
// up, and for the size to an eighth of a pixel to the em, each once, when first drawn so.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <GL/gl.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace kaleon {

// A glyph outline as FreeType holds it (points in 64ths of a font unit), copied out of the glyph
// slot it was loaded into.
class OutlineCopy {
public:
    OutlineCopy() = default;
    explicit OutlineCopy(const FT_Outline& outline);
    bool Empty() const { return points_.empty(); }
    // The outline scaled by scale and moved by (dx, dy), in 64ths of a pixel; valid until the
    // next call.
    FT_Outline Placed(double scale, double dx, double dy);

private:
    std::vector<FT_Vector> points_, placed_;
    std::vector<unsigned char> tags_;
    std::vector<short> contours_;
    int flags_ = 0;
};

class GlyphAtlas {
public:
    // A glyph's coverage: its pixels from the whole pixel the pen is in (left and bottom, width
    // and height), and where they are in the texture (s and t of the top left and bottom right).
    struct Placed {
        int left, bottom, width, height;
        float s0, t0, s1, t1;
    };
    // The steps a pixel that sizes and pen positions are made for.
    static constexpr int kSteps = 8;
    static constexpr int kSize = 1024;  // the texture's side, in pixels

    GlyphAtlas() = default;
    ~GlyphAtlas();
    GlyphAtlas(const GlyphAtlas&) = delete;
    GlyphAtlas& operator=(const GlyphAtlas&) = delete;

    // The coverage of glyph (a number the font gives each of its glyphs once) with outline, at
    // steps kSteps-ths of a pixel to the em of 12 units and moved by phaseX and phaseY steps right
    // and up (below kSteps): made now when it is not kept. None when the texture has no room left
    // for it (Clear makes room), for values out of range, or when FreeType fails; a glyph with no
    // ink is kept with no pixels.
    const Placed* Find(uint32_t glyph, OutlineCopy& outline, int steps, int phaseX, int phaseY);
    // Forgets every glyph kept (their texture coordinates with them).
    void Clear();
    // The texture, made when first asked for (the rendering context must be current). Making it
    // and adding glyphs to it leave the texture bound as it was.
    GLuint Texture();
    size_t GlyphsKept() const { return placed_.size(); }

private:
    bool add(FT_Outline& outline, Placed& out);

    FT_Library library_ = nullptr;
    GLuint texture_ = 0;
    std::unordered_map<uint64_t, Placed> placed_;
    int shelfX_ = 0, shelfY_ = 0, shelfHeight_ = 0;  // where the next glyph goes: rows of glyphs
    std::vector<unsigned char> scratch_;
};

}  // namespace kaleon
