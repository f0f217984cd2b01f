/*
 * Checks what arrays and dictionaries retain, release, refuse and compare, mostly by reading
 * reference counts after each step. Probe objects count their deallocations in one static counter,
 * which tells whether a release was really the last one; the tests that read it set it to 0 first,
 * since it is shared. Containers obtained by make are released explicitly where their own end is
 * part of the test, while those obtained through array_ or dictionary_ are not released here.
 * Lists and Dictionaries are two names for the same fixture.
 */
#include "FoundationTest.h"

#include <string>
#include <vector>

namespace {
// Counts its deallocations.
struct Probe : NSObject {
    KALEON_OBJECT(Probe, NSObject);
    static inline int deallocated = 0;
    void dealloc() {
        ++deallocated;
        sendSuper<Probe>(this, dealloc_);
    }
};
}  // namespace

// Binds the counting method to the dealloc message. Without this entry the inherited dealloc would
// answer and the counter would stay at 0.
KALEON_CLASS(Probe) { cls.method<&Probe::dealloc>(dealloc_); }

using Lists = FoundationTest;
using Dictionaries = FoundationTest;

TEST_F(Lists, RetainElementsAndReleaseThemOnRemovalAndDealloc) {
    Probe::deallocated = 0;
    Probe* a = kaleon::make<Probe>();
    Probe* b = kaleon::make<Probe>();
    auto* list = static_cast<NSMutableArray*>(kaleon::make<NSMutableArray>());
    send(list, addObject_, a);
    send(list, addObject_, b);
    send(list, addObject_, a);
    // One reference from creation and one for each of the two entries. The list does not merge
    // duplicates.
    EXPECT_EQ(send(a, retainCount_), 3u);
    EXPECT_EQ(send(b, retainCount_), 2u);
    EXPECT_EQ(send(list, count_), 3u);

    send(list, removeObject_, a);  // every occurrence
    EXPECT_EQ(send(a, retainCount_), 1u);
    EXPECT_EQ(send(list, count_), 1u);
    EXPECT_EQ(send(list, objectAtIndex_, 0), b);

    send(b, release_);  // the list now holds the only reference
    EXPECT_EQ(Probe::deallocated, 0);
    send(list, removeAllObjects_);
    EXPECT_EQ(Probe::deallocated, 1);
    EXPECT_EQ(send(list, count_), 0u);

    send(list, addObject_, a);
    // The list keeps a alive alone from here, so the counter must not move until the list itself
    // is released.
    send(a, release_);
    EXPECT_EQ(Probe::deallocated, 1);
    send(list, release_);  // the last reference to a goes with the list
    EXPECT_EQ(Probe::deallocated, 2);
}

TEST_F(Lists, IndicesAndIdentity) {
    auto* list = static_cast<NSMutableArray*>(send(kaleon::classOf<NSMutableArray>(), array_));
    NSString* one = S("one");
    NSString* sameText = S("one");
    NSString* two = S("two");
    send(list, addObject_, one);
    send(list, addObject_, nullptr);  // refused
    // Goes in front of one, giving two, one. Index 5 lies beyond the end of that list, so the next
    // insertion changes nothing.
    send(list, insertObject_atIndex_, two, 0);
    send(list, insertObject_atIndex_, two, 5);  // refused
    ASSERT_EQ(send(list, count_), 2u);
    EXPECT_EQ(send(list, objectAtIndex_, 0), two);
    EXPECT_EQ(send(list, objectAtIndex_, 1), one);
    EXPECT_EQ(send(list, objectAtIndex_, 2), nullptr);
    // The answer of a failed indexOfObject can be passed straight on: it yields null like any
    // index past the end.
    EXPECT_EQ(send(list, objectAtIndex_, NSNotFound), nullptr);
    EXPECT_EQ(send(list, lastObject_), one);
    EXPECT_TRUE(send(list, containsObject_, one));
    EXPECT_FALSE(send(list, containsObject_, sameText));  // identity, not contents
    EXPECT_FALSE(send(list, containsObject_, nullptr));
    EXPECT_EQ(send(list, indexOfObject_, one), 1u);
    EXPECT_EQ(send(list, indexOfObject_, sameText), NSNotFound);
    send(list, removeObjectAtIndex_, 7);  // refused
    send(list, removeObjectAtIndex_, 0);
    EXPECT_EQ(send(list, objectAtIndex_, 0), one);
}

TEST_F(Lists, CopiesHoldTheirOwnReferences) {
    Probe* p = kaleon::make<Probe>();
    auto* list = static_cast<NSMutableArray*>(kaleon::make<NSMutableArray>());
    send(list, addObject_, p);
    auto* snapshot = static_cast<NSArray*>(send(list, copy_));
    EXPECT_TRUE(send(snapshot, isMemberOfClass_, kaleon::classOf<NSArray>()));
    // The test, the list and the snapshot each hold one reference.
    EXPECT_EQ(send(p, retainCount_), 3u);
    send(list, removeAllObjects_);
    EXPECT_EQ(send(snapshot, count_), 1u);
    EXPECT_EQ(send(snapshot, copy_), static_cast<id>(snapshot));  // immutable: shared
    // Copying an immutable array answers the same object with one more reference, so two releases
    // are needed before it lets go of p.
    send(snapshot, release_);
    send(snapshot, release_);
    EXPECT_EQ(send(p, retainCount_), 1u);
    send(list, release_);
    send(p, release_);
}

