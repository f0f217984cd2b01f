// The render pass's draw batch: the same picture as constructs drawn one by one, and batching only
// where nothing can tell.
#include "SceneFixture.h"

#include <kaleon/scene/DrawBatch.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

int openDraws;  // TestFan draws that found the batch open

// Eight translucent rim vertices around the origin, radius size, each of its own colour; it
// batches. With untextured set it turns texturing off first, as a Lozenge does.
struct TestFan : Construct {
    KALEON_OBJECT(TestFan, Construct);
    float size, shade;
    int untextured;

    void Draw(int) {
        if (untextured) glDisable(GL_TEXTURE_2D);
        float modelView[4][4];
        glGetFloatv(GL_MODELVIEW_MATRIX, &modelView[0][0]);
        kaleon::BatchVertex fan[10];
        fan[0] = {0, 0, 0, {shade, 1 - shade, 0.5f, 0.7f}};
        for (int i = 0; i <= 8; ++i) {
            double t = (i % 8) * M_PI / 4;
            float hue = static_cast<float>(i % 8) / 7;
            fan[i + 1] = {size * float(std::cos(t)), size * float(std::sin(t)), 0, {hue, shade, 1 - hue, 0.6f}};
        }
        openDraws += kaleon::DrawBatchOpen();
        kaleon::DrawTriangleFan(modelView, fan, 10);
    }
};

// A fan that adds a square of its own in immediate mode: its Draw: is not the one that batches.
struct TestFanWithSquare : TestFan {
    KALEON_OBJECT(TestFanWithSquare, TestFan);
    void Draw(int pass) {
        TestFan::Draw(pass);
        glColor3f(1, 1, 1);
        glRectf(-2, -2, 2, 2);
    }
};

// Keeps its children above its own y = 0 with a clip plane set in its DrawAll:, as the builder's
// scroll area does.
struct TestClip : Construct {
    KALEON_OBJECT(TestClip, Construct);
    void DrawAll(int pass) {
        kaleon::applyLocalTransform(this);
        glPushAttrib(GL_ENABLE_BIT);
        const double above[] = {0, 1, 0, 0};
        glClipPlane(GL_CLIP_PLANE0, above);
        glEnable(GL_CLIP_PLANE0);
        for (Construct* c = childConstruct; c; c = c->siblingConstruct) {
            glPushMatrix();
            send(c, DrawAll_, pass);
            glPopMatrix();
        }
        glPopAttrib();
    }
};

}  // namespace

KALEON_CLASS(TestFan) {
    cls.ivar("size", &TestFan::size)
        .ivar("shade", &TestFan::shade)
        .ivar("untextured", &TestFan::untextured)
        .method<&TestFan::Draw>(Draw_)
        .method<&TestFan::Draw>(DrawInBatch_);
}
KALEON_CLASS(TestFanWithSquare) { cls.method<&TestFanWithSquare::Draw>(Draw_); }
KALEON_CLASS(TestClip) { cls.method<&TestClip::DrawAll>(DrawAll_); }

