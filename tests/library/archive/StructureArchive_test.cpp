// Constructs and behaviors archived by their variables: every kind, trees with their links,
// classes with coder messages of their own, copies, and the list of module files.
#include "ArchiveTest.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <vector>

using json = nlohmann::json;

namespace {

// These tests put objects through the keyed archive and compare what comes back with what went in.
// The helper classes supply variables of many kinds, owned objects, and coder messages that
// replace or extend the generic coder; the registrations further down give their variables the
// names used as archive keys. A typical test builds objects, archives them, looks at or edits the
// archive as JSON, decodes it, and then checks values, links and retain counts. Several tests also
// compare the number of live objects before and after. The tests share the world, the module list
// in depGlobal and CurrentArchiveType, which the fixture resets or checks around each test.
struct Tint {
    float r, g, b, a;
};

}  // namespace

KALEON_STRUCT(Tint, r, g, b, a);

namespace {

// A construct with a variable of every kind the archive knows.
struct Sampler : Construct {
    KALEON_OBJECT(Sampler, Construct);
    char c;
    unsigned char uc;
    short s;
    unsigned short us;
    int i;
    unsigned int ui;
    long long q;
    unsigned long long uq;
    float f;
    double d;
    bool b;
    SEL sel;
    char* text;  // owned
    float vec[4];
    char name[8];
    Tint tint;
    void* addresses[2];  // an array of addresses: never archived
    Construct* buddy;
    id anything;
    float* pointer;
    Class kind;

    // Frees text with free(), so tests must fill it with strdup or leave it null. buddy and
    // anything each give up one reference, so whatever is stored there must come with one: a fresh
    // object, or one retained first. addresses, pointer and kind are borrowed and left alone.
    void dealloc() {
        std::free(text);
        send(buddy, release_);
        send(anything, release_);
        sendSuper<Sampler>(this, dealloc_);
    }
};

// A behavior that archives only its scalars and rebuilds its interactor in Set:.
struct Follower : Behavior {
    KALEON_OBJECT(Follower, Behavior);
    float gain;
    Clamp* clamp;

    // Replaces the interactor whenever the passive changes, because the old one was built around
    // the address of the former construct's posx. A null construct leaves clamp null. The old
    // clamp is released before the field is overwritten, or it would leak.
    bool Set(Construct* c) {
        passive = c;
        send(clamp, release_);
        clamp = c ? static_cast<Clamp*>(send(kaleon::alloc<Clamp>(), init_Data_, c, &c->posx)) : nullptr;
        return true;
    }
    void encodeWithCoder(NSCoder* coder) {
        sendSuper<Follower>(this, encodeWithCoder_, coder);
        // The Scalars form writes gain but leaves out clamp, which is an object and is built
        // around an address that would mean nothing in a decoded copy.
        send(this, encodeScalarsWithCoder_Class_, coder, kaleon::classOf<Follower>());
    }
    id initWithCoder(NSCoder* coder) {
        sendSuper<Follower>(this, initWithCoder_, coder);
        send(this, initScalarsWithCoder_Class_, coder, kaleon::classOf<Follower>());
        // Has to come after the superclass has decoded, since it takes the passive restored there
        // and builds a new clamp on that construct's posx. Without it the behavior would come back
        // with its gain but no interactor.
        send(this, Set_, passive);
        return this;
    }
    void dealloc() {
        send(clamp, release_);
        sendSuper<Follower>(this, dealloc_);
    }
};

// A construct with coder messages of its own: the plain part through the Scalars form, its
// visual under a key of its own; and a subclass without any, coded by the generic coder.
struct Panelish : Construct {
    KALEON_OBJECT(Panelish, Construct);
    float width;
    Construct* visual;  // encapsulated, owned
    // Width goes out through the Scalars form, which skips objects, so visual has to be written by
    // hand. The key \"Visual\" differs in case from the registered variable name \"visual\", which
    // lets a test tell which coder wrote it.
    void encodeWithCoder(NSCoder* coder) {
        sendSuper<Panelish>(this, encodeWithCoder_, coder);
        send(this, encodeScalarsWithCoder_Class_, coder, kaleon::classOf<Panelish>());
        kaleon::encodeObject(coder, visual, "Visual");
    }
    // Reads its own part before the superclass's, the reverse of encodeWithCoder. This works
    // because values are found by key and not by position.
    id initWithCoder(NSCoder* coder) {
        send(this, initScalarsWithCoder_Class_, coder, kaleon::classOf<Panelish>());
        // The retain gives this object the reference that dealloc later releases; without it that
        // release would be one too many.
        visual = static_cast<Construct*>(send(kaleon::decodeObject(coder, "Visual"), retain_));
        return sendSuper<Panelish>(this, initWithCoder_, coder);
    }
    void dealloc() {
        // Ends the encapsulation while visual is still held, and only then gives up the reference.
        send(this, Decapsulate_, visual);
        send(visual, release_);
        sendSuper<Panelish>(this, dealloc_);
    }
};

struct SubPanelish : Panelish {
    KALEON_OBJECT(SubPanelish, Panelish);
    int extra;
    Construct* note;  // retained
    // Releases only what this class adds; visual is left to Panelish's dealloc, reached through
    // the super call.
    void dealloc() {
        send(note, release_);
        sendSuper<SubPanelish>(this, dealloc_);
    }
};

// Records CurrentArchiveType as it is encoded.
struct Witness : Construct {
    KALEON_OBJECT(Witness, Construct);
    int seenType;
    void encodeWithCoder(NSCoder* coder) {
        // The value is noted on the object being encoded, and this method does not write it to the
        // archive, so tests read seenType from the original and not from a decoded copy.
        seenType = CurrentArchiveType;
        sendSuper<Witness>(this, encodeWithCoder_, coder);
    }
};

// Coded by the generic coder until a test gives it coder messages of its own.
struct Latecomer : Construct {
    KALEON_OBJECT(Latecomer, Construct);
    int plain;
    void encodeWithCoder(NSCoder* coder) {
        sendSuper<Latecomer>(this, encodeWithCoder_, coder);
        // The added 1 and the separate key show which coder ran: with plain at 4, this one writes
        // 5 under \"own\", while the generic coder writes 4 under \"plain\".
        kaleon::encodeInt(coder, plain + 1, "own");
    }
};

}  // namespace

