// Outline nodes: new children of the receiver's class, the indented list below the face, opening
// and closing by the control and by the face until StopInput, archiving and copying.
#include "NodesFixture.h"

// An Outline subclass as an application makes one: its own init, run by newchild.
struct Folder : Outline {
    KALEON_OBJECT(Folder, Outline);
    int madeByInit;
    id init() {
        if (!sendSuper<Folder>(this, init_)) return nullptr;
        madeByInit = 1;
        return this;
    }
};
// Registered by the test once Outline is loaded, as a module registers its classes.
KALEON_MODULE_CLASS(Folder) { cls.ivar("madeByInit", &Folder::madeByInit).method<&Folder::init>(init_); }

// Stands for an application's own click on a node (as the builder's repository panel has).
struct ClickCounter : NSObject {
    KALEON_OBJECT(ClickCounter, NSObject);
    int clicks;
    void click() { ++clicks; }
};
KALEON_CLASS(ClickCounter) { cls.handler<&ClickCounter::click>("click:Abs:Receiver:ER:"); }

namespace {

bool red(Colour c) { return c[0] > 150 && c[1] < 80 && c[2] < 80; }
bool green(Colour c) { return c[1] > 150 && c[0] < 80 && c[2] < 80; }

// Pixels of the last frame for which is holds.
int count(bool (*is)(Colour)) {
    int n = 0;
    for (int y = -350; y < 350; ++y)
        for (int x = -350; x < 350; ++x) n += is(Nodes::at(float(x), float(y)));
    return n;
}

std::array<float, 2> faceCorner(Outline* node) {
    auto o = Nodes::origin(node->visual);
    return {o[0] + 2, o[1] + 2};
}

// A flag of a text box, read by name (the box's module is loaded by the test that uses it).
bool boxFlag(Construct* box, const char* name) {
    void* at = nullptr;
    return object_getInstanceVariable(box, name, &at) && at && *static_cast<bool*>(at);
}

const char* sign(Outline* node) { return send(send(static_cast<Caption*>(node->control), Text_), asciistring_); }

TEST_F(Nodes, NewchildMakesALastChildOfTheReceiversClass) {
    Class folderClass = objc_getClass("Folder");
    if (!folderClass) folderClass = kaleon::registerClass<Folder>();
    ASSERT_NE(folderClass, nullptr);
    Folder* root = static_cast<Folder*>(send(folderClass, new_));
    Construct* first = send(root, newchild_);
    first->organizationFlag = 5;  // sorted after flag-0 children
    send(root, AddChild_, first);
    auto* second = static_cast<Folder*>(send(root, newchild_));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->isa, folderClass);
    EXPECT_EQ(second->madeByInit, 1);
    EXPECT_NE(second->visual, nullptr);
    EXPECT_EQ(send(root, LastChild_), second);
    EXPECT_EQ(second->parentConstruct, root);
    send(root, release_);
}

TEST_F(Nodes, OutlineListsChildrenBelowTheFaceIndented) {
    Outline* root = make<Outline>("Outline");
    Caption* rootFace = face(root, "root", 0.5f, 0.5f, 0.5f);
    auto* a = static_cast<Outline*>(send(root, newchild_));
    auto* b = static_cast<Outline*>(send(root, newchild_));
    face(a, "a", 1, 0, 0);
    face(b, "a longer name", 1, 0, 0);
    auto* a1 = static_cast<Outline*>(send(a, newchild_));
    face(a1, "a1", 1, 0, 0);
    send(root, OrganizeAll_);

    const float fh = send(rootFace, Height_), h = send(a->visual, Height_);
    EXPECT_FLOAT_EQ(send(a1, Height_), h);
    EXPECT_FLOAT_EQ(send(a, Height_), h + 2 + h);
    EXPECT_FLOAT_EQ(send(root, Height_), fh + 2 + (h + 2 + h) + 2 + h);
    EXPECT_FLOAT_EQ(rootFace->posx, 14);
    EXPECT_FLOAT_EQ(rootFace->posy, send(root, Height_) - fh);
    EXPECT_FLOAT_EQ(a->posx, 14);
    EXPECT_FLOAT_EQ(a->posy, h + 2);  // above b
    EXPECT_FLOAT_EQ(b->posy, 0);
    EXPECT_FLOAT_EQ(send(root, Width_), 14 + std::max(send(rootFace, Width_), 14 + send(b->visual, Width_)));
    // Controls only where there are children, left of the face, telling the state.
    EXPECT_EQ(root->control->visible, 1.0f);
    EXPECT_EQ(a1->control->visible, 0.0f);
    EXPECT_LT(root->control->posx + send(root->control, Width_), 14.5f);
    EXPECT_STREQ(sign(root), "-");

    send(a, collapse_);
    send(root, OrganizeAll_);
    EXPECT_EQ(a1->visible, 0.0f);
    EXPECT_STREQ(sign(a), "+");
    EXPECT_FLOAT_EQ(send(a, Height_), h);
    EXPECT_FLOAT_EQ(send(root, Height_), fh + 2 + h + 2 + h);
    send(root, release_);
}

