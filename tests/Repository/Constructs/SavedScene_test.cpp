// Scenes of module constructs saved to construct-tree files and read back, compared as the JSON
// kaleon-archive-dump prints; and kaleon-render drawing a saved scene into a PNG.
#include <kaleon/Kaleon.h>
#include <gtest/gtest.h>

#include "../../../Repository/Behaviors/Midpoint/Midpoint.h"
#include "../../../Repository/Constructs/Caption/Caption.h"
#include "../../../Repository/Constructs/Lozenge/Lozenge.h"
#include "../../../Repository/Constructs/PolyModel/PolyModel.h"
#include "../../../Repository/Constructs/Table/Table.h"
#include "support/Files.h"
#include "support/Frame.h"
#include "support/Pictures.h"
#include "support/Png.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

NSString* S(const std::string& text) {
    return send(kaleon::classOf<NSString>(), stringWithCString_encoding_, text.c_str(), NSASCIIStringEncoding);
}

std::string captured(const std::function<void()>& run) {
    testing::internal::CaptureStdout();
    run();
    return testing::internal::GetCapturedStdout();
}

class SavedScenes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kaleon::test::startHeadless();
        SetRepository(KALEON_BUILD_REPOSITORY);
        captured([] {
            for (const char* module : {"Caption/Caption.dylib", "Lozenge/Lozenge.dylib", "PolyModel/PolyModel.dylib",
                                       "Table/Table.dylib", "Midpoint/Midpoint.dylib", "TextBox/TextBox.dylib",
                                       "ColorPicker/ColorPicker.dylib", "Tree/Tree.dylib", "Outline/Outline.dylib"})
                ASSERT_NE(LoadObject(module), nullptr) << module;
        });
    }
    void SetUp() override {
        pool_ = kaleon::make<NSAutoreleasePool>();
        LoadMode = 0;
        dir = fs::temp_directory_path() /
              ("kaleon-scenes-" + std::to_string(getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        fs::remove_all(dir);
        send(pool_, release_);
    }
    std::string file(const std::string& name) const { return (dir / name).string(); }

    template <class T>
    static T* make(const char* className) {
        return static_cast<T*>(send(objc_getClass(className), new_));
    }
    // Saves names and tops (the list Save:Path: takes) to path.
    static bool save(const std::vector<std::pair<std::string, Construct*>>& names, const std::vector<Construct*>& tops,
                     const std::string& path) {
        NSAutoreleasePool* local = kaleon::make<NSAutoreleasePool>();
        auto* index = static_cast<NSMutableDictionary*>(send(kaleon::classOf<NSMutableDictionary>(), dictionary_));
        for (auto& [name, c] : names) send(index, setObject_forKey_, static_cast<id>(c), S(name));
        auto* list = static_cast<NSMutableArray*>(send(kaleon::classOf<NSMutableArray>(), array_));
        send(list, addObject_, static_cast<id>(index));
        for (Construct* c : tops) send(list, addObject_, static_cast<id>(c));
        bool ok = send(kaleon::classOf<SavedFile>(), Save_Path_, static_cast<NSArray*>(list), S(path));
        send(local, release_);
        return ok;
    }
    static SavedFile* load(const std::string& path) {
        return send(kaleon::alloc<SavedFile>(), initLoad_, S(path));
    }
    // The file as JSON, without what a decoded mesh deliberately leaves behind: it keeps the
    // groups, faces and materials but not the arrays they were read from, nor their counts.
    static json dumped(const std::string& path) {
        json doc = json::parse(kaleon::test::dumpArchive(path));
        for (json& object : doc["Archive"]["$objects"])
            if (object["$class"] == "PolyModel")
                for (const char* key : {"vertexNum", "texcoordNum", "normvecNum"}) object.erase(key);
        return doc;
    }

    fs::path dir;

private:
    NSAutoreleasePool* pool_ = nullptr;
};

TEST_F(SavedScenes, ModuleConstructsComeBackFieldByFieldWithTheirModules) {
    // A textured mesh: a square whose emission map is blue.
    kaleon::test::writeFile(file("blue.png"), kaleon::test::encodePNG(4, 4, std::vector<kaleon::test::RGBA>(16, {0, 0, 255, 255}),
                                                                       PNG_COLOR_TYPE_RGB, 8, false));
    kaleon::test::writeBytes(file("blue.mtl"), "newmtl m\nKa 0 0 0\nKd 0 0 0\nKs 0 0 0\nKe 1 1 1\nmap_Ke blue.png\n");
    kaleon::test::writeBytes(file("square.obj"), "mtllib blue.mtl\nv 0 0 0\nv 20 0 0\nv 20 20 0\nv 0 20 0\nvt 0.5 0.5\n"
                                                 "vn 0 0 1\nusemtl m\nf 1/1/1 2/1/1 3/1/1 4/1/1\n");
    auto* model = make<PolyModel>("PolyModel");
    captured([&] { send(model, LoadObj_, S(file("square.obj"))); });
    ASSERT_NE(model->subobjects, nullptr);
    ASSERT_NE(model->subobjects->mat->emittedTexture, nullptr);

    auto* caption = make<Caption>("Caption");
    send(send(caption, Text_), setasciistring_, "Saved");
    send(caption, setxinset_, 5.0f);
    send(send(caption, BG_), r_g_b_a_, 0.0f, 0.0f, 1.0f, 1.0f);
    auto* lozenge = make<Lozenge>("Lozenge");
    send(lozenge, w_h_, 60.0f, 30.0f);
    send(lozenge, setradius_, 8.0f);
    send(lozenge, r_g_b_a_, 1.0f, 0.0f, 0.0f, 1.0f);
    auto* table = make<Table>("Table");
    send(table, resizecol_resizerow_, 2, 1);
    auto* cell = make<Lozenge>("Lozenge");
    send(table, AddChild_col_, static_cast<Construct*>(make<Panel>("Panel")), 0);
    send(table, AddChild_col_, static_cast<Construct*>(make<Panel>("Panel")), 0);
    send(table, AddChild_col_, static_cast<Construct*>(cell), 1);
    Construct* scene = kaleon::make<Construct>();
    for (Construct* c : {static_cast<Construct*>(caption), static_cast<Construct*>(lozenge), static_cast<Construct*>(table)})
        send(scene, AddChild_, c);
    send(scene, OrganizeAll_);
    // The widgets that archive themselves by hand are the ones worth naming.
    const std::vector<std::pair<std::string, Construct*>> names = {{"caption", caption}, {"cell", cell}, {"table", table}};
    ASSERT_TRUE(save(names, {scene, model}, file("one.kal")));
    json one = dumped(file("one.kal"));
    // The repository's modules under the default repository's prefix, which any reader maps to
    // its own repository.
    const std::string repository = DefaultRepositoryPath;
    EXPECT_EQ(one.begin().key(), "Dependencies");
    // Each module once, in the order the archive met the classes (a construct with its own parts
    // before its younger siblings, which the archive writes one after the other), a class's
    // module before its superclass's.
    EXPECT_EQ(one["Dependencies"], (json{repository + "Caption/Caption.dylib", repository + "Panel/Panel.dylib",
                                         repository + "Label/Label.dylib", repository + "Lozenge/Lozenge.dylib",
                                         repository + "Table/Table.dylib", repository + "PolyModel/PolyModel.dylib"}));
    send(scene, release_);
    send(model, release_);

    SavedFile* f = nullptr;
    EXPECT_EQ(captured([&] { f = load(file("one.kal")); }), "");  // the modules are loaded already: counted
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(send(f->ObjectArray, count_), 3u);
    auto* scene2 = static_cast<Construct*>(f->ObjectArray->items[1]);
    auto* table2 = static_cast<Table*>(send(f, ObjectForName_, S("table")));
    ASSERT_NE(table2, nullptr);
    EXPECT_EQ(table2->parentConstruct, scene2);
    EXPECT_EQ(send(scene2, ChildIndex_, static_cast<Construct*>(table2)), 2);
    EXPECT_EQ(send(f, ObjectForName_, S("caption")), static_cast<id>(scene2->childConstruct));
    // The table's grid comes back with its cells, the named one among them.
    EXPECT_EQ(send(table2, col_row_, 1, 0), static_cast<Construct*>(send(f, ObjectForName_, S("cell"))));
    EXPECT_EQ(send(table2, col_row_, 0, 1), table2->childConstruct->siblingConstruct);
    EXPECT_EQ(table2->filled[0], 2);

    // The trees saved again make the same file, field by field. The caption installs its decoded
    // parts afresh and places its text at its next organize, as the saved scene was.
    send(scene2, OrganizeAll_);
    std::vector<std::pair<std::string, Construct*>> names2;
    for (auto& [name, c] : names) names2.emplace_back(name, static_cast<Construct*>(send(f, ObjectForName_, S(name))));
    ASSERT_TRUE(save(names2, {scene2, static_cast<Construct*>(f->ObjectArray->items[2])}, file("two.kal")));
    EXPECT_EQ(dumped(file("two.kal")), one);

    // A copy of the named table is a new subtree with a grid of its own.
    auto* copy = static_cast<Table*>(send(f, CopyOfObjectForName_, S("table")));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, table2);
    EXPECT_EQ(copy->parentConstruct, nullptr);
    Construct* copied = send(copy, col_row_, 1, 0);
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, send(table2, col_row_, 1, 0));
    EXPECT_EQ(copied->parentConstruct, copy);
    send(copy, release_);

    // The loaded scene organizes and draws: the mesh keeps its texture.
    auto* model2 = static_cast<PolyModel*>(f->ObjectArray->items[2]);
    send(model2, posx_posy_posz_, -10.0f, -10.0f, -350.0f);
    send(world, AddChild_, static_cast<Construct*>(send(model2, retain_)));
    kaleon::test::drawAndReadFrame();
    send(model2, UnhookSelf_);
    send(model2, release_);
    const unsigned char* centre = &kaleon::test::lastFrame()[(350 * static_cast<size_t>(winx) + 350) * 3];
    EXPECT_LT(centre[0], 30);
    EXPECT_GT(centre[2], 200);
    send(f, release_);
}

