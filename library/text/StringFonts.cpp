// String fonts: FTGL polygon fonts behind a runtime class, the list of loaded fonts and the
// start-up font. The polygon font is a kaleon::MeshFont (GlyphMeshes.h): FTGL lays text out and
// measures it; the glyphs' triangles are drawn a string at a time.
//
// [SECTION] Registration
// [SECTION] Loading
// [SECTION] Drawing and measuring
// [SECTION] Archiving
// [SECTION] The list and the start-up font
#include "text/GlyphMeshes.h"

#include <kaleon/platform/Frame.h>
#include <kaleon/text/StringFonts.h>
#include <kaleon/foundation/NSString.h>
#include <kaleon/foundation/OutsideFile.h>
#include <kaleon/foundation/Utf8.h>

#include <FTGL/ftgl.h>
#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

StringFont* KaleonFonts;

KALEON_HOOK(InitFonts, InitFonts);

namespace {
// Glyphs are laid out at this size and resolution; one unit of the current frame per point.
constexpr unsigned kFaceSize = 12;
constexpr unsigned kResolution = 72;
// The largest font file loaded (the largest CJK fonts are some tens of megabytes).
constexpr uint64_t kFontFileLimit = uint64_t{256} << 20;

// The system's own start-up font, used when it exists.
constexpr const char kSystemFont[] = "/System/Library/Fonts/ヒラギノ明朝 Pro W3.otf";

unsigned long addressOf(const void* p) { return reinterpret_cast<unsigned long>(p); }
}  // namespace

// [SECTION] Registration ---------------------------------------------------------------------

KALEON_CLASS(StringFont) {
    cls.ivar("fontName", &StringFont::fontName)
        .ivar("next", &StringFont::next)
        .ivar("thaFont", &StringFont::thaFont)
        .method<&StringFont::initStringFont>(initStringFont_)
        .method<&StringFont::Render>(Render_)
        .method<&StringFont::RenderWide>(RenderWide_)
        .method<&StringFont::BBox>(BBox_llx_lly_llz_urx_ury_urz_)
        .method<&StringFont::BBoxWide>(BBoxWide_llx_lly_llz_urx_ury_urz_)
        .method<&StringFont::Advance>(Advance_)
        .method<&StringFont::HasGlyph>(HasGlyph_)
        .method<&StringFont::dealloc>(dealloc_)
        .handler<&StringFont::encodeWithCoder>("encodeWithCoder:")
        .handler<&StringFont::initWithCoder>("initWithCoder:");
}

// [SECTION] Loading --------------------------------------------------------------------------

// Addresses are printed in full (%lX): they are 64 bits wide here.
id StringFont::initStringFont(const char* path) {
    if (!sendSuper<StringFont>(this, init_)) return nullptr;
    if (!path) {
        std::printf("ERROR %lX StringFont::StringFont: no font path given\n", addressOf(this));
        send(this, release_);
        return nullptr;
    }
    size_t length = std::strlen(path);
    if (length >= MAXFONTNAMELEN) {
        std::printf("ERROR %lX StringFont::StringFont: Incoming name is > MAXFONTNAMELEN (%d)\n", addressOf(this),
                    static_cast<int>(length));
        send(this, release_);
        return nullptr;
    }
    std::memcpy(fontName, path, length + 1);
    if (!loadFont()) {
        send(this, release_);
        return nullptr;
    }
    return this;
}

// A file FreeType cannot open as a font is refused here rather than giving a font that draws
// and measures nothing: the caller learns at once that the path is wrong.
bool StringFont::loadFont() {
    // FreeType opens the file by its name: look at it first, as at any file a scene names.
    kaleon::OutsideFileCheck check;
    int fd = kaleon::openOutsideFile(fontName, kFontFileLimit, &check);
    if (fd < 0) {
        std::printf("ERROR %lX StringFont::StringFont: cannot load font file \"%s\": %s\n", addressOf(this), fontName,
                    check.reason.c_str());
        return false;
    }
    ::close(fd);
    thaFont = new (std::nothrow) kaleon::MeshFont(fontName);
    if (!thaFont) {
        std::printf("ERROR %lX StringFont::StringFont: FTGLPolygonFont reported 0L\n", addressOf(this));
        return false;
    }
    if (thaFont->Error() == 0) {
        thaFont->CharMap(ft_encoding_unicode);
        thaFont->FaceSize(kFaceSize, kResolution);
    }
    if (FT_Error error = thaFont->Error()) {
        std::printf("ERROR %lX StringFont::StringFont: cannot load font file \"%s\" (FreeType error %d)\n",
                    addressOf(this), fontName, error);
        delete thaFont;
        thaFont = nullptr;
        return false;
    }
    next = KaleonFonts;
    KaleonFonts = this;
    return true;
}

