// The construct tree: insertion order and flag arithmetic, unhooking, encapsulation, destruction.
#include <kaleon/Kaleon.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records the hook calls and destructions it sees, in order, into one shared log.
std::vector<std::string> journal;

// A construct that can be told apart in the journal by its tag. A Logged parent must have only
// Logged children, because the removal hook casts the child it is given.
struct Logged : Construct {
    KALEON_OBJECT(Logged, Construct);
    int tag;

    void RemovedChild_Index(Construct* c, int index) {
        // Reads as "1 lost 2 at 0": the parent's tag, the child's tag, and the index the child had
        // in the list.
        journal.push_back(std::to_string(tag) + " lost " + std::to_string(static_cast<Logged*>(c)->tag) + " at " +
                          std::to_string(index));
    }
    void dealloc() {
        // Written before the base dealloc runs, so this entry comes ahead of those for unhooking
        // and for the children. The object must not be touched after sendSuper.
        journal.push_back("dealloc " + std::to_string(tag));
        sendSuper<Logged>(this, dealloc_);
    }
};

}  // namespace

KALEON_CLASS(Logged) {
    // The two methods take effect through this table: send() finds them by selector, so a method
    // left out here would leave Construct's own in use.
    cls.ivar("tag", &Logged::tag)
        .method<&Logged::RemovedChild_Index>(RemovedChild_Index_)
        .method<&Logged::dealloc>(dealloc_);
}