// encodeWithCoder is deliberately left unregistered here, so the runtime does not know of it until
// a test adds it.
KALEON_CLASS(Latecomer) { cls.ivar("plain", &Latecomer::plain); }

// The names given here are the keys found in the archive. addresses, pointer and kind are
// registered like the rest, so their absence from an archive comes from their types and not from a
// missing registration. No coder methods are listed, which leaves Sampler to the generic coder.
KALEON_CLASS(Sampler) {
    cls.ivar("c", &Sampler::c)
        .ivar("uc", &Sampler::uc)
        .ivar("s", &Sampler::s)
        .ivar("us", &Sampler::us)
        .ivar("i", &Sampler::i)
        .ivar("ui", &Sampler::ui)
        .ivar("q", &Sampler::q)
        .ivar("uq", &Sampler::uq)
        .ivar("f", &Sampler::f)
        .ivar("d", &Sampler::d)
        .ivar("b", &Sampler::b)
        .ivar("sel", &Sampler::sel)
        .ivar("text", &Sampler::text)
        .ivar("vec", &Sampler::vec)
        .ivar("name", &Sampler::name)
        .ivar("tint", &Sampler::tint)
        .ivar("addresses", &Sampler::addresses)
        .ivar("buddy", &Sampler::buddy)
        .ivar("anything", &Sampler::anything)
        .ivar("pointer", &Sampler::pointer)
        .ivar("kind", &Sampler::kind)
        .method<&Sampler::dealloc>(dealloc_);
}

KALEON_CLASS(Follower) {
    cls.ivar("gain", &Follower::gain)
        .ivar("clamp", &Follower::clamp)
        .method<&Follower::Set>(Set_)
        .method<&Follower::encodeWithCoder>(encodeWithCoder_)
        .method<&Follower::initWithCoder>(initWithCoder_)
        .method<&Follower::dealloc>(dealloc_);
}

KALEON_CLASS(Panelish) {
    cls.ivar("width", &Panelish::width)
        .ivar("visual", &Panelish::visual)
        .method<&Panelish::encodeWithCoder>(encodeWithCoder_)
        .method<&Panelish::initWithCoder>(initWithCoder_)
        .method<&Panelish::dealloc>(dealloc_);
}

// Registers no coder methods, so extra and note fall to the generic coder while the inherited
// Panelish coder handles width and visual.
KALEON_CLASS(SubPanelish) {
    cls.ivar("extra", &SubPanelish::extra).ivar("note", &SubPanelish::note).method<&SubPanelish::dealloc>(dealloc_);
}

KALEON_CLASS(Witness) {
    cls.ivar("seenType", &Witness::seenType).method<&Witness::encodeWithCoder>(encodeWithCoder_);
}