TEST_F(SavedScenes, TheNewerWidgetsComeBackFieldByField) {
    Construct* scene = kaleon::make<Construct>();
    auto* box = make<Caption>("TextBox");
    send(send(box, Text_), setasciistring_, "edit me");
    auto* picker = make<Construct>("ColorPicker");
    auto* tree = make<Construct>("Tree");
    Construct* leaf = send(tree, newchild_);
    auto* outline = make<Construct>("Outline");
    Construct* folder = send(outline, newchild_);
    send(folder, collapse_);
    for (Construct* c : {static_cast<Construct*>(box), picker, tree, outline}) send(scene, AddChild_, c);
    send(scene, OrganizeAll_);
    const std::vector<std::pair<std::string, Construct*>> names = {
        {"box", box}, {"picker", picker}, {"leaf", leaf}, {"folder", folder}};
    ASSERT_TRUE(save(names, {scene}, file("one.kal")));
    json one = dumped(file("one.kal"));
    send(scene, release_);

    SavedFile* f = nullptr;
    captured([&] { f = load(file("one.kal")); });
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(send(f->ObjectArray, count_), 2u);
    auto* scene2 = static_cast<Construct*>(f->ObjectArray->items[1]);
    ASSERT_EQ(send(scene2, ChildCount_), 4);
    const char* classes[] = {"TextBox", "ColorPicker", "Tree", "Outline"};
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(class_getName(send(scene2, IndexChild_, i)->isa), classes[i]);
    EXPECT_EQ(send(f, ObjectForName_, S("leaf")), static_cast<id>(send(scene2, IndexChild_, 2)->childConstruct));
    EXPECT_EQ(send(f, ObjectForName_, S("folder")), static_cast<id>(send(scene2, IndexChild_, 3)->childConstruct));
    EXPECT_STREQ(send(send(static_cast<Caption*>(send(f, ObjectForName_, S("box"))), Text_), asciistring_), "edit me");

    std::vector<std::pair<std::string, Construct*>> names2;
    for (auto& [name, c] : names) names2.emplace_back(name, static_cast<Construct*>(send(f, ObjectForName_, S(name))));
    send(scene2, OrganizeAll_);
    ASSERT_TRUE(save(names2, {scene2}, file("two.kal")));
    EXPECT_EQ(dumped(file("two.kal")), one);
    send(f, release_);
}

