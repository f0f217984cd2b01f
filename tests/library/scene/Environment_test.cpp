// Environments: the list, the current one, look-ups by class name, destruction.
#include "SceneFixture.h"

#include <cmath>

namespace {

// Two separate kinds, so that a look-up by class name has something to tell apart.
struct TestSky : Environment {
    KALEON_OBJECT(TestSky, Environment);
};
struct TestOtherSky : Environment {
    KALEON_OBJECT(TestOtherSky, Environment);
};

}  // namespace

// Nothing to list for these classes, but their names must be known at run time: the look-ups below
// find them by the strings "TestSky" and "TestOtherSky".
KALEON_CLASS(TestSky) {}
KALEON_CLASS(TestOtherSky) {}

namespace {

using kaleon::currentEnvironment;
using kaleon::defaultEnvironment;
using kaleon::firstEnvironment;

class Environments : public Scene {
protected:
    // Puts the window back to 700 x 700 (760 - 60 by 720 - 20), which Scene::SetUp asserts before
    // each test. Scene::TearDown releases only the world's roots, so a test that makes
    // environments has to release them itself.
    void TearDown() override {
        SetWindowBounds(Rect{60, 20, 760, 720});
        Scene::TearDown();
    }
};

TEST_F(Environments, StartWithTheDefaultCurrent) {
    ASSERT_NE(defaultEnvironment, nullptr);
    EXPECT_EQ(currentEnvironment, defaultEnvironment);
    EXPECT_EQ(firstEnvironment, defaultEnvironment);
    EXPECT_EQ(defaultEnvironment->MinDistance, 20.0f);
    EXPECT_EQ(defaultEnvironment->MaxDistance, 800.0f);
    EXPECT_EQ(defaultEnvironment->fov, 90.0f);
    EXPECT_EQ(defaultEnvironment->aspect, 1.0f);
    EXPECT_EQ(SetEnvironmentTypeAttach("Environment"), defaultEnvironment);
}

TEST_F(Environments, LookUpsByClassName) {
    // A class that exists is not enough: Construct is no Environment, so it gives null just as an
    // unknown name does.
    EXPECT_EQ(SetEnvironmentTypeNew("Construct"), nullptr);
    EXPECT_EQ(SetEnvironmentTypeNew("NoSuchClass"), nullptr);
    EXPECT_EQ(SetEnvironmentTypeAttach("Construct"), nullptr);
    EXPECT_EQ(SetEnvironmentTypeAttach(nullptr), nullptr);

    // With no TestSky listed yet, attaching makes one; the same call below finds it again instead
    // of making a second.
    Environment* sky = SetEnvironmentTypeAttach("TestSky");
    ASSERT_NE(sky, nullptr);
    EXPECT_EQ(send(sky, class_), objc_getClass("TestSky"));
    EXPECT_EQ(SetEnvironmentTypeAttach("TestSky"), sky);
    EXPECT_EQ(SetEnvironmentTypeAttach("Environment"), sky) << "the newest of any kind";
    EXPECT_EQ(currentEnvironment, defaultEnvironment) << "listed, not current";

    // New makes another even though one is listed, and puts it at the head, which is why attaching
    // by name now returns this one.
    Environment* fresh = SetEnvironmentTypeNew("TestSky");
    EXPECT_NE(fresh, sky);
    EXPECT_EQ(SetEnvironmentTypeAttach("TestSky"), fresh);
    EXPECT_EQ(fresh->next, sky);

    // Leaves the current environment alone; SwitchCurrentEnvironment is the call that changes it.
    SetEnvironment(sky);
    EXPECT_EQ(currentEnvironment, defaultEnvironment);
    send(fresh, release_);
    send(sky, release_);
    EXPECT_EQ(firstEnvironment, defaultEnvironment);
}

TEST_F(Environments, BoundsChangesReachOnlyTheCurrentOne) {
    Environment* sky = SetEnvironmentTypeNew("TestSky");
    SwitchCurrentEnvironment(sky);
    // The aspect is height over width: (1020 - 20) / (760 - 60) = 1000 / 700. The default keeps
    // its 1 because it is not current.
    SetWindowBounds(Rect{60, 20, 760, 1020});
    EXPECT_NEAR(sky->aspect, 1000.0f / 700.0f, 1e-6f);
    EXPECT_EQ(defaultEnvironment->aspect, 1.0f);

    // Destroying the current one makes the next (older) one current, aspect untouched.
    send(sky, release_);
    EXPECT_EQ(currentEnvironment, defaultEnvironment);
    EXPECT_EQ(defaultEnvironment->aspect, 1.0f);
    // Switching to the environment that is already current still has an effect: its aspect is
    // brought up to date with the window.
    SwitchCurrentEnvironment(defaultEnvironment);
    EXPECT_NEAR(defaultEnvironment->aspect, 1000.0f / 700.0f, 1e-6f);
    // Null is ignored, so the current environment stays.
    SwitchCurrentEnvironment(nullptr);
    EXPECT_EQ(currentEnvironment, defaultEnvironment);
    SetWindowBounds(Rect{60, 20, 760, 720});
    EXPECT_EQ(defaultEnvironment->aspect, 1.0f);
}

TEST_F(Environments, DestructionUnlinksAndPicksTheNextCurrent) {
    // Each new environment goes in at the head, so the list runs newest, middle, older, default.
    Environment* older = SetEnvironmentTypeNew("TestSky");
    Environment* middle = SetEnvironmentTypeNew("TestOtherSky");
    Environment* newest = SetEnvironmentTypeNew("TestSky");

    // A destroyed environment in the middle leaves the list; the current one stays.
    send(middle, release_);
    EXPECT_EQ(newest->next, older);
    EXPECT_EQ(currentEnvironment, defaultEnvironment);

    // The current one at the end of the list (the default): the head becomes current.
    Environment* oldDefault = defaultEnvironment;
    send(oldDefault, release_);
    EXPECT_EQ(currentEnvironment, newest);
    EXPECT_EQ(defaultEnvironment, nullptr);
    EXPECT_EQ(older->next, nullptr);

    // This one is current and has a successor, so older takes over rather than the head of the
    // list.
    send(newest, release_);
    EXPECT_EQ(currentEnvironment, older);
    send(older, release_);
    EXPECT_EQ(currentEnvironment, nullptr);
    EXPECT_EQ(firstEnvironment, nullptr);

    // A frame without an environment still runs; then a default is made again.
    RunFrame();
    // Also needed by later tests, as Scene::SetUp asserts that there is a current environment.
    InitEnvironments();
    EXPECT_EQ(currentEnvironment, defaultEnvironment);
    EXPECT_NE(defaultEnvironment, nullptr);
}

TEST_F(Environments, InverseCameraUndoesCamera) {
    Environment* e = defaultEnvironment;
    // All six values are nonzero and different, so a step the inverse missed would leave the
    // product away from the identity.
    e->spherex = 10, e->spherey = -35, e->spherez = 80;
    e->planarx = 3, e->planary = -4, e->planarz = 12;
    float m[4][4];
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // Starting from the identity, the matrix read back is the product of the two calls alone; the
    // push and pop keep the caller's modelview matrix.
    glLoadIdentity();
    send(e, Camera_);
    send(e, InverseCamera_);
    glGetFloatv(GL_MODELVIEW_MATRIX, &m[0][0]);
    glPopMatrix();
    // The default environment outlives this test, so its camera is put back for the ones that
    // follow.
    e->spherex = e->spherey = e->spherez = e->planarx = e->planary = e->planarz = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(m[i][j], i == j ? 1.0f : 0.0f, 1e-5f);
}

}  // namespace
