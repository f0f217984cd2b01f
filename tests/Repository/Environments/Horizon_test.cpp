// The sky environment loaded as a module, its six pictures from the bundle, drawn headless and
// read back.
#include <kaleon/Kaleon.h>
#include <gtest/gtest.h>

#include "../../../Repository/Environments/Horizon/Horizon.h"
#include "support/Frame.h"
#include "support/Pictures.h"

#include <GL/gl.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using Colour = std::array<int, 3>;

// Side letters in side-number order, each with its own colour.
constexpr const char* kLetters = "UWDSNE";
// Indexed like the letters, so W at index 1 is {200, 30, 30}. Any two of these differ by at least
// 170 in some channel, far beyond the tolerance of 6, so a side shown in the wrong place cannot
// pass.
constexpr Colour kColours[6] = {{250, 250, 250}, {200, 30, 30}, {20, 20, 20}, {30, 200, 30}, {30, 30, 200}, {200, 200, 30}};

// The static initialiser runs once, on the first call, and later calls return the same directory.
// The process id in its name keeps test processes running side by side out of each other's
// pictures.
fs::path bundle() {
    static fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("kaleon-horizon-" + std::to_string(getpid()));
        fs::create_directories(d / "Contents/Resources/sky");
        setenv("KALEON_BUNDLE", d.c_str(), 1);  // before anything asks for the main bundle
        return d;
    }();
    return dir;
}

// One flat colour survives JPEG compression almost unchanged, which is what lets a single pixel
// stand for the whole side.
std::string writeJpeg(const fs::path& path, Colour c) {
    kaleon::test::writeFile(path, kaleon::test::flatJPEG(16, 16, c[0], c[1], c[2]));
    return path;
}

Colour centre() {
    unsigned char p[3];
    glReadPixels(winx / 2, winy / 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2]};
}

// The margin of 6 takes up JPEG and colour conversion rounding: a wanted 200 accepts 194 to 206.
void expectNear(Colour got, Colour want) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 6) << "channel " << i;
}

class HorizonModule : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Has to come first: it sets KALEON_BUNDLE, which the library started on the next line may
        // read.
        bundle();
        kaleon::test::startHeadless();
        SetRepository(KALEON_BUILD_REPOSITORY);
        testing::internal::CaptureStdout();
        ASSERT_NE(LoadObject("Horizon/Horizon.dylib"), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "init Horizon\n");
        // Every side but D (down) in the bundle's "sky" directory.
        for (int side = 0; side < 6; ++side)
            if (kLetters[side] != 'D')
                writeJpeg(bundle() / "Contents/Resources/sky" / (std::string(1, kLetters[side]) + ".jpg"), kColours[side]);
    }
    // Attaching the same name again gives the same object, and the fixture never detaches it, so a
    // test should not count on fresh pictures or angles.
    void SetUp() override {
        sky = static_cast<Horizon*>(SetEnvironmentTypeAttach("Horizon"));
        ASSERT_NE(sky, nullptr);
        SwitchCurrentEnvironment(sky);
    }
    Horizon* sky = nullptr;
};

TEST_F(HorizonModule, AttachesByNameAndStartsWhite) {
    EXPECT_EQ(SetEnvironmentTypeAttach("Horizon"), sky);
    EXPECT_TRUE(send(sky, isKindOfClass_, kaleon::classOf<Environment>()));
    EXPECT_EQ(sky->color.r, 1.0f);
    EXPECT_EQ(sky->color.a, 1.0f);
    EXPECT_NE(sky->SboxList, 0u);
}

