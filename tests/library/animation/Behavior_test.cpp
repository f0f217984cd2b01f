// Behaviors on a construct: the list's order, identity, deletion and acting in the organize walk.
#include <kaleon/Kaleon.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The log the tests compare: Act appends the label, and dealloc appends "dealloc " and the label.
// Behaviors still attached when a test ends write here during TearDown, so SetUp empties it before
// each test.
std::vector<std::string> acts;

// The label is kept as a bare pointer, so it must outlive the recorder; the tests pass string
// literals. Returning true from Set is what makes AddBehavior_ accept it.
struct Recorder : Behavior {
    KALEON_OBJECT(Recorder, Behavior);
    const char* label;
    bool Set(Construct* construct) {
        passive = construct;
        return true;
    }
    void Act() { acts.push_back(label); }
    // Logs before passing dealloc on to the superclass, because label can't be read once the
    // object is gone.
    void dealloc() {
        acts.push_back(std::string("dealloc ") + label);
        sendSuper<Recorder>(this, dealloc_);
    }
};

struct Refuser : Behavior {
    KALEON_OBJECT(Refuser, Behavior);
    bool Set(Construct*) { return false; }
};

}  // namespace

KALEON_CLASS(Recorder) {
    cls.ivar("label", &Recorder::label)
        .method<&Recorder::Set>(Set_)
        .method<&Recorder::Act>(Act_)
        .method<&Recorder::dealloc>(dealloc_);
}
KALEON_CLASS(Refuser) { cls.method<&Refuser::Set>(Set_); }

namespace {

// The caller owns the result until AddBehavior_ accepts it; after that the construct releases it.
Recorder* recorder(const char* label) {
    auto* r = kaleon::make<Recorder>();
    r->label = label;
    return r;
}

class Behaviors : public ::testing::Test {
protected:
    void SetUp() override {
        acts.clear();
        construct = kaleon::make<Construct>();
    }
    void TearDown() override { send(construct, release_); }
    Construct* construct;
};

// A is added before B, so B stands ahead of it in the list. The walk finishes the child first,
// which gives child, B, A.
TEST_F(Behaviors, TheMostRecentlyAddedActsFirstAndChildrenBeforeParents) {
    Construct* child = kaleon::make<Construct>();
    send(construct, AddChild_, child);
    ASSERT_TRUE(send(construct, AddBehavior_, static_cast<Behavior*>(recorder("A"))));
    send(construct, AddBehavior_, static_cast<Behavior*>(recorder("B")));
    send(child, AddBehavior_, static_cast<Behavior*>(recorder("child")));
    EXPECT_EQ(construct->behaviors->passive, construct);
    send(construct, OrganizeAll_);
    EXPECT_EQ(acts, (std::vector<std::string>{"child", "B", "A"}));
}

// Both are Recorders, so a lookup by class would find other as well. It was never added, so the
// test has to release it.
TEST_F(Behaviors, MembershipIsIdentityNotClass) {
    Recorder* mine = recorder("mine");
    Recorder* other = recorder("other");
    send(construct, AddBehavior_, static_cast<Behavior*>(mine));
    EXPECT_TRUE(send(construct, hasBehavior_, mine));
    EXPECT_FALSE(send(construct, hasBehavior_, other));
    send(other, release_);
}

// Refuser's Set answers false: nothing is linked, the retain count stays 1, and the test still
// owns the object.
TEST_F(Behaviors, RefusedBehaviorsStayWithTheCaller) {
    Refuser* refuser = kaleon::make<Refuser>();
    EXPECT_FALSE(send(construct, AddBehavior_, static_cast<Behavior*>(refuser)));
    EXPECT_EQ(construct->behaviors, nullptr);
    EXPECT_EQ(send(refuser, retainCount_), 1u);
    send(refuser, release_);
}

TEST_F(Behaviors, DeletingByIdentityByTypeAndAll) {
    Recorder* a = recorder("a");
    Refuser* stranger = kaleon::make<Refuser>();
    send(construct, AddBehavior_, static_cast<Behavior*>(a));
    send(construct, AddBehavior_, static_cast<Behavior*>(recorder("b")));

    testing::internal::CaptureStdout();
    // The stranger is in no list, so the call only prints its line. The test keeps ownership and
    // releases it at the end.
    send(construct, DeleteBehavior_, static_cast<Behavior*>(stranger));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Tried to delete a Behavior that was not found in it's passive's behavior list.\n");

    send(construct, DeleteAllBehaviorsOfType_, kaleon::classOf<Refuser>());  // none of that type
    EXPECT_TRUE(acts.empty());
    send(construct, DeleteBehavior_, static_cast<Behavior*>(a));
    EXPECT_EQ(acts, (std::vector<std::string>{"dealloc a"}));
    // Matching by type includes subclasses: asking for Behavior removes the Recorder b and leaves
    // the list empty.
    send(construct, DeleteAllBehaviorsOfType_, kaleon::classOf<Behavior>());
    EXPECT_EQ(construct->behaviors, nullptr);
    EXPECT_EQ(acts.back(), "dealloc b");
    send(stranger, release_);
}

// Release order follows the list, newest first, so y goes before x.
TEST_F(Behaviors, ADestroyedConstructReleasesItsBehaviors) {
    Construct* doomed = kaleon::make<Construct>();
    send(doomed, AddBehavior_, static_cast<Behavior*>(recorder("x")));
    send(doomed, AddBehavior_, static_cast<Behavior*>(recorder("y")));
    send(doomed, release_);
    EXPECT_EQ(acts, (std::vector<std::string>{"dealloc y", "dealloc x"}));
}

TEST_F(Behaviors, ClassByNameAndClassReplacement) {
    Recorder* r = recorder("r");
    EXPECT_TRUE(send(r, isKindOfClassString_, "Behavior"));
    EXPECT_FALSE(send(r, isKindOfClassString_, "NotLoadedAnywhere"));
    // From here messages to r find Behavior's methods, so neither Recorder's Act nor its dealloc
    // can write to the log.
    send(r, setisa_, kaleon::classOf<Behavior>());
    EXPECT_EQ(send(r, isa_), kaleon::classOf<Behavior>());
    send(construct, AddBehavior_, static_cast<Behavior*>(r));  // now the base: accepts, stores nothing
    send(construct, OrganizeAll_);
    EXPECT_TRUE(acts.empty());  // the base Act does nothing
    send(construct, ResetBehaviors_);
}

}  // namespace