namespace {

class StructureArchive : public ArchiveTest {
protected:
    // The module list is emptied after the world is set up, so tests that count its entries start
    // from zero.
    void SetUp() override {
        ArchiveTest::SetUp();
        InitWorld();
        send(depGlobal, removeAllObjects_);
    }
    // The checks run before the base class tears down, while the world can still be read.
    // CurrentArchiveType has to be back at 1 because copying changes it to 0 for its duration, and
    // a value left behind would affect later tests.
    void TearDown() override {
        EXPECT_EQ(world->roots, nullptr) << "a test left roots in the world";
        EXPECT_EQ(CurrentArchiveType, 1);
        ArchiveTest::TearDown();
    }
};

TEST_F(StructureArchive, EveryKindOfVariableComesBackByItsType) {
    auto* x = kaleon::make<Sampler>();
    // The unsigned values lie above the range of the signed type of the same width, so a wrong
    // extension would show: 250 read as a signed char is -6, and 65000 read as a signed short is
    // -536.
    x->c = -5, x->uc = 250, x->s = -300, x->us = 65000, x->i = -7, x->ui = 4000000000u;
    x->q = INT64_MIN, x->uq = UINT64_MAX, x->f = 0.1f, x->d = -2.5;
    // Written with memset because a bool cannot be assigned 5. The archive is expected to reduce
    // it to true, so the decoded byte is 1 and not 5.
    std::memset(&x->b, 5, 1);  // a bool word holding 5
    x->sel = sel_registerName("posx:posy:posz:");
    x->text = strdup("hello");
    float vec[4] = {1, -2, 3.5f, 1e-30f};
    std::memcpy(x->vec, vec, sizeof vec);
    std::strcpy(x->name, "abc");
    x->tint = {0.1f, 0.2f, 0.3f, 0.4f};
    x->addresses[0] = x, x->addresses[1] = &x->f;
    x->buddy = kaleon::make<Construct>();
    x->buddy->posy = 42;
    // Retained because Sampler's dealloc releases it.
    x->anything = send(S("any object"), retain_);
    x->pointer = &x->f;
    x->kind = x->isa;

    NSData* data = archiveRoot(x);
    json entry = rootEntry(data);
    EXPECT_EQ(entry["$class"], "Sampler");
    EXPECT_EQ(entry["c"], -5);              // signed kinds sign-extended,
    EXPECT_EQ(entry["uc"], 250);            // unsigned ones zero-extended,
    EXPECT_EQ(entry["us"], 65000);
    // The 32 bits of 4000000000 are stored as a signed int: 4000000000 - 4294967296 = -294967296.
    // Decoding into the unsigned variable gives 4000000000 again.
    EXPECT_EQ(entry["ui"], -294967296);     // each as a 32-bit int
    EXPECT_EQ(entry["b"], true);
    // The class is recorded under \"$class\", so isa needs no key of its own; the other three hold
    // raw addresses or a class.
    for (const char* key : {"addresses", "pointer", "kind", "isa"}) EXPECT_FALSE(entry.contains(key)) << key;

    auto* y = static_cast<Sampler*>(unarchiveRoot(data));
    ASSERT_NE(y, nullptr);
    ASSERT_NE(y, x);
    EXPECT_EQ(y->isa, kaleon::classOf<Sampler>());
    EXPECT_EQ(y->c, -5);
    EXPECT_EQ(y->uc, 250);
    EXPECT_EQ(y->s, -300);
    EXPECT_EQ(y->us, 65000);
    EXPECT_EQ(y->i, -7);
    EXPECT_EQ(y->ui, 4000000000u);
    EXPECT_EQ(y->q, INT64_MIN);
    EXPECT_EQ(y->uq, UINT64_MAX);
    EXPECT_EQ(y->f, 0.1f);
    EXPECT_EQ(y->d, -2.5);
    unsigned char word;
    // The byte is copied out instead of comparing the bool, since a comparison could hide a stored
    // value other than 0 or 1.
    std::memcpy(&word, &y->b, 1);
    EXPECT_EQ(word, 1);
    // Comparing pointers is enough, as the runtime keeps one selector for each registered name.
    EXPECT_EQ(y->sel, x->sel);
    ASSERT_NE(y->text, nullptr);
    EXPECT_NE(y->text, x->text);  // a copy of its own, terminated
    EXPECT_STREQ(y->text, "hello");
    // Compared byte for byte, so even the tiny 1e-30f has to survive without rounding.
    EXPECT_EQ(std::memcmp(y->vec, vec, sizeof vec), 0);
    EXPECT_STREQ(y->name, "abc");
    EXPECT_EQ(std::memcmp(&y->tint, &x->tint, sizeof(Tint)), 0);
    EXPECT_EQ(y->addresses[0], nullptr);
    EXPECT_EQ(y->addresses[1], nullptr);
    EXPECT_EQ(y->pointer, nullptr);
    EXPECT_EQ(y->kind, nullptr);
    ASSERT_NE(y->buddy, nullptr);
    EXPECT_NE(y->buddy, x->buddy);
    EXPECT_EQ(y->buddy->posy, 42);
    EXPECT_EQ(send(y->buddy, retainCount_), 1u);  // held by y alone
    EXPECT_EQ(text(static_cast<NSString*>(y->anything)), "any object");
    EXPECT_EQ(y->visible, 1.0f);
    EXPECT_EQ(y->scalex, 1.0f);
    send(y, release_);
    send(x, release_);
}

TEST_F(StructureArchive, EmptyValuesAndMissingKeys) {
    auto* x = kaleon::make<Sampler>();  // no selector, no text
    auto* y = static_cast<Sampler*>(unarchiveRoot(archiveRoot(x)));
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->sel, nullptr);
    // A null text comes back as an empty string of its own, whereas a null selector stays null.
    // The decoded object is therefore not an exact mirror of the original here.
    ASSERT_NE(y->text, nullptr);
    EXPECT_STREQ(y->text, "");
    send(y, release_);
    send(x, release_);

