// Small text facing the screen, held against FreeType's own rendering of it: the builder's panel
// texts at its sizes keep every stroke in a face of thin strokes, with and without multisampling;
// the caller's GL state is neither used nor changed; and the font's store of glyph coverages
// refills when it runs out of room.
#include <kaleon/Kaleon.h>
#include <support/Frame.h>
#include <support/TextPixels.h>

#include "text/GlyphMeshes.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const char* const serifFont = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
const char* const thinFont = "/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf";

class SmallText : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kaleon::test::startHeadless(); }
    void SetUp() override { ASSERT_TRUE(kaleon::HasContext()) << "no headless OpenGL context"; }
    void TearDown() override { glEnable(GL_MULTISAMPLE); }

    static StringFont* load(const char* file) {
        if (StringFont* loaded = fontLoaded(file)) return loaded;
        return static_cast<StringFont*>(send(kaleon::alloc<StringFont>(), initStringFont_, file));
    }
    static kaleon::MeshFont* meshes(StringFont* f) { return static_cast<kaleon::MeshFont*>(f->thaFont); }
};

// The sizes are the builder's (its class tree and inspector rows, repository entries, open/close
// signs, smallest entries). Drawn as polygons, IPA Mincho's "+" and "-" vanish without
// multisampling and its hairlines come and go; every case shares the font's coverages with the
// cases before it, at other sizes and pen positions.
TEST_F(SmallText, PanelTextsKeepTheirStrokes) {
    const struct {
        const char* font;
        const char* text;
        double pixelsPerEm;
    } cases[] = {
        {thinFont, "NSObject", 12.0},   {thinFont, "Construct", 12.0}, {thinFont, "+", 11.4},
        {thinFont, "-", 11.4},          {thinFont, "ColorPicker", 10.6}, {thinFont, "UpgradeText:", 6.0},
        {serifFont, "posx 0.000000", 12.0}, {serifFont, "-", 11.4},    {serifFont, "Repository", 10.6},
    };
    // Pen positions on the pixel grid and off it.
    const double origins[][2] = {{20, 30}, {20.37, 30.61}, {41.9, 12.05}};
    for (bool multisampled : {false, true})
        for (const auto& c : cases)
            for (const auto& o : origins) {
                StringFont* font = load(c.font);
                ASSERT_NE(font, nullptr) << c.font;
                if (multisampled) glEnable(GL_MULTISAMPLE);
                else glDisable(GL_MULTISAMPLE);
                kaleon::test::Likeness l = kaleon::test::drawnAgainstFreeType(font, c.text, c.pixelsPerEm, o[0], o[1]);
                std::string what = std::string(c.font) + " \"" + c.text + "\" at " + std::to_string(c.pixelsPerEm) +
                                   " px, (" + std::to_string(o[0]) + ", " + std::to_string(o[1]) + ")" +
                                   (multisampled ? ", multisampled" : ", one sample");
                EXPECT_GT(l.ssim, 0.98) << what;
                EXPECT_GT(l.psnr, 30) << what;
                EXPECT_NEAR(l.ink, 1, 0.05) << what;
            }
}