namespace {

TestFan* fan(float x, float y, float size, float shade) {
    TestFan* f = kaleon::make<TestFan>();
    f->posx = x, f->posy = y, f->size = size, f->shade = shade;
    return f;
}

// At depth 100 the default environment shows 3.5 pixels per unit.
constexpr int px(float units) { return static_cast<int>(units * 3.5f); }

class DrawBatch : public Scene {
protected:
    void TearDown() override {
        kaleon::SetDrawBatching(true);
        Scene::TearDown();
    }
    std::vector<unsigned char> frameWithBatching(bool on) {
        kaleon::SetDrawBatching(on);
        drawFrame();
        return kaleon::test::lastFrame();
    }
};

// Overlapping translucent fans turned, swung and scaled, an opaque square drawn in immediate mode
// between them, a fan behind others drawn after them, and fans across a clip plane set by a
// parent's own DrawAll:.
TEST_F(DrawBatch, ABatchedFrameIsTheFrameDrawnConstructByConstruct) {
    Construct* root = kaleon::make<Construct>();
    root->posz = -100;
    for (int i = 0; i < 20; ++i) {
        TestFan* f = fan(float(i % 5) * 14 - 28, float(i / 5) * 14 - 10, 11, float(i) / 19);
        f->thetaz = float(i) * 17, f->thetaposy = float(i % 3) * 10, f->scalex = 1 + float(i % 4) * 0.2f;
        send(root, AddChild_, static_cast<Construct*>(f));
        if (i == 9) send(root, AddChild_, static_cast<Construct*>(quad(1, 1, 1, 8)));  // over fans 0-9, under 10-19
    }
    TestFan* behind = fan(-28, 18, 12, 0.5f);
    behind->posz = -20;  // drawn last, hidden where the fans in front are
    send(root, AddChild_, static_cast<Construct*>(behind));
    TestClip* clip = kaleon::make<TestClip>();
    clip->posy = -50;
    for (int i = 0; i < 3; ++i) send(clip, AddChild_, static_cast<Construct*>(fan(float(i) * 20 - 20, 0, 9, 0.3f)));
    send(root, AddChild_, static_cast<Construct*>(clip));
    send(world, AddChild_, root);

    openDraws = 0;
    std::vector<unsigned char> batched = frameWithBatching(true);
    EXPECT_EQ(openDraws, 24) << "every fan in the batch";
    EXPECT_EQ(pixel(0, px(-50) - px(4)), black) << "the clip plane holds for batched children";
    EXPECT_NE(pixel(0, px(-50) + px(4)), black);
    openDraws = 0;
    std::vector<unsigned char> oneByOne = frameWithBatching(false);
    EXPECT_EQ(openDraws, 0);
    int apart = 0;
    for (size_t i = 0; i < batched.size(); ++i) apart += batched[i] != oneByOne[i];
    EXPECT_EQ(apart, 0) << "colour values that differ";
}

// The batch opens only in the render pass of a walk, for a class whose own Draw: batches, in
// render mode, outside display lists, with texturing and lighting off.
TEST_F(DrawBatch, OpensOnlyWhereImmediateModeWouldDrawTheSame) {
    TestFan* alone = fan(0, 0, 10, 0.5f);
    alone->posz = -100;
    send(world, AddChild_, static_cast<Construct*>(alone));
    drawFrame();  // the environment's projection and camera, kept for the walks below
    auto walkWith = [](GLenum capability) {
        return [capability] {
            glEnable(capability);
            send(world, DrawAll_, kaleon::RenderPass);
            glDisable(capability);
        };
    };
    std::vector<GLfloat> feedback(1 << 12);
    struct Case {
        std::string what;
        std::function<void()> draw;
        int open;
    };
    const Case cases[] = {
        {"the world's render pass", [] { send(world, DrawAll_, kaleon::RenderPass); }, 1},
        {"a subtree's own DrawAll:",
         [alone] {
             glPushMatrix();
             send(alone, DrawAll_, kaleon::RenderPass);
             glPopMatrix();
         },
         1},
        {"Draw: sent outside a walk", [alone] { send(alone, Draw_, kaleon::RenderPass); }, 0},
        {"texturing on", walkWith(GL_TEXTURE_2D), 0},
        {"lighting on", walkWith(GL_LIGHTING), 0},
        {"feedback mode",
         [&feedback] {
             glFeedbackBuffer(GLsizei(feedback.size()), GL_2D, feedback.data());
             glRenderMode(GL_FEEDBACK);
             send(world, DrawAll_, kaleon::RenderPass);
             EXPECT_GT(glRenderMode(GL_RENDER), 0) << "drawn into the feedback buffer";
         },
         0},
        {"a display list compiled",
         [] {
             GLuint list = glGenLists(1);
             glNewList(list, GL_COMPILE);
             send(world, DrawAll_, kaleon::RenderPass);
             glEndList();
             glDeleteLists(list, 1);
         },
         0},
        {"batching off",
         [] {
             kaleon::SetDrawBatching(false);
             send(world, DrawAll_, kaleon::RenderPass);
             kaleon::SetDrawBatching(true);
         },
         0},
    };
    for (const Case& k : cases) {
        openDraws = 0;
        k.draw();
        EXPECT_EQ(openDraws, k.open) << k.what;
    }

    // Texturing left on by what came before, turned off by the second fan for itself.
    TestFan* untextured = fan(5, 0, 10, 0.5f);
    untextured->posz = -100, untextured->untextured = 1;
    send(world, AddChild_, static_cast<Construct*>(untextured));
    openDraws = 0;
    glEnable(GL_TEXTURE_2D);
    send(world, DrawAll_, kaleon::RenderPass);
    EXPECT_EQ(openDraws, 1) << "the second fan in the batch";
    send(untextured, release_);

    openDraws = 0;
    alone->eventFlag = 6;
    EXPECT_EQ(names(pick(0, 0)), std::vector<unsigned>{6}) << "picked as before";
    EXPECT_EQ(openDraws, 0) << "the pick pass";

    // A subclass with a Draw: of its own draws at once, the batched fan of its superclass included.
    send(alone, UnhookSelf_);
    send(alone, release_);
    TestFanWithSquare* own = kaleon::make<TestFanWithSquare>();
    own->size = 10, own->posz = -100;
    send(world, AddChild_, static_cast<Construct*>(own));
    openDraws = 0;
    drawFrame();
    EXPECT_EQ(openDraws, 0);
    EXPECT_EQ(pixel(0, 0), (Rgb{255, 255, 255})) << "its square over its fan";
}

}  // namespace
