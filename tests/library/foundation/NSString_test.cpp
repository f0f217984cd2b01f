/*
 * Checks NSString and NSMutableString through tables of inputs and expected texts, then through
 * longer sequences of edits. The first part covers path handling, ranges and formatting, where odd
 * input must give a defined answer or null. The rest covers ownership: what a refused init frees,
 * when a copy is shared, and how long autoreleased and constant strings live. S and M give
 * autoreleased strings; whatever comes from alloc or a copy is released by hand.
 */
#include "FoundationTest.h"

#include <climits>

using Strings = FoundationTest;

TEST_F(Strings, PathComponents) {
    struct Case {
        const char* path;
        const char* parent;  // stringByDeletingLastPathComponent
        const char* last;    // lastPathComponent
    };
    // Trailing slashes don't count as a component: "/a//b//" is read as "/a//b", giving "b", and
    // the parent loses the doubled slash as well. A path of slashes alone is the root, which is
    // its own parent and last component. A bare name has an empty parent, not ".".
    const Case cases[] = {
        {"/a/b/c", "/a/b", "c"}, {"/a/b/", "/a", "b"}, {"/a", "/", "a"},      {"a", "", "a"},
        {"/", "/", "/"},         {"", "", ""},         {"a/b", "a", "b"},     {"/a//b//", "/a", "b"},
        {"//", "/", "/"},        {"/tmp/x.jpg", "/tmp", "x.jpg"},
    };
    for (const Case& c : cases) {
        NSString* path = S(c.path);
        EXPECT_EQ(text(send(path, stringByDeletingLastPathComponent_)), c.parent) << c.path;
        EXPECT_EQ(text(send(path, lastPathComponent_)), c.last) << c.path;
    }
}