namespace {

// The new construct carries one reference, which belongs to the test. AddChild: takes that
// reference over without adding another, so releasing the top of a tree is enough. UnhookSelf
// hands it back, and an unhooked construct has to be released on its own.
Construct* make(int flag = 0) {
    Construct* c = kaleon::make<Construct>();
    // Set before the construct is added anywhere, since the flag decides its place at the moment
    // of adding.
    c->organizationFlag = flag;
    return c;
}

Logged* logged(int tag) {
    Logged* c = kaleon::make<Logged>();
    c->tag = tag;
    return c;
}

// The children form a linked list: childConstruct is the first, and each siblingConstruct leads to
// the next.
std::vector<Construct*> children(Construct* p) {
    std::vector<Construct*> out;
    for (Construct* c = p->childConstruct; c; c = c->siblingConstruct) out.push_back(c);
    return out;
}

std::vector<int> flags(Construct* p) {
    std::vector<int> out;
    for (Construct* c = p->childConstruct; c; c = c->siblingConstruct) out.push_back(c->organizationFlag);
    return out;
}

// Roots are chained through RootWrapper nodes and not through siblingConstruct, which stays null
// for a root.
std::vector<Construct*> roots() {
    std::vector<Construct*> out;
    for (RootWrapper* w = world->roots; w; w = w->next) out.push_back(w->theConstruct);
    return out;
}

class ConstructTree : public ::testing::Test {
protected:
    void SetUp() override {
        InitWorld();
        // The journal is shared by the whole file, so entries of an earlier test would otherwise
        // show up in this one.
        journal.clear();
    }
    void TearDown() override {
        // Each test has to release or unhook the roots it added.
        EXPECT_EQ(world->roots, nullptr) << "a test left roots in the world";
    }
};

TEST_F(ConstructTree, RegistersEveryVariableInDeclarationOrder) {
    Class cls = objc_getClass("Construct");
    ASSERT_NE(cls, nullptr);
    std::vector<std::string> names;
    for (Ivar v : cls->ivars) names.push_back(v->name);
    EXPECT_EQ(names, (std::vector<std::string>{"behaviors", "rootConstruct", "parentConstruct", "siblingConstruct",
                                               "childConstruct", "eventFlag", "organizationFlag", "organizationAccess",
                                               "visible", "posx", "posy", "posz", "thetax", "thetay", "thetaz",
                                               "thetaposx", "thetaposy", "thetaposz", "scalex", "scaley", "scalez"}));
    // The types are Objective-C encodings: an object pointer is @ with its class name in quotes,
    // and an int is i.
    EXPECT_EQ(class_getOwnInstanceVariable(cls, "behaviors")->type, "@\"Behavior\"");
    EXPECT_EQ(class_getOwnInstanceVariable(cls, "rootConstruct")->type, "@\"Construct\"");
    EXPECT_EQ(class_getOwnInstanceVariable(cls, "eventFlag")->type, "i");
    EXPECT_EQ(class_getOwnInstanceVariable(objc_getClass("BlankWorld"), "roots")->type, "@\"RootWrapper\"");

    Construct* c = make();
    EXPECT_EQ(c->visible, 1.0f);
    EXPECT_EQ(c->scalex * c->scaley * c->scalez, 1.0f);
    testing::internal::CaptureStdout();
    Construct* p = make();
    send(p, AddChild_, c);
    // A second init returns the construct unchanged and prints the line. The parent checked below
    // shows that its place in the tree was not reset.
    EXPECT_EQ(send(c, init_), c);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Double init on an already used Construct. Not allowed.\n");
    EXPECT_EQ(c->parentConstruct, p);
    send(p, release_);
}

TEST_F(ConstructTree, ChildrenSortByFlagAndEqualFlagsKeepArrivalOrder) {
    Construct* p = make();
    Construct* five = make(5);
    Construct* three = make(3);
    Construct* fiveAgain = make(5);
    Construct* one = make(1);
    // AddChild: returns what the child now follows: the sibling before it, or the parent itself
    // when it comes first. That is why fiveAgain gives five, and one gives p.
    EXPECT_EQ(send(p, AddChild_, five), p);
    EXPECT_EQ(send(p, AddChild_, three), p);
    EXPECT_EQ(send(p, AddChild_, fiveAgain), five);
    EXPECT_EQ(send(p, AddChild_, one), p);
    EXPECT_EQ(children(p), (std::vector<Construct*>{one, three, five, fiveAgain}));

    // Re-adding a child moves it to its place for its current flag.
    three->organizationFlag = 9;
    // With flag 9 the child moves from second place to the end, behind fiveAgain.
    EXPECT_EQ(send(p, AddChild_, three), fiveAgain);
    EXPECT_EQ(children(p), (std::vector<Construct*>{one, five, fiveAgain, three}));
    send(p, release_);
}

// Children added together land where adding them one by one puts them: batches of new children
// (mostly at the end, some lower, some higher), children already in the list with a new flag, the
// same child twice, none, and the parent's own ancestor (refused), the same seeded batches given to
// twin parents. Then a parent of its own AddChild: (the world), and a list long enough that a walk
// for each child would take minutes.
TEST_F(ConstructTree, ChildrenAddedTogetherLandWhereOneByOneTheyWould) {
    // The first twin takes each batch through AddChildren, the second takes the same children one
    // at a time through AddChild:. The lists must agree after every round.
    Construct* twins[2] = {make(), make()};
    Construct* grandparents[2] = {make(), make()};
    for (int t = 0; t < 2; ++t) send(grandparents[t], AddChild_, twins[t]);
    // Every Logged made for a twin, in order of creation. The tag is the index in this list, so
    // children of the two twins that correspond carry the same tag though their pointers differ.
    std::vector<Logged*> kept[2];
    unsigned seed = 2027;
    // A small generator with a fixed seed, so a failing round can be repeated. The unsigned
    // arithmetic wraps around by design, and the division drops the low bits, which vary least in
    // such a generator. below must not be 0.
    auto next = [&](unsigned below) { return (seed = seed * 1103515245u + 12345u) / 65536u % below; };
    for (int round = 0; round < 60; ++round) {
        struct Step {
            int kind, flag, which;
        };
        std::vector<Step> steps;
        // Up to 11 steps, all drawn before either twin acts, so that both replay the same ones.
        for (unsigned n = next(12); n > 0; --n) steps.push_back({static_cast<int>(next(8)), static_cast<int>(next(4)), static_cast<int>(next(1000))});
        for (int t = 0; t < 2; ++t) {
            std::vector<Construct*> batch;
            for (const Step& step : steps) {
                // Kinds 0 to 3 make a new child, and so does any other kind while there is none to
                // pick from yet.
                if (step.kind <= 3 || kept[t].empty()) {  // a new child
                    Logged* c = logged(static_cast<int>(kept[t].size()));
                    // Kind 0 takes a drawn flag from 0 to 3 and the other kinds take 2, so most
                    // new children go in among equals, where arrival order decides.
                    c->organizationFlag = step.kind == 0 ? step.flag : 2;
                    kept[t].push_back(c);
                    batch.push_back(c);
                } else if (step.kind == 4) {  // one already there, with a new flag
                    // Both kept lists grow in step, so the same number picks the matching child in
                    // each. It may be one made earlier in this very batch.
                    Logged* c = kept[t][static_cast<size_t>(step.which) % kept[t].size()];
                    // The flag changes while the child may still stand at its old place in the
                    // list, so for a moment the list is not sorted by flag.
                    c->organizationFlag = step.flag;
                    batch.push_back(c);
                } else if (step.kind == 5) {
                    // Repeats the entry before it, which may itself be null or the grandparent.
                    batch.push_back(batch.empty() ? nullptr : batch.back());
                } else {
                    // Kind 6 is a null entry. Kind 7 is the twin's own parent, which would close a
                    // cycle.
                    batch.push_back(step.kind == 6 ? nullptr : grandparents[t]);
                }
            }
            if (t == 0) AddChildren(twins[0], batch);
            else for (Construct* c : batch) send(twins[1], AddChild_, c);
        }
        std::vector<int> tags[2];
        // Compared by tag, because the twins hold different objects.
        for (int t = 0; t < 2; ++t)
            for (Construct* c : children(twins[t])) tags[t].push_back(static_cast<Logged*>(c)->tag);
        ASSERT_EQ(tags[0], tags[1]) << "round " << round;
        ASSERT_EQ(flags(twins[0]), flags(twins[1])) << "round " << round;
    }
    EXPECT_EQ(twins[0]->parentConstruct, grandparents[0]) << "no cycle was made";
    for (int t = 0; t < 2; ++t) {
        for (Construct* c : children(twins[t])) EXPECT_EQ(c->parentConstruct, twins[t]);
        for (Logged* c : kept[t])
            if (c->parentConstruct != twins[t]) send(c, release_);  // never added
        // Releasing the grandparent takes the twin and its children with it, so the loop above,
        // which still reads them, has to come first.
        send(grandparents[t], release_);
    }
    // Drops the dealloc entries that the released children have just written.
    journal.clear();

    Construct* a = make();
    Construct* b = make();
    AddChildren(world, {a, b});
    EXPECT_EQ(roots(), (std::vector<Construct*>{a, b}));
    for (Construct* r : {a, b}) send(r, release_);

    Construct* parent = make();
    std::vector<Construct*> many;
    // All flags are equal, so each child belongs at the end. Walking the list for each one would
    // come to about 20 billion steps (200000 x 200000 / 2).
    for (int i = 0; i < 200000; ++i) many.push_back(make());
    AddChildren(parent, many);
    EXPECT_EQ(children(parent), many);
    send(parent, release_);
}

TEST_F(ConstructTree, BehindAndInfrontOfShiftFlagsAroundTheTarget) {
    struct Case {
        const char* name;
        std::vector<int> before;  // flags of the existing children
        int target;               // index of k
        bool behind;
        std::vector<int> after;  // flags afterwards, new child included
        int newAt;               // index of the new child afterwards
    };
    // Behind gives the new child k's flag minus 1, in front gives it plus 1, and k keeps its own.
    // If the neighbour on that side is in the way, everything on that side moves by the same
    // amount, just enough to leave the neighbour one step clear. In the first case the new child
    // gets -1 and both zeros before k drop to -2. In {0, 0, 7}, in front of the first, the new
    // child gets 1, the next 0 must become 2, and so 7 becomes 9.
    const Case cases[] = {
        {"behind k among equal flags", {0, 0, 0}, 2, true, {-2, -2, -1, 0}, 2},
        {"behind k with a one-step gap", {0, 1}, 1, true, {-1, 0, 1}, 1},
        {"behind k with room to spare", {0, 5}, 1, true, {0, 4, 5}, 1},
        {"behind the first child", {3, 4}, 0, true, {2, 3, 4}, 0},
        {"in front of k before a one-step gap", {0, 1, 1}, 0, false, {0, 1, 2, 2}, 1},
        {"in front of k among equal flags", {0, 0, 7}, 0, false, {0, 1, 2, 9}, 1},
        {"in front of the last child", {0, 4}, 1, false, {0, 4, 5}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Construct* p = make();
        std::vector<Construct*> old;
        for (int f : c.before) {
            old.push_back(make(f));
            send(p, AddChild_, old.back());
        }
        // The flag 100 has to be replaced by one worked out from k; if it were kept it would show
        // in the flags below.
        Construct* added = make(100);
        send(p, c.behind ? AddChild_Behind_ : AddChild_InfrontOf_, added, old[c.target]);
        EXPECT_EQ(flags(p), c.after);
        std::vector<Construct*> expected = old;
        // Apart from the new child the order must be the old one: shifting flags moves no existing
        // child past another.
        expected.insert(expected.begin() + c.newAt, added);
        EXPECT_EQ(children(p), expected);
        send(p, release_);
    }
}

TEST_F(ConstructTree, BehindAStrangerSaysSoAndStillAdds) {
    Construct* p = make();
    Construct* a = make(0);
    send(p, AddChild_, a);
    Construct* stranger = make(10);
    Construct* c = make();
    testing::internal::CaptureStdout();
    send(p, AddChild_Behind_, c, stranger);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Not in the list.\n");
    EXPECT_EQ(children(p), (std::vector<Construct*>{a, c}));
    // The flag is still worked out from the stranger's, 10 - 1 = 9, and that places c after a
    // without moving it.
    EXPECT_EQ(c->organizationFlag, 9);
    send(p, release_);
    send(stranger, release_);
}

TEST_F(ConstructTree, WorldRootsFollowTheSameOrderingRules) {
    Construct* a = make(0);
    Construct* b = make(0);
    Construct* k = make(0);
    for (Construct* r : {a, b, k}) send(world, AddChild_, r);
    EXPECT_EQ(roots(), (std::vector<Construct*>{a, b, k}));
    // A root is its own rootConstruct, which is how the tests tell a root from the rest.
    EXPECT_EQ(a->rootConstruct, a);

    Construct* behind = make();
    // k keeps 0, the new root takes -1, and a and b, both 0 and so in the way, move down to -2.
    send(world, AddChild_Behind_, behind, k);
    EXPECT_EQ(roots(), (std::vector<Construct*>{a, b, behind, k}));
    EXPECT_EQ(a->organizationFlag, -2);
    EXPECT_EQ(behind->organizationFlag, -1);

    Construct* front = make();
    send(world, AddChild_InfrontOf_, front, behind);  // k (0) is behind's flag + 1: shifts by 1
    EXPECT_EQ(roots(), (std::vector<Construct*>{a, b, behind, front, k}));
    EXPECT_EQ(k->organizationFlag, 1);

    // In front of something that is not a root: nothing is added at all.
    Construct* lost = make();
    Construct* stranger = make();
    // This differs from adding behind a stranger in a parent's list, where the line is printed and
    // the child still goes in.
    send(world, AddChild_InfrontOf_, lost, stranger);
    EXPECT_EQ(lost->rootConstruct, nullptr);

    // A root re-sorts among the roots; an unhooked construct becomes a root.
    send(a, ReOrder_, 50);
    EXPECT_EQ(roots().back(), a);
    // ReOrder: puts a construct that is nowhere in the tree into the world, here in first place
    // with -50.
    send(lost, ReOrder_, -50);
    EXPECT_EQ(roots().front(), lost);
    EXPECT_EQ(lost->rootConstruct, lost);

    // Adding a root again changes nothing.
    send(world, AddChild_, k);
    EXPECT_EQ(roots().size(), 6u);
    // All seven are released by the test, the stranger included, though it was never a root and is
    // not among the six counted above.
    for (Construct* r : {a, b, k, behind, front, lost, stranger}) send(r, release_);
}

// The world's roots stay sorted by flag, in arrival order among equal flags, through a seeded mix
// of additions (new roots and roots added again), removals, reorders and additions behind and in
// front of a root, each step checked against a plain model; then enough roots that a walk of the
// list for each one would take minutes.
TEST_F(ConstructTree, TheWorldKeepsItsRootsInOrderThroughAnyMixOfChanges) {
    // model holds the order the roots should have. made holds every construct created, in the
    // world or out of it, so that each can be released at the end.
    std::vector<Construct*> model, made;
    auto place = [&](Construct* c) {
        model.erase(std::remove(model.begin(), model.end(), c), model.end());
        // Goes before the first root with a greater flag, and so after all its equals: with flags
        // 0 1 1 3, another 1 lands just before the 3.
        auto after = std::find_if(model.begin(), model.end(), [&](Construct* k) { return k->organizationFlag > c->organizationFlag; });
        model.insert(after, c);
    };
    unsigned seed = 4242;
    auto next = [&](unsigned below) { return (seed = seed * 1103515245u + 12345u) / 65536u % below; };
    for (int step = 0; step < 3000; ++step) {
        switch (next(7)) {
        case 0:
        case 1:
        case 2: {  // a new root, mostly of the common flag
            // Four times in five the flag is 1, and otherwise it is drawn from 0 to 3, so there
            // are long runs of equal flags with a few roots to either side.
            Construct* c = make(next(5) == 0 ? static_cast<int>(next(4)) : 1);
            made.push_back(c);
            send(world, AddChild_, c);
            place(c);
            break;
        }
        case 3:  // a root taken out and kept
            if (!model.empty()) {
                // Needs the check for an empty model, as next(0) would divide by zero.
                Construct* c = model[next(static_cast<unsigned>(model.size()))];
                // The construct stays in made, so a later step can bring it back into the world.
                send(c, UnhookSelf_);
                model.erase(std::remove(model.begin(), model.end(), c), model.end());
            }
            break;
        case 4:  // one added again: nothing changes; or one out of the world comes back
            if (!made.empty()) {
                Construct* c = made[next(static_cast<unsigned>(made.size()))];
                // A root added again keeps its place, unlike a child added again to its parent, so
                // the model changes only for a construct that was out of the world.
                bool in = std::find(model.begin(), model.end(), c) != model.end();
                send(world, AddChild_, c);
                if (!in) place(c);
            }
            break;
        case 5:  // a root reordered
            if (!model.empty()) {
                Construct* c = model[next(static_cast<unsigned>(model.size()))];
                send(c, ReOrder_, static_cast<int>(next(4)));
                // Reordering to the flag it already has still moves a root behind its equals, as
                // place() takes it out before looking for its position.
                place(c);
            }
            break;
        case 6:  // a new root behind or in front of one (flags shift; the model takes the new order)
            if (!model.empty()) {
                Construct* k = model[next(static_cast<unsigned>(model.size()))];
                Construct* c = make();
                made.push_back(c);
                // The shift can carry flags outside 0 to 3. place() reads them from the constructs
                // themselves, so the model needs no copy of them.
                send(world, next(2) ? AddChild_Behind_ : AddChild_InfrontOf_, c, k);
                model = roots();
            }
            break;
        }
        // Checked after every step, so a failure names the first step that went wrong.
        ASSERT_EQ(roots(), model) << "step " << step;
    }
    for (Construct* c : made) {
        // Unhooking does not release, so each construct still has its one reference when the next
        // line gives it up.
        if (c->rootConstruct == c) send(c, UnhookSelf_);
        send(c, release_);
    }
    EXPECT_EQ(world->roots, nullptr);

    std::vector<Construct*> many;
    for (int i = 0; i < 100000; ++i) {
        many.push_back(make());
        send(world, AddChild_, many.back());
    }
    EXPECT_EQ(roots(), many);
    for (Construct* c : many) {
        // The roots leave in the order they came, each from the front of the list.
        send(c, UnhookSelf_);
        send(c, release_);
    }
}

TEST_F(ConstructTree, CountsAndIndexes) {
    Construct* p = make();
    Construct* first = make(0);
    Construct* second = make(1);
    send(p, AddChild_, first);
    send(p, AddChild_, second);
    // Three grandchildren with the flags 0, 1 and 2. They count as descendants of p (2 + 3 = 5)
    // but not as its children (2).
    for (int i = 0; i < 3; ++i) send(second, AddChild_, make(i));
    EXPECT_EQ(send(p, DescendentCount_), 5);
    EXPECT_EQ(send(p, ChildCount_), 2);
    EXPECT_EQ(send(p, IndexChild_, 1), second);
    EXPECT_EQ(send(p, IndexChild_, -1), nullptr);
    // The count is one past the last index; like -1 it gives null.
    EXPECT_EQ(send(p, IndexChild_, send(p, ChildCount_)), nullptr);
    EXPECT_EQ(send(p, ChildIndex_, second), 1);
    // A grandchild has no index in p, and neither does a parent in its own child.
    EXPECT_EQ(send(p, ChildIndex_, send(second, LastChild_)), -1);
    EXPECT_EQ(send(second->childConstruct, ChildIndex_, p), -1);
    EXPECT_TRUE(send(p, isChild_, first));
    EXPECT_FALSE(send(p, isChild_, nullptr));
    EXPECT_EQ(send(send(second, LastChild_), organizationFlag_), 2);
    send(p, release_);
}

TEST_F(ConstructTree, SubtreesTakeTheRootOfWhereTheyAreAdded) {
    Construct* root = make();
    send(world, AddChild_, root);
    Construct* mid = make();
    Construct* leaf = make();
    send(mid, AddChild_, leaf);
    EXPECT_EQ(leaf->rootConstruct, nullptr);  // a detached tree
    send(root, AddChild_, mid);
    EXPECT_EQ(mid->rootConstruct, root);
    // The root is passed down to the whole subtree, not only to the construct that was added.
    EXPECT_EQ(leaf->rootConstruct, root);

    EXPECT_TRUE(send(mid, UnhookSelf_));
    // Unhooking clears the root all the way down, while the links inside the subtree stay as they
    // were.
    EXPECT_EQ(leaf->rootConstruct, nullptr);
    EXPECT_EQ(leaf->parentConstruct, mid);
    EXPECT_EQ(root->childConstruct, nullptr);
    // No longer part of root's tree, so releasing root would not reach it.
    send(mid, release_);
    send(root, release_);
}

TEST_F(ConstructTree, EncapsulationKeepsTheCapsuleOutOfTheTree) {
    Construct* owner = make();
    Construct* capsule = make();
    EXPECT_EQ(send(owner, Encapsulate_, capsule), capsule);
    EXPECT_TRUE(send(capsule, isEncapsulated_));
    // A capsule carries the marker CapsuleRoot in place of a real root, and everything inside it
    // carries CapsuleInteriorRoot, at any depth. Its parentConstruct is the owner, yet it does not
    // appear in the owner's list of children.
    EXPECT_EQ(capsule->rootConstruct, CapsuleRoot);
    EXPECT_EQ(owner->childConstruct, nullptr);

    Construct* inner = make();
    Construct* innermost = make();
    send(capsule, AddChild_, inner);
    send(inner, AddChild_, innermost);
    EXPECT_EQ(inner->rootConstruct, CapsuleInteriorRoot);
    EXPECT_EQ(innermost->rootConstruct, CapsuleInteriorRoot);

    // Neither added elsewhere, unhooked, re-ordered, destroyed, nor released by a non-owner.
    Construct* other = make();
    EXPECT_EQ(send(other, AddChild_, capsule), nullptr);
    EXPECT_FALSE(send(capsule, UnhookSelf_));
    // The flag is stored, but the capsule does not become a root as an unhooked construct would.
    send(capsule, ReOrder_, 7);
    EXPECT_EQ(capsule->parentConstruct, owner);
    EXPECT_EQ(capsule->organizationFlag, 7);
    send(capsule, release_);  // refused: stays alive with its reference
    EXPECT_EQ(send(capsule, retainCount_), 1u);
    EXPECT_TRUE(send(capsule, isEncapsulated_));
    EXPECT_EQ(send(other, Decapsulate_, capsule), nullptr);

    // An ordinary child cannot be decapsulated out of its parent's list.
    Construct* child = make();
    send(owner, AddChild_, child);
    EXPECT_EQ(send(owner, Decapsulate_, child), nullptr);
    EXPECT_EQ(child->parentConstruct, owner);

    // Only the owner can take the capsule out. After that it could be encapsulated again, and its
    // reference is the test's once more, so the release below is no longer refused.
    EXPECT_EQ(send(owner, Decapsulate_, capsule), capsule);
    EXPECT_TRUE(send(capsule, EncapsulateReady_));
    EXPECT_EQ(send(owner, Encapsulate_, child), nullptr);  // has a parent
    send(capsule, release_);
    // Takes child with it, which is still in the owner's list.
    send(owner, release_);
    send(other, release_);
}

TEST_F(ConstructTree, UnhookSelfRefusesInconsistentConstructsWithALine) {
    struct Case {
        const char* name;
        int state;  // 0 root, 1 unhooked, 2 encapsulated
        const char* line;
    };
    const Case cases[] = {
        {"root", 0, "Pooop, why does this root Construct have a sibling?\n"},
        {"unhooked", 1, "Pooop, why does this unhooked Construct have a sibling?\n"},
        {"encapsulated", 2, "Pooop, why does this encapsulated Construct have a sibling?\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Construct* x = make();
        Construct* owner = make();
        Construct* bogus = make();
        if (c.state == 0) send(world, AddChild_, x);
        if (c.state == 2) send(owner, Encapsulate_, x);
        // A sibling makes sense only for a child in a parent's list. Each of the three states has
        // no such list, so UnhookSelf must return false and name the state it found.
        x->siblingConstruct = bogus;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(send(x, UnhookSelf_));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        // Cleared before the release, because a construct being destroyed is unhooked too and
        // would meet the same refusal.
        x->siblingConstruct = nullptr;
        // Sent in all three cases but effective only in the encapsulated one, where x could not be
        // released otherwise. In the others x is not the owner's capsule and the call is refused.
        send(owner, Decapsulate_, x);
        for (Construct* o : {x, owner, bogus}) send(o, release_);
    }
}

TEST_F(ConstructTree, RefusesCycles) {
    Construct* top = make();
    Construct* mid = make();
    Construct* leaf = make();
    send(top, AddChild_, mid);
    send(mid, AddChild_, leaf);
    testing::internal::CaptureStdout();
    // top is two levels above leaf, so the check has to go up the whole chain of parents and not
    // only to the nearest one.
    EXPECT_EQ(send(leaf, AddChild_, top), nullptr);
    EXPECT_EQ(send(mid, AddChild_, mid), nullptr);
    EXPECT_EQ(send(leaf, Encapsulate_, top), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("AddChild: refused, a construct cannot be added to itself or to one of its own descendants."),
              std::string::npos);
    EXPECT_NE(out.find("Encapsulate: refused"), std::string::npos);
    // The refused calls must leave the tree as it was: top still without a parent and with its two
    // descendants.
    EXPECT_EQ(top->parentConstruct, nullptr);
    EXPECT_EQ(mid->parentConstruct, top);
    EXPECT_EQ(send(top, DescendentCount_), 2);
    send(top, release_);
}

TEST_F(ConstructTree, DestructionUnhooksEachConstructBeforeItsChildren) {
    Logged* top = logged(1);
    Logged* a = logged(2);
    Logged* b = logged(3);
    Logged* a1 = logged(4);
    send(top, AddChild_, a);
    send(top, AddChild_, b);
    send(a, AddChild_, a1);
    send(world, AddChild_, top);
    send(top, release_);
    // Each construct logs its dealloc, is then unhooked from its parent, and only after that
    // destroys its own children. top is a root, so no parent logs its loss. 3 is lost at index 0
    // and not 1, because 2 has already left the list.
    EXPECT_EQ(journal, (std::vector<std::string>{"dealloc 1", "dealloc 2", "1 lost 2 at 0", "dealloc 4", "2 lost 4 at 0",
                                                 "dealloc 3", "1 lost 3 at 0"}));
    EXPECT_EQ(world->roots, nullptr);
}

TEST_F(ConstructTree, AChildHeldElsewhereSurvivesItsParentUnhooked) {
    Construct* p = make();
    Construct* kept = make();
    send(p, AddChild_, kept);
    send(kept, retain_);
    // kept has two references here, the one its parent took over and the test's own. Destroying p
    // gives up the first and leaves 1.
    send(p, release_);
    EXPECT_EQ(kept->parentConstruct, nullptr);
    EXPECT_EQ(kept->siblingConstruct, nullptr);
    EXPECT_EQ(send(kept, retainCount_), 1u);
    send(kept, release_);
}

TEST_F(ConstructTree, ReleaseWorldReleasesEveryRoot) {
    Logged* r1 = logged(1);
    Logged* r2 = logged(2);
    send(r2, AddChild_, logged(3));
    send(world, AddChild_, r1);
    send(world, AddChild_, r2);
    Construct* held = make();
    send(world, AddChild_, held);
    send(held, retain_);
    // A behavior on the world itself goes too: its class may be a module's.
    int64_t behaviors = kaleon::classOf<Behavior>()->liveInstances;
    ASSERT_TRUE(send(world, AddBehavior_, static_cast<Behavior*>(kaleon::make<Behavior>())));
    ReleaseWorld();
    // The roots go in list order, 1 before 2, and the child 3 follows its parent. held is a plain
    // Construct and writes nothing.
    EXPECT_EQ(journal, (std::vector<std::string>{"dealloc 1", "dealloc 2", "dealloc 3", "2 lost 3 at 0"}));
    EXPECT_EQ(held->rootConstruct, nullptr);
    EXPECT_EQ(world->behaviors, nullptr);
    EXPECT_EQ(kaleon::classOf<Behavior>()->liveInstances, behaviors);
    // Gives up the reference from retain, the last one left now that the world has dropped its
    // own.
    send(held, release_);
}

}  // namespace