void StringFont::dealloc() {
    for (StringFont** link = &KaleonFonts; *link; link = &(*link)->next)
        if (*link == this) {
            *link = next;
            break;
        }
    delete thaFont;
    thaFont = nullptr;
    sendSuper<StringFont>(this, dealloc_);
}

// [SECTION] Drawing and measuring ------------------------------------------------------------

// FTGL reads narrow text as UTF-8 and reads outside its glyph table (a crash) on bytes that are
// not UTF-8 or on a character beyond Unicode (above U+10FFFF). Such text is handed over as wide
// text instead: a stray byte stands for the Latin-1 character of its value, a character beyond
// Unicode for U+FFFD.
namespace {
constexpr char32_t kReplacement = 0xFFFD;
using kaleon::decodeUtf8;
using kaleon::isUtf8;
constexpr char32_t kLastCharacter = kaleon::LastUnicodeCharacter;

void wideFromBytes(const char* text, std::wstring& out) {
    out.clear();
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        char32_t c;
        int length = decodeUtf8(s, &c);
        if (!length) c = *s, length = 1;
        out.push_back(static_cast<wchar_t>(c));
        s += length;
    }
}

std::wstring wideFromBytes(const char* text) {
    std::wstring out;
    wideFromBytes(text, out);
    return out;
}

bool withinUnicode(wchar_t c) { return static_cast<uint32_t>(c) <= kLastCharacter; }

bool isUnicode(const wchar_t* text) {
    for (; *text; ++text)
        if (!withinUnicode(*text)) return false;
    return true;
}

std::wstring unicodeFrom(const wchar_t* text) {
    std::wstring out(text);
    for (wchar_t& c : out)
        if (!withinUnicode(c)) c = static_cast<wchar_t>(kReplacement);
    return out;
}

// Calls use with text FTGL can read: narrow text as it is when it is UTF-8, else wide.
template <class Use>
void readable(const char* text, Use use) {
    if (isUtf8(text)) use(text);
    else use(wideFromBytes(text).c_str());
}
template <class Use>
void readable(const wchar_t* text, Use use) {
    if (isUnicode(text)) use(text);
    else use(unicodeFrom(text).c_str());
}
}  // namespace

// Drawing reads all text as wide characters: one key for the font's kept strings whichever
// message drew them. The buffer is reused from call to call (drawing is on one thread).
void StringFont::Render(const char* text) {
    if (!text || !thaFont) return;
    static std::wstring wide;
    wideFromBytes(text, wide);
    static_cast<kaleon::MeshFont*>(thaFont)->Draw(wide.c_str());
}

void StringFont::RenderWide(const wchar_t* text) {
    if (!text || !thaFont) return;
    readable(text, [&](const wchar_t* t) { static_cast<kaleon::MeshFont*>(thaFont)->Draw(t); });
}

namespace {
void storeBox(const FTBBox& box, float* llx, float* lly, float* llz, float* urx, float* ury, float* urz) {
    FTPoint lower = box.Lower(), upper = box.Upper();
    if (llx) *llx = lower.Xf();
    if (lly) *lly = lower.Yf();
    if (llz) *llz = lower.Zf();
    if (urx) *urx = upper.Xf();
    if (ury) *ury = upper.Yf();
    if (urz) *urz = upper.Zf();
}
}  // namespace

void StringFont::BBox(const char* text, float* llx, float* lly, float* llz, float* urx, float* ury, float* urz) {
    FTBBox box;
    auto* meshes = static_cast<kaleon::MeshFont*>(thaFont);
    if (text && meshes) {
        if (const FTBBox* kept = meshes->KeptBox(text)) {
            box = *kept;
        } else {
            readable(text, [&](auto t) { box = thaFont->BBox(t); });
            meshes->KeepBox(text, box);
        }
    }
    storeBox(box, llx, lly, llz, urx, ury, urz);
}

void StringFont::BBoxWide(const wchar_t* text, float* llx, float* lly, float* llz, float* urx, float* ury,
                          float* urz) {
    FTBBox box;
    if (text && thaFont) readable(text, [&](auto t) { box = thaFont->BBox(t); });
    storeBox(box, llx, lly, llz, urx, ury, urz);
}