TEST_F(Strings, AppendingPathComponents) {
    struct Case {
        const char* path;
        const char* component;
        const char* joined;
    };
    // Exactly one slash joins the two parts, whether neither or one of them brings it. An empty
    // path gains no leading slash, which would make it absolute, and an empty component adds no
    // trailing one.
    const Case cases[] = {
        {"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"", "b", "b"}, {"/", "b", "/b"}, {"/a", "/b", "/a/b"}, {"/a", "", "/a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(send(S(c.path), stringByAppendingPathComponent_, S(c.component))), c.joined)
            << c.path << " + " << c.component;
    EXPECT_EQ(text(send(S("/a"), stringByAppendingPathComponent_, nullptr)), "/a");
    EXPECT_EQ(text(send(S("ab"), stringByAppendingString_, S("cd"))), "abcd");
}

TEST_F(Strings, SubstringRanges) {
    struct Case {
        NSRange range;
        const char* expected;  // none when refused
    };
    // An empty range is valid up to and including the end, so {6, 0} gives "" while {7, 0} is
    // refused. In the two ULONG_MAX cases location plus length wraps round to 1, so a plain check
    // of the sum against the length 6 would let them through.
    const Case cases[] = {
        {{0, 6}, "Kaleon"}, {{2, 3}, "leo"}, {{6, 0}, ""},          {{0, 0}, ""},
        {{5, 2}, nullptr},  {{7, 0}, nullptr}, {{ULONG_MAX, 2}, nullptr}, {{2, ULONG_MAX}, nullptr},
    };
    NSString* s = S("Kaleon");
    for (const Case& c : cases) {
        NSString* sub = send(s, substringWithRange_, c.range);
        if (c.expected) EXPECT_EQ(text(sub), c.expected) << c.range.location << "," << c.range.length;
        else EXPECT_EQ(sub, nullptr) << c.range.location << "," << c.range.length;
    }
}

TEST_F(Strings, AppendFormat) {
    struct Case {
        const char* start;
        // A function pointer rather than a format string, since each case passes arguments of its
        // own number and type; lambdas without captures convert to it.
        void (*append)(NSMutableString*);
        const char* expected;
    };
    const Case cases[] = {
        {"", [](NSMutableString* s) { kaleon::appendFormat(s, "%d-%s", 42, "x"); }, "42-x"},
        {"n=", [](NSMutableString* s) { kaleon::appendFormat(s, "%.2f%%", 1.5); }, "n=1.50%"},
        {"a", [](NSMutableString* s) { kaleon::appendFormat(s, "%s", ""); }, "a"},
        {"[", [](NSMutableString* s) { kaleon::appendFormat(s, "%5d|%-3s|", -7, "z"); }, "[   -7|z  |"},
    };
    for (const Case& c : cases) {
        NSMutableString* s = M(c.start);
        c.append(s);
        EXPECT_EQ(text(s), c.expected);
    }
    // Long enough to show truncation by a small fixed buffer: 1 + 1000 + 1 = 1002 characters.
    const std::string longText(1000, 'x');
    NSMutableString* grown = M("<");
    kaleon::appendFormat(grown, "%s>", longText.c_str());
    EXPECT_EQ(send(grown, length_), 1002u);
    EXPECT_EQ(text(grown), "<" + longText + ">");
    EXPECT_EQ(text(kaleon::stringWithFormat("%u:%c", 7u, 'q')), "7:q");
}

TEST_F(Strings, Editing) {
    NSMutableString* s = M("bd");
    // The inserts hit the start, the middle and the exact end: "bd", "abd", "abcd", "abcde". Index
    // 4 is the length at that point and is still allowed.
    send(s, insertString_atIndex_, S("a"), 0);
    send(s, insertString_atIndex_, S("c"), 2);
    send(s, insertString_atIndex_, S("e"), 4);
    EXPECT_EQ(text(s), "abcde");
    send(s, insertString_atIndex_, S("!"), 6);  // past the end: refused
    EXPECT_EQ(text(s), "abcde");
    send(s, deleteCharactersInRange_, NSMakeRange(1, 2));
    EXPECT_EQ(text(s), "ade");
    // The range starts inside the 3 characters but runs past them. It is refused as a whole;
    // clamping would have left "ad".
    send(s, deleteCharactersInRange_, NSMakeRange(2, 5));
    EXPECT_EQ(text(s), "ade");

    // A string given itself: the bytes must be read before the storage moves.
    send(s, appendString_, s);
    EXPECT_EQ(text(s), "adeade");
    // std::string copes with inserting itself, so it serves as the model. The first round turns
    // "adeade" into "aadeadedeade", and five rounds give 192 characters. Inserting at 1 splits the
    // source, so its bytes lie on both sides of the gap.
    std::string expected = "adeade";
    for (int i = 0; i < 5; ++i) {
        send(s, insertString_atIndex_, s, 1);
        expected.insert(1, expected);
    }
    EXPECT_EQ(text(s), expected);

    send(s, setString_, S("new"));
    EXPECT_EQ(text(s), "new");
    // Null is treated differently by the two messages: appending it changes nothing, setting it
    // empties the string.
    send(s, appendString_, nullptr);
    EXPECT_EQ(text(s), "new");
    send(s, setString_, nullptr);
    EXPECT_EQ(text(s), "");
}

TEST_F(Strings, EncodingsAndNone) {
    EXPECT_EQ(send(kaleon::classOf<NSString>(), stringWithCString_encoding_, nullptr, NSASCIIStringEncoding), nullptr);
    // An encoding the class does not support gives null both when making a string and when reading
    // one out; the text is not reinterpreted.
    EXPECT_EQ(send(kaleon::classOf<NSString>(), stringWithCString_encoding_, "x", 10ul), nullptr);
    EXPECT_EQ(send(S("abc"), cStringUsingEncoding_, 2ul), nullptr);
    EXPECT_STREQ(send(S("abc"), cStringUsingEncoding_, NSUTF8StringEncoding), "abc");

    // A refused init frees the receiver.
    Class cls = kaleon::classOf<NSString>();
    int64_t live = cls->liveInstances;
    // The caller must not release after a refusal, because the allocated object is already gone.
    NSString* refused = send(kaleon::alloc<NSString>(), initWithCString_encoding_, "x", 99ul);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(cls->liveInstances, live);

    NSString* copy = send(kaleon::alloc<NSString>(), initWithString_, kaleon::str("kept"));
    EXPECT_EQ(text(copy), "kept");
    EXPECT_EQ(send(copy, retainCount_), 1u);
    send(copy, release_);
    EXPECT_EQ(cls->liveInstances, live);
}

TEST_F(Strings, ComparisonsAndPaths) {
    EXPECT_TRUE(send(S("abc"), isEqualToString_, M("abc")));
    EXPECT_FALSE(send(S("abc"), isEqualToString_, S("abcd")));
    EXPECT_FALSE(send(S("abc"), isEqualToString_, S("abd")));
    // Null equals no string, not even an empty one.
    EXPECT_FALSE(send(S(""), isEqualToString_, nullptr));
    EXPECT_TRUE(send(S(""), isEqualToString_, S("")));
    EXPECT_TRUE(send(S("/usr/local"), hasPrefix_, S("/usr/")));
    EXPECT_FALSE(send(S("/usr"), hasPrefix_, S("/usr/")));
    EXPECT_TRUE(send(S("/x"), isAbsolutePath_));
    EXPECT_FALSE(send(S("x/y"), isAbsolutePath_));
    EXPECT_FALSE(send(S(""), isAbsolutePath_));
}

TEST_F(Strings, ClassMessagesGiveTheReceiversKindAutoreleased) {
    Class mutableClass = kaleon::classOf<NSMutableString>();
    int64_t live = mutableClass->liveInstances;
    // The inner pool is the current one from here on, so it receives the strings made below, and
    // releasing it ends their lives before the test is over.
    auto* inner = kaleon::make<NSAutoreleasePool>();
    NSMutableString* m = M("a");
    EXPECT_TRUE(send(m, isMemberOfClass_, mutableClass));
    EXPECT_EQ(send(m, retainCount_), 1u);
    send(m, appendString_, S("b"));
    EXPECT_EQ(text(m), "ab");
    // Just one more: S("b") is an immutable NSString and counts towards its own class.
    EXPECT_EQ(mutableClass->liveInstances, live + 1);
    send(inner, release_);
    EXPECT_EQ(mutableClass->liveInstances, live);
    // An immutable string does not answer the changing messages.
    EXPECT_FALSE(send(S("a"), respondsToSelector_, appendString_.sel));
}

TEST_F(Strings, Copies) {
    NSString* fixed = S("same");
    id copy = send(fixed, copy_);
    EXPECT_EQ(copy, fixed);  // an immutable string is shared
    // Copying an immutable string only retains it. The extra reference belongs to the caller, and
    // the release below gives it back while the pool keeps the other.
    EXPECT_EQ(send(fixed, retainCount_), 2u);
    send(copy, release_);

    NSMutableString* changing = M("before");
    // A mutable string cannot be shared this way, as later edits would show through. The copy is a
    // separate, immutable object that keeps "before".
    auto* snapshot = static_cast<NSString*>(send(changing, copy_));
    ASSERT_NE(static_cast<id>(snapshot), static_cast<id>(changing));
    EXPECT_TRUE(send(snapshot, isMemberOfClass_, kaleon::classOf<NSString>()));
    send(changing, setString_, S("after"));
    EXPECT_EQ(text(snapshot), "before");
    send(snapshot, release_);

    auto* editable = static_cast<NSMutableString*>(send(fixed, mutableCopy_));
    send(editable, appendString_, S("!"));
    EXPECT_EQ(text(editable), "same!");
    EXPECT_EQ(text(fixed), "same");
    send(editable, release_);
}

TEST_F(Strings, Constants) {
    NSString* a = kaleon::str("Panel/Panel.dylib");
    // Equal literals give the same object, so constants can be compared by pointer.
    EXPECT_EQ(a, kaleon::str("Panel/Panel.dylib"));
    EXPECT_NE(a, kaleon::str("Panel"));
    // Releases without a matching retain must not destroy a constant, since other holders of the
    // same literal share it. The autorelease adds one more, which takes effect when the pool goes.
    send(a, release_);
    send(a, release_);
    send(a, autorelease_);
    EXPECT_EQ(text(a), "Panel/Panel.dylib");
    EXPECT_EQ(send(a, copy_), a);
    EXPECT_TRUE(send(a, isEqualToString_, S("Panel/Panel.dylib")));
}

TEST_F(Strings, RuntimeNames) {
    EXPECT_EQ(text(NSStringFromClass(kaleon::classOf<NSMutableString>())), "NSMutableString");
    EXPECT_EQ(NSClassFromString(S("NSMutableString")), kaleon::classOf<NSMutableString>());
    EXPECT_EQ(NSClassFromString(S("NoSuchClass")), nullptr);
    // A null class gives null rather than an empty name, just as an unknown name gives a null
    // class.
    EXPECT_EQ(NSStringFromClass(nullptr), nullptr);
    // Selectors are compared by identity, so the lookup has to yield the very selector the runtime
    // registers for that name.
    EXPECT_EQ(NSSelectorFromString(S("AddChild:Behind:")), sel_registerName("AddChild:Behind:"));
    EXPECT_EQ(text(NSStringFromSelector(sel_registerName("insertString:atIndex:"))), "insertString:atIndex:");
}
