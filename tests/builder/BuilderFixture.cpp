/*
 * Runs the builder without a display and plays the user's part for the tests. Suite setup fills a
 * throwaway repository and points the environment at it before the builder starts, then registers
 * virtual mouse and keyboard elements whose cookies the later helpers post to. Gestures place the
 * headless pointer from projected coordinates, post input and run frames, returning what was
 * printed. The builder's trees and selection are global, so the per-test teardown empties the
 * construct tree and selects the world again.
 */
#include "BuilderFixture.h"

#include <support/Frame.h>

#include "Constructs/TextBox/TextBox.h"

#include <kaleon/events/Input.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Cookies must match those given to the elements in suite setup: button b is registered as 20 + b,
// so button 1 is 21.
constexpr intptr_t kButton1 = 21, kWheel = 12;
// The offset keeps key cookies clear of the mouse's, which stay below 24: usage 0x4C (76) becomes
// 1076.
intptr_t keyCookie(uint32_t usage) { return intptr_t(1000 + usage); }

}  // namespace

// The process id keeps test programs running at the same time apart. The trailing slash matters,
// since callers append names directly.
std::string BuilderPanels::repository() {
    static std::string path = (fs::temp_directory_path() / ("kaleon-builder-repo-" + std::to_string(getpid()))).string() + "/";
    return path;
}

void BuilderPanels::SetUpTestSuite() {
    // A builder that already stands is kept, because its panels are global to the process.
    if (TheRepository) return;
    fs::remove_all(repository());
    fs::create_directories(repository());
    for (const fs::directory_entry& module : fs::directory_iterator(KALEON_BUILD_REPOSITORY))
        // Copies, not links: a module reached through a link that leads out of the repository
        // counts as outside it.
        if (module.is_directory()) fs::copy(module.path(), repository() + module.path().filename().string(), fs::copy_options::recursive);
    // Entries the list must hide or show: dot entries at both levels, ".dylib" anywhere in a name.
    fs::create_directories(repository() + ".hidden");
    fs::create_directories(repository() + "Extra");
    for (const char* f : {".hidden/Hidden.dylib", "Extra/Extra.dylib.old", "Extra/.Extra.dylib", "Extra/notes.txt"})
        std::ofstream(repository() + f) << "not a module";
    // These variables have to be set before SetUpBuilder runs further down. setenv copies its
    // value, so the temporary string for the state directory may go at once.
    setenv("KALEON_REPOSITORY", repository().c_str(), 1);
    // The trust list of modules loaded by hand goes to the test's own configuration directory.
    fs::remove_all(configuration());
    setenv("XDG_CONFIG_HOME", configuration().c_str(), 1);
    setenv("XDG_STATE_HOME", (configuration() + "/state").c_str(), 1);  // the recovery file

    devices = new kaleon::VirtualInput;
    kaleon::SetInputBackends({devices});
    mouse = devices->addDevice(kaleon::GenericDesktopPage, kaleon::MouseUsage);
    auto* pointer = mouse->addElement(kaleon::GenericDesktopPage, kaleon::PointerUsage, 1);
    mouse->addElement(kaleon::GenericDesktopPage, kaleon::XUsage, 10, pointer);
    mouse->addElement(kaleon::GenericDesktopPage, kaleon::YUsage, 11, pointer);
    for (uint32_t b = 1; b <= 3; ++b) mouse->addElement(kaleon::ButtonPage, b, intptr_t(20 + b));
    mouse->addElement(kaleon::GenericDesktopPage, kaleon::WheelUsage, kWheel);
    keyboard = devices->addDevice(kaleon::GenericDesktopPage, kaleon::KeyboardUsage);
    // Only usages registered here and in the next loop have an element to post to; a test needing
    // a key outside 0x04–0x52 or 0xE0–0xE7 must extend the ranges.
    for (uint32_t u = 0x04; u <= 0x52; ++u) keyboard->addElement(kaleon::KeyboardPage, u, keyCookie(u));
    for (uint32_t u = 0xE0; u <= 0xE7; ++u) keyboard->addElement(kaleon::KeyboardPage, u, keyCookie(u));  // the modifiers

    testing::internal::CaptureStdout();
    kaleon::test::startHeadless();
    SetUpBuilder();
    kaleon::ScanDevices();
    // GoogleTest allows one stdout capture at a time, so this one ends before frames() starts its
    // own.
    startOutput = testing::internal::GetCapturedStdout();
    frames(2);
}

void BuilderPanels::TearDownTestSuite() {
    TearDownBuilder();
    std::filesystem::remove_all(repository());
    std::filesystem::remove_all(configuration());
}

std::string BuilderPanels::configuration() {
    static std::string path = (fs::temp_directory_path() / ("kaleon-builder-config-" + std::to_string(getpid()))).string();
    return path;
}

void BuilderPanels::TearDown() {
    // What a test built goes, so that the next one starts from the world alone.
    for (Construct* c = TheConstructTree ? TheConstructTree->childConstruct : nullptr; c;) {
        // The sibling and the construct are both read before the node is released, as neither can
        // be fetched from it afterwards.
        Construct* next = c->siblingConstruct;
        auto* node = static_cast<ConstructTree*>(c);
        Construct* built = node->theConstruct;
        send(node, release_);  // before its construct, whose going away would take the node again
        // Released only when unhooking reports success.
        if (send(built, UnhookSelf_)) send(built, release_);
        c = next;
    }
    SelectConstruct(world);
}

