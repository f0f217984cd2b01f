// The ColorPicker module dragged with a virtual mouse through the pass-through abstraction, drawn
// headless and read back.
#include "../../../Repository/Constructs/ColorPicker/ColorPicker.h"
#include "../../../Repository/Constructs/TextBox/TextBox.h"
#include "WidgetInput.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

struct ColorListener : NSObject {
    KALEON_OBJECT(ColorListener, NSObject);
    static inline std::vector<std::vector<float>> seen;  // the picker's four values at each call
    static inline std::vector<ColorPicker*> pickers;
    void changed(ColorPicker* p) {
        pickers.push_back(p);
        seen.push_back({send(p->Red, Value_), send(p->Green, Value_), send(p->Blue, Value_), send(p->Alpha, Value_)});
    }
    void wrong(int32_t, id, id) {}
    void encode(NSCoder*) {}
    id decode(NSCoder*) { return this; }
};

}  // namespace

KALEON_CLASS(ColorListener) {
    cls.handler<&ColorListener::changed>("changed:")
        .handler<&ColorListener::wrong>("wrong:with:")
        .handler<&ColorListener::encode>("encodeWithCoder:")
        .handler<&ColorListener::decode>("initWithCoder:");
}

namespace {

class ColorPickers : public kaleon::test::WidgetInput {
protected:
    static void SetUpTestSuite() { startWith({"ColorPicker/ColorPicker.dylib"}); }
    void SetUp() override {
        ColorListener::seen.clear();
        ColorListener::pickers.clear();
        listener = kaleon::make<ColorListener>();
    }
    void TearDown() override {
        WidgetInput::TearDown();
        send(listener, release_);
    }
    // A picker made the way the builder's inspector makes one, showing rgba, in the world at (x, y).
    ColorPicker* picker(float* rgba, float x = -100, float y = -50) {
        auto* p = static_cast<ColorPicker*>(send(objc_getClass("ColorPicker"), new_));
        send(p, Organize_);
        send(p, valcolorv_, rgba);
        send(p, setCallbackObject_, static_cast<id>(listener));
        send(p, setCallback_, sel_registerName("changed:"));
        show(p, x, y);
        RunFrame();
        return p;
    }
    // Window pixel of a point along a slider (0 its start, 1 its end), at its middle height.
    static std::pair<int, int> along(ColorPicker* p, ColorSlider* s, float t) {
        return {int(350 + p->posx + s->posx + t * s->length), int(350 + p->posy + s->posy + s->thickness / 2)};
    }
    // Presses a slider at t, drags to u (through a frame and a motion event), releases.
    static void drag(ColorPicker* p, ColorSlider* s, float t, float u) {
        auto [x0, y0] = along(p, s, t);
        auto [x1, y1] = along(p, s, u);
        press(x0, y0);
        pointerTo((x0 + x1) / 2, y1);
        mouse->post(0x10030, (x1 - x0) / 2);  // motion: the slider follows the system pointer
        pointerTo(x1, y1);
        release();
    }

