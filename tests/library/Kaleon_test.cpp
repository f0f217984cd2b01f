#include <kaleon/Kaleon.h>
#include <support/Frame.h>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using kaleon::Hook;
using kaleon::test::HookOverride;

namespace {

std::vector<std::string> steps;

bool isIdentity(GLenum which) {
    GLfloat m[16];
    glGetFloatv(which, m);
    for (int i = 0; i < 16; ++i)
        if (m[i] != (i % 5 == 0 ? 1.0f : 0.0f)) return false;
    return true;
}

GLint integer(GLenum which) {
    GLint v = 0;
    glGetIntegerv(which, &v);
    return v;
}

// Whether another thread could take ThreadLock right now.
bool lockFreeForOthers() {
    bool taken = false;
    std::thread([&] {
        taken = send(ThreadLock, tryLock_);
        if (taken) send(ThreadLock, unlock_);
    }).join();
    return taken;
}

class Frame : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kaleon::test::startHeadless(); }
    void SetUp() override {
        ASSERT_TRUE(kaleon::HasContext()) << "no headless OpenGL context";
        steps.clear();
    }
};

TEST(ThreadLock, IsARecursiveLockBeforeInitKaleon) {
    // (Run on its own, as CTest runs it, this case never starts the library.)
    ASSERT_NE(ThreadLock, nullptr);
    EXPECT_TRUE(send(ThreadLock, isKindOfClass_, kaleon::classOf<NSRecursiveLock>()));
    send(ThreadLock, lock_);
    EXPECT_TRUE(send(ThreadLock, tryLock_));
    send(ThreadLock, unlock_);
    send(ThreadLock, unlock_);
}

// Every step of the frame in order, each under the matrix state the frame promises, the scene
// steps under ThreadLock.
TEST_F(Frame, StepsRunInOrderUnderTheLock) {
    HookOverride timers(Hook::IncrementTimers, [] { steps.push_back(lockFreeForOthers() ? "timers unlocked" : "timers"); });
    HookOverride organize(Hook::OrganizeWorld, [] { steps.push_back(lockFreeForOthers() ? "organize unlocked" : "organize"); });
    HookOverride clear(Hook::EnvironmentClear, [] { steps.push_back("clear"); });
    HookOverride projection(Hook::EnvironmentProjection, [] {
        bool ok = integer(GL_MATRIX_MODE) == GL_PROJECTION && isIdentity(GL_PROJECTION_MATRIX);
        steps.push_back(ok ? "projection" : "projection: not identity");
        glOrtho(-2, 2, -2, 2, -2, 2);
    });
    HookOverride draw(Hook::EnvironmentDraw, [] {
        bool ok = integer(GL_MATRIX_MODE) == GL_MODELVIEW && isIdentity(GL_MODELVIEW_MATRIX);
        steps.push_back(ok ? "camera" : "camera: not identity");
        glTranslatef(0, 0, -1);
    });
    HookOverride world(Hook::DrawWorld, [] {
        bool pushed = integer(GL_MODELVIEW_STACK_DEPTH) == 2 && !isIdentity(GL_PROJECTION_MATRIX);
        steps.push_back(pushed ? "world" : "world: matrix not pushed");
        glScalef(5, 5, 5);
    });
    HookOverride overlays(Hook::DrawAbstractions, [] {
        GLfloat m[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, m);
        bool clean = integer(GL_MODELVIEW_STACK_DEPTH) == 2 && m[0] == 1 && m[14] == -1;  // camera kept, world's scale gone
        steps.push_back(clean ? "overlays" : "overlays: world's matrix leaked");
        steps.push_back(lockFreeForOthers() ? "overlays unlocked" : "locked");
    });

    RunFrame();

    std::vector<std::string> expected{"timers", "organize", "clear", "projection", "camera", "world", "overlays", "locked"};
    EXPECT_EQ(steps, expected);
    EXPECT_TRUE(lockFreeForOthers()) << "ThreadLock still held after the frame";
    EXPECT_EQ(integer(GL_MODELVIEW_STACK_DEPTH), 1);
}

