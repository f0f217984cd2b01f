// String fonts: loading and refusing font files, the font list, measuring, drawing in a
// construct's plane (rendered headless and read back) and archiving a font by its file.
#include <kaleon/Kaleon.h>
#include <support/Frame.h>

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const serifFont = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
const char* const sansFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Draws its text with its font, in white, in its own z = 0 plane.
struct TestText : Construct {
    KALEON_OBJECT(TestText, Construct);
    StringFont* font;
    const char* text;
    const wchar_t* wide;  // drawn instead of text when set

    void Draw(int) {
        glColor3f(1, 1, 1);
        if (wide) send(font, RenderWide_, wide);
        else send(font, Render_, text);
    }
};

// Calls a display list compiled beforehand, in white.
struct TestListed : Construct {
    KALEON_OBJECT(TestListed, Construct);
    unsigned list;
    void Draw(int) {
        glColor3f(1, 1, 1);
        glCallList(list);
    }
};

// A keyed store of byte blocks, enough of a coder for a font's archive.
struct TestCoder : NSObject {
    KALEON_OBJECT(TestCoder, NSObject);
    char key[32];
    uint8_t bytes[256];
    NSUInteger length;

    void encodeBytes(const uint8_t* from, NSUInteger count, NSString* forKey) {
        std::snprintf(key, sizeof key, "%s", kaleon::cString(forKey));
        length = std::min<NSUInteger>(count, sizeof bytes);
        std::memcpy(bytes, from, length);
    }
    const uint8_t* decodeBytes(NSString* forKey, NSUInteger* count) {
        bool found = std::strcmp(key, kaleon::cString(forKey)) == 0;
        *count = found ? length : 0;
        return found ? bytes : nullptr;
    }
};

}  // namespace

KALEON_CLASS(TestText) {
    cls.ivar("font", &TestText::font)
        .ivar("text", &TestText::text)
        .ivar("wide", &TestText::wide)
        .method<&TestText::Draw>(Draw_);
}
KALEON_CLASS(TestListed) { cls.ivar("list", &TestListed::list).method<&TestListed::Draw>(Draw_); }
KALEON_CLASS(TestCoder) {
    cls.ivar("key", &TestCoder::key)
        .ivar("bytes", &TestCoder::bytes)
        .ivar("length", &TestCoder::length)
        .handler<&TestCoder::encodeBytes>("encodeBytes:length:forKey:")
        .handler<&TestCoder::decodeBytes>("decodeBytesForKey:returnedLength:");
}

namespace {

struct Box {
    float llx, lly, llz, urx, ury, urz;
    float width() const { return urx - llx; }
    float height() const { return ury - lly; }
};

Box bbox(StringFont* f, const char* text) {
    Box b{};
    send(f, BBox_llx_lly_llz_urx_ury_urz_, text, &b.llx, &b.lly, &b.llz, &b.urx, &b.ury, &b.urz);
    return b;
}
Box bboxWide(StringFont* f, const wchar_t* text) {
    Box b{};
    send(f, BBoxWide_llx_lly_llz_urx_ury_urz_, text, &b.llx, &b.lly, &b.llz, &b.urx, &b.ury, &b.urz);
    return b;
}

StringFont* load(const char* path) { return static_cast<StringFont*>(send(kaleon::alloc<StringFont>(), initStringFont_, path)); }

std::vector<StringFont*> listed() {
    std::vector<StringFont*> out;
    for (StringFont* f = KaleonFonts; f; f = f->next) out.push_back(f);
    return out;
}

class Fonts : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kaleon::test::startHeadless(); }
    void SetUp() override { before = listed(); }
    // Fonts are kept for the life of a program; a test's own are released so that the next
    // test starts from the start-up list.
    void TearDown() override {
        for (StringFont* f : made) send(f, release_);
        EXPECT_EQ(listed(), before);
        while (world->roots) send(world->roots->theConstruct, release_);
    }
    StringFont* keep(StringFont* f) {
        if (f) made.push_back(f);
        return f;
    }

    std::vector<StringFont*> before, made;
};

