// Archives: any bytes decoded as a keyed archive with every module of the repository loaded; an
// object decoded under "root" is freed again, and a construct is first put in the world and
// drawn for a frame (so that what a decoder leaves half made shows when it is used).
#include "Fuzzing.h"

#include <kaleon/foundation/ArchiveDocument.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Writes doc (an archive as a document) as dir/<cls>.<edit>.
void saveEdited(const nlohmann::json& doc, const std::string& dir, Class cls, const char* edit) {
    std::vector<uint8_t> bytes = nlohmann::json::to_cbor(doc);
    std::ofstream(dir + "/" + class_getName(cls) + "." + edit, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The archive of top under "root", as a document; top is released.
nlohmann::json archived(Construct* top) {
    auto* data = kaleon::make<NSMutableData>();
    auto* archiver = send(kaleon::alloc<NSKeyedArchiver>(), initForWritingWithMutableData_, data);
    kaleon::encodeObject(archiver, top, "root");
    send(archiver, finishEncoding_);
    send(archiver, release_);
    send(top, release_);
    nlohmann::json written = nlohmann::json::from_cbor(kaleon::archiveDocument(data->buffer, data->used));
    send(data, release_);
    return written;
}

// A child top takes: a plain construct, or else an instance of the first module class it
// accepts (a Pushbutton takes labels only); none when it takes no child.
Construct* addSomeChild(Construct* top, int column) {
    auto add = [&](Construct* c) {
        if (send(top, respondsToSelector_, AddChild_col_.sel)) send(top, AddChild_col_, c, column);
        else send(top, AddChild_, c);
        if (c->parentConstruct == top) return true;
        send(c, release_);
        return false;
    };
    if (add(kaleon::make<Construct>())) return top->childConstruct;
    for (Class cls : objc_getClassList()) {
        if (!cls->owner || cls->isMeta) continue;
        id object = send(cls, new_);
        if (!send(object, isKindOfClass_, kaleon::classOf<Construct>())) send(object, release_);
        else if (add(static_cast<Construct*>(object))) return top->childConstruct;
    }
    return nullptr;
}

// Edited copies of the archive of a construct of class cls holding three children, as an attacker
// would edit them: the children's list looping back, the construct its own parent, and every
// index-sized byte block (a table's cells) full of indices far past the end.
void writeEditedSeeds(Class cls, const std::string& dir) {
    auto* top = static_cast<Construct*>(send(cls, new_));
    if (send(top, respondsToSelector_, resizecol_resizerow_.sel)) send(top, resizecol_resizerow_, 3, 1);  // a grid
    for (int i = 0; i < 3; ++i) addSomeChild(top, i);
    const nlohmann::json written = archived(top);
    const size_t root = written["$top"]["root"]["$ref"].get<size_t>();
    nlohmann::json doc = written;
    doc["$objects"][root]["parentConstruct"] = written["$top"]["root"];
    saveEdited(doc, dir, cls, "own-parent");
    doc = written;
    nlohmann::json* last = nullptr;
    for (nlohmann::json* at = &doc["$objects"][root]["childConstruct"]; at->is_object() && at->contains("$ref");) {
        last = &doc["$objects"][(*at)["$ref"].get<size_t>()];
        at = &(*last)["siblingConstruct"];
    }
    if (last) {
        (*last)["siblingConstruct"] = doc["$objects"][root]["childConstruct"];
        saveEdited(doc, dir, cls, "sibling-loop");
    }
    doc = written;
    bool indices = false;
    for (auto& [key, value] : doc["$objects"][root].items())
        if (value.is_binary() && value.get_binary().size() % 4 == 0 && !value.get_binary().empty()) {
            std::vector<uint8_t> huge(value.get_binary().size(), 0x7f);
            value = nlohmann::json::binary(huge);
            indices = true;
        }
    if (indices) saveEdited(doc, dir, cls, "huge-indices");
}

// A construct holding a behavior of class cls: a plain one, or else an instance of the first
// module class that the behavior takes (an Inflate takes panels only); none when it takes none.
Construct* withBehavior(Class cls) {
    std::vector<Class> candidates{kaleon::classOf<Construct>()};
    for (Class k : objc_getClassList())
        if (k->owner && !k->isMeta) candidates.push_back(k);
    for (Class k : candidates) {
        id object = send(k, new_);
        if (!send(object, isKindOfClass_, kaleon::classOf<Construct>())) {
            send(object, release_);
            continue;
        }
        auto* c = static_cast<Construct*>(object);
        auto* b = static_cast<Behavior*>(send(cls, new_));
        if (send(c, AddBehavior_, b)) return c;
        send(b, release_);
        send(c, release_);
    }
    return nullptr;
}

// The same for a behavior class: a construct with a child, each holding behaviors of class cls,
// the construct's list looping back to its head, and a behavior whose passive is another
// construct (the child) or the behavior itself.
void writeEditedBehaviorSeeds(Class cls, const std::string& dir) {
    Construct* top = withBehavior(cls);
    if (!top) return;
    auto* second = static_cast<Behavior*>(send(cls, new_));
    if (!send(top, AddBehavior_, second)) send(second, release_);
    if (Construct* child = withBehavior(cls))
        if (!send(top, AddChild_, child)) send(child, release_);
    const nlohmann::json written = archived(top);
    const nlohmann::json& objects = written["$objects"];
    const size_t root = written["$top"]["root"]["$ref"].get<size_t>();
    const nlohmann::json head = objects[root].value("behaviors", nlohmann::json());
    if (!head.is_object() || !head.contains("$ref")) return;  // the construct took none
    nlohmann::json doc = written;
    nlohmann::json* last = &doc["$objects"][head["$ref"].get<size_t>()];
    while ((*last)["next"].is_object() && (*last)["next"].contains("$ref"))
        last = &doc["$objects"][(*last)["next"]["$ref"].get<size_t>()];
    (*last)["next"] = head;
    saveEdited(doc, dir, cls, "behavior-loop");
    doc = written;
    doc["$objects"][head["$ref"].get<size_t>()]["passive"] = objects[root].value("childConstruct", nlohmann::json());
    saveEdited(doc, dir, cls, "foreign-passive");
    doc = written;
    doc["$objects"][head["$ref"].get<size_t>()]["passive"] = head;
    saveEdited(doc, dir, cls, "behavior-passive");
}

// Seeds: with KALEON_FUZZ_WRITE_SEEDS=<dir>, writes one archive per construct and behavior class
// of the loaded modules (an instance as new makes it, under "root"), the edited archives above for
// each construct and behavior class, and one of a small tree, then goes on as usual. The corpus under
// tests/fuzz/corpus/archive was made this way.
void writeSeeds(const char* dir) {
    auto write = [&](id root, const std::string& name) {
        auto* data = kaleon::make<NSMutableData>();
        auto* archiver = send(kaleon::alloc<NSKeyedArchiver>(), initForWritingWithMutableData_, data);
        kaleon::encodeObject(archiver, root, "root");
        send(archiver, finishEncoding_);
        send(archiver, release_);
        std::string path = std::string(dir) + "/" + name;
        send(data, writeToFile_atomically_, kaleon::str(path.c_str()), false);
        send(data, release_);
    };
    int archiveType = CurrentArchiveType;
    CurrentArchiveType = 1;
    Construct* tree = kaleon::make<Construct>();
    for (Class cls : objc_getClassList()) {
        if (!cls->owner || cls->isMeta) continue;  // the modules' classes only
        id object = send(cls, new_);
        bool isConstruct = send(object, isKindOfClass_, kaleon::classOf<Construct>());
        if (isConstruct || send(object, isKindOfClass_, kaleon::classOf<Behavior>())) write(object, class_getName(cls));
        if (isConstruct) writeEditedSeeds(cls, dir);
        else if (send(object, isKindOfClass_, kaleon::classOf<Behavior>())) writeEditedBehaviorSeeds(cls, dir);
        if (isConstruct) send(tree, AddChild_, static_cast<Construct*>(object));
        else send(object, release_);
    }
    write(tree, "every-class-in-one-tree");
    send(tree, release_);
    CurrentArchiveType = archiveType;
}

void start() {
    static bool started = [] {
        kaleon::fuzz::startLibrary();
        SetRepository(KALEON_BUILD_REPOSITORY);
        for (const auto& entry : std::filesystem::directory_iterator(KALEON_BUILD_REPOSITORY)) {
            std::string name = entry.path().filename().string();
            if (std::filesystem::exists(entry.path() / (name + ".dylib"))) LoadObject((name + "/" + name + ".dylib").c_str());
        }
        if (const char* dir = std::getenv("KALEON_FUZZ_WRITE_SEEDS")) writeSeeds(dir);
        return true;
    }();
    (void)started;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    start();
    NSAutoreleasePool* pool = kaleon::make<NSAutoreleasePool>();
    NSData* bytes = send(kaleon::alloc<NSData>(), initWithBytes_length_, data, NSUInteger{size});
    int archiveType = CurrentArchiveType;
    CurrentArchiveType = 1;  // a file, as scene files are read
    NSKeyedUnarchiver* unarchiver = send(kaleon::alloc<NSKeyedUnarchiver>(), initForReadingWithData_, bytes);
    id root = unarchiver ? kaleon::decodeObject(unarchiver, "root") : nullptr;
    send(root, retain_);
    send(unarchiver, finishDecoding_);
    send(unarchiver, release_);
    CurrentArchiveType = archiveType;
    if (root && send(root, isKindOfClass_, kaleon::classOf<Construct>())) {
        auto* c = static_cast<Construct*>(root);
        send(world, AddChild_, c);  // the world takes the reference
        RunFrame();
        send(c, UnhookSelf_);  // and hands it back
    }
    send(root, release_);
    send(bytes, release_);
    send(pool, release_);
    return 0;
}