// An empty world under an environment that clears: the whole frame shows the clear colour.
TEST_F(Frame, EmptyWorldFrameIsCleared) {
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    HookOverride clear(Hook::EnvironmentClear, [] {
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    });
    HookOverride world(Hook::DrawWorld, nullptr);
    RunFrame();
    glClearColor(0, 0, 0, 0);

    std::vector<unsigned char> px(static_cast<size_t>(winx) * winy * 4);
    glReadPixels(0, 0, winx, winy, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    size_t wrong = 0;
    for (size_t i = 0; i < px.size(); i += 4) wrong += !(px[i] == 0 && px[i + 1] == 0 && px[i + 2] == 255);
    EXPECT_EQ(wrong, 0u) << "pixels not cleared by the frame";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Without a current environment the scene is drawn with identity matrices, whatever the last
// frame left behind.
TEST_F(Frame, NoEnvironmentDrawsWithIdentityMatrices) {
    HookOverride clear(Hook::EnvironmentClear, nullptr);
    HookOverride projection(Hook::EnvironmentProjection, nullptr);
    HookOverride draw(Hook::EnvironmentDraw, nullptr);
    HookOverride world(Hook::DrawWorld, [] {
        steps.push_back(isIdentity(GL_PROJECTION_MATRIX) ? "projection identity" : "projection not identity");
        steps.push_back(isIdentity(GL_MODELVIEW_MATRIX) ? "model-view identity" : "model-view not identity");
    });
    glMatrixMode(GL_PROJECTION);
    glOrtho(-3, 3, -3, 3, -3, 3);
    glMatrixMode(GL_MODELVIEW);
    glTranslatef(1, 2, 3);

    RunFrame();
    EXPECT_EQ(steps, (std::vector<std::string>{"projection identity", "model-view identity"}));
}

// Objects that count their deallocations.
struct Counted : NSObject {
    KALEON_OBJECT(Counted, NSObject);
    static inline int deallocs;
    void dealloc() {
        ++deallocs;
        sendSuper<Counted>(this, dealloc_);
    }
};
KALEON_CLASS(Counted) { cls.method<&Counted::dealloc>(dealloc_); }

NSAutoreleasePool* replacedPool;

// Code that ends the frame's pool early and puts a fresh one in its place: the first pool is
// released once, the replacement at the frame's end, and `pool` is back to what it was.
TEST_F(Frame, PoolReplacedDuringFrameIsReleasedOnce) {
    Counted::deallocs = 0;
    NSAutoreleasePool* before = pool;
    Counted* setUpObject = kaleon::make<Counted>();
    send(setUpObject, autorelease_);  // belongs to the pool in place before the frame
    int64_t poolsAlive = kaleon::classOf<NSAutoreleasePool>()->liveInstances;

    HookOverride organize(Hook::OrganizeWorld, [] {
        send(kaleon::make<Counted>(), autorelease_);
        send(pool, release_);
        steps.push_back(Counted::deallocs == 1 ? "first pool released" : "first pool kept its object");
        pool = kaleon::make<NSAutoreleasePool>();
        replacedPool = pool;
        send(kaleon::make<Counted>(), autorelease_);
    });
    RunFrame();

    EXPECT_EQ(steps, std::vector<std::string>{"first pool released"});
    EXPECT_EQ(Counted::deallocs, 2) << "the replacement pool's object was not released at the frame's end";
    EXPECT_EQ(pool, before);
    EXPECT_EQ(kaleon::classOf<NSAutoreleasePool>()->liveInstances, poolsAlive);
    EXPECT_EQ(NSAutoreleasePool::current(), before);

    // The pool in place before the frame still holds its object and releases it itself.
    if (before) {
        send(pool, release_);
        EXPECT_EQ(Counted::deallocs, 3);
        pool = kaleon::make<NSAutoreleasePool>();
    } else {
        send(setUpObject, release_);
    }
}

// The pointer relative to the centre of the content area, up positive, not clamped.
struct CursorCase {
    Rect bounds;
    int x, y;      // pointer in screen coordinates
    int16_t v, h;  // expected OSCursor
};

TEST_F(Frame, OSCursorFromThePointer) {
    const CursorCase cases[] = {
        {{60, 20, 760, 720}, 10, 410, 0, -360},      // 10 pixels left of a 700-wide area
        {{60, 20, 760, 720}, 370, 410, 0, 0},        // the centre
        {{60, 20, 760, 720}, 370, 60, 350, 0},       // the top edge
        {{60, 20, 760, 720}, 2000, 1000, -590, 1630},  // far outside: not clamped
        {{0, 0, 501, 701}, 0, 0, 250, -350},         // odd sizes: integer halves
        {{0, 0, 501, 701}, 700, 500, -250, 350},
        {{10, 10, 13, 13}, 10, 10, 1, -1},           // a 3 x 3 area
    };
    for (const CursorCase& c : cases) {
        SetWindowBounds(c.bounds);
        kaleon::SetHeadlessPointer(c.x, c.y);
        RunFrame();
        EXPECT_EQ(OSCursor.v, c.v) << "pointer " << c.x << "," << c.y << " in a " << winx << " x " << winy << " area";
        EXPECT_EQ(OSCursor.h, c.h) << "pointer " << c.x << "," << c.y << " in a " << winx << " x " << winy << " area";
    }
    SetWindowBounds(Rect{60, 20, 760, 720});
}

}  // namespace
