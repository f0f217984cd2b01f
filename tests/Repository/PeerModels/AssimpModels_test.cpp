// Another project's OBJ test models (Debian's assimp-testmodels, valid and invalid ones, installed
// by tools/setup): every one loads without a fault, and the triangles agree with those of
// Debian's tinyobjloader wherever it loads the file too, except where our reading rules differ
// (listed below with the rule). The test prints the table of counts.
#include <kaleon/Kaleon.h>
#include <gtest/gtest.h>

#include "../../../Repository/Constructs/PolyModel/PolyModel.h"
#include "support/Frame.h"

#include <tiny_obj_loader.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path models = "/usr/share/assimp/models";

// Files whose counts differ, and the rule that makes them differ.
const std::string fanRule =
    "a face line of k corners is cut into a fan of k - 2 triangles, degenerate and concave ones "
    "included; tinyobjloader clips ears and drops what it cannot clip";
const std::map<std::string, std::string> differences = {
    {"OBJ/box_longline.obj", fanRule},  // a face of 936 corners repeating 1 2 3 4
    {"OBJ/concave_polygon.obj", fanRule},  // a concave polygon of 66 corners
    {"OBJ/space_in_material_name.obj", fanRule},  // the same polygon
};

struct Count {
    long faces = 0;   // triangles
    bool finite = true;
};

Count ours(const fs::path& file) {
    auto* model = static_cast<PolyModel*>(send(objc_getClass("PolyModel"), new_));
    testing::internal::CaptureStdout();
    send(model, LoadObj_, kaleon::str(file.c_str()));
    testing::internal::GetCapturedStdout();
    Count count;
    for (const subObject* g = model->subobjects; g; g = g->next)
        for (const Face* f = g->faces; f; f = f->next) {
            ++count.faces;
            for (int i = 0; i < 3; ++i)
                count.finite = count.finite && f->v[i] && std::isfinite(f->v[i]->x) && std::isfinite(f->v[i]->y) &&
                               std::isfinite(f->v[i]->z);
        }
    send(model, Draw_, 0);  // the display lists run too
    send(model, release_);
    return count;
}

// Their triangles; -1 when they do not load the file.
long theirs(const fs::path& file) {
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, file.c_str(), file.parent_path().c_str(), true))
        return -1;
    long n = 0;
    for (const auto& s : shapes) n += static_cast<long>(s.mesh.num_face_vertices.size());
    return n;
}

TEST(AssimpModels, EveryObjLoadsAndItsTrianglesAgreeWithTinyobjloader) {
    ASSERT_TRUE(fs::is_directory(models / "OBJ")) << models << " is missing: tools/setup installs assimp-testmodels";
    kaleon::test::startHeadless();
    SetRepository(KALEON_BUILD_REPOSITORY);
    testing::internal::CaptureStdout();
    ASSERT_NE(LoadObject("PolyModel/PolyModel.dylib"), nullptr);
    testing::internal::GetCapturedStdout();

    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(models))
        if (entry.is_regular_file() && entry.path().extension() == ".obj") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 20u);

    std::string table = "| File | Kaleon | tinyobjloader | Why they differ |\n|---|---|---|---|\n";
    for (const fs::path& file : files) {
        std::string name = fs::relative(file, models).string();
        SCOPED_TRACE(name);
        Count mine = ours(file);
        long peer = theirs(file);
        EXPECT_TRUE(mine.finite);
        table += "| " + name + " | " + std::to_string(mine.faces) + " | " + (peer < 0 ? "not loaded" : std::to_string(peer)) +
                 " | " + (differences.count(name) ? differences.at(name) : "") + " |\n";
        if (peer >= 0 && !differences.count(name)) EXPECT_EQ(mine.faces, peer);
        if (differences.count(name)) EXPECT_NE(mine.faces, peer) << "listed as differing, but agrees";
    }
    std::printf("%s", table.c_str());
}

}  // namespace