    // A plain construct's archive read as a Sampler (a class that has gained variables since).
    auto* plain = kaleon::make<Construct>();
    plain->posz = 3;
    json doc = document(archiveRoot(plain));
    send(plain, release_);
    // The root is entry 0 of \"$objects\". Changing its class name makes the decoder look for
    // Sampler variables that this archive has no keys for; they are expected to come out zero,
    // null or, for text, empty.
    doc["$objects"][0]["$class"] = "Sampler";
    std::vector<uint8_t> bytes = json::to_cbor(doc);
    auto* z = static_cast<Sampler*>(unarchiveRoot(send(kaleon::classOf<NSData>(), dataWithBytes_length_, bytes.data(), bytes.size())));
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->posz, 3);
    EXPECT_EQ(z->i, 0);
    EXPECT_EQ(z->f, 0.0f);
    EXPECT_FALSE(z->b);
    EXPECT_EQ(z->sel, nullptr);
    ASSERT_NE(z->text, nullptr);
    EXPECT_STREQ(z->text, "");
    EXPECT_EQ(z->buddy, nullptr);
    send(z, release_);
}

TEST_F(StructureArchive, ATreeDecodesAsOneConsistentTree) {
    int64_t before = liveObjects();
    // root (in the world)
    //   a (Sampler, behaviors: Follower) -> a1
    //   b
    //   c (Panelish, encapsulating v, which has a child v1)
    Construct* root = kaleon::make<Construct>();
    auto* a = kaleon::make<Sampler>();
    Construct* a1 = kaleon::make<Construct>();
    Construct* b = kaleon::make<Construct>();
    auto* c = kaleon::make<Panelish>();
    Construct* v = kaleon::make<Construct>();
    Construct* v1 = kaleon::make<Construct>();
    send(world, AddChild_, root);
    for (Construct* k : {static_cast<Construct*>(a), b, static_cast<Construct*>(c)}) send(root, AddChild_, k);
    send(a, AddChild_, a1);
    // Encapsulate_ hands back the construct it was given, and the reference from make passes to
    // c->visual, which Panelish's dealloc releases.
    c->visual = send(c, Encapsulate_, v);
    send(v, AddChild_, v1);
    c->width = 7;
    // Retained for Sampler's dealloc to release. The archive now reaches b both as a child of root
    // and through buddy, and both paths must decode to the same object.
    a->buddy = static_cast<Construct*>(send(b, retain_));  // a second path to b
    auto* follower = kaleon::make<Follower>();
    follower->gain = 2.5f;
    ASSERT_TRUE(send(a, AddBehavior_, follower));
    a1->posx = 11;

    root->rootConstruct = nullptr;  // archived the way a file stores its roots
    NSData* data = archiveRoot(root);
    // Puts the link back at once, since root is still in the world and is released as a member of
    // it at the end.
    root->rootConstruct = root;
    auto* r = static_cast<Construct*>(unarchiveRoot(data));
    ASSERT_NE(r, nullptr);

    std::vector<Construct*> kids = children(r);
    ASSERT_EQ(kids.size(), 3u);
    auto* a2 = static_cast<Sampler*>(kids[0]);
    Construct* b2 = kids[1];
    auto* c2 = static_cast<Panelish*>(kids[2]);
    EXPECT_EQ(a2->isa, kaleon::classOf<Sampler>());
    EXPECT_EQ(c2->isa, kaleon::classOf<Panelish>());
    for (Construct* k : kids) {
        EXPECT_EQ(k->parentConstruct, r);
        EXPECT_EQ(k->rootConstruct, r) << "children name the decoded root";
    }
    EXPECT_EQ(a2->buddy, b2);
    ASSERT_EQ(children(a2).size(), 1u);
    Construct* a12 = a2->childConstruct;
    EXPECT_EQ(a12->parentConstruct, a2);
    EXPECT_EQ(a12->rootConstruct, r);
    EXPECT_EQ(a12->posx, 11);
    EXPECT_EQ(c2->width, 7);
    ASSERT_NE(c2->visual, nullptr);
    EXPECT_NE(c2->visual, v);
    EXPECT_EQ(c2->visual->rootConstruct, CapsuleRoot);
    EXPECT_EQ(c2->visual->parentConstruct, c2);
    EXPECT_TRUE(send(c2->visual, isEncapsulated_));
    ASSERT_NE(c2->visual->childConstruct, nullptr);
    // A capsule and what lies below it carry different markers: visual itself has CapsuleRoot, its
    // child CapsuleInteriorRoot.
    EXPECT_EQ(c2->visual->childConstruct->rootConstruct, CapsuleInteriorRoot);

    // The behavior came back bound to the decoded construct, with a working interactor.
    auto* f2 = static_cast<Follower*>(a2->behaviors);
    ASSERT_NE(f2, nullptr);
    EXPECT_NE(f2, follower);
    EXPECT_EQ(f2->passive, a2);
    EXPECT_EQ(f2->gain, 2.5f);
    ASSERT_NE(f2->clamp, nullptr);
    // The first feed only sets the starting point, which is why posx is read after it. The second
    // feeds 1.0 + 2.5 = 3.5, and the difference of 2.5 has to appear in the decoded construct's
    // posx.
    send(f2->clamp, Feed_, 1.0f);
    float x0 = a2->posx;
    send(f2->clamp, Feed_, 1.0f + f2->gain);
    EXPECT_FLOAT_EQ(a2->posx, x0 + 2.5f);
    // The original has not moved, so the decoded clamp writes to the decoded construct and not
    // through an address carried over from a.
    EXPECT_EQ(a->posx, 0.0f);

    // Owned once each: releasing the decoded root frees every decoded object.
    for (Construct* k : {static_cast<Construct*>(a2), static_cast<Construct*>(c2), a12}) EXPECT_EQ(send(k, retainCount_), 1u);
    EXPECT_EQ(send(b2, retainCount_), 2u);  // its older sibling and a2's buddy
    EXPECT_EQ(send(f2, retainCount_), 1u);
    send(r, release_);
    // root is not unhooked from the world first; TearDown then requires that its release has left
    // no root behind.
    send(root, release_);
    EXPECT_EQ(liveObjects(), before);
}

