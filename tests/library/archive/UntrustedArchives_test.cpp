// Archives as outside input: links edited into archives the library wrote are refused or rebuilt
// so that decoded trees are sound; lists of any length round-trip; nesting deeper than the stack
// allows refuses the whole archive.
#include "ArchiveTest.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <unordered_set>

using json = nlohmann::json;

namespace {

// A behavior that keeps its passive and carries a mark to find it in an archive.
struct Tagged : Behavior {
    KALEON_OBJECT(Tagged, Behavior);
    float tag;
    bool Set(Construct* c) {
        passive = c;
        return true;
    }
};

// A construct that keeps a behavior of its own outside its behavior list.
struct Holder : Construct {
    KALEON_OBJECT(Holder, Construct);
    Behavior* spare;
};

}  // namespace

KALEON_CLASS(Tagged) { cls.ivar("tag", &Tagged::tag).method<&Tagged::Set>(Set_); }
KALEON_CLASS(Holder) { cls.ivar("spare", &Holder::spare); }

namespace {

class UntrustedArchives : public ArchiveTest {
protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        InitWorld();
    }
    void TearDown() override {
        EXPECT_EQ(world->roots, nullptr) << "a test left roots in the world";
        ArchiveTest::TearDown();
    }
};

// Runs work on a thread whose stack is small: a walk that nests per element of a list would run
// out of it at once.
void onSmallStack(const std::function<void()>& work) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t thread;
    auto run = [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// The length of the long lists; KALEON_LONG_LISTS gives another (by hand: 1000000).
int longListLength(int fallback) {
    const char* given = std::getenv("KALEON_LONG_LISTS");
    return given && std::atoi(given) > 0 ? std::atoi(given) : fallback;
}

// Whether every construct below top names its parent and top (or none) as root, each once.
bool soundBelow(Construct* top, Construct* root) {
    std::unordered_set<Construct*> seen;
    std::vector<Construct*> pending{top};
    while (!pending.empty()) {
        Construct* c = pending.back();
        pending.pop_back();
        for (Construct* k = c->childConstruct; k; k = k->siblingConstruct) {
            if (!seen.insert(k).second || k->parentConstruct != c || k->rootConstruct != root) return false;
            for (Behavior* b = k->behaviors; b; b = b->next)
                if (b->passive != k) return false;
            pending.push_back(k);
        }
    }
    return true;
}

// Edits of an archive the library wrote of the tree R -> {A (behaviors t1, t2) -> A1, B}, R in the
// world. Each edit either makes the tree's shape unsound (refused) or only its back links
// (rebuilt from ownership).
TEST_F(UntrustedArchives, CraftedTreeLinksAreRefusedOrRebuilt) {
    int64_t before = liveObjects();
    Construct* r = kaleon::make<Construct>();
    Construct* a = kaleon::make<Construct>();
    Construct* a1 = kaleon::make<Construct>();
    Construct* b = kaleon::make<Construct>();
    a->posx = 2, a1->posx = 3, b->posx = 4;
    send(world, AddChild_, r);
    send(r, AddChild_OrgFlag_, a, 1);
    send(r, AddChild_OrgFlag_, b, 2);
    send(a, AddChild_, a1);
    for (float tag : {2.0f, 1.0f}) {
        auto* t = kaleon::make<Tagged>();
        t->tag = tag;
        send(a, AddBehavior_, static_cast<Behavior*>(t));
    }
    const json written = document(archiveRoot(r));
    send(r, UnhookSelf_);
    send(r, release_);
    ASSERT_EQ(liveObjects(), before);

    // Indices of the objects in $objects, found by their marks.
    std::map<std::string, json> at;
    const json& objects = written["$objects"];
    for (size_t i = 0; i < objects.size(); ++i) {
        const json& o = objects[i];
        json ref = {{"$ref", i}};
        if (o["$class"] == "Tagged") at[o["tag"] == 1.0 ? "t1" : "t2"] = ref;
        if (o["$class"] != "Construct") continue;
        double x = o["posx"];
        at[x == 0 ? "R" : x == 2 ? "A" : x == 3 ? "A1" : "B"] = ref;
    }
    ASSERT_EQ(at.size(), 6u);
    auto entry = [&](json& doc, const char* name) -> json& { return doc["$objects"][at[name]["$ref"].get<size_t>()]; };

    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        const char* refusal;  // none: decoded, with its links rebuilt
    };
    const std::vector<Case> cases = {
        {"its own sibling", [&](json& d) { entry(d, "A")["siblingConstruct"] = at["A"]; }, "listed twice among children"},
        {"a sibling list that loops", [&](json& d) { entry(d, "B")["siblingConstruct"] = at["A"]; }, "listed twice among children"},
        {"its own child", [&](json& d) { entry(d, "A1")["childConstruct"] = at["A1"]; }, "listed twice among children"},
        {"a child that owns the top", [&](json& d) { entry(d, "A1")["childConstruct"] = at["R"]; }, "own each other in a loop"},
        {"a child of two parents", [&](json& d) { entry(d, "B")["childConstruct"] = at["A1"]; }, "listed twice among children"},
        {"a top with a sibling", [&](json& d) { entry(d, "R")["siblingConstruct"] = at["B"]; }, "nobody's child has a sibling"},
        {"a behavior list that loops", [&](json& d) { entry(d, "t2")["next"] = at["t1"]; }, "listed twice among behaviors"},
        {"a behavior that is its own next", [&](json& d) { entry(d, "t1")["next"] = at["t1"]; }, "listed twice among behaviors"},
        {"a behavior bound to another construct", [&](json& d) { entry(d, "t1")["passive"] = at["B"]; }, "names another construct"},
        {"a missing parent", [&](json& d) { entry(d, "A1")["parentConstruct"] = nullptr; }, nullptr},
        {"a parent that does not hold it", [&](json& d) { entry(d, "A1")["parentConstruct"] = at["B"]; }, nullptr},
        {"a parent nothing owns",
         [&](json& d) {
             d["$objects"].push_back(entry(d, "B"));  // a lone copy of B, reached only through this link
             json& lone = d["$objects"].back();
             lone["childConstruct"] = lone["siblingConstruct"] = lone["parentConstruct"] = nullptr;
             lone["rootConstructType"] = 0, lone["rootConstruct"] = 0;
             entry(d, "A1")["parentConstruct"] = {{"$ref", d["$objects"].size() - 1}};
         },
         nullptr},
        {"a root outside the tree", [&](json& d) { entry(d, "A1")["rootConstruct"] = at["B"]; }, nullptr},
        {"a child marked encapsulated", [&](json& d) { entry(d, "B")["rootConstructType"] = 0, entry(d, "B")["rootConstruct"] = 1; }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json doc = written;
        c.edit(doc);
        Construct* back = nullptr;
        std::string out = captured([&] { back = static_cast<Construct*>(unarchiveRoot(dataOf(doc))); });
        if (c.refusal) {
            EXPECT_EQ(back, nullptr);
            EXPECT_NE(out.find("the archive is refused: "), std::string::npos) << out;
            EXPECT_NE(out.find(c.refusal), std::string::npos) << out;
        } else {
            ASSERT_NE(back, nullptr) << out;
            ASSERT_EQ(back->rootConstruct, back);
            EXPECT_TRUE(soundBelow(back, back));
            std::vector<Construct*> kids = children(back);
            ASSERT_EQ(kids.size(), 2u);
            EXPECT_EQ(kids[0]->childConstruct->posx, 3);
            send(world, AddChild_, back);  // walks the tree's root links
            send(back, UnhookSelf_);
            EXPECT_TRUE(soundBelow(back, nullptr));
            Construct* leaf = kids[0]->childConstruct;  // leaves its parent and comes back cleanly
            EXPECT_TRUE(send(leaf, UnhookSelf_));
            EXPECT_EQ(kids[0]->childConstruct, nullptr);
            send(kids[1], AddChild_, leaf);
            EXPECT_EQ(leaf->parentConstruct, kids[1]);
            send(back, release_);
        }
        EXPECT_EQ(liveObjects(), before) << "objects leaked";
    }
}

// Edits of an archive of a Holder keeping the list s1 -> s2 (no passive) outside its behavior
// list: that list, too, must end, name no construct, and share no element with another list.
TEST_F(UntrustedArchives, ListsHeldOutsideTheTreeAreChecked) {
    int64_t before = liveObjects();
    auto* h = kaleon::make<Holder>();
    auto* s1 = kaleon::make<Tagged>();
    auto* s2 = kaleon::make<Tagged>();
    s1->tag = 1, s2->tag = 2;
    h->spare = s1, s1->next = s2;
    const json written = document(archiveRoot(h));
    h->spare = nullptr, s1->next = nullptr;
    for (id o : {static_cast<id>(s2), static_cast<id>(s1), static_cast<id>(h)}) send(o, release_);
    ASSERT_EQ(liveObjects(), before);

    std::map<std::string, size_t> at;
    for (size_t i = 0; i < written["$objects"].size(); ++i) {
        const json& o = written["$objects"][i];
        if (o["$class"] == "Holder") at["h"] = i;
        if (o["$class"] == "Tagged") at[o["tag"] == 1.0 ? "s1" : "s2"] = i;
    }
    ASSERT_EQ(at.size(), 3u);
    auto ref = [&](const char* name) { return json{{"$ref", at[name]}}; };
    auto entry = [&](json& doc, const char* name) -> json& { return doc["$objects"][at[name]]; };

    const struct {
        const char* name;
        std::function<void(json&)> edit;
        const char* refusal;
    } cases[] = {
        {"a list that loops", [&](json& d) { entry(d, "s2")["next"] = ref("s1"); }, "a behavior list loops"},
        {"a list element naming a construct", [&](json& d) { entry(d, "s1")["passive"] = ref("h"); }, "names a construct that does not list it"},
        {"an element also at the head of the behavior list", [&](json& d) { entry(d, "h")["behaviors"] = ref("s2"); }, "is the head or next of two"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json doc = written;
        c.edit(doc);
        id back = nullptr;
        std::string out = captured([&] { back = unarchiveRoot(dataOf(doc)); });
        EXPECT_EQ(back, nullptr);
        EXPECT_NE(out.find(std::string("the archive is refused: ")), std::string::npos) << out;
        EXPECT_NE(out.find(c.refusal), std::string::npos) << out;
        EXPECT_EQ(liveObjects(), before) << "objects leaked";
    }
    // Unedited, it comes back whole.
    auto* back = static_cast<Holder*>(unarchiveRoot(dataOf(written)));
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->spare, nullptr);
    ASSERT_NE(back->spare->next, nullptr);
    EXPECT_EQ(static_cast<Tagged*>(back->spare->next)->tag, 2);
    EXPECT_EQ(back->spare->next->next, nullptr);
    Behavior* spare = back->spare;
    Behavior* next = spare->next;
    back->spare = nullptr, spare->next = nullptr;
    for (id o : {static_cast<id>(next), static_cast<id>(spare), static_cast<id>(back)}) send(o, release_);
    EXPECT_EQ(liveObjects(), before);
}

// Builds count children of parent in order by their links (adding one by one walks the list).
void appendChildren(Construct* parent, int count) {
    Construct* last = nullptr;
    for (int k = 0; k < count; ++k) {
        Construct* c = kaleon::make<Construct>();
        c->posx = static_cast<float>(k);
        c->parentConstruct = parent;
        (last ? last->siblingConstruct : parent->childConstruct) = c;
        last = c;
    }
}

// Far past what nesting per element allowed (a 30,000-child panel came back with fewer than
// 19,000), on a stack that nesting per element would exhaust within a few thousand.
TEST_F(UntrustedArchives, ListsOfAnyLengthRoundTripExactlyOnASmallStack) {
    const int count = longListLength(20000);
    const int behaviors = count / 10;
    int64_t before = liveObjects();
    Construct* parent = kaleon::make<Construct>();
    appendChildren(parent, count);
    for (int k = 0; k < behaviors; ++k) {
        auto* t = kaleon::make<Tagged>();
        t->tag = static_cast<float>(k);
        send(parent, AddBehavior_, static_cast<Behavior*>(t));
    }
    Construct* decoded = nullptr;
    Construct* copied = nullptr;
    std::string out;
    onSmallStack([&] {
        out = captured([&] {
            decoded = static_cast<Construct*>(unarchiveRoot(archiveRoot(parent)));
            copied = Copy(parent);
        });
    });
    EXPECT_EQ(out, "");
    for (Construct* back : {decoded, copied}) {
        ASSERT_NE(back, nullptr);
        int n = 0;
        bool inOrder = true;
        for (Construct* c = back->childConstruct; c; c = c->siblingConstruct, ++n)
            inOrder = inOrder && c->posx == static_cast<float>(n) && c->parentConstruct == back;
        EXPECT_EQ(n, count);
        EXPECT_TRUE(inOrder);
        int m = 0;
        for (Behavior* b = back->behaviors; b; b = b->next, ++m)
            inOrder = inOrder && static_cast<Tagged*>(b)->tag == static_cast<float>(behaviors - 1 - m) && b->passive == back;
        EXPECT_EQ(m, behaviors);
        EXPECT_TRUE(inOrder);
        send(back, release_);
    }
    send(parent, release_);
    EXPECT_EQ(liveObjects(), before);
}

// Real nesting (each construct the only child of the one before) too deep for the stack: the
// whole archive is refused, whether writing or reading, and nothing partial comes back.
TEST_F(UntrustedArchives, NestingTooDeepForTheStackRefusesTheWholeArchive) {
    constexpr int depth = 20000;
    int64_t before = liveObjects();
    std::vector<Construct*> chain;
    for (int k = 0; k < depth; ++k) {
        Construct* c = kaleon::make<Construct>();
        if (!chain.empty()) {
            c->parentConstruct = chain.back();
            chain.back()->childConstruct = c;
        }
        chain.push_back(c);
    }
    // Writing: no archive, no copy, no file.
    std::string path = testing::TempDir() + "kaleon-too-deep.kal";
    std::remove(path.c_str());
    bool written = true, failed = false, saved = true;
    Construct* copy = nullptr;
    std::string out;
    onSmallStack([&] {
        out = captured([&] {
            auto* data = kaleon::make<NSMutableData>();
            auto* archiver = send(kaleon::alloc<NSKeyedArchiver>(), initForWritingWithMutableData_, data);
            kaleon::encodeObject(archiver, chain.front(), "root");
            failed = kaleon::archiveFailed(archiver);
            send(archiver, finishEncoding_);
            send(archiver, release_);
            written = send(data, length_) != 0;
            send(data, release_);
            copy = Copy(chain.front());
            auto* list = kaleon::make<NSMutableArray>();
            send(list, addObject_, static_cast<id>(kaleon::make<NSMutableDictionary>()));
            send(list, addObject_, static_cast<id>(chain.front()));
            saved = send(kaleon::classOf<SavedFile>(), Save_Path_, list, S(path.c_str()));
            send(static_cast<id>(send(list, objectAtIndex_, NSUInteger(0))), release_);
            send(list, release_);
        });
    });
    EXPECT_TRUE(failed);
    EXPECT_FALSE(written);
    EXPECT_EQ(copy, nullptr);
    EXPECT_FALSE(saved);
    EXPECT_FALSE(std::ifstream(path).good());
    EXPECT_NE(out.find("objects nested too deeply to archive"), std::string::npos) << out;
    EXPECT_NE(out.find("Save:Path: " + path + " not saved"), std::string::npos) << out;
    // Taken apart from the bottom: releasing the top would nest as deep.
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
        if ((*at)->parentConstruct) (*at)->parentConstruct->childConstruct = nullptr;
        (*at)->parentConstruct = nullptr;
        send(*at, release_);
    }

    // Reading: the same nesting written by hand.
    json doc = {{"$archive", "KaleonKeyedArchive"}, {"$version", 1}, {"$top", {{"root", {{"$ref", 0}}}}}, {"$objects", json::array()}};
    for (int k = 0; k < depth; ++k) {
        json entry = {{"$class", "Construct"}, {"rootConstructType", 1}, {"rootConstruct", nullptr}};
        entry["parentConstruct"] = k ? json{{"$ref", k - 1}} : json(nullptr);
        entry["childConstruct"] = k + 1 < depth ? json{{"$ref", k + 1}} : json(nullptr);
        doc["$objects"].push_back(entry);
    }
    NSData* data = dataOf(doc);
    id back = nullptr;
    bool refused = false;
    onSmallStack([&] {
        out = captured([&] {
            auto* u = send(kaleon::alloc<NSKeyedUnarchiver>(), initForReadingWithData_, data);
            back = send(u, decodeObjectForKey_, S("root"));
            refused = kaleon::archiveFailed(u);
            send(u, release_);
        });
    });
    EXPECT_EQ(back, nullptr);
    EXPECT_TRUE(refused);
    EXPECT_NE(out.find("the archive is refused: objects nested too deeply to decode"), std::string::npos) << out;
    EXPECT_EQ(liveObjects(), before);
}
}  // namespace
