// The organize and draw walks and the pick pass over 1,000, 10,000 and 100,000 constructs, each
// beside a plain OpenGL loop that draws the same quads with the same matrix calls from a plain
// array, in the same run (headless unless KALEON_DISPLAY says otherwise). Every scene is warmed
// up with 20 frames (Mesa's software renderer needs them to settle); then plain and walk frames
// alternate, and the counters give the median frame time of each and the ratio of the medians
// (ours over plain).
#include <kaleon/Kaleon.h>
#include <benchmark/benchmark.h>

#include "Measuring.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace {

// A unit quad, as a widget would draw itself.
struct BenchQuad : Construct {
    KALEON_OBJECT(BenchQuad, Construct);
    float shade;

    void Draw(int) {
        glColor3f(shade, shade, 1.0f);
        glBegin(GL_QUADS);
        glVertex3f(-0.5f, -0.5f, 0.0f);
        glVertex3f(0.5f, -0.5f, 0.0f);
        glVertex3f(0.5f, 0.5f, 0.0f);
        glVertex3f(-0.5f, 0.5f, 0.0f);
        glEnd();
    }
};

}  // namespace

KALEON_CLASS(BenchQuad) {
    cls.ivar("shade", &BenchQuad::shade).method<&BenchQuad::Draw>(Draw_);
}

