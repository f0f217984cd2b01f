// Panel and Label loaded as modules, drawn headless and read back.
#include <kaleon/Kaleon.h>
#include <kaleon/foundation/ArchiveDocument.h>
#include <kaleon/scene/DrawBatch.h>
#include <gtest/gtest.h>

#include "../../../Repository/Constructs/Caption/Caption.h"
#include "../../../Repository/Constructs/Label/Label.h"
#include "../../../Repository/Constructs/Lozenge/Lozenge.h"
#include "../../../Repository/Constructs/Panel/Panel.h"
#include "../../../Repository/Constructs/Table/Table.h"
#include "support/Archives.h"
#include "support/Frame.h"

#include <GL/gl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <string>

namespace {

using Colour = std::array<int, 3>;

// Reads straight from the framebuffer, so it gives what the latest RunFrame left there and needs
// the GL context current. Coordinates count from the lower left, as OpenGL does, which lets the
// tests use the same upward y as the constructs.
Colour pixel(int x, int y) {
    unsigned char p[3];
    glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2]};
}

// Modules are loaded once for the suite and stay loaded, so tests share their classes and the
// world. A test therefore has to release what it makes: several later checks compare live instance
// counts.
class Widgets : public ::testing::Test {
protected:
    // The repository is set before the loads because the module paths are relative to it.
    static void SetUpTestSuite() {
        kaleon::test::startHeadless();
        SetRepository(KALEON_BUILD_REPOSITORY);
        testing::internal::CaptureStdout();
        ASSERT_NE(LoadObject("Panel/Panel.dylib"), nullptr);
        ASSERT_NE(LoadObject("Label/Label.dylib"), nullptr);
        ASSERT_NE(LoadObject("Lozenge/Lozenge.dylib"), nullptr);  // Panel is loaded already: counted
        ASSERT_NE(LoadObject("Caption/Caption.dylib"), nullptr);
        ASSERT_NE(LoadObject("Table/Table.dylib"), nullptr);
        // The exact match proves both the load order and that Panel's init ran once, although
        // Lozenge asks for Panel again.
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "init Panel\ninit Label\ninit Lozenge\ninit Caption\ninit Table\n");
    }
    template <class T>
    T* make(const char* className) {
        // The class is looked up by name at run time because it arrives with a loaded module. The
        // cast is unchecked, so T has to match className. The caller owns the result and releases
        // it.
        auto* made = static_cast<T*>(send(objc_getClass(className), new_));
        EXPECT_NE(made, nullptr);
        return made;
    }
    // Shows c alone in the world for one frame, at a depth where one unit is one pixel of the
    // 700 x 700 window (field of view 90 degrees: half the height at distance 350 is 350).
    void drawAlone(Construct* c, float x, float y) {
        // The pixel arithmetic of the tests holds only for this window size. A failed assertion
        // here leaves drawAlone, not the calling test.
        ASSERT_EQ(winx, 700);
        send(c, posx_posy_posz_, x, y, -350.0f);
        send(world, AddChild_, c);
        RunFrame();
        // Unhooking also lets the same construct be shown again by a later call, and keeps it out
        // of the frames of other tests.
        send(c, UnhookSelf_);  // the world's reference comes back to the caller
    }
};

TEST_F(Widgets, APanelsCornersHaveTheirColoursAndItFollowsItsSize) {
    Panel* panel = make<Panel>("Panel");
    send(panel, w_h_, 200.0f, 200.0f);
    send(panel, r_g_b_a_, 0.0f, 0.0f, 0.0f, 1.0f);
    send(panel, setcolor_r_g_b_, 0, 1.0f, 0.0f, 0.0f);  // lower left red
    send(panel, setcolor_r_g_b_, 2, 0.0f, 0.0f, 1.0f);  // upper right blue
    EXPECT_EQ(send(panel, Width_), 200.0f);
    drawAlone(panel, -100, -100);  // covers pixels 250..450 both ways
    // The first two samples lie two or three pixels inside opposite corners, the third ten pixels
    // beyond the right edge at 450. Neighbouring corner colours blend in slightly even that close,
    // hence limits of 230 and 25 instead of 255 and 0.
    Colour lowerLeft = pixel(252, 252), upperRight = pixel(447, 447), outside = pixel(460, 350);
    EXPECT_GT(lowerLeft[0], 230);
    EXPECT_LT(lowerLeft[2], 25);
    EXPECT_GT(upperRight[2], 230);
    EXPECT_LT(upperRight[0], 25);
    EXPECT_EQ(outside, (Colour{0, 0, 0}));

    send(panel, w_h_, 300.0f, 200.0f);  // wider: the next frame draws it
    send(panel, setred_, 1.0f);
    drawAlone(panel, -100, -100);
    // The panel now spans 250..550 across, so the pixel that was black background before lies
    // inside it.
    EXPECT_GT(pixel(460, 350)[0], 100);
    send(panel, release_);
}

