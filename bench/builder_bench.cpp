// One KaleonBuilder frame (every panel over the turning sky, the inspector showing a Caption),
// headless, beside a baseline in the same run: the labels and panels that frame drew, drawn again
// with plain GL and FTGL calls from a record of each one's matrix, colours, size and text. The
// baseline leaves out the sky, the pick pass, the behaviors and the layout, and draws lozenges as
// plain quads: the difference is what the builder costs beyond putting its pixels on the screen.
// The renderer is warmed up first, and the two variants alternate over several rounds so that
// their order cannot decide the ratio.
//
// Both are timed with multisampling off (KALEON_SAMPLES=1) and with the setting in force (4 samples
// by default). The display takes the setting when it is made, so each round of each setting runs
// in a process of its own, forked from this one before it draws anything. Each setting's process
// of the first round also measures the picture's quality: the builder's frame, the sky held still,
// against the same frame drawn at 4 x 4 times the pixels and averaged down, as PSNR over the RGB
// channels; every frame is compared with the references of both settings.
#include <Builder.h>
#include <ClassTree.h>
#include <ConstructTree.h>

#include "Constructs/Label/Label.h"
#include "Constructs/Panel/Panel.h"

#include "Measuring.h"

#include <kaleon/Kaleon.h>
#include <benchmark/benchmark.h>

#include <FTGL/ftgl.h>
#include <GL/gl.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
        {
            bench::Quiet quiet;  // the modules' load lines
            initKaleon();
            SetUpBuilder();
        }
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

// [Quality] -------------------------------------------------------------------------------------

using Pixels = std::vector<unsigned char>;  // RGB rows from the bottom

// The builder's frame at w x h pixels, read resolved before its swap; the pointer kept out of the window so
// that no entry is highlighted at one size and not at the other.
Pixels frameAt(int w, int h) {
    SetWindowBounds(Rect{60, 20, static_cast<int16_t>(60 + h), static_cast<int16_t>(20 + w)});
    kaleon::SetHeadlessPointer(windowrect.left - 50, windowrect.top - 50);
    for (int i = 0; i < 3; ++i) RunFrame();
    static Pixels read;
    kaleon::HookFunction old = kaleon::SetHook(kaleon::Hook::DrawAbstractions, [] { read = kaleon::ReadFramePixels(); });
    RunFrame();
    kaleon::SetHook(kaleon::Hook::DrawAbstractions, old);
    return std::move(read);
}

// Each block of factor x factor pixels averaged into one.
Pixels scaledDown(const Pixels& big, int w, int h, int factor) {
    Pixels out(static_cast<size_t>(w) * h * 3);
    int bigW = w * factor;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = 0; dy < factor; ++dy)
                    for (int dx = 0; dx < factor; ++dx)
                        sum += big[(static_cast<size_t>(y * factor + dy) * bigW + x * factor + dx) * 3 + c];
                out[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<unsigned char>((sum + factor * factor / 2) / (factor * factor));
            }
    return out;
}

double psnr(const Pixels& a, const Pixels& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double squares = 0;
    for (size_t i = 0; i < a.size(); ++i) squares += double(a[i] - b[i]) * double(a[i] - b[i]);
    double mse = squares / double(a.size());
    return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

constexpr int kWidth = 1000, kHeight = 700, kReferenceFactor = 4;

// Writes the builder's frame and its reference (drawn 4 x 4 times as large, averaged down) to
// `<stem>.frame` and `<stem>.reference`, the sky held still at one angle.
bool writeQualityFrames(const std::string& stem) {
    Environment* sky = kaleon::currentEnvironment;
    Ivar turn = sky ? class_getInstanceVariable(sky->isa, "sphereorientationy") : nullptr;
    if (!turn) return false;
    auto* angle = reinterpret_cast<float*>(reinterpret_cast<char*>(sky) + turn->offset);
    KillTimers(angle);
    *angle = 40;
    Pixels frame = frameAt(kWidth, kHeight);
    Pixels reference = scaledDown(frameAt(kWidth * kReferenceFactor, kHeight * kReferenceFactor), kWidth, kHeight,
                                  kReferenceFactor);
    frameAt(kWidth, kHeight);
    std::ofstream(stem + ".frame", std::ios::binary).write(reinterpret_cast<const char*>(frame.data()), frame.size());
    std::ofstream(stem + ".reference", std::ios::binary)
        .write(reinterpret_cast<const char*>(reference.data()), reference.size());
    return frame.size() == size_t(kWidth) * kHeight * 3 && reference.size() == frame.size();
}

Pixels readPixels(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Pixels(std::istreambuf_iterator<char>(in), {});
}

// [Processes] -----------------------------------------------------------------------------------

// One round of one setting, in the forked process: the builder started with the setting, both
// variants timed, and in the first round the quality frames written under `stem`.
int runRound(int round, const std::string& stem) {
    if (!start()) return 1;
    for (int i = 0; i < 20; ++i) {  // warm-up: glyph lists, textures and caches of both variants
        RunFrame();
        drawBaseline();
    }
    GLint samples = 0;
    glGetIntegerv(GL_SAMPLES, &samples);
    std::string suffix = "/samples" + std::to_string(std::max<GLint>(samples, 1)) + "/round" + std::to_string(round);
    benchmark::RegisterBenchmark(("BuilderFrame" + suffix).c_str(), BM_BuilderFrame)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("PlainGLAndFTGL" + suffix).c_str(), BM_PlainGLAndFTGL)->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (round == 1 && !writeQualityFrames(stem)) std::fprintf(stderr, "builder_bench: no quality frames written\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::PrivateStateHome state("builder_bench");  // the children's too
    if (!state.made()) return 1;
    const char* asked = std::getenv("KALEON_SAMPLES");
    const std::string setting = asked && *asked ? asked : "";  // "": the default
    const std::string settings[] = {"1", setting};
    const std::string stems[] = {"/tmp/builder_bench-" + std::to_string(getpid()) + "-off",
                                 "/tmp/builder_bench-" + std::to_string(getpid()) + "-on"};
    for (int round = 1; round <= 3; ++round)
        for (int which = 0; which < 2; ++which) {
            std::fflush(stdout);
            pid_t child = fork();
            if (child < 0) return std::perror("builder_bench: fork"), 1;
            if (child == 0) {
                if (settings[which].empty()) unsetenv("KALEON_SAMPLES");
                else setenv("KALEON_SAMPLES", settings[which].c_str(), 1);
                _exit(runRound(round, stems[which]));
            }
            int status = 0;
            waitpid(child, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "builder_bench: a round failed\n");
        }

    Pixels frames[2], references[2];
    for (int which = 0; which < 2; ++which) {
        frames[which] = readPixels(stems[which] + ".frame");
        references[which] = readPixels(stems[which] + ".reference");
        std::remove((stems[which] + ".frame").c_str());
        std::remove((stems[which] + ".reference").c_str());
    }
    const char* names[] = {"samples 1", setting.empty() ? "default samples" : "KALEON_SAMPLES set"};
    std::printf("\nPSNR of the builder's %d x %d frame against a %d x %d frame averaged down (dB):\n", kWidth, kHeight,
                kWidth * kReferenceFactor, kHeight * kReferenceFactor);
    std::printf("  %-18s  reference drawn with %-10s  reference drawn with %s\n", "frame drawn with", names[0], names[1]);
    for (int which = 0; which < 2; ++which)
        std::printf("  %-18s  %-31.2f  %.2f\n", names[which], psnr(frames[which], references[0]),
                    psnr(frames[which], references[1]));
    return 0;
}