TEST_F(StructureArchive, ClassesWithCoderMessagesOfTheirOwnKeepControl) {
    auto* p = kaleon::make<SubPanelish>();
    p->width = 3, p->extra = 9, p->posx = 4;
    p->visual = send(p, Encapsulate_, kaleon::make<Construct>());
    p->note = kaleon::make<Construct>();
    NSData* data = archiveRoot(p);

    json entry = rootEntry(data);
    EXPECT_TRUE(entry.contains("Visual"));  // written by Panelish's own coder
    EXPECT_FALSE(entry.contains("visual")) << "the Scalars form leaves objects out";
    EXPECT_TRUE(entry.contains("width"));
    EXPECT_TRUE(entry.contains("extra"));   // the subclass without coder messages: all its variables
    EXPECT_TRUE(entry.contains("note"));
    EXPECT_TRUE(entry.contains("posx"));

    auto* q = static_cast<SubPanelish*>(unarchiveRoot(data));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->width, 3);
    EXPECT_EQ(q->extra, 9);
    EXPECT_EQ(q->posx, 4);
    ASSERT_NE(q->visual, nullptr);
    EXPECT_EQ(q->visual->parentConstruct, q);
    ASSERT_NE(q->note, nullptr);
    EXPECT_NE(q->note, p->note);

    // A class outside the receiver's chain is refused.
    std::string out = captured([&] {
        archive([&](NSKeyedArchiver* a) {
            // q's chain runs SubPanelish, Panelish, Construct. Sampler shares only the Construct
            // base, so asking for its scalars must produce the message checked below.
            send(q, encodeScalarsWithCoder_Class_, a, kaleon::classOf<Sampler>());
        });
    });
    EXPECT_NE(out.find("Sampler is not the receiver's class nor one of its superclasses"), std::string::npos) << out;
    send(q, release_);
    send(p, release_);
}

// The generic coder works out once per class what it codes; a class whose methods change while
// the program runs (a module's category, a reload) is coded as it is now.
TEST_F(StructureArchive, AClassGivenCoderMessagesLaterIsCodedByThemFromThen) {
    auto* x = kaleon::make<Latecomer>();
    x->plain = 4;
    json before = rootEntry(archiveRoot(x));
    EXPECT_EQ(before.value("plain", 0), 4);
    EXPECT_FALSE(before.contains("own"));

    // Adds the method to the class already in use, after one archive has been made with the
    // generic coder, so anything remembered about the class from that first pass has to be worked
    // out again. Nothing here takes the method off, so Latecomer keeps its own coder for the rest
    // of the process.
    kaleon::ClassBuilder<Latecomer>(kaleon::classOf<Latecomer>())
        .method<&Latecomer::encodeWithCoder>(encodeWithCoder_);
    json after = rootEntry(archiveRoot(x));
    EXPECT_FALSE(after.contains("plain")) << "the class has its own coder now: the generic coder leaves it out";
    EXPECT_EQ(after.value("own", 0), 5);
    EXPECT_TRUE(after.contains("posx")) << "Construct's variables, by the generic coder still";
    send(x, release_);
}

