// Small text held against FreeType's own rendering of it: a string laid out as StringFont lays it
// out (its advances and kerning, asked of the font), each glyph's outline rendered by FreeType's
// anti-aliasing rasterizer at the string's pixel size and pen position, the glyphs' coverages
// composited as blending composites them; and the structural similarity (SSIM) and PSNR of a
// frame's pixels against that, over the text's box.
#pragma once

#include <kaleon/Kaleon.h>
#include <kaleon/foundation/Utf8.h>

#include <GL/gl.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace kaleon::test {

// Grey values of a box of the window: x0, y0 its lower left pixel, rows from the bottom.
struct GreyBox {
    int x0 = 0, y0 = 0, w = 0, h = 0;
    std::vector<double> v;  // 0 to 255
    double at(int x, int y) const { return v[size_t(y) * w + x]; }
};

// The text (UTF-8) white on black as FreeType renders it (unhinted outlines, as StringFont draws
// them) with pixelsPerEm pixels to the em and its origin at (x, y) in window pixels; the box is the
// ink's with margin pixels around it. Empty (w = 0) when the font file cannot be opened or the
// text has no ink.
inline GreyBox freetypeText(StringFont* font, const char* text, double pixelsPerEm, double x, double y,
                            int margin = 6) {
    GreyBox box;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (!font || !text || FT_Init_FreeType(&library) != 0) return box;
    if (FT_New_Face(library, font->fontName, 0, &face) != 0 || FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0 ||
        FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(pixelsPerEm * 64)), 72, 72) != 0) {
        FT_Done_FreeType(library);
        return box;
    }
    struct Coverage {
        int left, bottom, w, h;
        std::vector<unsigned char> alpha;  // rows from the top, as FreeType gives them
    };
    std::vector<Coverage> glyphs;
    const double pixelsPerUnit = pixelsPerEm / 12;  // the font draws 12 units to the em
    std::string prefix;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        char32_t c;
        int length = decodeUtf8(s, &c);
        if (!length) break;
        std::string character(reinterpret_cast<const char*>(s), size_t(length));
        prefix += character;
        s += length;
        // The pen before this character: the prefix's advance less the character's own.
        double pen = send(font, Advance_, prefix.c_str()) - send(font, Advance_, character.c_str());
        double penX = x + pen * pixelsPerUnit, penY = y;
        double wholeX = std::floor(penX), wholeY = std::floor(penY);
        if (FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
            face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
            continue;
        FT_Outline_Translate(&face->glyph->outline, FT_Pos(std::lround((penX - wholeX) * 64)),
                             FT_Pos(std::lround((penY - wholeY) * 64)));
        if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) continue;
        const FT_Bitmap& b = face->glyph->bitmap;
        if (b.width == 0 || b.rows == 0) continue;
        Coverage g{int(wholeX) + face->glyph->bitmap_left, int(wholeY) + face->glyph->bitmap_top - int(b.rows),
                   int(b.width), int(b.rows), {}};
        for (unsigned row = 0; row < b.rows; ++row)
            g.alpha.insert(g.alpha.end(), b.buffer + row * b.pitch, b.buffer + row * b.pitch + b.width);
        glyphs.push_back(std::move(g));
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    if (glyphs.empty()) return box;

    int left = glyphs[0].left, bottom = glyphs[0].bottom, right = left, top = bottom;
    for (const Coverage& g : glyphs) {
        left = std::min(left, g.left), bottom = std::min(bottom, g.bottom);
        right = std::max(right, g.left + g.w), top = std::max(top, g.bottom + g.h);
    }
    box.x0 = left - margin, box.y0 = bottom - margin;
    box.w = right - left + 2 * margin, box.h = top - bottom + 2 * margin;
    std::vector<double> uncovered(size_t(box.w) * box.h, 1.0);
    for (const Coverage& g : glyphs)
        for (int row = 0; row < g.h; ++row)
            for (int col = 0; col < g.w; ++col) {
                int bx = g.left + col - box.x0, by = g.bottom + (g.h - 1 - row) - box.y0;
                uncovered[size_t(by) * box.w + bx] *= 1 - g.alpha[size_t(row) * g.w + col] / 255.0;
            }
    box.v.resize(uncovered.size());
    for (size_t i = 0; i < uncovered.size(); ++i) box.v[i] = 255 * (1 - uncovered[i]);
    return box;
}

