// The keyed archiver and unarchiver: values of every kind, identity and cycles, the Foundation
// classes, unknown classes, corrupt and truncated data, and the JSON dump tool.
#include "ArchiveTest.h"
#include "support/Files.h"

#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <vector>

using json = nlohmann::json;

namespace {

// An object with a coder of its own, written with the keyed messages; other is not retained.
struct Node : NSObject {
    KALEON_OBJECT(Node, NSObject);
    // Two nodes may point at each other, so a retained pointer here would form a cycle that is
    // never freed. Whoever builds nodes keeps them alive some other way; in these tests an array
    // holds them.
    Node* other;
    int label;
    // Encoding other can lead back to this node before its label is written, as when a points to b
    // and b to a. The archiver has to recognise a node it has already begun, or the two would
    // encode each other without end.
    void encodeWithCoder(NSCoder* coder) {
        send(coder, encodeObject_forKey_, other, ArchiveTest::S("other"));
        send(coder, encodeInt_forKey_, label, ArchiveTest::S("label"));
    }
    // In a cycle, other may be a node whose own initWithCoder is still running: decoding a asks
    // for b, and b asks for a before a has its label. Only the pointer may be stored here; reading
    // fields of other would see values not yet decoded. The keys must match those of
    // encodeWithCoder, since a missing key reads as zero or none instead of failing.
    id initWithCoder(NSCoder* coder) {
        other = static_cast<Node*>(send(coder, decodeObjectForKey_, ArchiveTest::S("other")));
        label = send(coder, decodeIntForKey_, ArchiveTest::S("label"));
        return this;
    }
};

}  // namespace

// The coder calls both methods by message, so they must be registered under these selectors. A
// class that lacks initWithCoder: decodes as none, which a test below shows with NSRecursiveLock.
KALEON_CLASS(Node) {
    cls.ivar("other", &Node::other)
        .ivar("label", &Node::label)
        .method<&Node::encodeWithCoder>(encodeWithCoder_)
        .method<&Node::initWithCoder>(initWithCoder_);
}

