// Small text against FreeType's own anti-aliased rendering of it, headless.
//
// First the builder is started and one frame's labels are recorded: the pixels to the em each is
// drawn at (its size through the frame's matrices) and whether it faces the screen. Then strings
// of the builder's panels are drawn through StringFont, white on black, facing the screen at the
// builder's smallest sizes and at a pen position off the pixel grid, and each is compared with
// FreeType's rendering of the same string at the same size and position (tests/support/
// TextPixels.h) as the structural similarity (SSIM, 1 when equal) and PSNR over the text's box,
// and the ink drawn (the summed coverage) over FreeType's.
// Each font and sample setting runs in a process of its own (the display takes KALEON_SAMPLES
// when it is made): DejaVu Serif and IPA Mincho, with 1 sample and with the default.
#include <Builder.h>
#include <ClassTree.h>
#include <ConstructTree.h>
#include <support/TextPixels.h>

#include "Constructs/Label/Label.h"

#include "Measuring.h"

#include <kaleon/Kaleon.h>

#include <GL/gl.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// [The builder's sizes] -------------------------------------------------------------------------

struct Seen {
    double pixelsPerEm;
    bool facing;  // the label's plane parallel to the screen, its baseline level
    std::string text;
};
std::vector<Seen> seen;
bool recording;
using DrawImp = void (*)(id, SEL, int);
DrawImp labelDraw;

// Window pixels of a point of the current frame.
std::array<double, 2> project(double x, double y) {
    double m[16], p[16];
    GLint v[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, m);
    glGetDoublev(GL_PROJECTION_MATRIX, p);
    glGetIntegerv(GL_VIEWPORT, v);
    double eye[4], clip[4];
    for (int r = 0; r < 4; ++r) eye[r] = m[r] * x + m[4 + r] * y + m[12 + r];
    for (int r = 0; r < 4; ++r) clip[r] = p[r] * eye[0] + p[4 + r] * eye[1] + p[8 + r] * eye[2] + p[12 + r] * eye[3];
    return {v[0] + (clip[0] / clip[3] + 1) * v[2] / 2, v[1] + (clip[1] / clip[3] + 1) * v[3] / 2};
}

void recordingDraw(id self, SEL sel, int pass) {
    if (recording && pass == kaleon::RenderPass) {
        auto* l = static_cast<Label*>(self);
        const char* text = send(l, asciistring_);
        auto o = project(0, 0), up = project(0, l->size), along = project(l->size, 0);
        double em = std::hypot(up[0] - o[0], up[1] - o[1]);
        bool facing = std::abs(up[0] - o[0]) < 0.02 * em && std::abs(along[1] - o[1]) < 0.02 * em &&
                      std::abs((along[0] - o[0]) - em) < 0.02 * em;
        if (text && *text) seen.push_back({em, facing, text});
    }
    labelDraw(self, sel, pass);
}

int probeBuilder() {
    if (!std::getenv("KALEON_DISPLAY")) setenv("KALEON_DISPLAY", "headless", 1);
    setenv("KALEON_REPOSITORY", KALEON_BUILD_REPOSITORY, 1);
    unsetenv("KALEON_SNAPSHOT");
    unsetenv("KALEON_BUILDER_TRACE");
    bench::PrivateStateHome state("text_quality_bench");
    if (!state.made()) return 1;
    {
        bench::Quiet quiet;  // the modules' load lines
        initKaleon();
        SetUpBuilder();
    }
    Class label = objc_getClass("Label");
    Method draw = label ? class_getInstanceMethod(label, Draw_.sel) : nullptr;
    if (!kaleon::HasContext() || !draw) return std::fprintf(stderr, "text_quality_bench: the builder did not start\n"), 1;
    // A Caption built and selected, so that the inspector shows its rows.
    if (auto* captionClass = send(TheClassTree, ChildPresent_, objc_getClass("Caption"))) {
        send(captionClass, instantiate_);
        Construct* caption = nullptr;
        for (Construct* n = TheConstructTree ? TheConstructTree->childConstruct : nullptr; n; n = n->siblingConstruct)
            caption = static_cast<ConstructTree*>(n)->theConstruct;
        if (caption) SelectConstruct(caption);
    }
    for (int i = 0; i < 10; ++i) RunFrame();
    labelDraw = reinterpret_cast<DrawImp>(method_setImplementation(draw, reinterpret_cast<IMP>(&recordingDraw)));
    recording = true;
    RunFrame();
    recording = false;
    std::map<double, std::pair<int, std::string>> bySize;  // to a tenth of a pixel: labels, some texts
    int turned = 0;
    for (const Seen& s : seen) {
        if (!s.facing) {
            ++turned;
            continue;
        }
        auto& [count, texts] = bySize[std::round(s.pixelsPerEm * 10) / 10];
        if (++count <= 4) texts += (texts.empty() ? "\"" : ", \"") + s.text + "\"";
    }
    std::printf("The builder's labels facing the screen, by pixels to the em (%d more turned away):\n", turned);
    for (const auto& [size, entry] : bySize) std::printf("  %5.1f px  %3d  %s\n", size, entry.first, entry.second.c_str());
    return 0;
}