TEST_F(Widgets, ALabelKeepsItsTextAndMeasuresIt) {
    Label* label = make<Label>("Label");
    EXPECT_STREQ(send(label, asciistring_), "");
    send(label, setasciistring_, "Hello");
    EXPECT_STREQ(send(label, asciistring_), "Hello");
    // The text setter is followed by Organize before each width is read, since that is the step
    // that measures the text.
    send(label, Organize_);
    float small = send(label, Width_);
    EXPECT_GT(small, 10.0f);
    // Written to the field directly, so the Organize below has to pick it up. The width is
    // expected to double, which means the starting size is 12.
    label->size = 24;
    send(label, Organize_);
    EXPECT_NEAR(send(label, Width_), 2 * small, 0.01f * small);
    EXPECT_EQ(send(label, Height_), 24.0f);
    send(label, setasciistring_, "Hello, world");
    send(label, Organize_);
    EXPECT_GT(send(label, Width_), 2 * small);

    // Drawn white on black: lit pixels inside its box, none far outside it.
    send(label, r_g_b_, 1.0f, 1.0f, 1.0f);
    drawAlone(label, 0, 0);
    int lit = 0, stray = 0;
    for (int y = 330; y < 400; ++y)
        for (int x = 330; x < 600; ++x) {
            // The threshold of half brightness leaves out faint edge pixels, so they count neither
            // as lit nor as stray.
            bool on = pixel(x, y)[0] > 128;
            // Entries 0 and 1 of the bbox are the left and bottom, 3 and 4 the right and top, in
            // the label's own units. With the origin at pixel (350, 350) and one unit per pixel,
            // adding 350 turns them into window pixels; two pixels of slack absorb rounding at the
            // edges.
            bool inside = x >= 350 + label->bbox[0] - 2 && x <= 350 + label->bbox[3] + 2 && y >= 350 + label->bbox[1] - 2 &&
                          y <= 350 + label->bbox[4] + 2;
            // Each bool adds 0 or 1. The scan begins 20 pixels left of and below the origin, so
            // text drawn outside its box on those sides would be caught too.
            lit += on && inside;
            stray += on && !inside;
        }
    EXPECT_GT(lit, 50);
    EXPECT_EQ(stray, 0);
    send(label, release_);
}

TEST_F(Widgets, LozengeCornersFollowRadiusAndQuality) {
    Lozenge* lozenge = make<Lozenge>("Lozenge");
    EXPECT_EQ(send(lozenge, radius_), 1.0f);
    EXPECT_EQ(send(lozenge, quality_), 5);
    send(lozenge, w_h_, 200.0f, 100.0f);
    send(lozenge, r_g_b_a_, 0.2f, 0.8f, 0.4f, 1.0f);

    // Drawn over pixels 250..450 x 300..400. Near the lower left corner, 4 pixels in from both
    // edges: inside a plain rectangle, outside a round corner of radius 50 (cut from 500) and
    // outside a chamfer of radius 50; the centre always.
    struct Case {
        // The sample is 4 units in from both sides. Radius 50 round: the arc's centre is (50, 50),
        // about 65 units away, so the sample is cut off. Quality 0: the chamfer runs along x + y =
        // 50, and 4 + 4 is below it. Radius 5: the centre (5, 5) is about 1.4 units away, so the
        // sample stays lit.
        float radius;
        int quality;
        bool cornerLit;
    } cases[] = {{0, 5, true}, {500, 5, false}, {50, 0, false}, {5, 5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("radius " + std::to_string(c.radius) + " quality " + std::to_string(c.quality));
        send(lozenge, setradius_, c.radius);
        send(lozenge, setquality_, c.quality);
        drawAlone(lozenge, -100, -50);
        EXPECT_EQ(pixel(254, 304)[1] > 100, c.cornerLit);
        Colour centre = pixel(350, 350);
        // A green of 0.8 gives 0.8 * 255 = 204.
        EXPECT_NEAR(centre[1], 204, 3);  // equal corners: one colour throughout
        if (c.cornerLit) EXPECT_EQ(pixel(254, 304), centre);
    }
    // Cut to half the height: at mid-height the rounded ends still reach the side.
    EXPECT_GT(pixel(252, 350)[1], 100);
    send(lozenge, release_);
}

// Triangles of one Draw of c at (x, y, z) of the eye under the environment's projection, counted
// in feedback mode (after clipping).
int trianglesDrawn(Construct* c, float x, float y, float z) {
    std::vector<GLfloat> buffer(1 << 16);
    glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_2D, buffer.data());
    glRenderMode(GL_FEEDBACK);
    kaleon::test::placeInEye(x, y, z);
    send(c, Draw_, kaleon::RenderPass);
    int used = glRenderMode(GL_RENDER), triangles = 0;
    for (int at = 0; at < used;) {
        EXPECT_EQ(buffer[at], GLfloat(GL_POLYGON_TOKEN));
        int vertices = static_cast<int>(buffer[at + 1]);
        triangles += vertices - 2;
        at += 2 + 2 * vertices;
    }
    return triangles;
}