TEST_F(StructureArchive, DecodedObjectsMustFitTheirVariables) {
    auto* x = kaleon::make<Sampler>();
    x->buddy = kaleon::make<Construct>();
    json doc = document(archiveRoot(x));
    send(x, release_);
    // Point buddy (a Construct variable) at the Sampler itself, then at a string; and give the root
    // a marker that is none of the two.
    json& entry = doc["$objects"][0];
    // The copies are taken before the string is appended below. entry refers into the \"$objects\"
    // array, and appending can move that array's elements, so entry must not be used after that
    // point.
    json variants[] = {entry, entry, entry};
    variants[0]["buddy"] = {{"$ref", 0}};
    doc["$objects"].push_back({{"$class", "NSString"}, {"string", "not a construct"}});
    // The string was just appended, so its index is the size less one.
    variants[1]["buddy"] = {{"$ref", doc["$objects"].size() - 1}};
    variants[2]["rootConstructType"] = 0;
    variants[2]["rootConstruct"] = 1234;
    // One expected message per variant; the first is null because a self reference is accepted and
    // its output is not searched.
    const char* lines[] = {nullptr, "is a NSString, not what the variable holds", "holds no root marker (1234)"};
    for (int k = 0; k < 3; ++k) {
        doc["$objects"][0] = variants[k];
        std::vector<uint8_t> bytes = json::to_cbor(doc);
        Sampler* y = nullptr;
        std::string out = captured([&] {
            y = static_cast<Sampler*>(unarchiveRoot(send(kaleon::classOf<NSData>(), dataWithBytes_length_, bytes.data(), bytes.size())));
        });
        ASSERT_NE(y, nullptr);
        if (k == 0) {
            EXPECT_EQ(y->buddy, y);  // a reference to itself: kept, not retained
            EXPECT_EQ(send(y, retainCount_), 1u);
            // Cleared by hand because Sampler's dealloc releases buddy, and here that would be a
            // release of y from within its own dealloc.
            y->buddy = nullptr;
        } else {
            EXPECT_NE(out.find(lines[k]), std::string::npos) << out;
            if (k == 1) {
                EXPECT_EQ(y->buddy, nullptr);
            }
            // Both faulty variants still decode the Sampler and end with no root; only the
            // variable that does not fit is dropped.
            EXPECT_EQ(y->rootConstruct, nullptr);
        }
        send(y, release_);
    }
}

