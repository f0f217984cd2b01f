// Construct-tree files written to disk and read back: trees of library constructs, the name
// index, copies, links kept while saving, files that cannot be read or written, and the module
// list with the test modules Plinth and Statue (which loads Plinth) in repositories of their own.
#include <kaleon/Kaleon.h>
#include <kaleon/foundation/ArchiveDocument.h>
#include <gtest/gtest.h>

#include "support/Files.h"
#include "support/Frame.h"

#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kaleon::test::dumpArchive;
using kaleon::test::readBytes;
using kaleon::test::writeBytes;

// SetUp of SavedModuleFiles appends "Plinth/Plinth.dylib" directly to this value, so the build
// setting behind it has to end in a slash.
const std::string testRepository = KALEON_TEST_REPOSITORY;

// gtest allows one stdout capture at a time, so run must not call captured again. save and load
// below capture for themselves and hand the text back through their out parameter; wrapping either
// of them in captured would abort the test program.
std::string captured(const std::function<void()>& run) {
    testing::internal::CaptureStdout();
    run();
    return testing::internal::GetCapturedStdout();
}

// Takes ASCII text, and the conversion stops at the first NUL because it goes through c_str.
// Callers don't release the result: it is left to the autorelease pool that SetUp opens.
NSString* S(const std::string& text) {
    return send(kaleon::classOf<NSString>(), stringWithCString_encoding_, text.c_str(), NSASCIIStringEncoding);
}

// A null list gives an empty vector, so a check against {} holds for both no list and an empty
// one. The elements are cast without a test, so the list may hold nothing but strings.
std::vector<std::string> texts(NSArray* list) {
    std::vector<std::string> out;
    for (NSUInteger i = 0; list && i < list->used; ++i) out.push_back(kaleon::cString(static_cast<NSString*>(list->items[i])));
    return out;
}

// Every construct of the trees below c, c included.
std::vector<Construct*> treeOf(Construct* c) {
    // The result of descendants lacks c itself, so c is put at the front; for a root with three
    // constructs below it the vector has four entries.
    std::vector<Construct*> out = kaleon::descendants(c);
    out.insert(out.begin(), c);
    return out;
}