TEST_F(SavedScenes, KaleonRenderDrawsASavedSceneWhereItWasPlaced) {
    // 400 x 300 pixels; at depth 150 one unit is one pixel, the origin in the middle.
    auto* lozenge = make<Lozenge>("Lozenge");
    send(lozenge, w_h_, 100.0f, 80.0f);
    send(lozenge, r_g_b_a_, 1.0f, 0.0f, 0.0f, 1.0f);
    // Its behavior, run by the frames, puts its middle at (-130, -80): it spans -180..-80, -120..-40.
    send(lozenge, posx_posy_posz_, 0.0f, 0.0f, -150.0f);
    auto* midpoint = static_cast<Midpoint*>(send(objc_getClass("Midpoint"), new_));
    send(midpoint, setcenterx_, -130.0f);
    send(midpoint, setcentery_, -80.0f);
    ASSERT_TRUE(send(static_cast<Construct*>(lozenge), AddBehavior_, static_cast<Behavior*>(midpoint)));
    auto* caption = make<Caption>("Caption");
    send(caption, setminWidth_, 120.0f);
    send(send(caption, BG_), r_g_b_a_, 0.0f, 0.0f, 1.0f, 1.0f);
    send(send(caption, Text_), r_g_b_, 1.0f, 1.0f, 0.0f);
    send(send(caption, Text_), setasciistring_, "HHHH");
    send(caption, posx_posy_posz_, 40.0f, 30.0f, -150.0f);
    ASSERT_TRUE(save({}, {lozenge, caption}, file("scene.kal")));
    send(lozenge, release_);
    send(caption, release_);

    const std::string render = std::string(KALEON_RENDER) + " ";
    const std::string environment = "KALEON_DISPLAY=headless KALEON_REPOSITORY=" + std::string(KALEON_BUILD_REPOSITORY) + " ";
    kaleon::test::Run r = kaleon::test::run(environment + render + file("scene.kal") + " " + file("scene.png") +
                                            " --size 400x300 --frames 2 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("kaleon-render: " + file("scene.png") + " written (400x300, 2 frames)\n"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("unloaded with"), std::string::npos) << "the scene goes before its modules' code\n" << r.output;
    kaleon::test::Picture picture = kaleon::test::readPng(file("scene.png"));
    ASSERT_EQ(picture.width, 400);
    ASSERT_EQ(picture.height, 300);
    // Pixels counted from the top left: x = 200 + posx, y = 150 - posy.
    auto colour = [&](int x, int y) {
        const uint8_t* p = picture.at(x, y);
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(colour(70, 230), (std::array<int, 3>{255, 0, 0}));   // the lozenge's middle
    EXPECT_EQ(colour(15, 230), (std::array<int, 3>{0, 0, 0}));     // left of it
    EXPECT_EQ(colour(242, 118), (std::array<int, 3>{0, 0, 255}));  // the caption's panel, inside its inset
    EXPECT_EQ(colour(300, 60), (std::array<int, 3>{0, 0, 0}));     // above it
    int yellow = 0;
    for (int y = 104; y < 120; ++y)
        for (int x = 240; x < 360; ++x) yellow += colour(x, y)[0] > 200 && colour(x, y)[1] > 200 && colour(x, y)[2] < 60;
    EXPECT_GT(yellow, 20);  // the text, in front of the panel

    // Relative paths are the current directory's, as for any tool: the same picture, though the
    // repository holds no scene.kal.
    fs::create_directories(dir / "scenes");
    fs::create_directories(dir / "pictures");
    fs::copy_file(file("scene.kal"), file("scenes/scene.kal"));
    r = kaleon::test::run("cd " + dir.string() + " && " + environment + render +
                          "scenes/scene.kal pictures/relative.png --size 400x300 --frames 2 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    kaleon::test::Picture relative = kaleon::test::readPng(file("pictures/relative.png"));
    EXPECT_EQ(relative.width, 400);
    EXPECT_TRUE(!relative.rgb.empty() && relative.rgb == picture.rgb) << "not the scene drawn from the absolute paths";

    // Failures: a line and a status; --help says what it takes.
    struct Case {
        std::string arguments;
        int status;
        std::string line;
    } cases[] = {
        {file("absent.kal") + " " + file("x.png"), 1, "initLoad: " + file("absent.kal") + " cannot be read: No such file or directory"},
        {file("scene.kal") + " " + file("no/dir/x.png"), 1, "kaleon-render: no picture written to " + file("no/dir/x.png")},
        {file("scene.kal") + " " + file("x.png") + " --size 400", 2, "--size takes WxH in pixels"},
        {file("scene.kal") + " " + file("x.png") + " --frames 0", 2, "--frames takes a positive count"},
        {file("scene.kal"), 2, "usage: kaleon-render"},
        {"--help", 0, "<scene file>           the file to draw; a relative path is taken from the current directory"},
        {file("scene.kal") + " " + file("x.png") + " --help", 0, "usage: kaleon-render <scene file> <out.png>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        r = kaleon::test::run(environment + render + c.arguments + " 2>&1");
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
    }
    EXPECT_FALSE(fs::exists(file("x.png")));

    // A repository without the modules: the scene loads without its objects, the picture is
    // drawn, and the status says so.
    fs::create_directories(dir / "empty");
    r = kaleon::test::run("KALEON_DISPLAY=headless KALEON_REPOSITORY=" + (dir / "empty").string() + "/ " + render +
                          file("scene.kal") + " " + file("bare.png") + " 2>&1");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("objects of classes that are not available read as none: Lozenge, Caption"), std::string::npos)
        << r.output;
    EXPECT_TRUE(fs::exists(file("bare.png")));
}

// kaleon-render's picture is taken from the resolved samples: a turned lozenge's edges are shades
// of red with the default and with any count the driver can give, pure red or black with
// KALEON_SAMPLES=1. Settings it cannot follow give a line (Mesa offers 4 samples only).
TEST_F(SavedScenes, KaleonRenderAntiAliasesAsKaleonSamplesSays) {
    auto* lozenge = make<Lozenge>("Lozenge");
    send(lozenge, w_h_, 120.0f, 90.0f);
    send(lozenge, r_g_b_a_, 1.0f, 0.0f, 0.0f, 1.0f);
    send(lozenge, posx_posy_posz_, -40.0f, -30.0f, -150.0f);
    lozenge->thetaz = 30.0f;
    ASSERT_TRUE(save({}, {lozenge}, file("turned.kal")));
    send(lozenge, release_);

    struct Case {
        const char* samples;  // none: not set
        bool blended;
        std::string line;     // what the run prints about it; "" for nothing
    } cases[] = {
        {nullptr, true, ""},
        {"1", false, ""},
        {"3", true, "headless display: 3 samples asked for, the driver offers at the fewest "},
        {"32", true, "headless display: 32 samples asked for, the driver offers at most "},
        {"0", true, "KALEON_SAMPLES: \"0\" is not a sample count from 1 (no anti-aliasing) to 32; using 4\n"},
        {"many", true, "KALEON_SAMPLES: \"many\" is not a sample count"},
    };
    for (const Case& c : cases) {
        std::string shown = c.samples ? std::string("KALEON_SAMPLES=") + c.samples : "KALEON_SAMPLES unset";
        std::string setting = c.samples ? std::string("KALEON_SAMPLES='") + c.samples + "' " : "";
        kaleon::test::Run r = kaleon::test::run("unset KALEON_SAMPLES; " + setting + "KALEON_DISPLAY=headless KALEON_REPOSITORY=" +
                                                KALEON_BUILD_REPOSITORY + " " + KALEON_RENDER + " " + file("turned.kal") +
                                                " " + file("turned.png") + " --size 200x150 --frames 2 2>&1");
        ASSERT_EQ(r.status, 0) << shown << "\n" << r.output;
        if (c.line.empty()) EXPECT_EQ(r.output.find("samples"), std::string::npos) << shown << "\n" << r.output;
        else EXPECT_NE(r.output.find(c.line), std::string::npos) << shown << "\n" << r.output;
        kaleon::test::Picture picture = kaleon::test::readPng(file("turned.png"));
        ASSERT_EQ(picture.width, 200) << shown;
        int red = 0, shades = 0, other = 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                const uint8_t* p = picture.at(x, y);
                if (p[1] || p[2]) ++other;
                else if (p[0] == 255) ++red;
                else if (p[0]) ++shades;
            }
        EXPECT_EQ(other, 0) << shown;
        EXPECT_GT(red, 2000) << shown;
        if (c.blended) EXPECT_GT(shades, 150) << shown << ": the turned edges are not blended";
        else EXPECT_EQ(shades, 0) << shown << ": edges blended with anti-aliasing off";
    }
}

// Captions saved with this program's fonts and repository, drawn by kaleon-render on what stands
// for another machine: another start-up font, another repository, and one of the file's fonts
// missing. Every construct comes back and every text is drawn.
TEST_F(SavedScenes, KaleonRenderDrawsASceneSavedWithOtherFontsAndAnotherRepository) {
    // The second caption's font is a file that will be gone.
    fs::create_directories(dir / "fonts");
    fs::copy_file(kaleon::StartupFontPath(), dir / "fonts" / "Gone.ttf");
    auto* gone = static_cast<StringFont*>(send(kaleon::alloc<StringFont>(), initStringFont_, file("fonts/Gone.ttf").c_str()));
    ASSERT_NE(gone, nullptr);
    Caption* captions[2];
    for (int i = 0; i < 2; ++i) {
        captions[i] = make<Caption>("Caption");
        send(captions[i], setminWidth_, 120.0f);
        send(send(captions[i], BG_), r_g_b_a_, 0.0f, 0.0f, 1.0f, 1.0f);
        send(send(captions[i], Text_), r_g_b_, 1.0f, 1.0f, 0.0f);
        send(send(captions[i], Text_), setasciistring_, "HHHH");
        send(captions[i], posx_posy_posz_, 40.0f, i ? -70.0f : 30.0f, -150.0f);
    }
    captions[1]->Text->font = gone;
    ASSERT_TRUE(save({{"first", captions[0]}}, {captions[0], captions[1]}, file("scene.kal")));
    for (Caption* c : captions) send(c, release_);
    send(gone, release_);
    fs::remove_all(dir / "fonts");

    // Another repository: the build's modules copied elsewhere.
    fs::copy(KALEON_BUILD_REPOSITORY, dir / "other", fs::copy_options::recursive);
    for (const char* font : {"/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf",
                             "/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf"}) {
        SCOPED_TRACE(font);
        ASSERT_TRUE(fs::exists(font)) << "tools/setup installs it";
        kaleon::test::Run r = kaleon::test::run("KALEON_DISPLAY=headless KALEON_FONT=" + std::string(font) +
                                                " KALEON_REPOSITORY=" + (dir / "other").string() + "/ " + KALEON_RENDER + " " +
                                                file("scene.kal") + " " + file("scene.png") + " --size 400x300 --frames 2 2>&1");
        ASSERT_EQ(r.status, 0) << "every construct back" << r.output;
        EXPECT_NE(r.output.find("StringFont: the font \"" + file("fonts/Gone.ttf") +
                                "\" cannot be loaded here; the start-up font \"" + font + "\" stands in\n"),
                  std::string::npos) << r.output;
        kaleon::test::Picture picture = kaleon::test::readPng(file("scene.png"));
        ASSERT_EQ(picture.width, 400);
        // Each caption's text, yellow in front of its blue panel (x = 200 + posx, y = 150 - posy);
        // anti-aliased, a thin stroke covers a pixel in part: at least half yellow counts.
        for (int top : {104, 204}) {
            int yellow = 0, blue = 0;
            for (int y = top; y < top + 16; ++y)
                for (int x = 240; x < 360; ++x) {
                    const uint8_t* p = picture.at(x, y);
                    yellow += p[0] >= 128 && p[1] >= 128 && p[2] <= 128;
                    blue += p[0] < 30 && p[1] < 30 && p[2] > 200;
                }
            EXPECT_GT(yellow, 20) << "the text of the caption at " << top;
            EXPECT_GT(blue, 200) << "the panel of the caption at " << top;
        }
    }
}

// A scene naming a module outside the repository: kaleon-render runs it only when told that the
// user agrees.
TEST_F(SavedScenes, KaleonRenderRunsAModuleFromOutsideTheRepositoryOnlyWhenTold) {
    fs::create_directories(dir / "elsewhere");
    const std::string module = file("elsewhere/Plinth.dylib");
    fs::copy_file(KALEON_TEST_REPOSITORY "Plinth/Plinth.dylib", module);
    captured([&] { ASSERT_NE(LoadObject(module.c_str()), nullptr); });
    auto* plinth = static_cast<Construct*>(send(objc_getClass("Plinth"), new_));
    ASSERT_TRUE(save({}, {plinth}, file("scene.kal")));
    send(plinth, release_);
    captured([&] { UnLoadObject(module.c_str()); });

    const std::string command = "KALEON_DISPLAY=headless KALEON_REPOSITORY=" + std::string(KALEON_BUILD_REPOSITORY) + " " +
                                KALEON_RENDER + " " + file("scene.kal") + " " + file("scene.png");
    kaleon::test::Run r = kaleon::test::run(command + " 2>&1");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("the module " + module + " lies outside the repository and is not loaded"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("init Plinth"), std::string::npos) << r.output;

    r = kaleon::test::run(command + " --run-outside-modules 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("init Plinth"), std::string::npos) << r.output;
}

// A scene saved, read back and saved again, a hundred times: every file is the first one, byte for
// byte, and every object read back goes again (leak checking sees any that would stay).
TEST_F(SavedScenes, SavedAndLoadedAHundredTimesTheSceneStaysTheSameAndNothingStays) {
    Construct* scene = kaleon::make<Construct>();
    auto* caption = make<Caption>("Caption");
    send(send(caption, Text_), setasciistring_, "again");
    auto* box = make<Caption>("TextBox");
    send(send(box, Text_), setasciistring_, "and again");
    auto* table = make<Table>("Table");
    send(table, resizecol_resizerow_, 2, 1);
    send(table, AddChild_col_, static_cast<Construct*>(make<Panel>("Panel")), 0);
    send(table, AddChild_col_, static_cast<Construct*>(make<Lozenge>("Lozenge")), 1);
    auto* tree = make<Construct>("Tree");
    send(tree, newchild_);
    for (Construct* c : {static_cast<Construct*>(caption), static_cast<Construct*>(box), static_cast<Construct*>(table), tree})
        send(scene, AddChild_, c);
    ASSERT_TRUE(send(scene, AddBehavior_, static_cast<Behavior*>(send(objc_getClass("Midpoint"), new_))));
    send(scene, OrganizeAll_);
    ASSERT_TRUE(save({{"caption", caption}, {"table", table}}, {scene}, file("0.kal")));
    send(scene, release_);
    const std::string first = kaleon::test::readBytes(file("0.kal"));
    ASSERT_FALSE(first.empty());
    std::vector<int64_t> live;
    for (const char* name : {"Caption", "TextBox", "Table", "Tree", "Panel", "Lozenge", "Label", "Midpoint"})
        live.push_back(objc_getClass(name)->liveInstances);

    for (int round = 1; round <= 100; ++round) {
        SavedFile* f = load(file(std::to_string(round - 1) + ".kal"));
        ASSERT_NE(f, nullptr) << "round " << round;
        ASSERT_EQ(send(f->ObjectArray, count_), 2u);
        auto* back = static_cast<Construct*>(f->ObjectArray->items[1]);
        send(back, OrganizeAll_);
        std::vector<std::pair<std::string, Construct*>> names;
        for (const char* name : {"caption", "table"})
            names.emplace_back(name, static_cast<Construct*>(send(f, ObjectForName_, S(name))));
        ASSERT_TRUE(save(names, {back}, file(std::to_string(round) + ".kal")));
        send(f, release_);
        fs::remove(file(std::to_string(round - 1) + ".kal"));
        ASSERT_EQ(kaleon::test::readBytes(file(std::to_string(round) + ".kal")), first) << "round " << round;
    }
    size_t i = 0;
    for (const char* name : {"Caption", "TextBox", "Table", "Tree", "Panel", "Lozenge", "Label", "Midpoint"})
        EXPECT_EQ(objc_getClass(name)->liveInstances, live[i++]) << name;
}

}  // namespace
