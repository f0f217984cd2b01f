// Coordinate transforms between constructs, the eye and the window (700 x 700, default environment).
#include "SceneFixture.h"

#include <cmath>

namespace {

class Coordinates : public Scene {
protected:
    void SetUp() override {
        Scene::SetUp();
        root = quad(1, 0, 0);
        send(root, posx_posy_posz_, 0.0f, 0.0f, -100.0f);
        send(world, AddChild_, root);
    }
    Construct* root;
};

TEST_F(Coordinates, ScreenAndConstructPlaneMeet) {
    struct Case {
        float sx, sy, x, y;
    };
    const Case cases[] = {{0, 0, 0, 0}, {350, 0, 100, 0}, {-175, 350, -50, 100}};
    for (const Case& k : cases) {
        float x = k.sx, y = k.sy, z = 123;
        ScreenToConstruct(root, &x, &y, &z);
        EXPECT_NEAR(x, k.x, 1e-3f);
        EXPECT_NEAR(y, k.y, 1e-3f);
        EXPECT_NEAR(z, 0, 1e-3f);

        float px = k.x, py = k.y, pz = 0;
        Projected2DContextPoint(root, &px, &py, &pz);
        EXPECT_NEAR(px, k.sx, 1e-3f);
        EXPECT_NEAR(py, k.sy, 1e-3f);
        EXPECT_GT(pz, -1.0f);
        EXPECT_LT(pz, 1.0f);
    }
    float x = 350, y = 0;
    ScreenToZ(-100, &x, &y);
    EXPECT_FLOAT_EQ(x, 100);
    EXPECT_FLOAT_EQ(y, 0);

    // The content centre of a 20 x 20 construct is (10, 10) of its frame.
    float cx, cy, cz;
    Projected2DContentCenter(root, &cx, &cy, &cz);
    EXPECT_NEAR(cx, 35, 1e-3f);
    EXPECT_NEAR(cy, 35, 1e-3f);

    // A child turned and moved: the screen point maps into its own frame and back.
    Construct* child = kaleon::make<Construct>();
    child->posx = 30, child->thetaz = 90, child->thetaposy = 10, child->scalex = 2;
    send(root, AddChild_, child);
    float ux = 40, uy = -25, uz = 0;
    Projected2DContextPoint(child, &ux, &uy, &uz);
    ScreenToConstruct(child, &ux, &uy, &uz);
    EXPECT_NEAR(ux, 40, 0.05f);  // the plane intersection works in floats
    EXPECT_NEAR(uy, -25, 0.05f);
    EXPECT_NEAR(uz, 0, 0.05f);

    // Seen edge-on (a horizontal plane below the eye, a screen point on the horizon line), the
    // plane has no point under the screen point: non-finite, or far beyond any screen distance
    // where the turn by 90 degrees is not exact in floats.
    child->thetax = 90, child->thetaz = 0, child->thetaposy = 0, child->posy = -20;
    float ex = 10, ey = 0, ez = 0;
    ScreenToConstruct(child, &ex, &ey, &ez);
    EXPECT_FALSE(std::fabs(ex) < 1e6f && std::fabs(ey) < 1e6f) << ex << " " << ey;
}

TEST_F(Coordinates, ChainsClimbToTheRootAndInvertExactly) {
    Construct* mid = kaleon::make<Construct>();
    Construct* leaf = kaleon::make<Construct>();
    send(mid, posx_posy_posz_, 10.0f, 4.0f, 0.0f);
    mid->thetaz = 90;
    mid->thetaposx = 30;
    mid->scaley = 3;
    send(leaf, posx_posy_posz_, 5.0f, 2.0f, 0.0f);
    leaf->thetax = 45;
    send(root, AddChild_, mid);
    send(mid, AddChild_, leaf);

    float m[4][4];
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    RecurseTrans(leaf, leaf);
    RecurseTransInverse(leaf, leaf);
    glGetFloatv(GL_MODELVIEW_MATRIX, &m[0][0]);
    glPopMatrix();
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(m[i][j], i == j ? 1.0f : 0.0f, 1e-5f);

    // leaf's origin: (5, 2) scaled in y by 3, turned 90 degrees about z, moved by (10, 4),
    // swung 30 degrees about x, then moved by (0, 0, -100).
    float x, y, z;
    send(leaf, absoluteposx_absoluteposy_absoluteposz_, &x, &y, &z);
    const float ly = 9, lz = 0;  // (-6, 5) after the turn, (4, 9) after the move
    const float r = 30 * 3.14159265f / 180;
    EXPECT_NEAR(x, 4, 1e-4f);
    EXPECT_NEAR(y, ly * std::cos(r) - lz * std::sin(r), 1e-4f);
    EXPECT_NEAR(z, ly * std::sin(r) + lz * std::cos(r) - 100, 1e-4f);

    // Relative to the root: the same without the root's own translation.
    send(root, AbsoluteChildPosition_posx_posy_posz_, leaf, &x, &y, &z);
    EXPECT_NEAR(z, ly * std::sin(r), 1e-4f);

    // The eye point includes the camera.
    kaleon::currentEnvironment->planarx = 7;
    float ex = 0, ey = 0, ez = 0;
    ConstructPointToEye(root, &ex, &ey, &ez);
    kaleon::currentEnvironment->planarx = 0;
    EXPECT_FLOAT_EQ(ex, 7);
    EXPECT_FLOAT_EQ(ez, -100);

    // A scale of 0 cannot be undone.
    leaf->scalez = 0;
    glPushMatrix();
    glLoadIdentity();
    RecurseTransInverse(leaf, leaf);
    glGetFloatv(GL_MODELVIEW_MATRIX, &m[0][0]);
    glPopMatrix();
    EXPECT_FALSE(std::isfinite(m[2][2]));
}

// The footprint of a 20 x 20 rectangle (20 x 200 when turned) placed in the eye's frame by a move
// and a turn about x, under the environment's projection (one unit is one pixel at depth 350),
// then inside a pick pass.
TEST_F(Coordinates, ARectsFootprintSaysWhetherItCanShowAndHowLargeAUnitIs) {
    auto footprint = [](float x, float y, float z, float turnAboutX) {
        kaleon::test::placeInEye(x, y, z);
        glRotatef(turnAboutX, 1, 0, 0);
        return kaleon::RectFootprint(0, 0, 20, turnAboutX == 0 ? 20 : 200);
    };
    struct Case {
        const char* where;
        float x, y, z, turn;
        bool shows;
        float pixelsPerUnit;  // 0: none holds
    } cases[] = {
        {"ahead at 350", -10, -10, -350, 0, true, 1.0f},
        {"ahead at 100", -10, -10, -100, 0, true, 3.5f},
        {"across the left edge", -110, -10, -100, 0, true, 3.5f},
        {"beyond the right edge", 110, -10, -100, 0, false, 0},
        {"beyond the top edge", -10, 101, -100, 0, false, 0},
        {"behind the eye", -10, -10, 100, 0, false, 0},
        {"reaching back past the eye", -10, -10, -100, 90, true, 0},
        {"beyond the far plane", -10, -10, -1e6f, 0, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.where);
        ScreenFootprint f = footprint(k.x, k.y, k.z, k.turn);
        EXPECT_EQ(f.shows, k.shows);
        EXPECT_NEAR(f.pixelsPerUnit, k.pixelsPerUnit, 1e-3f);
    }

    // A pick pass narrows the view to the picked pixels: the rectangle at 350 covers the window's
    // centre (from -10 to 10 pixels) and not the point 100 pixels to its right.
    unsigned int buffer[16];
    for (float at : {0.0f, 100.0f}) {
        Selection(at, 0, 2, 2, buffer, 16);
        glTranslatef(-10, -10, -350);
        EXPECT_EQ(kaleon::RectFootprint(0, 0, 20, 20).shows, at == 0.0f) << at;
        SelectionCleanup();
    }
}

}  // namespace
