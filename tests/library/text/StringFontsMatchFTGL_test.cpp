// StringFont beside FTGL's polygon font drawing the same text: the same boxes, advances and
// pixels for a table of strings (kerning pairs, accented Latin, Greek, characters the font lacks,
// UTF-8 and wide), under the GL states a caller may leave on; and the strings the font keeps.
#include <kaleon/Kaleon.h>
#include <support/Frame.h>

#include "text/GlyphMeshes.h"

#include <FTGL/ftgl.h>
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char* const serifFont = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

// Draws its text with StringFont, or with an FTGL polygon font when ftgl is set; one GL state of
// the caller's set around the drawing.
struct SideBySide : Construct {
    KALEON_OBJECT(SideBySide, Construct);
    StringFont* font;
    FTPolygonFont* ftgl;
    bool throughPolygonFont;  // FTGL's own Render: called on the font's polygon font
    const char* text;
    const wchar_t* wide;  // drawn instead of text when set
    int state;

    void Draw(int) {
        glPushAttrib(GL_ENABLE_BIT | GL_POLYGON_BIT | GL_CURRENT_BIT);
        glColor3f(1, 1, 1);
        switch (state) {
        case 1: glColor4f(1, 1, 1, 0.5f); break;  // blended (the frame's blending is on): covered once
        case 2: glEnable(GL_CULL_FACE), glCullFace(GL_BACK); break;
        case 3: glEnable(GL_CULL_FACE), glCullFace(GL_FRONT); break;
        case 4: glPolygonMode(GL_FRONT_AND_BACK, GL_LINE); break;  // text is filled all the same
        }
        if (ftgl) wide ? ftgl->Render(wide) : ftgl->Render(text);
        else if (throughPolygonFont) wide ? font->thaFont->Render(wide) : font->thaFont->Render(text);
        else if (wide) send(font, RenderWide_, wide);
        else send(font, Render_, text);
        glPopAttrib();
    }
};

}  // namespace

KALEON_CLASS(SideBySide) {
    cls.ivar("font", &SideBySide::font)
        .ivar("ftgl", &SideBySide::ftgl)
        .ivar("throughPolygonFont", &SideBySide::throughPolygonFont)
        .ivar("text", &SideBySide::text)
        .ivar("wide", &SideBySide::wide)
        .ivar("state", &SideBySide::state)
        .method<&SideBySide::Draw>(Draw_);
}

namespace {

struct Text {
    const char* what;
    const char* utf8;
    const wchar_t* wide;
};

const Text texts[] = {
    {"a label", "Kaleon builder 0123", L"Kaleon builder 0123"},
    {"kerning pairs", "AV To WAVE F. Ty", L"AV To WAVE F. Ty"},
    {"accented Latin", "\xC3\x87\x61 d\xC3\xA9j\xC3\xA0 \xC3\xA9t\xC3\xA9 \xC3\x85ngstr\xC3\xB6m", L"\u00C7a d\u00E9j\u00E0 \u00E9t\u00E9 \u00C5ngstr\u00F6m"},
    {"Greek", "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 \xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82", L"\u03A9\u03BC\u03AD\u03B3\u03B1 \u03BB\u03CC\u03B3\u03BF\u03C2"},
    {"characters the font lacks", "x\xE6\xBC\xA2y\xF0\x9F\x98\x80z", L"x\u6F22y\U0001F600z"},
    {"spaces and punctuation", "  (a, b); [c] {d} @#%&* ", L"  (a, b); [c] {d} @#%&* "},
    {"one letter", "g", L"g"},
};

struct Box {
    float llx, lly, llz, urx, ury, urz;
};

Box ours(StringFont* f, const Text& t, bool wide) {
    Box b{};
    if (wide) send(f, BBoxWide_llx_lly_llz_urx_ury_urz_, t.wide, &b.llx, &b.lly, &b.llz, &b.urx, &b.ury, &b.urz);
    else send(f, BBox_llx_lly_llz_urx_ury_urz_, t.utf8, &b.llx, &b.lly, &b.llz, &b.urx, &b.ury, &b.urz);
    return b;
}

Box theirs(FTPolygonFont* f, const Text& t, bool wide) {
    FTBBox box = wide ? f->BBox(t.wide) : f->BBox(t.utf8);
    return {box.Lower().Xf(), box.Lower().Yf(), box.Lower().Zf(), box.Upper().Xf(), box.Upper().Yf(), box.Upper().Zf()};
}

// Where two frames differ, and how many of those pixels are not on an edge of the reference
// (a pixel is on an edge when its 3 x 3 neighbourhood in the reference holds both text and
// background).
struct Difference {
    int pixels = 0, offEdges = 0, lit = 0, edges = 0;
};

Difference compare(const std::vector<unsigned char>& frame, const std::vector<unsigned char>& reference) {
    auto at = [&](const std::vector<unsigned char>& f, int x, int y) { return f[(static_cast<size_t>(y) * winx + x) * 3]; };
    auto lit = [&](int x, int y) { return at(reference, x, y) != at(reference, 0, 0); };
    Difference d;
    for (int y = 1; y < winy - 1; ++y)
        for (int x = 1; x < winx - 1; ++x) {
            d.lit += lit(x, y);
            int inked = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) inked += lit(x + dx, y + dy);
            bool onEdge = inked != 0 && inked != 9;
            d.edges += onEdge;
            bool same = true;
            for (int c = 0; c < 3; ++c) same = same && frame[(static_cast<size_t>(y) * winx + x) * 3 + c] == reference[(static_cast<size_t>(y) * winx + x) * 3 + c];
            if (same) continue;
            ++d.pixels;
            d.offEdges += !onEdge;
        }
    return d;
}

