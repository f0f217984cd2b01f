// The bytes archives are written in stay as they are: the fuzz corpus's seeds of the module
// classes (an instance of each as new makes it, written by earlier versions:
// tests/fuzz/targets/archive.cpp) are what the archiver writes today, byte for byte, for the same
// objects. A coder that writes its values in another order, under other keys or in another form
// fails here even when what it writes reads back.
#include "library/archive/ArchiveTest.h"

#include "support/Frame.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace {

namespace fs = std::filesystem;

class ArchiveBytes : public ArchiveTest {
protected:
    static void SetUpTestSuite() {
        kaleon::test::startHeadless();
        SetRepository(KALEON_BUILD_REPOSITORY);
        captured([] {
            for (const auto& entry : fs::directory_iterator(KALEON_BUILD_REPOSITORY)) {
                std::string name = entry.path().filename().string();
                if (fs::exists(entry.path() / (name + ".dylib"))) LoadObject((name + "/" + name + ".dylib").c_str());
            }
        });
    }

    static std::vector<uint8_t> bytesOf(NSData* data) { return {data->buffer, data->buffer + data->used}; }
    static std::vector<uint8_t> seed(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Empty when alike, else where they part.
    static std::string difference(const std::vector<uint8_t>& written, const std::vector<uint8_t>& expected) {
        if (written == expected) return "";
        size_t at = 0;
        while (at < written.size() && at < expected.size() && written[at] == expected[at]) ++at;
        return "written " + std::to_string(written.size()) + " bytes, the seed " + std::to_string(expected.size()) +
               "; the first difference at byte " + std::to_string(at);
    }
    static std::vector<fs::path> seeds() {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(KALEON_ARCHIVE_CORPUS))
            if (entry.path().extension() == ".v2") out.push_back(entry.path());
        return out;
    }
};

TEST_F(ArchiveBytes, EveryModuleClassMadeAfreshIsWrittenAsItsSeed) {
    std::set<std::string> compared;
    for (Class cls : objc_getClassList()) {
        if (!cls->owner || cls->isMeta) continue;  // the modules' classes
        fs::path path = fs::path(KALEON_ARCHIVE_CORPUS) / (std::string(class_getName(cls)) + ".v2");
        if (!fs::exists(path)) continue;
        SCOPED_TRACE(class_getName(cls));
        id object = send(cls, new_);
        EXPECT_EQ(difference(bytesOf(archiveRoot(object)), seed(path)), "");
        send(object, release_);
        compared.insert(path.filename().string());
    }
    for (const fs::path& path : seeds())
        if (path.filename() != "every-class-in-one-tree.v2")  // its children's order is the modules' load order
            EXPECT_TRUE(compared.count(path.filename().string())) << path << ": no loaded class of that name";
}

// The tree's children in the seed's order (the order its writer loaded the modules in), which
// exercises the links between objects: children, their sibling chain, the parents they name.
TEST_F(ArchiveBytes, ATreeOfEveryConstructClassIsWrittenAsItsSeed) {
    fs::path path = fs::path(KALEON_ARCHIVE_CORPUS) / "every-class-in-one-tree.v2";
    std::vector<uint8_t> expected = seed(path);
    nlohmann::json doc = nlohmann::json::from_cbor(kaleon::archiveDocument(expected.data(), expected.size()));
    const nlohmann::json& objects = doc["$objects"];
    std::vector<std::string> children;
    const nlohmann::json* link = &objects[doc["$top"]["root"]["$ref"].get<size_t>()]["childConstruct"];
    for (; link->is_object() && link->contains("$ref"); link = &objects[(*link)["$ref"].get<size_t>()]["siblingConstruct"])
        children.push_back(objects[(*link)["$ref"].get<size_t>()]["$class"]);
    ASSERT_GT(children.size(), 1u);
    Construct* tree = kaleon::make<Construct>();
    for (const std::string& name : children) {
        ASSERT_NE(objc_getClass(name.c_str()), nullptr) << name;
        send(tree, AddChild_, static_cast<Construct*>(send(objc_getClass(name.c_str()), new_)));
    }
    EXPECT_EQ(difference(bytesOf(archiveRoot(tree)), expected), "");
    send(tree, release_);
}

}  // namespace
