// Private to the library: the polygon font behind StringFont, drawing a string as one array of
// triangles instead of one display list per glyph.
//
// Each glyph is tessellated once, by FTGL's own triangle extractor (the same outline, curve steps
// and GLU tessellation as FTGL's polygon glyphs), and kept as triangles around its origin. A
// string is laid out by FTGL itself (advances, kerning, the glyph a missing character gets), so
// it stands exactly where FTGL's polygon font puts it and FTGL's boxes and advances still
// describe it. The triangles of a string are kept, keyed by its text, until the font needs the
// room for others: text drawn frame after frame is one draw call with no work before it.
//
// Small text needs fewer triangles: FTGL cuts every curve into the same number of steps, which
// for a glyph a dozen pixels high is several steps per pixel. Drawn with fewer pixels to the font
// unit than kFinestLevelScale, a glyph is tessellated again from its outline (GlyphOutlines.h):
// its straight sides kept, its curves cut into as few sides as keep it within 0.15 pixel of the
// true outline at the scale of a level, the levels a quarter of an octave apart; only edge pixels
// can come out otherwise than FTGL's. Inside a display list being compiled (drawn later under
// matrices unknown now) FTGL's triangles are always used.
//
// Text that faces the screen and is small on it (kLargestCoverageEm pixels to the em and below)
// is drawn from FreeType's coverage of its glyphs instead (GlyphAtlas.h): one textured quad a
// glyph, its texels on the pixels one to one, blended with the current colour, in the string's
// own plane (so it is hidden and hides as the polygons would). Text turned or tilted away from
// the screen, larger, drawn into a display list or in a selection or feedback pass is drawn as
// polygons.
#pragma once

#include "text/GlyphAtlas.h"

#include <FTGL/ftgl.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kaleon {

class MeshGlyph;

class MeshFont : public FTPolygonFont {
public:
    explicit MeshFont(const char* path);
    ~MeshFont() override;

    // Draws text (Unicode characters, zero-terminated) with the current matrix and colour as
    // filled triangles in the z = 0 plane, from the origin along +x: one draw call. Inside a
    // display list being compiled the triangles go into that list. None draws nothing.
    void Draw(const wchar_t* text);

    // The boxes of strings measured before (the bytes as StringFont was given them), kept because
    // labels measure their text every frame: the box kept for text, or none; and one to keep. Up
    // to kBoxesKept strings are kept, then they start over.
    const FTBBox* KeptBox(const char* text) const;
    void KeepBox(const char* text, const FTBBox& box);
    static constexpr size_t kBoxesKept = 16384;
    // Strings kept and the bytes of their triangles; for tests and figures.
    size_t StringsKept() const { return strings_.size(); }
    size_t BytesKept() const { return bytesKept_; }
    // The most bytes of triangles kept per font (some 650 labels of 19 characters): the least
    // recently drawn strings go first. A string of more than kLargestKept bytes is laid out
    // again each time it is drawn.
    static constexpr size_t kBytesKept = size_t{16} << 20;
    static constexpr size_t kLargestKept = size_t{1} << 20;

    // Levels of detail, a quarter of an octave of scale apart: level 0 to kLevels - 1 is cut
    // from the outline for LevelScale(level) pixels a font unit and below, from a quarter of a
    // pixel (level 0, and all text smaller) to kFinestLevelScale; kLevels is FTGL's own
    // tessellation, used above kFinestLevelScale.
    static constexpr int kLevelsPerOctave = 4;
    static constexpr int kLevels = 4 * kLevelsPerOctave + 1;
    static constexpr float kFinestLevelScale = 4.0f;
    static float LevelScale(int level);
    // The level for text drawn with the given number of pixels to a font unit (the largest along
    // the string): the coarsest whose scale is not below it. 0 or less, or not a number, answers
    // kLevels.
    static int LevelFor(float pixelsPerUnit);

    // The triangles of text (not empty) at a level, kept or laid out now; valid until the next call.
    const std::vector<float>& Triangles(const wchar_t* text, int level = kLevels);

    // The largest text drawn from glyph coverages, in pixels to the em: up to it a thin face's
    // hairlines are thinner than a pixel (IPA Mincho's crossbars are a 36th of an em).
    static constexpr float kLargestCoverageEm = 32.0f;
    // Glyph coverages kept in the font's texture; for tests and figures.
    size_t CoveragesKept() const { return atlas_.GlyphsKept(); }

protected:
    FTGlyph* MakeGlyph(FT_GlyphSlot slot) override;

private:
    friend class MeshGlyph;

    struct Kept {
        std::wstring text;  // the level (or kPens) as its first character, then the text
        std::vector<float> xy;  // three vertices per triangle, x and y each; or each glyph's pen
        std::vector<MeshGlyph*> glyphs;  // under kPens, the glyphs at the pens
    };
    // The key's level for a string's glyphs and pens, drawn from coverages.
    static constexpr int kPens = kLevels + 1;
    // Where the text drawn now lands: its level of detail; and when it faces the screen, the
    // window position of its origin and the pixels to a font unit, the same along x and y.
    struct OnScreen {
        int level = kLevels;
        bool facing = false;
        double x = 0, y = 0, pixelsPerUnit = 0;
    };
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::wstring_view s) const { return std::hash<std::wstring_view>{}(s); }
    };
    using Order = std::list<Kept>;  // most recently drawn first


    // The triangles of text at a level, or its glyphs and pens (kPens), laid out by FTGL.
    void LayOut(const wchar_t* text, int level, Kept& out);
    // The text at a level or kPens, kept or laid out now; valid until the next call.
    const Kept& KeptFor(const wchar_t* text, int level);
    // Where text drawn now lands, from the current matrices, viewport and render mode.
    OnScreen Now(const wchar_t* text);
    // Draws the kept glyphs of text from their coverages, placed as on says; false when the
    // texture cannot hold them.
    bool DrawCoverages(const Kept& pens, const OnScreen& on);
    void Forget(Order::iterator kept);

    Kept* collecting_ = nullptr;  // where glyphs put their triangles (or pens) while laid out
    int collectingLevel_ = kLevels;
    GlyphAtlas atlas_;
    uint32_t glyphsMade_ = 0;     // each glyph's number in the atlas
    std::vector<float> quads_;    // the textured quads of the string being drawn
    Order order_;
    std::unordered_map<std::wstring_view, Order::iterator, Hash, std::equal_to<>> strings_;
    size_t bytesKept_ = 0;
    Kept scratch_;                // a string too large to keep
    std::wstring key_;            // the key being looked up
    struct NarrowHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, FTBBox, NarrowHash, std::equal_to<>> boxes_;
};

// Draws count vertices of xy (x, y pairs) as triangles, leaving the caller's arrays as they were.
void DrawTriangles(const float* xy, size_t count);

}  // namespace kaleon