namespace {

// The same scene as plain data: a node's transform, colour and children (indices).
struct PlainNode {
    float posx, posy, posz, thetax, thetay, thetaz, thetaposx, thetaposy, thetaposz, scalex, scaley, scalez;
    float shade;
    std::vector<int> children;
};

struct SceneData {
    Construct* root;
    std::vector<Construct*> all;  // every construct, for naming before a pick pass
    std::vector<PlainNode> plain;
};

void start() {
    static bool started = [] {
        if (!getenv("KALEON_DISPLAY")) setenv("KALEON_DISPLAY", "headless", 1);
        initKaleon();
        return true;
    }();
    (void)started;
}

BenchQuad* makeQuad(float x, float y, float z, float turn, float swing, float scale, float shade) {
    BenchQuad* q = kaleon::make<BenchQuad>();
    send(q, posx_posy_posz_, x, y, z);
    q->thetaz = turn;
    q->thetaposy = swing;
    q->scalex = q->scaley = q->scalez = scale;
    q->shade = shade;
    return q;
}

PlainNode plainOf(const Construct* c, float shade) {
    return {c->posx,      c->posy,      c->posz,      c->thetax, c->thetay, c->thetaz, c->thetaposx,
            c->thetaposy, c->thetaposz, c->scalex,    c->scaley, c->scalez, shade,     {}};
}

// n constructs: a root quad holding n / 10 groups laid out on a grid, each a quad with 9 small
// turned quads around it.
SceneData* scene(int n) {
    static std::map<int, SceneData*> built;
    if (SceneData* s = built[n]) return s;
    auto* s = new SceneData;
    s->root = makeQuad(0, 0, -100, 0, 0, 1, 0.2f);
    s->all.push_back(s->root);
    s->plain.push_back(plainOf(s->root, 0.2f));
    int groups = n / 10;
    int side = static_cast<int>(std::ceil(std::sqrt(groups)));
    float step = 160.0f / side;
    for (int g = 0; g < groups; ++g) {
        float x = -80 + step * (g % side + 0.5f), y = -80 + step * (g / side + 0.5f);
        BenchQuad* group = makeQuad(x, y, 0, 15, 5, step / 4, 0.5f);
        send(s->root, AddChild_, group);
        s->all.push_back(group);
        int groupIndex = static_cast<int>(s->plain.size());
        s->plain.push_back(plainOf(group, 0.5f));
        s->plain[0].children.push_back(groupIndex);
        for (int k = 0; k < 9; ++k) {
            float a = k * 40.0f * 3.14159265f / 180.0f;
            BenchQuad* leaf = makeQuad(1.5f * std::cos(a), 1.5f * std::sin(a), 0.1f, k * 40.0f, 0, 0.4f, 0.8f);
            send(group, AddChild_, leaf);
            s->all.push_back(leaf);
            s->plain[groupIndex].children.push_back(static_cast<int>(s->plain.size()));
            s->plain.push_back(plainOf(leaf, 0.8f));
        }
    }
    built[n] = s;
    return s;
}

// The frame set-up both sides share: clear, projection and camera of the default environment.
void beginFrame() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(90.0, 1.0, 20.0, 800.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRotatef(0, 1, 0, 0), glRotatef(0, 0, 1, 0), glRotatef(0, 0, 0, 1), glTranslatef(0, 0, 0);
}

void plainTransform(const PlainNode& p) {
    glRotatef(p.thetaposx, 1, 0, 0);
    glRotatef(p.thetaposy, 0, 1, 0);
    glRotatef(p.thetaposz, 0, 0, 1);
    glTranslatef(p.posx, p.posy, p.posz);
    glRotatef(p.thetax, 1, 0, 0);
    glRotatef(p.thetay, 0, 1, 0);
    glRotatef(p.thetaz, 0, 0, 1);
    glScalef(p.scalex, p.scaley, p.scalez);
}

void plainQuad(float shade) {
    glColor3f(shade, shade, 1.0f);
    glBegin(GL_QUADS);
    glVertex3f(-0.5f, -0.5f, 0.0f);
    glVertex3f(0.5f, -0.5f, 0.0f);
    glVertex3f(0.5f, 0.5f, 0.0f);
    glVertex3f(-0.5f, 0.5f, 0.0f);
    glEnd();
}

// The plain loop: the calls of the draw walk, for a scene kept in an array. name < 0: render.
void plainDraw(const std::vector<PlainNode>& nodes, int i, GLuint* name) {
    const PlainNode& p = nodes[i];
    if (name) glLoadName(++*name);
    plainTransform(p);
    glPushMatrix();
    plainQuad(p.shade);
    glPopMatrix();
    for (int c : p.children) {
        glPushMatrix();
        plainDraw(nodes, c, name);
        glPopMatrix();
    }
}

void warmUp(SceneData* s) {
    for (int i = 0; i < 20; ++i) {
        beginFrame();
        glPushMatrix();
        send(s->root, DrawAll_, kaleon::RenderPass);
        glPopMatrix();
        glFinish();
    }
}

// One frame of each kind, ours and the plain loop's.
void plainDrawFrame(SceneData* s) {
    beginFrame();
    glPushMatrix();
    plainDraw(s->plain, 0, nullptr);
    glPopMatrix();
    glFinish();
}

void drawWalkFrame(SceneData* s) {
    beginFrame();
    glPushMatrix();
    send(s->root, DrawAll_, kaleon::RenderPass);
    glPopMatrix();
    glFinish();
}

void organizeAndDrawFrame(SceneData* s) {
    send(s->root, OrganizeAll_);
    drawWalkFrame(s);
}

void organizeOnly(SceneData* s) { send(s->root, OrganizeAll_); }

unsigned int hitBuffer[512];

void plainPick(SceneData* s) {
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    glSelectBuffer(512, hitBuffer);
    glRenderMode(GL_SELECT);
    glInitNames();
    glPushName(0);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    gluPickMatrix(winx / 2.0f, winy / 2.0f, 1, 1, viewport);
    gluPerspective(90.0, 1.0, 20.0, 800.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRotatef(0, 1, 0, 0), glRotatef(0, 0, 1, 0), glRotatef(0, 0, 0, 1), glTranslatef(0, 0, 0);
    GLuint name = 0;
    glPushMatrix();
    plainDraw(s->plain, 0, &name);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    benchmark::DoNotOptimize(glRenderMode(GL_RENDER));
}

void pickPass(SceneData* s) {
    int name = 0;
    for (Construct* c : s->all) c->eventFlag = ++name;
    Selection(0, 0, 1, 1, hitBuffer, 512);
    glPushMatrix();
    send(s->root, DrawAll_, kaleon::PickPass);
    glPopMatrix();
    benchmark::DoNotOptimize(SelectionCleanup());
}

using bench::median;
using bench::Times;

Times timesOf(void (*frame)(SceneData*), SceneData* s) {
    return bench::timed([&] { frame(s); });
}

// Rounds of one plain frame and one of ours, alternating which goes first, so that both see the
// same machine; reports the medians of wall and processor time and the ratios of the medians
// (ours over plain). On a loaded machine the processor-time ratio is the steadier one.
void compare(benchmark::State& state, void (*plain)(SceneData*), void (*ours)(SceneData*)) {
    start();
    SceneData* s = scene(static_cast<int>(state.range(0)));
    warmUp(s);
    int rounds = s->all.size() > 50000 ? 15 : s->all.size() > 5000 ? 41 : 121;
    std::vector<double> plainWall, ourWall, plainCpu, ourCpu;
    auto record = [](Times t, std::vector<double>& wall, std::vector<double>& cpu) {
        wall.push_back(t.wall);
        cpu.push_back(t.process);  // every thread of the process, Mesa's too
    };
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            if (r % 2) {
                record(timesOf(plain, s), plainWall, plainCpu);
                record(timesOf(ours, s), ourWall, ourCpu);
            } else {
                record(timesOf(ours, s), ourWall, ourCpu);
                record(timesOf(plain, s), plainWall, plainCpu);
            }
        }
    }
    state.counters["constructs"] = static_cast<double>(s->all.size());
    state.counters["plain_ms"] = median(plainWall);
    state.counters["ours_ms"] = median(ourWall);
    state.counters["ratio"] = median(ourWall) / median(plainWall);
    state.counters["cpu_ratio"] = median(ourCpu) / median(plainCpu);
}

void BM_DrawWalk(benchmark::State& state) { compare(state, plainDrawFrame, drawWalkFrame); }
void BM_OrganizeAndDraw(benchmark::State& state) { compare(state, plainDrawFrame, organizeAndDrawFrame); }
void BM_PickPass(benchmark::State& state) { compare(state, plainPick, pickPass); }

// The organize walk alone (no behaviors): the cost of visiting the constructs.
void BM_OrganizeWalk(benchmark::State& state) {
    start();
    SceneData* s = scene(static_cast<int>(state.range(0)));
    for (auto _ : state) organizeOnly(s);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int n : {1000, 10000, 100000}) {
        for (auto [name, fn] : {std::pair{"BM_DrawWalk", &BM_DrawWalk}, std::pair{"BM_OrganizeAndDraw", &BM_OrganizeAndDraw},
                                std::pair{"BM_PickPass", &BM_PickPass}})
            benchmark::RegisterBenchmark(name, fn)->Arg(n)->Iterations(1)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_OrganizeWalk", &BM_OrganizeWalk)->Arg(n)->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