TEST_F(StructureArchive, CopiesCarryTheirSubtreeOnly) {
    int64_t before = liveObjects();
    // top (Witness) -> mid (Sampler) -> {k1 -> k11, k2}; mid has a younger sibling and the tree is
    // in the world.
    auto* top = kaleon::make<Witness>();
    // Neither 0 nor 1, the two archive types, so an encoding of top would overwrite it and be
    // noticed.
    top->seenType = -1;
    auto* mid = kaleon::make<Sampler>();
    Construct* after = kaleon::make<Construct>();
    Construct* k1 = kaleon::make<Construct>();
    Construct* k11 = kaleon::make<Construct>();
    Construct* k2 = kaleon::make<Construct>();
    send(world, AddChild_, top);
    // The flags fix the order among siblings: mid with 1 comes before after with 2, and below mid,
    // k1 comes before k2.
    send(top, AddChild_OrgFlag_, mid, 1);
    send(top, AddChild_OrgFlag_, after, 2);
    send(mid, AddChild_OrgFlag_, k1, 1);
    send(mid, AddChild_OrgFlag_, k2, 2);
    send(k1, AddChild_, k11);
    mid->posx = 5;
    mid->text = strdup("label");
    k11->posy = 6;
    auto state = [](Construct* c) {
        return std::vector<Construct*>{c->parentConstruct, c->siblingConstruct, c->rootConstruct, c->childConstruct};
    };
    std::vector<std::vector<Construct*>> links;
    // Links are matched to constructs by position, so this list and the one in the loop below must
    // name the same constructs in the same order.
    for (Construct* c : {static_cast<Construct*>(top), static_cast<Construct*>(mid), after, k1, k11, k2}) links.push_back(state(c));

    struct Case {
        const char* name;
        Construct* (*make)(Construct*);
        bool subtree;
    };
    // Lambdas without captures convert to plain function pointers, which lets one loop run the
    // three ways of copying. subtree says whether the children are expected in the copy.
    const Case cases[] = {
        {"Copy", [](Construct* c) { return Copy(c); }, true},
        {"copy", [](Construct* c) { return static_cast<Construct*>(send(c, copy_)); }, true},
        {"CopyOnlySelf", [](Construct* c) { return CopyOnlySelf(c); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t liveBefore = liveObjects();
        auto* copy = static_cast<Sampler*>(c.make(mid));
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, mid);
        EXPECT_EQ(copy->isa, kaleon::classOf<Sampler>());
        EXPECT_EQ(copy->posx, 5);
        EXPECT_STREQ(copy->text, "label");
        EXPECT_EQ(copy->parentConstruct, nullptr);
        EXPECT_EQ(copy->siblingConstruct, nullptr);
        EXPECT_EQ(copy->rootConstruct, nullptr);
        EXPECT_EQ(send(copy, retainCount_), 1u);
        if (c.subtree) {
            std::vector<Construct*> kids = children(copy);
            ASSERT_EQ(kids.size(), 2u);
            EXPECT_NE(kids[0], k1);
            EXPECT_NE(kids[1], k2);
            ASSERT_NE(kids[0]->childConstruct, nullptr);
            EXPECT_EQ(kids[0]->childConstruct->posy, 6);
            for (Construct* k : {kids[0], kids[1], kids[0]->childConstruct}) {
                EXPECT_EQ(k->rootConstruct, nullptr) << "the copy is an unhooked tree";
                EXPECT_EQ(send(k, retainCount_), 1u);
            }
            EXPECT_EQ(kids[0]->parentConstruct, copy);
            // Only the subtree was copied: not top, not after.
            EXPECT_EQ(liveObjects(), liveBefore + 4);
        } else {
            EXPECT_EQ(copy->childConstruct, nullptr);
            EXPECT_EQ(liveObjects(), liveBefore + 1);
        }
        // The original is unchanged, links included.
        size_t n = 0;
        for (Construct* o : {static_cast<Construct*>(top), static_cast<Construct*>(mid), after, k1, k11, k2}) EXPECT_EQ(state(o), links[n++]);
        EXPECT_EQ(top->seenType, -1) << "the root of the copied construct's tree was archived too";
        EXPECT_EQ(send(depGlobal, count_), 0u);
        send(copy, release_);
        EXPECT_EQ(liveObjects(), liveBefore);
    }
    send(top, release_);
    EXPECT_EQ(liveObjects(), before);
}

TEST_F(StructureArchive, CopiesAreMadeWithArchiveTypeZero) {
    auto* w = kaleon::make<Witness>();
    send(archiveRoot(w), length_);
    EXPECT_EQ(w->seenType, 1);
    Construct* copy = CopyOnlySelf(w);
    // Encoding for the copy ran on w itself and recorded 0, where the ordinary archive above
    // recorded 1. The next check makes sure the earlier value was put back.
    EXPECT_EQ(w->seenType, 0);
    EXPECT_EQ(CurrentArchiveType, 1);
    send(copy, release_);
    send(w, release_);

    testing::internal::CaptureStderr();
    EXPECT_EQ(CopyOnlySelf(nullptr), nullptr);
    EXPECT_EQ(Copy(nullptr), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    size_t first = err.find("Can't copy nothing.\n");
    ASSERT_NE(first, std::string::npos) << err;
    // Searching from just past the first match finds the second message, so each of the two calls
    // must have printed its own.
    EXPECT_NE(err.find("Can't copy nothing.\n", first + 1), std::string::npos) << err;
}

TEST_F(StructureArchive, ScalarCopiesTakePlainValuesAndCopyStrings) {
    auto* x = kaleon::make<Sampler>();
    Construct* child = kaleon::make<Construct>();
    send(x, AddChild_, child);
    x->posx = 3, x->i = -4, x->b = true, x->d = 1.5;
    x->text = strdup("shared");  // freed by x and by its copy, each its own
    std::strcpy(x->name, "arr");
    x->buddy = kaleon::make<Construct>();
    x->pointer = &x->f;

    auto* y = static_cast<Sampler*>(ScalarCopy(x));
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->isa, kaleon::classOf<Sampler>());
    EXPECT_EQ(y->posx, 3);
    EXPECT_EQ(y->i, -4);
    EXPECT_TRUE(y->b);
    EXPECT_EQ(y->d, 1.5);
    ASSERT_NE(y->text, nullptr);
    EXPECT_NE(y->text, x->text);  // its own characters: each frees its own
    EXPECT_STREQ(y->text, "shared");
    EXPECT_STREQ(y->name, "arr");
    // Objects, raw pointers and tree links stay null in a scalar copy, so y neither shares buddy
    // with x nor points into x's memory. The characters in text are duplicated and the name array
    // is copied with the object.
    EXPECT_EQ(y->buddy, nullptr);
    EXPECT_EQ(y->pointer, nullptr);
    EXPECT_EQ(y->childConstruct, nullptr);
    EXPECT_EQ(y->parentConstruct, nullptr);

    // From an object of an unrelated class nothing is copied.
    auto* unrelated = kaleon::make<Panelish>();
    unrelated->posx = 99;
    // The two classes share posx through Construct, yet the value 99 is not taken over: the source
    // must be of the receiver's class or below. The message still returns its receiver.
    EXPECT_EQ(send(y, copyOnlyScalars_, unrelated), y);
    EXPECT_EQ(y->posx, 3);
    // From a superclass instance into a subclass: not this class or below, nothing either.
    Construct* plain = kaleon::make<Construct>();
    plain->posx = 50;
    send(y, copyOnlyScalars_, plain);
    EXPECT_EQ(y->posx, 3);
    EXPECT_EQ(ScalarCopy(nullptr), nullptr);
    for (id o : {static_cast<id>(y), static_cast<id>(unrelated), static_cast<id>(plain), static_cast<id>(x)}) send(o, release_);
}

TEST_F(StructureArchive, ModuleFilesAreListedOnceTheMostDerivedFirst) {
    SetRepository(KALEON_TEST_REPOSITORY);
    ASSERT_NE(LoadObject("Statue/Statue.dylib"), nullptr);  // loads Plinth too
    Class statueClass = objc_getClass("Statue");
    Class plinthClass = objc_getClass("Plinth");
    ASSERT_NE(statueClass, nullptr);
    ASSERT_NE(plinthClass, nullptr);
    // The path is joined without a separator, so the repository setting has to end in a slash.
    std::string statue = std::string(KALEON_TEST_REPOSITORY) + "Statue/Statue.dylib";
    std::string plinth = std::string(KALEON_TEST_REPOSITORY) + "Plinth/Plinth.dylib";
    // Copies the entries into strings, so the result can be compared as a plain vector and does
    // not depend on the list being cleared afterwards.
    auto listed = [] {
        std::vector<std::string> out;
        for (NSUInteger i = 0; i < send(depGlobal, count_); ++i)
            out.push_back(text(static_cast<NSString*>(send(depGlobal, objectAtIndex_, i))));
        return out;
    };
    struct Case {
        std::vector<Class> classes;  // children of a library construct, in order
        std::vector<std::string> expected;
    };
    // In the second row Statue occurs twice but is listed once. In the third, Plinth is met first
    // and stays ahead of Statue, so files keep the order in which the children bring them up.
    const std::vector<Case> cases = {
        {{}, {}},
        {{statueClass, plinthClass, statueClass}, {statue, plinth}},
        {{plinthClass, statueClass}, {plinth, statue}},
    };
    for (const Case& c : cases) {
        Construct* top = kaleon::make<Construct>();
        for (size_t k = 0; k < c.classes.size(); ++k) {
            auto* child = static_cast<Construct*>(send(c.classes[k], new_));
            // The index serves as the order flag, which keeps the children in the order of the
            // row.
            send(top, AddChild_OrgFlag_, child, static_cast<int>(k));
        }
        // Emptied right before archiving, because the list must hold only what this tree adds. The
        // archive itself is not used; filling the list is the effect under test.
        send(depGlobal, removeAllObjects_);
        archiveRoot(top);
        EXPECT_EQ(listed(), c.expected);
        send(depGlobal, removeAllObjects_);
        send(top, release_);
    }
    UnLoadObject("Statue/Statue.dylib");

    // Modules loaded from outside the repository are listed too: a reader that loads such paths
    // (the builder does) needs them.
    SetRepository("/tmp/kaleon-no-such-repository/");
    ASSERT_NE(LoadObject(plinth.c_str()), nullptr);
    Construct* top = kaleon::make<Construct>();
    // The class is looked up again by name: plinthClass was obtained before the modules were
    // unloaded and loaded anew, so the old pointer is not relied on.
    send(top, AddChild_, static_cast<Construct*>(send(objc_getClass("Plinth"), new_)));
    send(depGlobal, removeAllObjects_);
    archiveRoot(top);
    EXPECT_EQ(listed(), std::vector<std::string>{plinth});
    send(depGlobal, removeAllObjects_);
    // The Plinth instance has to go before its module is unloaded, since releasing it may run code
    // from that module. The repository is then set back for the tests that follow.
    send(top, release_);
    UnLoadObject(plinth.c_str());
    SetRepository(KALEON_TEST_REPOSITORY);
}

}  // namespace