namespace {

class KeyedArchiver : public ArchiveTest {
protected:
    // Answers none when the initialiser refuses the data, hence the check before the autorelease.
    // Unlike unarchiveRoot, which reads one key and finishes, this leaves the unarchiver open, so
    // a test can read many keys from it. The test's pool frees it, and callers must not release
    // it.
    NSKeyedUnarchiver* reader(NSData* data) {
        auto* u = send(kaleon::alloc<NSKeyedUnarchiver>(), initForReadingWithData_, data);
        if (u) send(u, autorelease_);
        return u;
    }
    // Callers pass temporary vectors, so the data has to own a copy of the bytes. In a call such
    // as bytes({p, p + cut}) the braces make a vector from a pointer range, not from a list of two
    // values, because pointers do not convert to uint8_t.
    static NSData* bytes(const std::vector<uint8_t>& b) {
        return send(kaleon::classOf<NSData>(), dataWithBytes_length_, b.data(), b.size());
    }
    // Hides the base class's document, which first passes the bytes through
    // kaleon::archiveDocument. This one parses them as they were written, so a test sees the
    // stored form. Malformed input throws instead of answering an empty document.
    static json document(NSData* data) {
        auto* p = static_cast<const uint8_t*>(send(data, bytes_));
        return json::from_cbor(p, p + send(data, length_));
    }
};

// Each value gets a key made of a letter for its kind and its index, such as q2 for the smallest
// int64, and is read back by the same rule. Floats and doubles are compared as bits, because ==
// calls a NaN unequal to itself and -0 equal to 0.
TEST_F(KeyedArchiver, EveryScalarKindComesBackExactly) {
    const std::vector<int> ints = {0, 1, -1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
    const std::vector<int64_t> longs = {0, -1, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
    // The payload NaN 0x7FA00001 has its quiet bit (0x00400000) clear. Hardware that widens a
    // float to double and narrows it again usually sets that bit, giving 0x7FE00001, so a coder
    // that stores floats by way of double arithmetic would fail here.
    const std::vector<uint32_t> floats = {
        0x00000000, 0x80000000 /* -0 */, 0x3F800000, 0x00000001 /* smallest subnormal */, 0x7F7FFFFF,
        0x7F800000 /* inf */, 0xFF800000, 0x7FC00000 /* the quiet NaN marker */, 0xFFC00000 /* 0/0 on x86 */,
        0x7FA00001 /* NaN with a payload */, std::bit_cast<uint32_t>(0.1f)};
    // These catch a coder that shortens doubles to floats carelessly: 1e308 would become infinity,
    // 0.1 would lose digits, and the last NaN keeps its whole payload in the lowest bit, which a
    // float has no room for.
    const std::vector<uint64_t> doubles = {0, 0x8000000000000000ull, std::bit_cast<uint64_t>(0.1),
                                           std::bit_cast<uint64_t>(1e308), 0x7FF8000000000000ull,
                                           0xFFF8000000000000ull, 0x7FF0000000000001ull};
    // The empty block must stay distinct from a missing key, and the zeros inside the others show
    // that the length counts, not a terminator.
    const std::vector<std::vector<uint8_t>> blocks = {{}, {0}, {0, 1, 2, 255, 0}};

    NSData* data = archive([&](NSKeyedArchiver* a) {
        for (size_t i = 0; i < ints.size(); ++i) send(a, encodeInt_forKey_, ints[i], S(("i" + std::to_string(i)).c_str()));
        for (size_t i = 0; i < longs.size(); ++i) send(a, encodeInt64_forKey_, longs[i], S(("q" + std::to_string(i)).c_str()));
        for (size_t i = 0; i < floats.size(); ++i)
            send(a, encodeFloat_forKey_, std::bit_cast<float>(floats[i]), S(("f" + std::to_string(i)).c_str()));
        for (size_t i = 0; i < doubles.size(); ++i)
            send(a, encodeDouble_forKey_, std::bit_cast<double>(doubles[i]), S(("d" + std::to_string(i)).c_str()));
        send(a, encodeBool_forKey_, true, S("yes"));
        send(a, encodeBool_forKey_, false, S("no"));
        for (size_t i = 0; i < blocks.size(); ++i)
            send(a, encodeBytes_length_forKey_, blocks[i].data(), blocks[i].size(), S(("b" + std::to_string(i)).c_str()));
    });
    NSKeyedUnarchiver* u = reader(data);
    ASSERT_NE(u, nullptr);
    for (size_t i = 0; i < ints.size(); ++i)
        EXPECT_EQ(send(u, decodeIntForKey_, S(("i" + std::to_string(i)).c_str())), ints[i]);
    for (size_t i = 0; i < longs.size(); ++i)
        EXPECT_EQ(send(u, decodeInt64ForKey_, S(("q" + std::to_string(i)).c_str())), longs[i]);
    for (size_t i = 0; i < floats.size(); ++i)
        EXPECT_EQ(std::bit_cast<uint32_t>(send(u, decodeFloatForKey_, S(("f" + std::to_string(i)).c_str()))), floats[i])
            << std::hex << floats[i];
    for (size_t i = 0; i < doubles.size(); ++i)
        EXPECT_EQ(std::bit_cast<uint64_t>(send(u, decodeDoubleForKey_, S(("d" + std::to_string(i)).c_str()))), doubles[i])
            << std::hex << doubles[i];
    EXPECT_TRUE(send(u, decodeBoolForKey_, S("yes")));
    EXPECT_FALSE(send(u, decodeBoolForKey_, S("no")));
    for (size_t i = 0; i < blocks.size(); ++i) {
        // Starts at a value that no block has, so a length left unwritten shows. For the empty
        // block the call must set 0 and still answer a pointer that is not null; null is the
        // answer for an absent key.
        NSUInteger length = 99;
        const uint8_t* b = send(u, decodeBytesForKey_returnedLength_, S(("b" + std::to_string(i)).c_str()), &length);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(b, b + length), blocks[i]);
    }
}

// An absent key is silent and reads as zero, while a key of the wrong kind also reads as zero but
// prints a line. containsValueForKey: is what tells an absent key from a stored zero.
TEST_F(KeyedArchiver, MissingKeysAndValuesOfAnotherKindReadAsZero) {
    uint8_t block[] = {1, 2};
    NSData* data = archive([&](NSKeyedArchiver* a) {
        send(a, encodeBytes_length_forKey_, block, 2, S("block"));
        // The low 32 bits of this number are all zero, so cutting it to an int would give 0 as
        // well. The printed line, checked below, is what shows that the value was refused and not
        // cut.
        send(a, encodeInt64_forKey_, int64_t{1} << 40, S("wide"));
        send(a, encodeInt_forKey_, 7, S("seven"));
    });
    NSKeyedUnarchiver* u = reader(data);
    ASSERT_NE(u, nullptr);
    // Not zero beforehand, so the check after the absent block proves that the call resets it.
    NSUInteger length = 5;
    EXPECT_EQ(send(u, decodeIntForKey_, S("absent")), 0);
    EXPECT_EQ(send(u, decodeInt64ForKey_, S("absent")), 0);
    EXPECT_EQ(send(u, decodeFloatForKey_, S("absent")), 0.0f);
    EXPECT_EQ(send(u, decodeDoubleForKey_, S("absent")), 0.0);
    EXPECT_FALSE(send(u, decodeBoolForKey_, S("absent")));
    EXPECT_EQ(send(u, decodeObjectForKey_, S("absent")), nullptr);
    EXPECT_EQ(send(u, decodeBytesForKey_returnedLength_, S("absent"), &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(send(u, containsValueForKey_, S("absent")));
    EXPECT_TRUE(send(u, containsValueForKey_, S("seven")));

    // Another kind than asked for: 0, with a line naming the key.
    EXPECT_EQ(send(u, decodeFloatForKey_, S("seven")), 7.0f);  // integers are numbers too
    // The messages go to standard output, so the reads run inside the capture and their text is
    // checked afterwards.
    std::string out = captured([&] {
        EXPECT_EQ(send(u, decodeIntForKey_, S("block")), 0);
        EXPECT_EQ(send(u, decodeIntForKey_, S("wide")), 0);
        EXPECT_EQ(send(u, decodeObjectForKey_, S("seven")), nullptr);
        EXPECT_EQ(send(u, decodeBytesForKey_returnedLength_, S("seven"), &length), nullptr);
    });
    EXPECT_NE(out.find("\"block\" is not an integer"), std::string::npos) << out;
    EXPECT_NE(out.find("\"wide\" does not fit 32 bits"), std::string::npos) << out;
    EXPECT_NE(out.find("\"seven\" is not an object"), std::string::npos) << out;
    EXPECT_NE(out.find("\"seven\" is not a block of bytes"), std::string::npos) << out;

    // The key "seven" read as 7 a moment ago. After finishDecoding the same key must give 0 and a
    // line, so callers have to read everything they need first.
    send(u, finishDecoding_);
    out = captured([&] { EXPECT_EQ(send(u, decodeIntForKey_, S("seven")), 0); });
    EXPECT_NE(out.find("decoding is finished"), std::string::npos) << out;
}

TEST_F(KeyedArchiver, ObjectsReachedTwiceOrThroughCyclesAreWrittenOnceAndDecodeAsOne) {
    auto* a = kaleon::make<Node>();
    auto* b = kaleon::make<Node>();
    a->label = 1, b->label = 2;
    a->other = b, b->other = a;
    auto* list = kaleon::make<NSMutableArray>();
    for (Node* n : {a, b, a}) send(list, addObject_, n);
    // From here the list alone owns the nodes: a twice, because it was added twice, and b once.
    send(a, release_), send(b, release_);

    NSData* data = archiveRoot(list);
    send(list, release_);
    // The list has three members but refers to a twice, so the count is one list plus two nodes. A
    // copy for each reference would give four or more.
    EXPECT_EQ(document(data)["$objects"].size(), 3u);  // the list and two nodes

    auto* back = static_cast<NSArray*>(unarchiveRoot(data));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(send(back, count_), 3u);
    auto* a2 = static_cast<Node*>(send(back, objectAtIndex_, 0ul));
    auto* b2 = static_cast<Node*>(send(back, objectAtIndex_, 1ul));
    EXPECT_EQ(send(back, objectAtIndex_, 2ul), a2);
    EXPECT_NE(a2, a);
    EXPECT_EQ(a2->isa, kaleon::classOf<Node>());
    EXPECT_EQ(a2->label, 1);
    EXPECT_EQ(b2->label, 2);
    EXPECT_EQ(a2->other, b2);
    EXPECT_EQ(b2->other, a2);
    // The nodes' other pointers do not retain, and unarchiveRoot has already released its
    // unarchiver, so the two entries in the list are the only holds left. A retain leaked while
    // decoding the cycle would raise this number.
    EXPECT_EQ(send(a2, retainCount_), 2u);  // held twice by the list, by nothing else
    send(back, release_);
}

TEST_F(KeyedArchiver, FoundationObjectsArchiveThemselves) {
    auto* mutableText = static_cast<NSMutableString*>(send(S("grows"), mutableCopy_));
    // Zero bytes and a value above 127 would be cut short or changed if the data were stored as
    // text.
    const uint8_t raw[] = {0, 'a', 0, 200};
    NSData* bytes = send(kaleon::classOf<NSData>(), dataWithBytes_length_, raw, sizeof raw);
    auto* dictionary = kaleon::make<NSMutableDictionary>();
    // Set before "alpha", against alphabetical order, so that the key check below tells insertion
    // order from sorted order.
    send(dictionary, setValue_forKey_, bytes, S("zeta"));
    send(dictionary, setValue_forKey_, mutableText, S("alpha"));
    auto* list = kaleon::make<NSMutableArray>();
    send(list, addObject_, S("plain"));
    send(list, addObject_, kaleon::str("constant"));
    send(list, addObject_, dictionary);
    // The same string object is also a value in the dictionary, so one object is reached through
    // two different containers and must come back as one.
    send(list, addObject_, mutableText);

    auto* back = static_cast<NSMutableArray*>(unarchiveRoot(archiveRoot(list)));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->isa, kaleon::classOf<NSMutableArray>());
    ASSERT_EQ(send(back, count_), 4u);
    auto* plain = static_cast<NSString*>(send(back, objectAtIndex_, 0ul));
    auto* constant = static_cast<NSString*>(send(back, objectAtIndex_, 1ul));
    auto* dict = static_cast<NSDictionary*>(send(back, objectAtIndex_, 2ul));
    EXPECT_EQ(plain->isa, kaleon::classOf<NSString>());
    EXPECT_EQ(text(plain), "plain");
    EXPECT_EQ(constant->isa, kaleon::classOf<NSString>());  // an ordinary string, freed with the list
    EXPECT_EQ(text(constant), "constant");
    EXPECT_EQ(dict->isa, kaleon::classOf<NSMutableDictionary>());
    NSArray* keys = send(dict, allKeys_);
    ASSERT_EQ(send(keys, count_), 2u);
    EXPECT_EQ(text(static_cast<NSString*>(send(keys, objectAtIndex_, 0ul))), "zeta");  // order kept
    auto* data = static_cast<NSData*>(send(dict, valueForKey_, S("zeta")));
    EXPECT_TRUE(send(data, isEqualToData_, bytes));
    auto* grown = static_cast<NSString*>(send(dict, valueForKey_, S("alpha")));
    EXPECT_EQ(grown->isa, kaleon::classOf<NSMutableString>());
    EXPECT_EQ(send(back, objectAtIndex_, 3ul), grown);
    EXPECT_EQ(text(grown), "grows");
    // Everything looked up above is borrowed from this list, so it is released only after the last
    // check.
    send(back, release_);
    send(list, release_);
    send(dictionary, release_);
    send(mutableText, release_);
}

// Hand-written documents, each with one fault; the sound objects beside the faulty one still decode.
TEST_F(KeyedArchiver, UnknownClassesAndBadReferencesDecodeAsNone) {
    struct Case {
        const char* name;
        json object;  // the value under "bad"
        json extra;   // an entry added to $objects as object 1
        const char* line;
    };
    // The sound entry, placed as object 0 in every document. A braced list whose elements are all
    // pairs starting with a string becomes a JSON object; other lists, such as the $objects list
    // below, become arrays.
    const json good = {{"$class", "NSString"}, {"string", "fine"}};
    // Each document has two objects, so the valid references are 0 and 1, and reference 7 is
    // reported as "object 7 of 2". A negative reference is not taken as a reference at all, so it
    // gets the same line as a plain number.
    const std::vector<Case> cases = {
        {"unknown class", {{"$ref", 1}}, {{"$class", "NoSuchClassAnywhere"}}, "class NoSuchClassAnywhere: no class of that name is loaded"},
        {"no initWithCoder:", {{"$ref", 1}}, {{"$class", "NSRecursiveLock"}}, "class NSRecursiveLock: it has no initWithCoder:"},
        {"reference past the end", {{"$ref", 7}}, good, "refers to object 7 of 2"},
        {"entry without a class", {{"$ref", 1}}, {{"string", "x"}}, "object 1 has no class name"},
        {"not a reference", {{"$ref", -1}}, good, "\"bad\" is not an object"},
        {"an integer for an object", 12, good, "\"bad\" is not an object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json doc = {{"$archive", "KaleonKeyedArchive"},
                    {"$version", 1},
                    {"$top", {{"good", {{"$ref", 0}}}, {"bad", c.object}}},
                    {"$objects", {good, c.extra}}};
        // Opening must succeed even though the document has a fault: a bad entry is reported when
        // it is asked for, not when the archive is opened.
        NSKeyedUnarchiver* u = reader(bytes(json::to_cbor(doc)));
        ASSERT_NE(u, nullptr);
        // The faulty key is read first, so the read of "good" that follows also proves that a
        // failed decode leaves the unarchiver usable.
        std::string out = captured([&] { EXPECT_EQ(send(u, decodeObjectForKey_, S("bad")), nullptr); });
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(text(static_cast<NSString*>(send(u, decodeObjectForKey_, S("good")))), "fine");
    }
}

TEST_F(KeyedArchiver, TruncatedCorruptAndForeignDataIsRefusedWithALine) {
    // A real archive on disk, read back whole, then every shorter prefix of it.
    auto* list = kaleon::make<NSMutableArray>();
    send(list, addObject_, S("first"));
    // The length is passed separately because the literal starts with a zero byte.
    send(list, addObject_, send(kaleon::classOf<NSData>(), dataWithBytes_length_, "\0\1\2", 3ul));
    NSData* written = archiveRoot(list);
    send(list, release_);
    std::string path = (std::filesystem::temp_directory_path() / "kaleon-archive-test.archive").string();
    ASSERT_TRUE(send(written, writeToFile_atomically_, S(path.c_str()), true));
    NSData* whole = send(kaleon::classOf<NSData>(), dataWithContentsOfFile_, S(path.c_str()));
    // Removed before the assertion, so a failed read leaves no file behind.
    std::filesystem::remove(path);
    ASSERT_NE(whole, nullptr);
    id back = unarchiveRoot(whole);
    EXPECT_EQ(send(back, count_), 2u);
    send(back, release_);

    auto* p = static_cast<const uint8_t*>(send(whole, bytes_));
    NSUInteger n = send(whole, length_);
    // Runs from the empty prefix to one byte short of the whole. Each must be refused by the
    // initialiser itself, so a partly written file never yields an unarchiver.
    for (NSUInteger cut = 0; cut < n; ++cut) {
        std::string out = captured([&] { EXPECT_EQ(reader(bytes({p, p + cut})), nullptr) << "cut at " << cut; });
        EXPECT_NE(out.find("initForReadingWithData:"), std::string::npos) << out;
    }

    // Every single byte damaged: refused, or read without harm.
    for (NSUInteger at = 0; at < n; ++at) {
        std::vector<uint8_t> damaged(p, p + n);
        // The mask is not zero, so the byte always changes: 0x00 becomes 0xA5, for instance.
        damaged[at] ^= 0xA5;
        // Nothing is asserted about the result, since a changed letter inside a string still
        // leaves a readable archive. The loop only requires that the process survives, and the
        // captured output is dropped.
        captured([&] {
            if (NSKeyedUnarchiver* u = reader(bytes(damaged))) send(send(u, decodeObjectForKey_, S("root")), count_);
        });
    }

    // Random bytes, nesting deeper than any archive, well-formed documents of another kind.
    std::mt19937 random(20261213);
    std::vector<std::vector<uint8_t>> foreign;
    // The seed is fixed and the standard defines the engine's output, so every run tries the same
    // 300 buffers, each 0 to 199 bytes long.
    for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> noise(random() % 200);
        for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
        foreign.push_back(noise);
    }
    // Each byte opens an array of one element, so a parser that calls itself for each level would
    // go 200,000 calls deep. It has to give up at a limit before the stack runs out.
    foreign.push_back(std::vector<uint8_t>(200000, 0x81));  // arrays in arrays, never closed
    std::vector<uint8_t> chunks(1000000, 0x7F);                // a key of text chunks in text chunks, never closed
    // Opens a map of one pair, so the endless text chunks stand where its key is expected. Nested
    // chunks are a different route to deep recursion than nested arrays, and a limit on arrays and
    // maps alone would not cover it.
    chunks.front() = 0xA1;
    foreign.push_back(chunks);
    foreign.push_back(json::to_cbor(json{{"$archive", "SomethingElse"}, {"$version", 1}}));
    // The marker and the shape are right here, so only the version can be the reason to refuse it.
    // The document before has the wrong marker, and the one after has a number as $top and no
    // $objects.
    foreign.push_back(json::to_cbor(json{{"$archive", "KaleonKeyedArchive"}, {"$version", 99}, {"$top", json::object()}, {"$objects", json::array()}}));
    foreign.push_back(json::to_cbor(json{{"$archive", "KaleonKeyedArchive"}, {"$version", 1}, {"$top", 3}}));
    for (const auto& b : foreign) {
        std::string out = captured([&] { EXPECT_EQ(reader(bytes(b)), nullptr); });
        EXPECT_NE(out.find("-[NSKeyedUnarchiver initForReadingWithData:]: "), std::string::npos) << out;
    }
    std::string out = captured([&] { EXPECT_EQ(reader(nullptr), nullptr); });
    EXPECT_NE(out.find("no data"), std::string::npos);
}

// The archive is appended to its data as it is written: an archiver freed unfinished leaves the
// data as it was, a finished one adds one whole archive after what the data held.
TEST_F(KeyedArchiver, AnArchiveGoesIntoItsDataWholeOrNotAtAll) {
    auto* data = kaleon::make<NSMutableData>();
    send(data, appendBytes_length_, "head", NSUInteger{4});
    auto* unfinished = send(kaleon::alloc<NSKeyedArchiver>(), initForWritingWithMutableData_, data);
    send(unfinished, encodeObject_forKey_, static_cast<id>(S("lost")), S("root"));
    // Freed without finishEncoding, so the encoded string must be dropped and the length must stay
    // at the four bytes of "head".
    send(unfinished, release_);
    EXPECT_EQ(send(data, length_), 4u);

    // A second archiver on the same data also shows that the abandoned one left nothing behind
    // that would spoil a later archive.
    auto* finished = send(kaleon::alloc<NSKeyedArchiver>(), initForWritingWithMutableData_, data);
    send(finished, encodeObject_forKey_, static_cast<id>(S("kept")), S("root"));
    send(finished, finishEncoding_);
    send(finished, release_);
    auto* p = static_cast<const uint8_t*>(send(data, bytes_));
    ASSERT_GT(send(data, length_), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 4), "head");
    // The archive begins after the four bytes of "head", and the unarchiver reads from the first
    // byte of its data, so the prefix is cut off. The copy must be made before data is released,
    // because p points into its buffer.
    NSData* archived = bytes({p + 4, p + send(data, length_)});
    send(data, release_);
    auto* back = static_cast<NSString*>(unarchiveRoot(archived));
    EXPECT_EQ(text(back), "kept");
    send(back, release_);
}

// Files saved in version 1 (every object a map of its keys) read as they did: the same archive
// in both versions decodes to the same values. An archive of a newer version is refused with a line.
TEST_F(KeyedArchiver, ArchivesOfVersion1ReadAlikeAndNewerVersionsAreRefused) {
    auto* a = kaleon::make<Node>();
    auto* b = kaleon::make<Node>();
    a->label = -7, b->label = 1 << 20;
    a->other = b, b->other = a;
    auto* dictionary = kaleon::make<NSMutableDictionary>();
    send(dictionary, setValue_forKey_, S("text"), S("name"));
    auto* list = kaleon::make<NSMutableArray>();
    // Node b is first reached through a's other, before its own turn in the list. It must still
    // come back at index 2, after the dictionary.
    for (id item : {static_cast<id>(a), static_cast<id>(dictionary), static_cast<id>(b)}) send(list, addObject_, item);
    const uint8_t block[] = {0, 255, 7};
    NSData* current = archive([&](NSKeyedArchiver* k) {
        send(k, encodeObject_forKey_, list, S("list"));
        send(k, encodeFloat_forKey_, std::bit_cast<float>(0x7FA00001u), S("nan"));
        send(k, encodeDouble_forKey_, -0.0, S("zero"));
        send(k, encodeDouble_forKey_, 0.1, S("tenth"));
        send(k, encodeInt64_forKey_, std::numeric_limits<int64_t>::min(), S("low"));
        send(k, encodeBool_forKey_, true, S("yes"));
        send(k, encodeBytes_length_forKey_, block, sizeof block, S("block"));
    });
    // The archive holds bytes, not the objects, so the originals can go before anything is
    // decoded.
    send(list, release_), send(dictionary, release_), send(a, release_), send(b, release_);

    auto* p = static_cast<const uint8_t*>(send(current, bytes_));
    // Rewrites the current archive in the version 1 form, so both inputs of the loop below come
    // from the same values and must pass the same checks.
    std::vector<uint8_t> inVersion1 = kaleon::archiveDocument(p, send(current, length_));
    EXPECT_EQ(json::from_cbor(inVersion1)["$version"], 1);
    for (NSData* data : {current, bytes(inVersion1)}) {
        SCOPED_TRACE(data == current ? "version 2" : "version 1");
        NSKeyedUnarchiver* u = reader(data);
        ASSERT_NE(u, nullptr);
        // Borrowed, unlike the result of unarchiveRoot, so the loop does not release it.
        auto* back = static_cast<NSArray*>(send(u, decodeObjectForKey_, S("list")));
        ASSERT_EQ(send(back, count_), 3u);
        auto* a2 = static_cast<Node*>(send(back, objectAtIndex_, 0ul));
        auto* b2 = static_cast<Node*>(send(back, objectAtIndex_, 2ul));
        EXPECT_EQ(a2->label, -7);
        EXPECT_EQ(b2->label, 1 << 20);
        EXPECT_EQ(a2->other, b2);
        EXPECT_EQ(b2->other, a2);
        auto* d2 = static_cast<NSDictionary*>(send(back, objectAtIndex_, 1ul));
        EXPECT_EQ(text(static_cast<NSString*>(send(d2, valueForKey_, S("name")))), "text");
        EXPECT_EQ(std::bit_cast<uint32_t>(send(u, decodeFloatForKey_, S("nan"))), 0x7FA00001u);
        EXPECT_EQ(std::bit_cast<uint64_t>(send(u, decodeDoubleForKey_, S("zero"))), 0x8000000000000000ull);
        EXPECT_EQ(send(u, decodeDoubleForKey_, S("tenth")), 0.1);
        EXPECT_EQ(send(u, decodeInt64ForKey_, S("low")), std::numeric_limits<int64_t>::min());
        EXPECT_TRUE(send(u, decodeBoolForKey_, S("yes")));
        NSUInteger length = 0;
        const uint8_t* got = send(u, decodeBytesForKey_returnedLength_, S("block"), &length);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(got, got + length), std::vector<uint8_t>(block, block + sizeof block));
    }

