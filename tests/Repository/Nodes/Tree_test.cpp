// Tree nodes: the layout of children to the right of the face, branches and controls drawn and
// clicked, archiving and copying.
#include "NodesFixture.h"

namespace {

// The two other channels are found modulo 3: for channel 2 they are 0 and 1. The limits leave room
// for rounding and blending, while the root's 0.5 grey, about 127 in each channel, is lit in none.
bool lit(Colour c, int channel) { return c[channel] > 150 && c[(channel + 1) % 3] < 80 && c[(channel + 2) % 3] < 80; }
// Exact, unlike lit: the tests ask it of places where a face or branch would show if it were
// drawn.
bool black(Colour c) { return c == Colour{0, 0, 0}; }

// A root with two child nodes, "alpha" (red face) and "beta" (blue face), a green branch.
struct Family {
    // alpha and beta are children of root in that order, so they answer to IndexChild_ 0 and 1.
    Tree* root;
    Tree* alpha;
    Tree* beta;
};

// Each part gets a colour of its own, so that one pixel tells which it belongs to: channel 0 is
// alpha, 1 a branch, 2 beta.
Family family() {
    Family f;
    f.root = static_cast<Tree*>(send(objc_getClass("Tree"), new_));
    Nodes::face(f.root, "root", 0.5f, 0.5f, 0.5f);
    send(f.root->branch, r_g_b_, 0.0f, 1.0f, 0.0f);
    f.alpha = static_cast<Tree*>(send(f.root, newchild_));
    f.beta = static_cast<Tree*>(send(f.root, newchild_));
    Nodes::face(f.alpha, "alpha", 1.0f, 0.0f, 0.0f);
    Nodes::face(f.beta, "beta", 0.0f, 0.0f, 1.0f);
    return f;
}

// The lower left corner of a node's face, in world x, y, inside its background's inset.
std::array<float, 2> faceCorner(Tree* node) {
    // The origin is asked for on each call, so the point follows the node when a later layout
    // moves it.
    auto o = Nodes::origin(node->visual);
    return {o[0] + 2, o[1] + 2};
}

// The middle of the branch to child, where it is drawn.
std::array<float, 2> branchMiddle(Tree* parent, Construct* child) {
    // The branch runs from the right edge of the face, at half the parent's height, to the left
    // edge of the child, at half the child's height. With the parent at 0, 0, a face 80 wide,
    // extenth 64 and a child 30 high at 110, 34, the middle is (80 + 110) / 2 = 95 and (32 + 49) /
    // 2 = 40.5.
    auto p = Nodes::origin(parent);
    float x0 = p[0] + send(parent->visual, Width_), y0 = p[1] + parent->extenth / 2;
    auto c = Nodes::origin(child);
    float y1 = c[1] + send(child, Height_) / 2;
    return {(x0 + c[0]) / 2, (y0 + y1) / 2};
}

TEST_F(Nodes, TreeControlsCollapseAndExpandTheChildren) {
    Family f = family();
    show(f.root, -250, -40);
    kaleon::test::drawAndReadFrame();
    // These two stop the test on failure: the black pixels looked for after closing prove nothing
    // unless the faces were seen here first.
    ASSERT_TRUE(lit(at(faceCorner(f.alpha)[0], faceCorner(f.alpha)[1]), 0));
    ASSERT_TRUE(lit(at(faceCorner(f.beta)[0], faceCorner(f.beta)[1]), 2));
    // Taken while the node is open and kept, so that the same two points are looked at when it is
    // closed and again when it is reopened.
    auto branchA = branchMiddle(f.root, f.alpha), branchB = branchMiddle(f.root, f.beta);
    EXPECT_TRUE(lit(at(branchA[0], branchA[1]), 1));
    EXPECT_TRUE(lit(at(branchB[0], branchB[1]), 1));
    EXPECT_EQ(f.root->collapser->visible, 1.0f);
    EXPECT_EQ(f.root->expander->visible, 0.0f);
    EXPECT_EQ(f.alpha->collapser->visible, 0.0f);  // no children: no control
    EXPECT_EQ(f.alpha->expander->visible, 0.0f);

    // A click on a face changes nothing; the collapser closes the node.
    clickPart(f.alpha->visual);
    EXPECT_EQ(f.root->collapsed, 0);
    clickPart(f.root->collapser);
    EXPECT_NE(f.root->collapsed, 0);
    // The children are hidden by the click itself, before another frame is drawn.
    EXPECT_EQ(f.alpha->visible, 0.0f);
    kaleon::test::drawAndReadFrame();
    EXPECT_TRUE(black(at(faceCorner(f.alpha)[0], faceCorner(f.alpha)[1])));
    EXPECT_TRUE(black(at(faceCorner(f.beta)[0], faceCorner(f.beta)[1])));
    EXPECT_TRUE(black(at(branchA[0], branchA[1])));
    EXPECT_TRUE(black(at(branchB[0], branchB[1])));
    EXPECT_EQ(f.root->expander->visible, 1.0f);
    EXPECT_EQ(f.root->collapser->visible, 0.0f);
    EXPECT_FLOAT_EQ(send(f.root, Height_), send(f.root->visual, Height_));

    // The expander, in the same place, opens it again: faces and branches are back.
    clickPart(f.root->expander);
    EXPECT_EQ(f.root->collapsed, 0);
    kaleon::test::drawAndReadFrame();
    EXPECT_TRUE(lit(at(faceCorner(f.alpha)[0], faceCorner(f.alpha)[1]), 0));
    EXPECT_TRUE(lit(at(faceCorner(f.beta)[0], faceCorner(f.beta)[1]), 2));
    // Finding the branches at the points measured before closing also shows that the layout came
    // back to where it was.
    EXPECT_TRUE(lit(at(branchA[0], branchA[1]), 1));
    EXPECT_TRUE(lit(at(branchB[0], branchB[1]), 1));
}

TEST_F(Nodes, TreeChildrenStandInAColumnRightOfTheFace) {
    Tree* root = make<Tree>("Tree");
    Caption* rootFace = face(root, "root", 0.5f, 0.5f, 0.5f);
    // Children of any kind: two panels and a node that has children of its own.
    auto panel = [&](float w, float h) {
        Panel* p = make<Panel>("Panel");
        send(p, w_h_, w, h);
        send(root, AddChild_, static_cast<Construct*>(p));
        return p;
    };
    Panel* tall = panel(40, 100);
    auto* inner = static_cast<Tree*>(send(root, newchild_));
    face(inner, "inner", 0, 0, 1);
    Panel* a = make<Panel>("Panel");
    Panel* b = make<Panel>("Panel");
    send(a, w_h_, 10.0f, 30.0f);
    send(b, w_h_, 60.0f, 30.0f);
    send(inner, AddChild_, static_cast<Construct*>(a));
    send(inner, AddChild_, static_cast<Construct*>(b));
    Panel* flat = panel(20, 10);
    // Sent once all the children are in and have their sizes; the positions checked below come
    // from it. Asking the root is enough, as the inner node is laid out along with it.
    send(root, OrganizeAll_);

    // The size of a face is measured rather than written down, so the expectations hold whatever
    // size the caption takes.
    const float fw = send(rootFace, Width_), fh = send(rootFace, Height_);
    // The inner node: its two panels stacked (30 + 4 + 30), its face centred on them.
    EXPECT_FLOAT_EQ(send(inner, Height_), 64);
    // Heights count upwards from the node's lower edge, and the first child is on top: a stands at
    // 30 + 4 = 34, above b at 0.
    EXPECT_FLOAT_EQ(a->posy, 34);
    EXPECT_FLOAT_EQ(b->posy, 0);
    EXPECT_FLOAT_EQ(inner->visual->posy, (64 - send(inner->visual, Height_)) / 2);
    // Only the widest child counts, b with 60 and not a with 10, after a gap of 30.
    EXPECT_FLOAT_EQ(send(inner, Width_), send(inner->visual, Width_) + 30 + 60);

    // The root's column: 100 + 4 + 64 + 4 + 10, top to bottom in child order, hgap right of the face.
    const float column = 100 + 4 + 64 + 4 + 10;
    EXPECT_FLOAT_EQ(send(root, Height_), column);
    // The column is 182 high, which puts tall at 82, inner at 14 and flat at 0.
    EXPECT_FLOAT_EQ(tall->posy, column - 100);
    EXPECT_FLOAT_EQ(inner->posy, column - 100 - 4 - 64);
    EXPECT_FLOAT_EQ(flat->posy, 0);
    // Left edges line up, however wide each child is.
    for (Construct* c : {static_cast<Construct*>(tall), static_cast<Construct*>(inner), static_cast<Construct*>(flat)})
        EXPECT_FLOAT_EQ(c->posx, fw + 30);
    EXPECT_FLOAT_EQ(rootFace->posy, (column - fh) / 2);
    // The inner node is the widest child, since its face plus 90 exceeds the 40 of tall, so it
    // alone sets the width.
    EXPECT_FLOAT_EQ(send(root, Width_), fw + 30 + send(inner, Width_));
    EXPECT_FLOAT_EQ(root->collapser->posx, fw + 1);

    // Hidden children take no room; a closed node is its face and its control.
    inner->visible = 0;
    // Setting visible is a plain write to a field, so the layout has to be run again before the
    // height follows. The hidden node's gap goes with it, which leaves 114 of the 182.
    send(root, OrganizeAll_);
    EXPECT_FLOAT_EQ(send(root, Height_), 100 + 4 + 10);
    send(root, collapse_);
    send(root, OrganizeAll_);
    EXPECT_FLOAT_EQ(send(root, Height_), fh);
    // The control stands 1 to the right of the face and counts in the width, though the children
    // and their gap no longer do.
    EXPECT_FLOAT_EQ(send(root, Width_), fw + 1 + send(root->expander, Width_));
    EXPECT_EQ(tall->visible, 0.0f);
    // A child made while closed stays hidden until the node opens.
    Construct* late = send(root, newchild_);
    EXPECT_EQ(late->visible, 0.0f);
    send(root, expand_);
    send(root, OrganizeAll_);
    EXPECT_EQ(late->visible, 1.0f);
    EXPECT_EQ(send(root, LastChild_), late);
    send(root, release_);
}

TEST_F(Nodes, TreePartsAreOwnedAndReplaceable) {
    // Counted before anything is made, because other objects may be alive already; the test ends
    // by comparing with these numbers, not with zero.
    int64_t captions = objc_getClass("Caption")->liveInstances, panels = objc_getClass("Panel")->liveInstances,
            receptors = kaleon::classOf<EventReceptor>()->liveInstances;
    Tree* root = make<Tree>("Tree");
    ASSERT_NE(root->visual, nullptr);
    ASSERT_NE(root->branch, nullptr);
    EXPECT_TRUE(send(root->visual, isEncapsulated_));
    EXPECT_TRUE(send(root->branch, isEncapsulated_));
    EXPECT_NE(root->expanderPass, nullptr);
    EXPECT_NE(root->collapserPass, nullptr);
    EXPECT_EQ(send(root, Visual_), root->visual);

    // Only a panel makes a branch; a part in use elsewhere is refused; the old part goes.
    Panel* line = make<Panel>("Panel");
    Construct* holder = kaleon::make<Construct>();
    Caption* busy = make<Caption>("Caption");
    // Now busy has a parent, which is what bars it from becoming the visual; a Caption is
    // otherwise a fitting face. As a branch it would fail for its class as well.
    send(holder, AddChild_, static_cast<Construct*>(busy));
    EXPECT_FALSE(send(root, UpgradeBranch_, static_cast<Construct*>(busy)));
    EXPECT_FALSE(send(root, UpgradeVisual_, static_cast<Construct*>(busy)));
    EXPECT_FALSE(send(root, UpgradeVisual_, static_cast<Construct*>(nullptr)));
    // From here the root owns line: the test never releases it, and the panel count at the end
    // comes out right only if both this panel and the branch it replaced are gone.
    EXPECT_TRUE(send(root, UpgradeBranch_, static_cast<Construct*>(line)));
    EXPECT_EQ(root->branch, line);
    send(holder, release_);
    send(root, release_);
    EXPECT_EQ(objc_getClass("Caption")->liveInstances, captions);
    EXPECT_EQ(objc_getClass("Panel")->liveInstances, panels);
    EXPECT_EQ(kaleon::classOf<EventReceptor>()->liveInstances, receptors);
}

TEST_F(Nodes, ACopiedOrDecodedTreeIsWholeAndIndependent) {
    Family f = family();
    // A grandchild and a closed child make the copies prove that they reach below the first level
    // and carry the state of each node.
    send(f.alpha, newchild_);
    send(f.alpha, collapse_);
    // Differs from the 30 a new Tree starts with, so a gap that was not archived or copied would
    // show.
    f.root->hgap = 50;

    // Written to a file, read back; and copied.
    auto* data = static_cast<NSMutableData*>(send(kaleon::classOf<NSMutableData>(), data_));
    auto* archiver = send(kaleon::alloc<NSKeyedArchiver>(), initForWritingWithMutableData_, data);
    send(archiver, encodeObject_forKey_, static_cast<id>(f.root), kaleon::str("root"));
    // Completes the archive in data, so it has to come before the data is written to the file.
    send(archiver, finishEncoding_);
    send(archiver, release_);
    std::string path = ::testing::TempDir() + "tree.archive";
    ASSERT_TRUE(send(data, writeToFile_atomically_, kaleon::str(path.c_str()), true));
    NSData* read = send(kaleon::classOf<NSData>(), dataWithContentsOfFile_, kaleon::str(path.c_str()));
    std::remove(path.c_str());
    auto* unarchiver = send(kaleon::alloc<NSKeyedUnarchiver>(), initForReadingWithData_, read);
    // The decoded object belongs to the unarchiver's side until it is retained, so this must
    // happen before the unarchiver is released.
    auto* decoded = static_cast<Tree*>(send(send(unarchiver, decodeObjectForKey_, kaleon::str("root")), retain_));
    send(unarchiver, finishDecoding_);
    send(unarchiver, release_);
    auto* copied = static_cast<Tree*>(Copy(f.root));

    for (Tree* t : {decoded, copied}) {
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->isa, objc_getClass("Tree"));
        EXPECT_EQ(t->hgap, 50);
        // Only the two nodes count as children; the face, the branch and the controls are parts
        // and are left out.
        ASSERT_EQ(send(t, ChildCount_), 2);
        auto* alpha = static_cast<Tree*>(send(t, IndexChild_, 0));
        EXPECT_NE(alpha, f.alpha);
        EXPECT_NE(alpha->collapsed, 0);
        EXPECT_EQ(send(alpha, ChildCount_), 1);
        EXPECT_STREQ(send(send(static_cast<Caption*>(alpha->visual), Text_), asciistring_), "alpha");
        // Each part must be a new object whose parent is the new tree. A pointer carried over
        // would leave two trees owning one part.
        for (auto [part, original] : {std::pair<Construct*, Construct*>{t->visual, f.root->visual},
                                      {t->branch, f.root->branch},
                                      {t->expander, f.root->expander},
                                      {t->collapser, f.root->collapser}}) {
            ASSERT_NE(part, nullptr);
            EXPECT_NE(part, original);
            EXPECT_TRUE(send(part, isEncapsulated_));
            EXPECT_EQ(part->parentConstruct, t);
        }
        EXPECT_EQ(t->branch->color[0].g, 1.0f);
        ASSERT_NE(t->collapserPass, nullptr);
        // The receiver is what a click is delivered to. If it still named the original's control,
        // clicking the copy would close the original.
        EXPECT_EQ(t->collapserPass->receiver, t->collapser);
    }

