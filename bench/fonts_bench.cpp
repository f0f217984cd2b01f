// Drawing and measuring text through StringFont beside FTGL's own polygon font called directly
// (the baseline), in the same run, headless unless KALEON_DISPLAY says otherwise. A frame draws
// 100 labels of 19 characters down the window and waits for the renderer (glFinish).
//
// Both variants are warmed up first (Mesa's first frames are several times slower, and FTGL
// makes its glyph lists in them); then frames of the two alternate, the one that goes first
// changing every round, so that both see the same machine. The counters give the median frame
// of each and the ratios of the medians (ours over FTGL) by three clocks: wall time; processor
// time of the drawing thread (the caller's own cost: what a frame takes from the program); and
// processor time of the whole process, Mesa's rasterizer threads included (both variants fill the
// same triangles, so this ratio cannot fall much below half).
// "pixels_differing" counts the pixels where the last frames of the two differ.
#include <kaleon/Kaleon.h>
#include <benchmark/benchmark.h>

#include <FTGL/ftgl.h>
#include <GL/gl.h>

#include "Measuring.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

const char* const fontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
const char* const label = "Kaleon builder 0123";
constexpr int labels = 100;

StringFont* font() {
    static StringFont* f = [] {
        if (!std::getenv("KALEON_DISPLAY")) setenv("KALEON_DISPLAY", "headless", 1);
        initKaleon();
        RunFrame();  // leaves the environment's projection on the GL stack
        return static_cast<StringFont*>(send(kaleon::alloc<StringFont>(), initStringFont_, fontFile));
    }();
    return f;
}

FTPolygonFont* ftgl() {
    static FTPolygonFont* direct = [] {
        font();
        auto* d = new FTPolygonFont(fontFile);
        d->CharMap(ft_encoding_unicode);
        d->FaceSize(12, 72);
        return d;
    }();
    return direct;
}

// Draws frame n of labels with draw, the i-th label's text given by text(n, i).
using DrawText = std::function<void(const char*)>;
using TextOf = std::function<const char*(unsigned n, int i)>;

void frame(const DrawText& draw, const TextOf& text, unsigned n) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glColor3f(1, 1, 1);
    for (int i = 0; i < labels; ++i) {
        glPushMatrix();
        glLoadIdentity();
        glTranslatef(-60.0f, 90.0f - 1.8f * i, -100.0f);
        draw(text(n, i));
        glPopMatrix();
    }
    glFinish();
}

std::vector<unsigned char> readFrame() {
    std::vector<unsigned char> pixels(static_cast<size_t>(winx) * winy);
    glReadPixels(0, 0, winx, winy, GL_RED, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

using bench::median;
using bench::timed;
using bench::Times;

constexpr int warmUpFrames = 20;
constexpr int rounds = 41;

// Frames of ours and FTGL's, warmed up and then alternating; texts gives each frame's texts.
void compare(benchmark::State& state, const TextOf& text) {
    if (!font() || !kaleon::HasContext()) return state.SkipWithError("no font or no rendering context");
    DrawText ours = [](const char* t) { send(font(), Render_, t); };
    DrawText theirs = [](const char* t) { ftgl()->Render(t); };
    unsigned n = 0;
    for (int i = 0; i < warmUpFrames; ++i) {
        frame(ours, text, ++n);
        frame(theirs, text, ++n);
    }
    std::vector<Times> our, their;
    auto run = [&](const DrawText& draw, std::vector<Times>& times) {
        times.push_back(timed([&] { frame(draw, text, ++n); }));
    };
    for (auto _ : state)
        for (int r = 0; r < rounds; ++r) {
            if (r % 2) {
                run(theirs, their);
                run(ours, our);
            } else {
                run(ours, our);
                run(theirs, their);
            }
        }
    // The same texts once more from each, read back: the labels must reach the frame, or the
    // figures measure nothing.
    frame(ours, text, ++n);
    std::vector<unsigned char> ourPixels = readFrame();
    frame(theirs, text, n);
    std::vector<unsigned char> theirPixels = readFrame();
    size_t lit = 0, differing = 0;
    for (size_t i = 0; i < ourPixels.size(); ++i) {
        lit += theirPixels[i] > 128;
        differing += ourPixels[i] != theirPixels[i];
    }
    if (lit < 1000) return state.SkipWithError("the text was not drawn");
    auto report = [&](const char* name, double Times::*clock) {
        auto medianOf = [clock](const std::vector<Times>& times) {
            std::vector<double> v;
            for (const Times& t : times) v.push_back(t.*clock);
            return median(v);
        };
        double a = medianOf(our), b = medianOf(their);
        state.counters[std::string(name) + "_ours_ms"] = a;
        state.counters[std::string(name) + "_ftgl_ms"] = b;
        state.counters[std::string(name) + "_ratio"] = a / b;
    };
    report("wall", &Times::wall);
    report("thread", &Times::thread);
    report("process", &Times::process);
    state.counters["pixels_lit"] = static_cast<double>(lit);
    state.counters["pixels_differing"] = static_cast<double>(differing);
}

// The same 100 labels every frame, as a still panel draws them.
void BM_Labels(benchmark::State& state) {
    compare(state, [](unsigned, int) { return label; });
}

// Every label's text new in every frame (a counter in each), as values that change all the time.
void BM_ChangingLabels(benchmark::State& state) {
    static std::vector<std::string> texts(labels);
    compare(state, [](unsigned n, int i) {
        char text[32];
        std::snprintf(text, sizeof text, "Kaleon %06u %04d", n % 1000000, i);
        texts[i] = text;
        return texts[i].c_str();
    });
}

void BM_BBoxStringFont(benchmark::State& state) {
    StringFont* f = font();
    float llx, lly, llz, urx, ury, urz;
    for (auto _ : state) {
        send(f, BBox_llx_lly_llz_urx_ury_urz_, label, &llx, &lly, &llz, &urx, &ury, &urz);
        benchmark::DoNotOptimize(urx);
    }
}

void BM_BBoxFTGL(benchmark::State& state) {
    FTPolygonFont* direct = ftgl();
    for (auto _ : state) {
        FTBBox box = direct->BBox(label);
        benchmark::DoNotOptimize(box);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("Labels", BM_Labels)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ChangingLabels", BM_ChangingLabels)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BBox/StringFont", BM_BBoxStringFont);
    benchmark::RegisterBenchmark("BBox/FTGL", BM_BBoxFTGL);
    benchmark::RegisterBenchmark("BBox/StringFont", BM_BBoxStringFont);
    benchmark::RegisterBenchmark("BBox/FTGL", BM_BBoxFTGL);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
