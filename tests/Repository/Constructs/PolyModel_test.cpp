// The mesh construct loaded as a module: OBJ and MTL files written to disk and read back, the
// groups and faces they make, and the model drawn headless and read back.
#include <kaleon/Kaleon.h>
#include <kaleon/foundation/ArchiveDocument.h>
#include <gtest/gtest.h>

#include "../../../Repository/Constructs/PolyModel/PolyModel.h"
#include "support/Frame.h"
#include "support/Pictures.h"

#include <GL/gl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Colour = std::array<int, 3>;

// The read comes from GL's current read buffer with the origin at the lower left, so it has to
// follow the frame it checks and come before another one is drawn. One pixel is a single row, so
// no row padding is written after the three bytes.
Colour pixel(int x, int y) {
    unsigned char p[3];
    glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2]};
}

void expectNear(Colour got, Colour want) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 8) << "channel " << i;
}

// A triangle as its type and the x of its three positions (the tests put position i at x = i).
struct Triangle {
    // The value tells which indices the corners had, as the cases below fix it: 1 for
    // position/texture/normal, 2 for position//normal, 3 for position/texture and 4 for position
    // alone.
    int type;
    float x0, x1, x2;
    // Floats are compared exactly. This holds because the tests use small whole numbers as x,
    // which a float represents without error.
    bool operator==(const Triangle&) const = default;
};

// GoogleTest finds this operator through the namespace of Triangle and uses it when a comparison
// of lists fails, so the message shows the corners instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Triangle& t) {
    return out << "{" << t.type << ": " << t.x0 << " " << t.x1 << " " << t.x2 << "}";
}

// A null group gives an empty list, so a model without any group can be passed straight in through
// its subobjects pointer. The faces come in chain order, which lets the tests compare order as
// well as content. Only x of the first three corners is read; texture coordinates, normals and the
// fourth slot need checks of their own.
std::vector<Triangle> triangles(const subObject* group) {
    std::vector<Triangle> out;
    for (const Face* f = group ? group->faces : nullptr; f; f = f->next) out.push_back({f->type, f->v[0]->x, f->v[1]->x, f->v[2]->x});
    return out;
}

// Tests assert this count before they follow next pointers by hand, so a group that was not made
// fails the assertion instead of ending in a null dereference.
int groupCount(const PolyModel* model) {
    int n = 0;
    for (const subObject* g = model->subobjects; g; g = g->next) ++n;
    return n;
}