class MatchFTGL : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kaleon::test::startHeadless(); }

    void SetUp() override {
        ASSERT_TRUE(kaleon::HasContext()) << "no headless OpenGL context";
        font = static_cast<StringFont*>(send(kaleon::alloc<StringFont>(), initStringFont_, serifFont));
        ASSERT_NE(font, nullptr);
        ftgl = new FTPolygonFont(serifFont);
        ftgl->CharMap(ft_encoding_unicode);
        ftgl->FaceSize(12, 72);
        ASSERT_EQ(ftgl->Error(), 0);
        shown = kaleon::make<SideBySide>();
        shown->font = font;
        send(world, AddChild_, shown);
        // The outlines are compared where they cover pixel centres: one sample a pixel, as
        // without anti-aliasing (samples elsewhere in a pixel split the triangles otherwise).
        glDisable(GL_MULTISAMPLE);
    }
    void TearDown() override {
        glEnable(GL_MULTISAMPLE);
        while (world->roots) send(world->roots->theConstruct, release_);
        delete ftgl;
        send(font, release_);
    }

    // The frame with the construct drawing through the given font.
    std::vector<unsigned char> frame(FTPolygonFont* with) {
        shown->ftgl = with;
        kaleon::test::drawAndReadFrame();
        return kaleon::test::lastFrame();
    }
    // Draws the construct's text with StringFont and with FTGL and compares the frames: small
    // text is cut from the outline within a fraction of a pixel, so a few edge pixels may differ
    // (none inside or outside the glyphs); above that the frames are FTGL's exactly.
    void expectSamePixels(const std::string& what, int minimumLit = 50, bool exact = false) {
        std::vector<unsigned char> reference = frame(ftgl), drawn = frame(nullptr);
        Difference d = compare(drawn, reference);
        EXPECT_GE(d.lit, minimumLit) << what << ": the text is on screen";
        EXPECT_EQ(d.offEdges, 0) << what << ": " << d.pixels << " pixels differ";
        EXPECT_LE(d.pixels, exact ? 0 : d.edges / 20) << what << ": edge pixels differ, but few";
    }

    StringFont* font = nullptr;
    FTPolygonFont* ftgl = nullptr;
    SideBySide* shown = nullptr;
};

TEST_F(MatchFTGL, BoxesAndAdvancesAreFTGLs) {
    for (const Text& t : texts)
        for (bool wide : {false, true}) {
            Box a = ours(font, t, wide), b = theirs(ftgl, t, wide);
            std::string what = std::string(t.what) + (wide ? " (wide)" : " (UTF-8)");
            EXPECT_EQ(a.llx, b.llx) << what;
            EXPECT_EQ(a.lly, b.lly) << what;
            EXPECT_EQ(a.llz, b.llz) << what;
            EXPECT_EQ(a.urx, b.urx) << what;
            EXPECT_EQ(a.ury, b.ury) << what;
            EXPECT_EQ(a.urz, b.urz) << what;
            EXPECT_GT(a.urx - a.llx, 1) << what;
            if (!wide) {
                EXPECT_EQ(send(font, Advance_, t.utf8), ftgl->Advance(t.utf8)) << what;
            }
        }
}

TEST_F(MatchFTGL, PixelsAreFTGLsForEveryText) {
    struct Placement {
        const char* what;
        float scale, thetaz, x;
    } placements[] = {
        // Under a pixel a unit, as labels of a panel: cut coarsest. Turned a little in its plane, as
        // text that faces the screen at that size is drawn from glyph coverages instead.
        {"tiny, turned", 0.25f, 3, -95},
        {"small", 1, 0, -95},       // 3.5 pixels a unit: glyphs some 40 pixels high
        {"large, turned", 3, 20, -80},  // FTGL's own triangles
    };
    for (const Placement& p : placements)
        for (const Text& t : texts)
            for (bool wide : {false, true}) {
                shown->text = t.utf8;
                shown->wide = wide ? t.wide : nullptr;
                shown->posx = p.x, shown->posz = -100;
                shown->scalex = shown->scaley = shown->scalez = p.scale;
                shown->thetaz = p.thetaz;
                expectSamePixels(std::string(p.what) + ", " + t.what + (wide ? " (wide)" : " (UTF-8)"),
                                 p.scale < 1 ? 10 : 50, p.scale > 2);
            }
}

