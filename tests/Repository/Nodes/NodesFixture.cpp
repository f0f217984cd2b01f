/*
 * Starts the headless library once per suite with a scripted mouse as its input backend, then
 * gives the tests helpers to build nodes, place them in the world, click them and read pixels
 * back. The backend and mouse are static and shared by the tests, while each test has its own
 * autorelease pool and leaves the world empty. Helpers take window-centred coordinates with y
 * upwards; frame rows also count upwards, but the pointer's screen y counts down.
 */
#include "NodesFixture.h"

#include <cmath>

namespace {
// The mouse's button element is registered under this number and clicks are posted with it, so
// both must use the same one.
constexpr intptr_t kButton1 = 21;
}

void Nodes::SetUpTestSuite() {
    kaleon::test::startHeadless();
    devices = new kaleon::VirtualInput;
    // Installed before ScanDevices so that the scan finds the mouse; the backends it replaces are
    // kept for the teardown.
    previous = kaleon::SetInputBackends({devices});
    mouse = devices->addDevice(kaleon::GenericDesktopPage, kaleon::MouseUsage, "mouse");
    mouse->addElement(kaleon::GenericDesktopPage, kaleon::XUsage, 10);
    mouse->addElement(kaleon::GenericDesktopPage, kaleon::YUsage, 11);
    mouse->addElement(kaleon::ButtonPage, 1, kButton1);
    kaleon::ScanDevices();
    SetRepository(KALEON_BUILD_REPOSITORY);
    testing::internal::CaptureStdout();
    LoadObject("Tree/Tree.dylib");
    LoadObject("Outline/Outline.dylib");
    std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_NE(lines.find("init Tree\n"), std::string::npos) << lines;
    EXPECT_NE(objc_getClass("Hierarchy"), nullptr) << "Tree brings in Hierarchy";
    EXPECT_NE(lines.find("init Outline\n"), std::string::npos) << lines;
    send(objc_getClass("KaleonPassthrough"), need_);
}

// The mouse is removed and scanned away while its backend is still installed; only then do the
// earlier backends return.
void Nodes::TearDownTestSuite() {
    devices->removeDevice(mouse);
    kaleon::ScanDevices();
    kaleon::SetInputBackends(previous);
}

void Nodes::SetUp() {
    // LoadObject's results are not checked in the suite setup, so a module that failed to load
    // stops each test here.
    ASSERT_NE(objc_getClass("Tree"), nullptr);
    ASSERT_NE(objc_getClass("Outline"), nullptr);
    ASSERT_EQ(winx, 700);
    ASSERT_EQ(winy, 700);
    pool = kaleon::make<NSAutoreleasePool>();
}

// The loop ends because releasing a root takes it off the world's list. The pool goes last, so
// autoreleased objects outlast the constructs.
void Nodes::TearDown() {
    while (world->roots) send(world->roots->theConstruct, release_);
    send(pool, release_);
}

Caption* Nodes::face(Construct* node, const char* text, float r, float g, float b) {
    auto* caption = make<Caption>("Caption");
    caption->xinset = 8;
    caption->yinset = 6;
    send(caption->Text, setasciistring_, text);
    send(caption->BG, r_g_b_, r, g, b);
    EXPECT_TRUE(send(node, UpgradeVisual_, static_cast<Construct*>(caption)));
    return caption;
}

void Nodes::show(Construct* c, float x, float y) {
    send(c, posx_posy_posz_, x, y, -350.0f);
    send(world, AddChild_, c);
}

// Rounds down rather than towards zero, so -0.5 gives column 349 and 0.5 gives 350. Points outside
// the window, such as x = 350, give -1 in each channel, which no real pixel has.
Colour Nodes::at(float x, float y) {
    const auto& frame = kaleon::test::lastFrame();
    int px = 350 + static_cast<int>(std::floor(x)), py = 350 + static_cast<int>(std::floor(y));
    if (px < 0 || py < 0 || px >= winx || py >= winy) return {-1, -1, -1};
    const unsigned char* p = &frame[(static_cast<size_t>(py) * winx + px) * 3];
    return {p[0], p[1], p[2]};
}

std::array<float, 2> Nodes::origin(const Construct* c) {
    float x = 0, y = 0;
    for (; c; c = c->parentConstruct) {  // a part's parent is its owner
        x += c->posx;
        y += c->posy;
    }
    return {x, y};
}

// The first frame lets the pointer's new place be sampled before the press; the second handles the
// click. A y of 100 lands 250 pixels below the window's top.
void Nodes::clickAt(float x, float y) {
    kaleon::SetHeadlessPointer(windowrect.left + winx / 2 + static_cast<int>(std::lround(x)),
                               windowrect.top + winy / 2 - static_cast<int>(std::lround(y)));
    kaleon::test::drawAndReadFrame();
    mouse->post(kButton1, 1);
    mouse->post(kButton1, 0);
    kaleon::test::drawAndReadFrame();
}

void Nodes::clickPart(Construct* part) {
    auto o = origin(part);
    clickAt(o[0] + send(part, Width_) / 2, o[1] + send(part, Height_) / 2);
}