// The same box of a frame (RGB rows from the bottom, winx wide, as kaleon::ReadFramePixels gives
// it), its red channel; pixels outside the window read as black.
inline GreyBox frameBox(const std::vector<unsigned char>& rgb, int width, int height, const GreyBox& like) {
    GreyBox box = like;
    for (int y = 0; y < box.h; ++y)
        for (int x = 0; x < box.w; ++x) {
            int fx = box.x0 + x, fy = box.y0 + y;
            bool inside = fx >= 0 && fy >= 0 && fx < width && fy < height &&
                          (size_t(fy) * width + fx) * 3 < rgb.size();
            box.v[size_t(y) * box.w + x] = inside ? rgb[(size_t(fy) * width + fx) * 3] : 0;
        }
    return box;
}

// PSNR of a against b, in dB (infinite when they are equal; 0 for boxes of different sizes).
inline double psnr(const GreyBox& a, const GreyBox& b) {
    if (a.v.size() != b.v.size() || a.v.empty()) return 0;
    double squares = 0;
    for (size_t i = 0; i < a.v.size(); ++i) squares += (a.v[i] - b.v[i]) * (a.v[i] - b.v[i]);
    return squares == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * double(a.v.size()) / squares);
}

// The mean structural similarity of a and b (Wang et al.: 11 x 11 Gaussian windows of sigma 1.5,
// the usual constants), over the windows that lie inside the box; 0 for boxes of different sizes
// or too small for one window.
inline double ssim(const GreyBox& a, const GreyBox& b) {
    constexpr int radius = 5;
    if (a.v.size() != b.v.size() || a.w != b.w || a.w <= 2 * radius || a.h <= 2 * radius) return 0;
    double weight[2 * radius + 1], sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += weight[i + radius] = std::exp(-i * i / (2 * 1.5 * 1.5));
    for (double& w : weight) w /= sum;
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double total = 0;
    int windows = 0;
    for (int cy = radius; cy < a.h - radius; ++cy)
        for (int cx = radius; cx < a.w - radius; ++cx) {
            double ma = 0, mb = 0, aa = 0, bb = 0, ab = 0;
            for (int dy = -radius; dy <= radius; ++dy)
                for (int dx = -radius; dx <= radius; ++dx) {
                    double w = weight[dy + radius] * weight[dx + radius];
                    double va = a.at(cx + dx, cy + dy), vb = b.at(cx + dx, cy + dy);
                    ma += w * va, mb += w * vb, aa += w * va * va, bb += w * vb * vb, ab += w * va * vb;
                }
            double sa = aa - ma * ma, sb = bb - mb * mb, sab = ab - ma * mb;
            total += ((2 * ma * mb + c1) * (2 * sab + c2)) / ((ma * ma + mb * mb + c1) * (sa + sb + c2));
            ++windows;
        }
    return total / windows;
}

// How like FreeType's rendering text drawn through StringFont is: SSIM, PSNR (dB) and the ink
// drawn (the summed coverage) over FreeType's.
struct Likeness {
    double ssim = 0, psnr = 0, ink = 0;
};

// Draws text (UTF-8) through font, white on black, facing the screen at pixelsPerEm pixels to the
// em with its origin at (x, y) in window pixels, with the current multisampling; reads the frame
// before the swap and holds it against FreeType's rendering. All 0 when FreeType draws no ink.
inline Likeness drawnAgainstFreeType(StringFont* font, const char* text, double pixelsPerEm, double x, double y) {
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glDisable(GL_DEPTH_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, winx, 0, winy, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glTranslated(x, y, 0);
    float scale = float(pixelsPerEm / 12);  // the font draws 12 units to the em
    glScalef(scale, scale, scale);
    glColor3f(1, 1, 1);
    send(font, Render_, text);
    std::vector<unsigned char> frame = ReadFramePixels();
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glPopAttrib();
    SwapBuffers();
    GreyBox reference = freetypeText(font, text, pixelsPerEm, x, y);
    if (reference.v.empty()) return {};
    GreyBox drawn = frameBox(frame, winx, winy, reference);
    double drawnInk = 0, referenceInk = 0;
    for (size_t i = 0; i < drawn.v.size(); ++i) drawnInk += drawn.v[i], referenceInk += reference.v[i];
    return {ssim(drawn, reference), psnr(drawn, reference), referenceInk > 0 ? drawnInk / referenceInk : 0};
}

}  // namespace kaleon::test