TEST_F(Nodes, OutlineOpensAndClosesByClicks) {
    Outline* root = make<Outline>("Outline");
    face(root, "root", 0.5f, 0.5f, 0.5f);
    auto* child = static_cast<Outline*>(send(root, newchild_));
    face(child, "child", 1, 0, 0);
    auto* leaf = static_cast<Outline*>(send(child, newchild_));
    face(leaf, "leaf", 0, 1, 0);  // the only green in the picture
    show(root, -100, 0);
    kaleon::test::drawAndReadFrame();
    const int leafPixels = count(green);
    ASSERT_GT(leafPixels, 100);

    // The face closes and opens; a leaf's face changes nothing.
    clickPart(leaf->visual);
    EXPECT_EQ(leaf->collapsed, 0);
    clickPart(child->visual);
    EXPECT_NE(child->collapsed, 0);
    kaleon::test::drawAndReadFrame();
    EXPECT_EQ(count(green), 0);
    clickPart(child->visual);
    EXPECT_EQ(child->collapsed, 0);
    kaleon::test::drawAndReadFrame();
    EXPECT_EQ(count(green), leafPixels);

    // After StopInput only the control does it.
    send(child, StopInput_);
    EXPECT_EQ(child->facePass, nullptr);
    clickPart(child->visual);
    EXPECT_EQ(child->collapsed, 0);
    clickPart(child->control);
    EXPECT_NE(child->collapsed, 0);
    kaleon::test::drawAndReadFrame();
    EXPECT_EQ(count(green), 0);
    clickPart(child->control);
    EXPECT_EQ(child->collapsed, 0);
    kaleon::test::drawAndReadFrame();
    EXPECT_EQ(count(green), leafPixels);
}

TEST_F(Nodes, ACopiedOrDecodedOutlineIsWholeAndIndependent) {
    int64_t receptors = kaleon::classOf<EventReceptor>()->liveInstances;
    Outline* root = make<Outline>("Outline");
    face(root, "root", 0.5f, 0.5f, 0.5f);
    auto* dir = static_cast<Outline*>(send(root, newchild_));
    send(dir, StopInput_);
    face(dir, "dir", 1, 0, 0);
    face(static_cast<Outline*>(send(dir, newchild_)), "file", 1, 0, 0);
    send(dir, collapse_);
    root->indent = 20;

    auto* copied = static_cast<Outline*>(Copy(root));
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->indent, 20);
    auto* copiedDir = static_cast<Outline*>(send(copied, IndexChild_, 0));
    ASSERT_NE(copiedDir, nullptr);
    EXPECT_NE(copiedDir->collapsed, 0);
    EXPECT_NE(copiedDir->inputStopped, 0);
    EXPECT_EQ(copiedDir->facePass, nullptr);  // stays stopped
    EXPECT_NE(copied->facePass, nullptr);
    EXPECT_EQ(copied->facePass->receiver, copied);
    EXPECT_NE(copiedDir->control, dir->control);
    EXPECT_EQ(copiedDir->controlPass->receiver, copiedDir->control);
    EXPECT_STREQ(sign(copiedDir), "+");
    EXPECT_STREQ(send(send(static_cast<Caption*>(copiedDir->visual), Text_), asciistring_), "dir");

    show(root, -300, 0);
    show(copied, 100, 0);
    send(world, OrganizeAll_);
    kaleon::test::drawAndReadFrame();
    clickPart(copiedDir->control);
    EXPECT_EQ(copiedDir->collapsed, 0);
    EXPECT_NE(dir->collapsed, 0);
    auto* file = static_cast<Outline*>(send(copiedDir, IndexChild_, 0));
    EXPECT_TRUE(red(at(faceCorner(file)[0], faceCorner(file)[1])));
    while (world->roots) send(world->roots->theConstruct, release_);
    EXPECT_EQ(kaleon::classOf<EventReceptor>()->liveInstances, receptors);
}

TEST_F(Nodes, AnEditableFaceTakesItsClicksUntilTheNodeStopsInput) {
    testing::internal::CaptureStdout();
    ASSERT_NE(LoadObject("TextBox/TextBox.dylib"), nullptr);
    testing::internal::GetCapturedStdout();
    Outline* root = make<Outline>("Outline");
    auto* box = static_cast<Caption*>(send(objc_getClass("TextBox"), new_));
    send(box->Text, setasciistring_, "name");
    ASSERT_TRUE(send(root, UpgradeVisual_, static_cast<Construct*>(box)));
    show(root, 0, 0);
    kaleon::test::drawAndReadFrame();
    clickPart(box);
    EXPECT_TRUE(boxFlag(box, "editing"));
    send(box, Message<void()>("CancelEdit"));

    // Stopped, the node's face is its owner's: its own click arrives, the box stays shut.
    send(root, StopInput_);
    EXPECT_TRUE(boxFlag(box, "inputStopped"));
    ClickCounter* counter = kaleon::make<ClickCounter>();
    EventReceptor* er = send(kaleon::classOf<EventReceptor>(), Object_EventType_EvalType_ResultType_CallbackObject_Callback_Flags_,
                             static_cast<Construct*>(root), int32_t(0), kaleon::PointerPickEvaluation, kaleon::NearestResult,
                             static_cast<id>(counter), sel_registerName("click:Abs:Receiver:ER:"), int8_t(0));
    send(objc_getClass("KaleonPassthrough"), EventReceptorOnAllOfDeviceType_Device_, er, kaleon::MouseDevice);
    clickPart(box);
    EXPECT_FALSE(boxFlag(box, "editing"));
    EXPECT_EQ(counter->clicks, 1);

    // A face installed later on a stopped node is stopped too.
    auto* other = static_cast<Construct*>(send(objc_getClass("TextBox"), new_));
    ASSERT_TRUE(send(root, UpgradeVisual_, static_cast<Construct*>(other)));
    EXPECT_TRUE(boxFlag(other, "inputStopped"));
    send(er, release_);
    send(counter, release_);
}

}  // namespace