    ColorListener* listener = nullptr;
};

TEST_F(ColorPickers, LoadingThePickerBringsTheClassesTheBuilderUses) {
    for (const char* name : {"ColorPicker", "ColorSlider", "TextBox", "Caption", "Panel", "Label"})
        EXPECT_NE(objc_getClass(name), nullptr) << name;
}

TEST_F(ColorPickers, DraggedFromRedToBlueItWritesExactlyItsFourFloats) {
    float memory[8] = {-7, -7, 1, 0, 0, 1, -7, -7};  // the colour, with guards on both sides
    ColorPicker* p = picker(&memory[2]);
    EXPECT_TRUE(ColorListener::seen.empty());  // showing a colour calls nothing
    EXPECT_EQ(send(p->Red, Value_), 1.0f);
    EXPECT_EQ(send(p->Blue, Value_), 0.0f);

    drag(p, p->Red, 0.9f, -0.2f);   // past the start: none of the red
    drag(p, p->Blue, 0.1f, 1.2f);   // past the end: all of the blue
    const float blue[8] = {-7, -7, 0, 0, 1, 1, -7, -7};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(memory[i], blue[i]) << i;
    ASSERT_GE(ColorListener::seen.size(), 4u);  // press and drag of each slider
    EXPECT_EQ(ColorListener::seen.back(), (std::vector<float>{0, 0, 1, 1}));
    EXPECT_TRUE(std::all_of(ColorListener::pickers.begin(), ColorListener::pickers.end(),
                            [&](ColorPicker* q) { return q == p; }));

    // The swatch shows it.
    kaleon::test::drawAndReadFrame();
    Colour c = pixel(int(350 + p->posx + p->Swatch->posx + p->swatchWidth / 2),
                     int(350 + p->posy + p->Swatch->posy + p->swatchHeight / 2));
    EXPECT_LT(c[0], 30);
    EXPECT_GT(c[2], 220);

    // Shown again from the floats: nothing written, nothing called.
    size_t calls = ColorListener::seen.size();
    memory[2] = 0.25f;
    send(p, valcolorv_, &memory[2]);
    EXPECT_FLOAT_EQ(send(p->Red, Value_), 0.25f);
    EXPECT_EQ(ColorListener::seen.size(), calls);
}

TEST_F(ColorPickers, TheCompactFormOpensAndClosesOnAClickOnTheSwatch) {
    float rgba[4] = {0, 1, 0, 1};
    ColorPicker* p = picker(rgba);
    p->swatchWidth = p->swatchHeight = 16.0f;
    send(p, makeshrunk_);
    RunFrame();
    EXPECT_EQ(send(p, Width_), 16.0f);
    auto [sx, sy] = along(p, p->Green, 0.5f);
    click(sx, sy);  // where the green slider shows in the full form: nothing there now
    EXPECT_TRUE(send(p, isShrunk_));
    EXPECT_EQ(rgba[1], 1.0f);

    click(int(350 + p->posx + 8), int(350 + p->posy + 8));
    EXPECT_FALSE(send(p, isShrunk_));
    RunFrame();
    EXPECT_GT(send(p, Width_), 100.0f);
    drag(p, p->Green, 0.5f, 0.5f);
    EXPECT_NEAR(rgba[1], 0.5f, 0.02f);
    click(int(350 + p->posx + p->Swatch->posx + 8), int(350 + p->posy + p->Swatch->posy + 8));
    EXPECT_TRUE(send(p, isShrunk_));
}

// The swatch's size may come from a file or an inspector: any size draws in a bounded time (the
// checkerboard under a huge swatch once counted cells of 4 units up to it, and a float that no
// longer grew by 4 never got there), and under a see-through colour it still shows.
TEST_F(ColorPickers, ASwatchOfAnySizeIsDrawnAndItsCheckerboardShowsThrough) {
    float rgba[4] = {1, 0, 0, 0};
    ColorPicker* p = picker(rgba);
    send(p, makeshrunk_);
    for (float size : {1e9f, 1e30f, INFINITY, NAN, -5.0f, 0.0f, 1e5f, 24.0f}) {
        p->swatchWidth = p->swatchHeight = size;
        send(p, Organize_);
        RunFrame();
    }
    // Two cells of the 24-unit swatch, side by side: the two greys, not the red.
    kaleon::test::drawAndReadFrame();
    Colour first = pixel(int(350 + p->posx + p->Swatch->posx) + 2, int(350 + p->posy + p->Swatch->posy) + 2);
    Colour second = pixel(int(350 + p->posx + p->Swatch->posx) + 6, int(350 + p->posy + p->Swatch->posy) + 2);
    for (const Colour& c : {first, second}) EXPECT_TRUE(c[0] == c[1] && c[1] == c[2]) << c[0] << " " << c[1] << " " << c[2];
    EXPECT_NE(first[0], second[0]) << "the two greys of the checkerboard";
}

TEST_F(ColorPickers, CopiesAndArchivesAreCompleteAndKeepOnlyACallbackThatAnswers) {
    NSAutoreleasePool* pool = kaleon::make<NSAutoreleasePool>();
    float rgba[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    ColorPicker* p = picker(rgba);
    p->swatchWidth = 12.0f;
    send(p, shrink_);
    auto* copy = static_cast<ColorPicker*>(Copy(p));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->shrunk);
    EXPECT_EQ(copy->swatchWidth, 12.0f);
    EXPECT_EQ(copy->bound, nullptr);  // the floats belong to whoever bound the original
    EXPECT_EQ(copy->CallbackObject, static_cast<id>(listener));
    ColorSlider* originals[] = {p->Red, p->Green, p->Blue, p->Alpha};
    ColorSlider* copies[] = {copy->Red, copy->Green, copy->Blue, copy->Alpha};
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(copies[i], nullptr);
        EXPECT_NE(copies[i], originals[i]);
        EXPECT_EQ(copies[i]->picker, copy);
        EXPECT_FLOAT_EQ(send(copies[i], Value_), rgba[i]);
    }
    // The copy is edited on its own: its floats, not the original's.
    float other[4] = {0, 0, 0, 1};
    send(copy, valcolorv_, other);
    send(copy, expand_);
    show(copy, -100, 100);
    RunFrame();
    drag(copy, copy->Red, 0.5f, 1.5f);
    EXPECT_EQ(other[0], 1.0f);
    EXPECT_FLOAT_EQ(rgba[0], 0.1f);
    EXPECT_FLOAT_EQ(send(p->Red, Value_), 0.1f);

    struct Case {
        const char* selector;
        bool kept;
    };
    for (Case c : {Case{"changed:", true}, Case{"wrong:with:", false}, Case{"missing:", false}}) {
        send(p, setCallback_, sel_registerName(c.selector));
        auto* data = static_cast<NSMutableData*>(send(kaleon::classOf<NSMutableData>(), data_));
        auto* archiver = send(kaleon::alloc<NSKeyedArchiver>(), initForWritingWithMutableData_, data);
        send(archiver, encodeObject_forKey_, static_cast<id>(p), kaleon::str("root"));
        send(archiver, finishEncoding_);
        send(archiver, release_);
        auto* unarchiver = send(kaleon::alloc<NSKeyedUnarchiver>(), initForReadingWithData_, static_cast<NSData*>(data));
        testing::internal::CaptureStdout();
        auto* read = static_cast<ColorPicker*>(send(send(unarchiver, decodeObjectForKey_, kaleon::str("root")), retain_));
        std::string lines = testing::internal::GetCapturedStdout();
        send(unarchiver, finishDecoding_);
        send(unarchiver, release_);
        ASSERT_NE(read, nullptr) << c.selector;
        EXPECT_FLOAT_EQ(send(read->Blue, Value_), 0.3f);
        if (c.kept) {
            EXPECT_EQ(lines, "");
            EXPECT_NE(read->CallbackObject, nullptr);
            EXPECT_EQ(read->Callback, sel_registerName(c.selector));
        } else {
            EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
            EXPECT_EQ(read->CallbackObject, nullptr);
            EXPECT_EQ(read->Callback, nullptr);
        }
        send(read, expand_);
        show(read, 100, -200);
        send(world, OrganizeAll_);
        kaleon::test::drawAndReadFrame();
        send(read, release_);
    }
    send(pool, release_);
}

}  // namespace