// The same rounded rectangle as a Lozenge of one colour, always with n segments a corner.
struct RoundedReference : Construct {
    KALEON_OBJECT(RoundedReference, Construct);
    float w, h, r;
    int n;
    void Draw(int) {
        glColor3f(0.2f, 0.8f, 0.4f);
        glBegin(GL_TRIANGLE_FAN);
        glVertex3f(w / 2, h / 2, 0);
        const float centres[4][2] = {{w - r, r}, {w - r, h - r}, {r, h - r}, {r, r}};
        for (int corner = 0; corner < 4; ++corner)
            for (int i = 0; i <= n; ++i) {
                double t = (corner - 1 + double(i) / n) * M_PI / 2;
                glVertex3f(centres[corner][0] + r * float(std::cos(t)), centres[corner][1] + r * float(std::sin(t)), 0);
            }
        glVertex3f(w - r, 0, 0);
        glEnd();
    }
};

}  // namespace

KALEON_CLASS(RoundedReference) { cls.method<&RoundedReference::Draw>(Draw_); }

namespace {

// Corners that are small on the screen take fewer segments, never more than quality asks for, and
// look the same; a lozenge beyond the view draws nothing.
TEST_F(Widgets, ALozengeDrawsAsManyCornerSegmentsAsItsSizeOnTheScreenNeeds) {
    Lozenge* lozenge = make<Lozenge>("Lozenge");
    send(lozenge, w_h_, 20.0f, 10.0f);
    struct Case {
        float radius, depth;  // one unit is one pixel at depth 350
        int quality, segments;
    } cases[] = {
        {4.0f, -35, 5, 6},     // 40 pixels: as many as quality asks for
        {2.0f, -35, 5, 5},     // 20 pixels
        {2.0f, -350, 5, 2},    // 2 pixels
        {0.1f, -350, 5, 1},    // a tenth of a pixel: a chamfer
        {4.0f, -35, 0, 1},     // quality 0 stays a chamfer however large
        {4.0f, -35, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("radius " + std::to_string(c.radius) + " at " + std::to_string(c.depth));
        send(lozenge, setradius_, c.radius);
        send(lozenge, setquality_, c.quality);
        // Of one colour the fan turns about a corner; blended, about the centre.
        send(lozenge, r_g_b_a_, 0.2f, 0.8f, 0.4f, 1.0f);
        EXPECT_EQ(trianglesDrawn(lozenge, -5, -5, c.depth), 4 * c.segments + 2);
        send(lozenge, setcolor_r_g_b_a_, 2, 0.9f, 0.1f, 0.1f, 1.0f);
        EXPECT_EQ(trianglesDrawn(lozenge, -5, -5, c.depth), 4 * c.segments + 4);
    }
    EXPECT_EQ(trianglesDrawn(lozenge, 500, 0, -350), 0);  // right of the window
    EXPECT_EQ(trianglesDrawn(lozenge, 0, 0, 350), 0);     // behind the eye

    // 80 x 40 pixels with corners of 6 pixels, against the same shape with all six segments: the
    // chords stray a quarter pixel at most, so only a pixel or two of each corner may differ.
    send(lozenge, w_h_, 80.0f, 40.0f);
    send(lozenge, setradius_, 6.0f);
    send(lozenge, setquality_, 5);
    send(lozenge, r_g_b_a_, 0.2f, 0.8f, 0.4f, 1.0f);
    auto* reference = kaleon::make<RoundedReference>();
    reference->w = 80, reference->h = 40, reference->r = 6, reference->n = 6;
    drawAlone(lozenge, -40, -20);
    std::vector<Colour> drawn;
    for (int y = 325; y < 375; ++y)
        for (int x = 305; x < 395; ++x) drawn.push_back(pixel(x, y));
    drawAlone(reference, -40, -20);
    int apart = 0;
    for (int y = 325, i = 0; y < 375; ++y)
        for (int x = 305; x < 395; ++x, ++i)
            apart += std::abs(drawn[i][1] - pixel(x, y)[1]) > 2;
    EXPECT_LE(apart, 8);
    EXPECT_GT(drawn[25 * 90 + 45][1], 200);  // the centre drawn at all

    // The fan about a corner covers what the fan about the centre covers: a corner's alpha a
    // hair below the others' (no 8-bit value apart) brings the centre back, and no pixel changes.
    send(lozenge, r_g_b_a_, 0.2f, 0.8f, 0.4f, 1.0f);
    drawAlone(lozenge, -40.3f, -20.6f);
    std::vector<Colour> aboutACorner;
    for (int y = 325; y < 375; ++y)
        for (int x = 305; x < 395; ++x) aboutACorner.push_back(pixel(x, y));
    send(lozenge, setcolor_r_g_b_a_, 3, 0.2f, 0.8f, 0.4f, 0.99999994f);
    drawAlone(lozenge, -40.3f, -20.6f);
    int changed = 0;
    for (int y = 325, i = 0; y < 375; ++y)
        for (int x = 305; x < 395; ++x, ++i) changed += aboutACorner[i] != pixel(x, y);
    EXPECT_EQ(changed, 0);
    send(reference, release_);
    send(lozenge, release_);
}

// Lozenges of every size on the screen, translucent, turned, overlapping each other and a panel
// drawn between them, some beyond the window's edge: the frame with the batch is the frame drawn
// one by one. A panel stays outside the batch (Mesa cuts a quad at the view's edge otherwise
// than its two triangles).
TEST_F(Widgets, LozengesInTheDrawBatchLookAsTheyDoDrawnOneByOne) {
    Construct* grid = make<Construct>("Construct");
    send(grid, posx_posy_posz_, 0.0f, 0.0f, -350.0f);
    for (int i = 0; i < 40; ++i) {
        Lozenge* lozenge = make<Lozenge>("Lozenge");
        float size = 8.0f + float(i % 7) * 25;
        send(lozenge, w_h_, size, size * 0.6f);
        send(lozenge, setradius_, float(i % 5) * 6);
        send(lozenge, setquality_, i % 4 * 3);
        for (int corner = 0; corner < 4; ++corner)
            send(lozenge, setcolor_r_g_b_a_, corner, float(corner) / 3, float(i % 3) / 2, float(i % 2), 0.55f);
        send(lozenge, posx_posy_posz_, float(i % 8) * 95 - 380, float(i / 8) * 80 - 200, float(i % 3) * -20);
        lozenge->thetaz = float(i) * 23;
        send(grid, AddChild_, static_cast<Construct*>(lozenge));
        if (i == 20) {
            Panel* panel = make<Panel>("Panel");
            send(panel, w_h_, 150.0f, 150.0f);
            send(panel, posx_posy_posz_, -75.0f, -75.0f, -10.0f);
            send(grid, AddChild_, static_cast<Construct*>(panel));
            EXPECT_FALSE(kaleon::drawsInBatch(panel));
        }
    }
    EXPECT_TRUE(kaleon::drawsInBatch(grid->childConstruct));
    send(world, AddChild_, grid);
    kaleon::test::drawAndReadFrame();
    std::vector<unsigned char> batched = kaleon::test::lastFrame();
    kaleon::SetDrawBatching(false);
    kaleon::test::drawAndReadFrame();
    kaleon::SetDrawBatching(true);
    int apart = 0, lit = 0;
    for (size_t i = 0; i < batched.size(); ++i) {
        apart += batched[i] != kaleon::test::lastFrame()[i];
        lit += batched[i] != 0;
    }
    EXPECT_EQ(apart, 0) << "colour values that differ";
    EXPECT_GT(lit, int(batched.size()) / 8);
    send(grid, release_);
}

TEST_F(Widgets, ACaptionSizesItsPanelToItsText) {
    // Taken before the caption exists and compared after its release, to show that the caption
    // gives back its label, panel and clamp, and also the label replaced along the way.
    int64_t labels = objc_getClass("Label")->liveInstances, panels = objc_getClass("Panel")->liveInstances,
            clamps = kaleon::classOf<Clamp>()->liveInstances;
    Caption* caption = make<Caption>("Caption");
    Label* text = send(caption, Text_);
    Panel* bg = send(caption, BG_);
    ASSERT_NE(text, nullptr);
    ASSERT_NE(bg, nullptr);
    EXPECT_EQ(send(caption, xinset_), 3.0f);
    EXPECT_EQ(send(caption, yinset_), 2.0f);

    send(caption, setminWidth_, 50.0f);
    send(text, setasciistring_, "a");
    send(caption, Organize_);
    // The text "a" plus insets is narrower than 50, so the minimum decides the width. The height
    // is two insets of 2 plus the label size of 12, that is 16.
    EXPECT_FLOAT_EQ(bg->width, 50);
    EXPECT_FLOAT_EQ(bg->height, 2 * 2 + 12);
    // The glyphs may start a little off the label's origin, so the label is shifted by bbox[0] to
    // put the visible left edge exactly 3 units in.
    EXPECT_FLOAT_EQ(text->posx, 3 - text->bbox[0]);
    EXPECT_FLOAT_EQ(text->posy, 2);

    send(text, setasciistring_, "a caption wider than fifty units");
    send(caption, Organize_);
    float wide = text->bbox[3] - text->bbox[0];
    // A precondition for the next check: with text of 44 units or less the minimum of 50 would
    // still set the width.
    ASSERT_GT(wide, 50 - 6);
    EXPECT_FLOAT_EQ(bg->width, 6 + wide);
    caption->scalex = 0.5f;
    // Width_ includes the construct's scale, while bg->width stays in unscaled units.
    EXPECT_FLOAT_EQ(send(caption, Width_), (6 + wide) / 2);

    // Wrong kinds, and a label that already belongs somewhere, are refused.
    Label* attached = make<Label>("Label");
    Construct* holder = kaleon::make<Construct>();
    send(holder, AddChild_, static_cast<Construct*>(attached));
    EXPECT_FALSE(send(caption, UpgradeText_, static_cast<Construct*>(attached)));
    EXPECT_FALSE(send(caption, UpgradeText_, static_cast<Construct*>(bg)));
    EXPECT_EQ(send(caption, Text_), text);
    // The holder took over the label's reference in AddChild, so this one release frees both.
    // Otherwise the label count at the end would be one too high.
    send(holder, release_);

    // A new label keeps the panel, which follows the new text at the next organize.
    Label* replacement = make<Label>("Label");
    send(replacement, setasciistring_, "ok");
    // On success the caption takes over the replacement's reference, so the test does not release
    // it. The pointer in text is not used after this point, because the caption gives up the old
    // label.
    ASSERT_TRUE(send(caption, UpgradeText_, static_cast<Construct*>(replacement)));
    EXPECT_EQ(send(caption, BG_), bg);
    send(caption, Organize_);
    // "ok" is short again, so the panel shrinks back from the long text to the minimum of 50.
    EXPECT_FLOAT_EQ(bg->width, 50);

    send(caption, release_);
    EXPECT_EQ(objc_getClass("Label")->liveInstances, labels);
    EXPECT_EQ(objc_getClass("Panel")->liveInstances, panels);
    EXPECT_EQ(kaleon::classOf<Clamp>()->liveInstances, clamps);
}

TEST_F(Widgets, ACopiedCaptionHasItsOwnPartsAndText) {
    NSAutoreleasePool* pool = kaleon::make<NSAutoreleasePool>();
    Caption* caption = make<Caption>("Caption");
    send(caption, setxinset_, 6.0f);
    send(send(caption, Text_), setasciistring_, "copied");
    send(caption, Organize_);
    // Copy returns a reference the caller owns, released below separately from the original.
    auto* copy = static_cast<Caption*>(Copy(caption));
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->Text, nullptr);
    ASSERT_NE(copy->BG, nullptr);
    EXPECT_NE(copy->Text, caption->Text);
    EXPECT_NE(copy->BG, caption->BG);
    // The copied label must be marked as an internal part and point to the copy as its parent, not
    // to the original caption.
    EXPECT_TRUE(send(copy->Text, isEncapsulated_));
    EXPECT_EQ(copy->Text->parentConstruct, copy);
    EXPECT_STREQ(send(copy->Text, asciistring_), "copied");
    // 6 differs from the default inset of 3, so this proves the value was copied and not merely
    // set up afresh.
    EXPECT_EQ(copy->xinset, 6.0f);
    send(copy, Organize_);
    EXPECT_FLOAT_EQ(copy->BG->width, caption->BG->width);
    // Changing the copy's text and organizing it must leave the original's panel as it was, which
    // would fail if the two shared a label or panel.
    send(send(copy, Text_), setasciistring_, "a much longer copied text");
    send(copy, Organize_);
    EXPECT_GT(copy->BG->width, caption->BG->width);
    send(copy, release_);
    send(caption, release_);
    send(pool, release_);
}

// A caption's parts come from the file: each is checked (its kind, and that it is this caption's
// own part) before the caption touches it. Edits of an archive of panel -> caption.
TEST_F(Widgets, ACaptionTouchesOnlyItsOwnPartsOfTheirKindsWhenReadBack) {
    NSAutoreleasePool* pool = kaleon::make<NSAutoreleasePool>();
    Panel* panel = make<Panel>("Panel");
    Caption* caption = make<Caption>("Caption");
    send(send(caption, Text_), setasciistring_, "mine");
    send(panel, AddChild_, static_cast<Construct*>(caption));
    auto* data = kaleon::make<NSMutableData>();
    auto* archiver = send(kaleon::alloc<NSKeyedArchiver>(), initForWritingWithMutableData_, data);
    kaleon::encodeObject(archiver, panel, "root");
    // Encoding has to be finished before the bytes are read, since that completes the archive.
    send(archiver, finishEncoding_);
    send(archiver, release_);
    auto* p = static_cast<const uint8_t*>(send(data, bytes_));
    // p points into data, so data is released only after the JSON has been parsed into a document
    // of its own.
    const nlohmann::json written = nlohmann::json::from_cbor(kaleon::archiveDocument(p, send(data, length_)));
    send(data, release_);
    // Zero can mean "not found" because the panel, as the root, takes index 0; the caption has to
    // come later.
    size_t captionAt = 0;
    for (size_t i = 0; i < written["$objects"].size(); ++i)
        if (written["$objects"][i]["$class"] == "Caption") captionAt = i;
    ASSERT_NE(captionAt, 0u);
    // References are indices into $objects, so this one names the panel, the caption's parent.
    nlohmann::json panelRef = {{"$ref", 0}};
    const nlohmann::json captionEntry = written["$objects"][captionAt];

    struct Case {
        const char* name;
        const char* key;
        nlohmann::json value;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"a text that is the caption's parent", "Text", panelRef, "the archived Text is not a Label part of this Caption"},
        {"a background that is the text", "BG", captionEntry["Text"], "the archived BG is not a Panel part of this Caption"},
        {"a background that is the caption's parent", "BG", panelRef, "the archived BG is not a Panel part of this Caption"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that just one reference is wrong at a time.
        nlohmann::json doc = written;
        doc["$objects"][captionAt][c.key] = c.value;
        std::vector<uint8_t> bytes = nlohmann::json::to_cbor(doc);
        NSData* edited = send(kaleon::classOf<NSData>(), dataWithBytes_length_, bytes.data(), bytes.size());
        testing::internal::CaptureStdout();
        auto* u = send(kaleon::alloc<NSKeyedUnarchiver>(), initForReadingWithData_, edited);
        // The retain keeps the decoded tree alive once the unarchiver is released.
        auto* back = static_cast<Panel*>(send(kaleon::decodeObject(u, "root"), retain_));
        send(u, release_);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        ASSERT_NE(back, nullptr) << out;
        auto* decoded = static_cast<Caption*>(back->childConstruct);
        ASSERT_NE(decoded, nullptr);
        // Had the caption adopted the panel as its text or background, the panel would have become
        // a child of its own child. These checks rule out such a cycle: the caption hangs below
        // the panel, and the panel has neither parent nor root.
        EXPECT_EQ(decoded->parentConstruct, back) << "the parent kept its place in the tree";
        EXPECT_EQ(back->parentConstruct, nullptr);
        EXPECT_EQ(back->rootConstruct, nullptr);
        // A refused part may be missing, but one that is present has to be the caption's own
        // child.
        if (decoded->Text) EXPECT_EQ(decoded->Text->parentConstruct, decoded);
        if (decoded->BG) EXPECT_EQ(decoded->BG->parentConstruct, decoded);
        send(back, release_);
    }
    send(panel, release_);
    send(pool, release_);
}

// A quality read from a file is bounded: a huge one would stall every frame.
TEST_F(Widgets, ALozengeQualityReadBackIsBounded) {
    Lozenge* lozenge = make<Lozenge>("Lozenge");
    // One value above the range, one below it and one inside: they come back as maxQuality, 0 and
    // 12.
    for (int quality : {INT32_MAX, -7, 12}) {
        // The field is written directly instead of through setquality_, so that the out-of-range
        // number itself is what gets archived.
        lozenge->quality = quality;
        auto* data = kaleon::make<NSMutableData>();
        auto* archiver = send(kaleon::alloc<NSKeyedArchiver>(), initForWritingWithMutableData_, data);
        kaleon::encodeObject(archiver, lozenge, "root");
        send(archiver, finishEncoding_);
        send(archiver, release_);
        testing::internal::CaptureStdout();
        auto* u = send(kaleon::alloc<NSKeyedUnarchiver>(), initForReadingWithData_, static_cast<NSData*>(data));
        auto* back = static_cast<Lozenge*>(send(kaleon::decodeObject(u, "root"), retain_));
        send(u, release_);
        send(data, release_);
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->quality, std::clamp(quality, 0, Lozenge::maxQuality));
        // Compares two truths: a message about the quality is printed exactly when the value had
        // to be changed, so 12 must pass silently.
        EXPECT_EQ(out.find("quality") != std::string::npos, quality != 12) << out;
        send(back, release_);
    }
    send(lozenge, release_);
}