    // The same archive saying it is of version 3.
    std::vector<uint8_t> newer(p, p + send(current, length_));
    // In CBOR a text of 8 bytes starts with 0x60 + 8 = 0x68, so this matches the whole encoded key
    // and not just its letters. The escape ends at the dollar sign, which is not a hex digit.
    const std::string version = "\x68$version";
    auto at = std::search(newer.begin(), newer.end(), version.begin(), version.end());
    ASSERT_NE(at, newer.end());
    // The value follows the 9 bytes of the encoded key. CBOR stores integers up to 23 in a single
    // byte, so version 2 is the byte 2 and can be overwritten with 3 without moving anything else.
    ASSERT_EQ(at[version.size()], 2);
    at[version.size()] = 3;
    std::string out = captured([&] { EXPECT_EQ(reader(bytes(newer)), nullptr); });
    EXPECT_NE(out.find("initForReadingWithData:]: the keyed archive is of version 3, newer than this program reads (2)"),
              std::string::npos) << out;
}

TEST_F(KeyedArchiver, ArchivesPrintAsJson) {
    auto* dictionary = kaleon::make<NSMutableDictionary>();
    send(dictionary, setValue_forKey_, S("value"), S("key"));
    NSData* data = archive([&](NSKeyedArchiver* a) {
        send(a, encodeObject_forKey_, dictionary, S("root"));
        send(a, encodeFloat_forKey_, 0.1f, S("tenth"));
        uint8_t block[] = {0xAB, 0x01};
        send(a, encodeBytes_length_forKey_, block, 2, S("block"));
    });
    send(dictionary, release_);
    std::string path = (std::filesystem::temp_directory_path() / "kaleon-archive-dump-test.archive").string();
    ASSERT_TRUE(send(data, writeToFile_atomically_, S(path.c_str()), true));

    std::string out;
    // Only standard output goes through this pipe, so an error message would not get mixed into
    // the JSON that is parsed below.
    FILE* pipe = popen((std::string(KALEON_ARCHIVE_DUMP) + " " + path).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    // Reads to the end before closing, since a tool still writing to a closed pipe would fail and
    // spoil the exit status.
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    EXPECT_EQ(pclose(pipe), 0);
    // A relative path is the current directory's.
    kaleon::test::Run relative = kaleon::test::run("cd " + std::filesystem::temp_directory_path().string() + " && " +
                                                   KALEON_ARCHIVE_DUMP + " kaleon-archive-dump-test.archive 2>&1");
    EXPECT_EQ(relative.status, 0) << relative.output;
    // This run joins standard error to its output, so equality also shows that the tool printed no
    // messages beside the JSON.
    EXPECT_EQ(relative.output, out);
    std::filesystem::remove(path);

    json doc = json::parse(out);
    EXPECT_EQ(doc["$top"]["tenth"].get<float>(), 0.1f);
    // Bytes print as two lowercase hex digits each: 0xAB, 0x01 gives "ab01".
    EXPECT_EQ(doc["$top"]["block"]["bytes"], "ab01");
    size_t root = doc["$top"]["root"]["$ref"];
    EXPECT_EQ(doc["$objects"][root]["$class"], "NSMutableDictionary");
    // Objects are printed as references, so the text is found in steps: $top gives the index of
    // the dictionary, its first value gives the index of the string, and that entry holds "value".
    size_t value = doc["$objects"][root]["values"][0]["$ref"];
    EXPECT_EQ(doc["$objects"][value]["string"], "value");

    // Files it cannot print: a line each and a failed status, never a crash (nesting and
    // chunks of strings in chunks too deep for the parser's stack).
    std::string deep = (std::filesystem::temp_directory_path() / "kaleon-archive-dump-deep.cbor").string();
    std::string chunks = (std::filesystem::temp_directory_path() / "kaleon-archive-dump-chunks.cbor").string();
    // The final zero byte is the innermost element, so this document is complete and only its
    // depth makes it unprintable. The temporary stream closes at the end of the statement, so the
    // file is fully written before the tool runs.
    std::ofstream(deep, std::ios::binary) << std::string(1000000, '\x81') << '\0';
    std::ofstream(chunks, std::ios::binary) << '\xA1' << std::string(1000000, '\x7F');
    // All four paths go to one run, and a line is expected for each, so the tool must carry on
    // after a file it cannot print. /dev/zero never ends, so it has to be refused by its type
    // before any reading.
    const std::string command =
        std::string(KALEON_ARCHIVE_DUMP) + " /nonexistent/file /dev/zero " + deep + " " + chunks + " 2>&1";
    FILE* refused = popen(command.c_str(), "r");
    ASSERT_NE(refused, nullptr);
    out.clear();
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, refused)) > 0;) out.append(buffer, got);
    int status = pclose(refused);
    std::filesystem::remove(deep);
    std::filesystem::remove(chunks);
    // popen goes through a shell, so a crash of the tool may appear as a signal or as an exit
    // status above 128. Requiring a normal exit here and status 1 next rules out both.
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("cannot read /nonexistent/file: No such file or directory"), std::string::npos) << out;
    EXPECT_NE(out.find("cannot read /dev/zero: it is a character device"), std::string::npos) << out << "read until memory ran out";
    EXPECT_NE(out.find(deep + " is not a CBOR document"), std::string::npos) << out;
    EXPECT_NE(out.find(chunks + " is not a CBOR document"), std::string::npos) << out;

    // What it takes, and arguments it does not.
    struct Case {
        std::string arguments;
        // A command line the tool cannot use gives 2, distinct from the 1 for files it cannot
        // print; asking for help counts as success.
        int status;
        std::string line;
    } cases[] = {
        {"--help", 0, "a relative path is taken from the"},
        {"", 2, "usage: kaleon-archive-dump <file> [<file>...]"},
        {"--pretty x.kal", 2, "unknown option \"--pretty\""},
    };
    for (const Case& c : cases) {
        // With empty arguments only the tool's name is run, which must print the usage line
        // instead of waiting for input.
        kaleon::test::Run r = kaleon::test::run(std::string(KALEON_ARCHIVE_DUMP) + " " + c.arguments + " 2>&1");
        EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.output;
        EXPECT_NE(r.output.find(c.line), std::string::npos) << c.arguments << "\n" << r.output;
    }
}

}  // namespace