// [Against FreeType] ----------------------------------------------------------------------------

struct Case {
    const char* text;
    double pixelsPerEm;
};
// The builder's panel texts at its sizes (see the probe above): the class tree's names and the
// inspector's rows, the repository's directories, the open/close signs, the behavior inspector's
// smallest entries.
const Case cases[] = {
    {"NSObject", 12.0},   {"Construct", 12.0}, {"posx 0.000000", 12.0}, {"Repository", 10.6},
    {"ColorPicker", 10.6}, {"+", 11.4},         {"-", 11.4},             {"UpgradeText:", 6.0},
};
// Off the pixel grid, as labels land.
constexpr double kOriginX = 20.37, kOriginY = 30.61;

// One font with the sample setting of this process: a line per case and the means, also written
// to out as "ssim psnr" for the summary.
int measureFont(const char* name, const char* file, FILE* out) {
    if (!std::getenv("KALEON_DISPLAY")) setenv("KALEON_DISPLAY", "headless", 1);
    {
        bench::Quiet quiet;
        initKaleon();
    }
    auto* font = static_cast<StringFont*>(send(kaleon::alloc<StringFont>(), initStringFont_, file));
    if (!kaleon::HasContext() || !font) return std::fprintf(stderr, "text_quality_bench: no context or no %s\n", file), 1;
    GLint samples = 0;
    glGetIntegerv(GL_SAMPLES, &samples);
    samples = std::max(samples, 1);
    double ssimSum = 0, psnrSum = 0;
    for (const Case& c : cases) {
        kaleon::test::Likeness f = kaleon::test::drawnAgainstFreeType(font, c.text, c.pixelsPerEm, kOriginX, kOriginY);
        std::printf("  %-12s %d sample%s  %5.1f px  %-15s  SSIM %.3f  PSNR %5.2f dB  ink %4.2f\n", name,
                    samples, samples == 1 ? " " : "s", c.pixelsPerEm, (std::string("\"") + c.text + "\"").c_str(), f.ssim,
                    f.psnr, f.ink);
        ssimSum += f.ssim, psnrSum += f.psnr;
    }
    size_t n = std::size(cases);
    std::fprintf(out, "%s|%d %.4f %.3f\n", name, samples, ssimSum / n, psnrSum / n);
    return 0;
}

template <class Work>
bool inChild(Work work) {
    std::fflush(stdout);
    pid_t child = fork();
    if (child < 0) return std::perror("text_quality_bench: fork"), false;
    if (child == 0) {
        int status = work();
        std::fflush(nullptr);  // _exit flushes nothing
        _exit(status);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
    if (!inChild(probeBuilder)) std::fprintf(stderr, "text_quality_bench: no sizes from the builder\n");
    struct Font {
        const char* name;
        const char* file;
    } fonts[] = {{"DejaVu Serif", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"},
                 {"IPA Mincho", "/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf"}};
    const char* asked = std::getenv("KALEON_SAMPLES");
    const std::string setting = asked && *asked ? asked : "";  // "": the default
    std::string summary = "/tmp/text_quality_bench-" + std::to_string(getpid());
    FILE* out = std::fopen(summary.c_str(), "w+");
    if (!out) return std::perror("text_quality_bench: the summary file"), 1;
    std::printf("\nStringFont against FreeType's rendering, white on black, origin at (%.2f, %.2f):\n", kOriginX, kOriginY);
    for (const Font& f : fonts)
        for (const std::string& samples : {std::string("1"), setting}) {
            bool ok = inChild([&] {
                if (samples.empty()) unsetenv("KALEON_SAMPLES");
                else setenv("KALEON_SAMPLES", samples.c_str(), 1);
                return measureFont(f.name, f.file, out);
            });
            if (!ok) std::fprintf(stderr, "text_quality_bench: %s did not run\n", f.name);
        }
    std::rewind(out);
    std::printf("\n  %-12s  %-7s  %-9s  %s\n", "font", "samples", "mean SSIM", "mean PSNR");
    char name[64];
    int samples;
    double ssim, psnr;
    while (std::fscanf(out, " %63[^|]|%d %lf %lf", name, &samples, &ssim, &psnr) == 4)
        std::printf("  %-12s  %-7d  %-9.3f  %.2f dB\n", name, samples, ssim, psnr);
    std::fclose(out);
    std::remove(summary.c_str());
    return 0;
}