TEST_F(HorizonModule, BundleSidesFillTheViewAndTurnWithTheCamera) {
    send(sky, LoadSetFromBundle_, kaleon::str("sky"));
    // Compares two truth values: the entry must be null for D, which has no file, and non-null for
    // the other five.
    for (int side = 0; side < 6; ++side) EXPECT_EQ(sky->SboxR[side] == nullptr, kLetters[side] == 'D') << side;
    send(sky, PrepHorizon_);
    ASSERT_EQ(winx, winy);  // a square window: side W exactly fills the default camera's view

    // The two angles are turned one at a time, with the other at 0, so that an error in one cannot
    // be hidden by the other.
    struct Case {
        float spherey, orientationy;
        int side;
    } cases[] = {{0, 0, HorizonWest}, {90, 0, HorizonNorth}, {0, -90, HorizonSouth}, {180, 0, HorizonEast}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("side ") + kLetters[c.side]);
        sky->spherey = c.spherey;
        sky->sphereorientationy = c.orientationy;
        RunFrame();
        expectNear(centre(), kColours[c.side]);
    }
    // The environment can outlive this test, and the later tests read side W at the centre, which
    // needs both angles back at 0.
    sky->spherey = sky->sphereorientationy = 0;

    // The cube never writes depth: the depth buffer keeps its cleared value.
    RunFrame();
    float depth = 0;
    glReadPixels(winx / 2, winy / 2, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_EQ(depth, 1.0f);
}

// PrepHorizon runs once, after the first picture. The later SetSide calls are followed by a frame
// alone, so a new picture has to reach the screen without another preparation.
TEST_F(HorizonModule, ReloadingASideReplacesItsPictureWithoutRecording) {
    fs::path dir = bundle() / "replaced";
    fs::create_directories(dir);
    send(sky, SetSide_Num_, kaleon::str(writeJpeg(dir / "first.jpg", {10, 120, 240}).c_str()), int(HorizonWest));
    send(sky, PrepHorizon_);
    RunFrame();
    expectNear(centre(), {10, 120, 240});

    NSBitmapImageRep* first = sky->SboxR[HorizonWest];
    // Taken while the first picture is alive. Replacing it adds one instance and releases one, so
    // the count must come out equal; a leaked first picture would leave it one higher.
    int64_t pictures = kaleon::classOf<NSBitmapImageRep>()->liveInstances;
    send(sky, SetSide_Num_, kaleon::str(writeJpeg(dir / "second.jpg", {240, 120, 10}).c_str()), int(HorizonWest));
    // Comparing addresses works only if the new picture is allocated before the old one is freed,
    // since a freed address may be used again.
    EXPECT_NE(sky->SboxR[HorizonWest], first);
    EXPECT_EQ(kaleon::classOf<NSBitmapImageRep>()->liveInstances, pictures);  // the first one was released
    RunFrame();
    expectNear(centre(), {240, 120, 10});

    // A missing or undecodable file: no picture, the texture keeps what it had.
    kaleon::test::writeFile(dir / "broken.jpg", {0xFF, 0xD8, 0xFF, 0x00});
    // One name fails at opening and the other at decoding. The second round also starts from a
    // side whose picture is already null. The colour still drawn shows that a null entry does not
    // mean a blank side.
    for (const char* bad : {"missing.jpg", "broken.jpg"}) {
        send(sky, SetSide_Num_, kaleon::str((dir / bad).c_str()), int(HorizonWest));
        EXPECT_EQ(sky->SboxR[HorizonWest], nullptr) << bad;
        RunFrame();
        expectNear(centre(), {240, 120, 10});
    }
}

TEST_F(HorizonModule, A32BitPictureKeepsItsColours) {
    fs::path path = bundle() / "rgba.png";
    // Half-transparent on purpose: were alpha multiplied in, {40, 160, 220} would come out near
    // {20, 80, 110} and fail the check below.
    std::vector<kaleon::test::RGBA> pixels(16 * 16, kaleon::test::RGBA{40, 160, 220, 128});
    kaleon::test::writeFile(path, kaleon::test::encodePNG(16, 16, pixels, PNG_COLOR_TYPE_RGB_ALPHA, 8, false));
    send(sky, SetSide_Num_, kaleon::str(path.c_str()), int(HorizonWest));
    ASSERT_NE(sky->SboxR[HorizonWest], nullptr);
    EXPECT_EQ(send(sky->SboxR[HorizonWest], bitsPerPixel_), 32);
    send(sky, PrepHorizon_);
    RunFrame();
    expectNear(centre(), {40, 160, 220});  // alpha dropped by the RGB texture
}

}  // namespace