// A label's font is shared by every label and lives for the program: a decoded or copied label
// uses it without taking a reference it would never give back.
TEST_F(Widgets, DecodingAndCopyingALabelLeaveItsFontsReferenceCountAsItWas) {
    NSAutoreleasePool* pool = kaleon::make<NSAutoreleasePool>();
    Label* label = make<Label>("Label");
    ASSERT_NE(label->font, nullptr);
    send(label, setasciistring_, "shared font");
    const unsigned long before = send(label->font, retainCount_);

    // This data object is autoreleased and lives until the pool goes, unlike the ones made with
    // kaleon::make in the tests above.
    auto* data = static_cast<NSMutableData*>(send(kaleon::classOf<NSMutableData>(), data_));
    auto* archiver = send(kaleon::alloc<NSKeyedArchiver>(), initForWritingWithMutableData_, data);
    send(archiver, encodeObject_forKey_, static_cast<id>(label), kaleon::str("root"));
    send(archiver, finishEncoding_);
    send(archiver, release_);
    auto* unarchiver = send(kaleon::alloc<NSKeyedUnarchiver>(), initForReadingWithData_, static_cast<NSData*>(data));
    auto* decoded = static_cast<Label*>(send(send(unarchiver, decodeObjectForKey_, kaleon::str("root")), retain_));
    send(unarchiver, finishDecoding_);
    send(unarchiver, release_);
    auto* copy = static_cast<Label*>(Copy(label));

    ASSERT_NE(decoded, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(decoded->font, label->font);
    EXPECT_EQ(copy->font, label->font);
    EXPECT_STREQ(send(decoded, asciistring_), "shared font");
    send(decoded, release_);
    send(copy, release_);
    send(pool, release_);
    // Read after the pool is released, because autoreleases still pending could keep the count
    // higher than before. The original label is still alive, so its own use of the font is the
    // same in both readings.
    EXPECT_EQ(send(label->font, retainCount_), before);
    send(label, release_);
}

TEST_F(Widgets, ACaptionDrawsItsPanelBehindItsText) {
    Caption* caption = make<Caption>("Caption");
    send(send(caption, BG_), r_g_b_a_, 0.0f, 0.0f, 1.0f, 1.0f);
    send(send(caption, Text_), r_g_b_, 1.0f, 1.0f, 0.0f);
    send(send(caption, Text_), setasciistring_, "HHHH");
    send(caption, Organize_);
    drawAlone(caption, 0, 0);
    Panel* bg = send(caption, BG_);
    int blue = 0, yellow = 0;
    // The caption's origin is at pixel (350, 350), so the loops cover exactly the panel's area.
    // Blended pixels at glyph edges pass neither colour test. Were the panel drawn over the text,
    // no yellow would be left.
    for (int y = 350; y < 350 + bg->height; ++y)
        for (int x = 350; x < 350 + bg->width; ++x) {
            Colour c = pixel(x, y);
            blue += c[2] > 200 && c[0] < 50;
            yellow += c[0] > 200 && c[1] > 200 && c[2] < 50;
        }
    EXPECT_GT(blue, 50);
    EXPECT_GT(yellow, 20);
    send(caption, release_);
}

TEST_F(Widgets, ATableFillsColumnsRowByRowAndEmptiesAtOnce) {
    Table* table = make<Table>("Table");
    send(table, resizecol_resizerow_, 3, 1);
    // Counted while the table has no cells, as the number to return to once it is emptied.
    int64_t panels = objc_getClass("Panel")->liveInstances;
    auto cell = [&](float w, float h) {
        Panel* p = make<Panel>("Panel");
        send(p, w_h_, w, h);
        return static_cast<Construct*>(p);
    };
    // An entry goes into the next free row of its column: a0, a1 and a2 take rows 0 to 2 of column
    // 0, while b0 starts at row 0 of column 2.
    Construct* a0 = send(table, AddChild_col_, cell(10, 5), 0);
    Construct* a1 = send(table, AddChild_col_, cell(30, 5), 0);
    Construct* a2 = send(table, AddChild_col_, cell(10, 8), 0);
    Construct* b0 = send(table, AddChild_col_, cell(20, 12), 2);
    ASSERT_NE(a2, nullptr);
    EXPECT_EQ(table->rows, 3);  // grown by the third entry of column 0
    EXPECT_EQ(send(table, EntryRow_, a1), 1);
    EXPECT_EQ(send(table, EntryRow_, b0), 0);
    EXPECT_EQ(send(table, col_row_, 0, 2), a2);
    EXPECT_EQ(send(table, col_row_, 1, 0), nullptr);
    // An index outside the table gives null, just like an empty cell.
    EXPECT_EQ(send(table, col_row_, 7, 0), nullptr);

    testing::internal::CaptureStdout();
    Construct* stray = cell(1, 1);
    // The columns are 0 to 2, so 3 is refused. The caller then still owns the construct and
    // releases it below.
    EXPECT_EQ(send(table, AddChild_col_, stray, 3), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("outside"), std::string::npos);
    send(stray, release_);

    // Row 0 on top: heights 12, 5, 8 with spacing 2; columns 30 and 20 wide, column 1 empty.
    send(table, OrganizeAll_);
    // Row 0 is as high as its tallest cell, b0 with 12, giving 29 in all. The empty column adds no
    // width but keeps its spacing on both sides, giving 54.
    EXPECT_FLOAT_EQ(send(table, Height_), 12 + 5 + 8 + 2 * 2);
    EXPECT_FLOAT_EQ(send(table, Width_), 30 + 0 + 20 + 2 * 2);
    // Positions count upwards from the bottom row: a2 lies at 0, and a0 above both lower rows and
    // two gaps, at 17.
    EXPECT_FLOAT_EQ(a0->posy, 5 + 8 + 2 * 2);
    EXPECT_FLOAT_EQ(a2->posy, 0);
    EXPECT_FLOAT_EQ(b0->posx, 30 + 2 + 0 + 2);

    // Unhooking hands the reference back to the test, so the release that follows frees the panel.
    // The table must forget the cell and not keep a dangling pointer.
    send(a1, UnhookSelf_);  // taken away by someone else: its cell empties
    send(a1, release_);
    EXPECT_EQ(send(table, col_row_, 0, 1), nullptr);

    send(table, BlankOutAllEntries_);
    // There is no pool here, so the count shows that the cells are freed during the call itself
    // and not at some later drain.
    EXPECT_EQ(objc_getClass("Panel")->liveInstances, panels);
    EXPECT_EQ(table->childConstruct, nullptr);
    Construct* again = send(table, AddChild_col_, cell(1, 1), 0);
    EXPECT_EQ(send(table, col_row_, 0, 0), again);  // row 0 again
    // Releasing the table also frees the cell it still holds, which the final count confirms.
    send(table, release_);
    EXPECT_EQ(objc_getClass("Panel")->liveInstances, panels);
}

// A 1,024 x 1,024 grid with 65,536 filled cells is archived and decoded, every construct back in
// its cell: each cell looked up through the child list would take minutes either way.
TEST_F(Widgets, AFullSizeGridIsArchivedAndDecodedCellForCell) {
    constexpr int kSide = 1024, kFilledRows = 64;
    Table* table = make<Table>("Table");
    send(table, resizecol_resizerow_, kSide, kSide);
    ASSERT_EQ(table->gridColumns, kSide);
    ASSERT_EQ(table->gridRows, kSide);
    // Linked as a decode links them: adding one at a time walks the child list to its end.
    Construct** end = &table->childConstruct;
    for (int r = 0; r < kFilledRows; ++r)
        for (int c = 0; c < kSide; ++c) {
            Panel* p = make<Panel>("Panel");
            send(p, w_h_, float(c), float(r));  // where it belongs, read back below
            p->parentConstruct = table;
            *end = p;
            end = &p->siblingConstruct;
            table->cells[r * kSide + c] = p;
        }
    std::fill(table->filled, table->filled + kSide, kFilledRows);

    auto* decoded = static_cast<Table*>(kaleon::test::throughArchive(static_cast<id>(table)));
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(decoded->gridColumns, kSide);
    ASSERT_EQ(decoded->gridRows, kSide);
    int misplaced = 0, filled = 0;
    for (int r = 0; r < kSide; ++r)
        for (int c = 0; c < kSide; ++c) {
            auto* p = static_cast<Panel*>(send(decoded, col_row_, c, r));
            if (!p) continue;
            ++filled;
            misplaced += p->width != float(c) || p->height != float(r);
        }
    EXPECT_EQ(filled, kSide * kFilledRows);
    EXPECT_EQ(misplaced, 0);
    EXPECT_EQ(decoded->filled[kSide - 1], kFilledRows);
    send(decoded, release_);
    send(table, release_);
}

}  // namespace