float StringFont::Advance(const char* text) {
    float advance = 0;
    if (text && thaFont) readable(text, [&](auto t) { advance = thaFont->Advance(t); });
    return advance;
}

namespace {
// The character set of each font file, read once (fontconfig's own scan of the file).
FcCharSet* charactersOf(const char* file) {
    static std::map<std::string, FcCharSet*> known;
    auto found = known.find(file);
    if (found != known.end()) return found->second;
    FcCharSet* set = nullptr;
    int faces = 0;
    if (FcPattern* pattern = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file), 0, nullptr, &faces)) {
        FcCharSet* inside = nullptr;
        if (FcPatternGetCharSet(pattern, FC_CHARSET, 0, &inside) == FcResultMatch) set = FcCharSetCopy(inside);
        FcPatternDestroy(pattern);
    }
    known[file] = set;
    return set;
}
}  // namespace

bool StringFont::HasGlyph(uint32_t character) {
    if (!thaFont || character > kLastCharacter) return false;
    FcCharSet* set = charactersOf(fontName);
    return set && FcCharSetHasChar(set, character);
}

// [SECTION] Archiving ------------------------------------------------------------------------

void StringFont::encodeWithCoder(id coder) {
    objc_msgSendv(coder, sel_registerName("encodeBytes:length:forKey:"),
                  {Value(reinterpret_cast<const uint8_t*>(fontName)), Value(sizeof fontName),
                   Value(kaleon::str("fontName"))});
}

// The font answered carries a reference of its own, as any object answered by an init message
// does: the decoder's owner releases it like the receiver it replaces. The font list keeps one
// more of a font loaded here, since fonts live for the program and the labels that draw with
// one hold it without a reference. A file that names a font this machine cannot load (another
// machine's path) gets the start-up font, with a line.
id StringFont::initWithCoder(id coder) {
    NSUInteger length = 0;
    Value bytes = objc_msgSendv(coder, sel_registerName("decodeBytesForKey:returnedLength:"),
                                {Value(kaleon::str("fontName")), Value(&length)});
    if (const uint8_t* name = bytes.as<const uint8_t*>())
        std::memcpy(fontName, name, std::min<size_t>(length, sizeof fontName));
    fontName[sizeof fontName - 1] = 0;
    if (!fontName[0]) {
        std::printf("ERROR %lX StringFont::initWithCoder: the archive holds no font name\n", addressOf(this));
        send(this, release_);
        return nullptr;
    }
    if (StringFont* loaded = fontLoaded(fontName)) {
        send(this, release_);
        return send(loaded, retain_);
    }
    if (!loadFont()) {
        std::string startupPath = kaleon::StartupFontPath();
        StringFont* startup = fontLoaded(startupPath.c_str());
        if (startup)
            std::printf("StringFont: the font \"%s\" cannot be loaded here; the start-up font \"%s\" stands in\n",
                        fontName, startupPath.c_str());
        send(this, release_);
        return send(startup, retain_);
    }
    return send(this, retain_);  // the list's own reference
}

// [SECTION] The list and the start-up font ---------------------------------------------------

StringFont* fontLoaded(const char* name) {
    if (!name) return nullptr;
    for (StringFont* f = KaleonFonts; f; f = f->next)
        if (std::strcmp(f->fontName, name) == 0) return f;
    return nullptr;
}

void InitFonts() {
    std::string path = kaleon::StartupFontPath();
    if (path.empty()) {
        std::printf("InitFonts: no font found; set KALEON_FONT to a font file\n");
        return;
    }
    send(kaleon::alloc<StringFont>(), initStringFont_, path.c_str());
}

namespace kaleon {

namespace {
// fontconfig's serif face: matched once, since a match takes longer than making a label, which
// asks for the start-up font.
std::string matchSerif() {
    std::string found;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("serif"));
    if (!pattern) return found;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
            found = reinterpret_cast<const char*>(file);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return found;
}
}  // namespace

std::string StartupFontPath() {
    if (const char* setting = std::getenv("KALEON_FONT"); setting && *setting) return setting;
    static const bool systemFontReadable = access(kSystemFont, R_OK) == 0;  // looked at once: every label asks
    if (systemFontReadable) return kSystemFont;
    static const std::string serif = matchSerif();
    return serif;
}

}  // namespace kaleon
