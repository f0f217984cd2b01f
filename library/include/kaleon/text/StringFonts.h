// Outline fonts drawn as filled OpenGL polygons in the current frame, so that text lies in a
// construct's plane and moves, turns and scales with it. Glyph work (outlines, tessellation,
// kerning, metrics) is FTGL's over FreeType.
//
// Every font lives in the list KaleonFonts for the life of the process, newest first. A font
// draws at a face size of 12 units (resolution 72) from the origin of the current matrix, with
// the current colour, along +x with its baseline on y = 0.
#pragma once

#include <kaleon/runtime/NSObject.h>

#include <cstddef>
#include <cstdint>

class FTPolygonFont;

namespace kaleon {
// The font object holds FTGL's polygon font by pointer; archives and the inspector see it as a
// pointer to a structure of unknown layout.
template <>
struct Encoding<FTPolygonFont*> {
    static std::string get() { return "^{FTGLPolygonFont}"; }
};
}  // namespace kaleon

// Longest font path, with its terminating zero.
inline constexpr size_t MAXFONTNAMELEN = 128;

struct StringFont : NSObject {
    KALEON_OBJECT(StringFont, NSObject);

    char fontName[MAXFONTNAMELEN];  // the font file's path, zero-terminated; the font's identity
    StringFont* next;               // next (older) font of KaleonFonts
    FTPolygonFont* thaFont;         // renders and measures; owned

    // Loads the font file at path (face size 12, Unicode character map) and lists the font.
    // Answers the font, or none after one line when path is none, 128 bytes or longer, or names
    // no readable font file; the receiver is then released and the list is unchanged.
    id initStringFont(const char* path);
    // Draws text (zero-terminated UTF-8) with the current matrix and colour. A byte that is not
    // part of well-formed UTF-8 stands for the Latin-1 character of its value. None draws nothing.
    void Render(const char* text);
    // The same for zero-terminated wide-character text; a code beyond Unicode draws as U+FFFD.
    void RenderWide(const wchar_t* text);
    // The bounding box of text as Render: draws it: lower-left corner (llx, lly, llz) and
    // upper-right corner (urx, ury, urz). None text gives an empty box at the origin; a none
    // output is skipped.
    void BBox(const char* text, float* llx, float* lly, float* llz, float* urx, float* ury, float* urz);
    void BBoxWide(const wchar_t* text, float* llx, float* lly, float* llz, float* urx, float* ury, float* urz);
    // How far the pen moves drawing text (UTF-8, read as Render: reads it): where the next
    // character would start, trailing spaces included. 0 for none.
    float Advance(const char* text);
    // Whether the font file has a glyph of its own for the Unicode character (not the font's
    // stand-in for a missing one). False for none and for characters beyond Unicode.
    bool HasGlyph(uint32_t character);
    // Writes the 128 bytes of fontName under "fontName" (encodeBytes:length:forKey:).
    void encodeWithCoder(id coder);
    // Reads fontName back (decodeBytesForKey:returnedLength:). When a font of that file is
    // already listed, releases the receiver and answers that font; otherwise loads the file as
    // initStringFont: does, the list keeping a reference of its own. The answer carries a
    // reference for the decoder. A file that cannot be loaded gives the start-up font after a line
    // (none when that is not loaded either); none after a line when the archive holds no name.
    id initWithCoder(id coder);
    // Deletes the polygon font and takes the font off KaleonFonts.
    void dealloc();

    // Loads fontName into thaFont and lists the font; false after a line.
    bool loadFont();
};

KALEON_MESSAGE(initStringFont_, id(const char*), "initStringFont:");
KALEON_MESSAGE(Render_, void(const char*), "Render:");
KALEON_MESSAGE(RenderWide_, void(const wchar_t*), "RenderWide:");
KALEON_MESSAGE(BBox_llx_lly_llz_urx_ury_urz_, void(const char*, float*, float*, float*, float*, float*, float*),
               "BBox:llx:lly:llz:urx:ury:urz:");
KALEON_MESSAGE(BBoxWide_llx_lly_llz_urx_ury_urz_,
               void(const wchar_t*, float*, float*, float*, float*, float*, float*),
               "BBoxWide:llx:lly:llz:urx:ury:urz:");
KALEON_MESSAGE(Advance_, float(const char*), "Advance:");
KALEON_MESSAGE(HasGlyph_, bool(uint32_t), "HasGlyph:");

// Head of the list of loaded fonts, newest first; none before start-up.
extern StringFont* KaleonFonts;

// The first (newest) listed font whose fontName equals name exactly; none when there is none or
// name is none.
StringFont* fontLoaded(const char* name);

// Start-up hook: loads the start-up font (kaleon::StartupFontPath) and keeps it in KaleonFonts.
void InitFonts();

namespace kaleon {
// The start-up font's path: the setting KALEON_FONT when set and not empty; else the system's
// own "/System/Library/Fonts/ヒラギノ明朝 Pro W3.otf" when that file exists (as the process first
// saw it); else the file of fontconfig's serif face. Empty when none of them gives a path.
std::string StartupFontPath();
}  // namespace kaleon