class PolyModelModule : public ::testing::Test {
protected:
    // The module is loaded once for the suite, and this must come before any test looks up
    // PolyModel, Material or the other classes by name. The exact match on the output also shows
    // that loading brings in no second module that announces itself.
    static void SetUpTestSuite() {
        kaleon::test::startHeadless();
        SetRepository(KALEON_BUILD_REPOSITORY);
        testing::internal::CaptureStdout();
        ASSERT_NE(LoadObject("PolyModel/PolyModel.dylib"), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "init PolyModel\n");
    }
    void SetUp() override {
        // The process id and the test name together keep tests that run at the same time out of
        // each other's files. The directory is cleared first because an interrupted run may have
        // left one behind under a reused process id.
        dir = fs::temp_directory_path() /
              ("kaleon-polymodel-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Binary mode matters because some cases contain CR LF or zero bytes that must reach the disk
    // unchanged. The stream is a temporary, so it is flushed and closed at the end of its
    // statement and the file is complete before the path is handed to a loader.
    std::string write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    }
    // A new model loaded from the OBJ text; out receives what loading printed.
    PolyModel* load(const std::string& obj, std::string* out = nullptr) {
        // Each call overwrites the same model.obj. Material libraries named by the text are looked
        // for beside it, so a test has to write them before calling this.
        std::string path = write("model.obj", obj);
        // The reference from new_ passes to the caller, who has to release the model. Several
        // tests compare live instance counts afterwards and would fail on one that was kept.
        auto* model = static_cast<PolyModel*>(send(objc_getClass("PolyModel"), new_));
        EXPECT_NE(model, nullptr);
        testing::internal::CaptureStdout();
        EXPECT_EQ(send(model, LoadObj_, kaleon::str(path.c_str())), model);
        std::string printed = testing::internal::GetCapturedStdout();
        if (out) *out = printed;
        return model;
    }
    // Shows the model alone in the world for one frame, one unit a pixel of the 700 x 700 window.
    void drawAlone(Construct* c, float x, float y) {
        ASSERT_EQ(winx, 700);
        // At depth 350 the middle of the window is pixel 350, so a coordinate c lands on pixel 350
        // + c. A model placed at -100 therefore starts at pixel 250.
        send(c, posx_posy_posz_, x, y, -350.0f);
        send(world, AddChild_, c);
        // The picture stays readable after the construct is taken out below, so callers read
        // pixels once this method has returned. Taking it out also keeps it from showing up in the
        // next case's frame.
        RunFrame();
        send(c, UnhookSelf_);  // the world hands its reference back
    }
    fs::path dir;
};

// Position i has x = i, so the x values of a triangle spell out the indices that were used. There
// are four positions but only three texture coordinates and three normals, which makes index 4
// valid for a position and out of range for the other two.
const std::string kPositions = "v 1 0 0\nv 2 0 0\nv 3 0 0\nv 4 0 0\nvt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\nvn 0 1 0\nvn 1 0 0\n";

TEST_F(PolyModelModule, FaceLinesBecomeTriangles) {
    std::string longFace = "f 1 2 3" + std::string(300, ' ') + "\n";
    // "f 1 2 3" takes 7 characters, the padding brings the line to 254 and the line end makes 255.
    // The long face above it reaches 308, so the two lie on either side of the 255 mark.
    std::string fullFace = "f 1 2 3" + std::string(254 - 7, ' ') + "\n";  // 255 with its line end
    // A polygon of 66 corners on a line of more than 255 characters, as exporters write them.
    std::string ring, polygon = "f";
    std::vector<Triangle> fan;
    // The polygon is expected as a fan around its first corner: (1, 2, 3), (1, 3, 4) and so on up
    // to (1, 65, 66), which is 64 triangles. They are of type 2 because each corner is written as
    // i//1.
    for (int i = 1; i <= 66; ++i) {
        ring += "v " + std::to_string(i) + " 0 0\n";
        polygon += " " + std::to_string(i) + "//1";
        if (i >= 3) fan.push_back({2, 1, float(i - 1), float(i)});
    }
    ASSERT_GT(polygon.size(), 255u);
    // Indices are resolved when the face line is read. With three positions read, -3 -2 -1 means 1
    // 2 3; after a fourth, -1 -2 -3 means 4 3 2. The same rule makes a face fail if its position
    // only follows later. The first corner sets the format of a line, so in "1/1 2/2 3//3" only
    // two corners count and no triangle results.
    struct Case {
        const char* name;
        std::string obj;
        std::vector<Triangle> want;
        const char* printed;  // a text the load prints, or "" for nothing
    } cases[] = {
        {"quad fan", kPositions + "f 1 2 3 4\n", {{4, 1, 2, 3}, {4, 1, 3, 4}}, ""},
        {"another format stops the line", kPositions + "f 1/1 2/2 3//3\n", {}, ""},
        {"relative indices", "v 1 0 0\nv 2 0 0\nv 3 0 0\nf -3 -2 -1\nv 4 0 0\nf -1 -2 -3\n", {{4, 1, 2, 3}, {4, 4, 3, 2}}, ""},
        {"all formats", kPositions + "f 1/1/1 2/2/2 3/3/3\nf 1//1 2//2 3//3\nf 1/1 2/2 3/3\n",
         {{1, 1, 2, 3}, {2, 1, 2, 3}, {3, 1, 2, 3}}, ""},
        {"last line without line end", kPositions + "f 1 2 3", {{4, 1, 2, 3}}, ""},
        {"CR LF line ends", "v 1 0 0\r\nv 2 0 0\r\nv 3 0 0\r\nf 1 2 3\r\n", {{4, 1, 2, 3}}, ""},
        {"comments, indented and unknown lines", "# f 1 2 3\nv 1 0 0\nv 2 0 0\nv 3 0 0\n  f 1 2 3\ng part\ns 1\nf 3 2 1\n",
         {{4, 3, 2, 1}}, ""},
        {"two corners", kPositions + "f 1 2\n", {}, ""},
        {"index 0", kPositions + "f 0 1 2\nf 1 2 3\n", {{4, 1, 2, 3}}, "1 faces referring to entries not read skipped"},
        {"index beyond", kPositions + "f 1 2 9\nf 1 2 -5\nf 1/1 2/4 3/1\nf 1//4 2//1 3//1\nf 1 2 99999999999999999999\nf 2 3 4\n",
         {{4, 2, 3, 4}}, "5 faces referring to entries not read skipped"},
        {"position read after the face", "v 1 0 0\nv 2 0 0\nf 1 2 3\nv 3 0 0\n", {}, "1 faces referring"},
        {"long line", kPositions + longFace + "f 1 3 2\n", {{4, 1, 2, 3}, {4, 1, 3, 2}}, ""},
        {"line of 255 characters", kPositions + fullFace, {{4, 1, 2, 3}}, ""},
        {"66 corners", ring + "vn 0 0 1\n" + polygon + "\n", fan, ""},
        {"66 corners, last line without line end", ring + "vn 0 0 1\n" + polygon, fan, ""},
        {"a zero byte ends a line", kPositions + std::string("f 1 2 3\0f 3 2 1\n", 16), {{4, 1, 2, 3}, {4, 3, 2, 1}}, ""},
        {"empty file", "", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string printed;
        PolyModel* model = load(c.obj, &printed);
        // Only the absence of triangles is checked here, not the number of groups, so the case
        // holds whether or not loading left a group without faces.
        if (c.want.empty()) {
            EXPECT_TRUE(triangles(model->subobjects).empty());
        } else {
            ASSERT_EQ(groupCount(model), 1);
            EXPECT_EQ(triangles(model->subobjects), c.want);
        }
        if (*c.printed) EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        else EXPECT_EQ(printed, "");
        // Polygons are split into triangles, so the fourth corner slot stays null even for the
        // quad. Texture records must be present exactly for types 1 and 3, and normal records
        // exactly for types 1 and 2; this is how a reader of a face can rely on its type.
        for (const Face* f = model->subobjects ? model->subobjects->faces : nullptr; f; f = f->next) {
            EXPECT_EQ(f->v[3], nullptr);
            EXPECT_EQ(f->t[0] != nullptr, f->type == 1 || f->type == 3);
            EXPECT_EQ(f->n[0] != nullptr, f->type == 1 || f->type == 2);
        }
        send(model, release_);
    }
}

TEST_F(PolyModelModule, CornerRecordsOutliveTheArraysGrowing) {
    // 25000 positions: the arrays grow twice after the first face refers to position 1.
    std::string obj = "v 7 8 9\nv 1 0 0\nv 0 1 0\nvt 0.5 0.25 0\nf 1/1 2/1 3/1\n";
    // With the three positions above, this gives 25003. The last face mixes index 1 with -1 and
    // -2, so it needs both the oldest entry and the newest ones after the growth.
    for (int i = 0; i < 25000; ++i) obj += "v 1 1 1\n";
    obj += "f 1/1 -1/1 -2/1\n";
    PolyModel* model = load(obj);
    EXPECT_EQ(model->vertexNum, 25003);
    ASSERT_EQ(triangles(model->subobjects).size(), 2u);
    // Both faces start at position 1, so both must still show its 7 and 9. The texture record is
    // checked through the second corner, which uses the only texture coordinate in the file.
    for (const Face* f = model->subobjects->faces; f; f = f->next) {
        EXPECT_EQ(f->v[0]->x, 7);
        EXPECT_EQ(f->v[0]->z, 9);
        EXPECT_EQ(f->t[1]->v, 0.25f);
    }
    send(model, release_);
}

TEST_F(PolyModelModule, MaterialsGroupFacesAndReadTheirLibraries) {
    write("a.mtl", "newmtl a\n# a comment\nKd 1 0 0\n  Ka 1 1 1\n\tKs 1 1 1\nd 0.5\nNs 20\n");
    write("b.mtl", "newmtl b # with a comment\nKs 0.5 0.5 0.5\nillum 3\nKe 0 0 1\nSmooth 1\nNormal 2\nnewmtl c\nKa 0 1 0 # ok\nTr 0.25\n");
    std::string obj = "mtllib a.mtl b.mtl missing.mtl\n" + kPositions +
                      "f 1 2 3\nusemtl a\nf 1 2 4\nusemtl b\nf 1 3 4\nusemtl a\nf 2 3 4\nusemtl nowhere\nf 4 3 2\n";
    // Counts are taken before the load and compared after the release, so instances that other
    // code keeps alive do not matter.
    int64_t materials = objc_getClass("Material")->liveInstances, faces = objc_getClass("Face")->liveInstances,
            groups = objc_getClass("subObject")->liveInstances;
    PolyModel* model = load(obj);

    // Groups in order of first use; the second "usemtl a" joins the first group of a.
    ASSERT_EQ(groupCount(model), 4);
    subObject* grey = model->subobjects;
    subObject* a = grey->next;
    subObject* b = a->next;
    subObject* nowhere = b->next;
    EXPECT_STREQ(grey->mat->Name, "");
    EXPECT_EQ(triangles(a), (std::vector<Triangle>{{4, 1, 2, 4}, {4, 2, 3, 4}}));
    EXPECT_EQ(triangles(b), (std::vector<Triangle>{{4, 1, 3, 4}}));

    // The default material, and the one made for a name no library defines.
    EXPECT_EQ(grey->mat->ambientColor.r, 0.2f);
    // These values belong to the material of faces that come before any usemtl. A material made by
    // newmtl starts from the same ones: a sets no illumination model and still ends up with 1.
    EXPECT_EQ(grey->mat->diffuseColor.g, 0.8f);
    EXPECT_EQ(grey->mat->specularColor.b, 1.0f);
    EXPECT_EQ(grey->mat->alpha, 1.0f);
    EXPECT_EQ(grey->mat->illuminationModel, 1);
    // An unknown name gives a material that is all zero with an empty name. Its alpha of 0 tells
    // it apart from the default material, whose name is empty too but whose alpha is 1.
    EXPECT_STREQ(nowhere->mat->Name, "");
    EXPECT_EQ(nowhere->mat->alpha, 0.0f);
    EXPECT_EQ(nowhere->mat->diffuseColor.r, 0.0f);
    EXPECT_EQ(nowhere->mat->ambientColor.a, 0.0f);

    // Statements after a comment apply; indented ones do not; d also sets the colours' alpha.
    Material* ma = a->mat;
    EXPECT_STREQ(ma->Name, "a");
    EXPECT_EQ(ma->diffuseColor.r, 1.0f);
    EXPECT_EQ(ma->diffuseColor.g, 0.0f);
    EXPECT_EQ(ma->ambientColor.r, 0.2f);
    EXPECT_EQ(ma->specularColor.g, 1.0f);
    EXPECT_EQ(ma->illuminationModel, 1);
    EXPECT_EQ(ma->alpha, 0.5f);
    EXPECT_EQ(ma->diffuseColor.a, 0.5f);
    EXPECT_EQ(ma->emittedColor.a, 0.5f);
    EXPECT_EQ(ma->shininess, 20.0f);
    Material* mb = b->mat;
    EXPECT_STREQ(mb->Name, "b");
    EXPECT_EQ(mb->specularColor.r, 0.5f);
    EXPECT_EQ(mb->illuminationModel, 3);
    EXPECT_EQ(mb->emittedColor.b, 1.0f);
    EXPECT_EQ(mb->smoothingmode, 1);
    EXPECT_EQ(mb->normalmode, 2);

    // Both libraries, each material once in the chain; c is defined but unused.
    std::vector<std::string> names;
    for (Material* m = model->materials; m; m = m->next) names.push_back(m->Name);
    // The chain is sorted first so that the test does not depend on its order. The empty name is
    // expected once although two of the groups have a material without a name, so one of those two
    // materials is not in the chain.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"", "a", "b", "c"}));
    Material* mc = send(objc_getClass("Material"), getMaterial_Base_, "c", model->materials);
    ASSERT_NE(mc, nullptr);
    EXPECT_EQ(mc->ambientColor.g, 1.0f);
    EXPECT_EQ(mc->alpha, 0.25f);
    EXPECT_EQ(send(objc_getClass("Material"), getMaterial_Base_, "d", model->materials), nullptr);

    // Loading again does nothing; destroying the model frees everything it made.
    send(model, LoadObj_, kaleon::str(write("other.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n").c_str()));
    // The second file would have added a face of its own; four groups as before show that a model
    // already loaded ignores further loads.
    EXPECT_EQ(groupCount(model), 4);
    send(model, release_);
    EXPECT_EQ(objc_getClass("Material")->liveInstances, materials);
    EXPECT_EQ(objc_getClass("Face")->liveInstances, faces);
    EXPECT_EQ(objc_getClass("subObject")->liveInstances, groups);
}

TEST_F(PolyModelModule, MalformedLibrariesAndMissingFiles) {
    std::string longName(100, 'n');
    std::string longTexture(300, 't');
    // The statements that follow an overlong or empty material name, or an overlong texture path,
    // must not stop the reader: "last" at the end is still defined. It deliberately has no line
    // end.
    write("m.mtl", "newmtl " + longName + "\nKd 0 0 1\nnewmtl ok\nKd 0 1 0\nmap_Kd " + longTexture +
                       ".png\nmap_Ka missing.png\nnewmtl \nKd 1 1 1\nnewmtl last\nKd 0.5 0.5 0.5");
    std::string printed;
    PolyModel* model = load("mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl ok\nf 1 2 3\nusemtl last\nf 1 2 3\nusemtl " +
                                longName + "\nf 3 2 1\n",
                            &printed);
    EXPECT_NE(printed.find("material name"), std::string::npos) << printed;
    EXPECT_NE(printed.find("texture path"), std::string::npos) << printed;
    ASSERT_EQ(groupCount(model), 3);
    Material* ok = model->subobjects->mat;
    EXPECT_STREQ(ok->Name, "ok");
    EXPECT_EQ(ok->diffuseColor.g, 1.0f);
    EXPECT_EQ(ok->diffuseTexture, nullptr);  // its path was refused
    // A missing picture still gives a texture, with no image.
    ASSERT_NE(ok->ambientTexture, nullptr);
    // The texture object keeps a nonzero reference even without a bitmap, so a null bmap is the
    // sign of a picture that was not read. Its path is joined to the directory of the files, as
    // the next check shows.
    EXPECT_EQ(ok->ambientTexture->bmap, nullptr);
    EXPECT_NE(ok->ambientTexture->reference, 0u);
    EXPECT_EQ(fs::path(ok->ambientTexture->Path), dir / "missing.png");
    EXPECT_EQ(model->textures, ok->ambientTexture);
    // The last statement has no line end and still applies.
    EXPECT_EQ(model->subobjects->next->mat->diffuseColor.r, 0.5f);
    EXPECT_STREQ(model->subobjects->next->next->mat->Name, "");  // the long name matches nothing
    send(model, release_);

    // A zero byte inside a library ends its line (it once made the reader loop forever).
    const char zeroed[] = "newmtl z\nKd 0 0 1\0Ks 1 1 1\nnewmtl y\nKd 1 0 0\n";
    // The size is passed explicitly because a string built from the pointer alone would end at the
    // inner zero byte. The subtraction drops only the terminator that the compiler adds to the
    // literal.
    write("zero.mtl", std::string(zeroed, sizeof zeroed - 1));
    // Ks stands directly after the zero byte and y follows on later lines, so checking both shows
    // that reading resumes right behind the byte and goes on to the end of the library.
    model = load("mtllib zero.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl z\nf 1 2 3\nusemtl y\nf 1 2 3\n");
    ASSERT_EQ(groupCount(model), 2);
    EXPECT_EQ(model->subobjects->mat->diffuseColor.b, 1.0f);
    EXPECT_EQ(model->subobjects->mat->specularColor.r, 1.0f);
    EXPECT_EQ(model->subobjects->next->mat->diffuseColor.r, 1.0f);
    send(model, release_);

    // An OBJ file that is not there: an empty model, nothing printed.
    auto* empty = static_cast<PolyModel*>(send(objc_getClass("PolyModel"), new_));
    testing::internal::CaptureStdout();
    send(empty, LoadObj_, kaleon::str((dir / "nothing.obj").c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(empty->subobjects, nullptr);
    EXPECT_EQ(empty->vertexNum, 0);
    EXPECT_EQ(send(empty, Width_), 0.0f);
    send(empty, release_);
}

TEST_F(PolyModelModule, FacesStayInFileOrderInTheirGroupsHoweverOftenMaterialsSwitch) {
    write("abc.mtl", "newmtl a\nKd 1 0 0\nnewmtl b\nKd 0 1 0\nnewmtl c\nKd 0 0 1\n");
    std::string obj = "mtllib abc.mtl\n";
    for (int i = 1; i <= 300; ++i) obj += "v " + std::to_string(i) + " 0 0\n";
    std::map<std::string, std::vector<Triangle>> want;
    const char* order[] = {"a", "b", "a", "c", "nowhere", "b", "a"};
    // Face i uses positions i + 1 to i + 3, so 298 faces need exactly the 300 positions above. The
    // seven names repeat, with a coming back after one other material and others after longer
    // gaps.
    for (int i = 0; i < 298; ++i) {
        std::string m = order[i % 7];
        obj += "usemtl " + m + "\nf " + std::to_string(i + 1) + " " + std::to_string(i + 2) + " " + std::to_string(i + 3) + "\n";
        // Faces of the unknown material are left out here because they do not gather in one group;
        // they are only counted further down.
        if (m != "nowhere") want[m].push_back({4, float(i + 1), float(i + 2), float(i + 3)});
    }
    PolyModel* model = load(obj);
    std::map<std::string, std::vector<Triangle>> got;
    int unnamed = 0;
    for (subObject* g = model->subobjects; g; g = g->next) {
        // If a named material had two groups, the later one would replace the earlier in the map
        // and the lists would no longer match. The comparison therefore also proves that there is
        // one group for each name.
        if (g->mat->Name[0]) got[g->mat->Name] = triangles(g);
        else ++unnamed;  // every "usemtl nowhere" starts a group of its own
    }
    EXPECT_EQ(got, want);
    // The unknown name has index 4 in the order, so it is used for i = 4, 11, and so on up to 291.
    // That is 42 times, and (298 + 2) / 7 gives 42 in whole numbers.
    EXPECT_EQ(unnamed, (298 + 2) / 7);
    // Groups in the order of first use.
    EXPECT_STREQ(model->subobjects->mat->Name, "a");
    EXPECT_STREQ(model->subobjects->next->mat->Name, "b");
    EXPECT_STREQ(model->subobjects->next->next->mat->Name, "c");
    send(model, release_);
}

TEST_F(PolyModelModule, FilesThatAreNotRegularFilesAreRefusedWithALine) {
    // Each would block (a FIFO without a writer) or read until memory runs out (/dev/zero).
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The check has to look at what a link points to: the message expected for this name speaks of
    // a character device, not of a link.
    fs::create_symlink("/dev/zero", dir / "zero.png");
    fs::create_directory(dir / "folder.obj");
    write("m.mtl", "newmtl m\nKd 0 1 0\nmap_Kd zero.png\nmap_Ka fifo\n");
    std::string printed;
    // The FIFO is named first in the mtllib line, so m.mtl is only reached if a refused library
    // does not end the line.
    PolyModel* model = load("mtllib fifo m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m\nf 1 2 3\n", &printed);
    EXPECT_NE(printed.find("LoadMaterialLibrary: " + (dir / "fifo").string() + " not read: it is a FIFO\n"),
              std::string::npos) << printed;
    EXPECT_NE(printed.find("initTexture:Base: " + (dir / "zero.png").string() + " not read: it is a character device\n"),
              std::string::npos) << printed;
    EXPECT_NE(printed.find("initTexture:Base: " + (dir / "fifo").string() + " not read: it is a FIFO\n"),
              std::string::npos) << printed;
    // The rest of the library and the mesh still load; the refused pictures give empty textures.
    ASSERT_EQ(groupCount(model), 1);
    Material* m = model->subobjects->mat;
    EXPECT_EQ(m->diffuseColor.g, 1.0f);
    ASSERT_NE(m->diffuseTexture, nullptr);
    EXPECT_EQ(m->diffuseTexture->bmap, nullptr);
    send(model, release_);

    std::ofstream(dir / "huge.obj").close();
    fs::resize_file(dir / "huge.obj", uintmax_t{1} << 31);  // sparse: larger than a mesh may be, nothing written
    for (fs::path refused : {dir / "fifo", dir / "zero.png", dir / "folder.obj", dir / "huge.obj"}) {
        SCOPED_TRACE(refused);
        auto* empty = static_cast<PolyModel*>(send(objc_getClass("PolyModel"), new_));
        testing::internal::CaptureStdout();
        send(empty, LoadObj_, kaleon::str(refused.c_str()));
        std::string out = testing::internal::GetCapturedStdout();
        // Searching backwards from position 0 tests whether the output starts with this text. The
        // rest of the line is left open because each of the four paths is refused for a different
        // kind or size.
        EXPECT_EQ(out.rfind("LoadObj: " + refused.string() + " not read: it is ", 0), 0u) << out;
        EXPECT_EQ(empty->subobjects, nullptr);
        send(empty, release_);
    }
}

// In the first case the largest values of the three corners are x 3, y 6 and z 4; position 4 at
// (10, 10, 10) is used by no face and does not count. The maximum begins at 0, so a mesh with only
// negative coordinates has extents of 0. Groups are taken together, as 2, 7, 5 in the second case
// shows.
TEST_F(PolyModelModule, ExtentsAreTheLargestCornerCoordinatesScaled) {
    struct Case {
        const char* name;
        std::string obj;
        float x, y, z;
    } cases[] = {
        {"mixed signs", "v -5 2 1\nv 3 -1 4\nv 1 6 -2\nv 10 10 10\nf 1 2 3\n", 3, 6, 4},
        {"two groups", "v 1 1 1\nv 2 0 0\nv 0 0 5\nv 0 7 0\nf 1 2 3\nusemtl x\nf 1 2 4\n", 2, 7, 5},
        {"all negative", "v -1 -1 -1\nv -2 -2 -2\nv -3 -3 -3\nf 1 2 3\n", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolyModel* model = load(c.obj);
        EXPECT_EQ(model->farthestX, c.x);
        EXPECT_EQ(model->farthestY, c.y);
        EXPECT_EQ(model->farthestZ, c.z);
        // A different factor for each axis reveals a mix-up between them. For the first case the
        // results are 6, 3 and 12, all exact in a float, so equality can be tested without a
        // tolerance.
        send(model, scalex_scaley_scalez_, 2.0f, 0.5f, 3.0f);
        EXPECT_EQ(send(model, Width_), 2 * c.x);
        EXPECT_EQ(send(model, Height_), 0.5f * c.y);
        EXPECT_EQ(send(model, Depth_), 3 * c.z);
        send(model, release_);
    }
}

// A 200 x 200 square facing the viewer, every corner with texture coordinate (u, v) and normal
// (0, 0, nz).
std::string square(const std::string& mtl, float u, float v, float nz) {
    // Because the corners share one texture coordinate, the whole square takes the colour of a
    // single point of the picture, and reading any one pixel inside it is enough.
    return "mtllib " + mtl + "\nv 0 0 0\nv 200 0 0\nv 200 200 0\nv 0 200 0\nvt " + std::to_string(u) + " " +
           std::to_string(v) + "\nvn 0 0 " + std::to_string(nz) + "\nusemtl m\nf 1/1/1 2/1/1 3/1/1 4/1/1\n";
}

TEST_F(PolyModelModule, TexturesAreDrawnWithTheirRowsFlipped) {
    // Quarters, top row first: red | green over blue | yellow.
    std::vector<kaleon::test::RGBA> pixels(16 * 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            pixels[y * 16 + x] = y < 8 ? (x < 8 ? kaleon::test::RGBA{255, 0, 0, 255} : kaleon::test::RGBA{0, 255, 0, 255})
                                       : (x < 8 ? kaleon::test::RGBA{0, 0, 255, 255} : kaleon::test::RGBA{255, 255, 0, 255});
    kaleon::test::writeFile((dir / "quarters.png").string(),
                            kaleon::test::encodePNG(16, 16, pixels, PNG_COLOR_TYPE_RGB, 8, false));
    kaleon::test::writeFile((dir / "quarters32.png").string(),
                            kaleon::test::encodePNG(16, 16, pixels, PNG_COLOR_TYPE_RGB_ALPHA, 8, false));
    // Only the emission pass shows: every other colour is black.
    const std::string dark = "Ka 0 0 0\nKd 0 0 0\nKs 0 0 0\nKe 1 1 1\n";
    write("rgb.mtl", "newmtl m\n" + dark + "map_Ke quarters.png\n");
    write("rgba.mtl", "newmtl m\n" + dark + "map_Ke quarters32.png\n");
    write("none.mtl", "newmtl m\nKa 0 0 0\nKd 0 0 0\nKs 0 0 0\nKe 0 0.5 1\nmap_Ke absent.png\n");

    // The coordinates sit in the middle of a quarter, so filtering cannot mix in a neighbouring
    // colour. u is kept and v becomes 1 - v: v = 0.75 gives 0.25, which is row 4 of 16 from the
    // top, and with u = 0.25 that is red. In the last case Ke of 0.5 shows as about 128.
    struct Case {
        const char* mtl;
        float u, v;
        Colour want;
    } cases[] = {
        {"rgb.mtl", 0.25f, 0.75f, {255, 0, 0}},    // drawn at (0.25, 0.25): the top left quarter
        {"rgb.mtl", 0.75f, 0.25f, {255, 255, 0}},  // drawn at (0.75, 0.75): bottom right
        {"rgba.mtl", 0.75f, 0.75f, {0, 255, 0}},
        {"none.mtl", 0.25f, 0.25f, {0, 128, 255}},  // an empty texture leaves the colour
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mtl) + " " + std::to_string(c.u) + " " + std::to_string(c.v));
        PolyModel* model = load(square(c.mtl, c.u, c.v, 1));
        ASSERT_EQ(groupCount(model), 1);
        ASSERT_NE(model->subobjects->mat->emittedTexture, nullptr);
        drawAlone(model, -100, -100);  // covers pixels 250..450 both ways
        expectNear(pixel(350, 350), c.want);
        EXPECT_EQ(pixel(460, 350), (Colour{0, 0, 0}));
        send(model, release_);
    }
}

TEST_F(PolyModelModule, ArchivesKeepTheMeshAndCopiesShareIt) {
    kaleon::test::writeFile((dir / "blue.png").string(),
                            kaleon::test::encodePNG(4, 4, std::vector<kaleon::test::RGBA>(16, {0, 0, 255, 255}),
                                                    PNG_COLOR_TYPE_RGB, 8, false));
    write("blue.mtl", "newmtl m\nKa 0 0 0\nKd 0 0 0\nKs 0 0 0\nKe 1 1 1\nmap_Ke blue.png\nNs 7\nSmooth 1\n");
    std::array<Class, 5> classes = {objc_getClass("PolyModel"), objc_getClass("subObject"), objc_getClass("Face"),
                                    objc_getClass("Material"), objc_getClass("Texture")};
    std::array<int64_t, 5> live;
    for (size_t i = 0; i < classes.size(); ++i) live[i] = classes[i]->liveInstances;
    PolyModel* model = load(square("blue.mtl", 0.5f, 0.5f, 1) + "usemtl unknown\nf 1 2 3\n");
    ASSERT_EQ(groupCount(model), 2);

    // Archived and read back: the same groups, faces and materials, drawn the same.
    auto* data = kaleon::make<NSMutableData>();
    auto* archiver = send(kaleon::alloc<NSKeyedArchiver>(), initForWritingWithMutableData_, data);
    kaleon::encodeObject(archiver, model, "root");
    send(archiver, finishEncoding_);
    send(archiver, release_);
    fs::remove(dir / "blue.png");  // the archive holds the picture itself
    auto* unarchiver = send(kaleon::alloc<NSKeyedUnarchiver>(), initForReadingWithData_, static_cast<NSData*>(data));
    ASSERT_NE(unarchiver, nullptr);
    // The result is retained before the unarchiver is released, so the test owns a reference that
    // does not depend on it or on the data.
    auto* back = static_cast<PolyModel*>(send(kaleon::decodeObject(unarchiver, "root"), retain_));
    send(unarchiver, release_);
    send(data, release_);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(groupCount(back), 2);
    EXPECT_NE(back->subobjects, model->subobjects);
    EXPECT_EQ(triangles(back->subobjects), triangles(model->subobjects));
    // Comparing triangles covers only the x of the positions, so texture coordinates and normals
    // are compared here face by face. The faces are of type 1, which is why both records may be
    // dereferenced.
    for (const Face *f = back->subobjects->faces, *g = model->subobjects->faces; f && g; f = f->next, g = g->next)
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(f->t[i]->v, g->t[i]->v);
            EXPECT_EQ(f->n[i]->z, g->n[i]->z);
            EXPECT_EQ(f->v[3], nullptr);
        }
    Material* m = back->subobjects->mat;
    EXPECT_STREQ(m->Name, "m");
    EXPECT_EQ(m->shininess, 7.0f);
    EXPECT_EQ(m->smoothingmode, 1);
    EXPECT_EQ(m->emittedColor.g, 1.0f);
    ASSERT_NE(m->emittedTexture, nullptr);
    EXPECT_STREQ(m->emittedTexture->Path, model->subobjects->mat->emittedTexture->Path);
    EXPECT_NE(m->emittedTexture->bmap, nullptr);
    EXPECT_EQ(back->subobjects->next->mat->alpha, 0.0f);  // the group of an unknown material
    EXPECT_EQ(back->farthestX, 200.0f);
    EXPECT_EQ(back->vertexNum, 0);  // no arrays: it cannot load again
    EXPECT_EQ(back->verticies, nullptr);
    drawAlone(back, -100, -100);
    expectNear(pixel(350, 350), {0, 0, 255});
    send(back, release_);

    // A copy shares the chains and keeps them when the model it came from is gone.
    auto* copy = static_cast<PolyModel*>(CopyOnlySelf(model));
    // Unlike the decoded model, which got a group chain of its own, the copy points to the very
    // same chains. Releasing the original before drawing shows that the copy holds them by itself,
    // and the counts at the end show that they are freed once the last sharer goes.
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->subobjects, model->subobjects);
    EXPECT_EQ(copy->materials, model->materials);
    EXPECT_EQ(copy->textures, model->textures);
    EXPECT_EQ(copy->farthestY, 200.0f);
    send(model, release_);
    drawAlone(copy, -100, -100);
    expectNear(pixel(350, 350), {0, 0, 255});
    send(copy, release_);
    for (size_t i = 0; i < classes.size(); ++i) EXPECT_EQ(classes[i]->liveInstances, live[i]) << class_getName(classes[i]);
}

// Face chains far longer than nesting per face allowed (a 50,000-face mesh came back with about
// 24,000 faces) come back whole; a chain edited to loop is refused, and nothing is left behind.
TEST_F(PolyModelModule, LongFaceChainsComeBackWholeAndLoopingOnesAreRefused) {
    const char* given = std::getenv("KALEON_LONG_LISTS");
    // The environment variable can set another length; a missing, non-numeric or non-positive
    // value falls back to 30000.
    const int count = given && std::atoi(given) > 0 ? std::atoi(given) : 30000;
    std::array<Class, 4> classes = {objc_getClass("PolyModel"), objc_getClass("subObject"), objc_getClass("Face"),
                                    objc_getClass("Material")};
    std::array<int64_t, 4> live;
    for (size_t i = 0; i < classes.size(); ++i) live[i] = classes[i]->liveInstances;
    // Loading one real face supplies the group and the material that the hand-made faces are then
    // attached to.
    PolyModel* model = load(kPositions + "f 1 2 3\n");
    ASSERT_EQ(groupCount(model), 1);
    Face* last = model->subobjects->faces;
    for (int k = 1; k < count; ++k) {  // linked by hand: appending walks the chain
        auto* f = static_cast<Face*>(send(send(objc_getClass("Face"), alloc_), initFace_, nullptr));
        // The three corners of a face are slices of one zeroed block whose start is v[0]. The x of
        // that corner holds the face's number, which serves below as the mark for checking the
        // order.
        auto* records = static_cast<Vertex*>(std::calloc(3, sizeof(Vertex)));
        for (int i = 0; i < 3; ++i) f->v[i] = &records[i];
        records[0].x = static_cast<float>(k);
        f->type = 4;
        last->next = f;
        last = f;
    }
    auto archiveOf = [](id object) {
        auto* data = kaleon::make<NSMutableData>();
        auto* archiver = send(kaleon::alloc<NSKeyedArchiver>(), initForWritingWithMutableData_, data);
        kaleon::encodeObject(archiver, object, "root");
        send(archiver, finishEncoding_);
        send(archiver, release_);
        return data;
    };
    // The caller owns the model returned, and gets null when the archive is refused. What was
    // printed during decoding goes to out, including the reason for a refusal.
    auto decode = [](NSData* data, std::string* out) {
        testing::internal::CaptureStdout();
        auto* u = send(kaleon::alloc<NSKeyedUnarchiver>(), initForReadingWithData_, data);
        auto* back = static_cast<PolyModel*>(send(kaleon::decodeObject(u, "root"), retain_));
        send(u, release_);
        *out = testing::internal::GetCapturedStdout();
        return back;
    };
    NSMutableData* data = archiveOf(model);
    std::string out;
    PolyModel* back = decode(data, &out);
    ASSERT_NE(back, nullptr) << out;
    int n = 0;
    bool inOrder = true;
    // The first face is exempt from the order check because it came from the file, where its first
    // corner has x = 1 and not 0. The later ones must show 1, 2, 3 and so on.
    for (const Face* f = back->subobjects->faces; f; f = f->next, ++n)
        inOrder = inOrder && (n == 0 || f->v[0]->x == static_cast<float>(n));
    EXPECT_EQ(n, count);
    EXPECT_TRUE(inOrder);
    send(back, release_);

    // The last face's next edited to be the third: the chain loops.
    auto* p = static_cast<const uint8_t*>(send(data, bytes_));
    // The parsed document is a copy of its own, so the data that p points into can be released
    // right after it.
    nlohmann::json doc = nlohmann::json::from_cbor(kaleon::archiveDocument(p, send(data, length_)));
    send(data, release_);
    std::vector<size_t> faces;
    for (size_t i = 0; i < doc["$objects"].size(); ++i)
        if (doc["$objects"][i]["$class"] == "Face") faces.push_back(i);
    ASSERT_EQ(faces.size(), static_cast<size_t>(count));
    // Only the last face of the chain has a null next, so this changes that one object alone. It
    // then refers back to the third face by its index among the archived objects.
    for (size_t i : faces)
        if (doc["$objects"][i]["next"].is_null()) doc["$objects"][i]["next"] = {{"$ref", faces[2]}};
    std::vector<uint8_t> bytes = nlohmann::json::to_cbor(doc);
    EXPECT_EQ(decode(send(kaleon::classOf<NSData>(), dataWithBytes_length_, bytes.data(), bytes.size()), &out), nullptr);
    EXPECT_NE(out.find("the archive is refused: "), std::string::npos) << out;
    send(model, release_);
    // The counts cover the refused archive as well: whatever was made before the loop was noticed
    // has to be gone again.
    for (size_t i = 0; i < classes.size(); ++i) EXPECT_EQ(classes[i]->liveInstances, live[i]) << class_getName(classes[i]);
}

TEST_F(PolyModelModule, TheDiffusePassFollowsTheLightsAndNormals) {
    write("green.mtl", "newmtl m\nKa 0 0 0\nKd 0 1 0\nKs 0 0 0\n");
    const GLfloat towardsViewer[4] = {0, 0, 1, 0}, white[4] = {1, 1, 1, 1};
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // GL transforms a light position by the modelview matrix in force at the time of the call.
    // With the identity loaded, the direction is fixed relative to the viewer, and the push and
    // pop leave the previous matrix as it was. The fourth component of 0 makes it a direction
    // instead of a point.
    glLoadIdentity();
    glLightfv(GL_LIGHT0, GL_POSITION, towardsViewer);
    glPopMatrix();
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glEnable(GL_LIGHT0);
    struct Case {
        float nz;
        bool light;
        Colour want;
    } cases[] = {{1, true, {0, 255, 0}}, {-1, true, {0, 0, 0}}, {1, false, {0, 0, 0}}};
    // Diffuse light follows the cosine between normal and light direction, with negative values
    // cut to 0. A normal towards the viewer gives 1 and full green, one facing away gives black.
    // With the light off the result is black too, since the material's ambient and specular
    // colours are zero.
    for (const Case& c : cases) {
        SCOPED_TRACE("normal z " + std::to_string(c.nz) + (c.light ? " lit" : " dark"));
        if (c.light) glEnable(GL_LIGHT0);
        else glDisable(GL_LIGHT0);
        PolyModel* model = load(square("green.mtl", 0, 0, c.nz));
        drawAlone(model, -100, -100);
        expectNear(pixel(350, 350), c.want);
        send(model, release_);
    }
    // Light state belongs to the GL context and outlives the test, so it is switched off again for
    // those that run later.
    glDisable(GL_LIGHT0);
}

}  // namespace