    // The copy works on its own: shown beside the original, its control closes only it.
    show(f.root, -300, 100);
    show(copied, -300, -200);
    send(world, OrganizeAll_);
    kaleon::test::drawAndReadFrame();
    clickPart(copied->collapser);
    EXPECT_NE(copied->collapsed, 0);
    EXPECT_EQ(f.root->collapsed, 0);
    auto* copiedBeta = static_cast<Tree*>(send(copied, IndexChild_, 1));
    EXPECT_TRUE(black(at(faceCorner(copiedBeta)[0], faceCorner(copiedBeta)[1])));
    EXPECT_TRUE(lit(at(faceCorner(f.beta)[0], faceCorner(f.beta)[1]), 2));
    // Gives back the reference taken with retain_ above; this tree was never put into the world.
    send(decoded, release_);
}

TEST_F(Nodes, ADamagedTreeArchiveGivesNoForeignOrSharedParts) {
    int64_t captions = objc_getClass("Caption")->liveInstances, receptors = kaleon::classOf<EventReceptor>()->liveInstances;
    Tree* source = make<Tree>("Tree");
    send(source, newchild_);
    // Written with a string for the face and one control under both control keys.
    Construct* face = source->visual;
    Construct* collapser = source->collapser;
    source->visual = reinterpret_cast<Construct*>(kaleon::str("not a construct"));
    // An archive keeps identity, so both keys will decode to one and the same object.
    source->collapser = source->expander;
    auto* data = static_cast<NSMutableData*>(send(kaleon::classOf<NSMutableData>(), data_));
    auto* archiver = send(kaleon::alloc<NSKeyedArchiver>(), initForWritingWithMutableData_, data);
    send(archiver, encodeObject_forKey_, static_cast<id>(source), kaleon::str("root"));
    send(archiver, finishEncoding_);
    send(archiver, release_);
    // Put back before source is used or released again; otherwise its release would meet a string
    // as its face and the expander twice, and the true parts would be lost.
    source->visual = face;
    source->collapser = collapser;

    // Only the decoding is captured, so that the messages searched for below can come from nowhere
    // else.
    testing::internal::CaptureStdout();
    auto* unarchiver = send(kaleon::alloc<NSKeyedUnarchiver>(), initForReadingWithData_, static_cast<NSData*>(data));
    auto* back = static_cast<Tree*>(send(send(unarchiver, decodeObjectForKey_, kaleon::str("root")), retain_));
    send(unarchiver, finishDecoding_);
    send(unarchiver, release_);
    std::string lines = testing::internal::GetCapturedStdout();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->visual, nullptr);
    ASSERT_NE(back->expander, nullptr);
    // The shared control went to the expander, and the second claim on it was refused, leaving
    // null rather than a second pointer to the same object.
    EXPECT_EQ(back->collapser, nullptr);
    EXPECT_NE(lines.find("the archived visual is not a construct part of this Tree"), std::string::npos) << lines;
    EXPECT_NE(lines.find("the archived collapser is not a construct part of this Tree"), std::string::npos) << lines;
    // Still a working node, drawn and released without harm.
    EXPECT_EQ(send(back, ChildCount_), 1);
    show(back, 0, 0);
    kaleon::test::drawAndReadFrame();
    // Nothing is asserted about the click itself: the point is that a tree without a face or
    // collapser gets through it.
    clickPart(back->expander);
    while (world->roots) send(world->roots->theConstruct, release_);
    // The source was never shown, so emptying the world above did not reach it.
    send(source, release_);
    EXPECT_EQ(objc_getClass("Caption")->liveInstances, captions);
    EXPECT_EQ(kaleon::classOf<EventReceptor>()->liveInstances, receptors);
}

}  // namespace