// [Loading] ----------------------------------------------------------------------------------

TEST_F(Fonts, StartUpLoadsTheStartUpFont) {
    ASSERT_NE(KaleonFonts, nullptr);
    std::string path = kaleon::StartupFontPath();
    EXPECT_FALSE(path.empty());
    EXPECT_EQ(access(path.c_str(), R_OK), 0) << path;
    EXPECT_NE(fontLoaded(path.c_str()), nullptr);
    EXPECT_NE(KaleonFonts->thaFont, nullptr);
}

TEST_F(Fonts, StartUpPathFollowsTheSetting) {
    const char* old = std::getenv("KALEON_FONT");
    std::string saved = old ? old : "";
    setenv("KALEON_FONT", sansFont, 1);
    EXPECT_EQ(kaleon::StartupFontPath(), sansFont);
    setenv("KALEON_FONT", "", 1);  // empty: as if not set
    std::string fallback = kaleon::StartupFontPath();
    EXPECT_NE(fallback, "");
    EXPECT_NE(fallback, sansFont);
    if (old) setenv("KALEON_FONT", saved.c_str(), 1);
    else unsetenv("KALEON_FONT");
}

TEST_F(Fonts, LoadsAFontFileAndListsItNewestFirst) {
    StringFont* a = keep(load(serifFont));
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->fontName, serifFont);
    EXPECT_NE(a->thaFont, nullptr);
    StringFont* b = keep(load(serifFont));  // the same file twice: two entries
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    ASSERT_GE(listed().size(), 2u);
    EXPECT_EQ(listed()[0], b);
    EXPECT_EQ(listed()[1], a);
    EXPECT_EQ(fontLoaded(serifFont), b);
    EXPECT_EQ(fontLoaded("/no/such/font.ttf"), nullptr);
    EXPECT_EQ(fontLoaded(nullptr), nullptr);
}