// Text drawn between a caller's GL states: a texture bound and enabled (as the sky draws), no
// blending, a texture matrix, lines for polygons, the texture matrix selected. The text is the
// current colour over what is behind it; the caller's states are as they were after it; and the
// clear parts of the glyphs' quads leave the depth buffer alone, so a square drawn behind the text
// later still shows between its letters.
TEST_F(SmallText, TextLeavesTheCallersStateAndDepthAlone) {
    StringFont* font = load(serifFont);
    ASSERT_NE(font, nullptr);
    glPushAttrib(GL_ALL_ATTRIB_BITS);  // the other tests' states, given back at the end
    for (GLenum m : {GL_PROJECTION, GL_TEXTURE, GL_MODELVIEW}) glMatrixMode(m), glPushMatrix();
    glDisable(GL_MULTISAMPLE);
    GLuint callers = 0;
    glGenTextures(1, &callers);
    glBindTexture(GL_TEXTURE_2D, callers);
    const unsigned char red[] = {255, 0, 0, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, red);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);

    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, winx, 0, winy, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glScalef(3, 3, 1);
    glMatrixMode(GL_MODELVIEW);

    glPushMatrix();
    glTranslatef(20.37f, 30.61f, 0);
    glScalef(2, 2, 2);  // 24 pixels to the em
    glColor3f(0, 1, 0);
    send(font, Render_, "NSObject");
    glPopMatrix();

    GLint binding = 0, envMode = 0, polygonModes[2] = {0, 0}, matrixMode = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &binding);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &envMode);
    glGetIntegerv(GL_POLYGON_MODE, polygonModes);
    glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
    GLfloat textureMatrix[16];
    glGetFloatv(GL_TEXTURE_MATRIX, textureMatrix);
    EXPECT_EQ(GLuint(binding), callers);
    EXPECT_EQ(envMode, GL_REPLACE);
    EXPECT_EQ(polygonModes[0], GL_LINE);
    EXPECT_EQ(matrixMode, GL_MODELVIEW);
    EXPECT_EQ(textureMatrix[0], 3);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));

    // Behind the text (farther down -z), over its whole box.
    glDisable(GL_TEXTURE_2D);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glColor3f(0, 0, 1);
    glTranslatef(0, 0, -1);
    glRectf(0, 0, 200, 100);
    std::vector<unsigned char> frame = kaleon::ReadFramePixels();
    kaleon::SwapBuffers();
    for (GLenum m : {GL_TEXTURE, GL_PROJECTION, GL_MODELVIEW}) glMatrixMode(m), glPopMatrix();
    glPopAttrib();
    glDeleteTextures(1, &callers);

    kaleon::test::GreyBox reference = kaleon::test::freetypeText(font, "NSObject", 24, 20.37, 30.61);
    ASSERT_GT(reference.w, 0);
    int green = 0, blueWhereUntouched = 0, untouched = 0, redSeen = 0;
    double ink = 0, greenInk = 0;
    for (int y = 0; y < reference.h; ++y)
        for (int x = 0; x < reference.w; ++x) {
            size_t at = (size_t(reference.y0 + y) * winx + size_t(reference.x0 + x)) * 3;
            int r = frame[at], g = frame[at + 1], b = frame[at + 2];
            double covered = reference.at(x, y) / 255;
            ink += covered;
            greenInk += g / 255.0;
            redSeen += r > 0;
            green += covered > 0.9 && g > 200;
            if (g == 0) ++untouched, blueWhereUntouched += b == 255;
        }
    EXPECT_EQ(redSeen, 0) << "the caller's texture stays off the text";
    EXPECT_GT(green, 10) << "the text is the current colour";
    EXPECT_NEAR(greenInk / ink, 1, 0.05) << "blended by its coverage";
    EXPECT_GT(untouched, 100);
    EXPECT_EQ(blueWhereUntouched, untouched) << "the square behind shows wherever the text covers nothing";
}

// Text of many sizes fills the font's store of coverages more than once; each string is still
// drawn as FreeType draws it, and the store stays within its texture.
TEST_F(SmallText, CoveragesRefillWhenTheirTextureIsFull) {
    StringFont* font = load(serifFont);
    ASSERT_NE(font, nullptr);
    glDisable(GL_MULTISAMPLE);
    std::string letters;
    for (char c = '!'; c <= '~'; ++c) letters += c;
    size_t largest = 0;
    bool refilled = false;
    for (double em = 16; em <= kaleon::MeshFont::kLargestCoverageEm && !refilled; em += 0.25) {
        for (size_t from = 0; from < letters.size(); from += 16) {
            std::string part = letters.substr(from, 16);
            kaleon::test::Likeness l = kaleon::test::drawnAgainstFreeType(font, part.c_str(), em, 10.3, 60.7);
            ASSERT_GT(l.ssim, 0.98) << part << " at " << em << " px";
        }
        size_t kept = meshes(font)->CoveragesKept();
        refilled = refilled || kept < largest;
        largest = std::max(largest, kept);
    }
    EXPECT_TRUE(refilled) << "the coverages went and were made again";
    kaleon::test::Likeness l = kaleon::test::drawnAgainstFreeType(font, "Drawn after the refill", 14, 10.3, 60.7);
    EXPECT_GT(l.ssim, 0.98);
}

}  // namespace
