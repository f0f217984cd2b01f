// The custom module loader: modules loaded from outside the repository, listed once each, and
// reloaded in place with the scene rebuilt on the new code.
#include "BuilderFixture.h"

#include <CustomLoader.h>
#include <VariableRows.h>

#include <support/Frame.h>

#include <GL/gl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const std::string kBuilt = KALEON_TEST_REPOSITORY "../Custom/Beacon/Beacon.dylib";
const std::string kBlue = KALEON_TEST_REPOSITORY "../CustomBlue/Beacon/Beacon.dylib";

class CustomLoaderPanel : public BuilderPanels {
protected:
    static std::string directory() {
        static std::string dir = (fs::temp_directory_path() / ("kaleon-custom-" + std::to_string(getpid()))).string();
        return dir;
    }
    // The red Beacon module, copied where the test may replace it.
    static std::string beacon() {
        static std::string path = [] {
            fs::create_directories(directory());
            fs::copy_file(kBuilt, directory() + "/Beacon.dylib", fs::copy_options::overwrite_existing);
            return directory() + "/Beacon.dylib";
        }();
        return path;
    }
    static void TearDownTestSuite() {
        BuilderPanels::TearDownTestSuite();
        fs::remove_all(directory());
    }
    static int entries() {
        int n = 0;
        for (Construct* c = LoadedCustomModules->childConstruct; c; c = c->siblingConstruct) n += send(c, isKindOfClass_, objc_getClass("CustomEntry"));
        return n;
    }
    static void loadPath(const std::string& path) {
        builder::SetCaptionText(CustomFilePath, path.c_str());
        click(CustomLoadButton);
    }
    // The colour drawn at the centre of c.
    static std::array<int, 3> colourAt(Construct* c) {
        frames(1);
        float h = 0, v = 0, z = 0;
        Projected2DContentCenter(c, &h, &v, &z);
        kaleon::test::drawAndReadFrame();
        int x = winx / 2 + int(h), y = winy / 2 + int(v);
        const unsigned char* p = &kaleon::test::lastFrame()[(static_cast<size_t>(y) * winx + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

TEST_F(CustomLoaderPanel, APathIsListedOnceAndEveryEntryRaisesTheTitle) {
    float title = CustomTitle->posy;
    loadPath(beacon());
    EXPECT_EQ(entries(), 1);
    EXPECT_NE(classNode("Beacon"), nullptr) << "its classes go into the class tree";
    loadPath(beacon());
    EXPECT_EQ(entries(), 1) << "a listed path is not listed again";
    loadPath("Panel/Panel.dylib");
    EXPECT_EQ(entries(), 1) << "a module loaded by other means is passed over";
    // Paths that do not load are not listed: the status line says so.
    for (const char* missing : {"/nowhere/One.dylib", "/nowhere/Two.dylib"}) {
        loadPath(missing);
        EXPECT_EQ(builder::LabelText(CustomStatus), std::string("not loaded: ") + missing + " (the lines above say why)");
    }
    EXPECT_EQ(entries(), 1);
    EXPECT_EQ(CustomTitle->posy, title + 25.0f);
    EXPECT_EQ(send(TheCustomLoader, EntryForPath_, "/nowhere/Two.dylib"), nullptr);
    EXPECT_NE(send(TheCustomLoader, EntryForPath_, beacon().c_str()), nullptr);
}

// A reload whose new code does not load keeps the scene, and the reload that works brings it
// back with what was built meanwhile; a file that is gone leaves the old code in place.
TEST_F(CustomLoaderPanel, AFailedReloadNeverLosesTheScene) {
    loadPath(beacon());
    Construct* entry = send(TheCustomLoader, EntryForPath_, beacon().c_str());
    ASSERT_NE(entry, nullptr);
    ConstructTree* node = make("Beacon");
    ASSERT_NE(node, nullptr);
    builder::SetCaptionText(node->Name, "lamp");
    Class before = objc_getClass("Beacon");

    fs::rename(beacon(), directory() + "/Beacon.away");
    click(entry);
    EXPECT_NE(builder::LabelText(CustomStatus).find("cannot be read; the module is as it was"), std::string::npos);
    EXPECT_EQ(objc_getClass("Beacon"), before);
    EXPECT_EQ(send(TheConstructTree, ChildCount_), 1);

    // Not a module: the old code is gone, the scene waits.
    { std::ofstream(beacon()) << "not a module"; }
    click(entry);
    EXPECT_EQ(builder::LabelText(CustomStatus), "reload failed: the scene is kept and comes back with the next reload that works");
    EXPECT_EQ(objc_getClass("Beacon"), nullptr);
    EXPECT_EQ(send(TheConstructTree, ChildCount_), 0);
    SelectConstruct(world);
    ASSERT_NE(make("Label"), nullptr);  // built meanwhile
    frames(2);

    fs::rename(directory() + "/Beacon.away", beacon());
    click(entry);
    ASSERT_EQ(send(TheConstructTree, ChildCount_), 2);
    auto* first = static_cast<ConstructTree*>(TheConstructTree->childConstruct);
    auto* second = static_cast<ConstructTree*>(first->siblingConstruct);
    EXPECT_EQ(first->theConstruct->isa, objc_getClass("Beacon"));
    EXPECT_STREQ(builder::CaptionText(first->Name), "lamp");
    EXPECT_STREQ(class_getName(second->theConstruct->isa), "Label");
    EXPECT_EQ(builder::LabelText(CustomStatus), "reloaded " + beacon() + ", with the scene kept since the failed reload");
}

TEST_F(CustomLoaderPanel, AReloadRebuildsTheSceneOnTheNewCodeWithItsNames) {
    loadPath(beacon());
    ConstructTree* node = make("Beacon");
    ASSERT_NE(node, nullptr);
    builder::SetCaptionText(node->Name, "lamp");
    send(node->theConstruct, posx_posy_posz_, 250.0f, 150.0f, -300.0f);
    SelectConstruct(node->theConstruct);
    Class before = objc_getClass("Beacon");
    std::array<int, 3> red = colourAt(node->theConstruct);
    EXPECT_GT(red[0], 200);
    EXPECT_LT(red[2], 50);

    // The blue build takes the file's place the way a linker writes it: a new file renamed over.
    fs::copy_file(kBlue, directory() + "/Beacon.new", fs::copy_options::overwrite_existing);
    fs::rename(directory() + "/Beacon.new", beacon());
    click(send(TheCustomLoader, EntryForPath_, beacon().c_str()));

    ASSERT_EQ(send(TheConstructTree, ChildCount_), 1);
    auto* restored = static_cast<ConstructTree*>(TheConstructTree->childConstruct);
    EXPECT_EQ(restored->theConstruct->isa, objc_getClass("Beacon"));
    EXPECT_NE(objc_getClass("Beacon"), before) << "a new class record, from the new code";
    EXPECT_STREQ(builder::CaptionText(restored->Name), "lamp");
    EXPECT_EQ(restored->theConstruct->posx, 250.0f);
    EXPECT_EQ(classNode("Beacon")->theclass, objc_getClass("Beacon")) << "the class tree is bound to it";
    EXPECT_EQ(SelectedConstruct, TheConstructTree);
    std::array<int, 3> blue = colourAt(restored->theConstruct);
    EXPECT_LT(blue[0], 50);
    EXPECT_GT(blue[2], 200);
}

TEST_F(CustomLoaderPanel, AReloadOfAnEmptySceneStillRebindsAndObjectsOutsideTheSceneStopIt) {
    loadPath(beacon());
    Construct* entry = send(TheCustomLoader, EntryForPath_, beacon().c_str());
    ASSERT_NE(entry, nullptr);
    // A class node whose class went away (as after an unload) is bound again by name.
    ClassTree* node = classNode("Beacon");
    ASSERT_NE(node, nullptr);
    node->theclass = nullptr;
    click(entry);
    EXPECT_EQ(send(TheConstructTree, ChildCount_), 0);
    EXPECT_EQ(node->theclass, objc_getClass("Beacon"));

    // An object of the module's classes held outside the built scene keeps the old code in place.
    Construct* kept = builder::Make("Beacon");
    Class before = kept->isa;
    ASSERT_NE(make("Beacon"), nullptr);
    std::string printed = click(entry);
    EXPECT_NE(printed.find("objects of its classes are alive outside the built scene; not reloaded"), std::string::npos)
        << printed;
    EXPECT_EQ(objc_getClass("Beacon"), before);
    EXPECT_EQ(send(TheConstructTree, ChildCount_), 1) << "the scene is back all the same";
    send(kept, release_);
}

TEST_F(CustomLoaderPanel, AModuleWhoseFileIsReplacedIsReloadedWithoutAClick) {
    loadPath(beacon());
    ConstructTree* node = make("Beacon");
    ASSERT_NE(node, nullptr);
    send(node->theConstruct, posx_posy_posz_, 250.0f, 150.0f, -300.0f);
    Class before = objc_getClass("Beacon");
    frames(3);
    EXPECT_EQ(objc_getClass("Beacon"), before) << "an unchanged file is left alone";

    fs::copy_file(kBlue, directory() + "/Beacon.new", fs::copy_options::overwrite_existing);
    fs::rename(directory() + "/Beacon.new", beacon());
    std::string printed;
    auto until = std::chrono::steady_clock::now() + builder::kSettleTime * 10;
    while (objc_getClass("Beacon") == before && std::chrono::steady_clock::now() < until) printed += frames();
    ASSERT_NE(objc_getClass("Beacon"), before) << "reloaded once the new file settled";
    ASSERT_EQ(send(TheConstructTree, ChildCount_), 1);
    auto* restored = static_cast<ConstructTree*>(TheConstructTree->childConstruct);
    EXPECT_EQ(restored->theConstruct->isa, objc_getClass("Beacon"));
    std::array<int, 3> blue = colourAt(restored->theConstruct);
    EXPECT_GT(blue[2], 200) << "drawn by the new code";

    // Once reloaded, the same file is not reloaded again; one that is gone leaves the code.
    Class reloaded = objc_getClass("Beacon");
    frames(3);
    fs::rename(beacon(), directory() + "/Beacon.gone");
    auto wait = std::chrono::steady_clock::now() + builder::kSettleTime * 2;
    while (std::chrono::steady_clock::now() < wait) frames();
    EXPECT_EQ(objc_getClass("Beacon"), reloaded);
    fs::rename(directory() + "/Beacon.gone", beacon());
}

}  // namespace