TEST_F(Fonts, RefusesBadPathsWithALineAndNoFont) {
    char dir[] = "/tmp/kaleon-fonts-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string notAFont = std::string(dir) + "/notes.ttf";
    FILE* f = std::fopen(notAFont.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("this is not a font\n", f);
    std::fclose(f);
    // Paths of 127 and 128 bytes, both naming a real font through a link.
    auto linkOfLength = [&](size_t length) {
        std::string path = std::string(dir) + "/";
        path += std::string(length - path.size(), 'f');
        EXPECT_EQ(symlink(serifFont, path.c_str()), 0) << path;
        return path;
    };
    std::string longest = linkOfLength(MAXFONTNAMELEN - 1), tooLong = linkOfLength(MAXFONTNAMELEN);
    std::string fifo = std::string(dir) + "/fifo.ttf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // opening it would wait for a writer

    StringFont* accepted = keep(load(longest.c_str()));
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(fontLoaded(longest.c_str()), accepted);

    struct Case {
        const char* what;
        std::string path;
        std::string line;  // expected after the address
    } cases[] = {
        {"128-byte path", tooLong, "StringFont::StringFont: Incoming name is > MAXFONTNAMELEN (128)\n"},
        {"missing file", "/no/such/font.ttf", "StringFont::StringFont: cannot load font file \"/no/such/font.ttf\""},
        {"not a font", notAFont, "StringFont::StringFont: cannot load font file \"" + notAFont + "\""},
        {"FIFO", fifo, "StringFont::StringFont: cannot load font file \"" + fifo + "\": it is a FIFO"},
        {"device", "/dev/zero", "StringFont::StringFont: cannot load font file \"/dev/zero\": it is a character device"},
    };
    for (const Case& c : cases) {
        std::vector<StringFont*> list = listed();
        int64_t live = kaleon::classOf<StringFont>()->liveInstances;
        testing::internal::CaptureStdout();
        EXPECT_EQ(load(c.path.c_str()), nullptr) << c.what;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.rfind("ERROR ", 0), 0u) << c.what << ": " << out;
        EXPECT_NE(out.find(c.line), std::string::npos) << c.what << ": " << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.what << ": " << out;
        EXPECT_EQ(listed(), list) << c.what;
        EXPECT_EQ(kaleon::classOf<StringFont>()->liveInstances, live) << c.what << ": the refused font is freed";
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(send(kaleon::alloc<StringFont>(), initStringFont_, nullptr), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("no font path"), std::string::npos);

    std::remove(longest.c_str());
    std::remove(tooLong.c_str());
    std::remove(notAFont.c_str());
    std::remove(fifo.c_str());
    rmdir(dir);
}

TEST_F(Fonts, ReleasedFontLeavesTheList) {
    StringFont* a = load(serifFont);
    StringFont* b = keep(load(serifFont));
    ASSERT_TRUE(a && b);
    send(a, release_);  // an older entry, from the middle of the list
    std::vector<StringFont*> list = listed();
    EXPECT_EQ(std::find(list.begin(), list.end(), a), list.end());
    EXPECT_EQ(list[0], b);
}

// [Measuring] --------------------------------------------------------------------------------

TEST_F(Fonts, BoxesFollowTheFaceSize) {
    StringFont* f = keep(load(serifFont));
    ASSERT_NE(f, nullptr);
    // At face size 12 a capital stands about 0.73 of the size on the baseline (DejaVu Serif's
    // cap height), a descender reaches below it, and a repeated letter widens the box by its
    // advance each time.
    Box h = bbox(f, "H"), g = bbox(f, "g"), m1 = bbox(f, "M"), m2 = bbox(f, "MM"), m4 = bbox(f, "MMMM");
    EXPECT_NEAR(h.lly, 0, 0.05);
    EXPECT_NEAR(h.ury, 12 * 0.729f, 0.3);
    EXPECT_LT(g.lly, -1);
    EXPECT_GT(m1.width(), 5);
    EXPECT_NEAR(m4.width() - m2.width(), 2 * (m2.width() - m1.width()), 0.05);
    EXPECT_FLOAT_EQ(h.llz, 0);
    EXPECT_FLOAT_EQ(h.urz, 0);

    // Wide text measures as the same narrow text; characters beyond ASCII have boxes too.
    struct {
        const char* narrow;
        const wchar_t* wide;
    } same[] = {{"Kaleon", L"Kaleon"}, {"H", L"H"}, {"a b", L"a b"}};
    for (auto& s : same) {
        Box n = bbox(f, s.narrow), w = bboxWide(f, s.wide);
        EXPECT_FLOAT_EQ(n.llx, w.llx) << s.narrow;
        EXPECT_FLOAT_EQ(n.urx, w.urx) << s.narrow;
        EXPECT_FLOAT_EQ(n.lly, w.lly) << s.narrow;
        EXPECT_FLOAT_EQ(n.ury, w.ury) << s.narrow;
    }
    Box greek = bboxWide(f, L"\u03A9\u03BC\u03AD\u03B3\u03B1");
    EXPECT_GT(greek.width(), 20);
    EXPECT_NEAR(bbox(f, "\xCE\xA9").width(), bboxWide(f, L"\u03A9").width(), 0.01) << "narrow text is UTF-8";

    // Nothing to measure: an empty box at the origin.
    for (Box b : {bbox(f, ""), bbox(f, nullptr), bboxWide(f, nullptr), bbox(nullptr, "H")}) {
        EXPECT_FLOAT_EQ(b.width(), 0);
        EXPECT_FLOAT_EQ(b.height(), 0);
    }
    send(f, BBox_llx_lly_llz_urx_ury_urz_, "H", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);  // skipped outputs
}

TEST_F(Fonts, AdvancesCountTrailingSpacesAndGlyphsAreTheFontsOwn) {
    StringFont* f = keep(load(serifFont));
    ASSERT_NE(f, nullptr);
    float a = send(f, Advance_, "a"), aSpace = send(f, Advance_, "a "), aa = send(f, Advance_, "aa");
    EXPECT_GT(a, 5);
    EXPECT_GT(aSpace, a + 2);  // where the next character would start, not the ink's end
    EXPECT_NEAR(aa, 2 * a, 0.01);
    EXPECT_EQ(send(f, Advance_, nullptr), 0.0f);
    EXPECT_EQ(send(static_cast<StringFont*>(nullptr), Advance_, "a"), 0.0f);
    // DejaVu Serif has Latin and Greek letters, no CJK ideographs.
    for (uint32_t c : {uint32_t('A'), uint32_t(0xE9), uint32_t(0x3A9)}) EXPECT_TRUE(send(f, HasGlyph_, c)) << c;
    for (uint32_t c : {uint32_t(0x6F22), uint32_t(0x110000), uint32_t(0xFFFFFFFF)}) EXPECT_FALSE(send(f, HasGlyph_, c)) << c;
}

// [Drawing] ----------------------------------------------------------------------------------

class Drawing : public Fonts {
protected:
    void SetUp() override {
        Fonts::SetUp();
        ASSERT_TRUE(kaleon::HasContext()) << "no headless OpenGL context";
        ASSERT_EQ(winx, 700);
        ASSERT_EQ(winy, 700);
    }

    void drawFrame() { kaleon::test::drawAndReadFrame(); }
    // Whether the pixel at window-centred (x, y) differs from the background (a corner's colour).
    static bool lit(int x, int y) {
        auto at = [](int px, int py) { return (static_cast<size_t>(py) * winx + px) * 3; };
        size_t p = at(winx / 2 + x, winy / 2 + y), corner = at(0, 0);
        for (int i = 0; i < 3; ++i)
            if (std::abs(frame()[p + i] - frame()[corner + i]) > 40) return true;
        return false;
    }
    struct Region {
        float x0, y0, x1, y1;  // pixels from the window's centre
    };
    // Lit pixels inside the region grown by `in` pixels, and outside it grown by `out` pixels.
    static std::pair<int, int> count(Region r, int in, int out) {
        int inside = 0, outside = 0;
        for (int y = -winy / 2; y < winy / 2; ++y)
            for (int x = -winx / 2; x < winx / 2; ++x) {
                if (!lit(x, y)) continue;
                if (x >= r.x0 - in && x <= r.x1 + in && y >= r.y0 - in && y <= r.y1 + in) ++inside;
                else if (x < r.x0 - out || x > r.x1 + out || y < r.y0 - out || y > r.y1 + out) ++outside;
            }
        return {inside, outside};
    }

private:
    static std::vector<unsigned char>& frame() { return kaleon::test::lastFrame(); }
};

// At depth 100 the default environment (fov 90, 700 pixels) shows 3.5 pixels per unit.
constexpr float pixelsPerUnit = 3.5f;

TEST_F(Drawing, TextLiesInTheConstructsPlane) {
    StringFont* f = keep(load(serifFont));
    ASSERT_NE(f, nullptr);
    const char* text = "Kaleon";
    Box b = bbox(f, text);
    struct Case {
        const char* what;
        float scale, thetaz;
        Region expected;  // the box as the construct's transform places it, in units
    } cases[] = {
        {"plain", 1, 0, {b.llx, b.lly, b.urx, b.ury}},
        {"scaled 2", 2, 0, {2 * b.llx, 2 * b.lly, 2 * b.urx, 2 * b.ury}},
        {"turned 90", 1, 90, {-b.ury, b.llx, -b.lly, b.urx}},
    };
    for (const Case& c : cases) {
        TestText* t = kaleon::make<TestText>();
        t->font = f, t->text = text;
        t->posz = -100, t->scalex = t->scaley = c.scale, t->thetaz = c.thetaz;
        send(world, AddChild_, t);
        drawFrame();
        Region r{c.expected.x0 * pixelsPerUnit, c.expected.y0 * pixelsPerUnit, c.expected.x1 * pixelsPerUnit,
                 c.expected.y1 * pixelsPerUnit};
        ASSERT_LT(std::max({-r.x0, r.x1, -r.y0, r.y1}), winx / 2 - 10) << c.what << ": on screen, with a margin";
        auto [inside, outside] = count(r, 2, 4);
        float area = (r.x1 - r.x0) * (r.y1 - r.y0);
        EXPECT_GT(inside, area * 0.1f) << c.what << ": the glyphs are filled";
        EXPECT_LT(inside, area * 0.9f) << c.what << ": glyphs, not a block";
        EXPECT_EQ(outside, 0) << c.what;
        send(t, release_);
    }
}

TEST_F(Drawing, WideTextDrawsInsideItsBox) {
    StringFont* f = keep(load(serifFont));
    ASSERT_NE(f, nullptr);
    const wchar_t* text = L"\u03A9\u03BC\u03AD\u03B3\u03B1 \u00E9t\u00E9";
    Box b = bboxWide(f, text);
    TestText* t = kaleon::make<TestText>();
    t->font = f, t->wide = text, t->posz = -100;
    send(world, AddChild_, t);
    drawFrame();
    Region r{b.llx * pixelsPerUnit, b.lly * pixelsPerUnit, b.urx * pixelsPerUnit, b.ury * pixelsPerUnit};
    auto [inside, outside] = count(r, 2, 4);
    EXPECT_GT(inside, (r.x1 - r.x0) * (r.y1 - r.y0) * 0.1f);
    EXPECT_EQ(outside, 0);

    // A font that failed to load is none: sending it text draws nothing and does not crash.
    t->font = nullptr;
    drawFrame();
    EXPECT_EQ(count(r, 2, 4).first, 0);
}

// A widget may compile its drawing, text included, into a display list of its own; glyphs seen
// for the first time while that list is being compiled must end up in it.
TEST_F(Drawing, TextCompiledIntoADisplayList) {
    StringFont* f = keep(load(sansFont));  // a fresh font: none of its glyphs made yet
    ASSERT_NE(f, nullptr);
    const wchar_t* text = L"Listed \u00C5";
    GLuint list = glGenLists(1);
    glNewList(list, GL_COMPILE);
    send(f, RenderWide_, text);
    glEndList();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    TestListed* t = kaleon::make<TestListed>();
    t->list = list, t->posz = -100;
    send(world, AddChild_, t);
    drawFrame();
    Box b = bboxWide(f, text);
    Region r{b.llx * pixelsPerUnit, b.lly * pixelsPerUnit, b.urx * pixelsPerUnit, b.ury * pixelsPerUnit};
    auto [inside, outside] = count(r, 2, 4);
    EXPECT_GT(inside, (r.x1 - r.x0) * (r.y1 - r.y0) * 0.1f);
    EXPECT_EQ(outside, 0);
    glDeleteLists(list, 1);
}

// Bytes that are not UTF-8 and codes beyond Unicode: read as Latin-1 and U+FFFD, measured and
// drawn without reading outside the text or the font's tables.
TEST_F(Drawing, TextThatIsNotUnicode) {
    StringFont* f = keep(load(serifFont));
    ASSERT_NE(f, nullptr);
    struct Case {
        const char* narrow;
        const wchar_t* readAs;
    } narrow[] = {
        {"ab\xE9", L"ab\u00E9"},                  // a Latin-1 byte before the end
        {"\xC3", L"\u00C3"},                      // a lead byte alone
        {"\xE2\x82", L"\u00E2\u0082"},            // a sequence cut short
        {"x\xFF\xFE", L"x\u00FF\u00FE"},          // bytes UTF-8 never uses
        {"\xC0\xAF", L"\u00C0\u00AF"},            // an overlong form
        {"\xED\xA0\x80", L"\u00ED\u00A0\u0080"},  // a surrogate
        {"\xF4\x90\x80\x80", L"\u00F4\u0090\u0080\u0080"},  // beyond U+10FFFF
        {"\xC3\xA9t\xC3\xA9", L"\u00E9t\u00E9"},   // well-formed, for comparison
        {"\xF0\x9F\x98\x80", L"\U0001F600"},
    };
    for (const Case& c : narrow) {
        Box n = bbox(f, c.narrow), w = bboxWide(f, c.readAs);
        EXPECT_FLOAT_EQ(n.llx, w.llx) << c.narrow;
        EXPECT_FLOAT_EQ(n.urx, w.urx) << c.narrow;
        EXPECT_FLOAT_EQ(n.ury, w.ury) << c.narrow;
    }
    const wchar_t beyond[][3] = {{L'a', static_cast<wchar_t>(0x110000), 0}, {L'a', static_cast<wchar_t>(-1), 0}};
    for (const wchar_t* text : beyond) {
        Box b = bboxWide(f, text), replaced = bboxWide(f, L"a\uFFFD");
        EXPECT_FLOAT_EQ(b.urx, replaced.urx);
    }

    TestText* t = kaleon::make<TestText>();
    t->font = f, t->text = "x\xFF\xE2\x82", t->posz = -100;
    send(world, AddChild_, t);
    drawFrame();
    t->wide = beyond[1];
    drawFrame();
    Box b = bboxWide(f, beyond[1]);
    Region r{b.llx * pixelsPerUnit, b.lly * pixelsPerUnit, b.urx * pixelsPerUnit, b.ury * pixelsPerUnit};
    EXPECT_GT(count(r, 2, 4).first, 0);
}

// [Archiving] --------------------------------------------------------------------------------

TEST_F(Fonts, DecodingGivesTheLoadedFontOfTheSameFileANewlyListedOneOrTheStartUpFont) {
    StringFont* older = keep(load(serifFont));
    StringFont* newest = keep(load(serifFont));
    ASSERT_TRUE(older && newest);
    TestCoder* coder = kaleon::make<TestCoder>();
    objc_msgSendv(older, sel_registerName("encodeWithCoder:"), {Value(coder)});
    EXPECT_STREQ(coder->key, "fontName");
    ASSERT_EQ(coder->length, MAXFONTNAMELEN);
    EXPECT_STREQ(reinterpret_cast<const char*>(coder->bytes), serifFont);

    auto decode = [&] {
        return static_cast<StringFont*>(
            objc_msgSendv(kaleon::alloc<StringFont>(), sel_registerName("initWithCoder:"), {Value(coder)}).as<id>());
    };
    unsigned long count = send(newest, retainCount_);
    StringFont* decoded = decode();
    EXPECT_EQ(decoded, newest);
    // The decoder's owner releases what it decoded; the listed font stays.
    EXPECT_EQ(send(newest, retainCount_), count + 1);
    send(decoded, release_);
    EXPECT_EQ(fontLoaded(serifFont), newest);

    // A file not loaded yet is loaded and listed, and stays listed once the decoder's owner has
    // released it: labels hold their font without a reference.
    std::snprintf(reinterpret_cast<char*>(coder->bytes), sizeof coder->bytes, "%s", sansFont);
    StringFont* sans = decode();
    ASSERT_NE(sans, nullptr);
    send(sans, release_);
    EXPECT_EQ(KaleonFonts, sans);
    EXPECT_EQ(fontLoaded(sansFont), sans);
    EXPECT_NE(sans->thaFont, nullptr);
    EXPECT_GT(bbox(sans, "H").height(), 5);
    keep(sans);  // the list's reference: this test's own font goes at its end

    // A file that is not on this machine: a line, and the start-up font stands in.
    StringFont* startup = fontLoaded(kaleon::StartupFontPath().c_str());
    ASSERT_NE(startup, nullptr);
    count = send(startup, retainCount_);
    std::snprintf(reinterpret_cast<char*>(coder->bytes), sizeof coder->bytes, "/no/such/font.ttf");
    testing::internal::CaptureStdout();
    EXPECT_EQ(decode(), startup);
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("cannot load font file \"/no/such/font.ttf\""), std::string::npos) << said;
    EXPECT_NE(said.find("StringFont: the font \"/no/such/font.ttf\" cannot be loaded here; the start-up font \"" +
                        kaleon::StartupFontPath() + "\" stands in\n"),
              std::string::npos) << said;
    EXPECT_EQ(send(startup, retainCount_), count + 1);
    send(startup, release_);
    send(coder, release_);
}

}  // namespace