class SavedFiles : public ::testing::Test {
protected:
    // gtest runs this once per suite, and SavedModuleFiles inherits it, so a run of both suites
    // calls startHeadless twice in one process.
    static void SetUpTestSuite() { kaleon::test::startHeadless(); }
    void SetUp() override {
        // Opened before anything else, so that the strings, arrays and dictionaries the helpers
        // make land in a pool that lasts for the whole test.
        pool_ = kaleon::make<NSAutoreleasePool>();
        LoadMode = 0;
        // The process id and the test name keep parallel runs and neighbouring tests apart. Ids
        // are reused, so whatever an earlier process left under the same name is removed before
        // the directory is made.
        dir = fs::temp_directory_path() /
              ("kaleon-files-" + std::to_string(getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // LoadMode belongs to the whole process. It is reset here as well as in SetUp, so a test
        // that stops at an ASSERT after setting it to 1 does not change the tests that follow.
        LoadMode = 0;
        fs::remove_all(dir);
        send(pool_, release_);
    }

    std::string file(const std::string& name) const { return (dir / name).string(); }

    // The list Save:Path: takes: the names, then the top-level constructs.
    static NSMutableArray* listOf(std::vector<std::pair<std::string, Construct*>> names, std::vector<Construct*> tops) {
        // The dictionary goes in first, even with no names, because Save:Path: refuses a list that
        // does not begin with one. This fixes the positions used throughout: items[0] is the name
        // index and items[1] the first tree. A name given twice keeps its last construct.
        auto* index = static_cast<NSMutableDictionary*>(send(kaleon::classOf<NSMutableDictionary>(), dictionary_));
        for (auto& [name, c] : names) send(index, setObject_forKey_, static_cast<id>(c), S(name));
        auto* list = static_cast<NSMutableArray*>(send(kaleon::classOf<NSMutableArray>(), array_));
        send(list, addObject_, static_cast<id>(index));
        for (Construct* c : tops) send(list, addObject_, static_cast<id>(c));
        return list;
    }
    // The result travels out of the lambda through ok, since captured returns the printed text.
    // Pass out to check that text; without it the output is swallowed.
    static bool save(NSArray* list, const std::string& path, std::string* out = nullptr) {
        bool ok = false;
        std::string printed = captured([&] { ok = send(kaleon::classOf<SavedFile>(), Save_Path_, list, S(path)); });
        if (out) *out = printed;
        return ok;
    }
    // Returns null when the file is refused. Otherwise the caller owns the object and has to
    // release it: until then it stays linked in ConstructTreeFiles and keeps its trees alive,
    // which would upset the list and instance checks.
    static SavedFile* load(const std::string& path, std::string* out = nullptr) {
        SavedFile* f = nullptr;
        std::string printed = captured([&] { f = send(kaleon::alloc<SavedFile>(), initLoad_, S(path)); });
        if (out) *out = printed;
        return f;
    }
    // The loaded file's trees saved again under the same names.
    static NSMutableArray* reList(SavedFile* f) {
        // ObjectArray already has its name index at position 0, so copying it item by item gives
        // the shape Save:Path: asks for. The new array holds the trees until its pool is released.
        auto* list = static_cast<NSMutableArray*>(send(kaleon::classOf<NSMutableArray>(), array_));
        for (NSUInteger i = 0; i < f->ObjectArray->used; ++i) send(list, addObject_, f->ObjectArray->items[i]);
        return list;
    }

    fs::path dir;

private:
    NSAutoreleasePool* pool_ = nullptr;
};

TEST_F(SavedFiles, LibraryTreesComeBackFieldByFieldWithTheirNamesAndLinks) {
    // Two trees; the first hangs below a world root beside a sibling, so it has a parent, a
    // sibling and a root that the file must not take along.
    Construct* holder = kaleon::make<Construct>();
    // Added to holder ahead of first, which makes first the child with index 1 and gives it
    // company in the child list.
    Construct* neighbour = kaleon::make<Construct>();
    Construct* first = kaleon::make<Construct>();
    Construct* a = kaleon::make<Construct>();
    Construct* deep = kaleon::make<Construct>();
    Construct* b = kaleon::make<Construct>();
    Construct* second = kaleon::make<Construct>();
    send(first, posx_posy_posz_, 1.5f, -2.0f, 3.25f);
    send(first, thetax_thetay_thetaz_, 10.0f, 20.0f, 30.0f);
    send(first, scalex_scaley_scalez_, 2.0f, 2.0f, 0.5f);
    first->visible = 0.5f;
    first->eventFlag = -3;
    send(a, setorgFlag_, 1);
    send(b, setorgFlag_, 2);
    deep->thetaposy = 45.0f;
    second->posz = -7.0f;
    send(a, AddBehavior_, kaleon::make<Behavior>());
    send(world, AddChild_, holder);
    send(holder, AddChild_, neighbour);
    send(holder, AddChild_, first);
    // The checks on the loaded tree reach deep as first2->childConstruct->childConstruct, so a has
    // to come before b among the children of first.
    send(first, AddChild_, a);
    send(first, AddChild_, b);
    send(a, AddChild_, deep);
    ASSERT_EQ(first->parentConstruct, holder);
    // The root of a tree hung below world is the construct directly under world, so deep answers
    // holder and not world.
    ASSERT_EQ(deep->rootConstruct, holder);
    // Noted rather than assumed: whatever this link is before the save, it has to be the same
    // afterwards.
    Construct* sibling = first->siblingConstruct;

    // Counted once all originals exist, so a later difference comes from loading or copying alone.
    int64_t before = kaleon::classOf<Construct>()->liveInstances;
    std::string out;
    // "deep" names a construct inside a tree and not a top-level one, so the index and the trees
    // must refer to the same object in the file.
    ASSERT_TRUE(save(listOf({{"first", first}, {"deep", deep}}, {first, second}), file("one.kal"), &out)) << out;
    EXPECT_EQ(out, "");
    // The saved constructs keep their links.
    EXPECT_EQ(first->parentConstruct, holder);
    EXPECT_EQ(first->siblingConstruct, sibling);
    EXPECT_EQ(first->rootConstruct, holder);
    EXPECT_EQ(deep->rootConstruct, holder);
    EXPECT_EQ(send(holder, ChildIndex_, first), 1);

    SavedFile* f = load(file("one.kal"), &out);
    ASSERT_NE(f, nullptr) << out;
    EXPECT_EQ(out, "");
    // A newly loaded file becomes the head of the global list.
    EXPECT_EQ(ConstructTreeFiles, f);
    EXPECT_EQ(texts(f->Dependencies), std::vector<std::string>{});  // library classes only
    EXPECT_EQ(texts(f->MissingClasses), std::vector<std::string>{});
    // Three items: the name index, then the trees of first and second.
    ASSERT_EQ(send(f->ObjectArray, count_), 3u);
    EXPECT_EQ(kaleon::classOf<Construct>()->liveInstances, before + 5);  // the two trees, nothing beside them
    auto* first2 = static_cast<Construct*>(f->ObjectArray->items[1]);
    auto* second2 = static_cast<Construct*>(f->ObjectArray->items[2]);
    // first had a parent and a root when it was saved. All three outward links come back null, as
    // holder and neighbour are no part of the file.
    EXPECT_EQ(first2->parentConstruct, nullptr);
    EXPECT_EQ(first2->siblingConstruct, nullptr);
    EXPECT_EQ(first2->rootConstruct, nullptr);
    // a, deep and b; the construct itself is not counted.
    EXPECT_EQ(send(first2, DescendentCount_), 3);
    EXPECT_EQ(second2->posz, -7.0f);

    // The name index holds the very constructs of the trees.
    std::vector<Construct*> tree = treeOf(first2);
    EXPECT_EQ(send(f, ObjectForName_, S("first")), static_cast<id>(first2));
    id deep2 = send(f, ObjectForName_, S("deep"));
    EXPECT_EQ(deep2, static_cast<id>(first2->childConstruct->childConstruct));
    EXPECT_EQ(send(f, ObjectForName_, S("absent")), nullptr);
    EXPECT_EQ(send(f, ObjectForName_, static_cast<NSString*>(nullptr)), nullptr);
    EXPECT_EQ(send(f, CopyOfObjectForName_, S("absent")), nullptr);

    // Field by field: the loaded trees saved again make the same file.
    NSAutoreleasePool* listPool = kaleon::make<NSAutoreleasePool>();  // the list holds the trees
    ASSERT_TRUE(save(reList(f), file("two.kal")));
    // Has to happen before the final instance count. Left to the fixture's pool, the array would
    // keep both loaded trees alive after f is gone, and the count would be too high by their five
    // constructs.
    send(listPool, release_);
    std::string dump = dumpArchive(file("one.kal"));
    EXPECT_EQ(dumpArchive(file("two.kal")), dump);
    // Both searches must give the same position: the first quoted text of the dump is then the
    // Dependencies key, and its list is empty. If the key were missing, the first search would
    // give npos and the check would fail.
    EXPECT_EQ(dump.find("\"Dependencies\": []"), dump.find('"'))  << dump.substr(0, 200);
    EXPECT_NE(dump.find("\"thetaposy\": 45.0"), std::string::npos);

    // A copy of a named construct is a new subtree.
    Construct* copy = send(f, CopyOfObjectForName_, S("first"));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, first2);
    EXPECT_EQ(copy->parentConstruct, nullptr);
    EXPECT_EQ(send(copy, DescendentCount_), 3);
    // Compares addresses, so a copy that shared even one descendant with the loaded tree would be
    // caught.
    for (Construct* c : treeOf(copy)) EXPECT_EQ(std::find(tree.begin(), tree.end(), c), tree.end());
    EXPECT_EQ(copy->posx, 1.5f);
    EXPECT_EQ(copy->childConstruct->childConstruct->thetaposy, 45.0f);
    // The copy belongs to the caller. Without this release its four constructs would still be
    // counted at the end.
    send(copy, release_);

    // Files leave the list as they go; one that is not there says so.
    SavedFile* g = load(file("two.kal"));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(ConstructTreeFiles, g);
    // g was loaded later and stands in front of f. Releasing f therefore takes out the tail, which
    // has to clear g->next and leave the head alone.
    EXPECT_EQ(g->next, f);
    send(f, release_);
    EXPECT_EQ(ConstructTreeFiles, g);
    EXPECT_EQ(g->next, nullptr);
    // Empties the list by hand while g still exists, so that g does not find itself in it when it
    // is destroyed. It prints its line and still frees its trees, as the instance count after it
    // shows.
    ConstructTreeFiles = nullptr;
    EXPECT_EQ(captured([&] { send(g, release_); }), "poooooopey\n");
    EXPECT_EQ(kaleon::classOf<Construct>()->liveInstances, before);

    // A file object released with the pool of a frame.
    SavedFile* h = load(file("one.kal"));
    ASSERT_NE(h, nullptr);
    // The global pool is swapped for one of the test's own, which is then released as at the end
    // of a frame. That destroys h, so h must not be used afterwards; the old pool is put back
    // before anything else needs it.
    NSAutoreleasePool* outer = pool;
    pool = kaleon::make<NSAutoreleasePool>();
    send(h, autorelease_);
    send(pool, release_);
    pool = outer;
    EXPECT_EQ(ConstructTreeFiles, nullptr);
    send(holder, UnhookSelf_);  // the world hands its reference back
    send(holder, release_);
    send(second, release_);
}

TEST_F(SavedFiles, FilesThatCannotBeReadGiveNoFileObjectAndOneLine) {
    auto* only = kaleon::make<Construct>();
    ASSERT_TRUE(save(listOf({{"only", only}}, {only}), file("good.kal")));
    // Released before the instance baseline is taken, as are the other constructs this test builds
    // for its files.
    send(only, release_);
    std::string good = readBytes(file("good.kal"));
    writeBytes(file("truncated.kal"), good.substr(0, good.size() / 2));
    writeBytes(file("empty.kal"), "");
    writeBytes(file("foreign.png"), "\x89PNG\r\n\x1a\n not a scene at all");
    fs::create_directories(dir / "folder.kal");
    ASSERT_EQ(::mkfifo(file("fifo.kal").c_str(), 0600), 0);  // opening it would wait for a writer
    fs::create_symlink("/dev/zero", file("zero.kal"));         // reading it would never end
    // A keyed archive, but of something else, and one whose "Stuff" has the wrong shape.
    auto* data = kaleon::make<NSMutableData>();
    auto* archiver = send(kaleon::alloc<NSKeyedArchiver>(), initForWritingWithMutableData_, data);
    // Stored under the key "root", so this is a well-formed keyed archive in which a search for
    // "Stuff" finds nothing.
    kaleon::encodeObject(archiver, S("hello"), "root");
    send(archiver, finishEncoding_);
    send(archiver, release_);
    send(data, writeToFile_atomically_, S(file("other.archive")), true);
    // One buffer serves both archives, so it is emptied to keep the bytes of the first out of the
    // second file.
    send(data, setLength_, NSUInteger{0});
    archiver = send(kaleon::alloc<NSKeyedArchiver>(), initForWritingWithMutableData_, data);
    // Here the key exists but its array is empty, with neither the module list nor the archive in
    // it. The expected message is the same as for the missing key.
    kaleon::encodeObject(archiver, send(kaleon::classOf<NSMutableArray>(), array_), "Stuff");
    send(archiver, finishEncoding_);
    send(archiver, release_);
    send(data, writeToFile_atomically_, S(file("nostuff.kal")), true);
    send(data, release_);
    // A scene file whose trees were edited: a sibling list that loops.
    auto* top = kaleon::make<Construct>();
    send(top, AddChild_OrgFlag_, kaleon::make<Construct>(), 1);
    // Two children are needed: the edit below finds the last one by its null sibling and points it
    // back to the first.
    send(top, AddChild_OrgFlag_, kaleon::make<Construct>(), 2);
    ASSERT_TRUE(save(listOf({}, {top}), file("looping.kal")));
    send(top, release_);
    {
        std::string bytes = readBytes(file("looping.kal"));
        // A scene file is an archive within an archive. The outer document keeps the trees as a
        // binary value, under "bytes" in one of its objects, and that value has to be decoded as a
        // document of its own to reach the constructs.
        nlohmann::json outer = nlohmann::json::from_cbor(
            kaleon::archiveDocument(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        for (nlohmann::json& entry : outer["$objects"]) {
            if (!entry.contains("bytes")) continue;
            const std::vector<uint8_t>& archived = entry["bytes"].get_binary();
            nlohmann::json inner = nlohmann::json::from_cbor(kaleon::archiveDocument(archived.data(), archived.size()));
            // Picks the construct that has a parent but no next sibling, which is the last child.
            // Its "$ref" is the parent's index in "$objects", and the parent's childConstruct
            // refers to the first child. The chain first, second, null thus becomes first, second,
            // first, and so on without end.
            for (nlohmann::json& o : inner["$objects"])
                if (o.value("$class", "") == "Construct" && o["parentConstruct"].is_object() && o["siblingConstruct"].is_null())
                    o["siblingConstruct"] = inner["$objects"][o["parentConstruct"]["$ref"].get<size_t>()]["childConstruct"];
            // Both levels are encoded anew, because CBOR stores lengths in front of its values and
            // an edit in place would leave them wrong. The reference archived ends here, but inner
            // has its own copy of the data.
            entry["bytes"] = nlohmann::json::binary(nlohmann::json::to_cbor(inner));
        }
        std::vector<uint8_t> edited = nlohmann::json::to_cbor(outer);
        writeBytes(file("looping.kal"), std::string(edited.begin(), edited.end()));
    }
    // Taken after the test's own constructs are released. The looping file is the demanding case,
    // as it gets past the outer checks and is refused over its trees.
    int64_t constructs = kaleon::classOf<Construct>()->liveInstances;

    // line is the text between the path and the line break; the loop puts "initLoad: " and the
    // full path in front of it.
    struct Case {
        std::string name, line;
    } cases[] = {
        {"missing.kal", "cannot be read: No such file or directory"},
        {"folder.kal", "cannot be read: it is a directory"},
        {"fifo.kal", "cannot be read: it is a FIFO"},
        {"zero.kal", "cannot be read: it is a character device"},
        {"truncated.kal", "is not a construct-tree file: it is not a keyed archive (truncated or corrupt)"},
        {"empty.kal", "is not a construct-tree file: it is not a keyed archive (truncated or corrupt)"},
        {"foreign.png", "is not a construct-tree file: it is not a keyed archive (truncated or corrupt)"},
        {"other.archive", "is not a construct-tree file: it holds no \"Stuff\" list of a module list and an archive"},
        {"nostuff.kal", "is not a construct-tree file: it holds no \"Stuff\" list of a module list and an archive"},
        {"looping.kal", "is not a construct-tree file: its trees cannot be read whole"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        EXPECT_EQ(load(file(c.name), &out), nullptr);
        // Searched for rather than compared whole, so other lines may be printed around it, but
        // path, reason and line break have to stand together.
        EXPECT_NE(out.find("initLoad: " + file(c.name) + " " + c.line + "\n"), std::string::npos) << out;
        EXPECT_EQ(ConstructTreeFiles, nullptr);
    }
    EXPECT_EQ(kaleon::classOf<Construct>()->liveInstances, constructs) << "a refused file left constructs behind";
    std::string out;
    EXPECT_EQ(load("", &out), nullptr);  // the repository itself: a directory
    EXPECT_NE(out.find("cannot be read"), std::string::npos) << out;
    // The load helper turns a std::string into an NSString and cannot pass null, so the message is
    // sent directly here, with the check of its result inside the capture.
    EXPECT_EQ(captured([&] { EXPECT_EQ(send(kaleon::alloc<SavedFile>(), initLoad_, static_cast<NSString*>(nullptr)), nullptr); }),
              "initLoad: (no path) cannot be read: no path given\n");
}

TEST_F(SavedFiles, AConstructListedTwiceKeepsItsLinksAndComesBackAsOne) {
    Construct* holder = kaleon::make<Construct>();
    Construct* first = kaleon::make<Construct>();
    Construct* neighbour = kaleon::make<Construct>();
    send(world, AddChild_, holder);
    send(holder, AddChild_OrgFlag_, first, 1);
    // The flags 1 and 2 put first ahead of neighbour, which gives first a sibling link that is not
    // null. The ASSERT below makes sure of it, as the later sibling check would prove nothing with
    // a null link.
    send(holder, AddChild_OrgFlag_, neighbour, 2);
    first->posx = 7;
    ASSERT_EQ(first->siblingConstruct, neighbour);
    // The same pointer fills both tree positions. Its parent, sibling and root links are all set
    // beforehand, so the three checks that follow notice the loss of any of them.
    ASSERT_TRUE(save(listOf({{"first", first}}, {first, first}), file("twice.kal")));
    EXPECT_EQ(first->parentConstruct, holder);
    EXPECT_EQ(first->siblingConstruct, neighbour);
    EXPECT_EQ(first->rootConstruct, holder);

    SavedFile* f = load(file("twice.kal"));
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(send(f->ObjectArray, count_), 3u);
    // Two entries in the list still mean one object: the file keeps the identity of the construct
    // and does not make two equal trees.
    EXPECT_EQ(f->ObjectArray->items[1], f->ObjectArray->items[2]);
    auto* back = static_cast<Construct*>(f->ObjectArray->items[1]);
    EXPECT_EQ(back->posx, 7.0f);
    EXPECT_EQ(back->parentConstruct, nullptr);
    EXPECT_EQ(back->siblingConstruct, nullptr);
    send(f, release_);
    send(holder, UnhookSelf_);
    send(holder, release_);
}

TEST_F(SavedFiles, AFailedSaveReportsItselfAndLeavesTheOldFileWhole) {
    auto* c = kaleon::make<Construct>();
    c->posx = 4;
    std::string out;
    // A null list is answered like a list without a dictionary at its front, with a message and
    // false.
    EXPECT_FALSE(save(nullptr, file("x.kal"), &out));
    EXPECT_EQ(out, "Save:Path: " + file("x.kal") + ": the list to save must begin with a dictionary of names; nothing written\n");
    // Saving does not create missing directories; the check on "no" shows that not even the first
    // of them appears.
    EXPECT_FALSE(save(listOf({}, {c}), file("no/such/dir/x.kal"), &out));
    EXPECT_NE(out.find("Save:Path: " + file("no/such/dir/x.kal") + " not saved"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir / "no"));

    // A file already there; the disk fills up half-way through the next save of a bigger tree.
    ASSERT_TRUE(save(listOf({{"c", c}}, {c}), file("scene.kal")));
    std::string old = readBytes(file("scene.kal"));
    // The 200 added children make the new file far larger than the old one, so that the limit set
    // below is reached during the write.
    for (int i = 0; i < 200; ++i) send(c, AddChild_, kaleon::make<Construct>());
    rlimit limit{}, small{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    small = limit;
    // The limit is the old size plus 100 bytes, enough for the old scene but not for the new one.
    // The soft limit alone is lowered: a process without privileges can raise it again up to the
    // hard limit, but could not raise a lowered hard limit.
    small.rlim_cur = old.size() + 100;
    // Crossing the limit raises SIGXFSZ, which ends the process by default. While it is ignored,
    // the write fails with an error instead, and saving can report it.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool saved = save(listOf({{"c", c}}, {c}), file("scene.kal"), &out);
    // The limit applies to every file the process writes, so it is lifted before any check can
    // print or return early. That is why the result is kept in saved and tested afterwards.
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(saved);
    EXPECT_NE(out.find("Save:Path: " + file("scene.kal") + " not saved; a file already there is left as it was\n"),
              std::string::npos) << out;
    EXPECT_EQ(readBytes(file("scene.kal")), old);
    // Counts the entries of the directory: scene.kal is the one that may be there, so neither a
    // half-written temporary nor the refused x.kal remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // no temporary left
    SavedFile* f = load(file("scene.kal"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(static_cast<Construct*>(f->ObjectArray->items[1])->posx, 4.0f);
    send(f, release_);
    send(c, release_);
}

// Module files of the test repository copied into repositories of the test's own.
class SavedModuleFiles : public SavedFiles {
protected:
    void SetUp() override {
        // Comes first because it creates dir, in which the repositories are built.
        SavedFiles::SetUp();
        for (const char* repository : {"A", "B"})
            for (const char* name : {"Plinth", "Statue"}) {
                fs::create_directories(dir / repository / name);
                // Real copies and not links, so that the modules of A and B are different files
                // and a path tells which of them was loaded.
                fs::copy_file(testRepository + name + "/" + name + ".dylib", dir / repository / name / (std::string(name) + ".dylib"));
            }
        // Both end in a slash because the tests append "Statue/Statue.dylib" and the like to them
        // directly.
        a = (dir / "A").string() + "/";
        b = (dir / "B").string() + "/";
    }
    void TearDown() override {
        // Done before the base class deletes dir, so the current repository never names a
        // directory that is gone.
        SetRepository(KALEON_BUILD_REPOSITORY);
        SavedFiles::TearDown();
    }

    // A file written with repository A: a Plinth root holding a Statue, and a Statue tree.
    void writeScene(const std::string& path) {
        SetRepository(a.c_str());
        // Loading Statue brings Plinth along, so both classes can be looked up below. The capture
        // keeps the init lines out of the output that the tests compare.
        captured([] { LoadObject("Statue/Statue.dylib"); });
        auto* plinth = static_cast<Construct*>(send(objc_getClass("Plinth"), new_));
        auto* statue = static_cast<Construct*>(send(objc_getClass("Statue"), new_));
        auto* inner = static_cast<Construct*>(send(objc_getClass("Statue"), new_));
        plinth->posx = 12;
        send(plinth, AddChild_, inner);
        // An ASSERT in a helper returns from the helper alone; the calling test runs on with a
        // failure recorded.
        ASSERT_TRUE(save(listOf({{"inner", inner}}, {plinth, statue}), path));
        // Both trees have to go before the module is unloaded, since the code of their classes
        // lies in it. inner goes with plinth, its parent.
        send(plinth, release_);
        send(statue, release_);
        captured([] { UnLoadObject("Statue/Statue.dylib"); });
        // The tests expect to see "init Plinth" when they load the file, which needs Plinth to be
        // unloaded along with Statue here.
        ASSERT_EQ(ObjectIsLoaded((a + "Plinth/Plinth.dylib").c_str()), nullptr);
    }

    // The file at from with its module paths beginning with old given the beginning fresh
    // instead, and extra put at the front of the list.
    void rewrite(const std::string& from, const std::string& to, const std::string& old, const std::string& fresh,
                 const std::string& extra = "") {
        // Works on the outer archive alone: "Stuff" is a pair of module list and archived trees,
        // and the second is passed on as it is. No module has to be loaded for this, although the
        // trees contain module classes.
        auto* bytes = send(kaleon::classOf<NSData>(), dataWithContentsOfFile_, S(from));
        auto* u = send(kaleon::alloc<NSKeyedUnarchiver>(), initForReadingWithData_, bytes);
        auto* stuff = static_cast<NSArray*>(kaleon::decodeObject(u, "Stuff"));
        auto* paths = static_cast<NSMutableArray*>(send(kaleon::classOf<NSMutableArray>(), array_));
        if (!extra.empty()) send(paths, addObject_, static_cast<id>(S(extra)));
        // rfind with position 0 matches at the very beginning only, so it tests for a prefix. With
        // old "/x/A/" and fresh "/x/B/", "/x/A/Plinth/Plinth.dylib" becomes
        // "/x/B/Plinth/Plinth.dylib"; a path with another beginning is kept unchanged.
        for (const std::string& p : texts(static_cast<NSArray*>(stuff->items[0])))
            send(paths, addObject_, static_cast<id>(S(p.rfind(old, 0) == 0 ? fresh + p.substr(old.size()) : p)));
        auto* list = static_cast<NSMutableArray*>(send(kaleon::classOf<NSMutableArray>(), array_));
        send(list, addObject_, static_cast<id>(paths));
        send(list, addObject_, stuff->items[1]);
        auto* data = kaleon::make<NSMutableData>();
        auto* archiver = send(kaleon::alloc<NSKeyedArchiver>(), initForWritingWithMutableData_, data);
        kaleon::encodeObject(archiver, list, "Stuff");
        send(archiver, finishEncoding_);
        send(archiver, release_);
        send(data, writeToFile_atomically_, S(to), true);
        send(data, release_);
        // Released last because stuff and its items come from this unarchiver and are in use until
        // the new archive is written.
        send(u, release_);
    }

    std::string a, b;
};

TEST_F(SavedModuleFiles, ModulesOfTheDefaultRepositoryLoadFromTheCurrentOneAndUnloadWithTheFile) {
    writeScene(file("scene.kal"));
    rewrite(file("scene.kal"), file("moved.kal"), a, DefaultRepositoryPath);
    SetRepository(b.c_str());
    std::string out;
    SavedFile* f = load(file("moved.kal"), &out);
    ASSERT_NE(f, nullptr) << out;
    // The list names Statue first, yet Plinth reports first: Statue needs it, so it is initialised
    // on the way.
    EXPECT_EQ(out, "init Plinth\ninit Statue\n");
    EXPECT_EQ(texts(f->Dependencies), (std::vector<std::string>{std::string(DefaultRepositoryPath) + "Statue/Statue.dylib",
                                                                std::string(DefaultRepositoryPath) + "Plinth/Plinth.dylib"}));
    EXPECT_NE(ObjectIsLoaded((b + "Statue/Statue.dylib").c_str()), nullptr);
    EXPECT_NE(ObjectIsLoaded((b + "Plinth/Plinth.dylib").c_str()), nullptr);
    // The file was written with A, so this shows that the default prefix is resolved against the
    // repository current at loading time.
    EXPECT_EQ(ObjectIsLoaded((a + "Statue/Statue.dylib").c_str()), nullptr);
    ASSERT_EQ(send(f->ObjectArray, count_), 3u);
    auto* plinth = static_cast<Construct*>(f->ObjectArray->items[1]);
    EXPECT_STREQ(class_getName(plinth->isa), "Plinth");
    EXPECT_EQ(plinth->posx, 12.0f);
    EXPECT_EQ(send(f, ObjectForName_, S("inner")), static_cast<id>(plinth->childConstruct));
    EXPECT_STREQ(class_getName(plinth->childConstruct->isa), "Statue");

    // With LoadMode 0 the file's destruction unloads what its loading loaded.
    EXPECT_EQ(captured([&] { send(f, release_); }), "fini Statue\nfini Plinth\n");
    EXPECT_EQ(ObjectIsLoaded((b + "Plinth/Plinth.dylib").c_str()), nullptr);

    // With LoadMode set it unloads nothing: the modules stay for the program.
    LoadMode = 1;
    f = load(file("moved.kal"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(captured([&] { send(f, release_); }), "");
    EXPECT_NE(ObjectIsLoaded((b + "Statue/Statue.dylib").c_str()), nullptr);
    // The file loaded both modules, so both are unloaded by hand, Statue before the Plinth it
    // depends on.
    captured([&] {
        UnLoadObject((b + "Statue/Statue.dylib").c_str());
        UnLoadObject((b + "Plinth/Plinth.dylib").c_str());
    });
    EXPECT_EQ(ObjectIsLoaded((b + "Plinth/Plinth.dylib").c_str()), nullptr);
}

TEST_F(SavedModuleFiles, ModulesOutsideTheRepositoryLoadOnlyWithLoadModeAndTheUsersConsent) {
    // Plinth loads nothing itself: a module found outside the repository would still look for
    // its own dependencies in the repository.
    SetRepository(a.c_str());
    captured([] { LoadObject("Plinth/Plinth.dylib"); });
    auto* plinth = static_cast<Construct*>(send(objc_getClass("Plinth"), new_));
    auto* inner = static_cast<Construct*>(send(objc_getClass("Plinth"), new_));
    send(plinth, AddChild_, inner);
    ASSERT_TRUE(save(listOf({{"inner", inner}}, {plinth}), file("saved.kal")));
    send(plinth, release_);
    captured([] { UnLoadObject("Plinth/Plinth.dylib"); });
    // The file names A's module by its own path, and A is no repository any more.
    rewrite(file("saved.kal"), file("scene.kal"), DefaultRepositoryPath, a);
    SetRepository(b.c_str());
    const std::string module = a + "Plinth/Plinth.dylib";

    std::string out;
    // A refused module does not make the load fail: the file object comes back, with the affected
    // objects left out and their class named in MissingClasses.
    SavedFile* f = load(file("scene.kal"), &out);
    ASSERT_NE(f, nullptr) << out;
    // The whole output is compared, so the order counts too: the refusal, then the unarchiver's
    // line about the class, then the summary.
    EXPECT_EQ(out, "initLoad: " + file("scene.kal") + ": the module " + module +
                       " lies outside the repository and is not loaded (LoadMode is 0)\n"
                       "NSKeyedUnarchiver: cannot decode objects of class Plinth: no class of that name is loaded; read as none\n"
                       "initLoad: " + file("scene.kal") + ": objects of classes that are not available read as none: Plinth\n");
    EXPECT_EQ(texts(f->MissingClasses), std::vector<std::string>{"Plinth"});
    EXPECT_EQ(send(f->ObjectArray, count_), 1u);  // only the name index, and it names nothing
    EXPECT_EQ(send(f, ObjectForName_, S("inner")), nullptr);
    EXPECT_EQ(ObjectIsLoaded(module.c_str()), nullptr);
    EXPECT_EQ(captured([&] { send(f, release_); }), "");  // never loaded, never unloaded
    // Answered from the path of the file alone, after the file object is gone, so a caller can
    // learn which modules need agreement before loading.
    EXPECT_EQ(kaleon::outsideModules(S(file("scene.kal"))), std::vector<std::string>{module});

    // LoadMode alone is not enough: the user has to agree to that very file.
    LoadMode = 1;
    f = load(file("scene.kal"), &out);
    ASSERT_NE(f, nullptr) << out;
    // Takes the first line with its line break, as the lines about the missing class follow it.
    // Without any line break npos + 1 wraps to 0, and the comparison fails on an empty string.
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "initLoad: " + file("scene.kal") + ": the module " + module +
                                                     " lies outside the repository and is not loaded: it runs only once "
                                                     "the user agrees to it\n");
    EXPECT_EQ(ObjectIsLoaded(module.c_str()), nullptr);
    send(f, release_);

    // The agreement lasts beyond this test within the process, but the path contains the test's
    // name, so no other test here profits from it.
    kaleon::consentToModule(module);
    f = load(file("scene.kal"), &out);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(out, "init Plinth\n");
    EXPECT_NE(ObjectIsLoaded(module.c_str()), nullptr);
    // With the class available the tree is back: the name index and the Plinth root, against the
    // index alone before.
    ASSERT_EQ(send(f->ObjectArray, count_), 2u);
    EXPECT_EQ(send(f, ObjectForName_, S("inner")), static_cast<id>(static_cast<Construct*>(f->ObjectArray->items[1])->childConstruct));
    send(f, release_);
    // LoadMode is still 1, so the file left its module loaded. It is unloaded after f is released,
    // as the constructs of f are instances of its class.
    EXPECT_EQ(captured([&] { UnLoadObject(module.c_str()); }), "fini Plinth\n");
}

TEST_F(SavedModuleFiles, ConsentAndTheTrustListHoldForTheContentAgreedToOnly) {
    // Moves the trust list into the test directory, so the list of the user running the tests is
    // neither read nor changed.
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    // The entries are compared below by their exact text, so the path is resolved first; a
    // symbolic link in the temporary directory's path would otherwise make it differ.
    const std::string module = kaleon::canonicalPath((a + "Plinth/Plinth.dylib").c_str());
    const std::string other = kaleon::canonicalPath((a + "Statue/Statue.dylib").c_str());
    EXPECT_EQ(kaleon::trustListPath(), (dir / "config" / "kaleon" / "trusted-modules").string());
    EXPECT_FALSE(kaleon::moduleConsented(module));
    EXPECT_FALSE(kaleon::moduleConsented(""));

    ASSERT_TRUE(kaleon::trustModule(module));
    ASSERT_TRUE(kaleon::trustModule(other));
    ASSERT_TRUE(kaleon::trustModule(module)) << "listed again: the entry is replaced";
    EXPECT_TRUE(kaleon::moduleConsented(module));
    EXPECT_TRUE(kaleon::moduleConsented(other));
    std::string list = readBytes(kaleon::trustListPath());
    // Three calls for two modules leave two lines. Each line is the content hash, a space and the
    // path.
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 2) << list;
    EXPECT_NE(list.find(kaleon::contentHash(module) + " " + module + "\n"), std::string::npos) << list;

    // The same path with other content (a rebuilt or swapped file) is no longer agreed to.
    std::string bytes = readBytes(module);
    // '\0' as a character adds one byte. Written as the string "\0" it would add nothing, since a
    // C string ends at its first NUL, and the content would still match.
    writeBytes(module, bytes + '\0');
    EXPECT_FALSE(kaleon::moduleConsented(module));
    kaleon::consentToModule(module);  // agreed to for this run, as it is now
    EXPECT_TRUE(kaleon::moduleConsented(module));
    writeBytes(module, bytes);
    // Agreeing to the changed content for this run did not replace the entry in the trust list,
    // whose hash fits the restored file again.
    EXPECT_TRUE(kaleon::moduleConsented(module)) << "the content in the trust list again";
    // A third content, matching neither the trust list nor the agreement for this run.
    writeBytes(module, bytes + "\1");
    EXPECT_FALSE(kaleon::moduleConsented(module));
    unsetenv("XDG_CONFIG_HOME");
}

// A module path that begins with the repository but leads out of it, by ".." or by a symbolic
// link, is outside it: refused with a line naming where it leads, whether LoadMode is set or not.
TEST_F(SavedModuleFiles, PathsThatClimbOrLinkOutOfTheRepositoryAreRefusedWithALine) {
    writeScene(file("saved.kal"));  // names Statue and Plinth under the default repository's prefix
    fs::create_directory_symlink(dir / "A" / "Statue", dir / "B" / "Linked");
    fs::create_directories(dir / "B" / "Inner");
    fs::create_directory_symlink(dir / "B" / "Statue", dir / "B" / "Inner" / "Statue");
    // Every refused path below leads to this one file, so one resolved name serves for all their
    // messages.
    const std::string statue = kaleon::canonicalPath((a + "Statue/Statue.dylib").c_str());
    struct Case {
        std::string stored;  // the Statue module as the file names it
        bool outside;
    } cases[] = {
        {b + "../A/Statue/Statue.dylib", true},
        {std::string(DefaultRepositoryPath) + "../A/Statue/Statue.dylib", true},
        {b + "Plinth/../../A/Statue/Statue.dylib", true},
        {b + "Linked/Statue.dylib", true},
        {std::string(DefaultRepositoryPath) + "Linked/Statue.dylib", true},
        // A link that stays inside the repository is the repository's.
        {b + "Inner/Statue/Statue.dylib", false},
    };
    SetRepository(b.c_str());
    // Each path is tried in both modes: with LoadMode 0 the refusal names the mode, with 1 it asks
    // for agreement.
    for (char mode : {0, 1})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.stored + (mode ? " with LoadMode 1" : " with LoadMode 0"));
            LoadMode = mode;
            // 12 is the length of "Statue.dylib", so the directory part of stored remains, such as
            // "Linked/" behind the repository. It replaces the directory part of the Statue entry;
            // the Plinth entry does not begin with that prefix and stays.
            rewrite(file("saved.kal"), file("scene.kal"), std::string(DefaultRepositoryPath) + "Statue/", c.stored.substr(0, c.stored.size() - 12));
            std::string out;
            SavedFile* f = load(file("scene.kal"), &out);
            ASSERT_NE(f, nullptr) << out;
            // Dependencies keeps the path as the file spells it; the resolved one appears in the
            // message and in outsideModules.
            EXPECT_EQ(texts(f->Dependencies)[0], c.stored);
            if (c.outside) {
                std::string refusal = "initLoad: " + file("scene.kal") + ": the module " + c.stored + " (it is " + statue +
                                      ") lies outside the repository and is not loaded" +
                                      (mode ? ": it runs only once the user agrees to it\n" : " (LoadMode is 0)\n");
                EXPECT_EQ(out.substr(0, out.find('\n') + 1), refusal) << out;
                // Checks for Statue alone, because the Plinth entry still points into the
                // repository and may load.
                EXPECT_EQ(out.find("init Statue"), std::string::npos) << out;
                EXPECT_EQ(ObjectIsLoaded(statue.c_str()), nullptr);
                EXPECT_EQ(texts(f->MissingClasses), std::vector<std::string>{"Statue"});
                EXPECT_EQ(kaleon::outsideModules(S(file("scene.kal"))), std::vector<std::string>{statue});
            } else {
                EXPECT_NE(out.find("init Statue"), std::string::npos) << out;
                EXPECT_TRUE(texts(f->MissingClasses).empty()) << out;
                EXPECT_TRUE(kaleon::outsideModules(S(file("scene.kal"))).empty());
            }
            // With LoadMode set the file leaves its modules loaded: they go here.
            std::vector<std::string> loaded = texts(f->Loaded);
            // The names were copied into loaded beforehand, because f and its lists are gone after
            // this release.
            captured([&] { send(f, release_); });
            if (mode) captured([&] { for (const std::string& m : loaded) UnLoadObject(m.c_str()); });
        }
}

TEST_F(SavedModuleFiles, ModulesOfTheRepositoryAreWrittenSoThatAnyRepositoryServesThemAndOldFilesStillRead) {
    writeScene(file("scene.kal"));
    SetRepository(b.c_str());
    std::string out;
    SavedFile* f = load(file("scene.kal"), &out);
    ASSERT_NE(f, nullptr) << out;
    EXPECT_EQ(texts(f->Dependencies), (std::vector<std::string>{std::string(DefaultRepositoryPath) + "Statue/Statue.dylib",
                                                                std::string(DefaultRepositoryPath) + "Plinth/Plinth.dylib"}));
    EXPECT_EQ(out, "init Plinth\ninit Statue\n") << "loaded from repository B";
    EXPECT_NE(ObjectIsLoaded((b + "Statue/Statue.dylib").c_str()), nullptr);
    EXPECT_TRUE(texts(f->MissingClasses).empty());
    // With LoadMode 0 this also unloads the modules of B, which is why the second load prints its
    // init lines again.
    captured([&] { send(f, release_); });

    // A file written before, naming the repository it was written with, reads with that one.
    rewrite(file("scene.kal"), file("old.kal"), DefaultRepositoryPath, a);
    SetRepository(a.c_str());
    f = load(file("old.kal"), &out);
    ASSERT_NE(f, nullptr) << out;
    // Unlike the default prefix, a full path is kept as written; it is accepted here because A is
    // the current repository again.
    EXPECT_EQ(texts(f->Dependencies)[0], a + "Statue/Statue.dylib");
    EXPECT_EQ(out, "init Plinth\ninit Statue\n");
    EXPECT_NE(ObjectIsLoaded((a + "Statue/Statue.dylib").c_str()), nullptr);
    EXPECT_TRUE(texts(f->MissingClasses).empty());
    captured([&] { send(f, release_); });
}

TEST_F(SavedModuleFiles, AModuleThatCannotLoadIsNamedAndTheRestLoads) {
    writeScene(file("scene.kal"));
    // Repository B keeps its Plinth, so one module of the list can still be loaded.
    fs::remove_all(dir / "B" / "Statue");
    const std::string gone = std::string(DefaultRepositoryPath) + "Gone/Gone.dylib";
    // The module that does not exist is put at the front, so the rest loads only if a failure does
    // not end the walk through the list.
    rewrite(file("scene.kal"), file("moved.kal"), a, DefaultRepositoryPath, gone);
    SetRepository(b.c_str());
    std::string out;
    SavedFile* f = load(file("moved.kal"), &out);
    ASSERT_NE(f, nullptr) << out;
    EXPECT_NE(out.find("initLoad: " + file("moved.kal") + ": the module " + gone +
                       " could not be loaded; objects of its classes read as none\n"),
              std::string::npos) << out;
    EXPECT_NE(out.find("the module " + std::string(DefaultRepositoryPath) + "Statue/Statue.dylib could not be loaded"),
              std::string::npos) << out;
    // Statue is missing and cannot bring Plinth along, so Plinth is loaded through its own entry
    // in the list.
    EXPECT_NE(out.find("init Plinth\n"), std::string::npos);
    EXPECT_NE(out.find("objects of classes that are not available read as none: Statue\n"), std::string::npos) << out;
    EXPECT_EQ(texts(f->MissingClasses), std::vector<std::string>{"Statue"});
    // The Plinth comes back without its Statue child; the Statue tree is left out.
    ASSERT_EQ(send(f->ObjectArray, count_), 2u);
    auto* plinth = static_cast<Construct*>(f->ObjectArray->items[1]);
    EXPECT_STREQ(class_getName(plinth->isa), "Plinth");
    EXPECT_EQ(plinth->posx, 12.0f);
    EXPECT_EQ(plinth->childConstruct, nullptr);
    // Only the module that was really loaded is unloaded; the two that failed leave no trace in
    // the output.
    EXPECT_EQ(captured([&] { send(f, release_); }), "fini Plinth\n");
}

}  // namespace
