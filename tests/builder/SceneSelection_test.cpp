// Selecting in the scene: a click on a built construct selects it, the panels keep their clicks,
// and a frame drawn over the selected construct follows it.
#include "BuilderFixture.h"

#include <SceneSelection.h>

#include <support/Frame.h>

#include <array>

namespace {

using Colour = std::array<int, 3>;

bool yellow(Colour c) { return c[0] > 200 && c[1] > 170 && c[2] < 80; }

// Yellow pixels of the last frame within the box of half side 6 around the screen point of c's
// frame point (x, y).
int yellowNear(Construct* c, float x, float y) {
    float z = 0;
    Projected2DContextPoint(c, &x, &y, &z);
    int px = winx / 2 + int(x), py = winy / 2 + int(y);  // read-back rows start at the bottom
    int n = 0;
    for (int j = py - 6; j <= py + 6; ++j)
        for (int i = px - 6; i <= px + 6; ++i)
            if (i >= 0 && j >= 0 && i < winx && j < winy) n += yellow(kaleon::test::framePixel(i, j));
    return n;
}

TEST_F(BuilderPanels, AClickOnABuiltConstructSelectsItAndAFrameFollowsIt) {
    SelectConstruct(world);
    ConstructTree* lozenge = make("Lozenge");
    ASSERT_NE(lozenge, nullptr);
    Construct* shape = lozenge->theConstruct;
    send(shape, posx_posy_posz_, 300.0f, 120.0f, -300.0f);  // clear of the panels
    send(shape, w_h_, 60.0f, 40.0f);
    SelectConstruct(world);
    ConstructTree* caption = make("Caption");
    ASSERT_NE(caption, nullptr);
    send(caption->theConstruct, posx_posy_posz_, 300.0f, 40.0f, -300.0f);
    SelectConstruct(world);
    frames(2);

    std::string out = click(shape);
    EXPECT_EQ(SelectedConstruct, ConstructToTree(shape)) << out;
    // A part is its owner's: a click on the Caption's face selects the Caption.
    click(static_cast<Construct*>(StructureVarid(caption->theConstruct, "BG")));
    EXPECT_EQ(SelectedConstruct, caption);

    // Behind a panel the panel has the click: the Lozenge put far behind the class tree's face.
    float ex = 0, ey = 0, ez = 0;
    Projected2DContentCenter(shape, &ex, &ey, &ez);
    EXPECT_EQ(BuiltConstructAt(ex, ey), shape) << "in the open";
    float h = 0, v = 0, z = 0;
    Projected2DContentCenter(builder::VisualOf(TheClassTree), &h, &v, &z);
    const float far = 1000.0f / 350.0f;  // one pixel at depth 350 is this many units at 1000
    send(shape, posx_posy_posz_, h * far - 30.0f, v * far - 20.0f, -1000.0f);
    frames();
    Projected2DContentCenter(shape, &ex, &ey, &ez);
    EXPECT_NEAR(ex, h, 3);
    EXPECT_NEAR(ey, v, 3);
    EXPECT_EQ(BuiltConstructAt(h, v), nullptr) << "the class tree's own";
    EXPECT_EQ(BuiltConstructAt(-float(winx) / 2 + 2, float(winy) / 2 - 2), nullptr) << "the sky";

    // The frame is drawn around the selected construct, and goes where it goes.
    send(shape, posx_posy_posz_, 300.0f, 120.0f, -300.0f);
    SelectConstruct(shape);
    frames();
    kaleon::test::drawAndReadFrame();
    EXPECT_GT(yellowNear(shape, 0, 0), 0) << "a corner of the frame";
    EXPECT_EQ(yellowNear(shape, 30, 20), 0) << "not over the middle";
    send(shape, setposx_, 200.0f);
    frames();
    kaleon::test::drawAndReadFrame();
    EXPECT_GT(yellowNear(shape, 0, 0), 0) << "it followed";
    SelectConstruct(world);
    frames();
    kaleon::test::drawAndReadFrame();
    EXPECT_EQ(yellowNear(shape, 0, 0), 0) << "no frame with the world selected";
}

}  // namespace