TEST_F(Dictionaries, RetainValuesAndReleaseReplacedOnes) {
    Probe::deallocated = 0;
    Probe* first = kaleon::make<Probe>();
    Probe* second = kaleon::make<Probe>();
    auto* d = static_cast<NSMutableDictionary*>(kaleon::make<NSMutableDictionary>());
    send(d, setValue_forKey_, first, S("k"));
    EXPECT_EQ(send(first, retainCount_), 2u);
    // The count stays at 2: storing the value already present must not leave an extra reference
    // behind.
    send(d, setValue_forKey_, first, S("k"));  // the same value again
    EXPECT_EQ(send(first, retainCount_), 2u);
    send(first, release_);
    send(d, setValue_forKey_, second, S("k"));  // replacing frees the only remaining reference
    EXPECT_EQ(Probe::deallocated, 1);
    EXPECT_EQ(send(d, valueForKey_, S("k")), second);
    EXPECT_EQ(send(d, count_), 1u);

    send(d, setValue_forKey_, nullptr, S("k"));  // none removes
    EXPECT_EQ(send(d, valueForKey_, S("k")), nullptr);
    EXPECT_EQ(send(d, count_), 0u);
    EXPECT_EQ(send(second, retainCount_), 1u);

    send(d, setValue_forKey_, second, S("again"));
    send(second, release_);
    EXPECT_EQ(Probe::deallocated, 1);
    send(d, release_);
    EXPECT_EQ(Probe::deallocated, 2);
}

// Lookup goes by the key's characters, so a different string object with equal text finds the
// value, and a prefix such as "nam" does not.
TEST_F(Dictionaries, KeysAreCopiedAndComparedByContents) {
    auto* d = static_cast<NSMutableDictionary*>(send(kaleon::classOf<NSMutableDictionary>(), dictionary_));
    NSMutableString* key = M("name");
    NSString* value = S("v");
    send(d, setValue_forKey_, value, key);
    send(key, setString_, S("changed"));  // the dictionary holds its own copy
    EXPECT_EQ(send(d, valueForKey_, S("name")), value);
    EXPECT_EQ(send(d, valueForKey_, S("changed")), nullptr);
    EXPECT_EQ(send(d, objectForKey_, kaleon::str("name")), value);
    EXPECT_EQ(send(d, valueForKey_, S("nam")), nullptr);
    EXPECT_EQ(send(d, valueForKey_, nullptr), nullptr);
    send(d, setValue_forKey_, value, nullptr);  // refused
    EXPECT_EQ(send(d, count_), 1u);
}

// Starts as c, a, b, d. The new value for a stays in place, removing c leaves a, b, d, and adding
// c again gives a, b, d, c; keys and values are listed in the same order.
TEST_F(Dictionaries, AllKeysInInsertionOrder) {
    auto* d = static_cast<NSMutableDictionary*>(send(kaleon::classOf<NSMutableDictionary>(), dictionary_));
    for (const char* k : {"c", "a", "b", "d"}) send(d, setValue_forKey_, S(k), S(k));
    send(d, setValue_forKey_, S("A"), S("a"));   // replacing keeps the place
    send(d, removeObjectForKey_, S("c"));
    send(d, setValue_forKey_, S("c"), S("c"));   // re-adding moves to the end
    NSArray* keys = send(d, allKeys_);
    NSArray* values = send(d, allValues_);
    std::vector<std::string> k, v;
    for (NSUInteger i = 0; i < send(keys, count_); ++i) {
        k.push_back(text(static_cast<NSString*>(send(keys, objectAtIndex_, i))));
        v.push_back(text(static_cast<NSString*>(send(values, objectAtIndex_, i))));
    }
    EXPECT_EQ(k, (std::vector<std::string>{"a", "b", "d", "c"}));
    EXPECT_EQ(v, (std::vector<std::string>{"A", "b", "d", "c"}));
}

// Removes the 1000 even keys out of 2000 and then looks up every key, so an entry lost while the
// table grew, or hidden by a removed neighbour, would show. Values are compared as objects, not by
// text.
TEST_F(Dictionaries, ManyKeysSurviveGrowthAndRemoval) {
    auto* d = static_cast<NSMutableDictionary*>(send(kaleon::classOf<NSMutableDictionary>(), dictionary_));
    const int n = 2000;
    std::vector<NSString*> values;
    for (int i = 0; i < n; ++i) {
        values.push_back(kaleon::stringWithFormat("%d", i));
        send(d, setValue_forKey_, values.back(), kaleon::stringWithFormat("key%d", i));
    }
    for (int i = 0; i < n; i += 2) send(d, removeObjectForKey_, kaleon::stringWithFormat("key%d", i));
    ASSERT_EQ(send(d, count_), static_cast<NSUInteger>(n / 2));
    for (int i = 0; i < n; ++i) {
        id found = send(d, valueForKey_, kaleon::stringWithFormat("key%d", i));
        ASSERT_EQ(found, i % 2 ? values[i] : nullptr) << i;
    }
    send(d, removeAllObjects_);
    EXPECT_EQ(send(d, count_), 0u);
    EXPECT_EQ(send(d, valueForKey_, S("key1")), nullptr);
    // An emptied dictionary stays usable, and a key it held before can be set again.
    send(d, setValue_forKey_, S("x"), S("key1"));
    EXPECT_EQ(text(static_cast<NSString*>(send(d, valueForKey_, S("key1")))), "x");
}