// Matches on the captions shown, not on paths. An empty file name answers the directory's own
// entry; an unmatched name gives null.
Construct* BuilderPanels::entry(const std::string& directory, const std::string& file) {
    for (Construct* d = TheRepository ? TheRepository->childConstruct : nullptr; d; d = d->siblingConstruct) {
        if (directory != builder::CaptionText(builder::VisualOf(d))) continue;
        if (file.empty()) return d;
        for (Construct* f = d->childConstruct; f; f = f->siblingConstruct)
            if (file == builder::CaptionText(builder::VisualOf(f))) return f;
    }
    return nullptr;
}

// A directory with no files listed still appears, as "Extra[]".
std::string BuilderPanels::listed() {
    std::string out;
    for (Construct* d = TheRepository ? TheRepository->childConstruct : nullptr; d; d = d->siblingConstruct) {
        out += std::string(builder::CaptionText(builder::VisualOf(d))) + "[";
        for (Construct* f = d->childConstruct; f; f = f->siblingConstruct)
            out += std::string(builder::CaptionText(builder::VisualOf(f))) + ";";
        out += "]";
    }
    return out;
}

ClassTree* BuilderPanels::classNode(const char* name) { return send(TheClassTree, ChildPresent_, objc_getClass(name)); }

// Receptors is a flat array indexed row * arrayy + column; only row 0's pointer pick column is
// searched.
bool BuilderPanels::clickable(Construct* c) {
    for (Hinterface* d = firstHinterface; d; d = d->next)
        for (Abstraction* a = d->Abs; a; a = a->next)
            for (EventReceptorPointer* p = a->Receptors[0 * a->arrayy + kaleon::PointerPickEvaluation]; p; p = p->next)
                if (p->theEventReceptor && p->theEventReceptor->receiver == c) return true;
    return false;
}

std::string BuilderPanels::click(Construct* c) {
    std::string out = frames();  // laid out where it will be drawn
    float h = 0, v = 0, z = 0;
    Projected2DContentCenter(c, &h, &v, &z);
    // Projected coordinates start at the window's centre with v upward, while screen y grows
    // downward, hence the minus. With an 800 by 600 window at left 100, top 50, h = 30 and v = 40
    // give (530, 310).
    kaleon::SetHeadlessPointer(windowrect.left + winx / 2 + int(h), windowrect.top + winy / 2 - int(v));
    out += frames();
    testing::internal::CaptureStdout();
    mouse->post(kButton1, 1);
    mouse->post(kButton1, 0);
    out += testing::internal::GetCapturedStdout();
    return out + frames();
}

std::string BuilderPanels::drag(Construct* from, Construct* to, float height) {
    std::string out = frames();
    auto pointAt = [](Construct* c, float fx, float fy) {
        // A zero scale counts as 1 to avoid dividing by zero. Dividing takes the scale out of the
        // size before projection: width 200 at scale 2 with fx 0.5 gives x = 50.
        float sx = c->scalex != 0 ? c->scalex : 1, sy = c->scaley != 0 ? c->scaley : 1;
        float x = fx * send(c, Width_) / sx, y = fy * send(c, Height_) / sy, z = 0;
        Projected2DContextPoint(c, &x, &y, &z);
        kaleon::SetHeadlessPointer(windowrect.left + winx / 2 + int(x), windowrect.top + winy / 2 - int(y));
    };
    pointAt(from, 0.5f, 0.5f);
    out += frames();
    testing::internal::CaptureStdout();
    mouse->post(kButton1, 1);
    out += testing::internal::GetCapturedStdout();
    // Frames run with the button still down, so the press is handled at the start point before the
    // pointer moves.
    out += frames();
    pointAt(to, 0.5f, height);
    out += frames();
    testing::internal::CaptureStdout();
    mouse->post(kButton1, 0);
    out += testing::internal::GetCapturedStdout();
    return out + frames();
}

std::string BuilderPanels::wheel(Construct* over, int notches) {
    std::string out = frames();
    float h = 0, v = 0, z = 0;
    Projected2DContentCenter(over, &h, &v, &z);
    kaleon::SetHeadlessPointer(windowrect.left + winx / 2 + int(h), windowrect.top + winy / 2 - int(v));
    out += frames();
    // The sign gives the direction and the magnitude the number of events: -3 posts -1 three
    // times, and 0 posts none.
    for (int i = 0; i < std::abs(notches); ++i) {
        mouse->post(kWheel, notches > 0 ? 1 : -1);
        out += frames();
    }
    return out;
}

void BuilderPanels::key(uint32_t usage) {
    keyboard->post(keyCookie(usage), 1);
    keyboard->post(keyCookie(usage), 0);
}

void BuilderPanels::chord(std::initializer_list<uint32_t> usages) {
    for (uint32_t usage : usages) keyboard->post(keyCookie(usage), 1);
    // Reverse order keeps the modifiers, pressed first, held until the final key is up.
    for (auto at = std::rbegin(usages); at != std::rend(usages); ++at) keyboard->post(keyCookie(*at), 0);
}

void BuilderPanels::edit(Construct* box, const char* text) {
    send(box, BeginEdit_);
    send(send(box, Text_), setasciistring_, text);
    send(box, EndEdit_);
}

// Must not be called while another stdout capture is open, which is why the gestures close theirs
// before each call.
std::string BuilderPanels::frames(int n) {
    testing::internal::CaptureStdout();
    for (int i = 0; i < n; ++i) RunFrame();
    return testing::internal::GetCapturedStdout();
}

ConstructTree* BuilderPanels::make(const char* className) {
    enterIntoTree(objc_getClass(className));
    // Kept from before the click, so both LastChild_ queries ask the same node even if the
    // selection moves. An unchanged last child means the click added nothing, and the answer is
    // null.
    ConstructTree* under = SelectedConstruct;
    Construct* before = send(under, LastChild_);
    click(builder::VisualOf(classNode(className)));
    Construct* last = send(under, LastChild_);
    return last != before ? static_cast<ConstructTree*>(last) : nullptr;
}
