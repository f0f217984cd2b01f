// Private to the library: the polygon font behind StringFont, drawing a string as one array of
// triangles instead of one display list per glyph.
//
// Each glyph is tessellated once, by FTGL's own triangle extractor (the same outline, curve steps
// and GLU tessellation as FTGL's polygon glyphs), and kept as triangles around its origin. A
// string is laid out by FTGL itself (advances, kerning, the glyph a missing character gets), so
// it stands exactly where FTGL's polygon font puts it and FTGL's boxes and advances still
// describe it. The triangles of a string are kept, keyed by its text, until the font needs the
// room for others: text drawn frame after frame is one draw call with no work before it.
#pragma once

#include <FTGL/ftgl.h>

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kaleon {

class MeshFont : public FTPolygonFont {
public:
    explicit MeshFont(const char* path);
    ~MeshFont() override;

    // Draws text (Unicode characters, zero-terminated) with the current matrix and colour as
    // filled triangles in the z = 0 plane, from the origin along +x: one draw call. Inside a
    // display list being compiled the triangles go into that list. None draws nothing.
    void Draw(const wchar_t* text);

    // Strings kept and the bytes of their triangles; for tests and figures.
    size_t StringsKept() const { return strings_.size(); }
    size_t BytesKept() const { return bytesKept_; }
    // The most bytes of triangles kept per font (some 650 labels of 19 characters): the least
    // recently drawn strings go first. A string of more than kLargestKept bytes is laid out
    // again each time it is drawn.
    static constexpr size_t kBytesKept = size_t{16} << 20;
    static constexpr size_t kLargestKept = size_t{1} << 20;

    // The triangles of text (not empty), kept or laid out now; valid until the next call.
    const std::vector<float>& Triangles(const wchar_t* text);

protected:
    FTGlyph* MakeGlyph(FT_GlyphSlot slot) override;

private:
    friend class MeshGlyph;

    struct Kept {
        std::wstring text;
        std::vector<float> xy;  // three vertices per triangle, x and y each
    };
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::wstring_view s) const { return std::hash<std::wstring_view>{}(s); }
    };
    using Order = std::list<Kept>;  // most recently drawn first


    // The triangles of text laid out by FTGL, appended to xy.
    void LayOut(const wchar_t* text, std::vector<float>& xy);
    void Forget(Order::iterator kept);

    std::vector<float>* collecting_ = nullptr;  // where glyphs put their triangles while laid out
    Order order_;
    std::unordered_map<std::wstring_view, Order::iterator, Hash, std::equal_to<>> strings_;
    size_t bytesKept_ = 0;
    std::vector<float> scratch_;  // a string too large to keep
};

// Draws count vertices of xy (x, y pairs) as triangles, leaving the caller's arrays as they were.
void DrawTriangles(const float* xy, size_t count);

}  // namespace kaleon
