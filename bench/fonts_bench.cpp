// Drawing and measuring text through StringFont beside FTGL's own polygon font called directly
// (the baseline: the cost of our layer is the difference), in the same run, headless unless
// KALEON_DISPLAY says otherwise. One iteration draws 100 labels and waits for the renderer
// (glFinish). A third variant draws with FTGL's per-glyph display lists switched off, the choice
// a font could make instead of the default.
#include <kaleon/Kaleon.h>
#include <benchmark/benchmark.h>

#include <FTGL/ftgl.h>
#include <GL/gl.h>

#include <cstdlib>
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

// Draws the labels down the window the way a column of captions would be.
template <class Draw>
void drawLabels(benchmark::State& state, Draw draw) {
    glMatrixMode(GL_MODELVIEW);
    // Once, read back: the labels must reach the frame, or the figures measure nothing.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glColor3f(1, 1, 1);
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(-60.0f, 0.0f, -100.0f);
    draw();
    glPopMatrix();
    std::vector<unsigned char> pixels(static_cast<size_t>(winx) * winy);
    glReadPixels(0, 0, winx, winy, GL_RED, GL_UNSIGNED_BYTE, pixels.data());
    size_t lit = 0;
    for (unsigned char p : pixels) lit += p > 128;
    if (lit < 100) {
        state.SkipWithError("the text was not drawn");
        return;
    }
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        for (int i = 0; i < labels; ++i) {
            glPushMatrix();
            glLoadIdentity();
            glTranslatef(-60.0f, 90.0f - 1.8f * i, -100.0f);
            draw();
            glPopMatrix();
        }
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * labels);
}

void BM_RenderStringFont(benchmark::State& state) {
    StringFont* f = font();
    drawLabels(state, [f] { send(f, Render_, label); });
}
BENCHMARK(BM_RenderStringFont);

void BM_RenderFTGLDirect(benchmark::State& state) {
    static FTPolygonFont* direct = [] {
        font();
        auto* d = new FTPolygonFont(fontFile);
        d->CharMap(ft_encoding_unicode);
        d->FaceSize(12, 72);
        return d;
    }();
    drawLabels(state, [] { direct->Render(label); });
}
BENCHMARK(BM_RenderFTGLDirect);

void BM_RenderFTGLWithoutDisplayLists(benchmark::State& state) {
    static FTPolygonFont* direct = [] {
        font();
        auto* d = new FTPolygonFont(fontFile);
        d->UseDisplayList(false);
        d->CharMap(ft_encoding_unicode);
        d->FaceSize(12, 72);
        return d;
    }();
    drawLabels(state, [] { direct->Render(label); });
}
BENCHMARK(BM_RenderFTGLWithoutDisplayLists);

void BM_BBoxStringFont(benchmark::State& state) {
    StringFont* f = font();
    float llx, lly, llz, urx, ury, urz;
    for (auto _ : state) {
        send(f, BBox_llx_lly_llz_urx_ury_urz_, label, &llx, &lly, &llz, &urx, &ury, &urz);
        benchmark::DoNotOptimize(urx);
    }
}
BENCHMARK(BM_BBoxStringFont);

void BM_BBoxFTGLDirect(benchmark::State& state) {
    FTPolygonFont* direct = font()->thaFont;
    for (auto _ : state) {
        FTBBox box = direct->BBox(label);
        benchmark::DoNotOptimize(box);
    }
}
BENCHMARK(BM_BBoxFTGLDirect);

}  // namespace

BENCHMARK_MAIN();