// The fewer pixels a font unit, the coarser the cut of the curves and the fewer the triangles;
// above the finest level FTGL's own tessellation.
TEST_F(MatchFTGL, SmallerTextTakesFewerTriangles) {
    constexpr int ftglLevel = kaleon::MeshFont::kLevels;
    const struct {
        float pixelsPerUnit;
        int level;
    } cases[] = {{0.01f, 0}, {0.25f, 0}, {0.26f, 1}, {0.5f, 4}, {0.51f, 5}, {1, 8}, {1.003f, 9}, {1.18f, 9}, {1.19f, 10},
                 {2, 12}, {3.5f, 16}, {4, 16}, {4.01f, ftglLevel}, {300, ftglLevel}, {1e-38f, 0},
                 {0, ftglLevel}, {-2, ftglLevel}, {NAN, ftglLevel}, {INFINITY, ftglLevel}};
    for (const auto& c : cases) EXPECT_EQ(kaleon::MeshFont::LevelFor(c.pixelsPerUnit), c.level) << c.pixelsPerUnit;

    auto* meshes = static_cast<kaleon::MeshFont*>(font->thaFont);
    std::vector<size_t> sizes;
    for (int level = 0; level <= ftglLevel; ++level) sizes.push_back(meshes->Triangles(L"Kaleon builder 0123", level).size());
    for (int level = 1; level <= ftglLevel; ++level) EXPECT_LE(sizes[level - 1], sizes[level]) << level;
    EXPECT_LT(sizes[0] * 2, sizes[ftglLevel]) << "the coarsest cut has under half FTGL's triangles";

    // Drawn at 0.875 pixels a unit (turned, so as polygons), the text is kept at that scale's level.
    ASSERT_EQ(kaleon::MeshFont::LevelFor(0.875f), 8);
    shown->text = "Drawn tiny 42";
    shown->scalex = shown->scaley = shown->scalez = 0.25f;
    shown->thetaz = 3;
    shown->posx = -95, shown->posz = -100;
    size_t before = meshes->BytesKept();
    kaleon::test::drawAndReadFrame();
    size_t added = meshes->BytesKept() - before;
    EXPECT_EQ(meshes->Triangles(L"Drawn tiny 42", 8).size() * sizeof(float), added);
    EXPECT_EQ(meshes->BytesKept(), before + added) << "found among the kept strings";
}

TEST_F(MatchFTGL, PixelsAreFTGLsUnderTheCallersState) {
    shown->text = "WAVE \xC3\xA9t\xC3\xA9 g@&";
    shown->posx = -70, shown->posz = -60;
    const char* states[] = {"plain", "half transparent", "back faces culled", "front faces culled", "polygons as lines"};
    for (int s = 0; s < 5; ++s) {
        shown->state = s;
        expectSamePixels(states[s], s == 3 ? 0 : 50);  // FTGL's triangles face the viewer: all culled
    }
    // FTGL's own Render on the font's polygon font (as code written against FTGL would call
    // it) draws the same glyphs, glyph by glyph.
    shown->state = 0;
    shown->throughPolygonFont = true;
    expectSamePixels("through the polygon font");
}

TEST_F(MatchFTGL, KeptStringsFollowTheTextAndStayBounded) {
    auto* meshes = static_cast<kaleon::MeshFont*>(font->thaFont);
    // A caller's buffer whose contents change between frames draws what it holds now.
    char text[] = "Value 100";
    shown->text = text;
    shown->posx = -40, shown->posz = -60;
    expectSamePixels("first value");
    text[6] = '7';
    expectSamePixels("changed in place");
    size_t kept = meshes->StringsKept();
    expectSamePixels("drawn again");
    EXPECT_EQ(meshes->StringsKept(), kept) << "the same text is kept once";

    // Far more distinct strings than the font keeps: the least recently drawn go, and the
    // bytes kept stay within the bound.
    for (int i = 0; i < 1500; ++i) {
        std::string s = "Row " + std::to_string(i) + " of the inspector, its value";
        send(font, Render_, s.c_str());
        ASSERT_LE(meshes->BytesKept(), kaleon::MeshFont::kBytesKept) << i;
    }
    EXPECT_GT(meshes->StringsKept(), 100u);
    EXPECT_LT(meshes->StringsKept(), 1500u);
    expectSamePixels("after many strings");

    // A text too long to keep is drawn all the same, and not kept.
    std::string longText;
    while (longText.size() < 1800) longText += "The quick brown fox jumps over the lazy dog. ";
    std::wstring wideLong(longText.begin(), longText.end());
    ASSERT_GT(meshes->Triangles(wideLong.c_str()).size() * sizeof(float), kaleon::MeshFont::kLargestKept);
    size_t bytes = meshes->BytesKept();
    shown->text = longText.c_str();
    shown->posx = -100;
    expectSamePixels("a long text");
    EXPECT_EQ(meshes->BytesKept(), bytes);
}

}  // namespace
