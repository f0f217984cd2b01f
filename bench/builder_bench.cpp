// One KaleonBuilder frame (every panel over the turning sky, the inspector showing a Caption),
// headless, beside a baseline in the same run: the labels and panels that frame drew, drawn again
// with plain GL and FTGL calls from a record of each one's matrix, colours, size and text. The
// baseline leaves out the sky, the pick pass, the behaviors and the layout, and draws lozenges as
// plain quads: the difference is what the builder costs beyond putting its pixels on the screen.
// The renderer is warmed up first, and the two variants alternate over several rounds so that
// their order cannot decide the ratio.
#include <Builder.h>
#include <ClassTree.h>
#include <ConstructTree.h>

#include "Constructs/Label/Label.h"
#include "Constructs/Panel/Panel.h"

#include <kaleon/Kaleon.h>
#include <benchmark/benchmark.h>

#include <FTGL/ftgl.h>
#include <GL/gl.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// One label or panel as the builder's frame drew it.
struct Drawn {
    std::array<float, 16> matrix;
    bool label;
    std::string text;  // a label's
    std::string font;  // its font file
    float scale;       // a label's size over the font's 12 units
    GLcolor colour[4]; // a label's in [0]; a panel's corners
    float width, height;
};

std::vector<Drawn> drawn;
std::array<float, 16> projection;
bool recording;
std::map<std::string, std::unique_ptr<FTPolygonFont>> fonts;

std::array<float, 16> current(GLenum which) {
    std::array<float, 16> m;
    glGetFloatv(which, m.data());
    return m;
}

using DrawImp = void (*)(id, SEL, int);
std::map<Class, DrawImp> originals;

void recordingDraw(id self, SEL sel, int pass) {
    if (recording && pass == kaleon::RenderPass) {
        Drawn d{current(GL_MODELVIEW_MATRIX), false, {}, {}, 1, {}, 0, 0};
        if (send(self, isKindOfClass_, objc_getClass("Label"))) {
            auto* l = static_cast<Label*>(self);
            const char* text = send(l, asciistring_);
            d.label = true;
            d.text = text ? text : "";
            d.font = l->font ? l->font->fontName : "";
            d.scale = float(l->size) / 12.0f;
            d.colour[0] = {l->red, l->green, l->blue, 1};
        } else {
            auto* p = static_cast<Panel*>(self);
            for (int i = 0; i < 4; ++i) d.colour[i] = p->color[i];
            d.width = p->width;
            d.height = p->height;
        }
        drawn.push_back(d);
    }
    // The replaced method of the nearest class up the receiver's chain.
    for (Class c = object_getClass(self); c; c = c->superclass)
        if (auto found = originals.find(c); found != originals.end()) return found->second(self, sel, pass);
}

// The builder started headless on the build's repository, a Caption built and selected, and a
// frame's labels and panels recorded; the renderer warmed up by frames of both variants.
bool start() {
    static bool ready = []() -> bool {
        auto fail = [](const char* why) {
            std::fprintf(stderr, "builder_bench: %s\n", why);
            return false;
        };
        if (!std::getenv("KALEON_DISPLAY")) setenv("KALEON_DISPLAY", "headless", 1);
        setenv("KALEON_REPOSITORY", KALEON_BUILD_REPOSITORY, 1);
        unsetenv("KALEON_SNAPSHOT");
        unsetenv("KALEON_BUILDER_TRACE");
        initKaleon();
        SetUpBuilder();
        if (!kaleon::HasContext()) return fail("no rendering context");
        auto* captionClass = send(TheClassTree, ChildPresent_, objc_getClass("Caption"));
        if (!captionClass) return fail("no Caption in the class tree");
        send(captionClass, instantiate_);
        Construct* caption = nullptr;
        for (Construct* n = TheConstructTree ? TheConstructTree->childConstruct : nullptr; n; n = n->siblingConstruct)
            caption = static_cast<ConstructTree*>(n)->theConstruct;
        if (!caption) return fail("no Caption was built");
        SelectConstruct(caption);
        for (int i = 0; i < 30; ++i) RunFrame();

        // Each class's own Draw: is recorded (Lozenge draws itself, not through Panel's).
        std::vector<std::pair<Method, IMP>> replaced;
        for (const char* name : {"Label", "Panel", "Lozenge"}) {
            Class cls = objc_getClass(name);
            Method m = cls ? class_getInstanceMethod(cls, Draw_.sel) : nullptr;
            if (!m) return fail("a class to record has no Draw:");
            IMP old = method_setImplementation(m, reinterpret_cast<IMP>(&recordingDraw));
            originals[cls] = reinterpret_cast<DrawImp>(old);
            replaced.emplace_back(m, old);
        }
        recording = true;
        RunFrame();
        recording = false;
        for (auto& [m, old] : replaced) method_setImplementation(m, old);
        projection = current(GL_PROJECTION_MATRIX);
        for (const Drawn& d : drawn)
            if (d.label && !fonts.count(d.font)) {
                auto f = std::make_unique<FTPolygonFont>(d.font.c_str());
                if (f->Error()) return fail("FTGL did not open a label's font");
                f->FaceSize(12, 72);
                fonts[d.font] = std::move(f);
            }
        return drawn.empty() ? fail("the frame drew no label or panel") : true;
    }();
    return ready;
}

void drawBaseline() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(projection.data());
    glMatrixMode(GL_MODELVIEW);
    for (const Drawn& d : drawn) {
        glLoadMatrixf(d.matrix.data());
        if (d.label) {
            glColor3f(d.colour[0].r, d.colour[0].g, d.colour[0].b);
            glScalef(d.scale, d.scale, d.scale);
            fonts[d.font]->Render(d.text.c_str());
        } else {
            const float corners[4][2] = {{0, 0}, {d.width, 0}, {d.width, d.height}, {0, d.height}};
            glBegin(GL_QUADS);
            for (int i = 0; i < 4; ++i) {
                glColor4f(d.colour[i].r, d.colour[i].g, d.colour[i].b, d.colour[i].a);
                glVertex3f(corners[i][0], corners[i][1], 0);
            }
            glEnd();
        }
    }
    kaleon::SwapBuffers();
}

void counters(benchmark::State& state) {
    int labels = 0;
    for (const Drawn& d : drawn) labels += d.label;
    state.counters["labels"] = labels;
    state.counters["panels"] = double(drawn.size()) - labels;
}

void BM_BuilderFrame(benchmark::State& state) {
    if (!start()) return state.SkipWithError("the builder did not start headless");
    for (auto _ : state) {
        RunFrame();
        glFinish();
    }
    counters(state);
}

void BM_PlainGLAndFTGL(benchmark::State& state) {
    if (!start()) return state.SkipWithError("the builder did not start headless");
    for (auto _ : state) {
        drawBaseline();
        glFinish();
    }
    counters(state);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (start())  // warm-up: glyph lists, textures and caches of both variants
        for (int i = 0; i < 20; ++i) {
            RunFrame();
            drawBaseline();
        }
    for (int round = 1; round <= 3; ++round) {
        benchmark::RegisterBenchmark(("BuilderFrame/round" + std::to_string(round)).c_str(), BM_BuilderFrame)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("PlainGLAndFTGL/round" + std::to_string(round)).c_str(), BM_PlainGLAndFTGL)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
