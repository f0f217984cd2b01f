// The behavior inspector: its rows (a char array element by element, colours as shrunk pickers),
// its edits, which write exactly the field shown, and object references, which are stored only
// when they name a live construct of a fitting class.
#include "BuilderFixture.h"

#include <BehaviorEntry.h>
#include <BehaviorInspector.h>

#include "Constructs/ColorPicker/ColorPicker.h"
#include "Constructs/TextBox/TextBox.h"

#include <kaleon/runtime/Structure.h>

#include <cstddef>
#include <cstring>
#include <map>

namespace {

struct Glow : Behavior {
    KALEON_OBJECT(Glow, Behavior);
    GLcolor glow;
    char code[3];
    float rate;
    Construct* target;  // both owned, as variables are unless registered otherwise
    id anything;
    void dealloc() {
        send(target, release_);
        send(anything, release_);
        sendSuper<Glow>(this, dealloc_);
    }
};

}  // namespace

KALEON_CLASS(Glow) {
    cls.ivar("glow", &Glow::glow)
        .ivar("code", &Glow::code)
        .ivar("rate", &Glow::rate)
        .ivar("target", &Glow::target)
        .ivar("anything", &Glow::anything)
        .method<&Glow::dealloc>(dealloc_);
}

namespace {

class BehaviorInspectorPanel : public BuilderPanels {
protected:
    static BehaviorInspector* inspector() { return static_cast<BehaviorInspector*>(TheBehaviorInspector); }

    // A Caption with a Glow attached through the class tree; answers the Glow's entry, selected.
    static BehaviorEntry* glowEntry() {
        ConstructTree* node = make("Caption");
        if (!node) return nullptr;
        SelectConstruct(node->theConstruct);
        enterIntoTree(objc_getClass("Glow"));
        click(builder::VisualOf(classNode("Glow")));
        auto* entry = static_cast<BehaviorEntry*>(node->Behavs ? send(node->Behavs, LastChild_) : nullptr);
        if (entry) click(entry);
        return entry;
    }

    static std::vector<std::string> column(Construct* c) {
        std::vector<std::string> out;
        for (Construct* k = c->childConstruct; k; k = k->siblingConstruct)
            out.push_back(send(k, isKindOfClass_, objc_getClass("Caption")) ? builder::CaptionText(k) : send(k, asciistring_) ? send(k, asciistring_) : "");
        return out;
    }

    // The value cell of the row named name.
    static Construct* value(const std::string& name) {
        std::vector<std::string> names = column(inspector()->BVarName);
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return send(inspector()->BVarValue, IndexChild_, int(i));
        return nullptr;
    }

    static void edit(Construct* box, const std::string& text) {
        send(box, BeginEdit_);
        send(send(box, Text_), setasciistring_, text.c_str());
        send(box, EndEdit_);
    }

    static std::string address(id o) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(o)));
        return buf;
    }
};

TEST_F(BehaviorInspectorPanel, AnEntryShowsItsBehaviorsRowsAndOnlyTheLastClickedIsMarked) {
    if (!hierarchyLoaded()) GTEST_SKIP() << "no start-up module brings in Hierarchy";
    ASSERT_NE(inspector(), nullptr);
    EXPECT_TRUE(column(inspector()->BVarName).empty());
    BehaviorEntry* entry = glowEntry();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(SelectedBehavior, entry);
    std::vector<std::string> names = column(inspector()->BVarName);
    std::vector<std::string> expected = {"isa", "passive", "next", "glow", "code[0]", "code[1]", "code[2]", "rate", "target", "anything"};
    EXPECT_EQ(names, expected) << "the root class first, Behavior's variables, then the class's own";
    std::vector<std::string> offsets = column(inspector()->BVarPosition);
    EXPECT_EQ(offsets[5], std::to_string(offsetof(Glow, code) + 1));
    EXPECT_EQ(column(inspector()->BVarType)[4], "char");

    Construct* picker = value("glow");
    ASSERT_TRUE(send(picker, isKindOfClass_, objc_getClass("ColorPicker")));
    EXPECT_TRUE(send(picker, isShrunk_));
    EXPECT_EQ(*static_cast<float*>(StructureVarMem(picker, "swatchWidth")), 12.0f);
    for (const char* editable : {"isa", "passive", "next", "target"})
        EXPECT_TRUE(send(value(editable), isKindOfClass_, objc_getClass("TextBox"))) << editable;

    // A second entry: only it is marked, and the rows are its behavior's.
    auto* caption = static_cast<ConstructTree*>(TheConstructTree->childConstruct);
    SelectConstruct(caption->theConstruct);
    click(builder::VisualOf(classNode("Midpoint")));
    auto* second = static_cast<BehaviorEntry*>(send(caption->Behavs, LastChild_));
    ASSERT_NE(second, entry);
    click(second);
    EXPECT_EQ(SelectedBehavior, second);
    auto corner3 = [](BehaviorEntry* e) { return static_cast<Panel*>(static_cast<void*>(e->BG))->color[3].r; };
    EXPECT_EQ(corner3(second), 0.5f);
    EXPECT_EQ(corner3(entry), 0.0f);
    EXPECT_EQ(column(inspector()->BVarName)[3], "centerx");
}

TEST_F(BehaviorInspectorPanel, EditsWriteExactlyTheFieldShown) {
    if (!hierarchyLoaded()) GTEST_SKIP() << "no start-up module brings in Hierarchy";
    BehaviorEntry* entry = glowEntry();
    ASSERT_NE(entry, nullptr);
    auto* glow = static_cast<Glow*>(entry->theBehavior);
    auto snapshot = [&] {
        return std::vector<unsigned char>(reinterpret_cast<unsigned char*>(glow), reinterpret_cast<unsigned char*>(glow) + sizeof(Glow));
    };
    struct Case {
        const char* row;
        const char* typed;
        const char* shown;
        size_t from, length;
    } cases[] = {
        {"rate", "2.5", "2.5", offsetof(Glow, rate), 4},
        {"code[1]", "66", "B", offsetof(Glow, code) + 1, 1},
        {"rate", "x", "0", offsetof(Glow, rate), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        std::vector<unsigned char> before = snapshot();
        edit(value(c.row), c.typed);
        EXPECT_STREQ(builder::CaptionText(value(c.row)), c.shown);
        std::vector<unsigned char> after = snapshot();
        for (size_t i = 0; i < after.size(); ++i)
            if (i < c.from || i >= c.from + c.length) ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
    EXPECT_EQ(glow->code[1], 'B');

    std::vector<unsigned char> before = snapshot();
    Construct* picker = value("glow");
    id red = StructureVarid(picker, "Red");
    send(red, setValue_, 0.75f);
    send(picker, SliderChanged_, static_cast<ColorSlider*>(static_cast<void*>(red)));
    EXPECT_EQ(glow->glow.r, 0.75f);
    std::vector<unsigned char> after = snapshot();
    for (size_t i = 0; i < after.size(); ++i)
        if (i < offsetof(Glow, glow) || i >= offsetof(Glow, glow) + sizeof(GLcolor)) ASSERT_EQ(after[i], before[i]) << i;
}

TEST_F(BehaviorInspectorPanel, AnObjectReferenceIsStoredOnlyWhenItNamesALiveConstructThatFits) {
    if (!hierarchyLoaded()) GTEST_SKIP() << "no start-up module brings in Hierarchy";
    BehaviorEntry* entry = glowEntry();
    ASSERT_NE(entry, nullptr);
    auto* glow = static_cast<Glow*>(entry->theBehavior);
    Construct* caption = glow->passive;  // none: a Glow keeps no construct of its own
    Construct* carrier = SelectedConstruct->theConstruct;
    SelectConstruct(world);
    ConstructTree* other = make("Label");
    ASSERT_NE(other, nullptr);
    Construct* label = other->theConstruct;
    Construct* gone = builder::Make("Label");  // alive, but in no scene
    Behavior* midpoint = static_cast<Behavior*>(builder::MakeObject(objc_getClass("Midpoint")));
    ASSERT_TRUE(send(label, AddBehavior_, midpoint));

    struct Case {
        const char* row;
        std::string typed;
        id stored;
    } cases[] = {
        {"target", "not an address", nullptr},
        {"target", "0x10", nullptr},                      // no object there
        {"target", address(gone), nullptr},               // alive but outside the scene
        {"anything", address(midpoint), nullptr},         // in the scene, but no construct
        {"next", address(label), nullptr},                // a construct where a Behavior belongs
        {"target", address(label), label},                // a construct of the scene: stored
        {"anything", address(carrier), carrier},          // an id holds any construct
        {"passive", address(label), label},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row + std::string(" ") + c.typed);
        id before = StructureVarid(glow, c.row);
        unsigned long count = c.stored ? send(c.stored, retainCount_) : 0;
        edit(value(c.row), c.typed);
        id now = StructureVarid(glow, c.row);
        EXPECT_EQ(now, c.stored ? c.stored : before);
        EXPECT_STREQ(builder::CaptionText(value(c.row)), StructureProber(glow, c.row)) << "the box shows what is stored";
        if (c.stored) {
            EXPECT_EQ(send(c.stored, retainCount_), count + 1) << "kept alive for the variable";
        }
    }
    // The Glow now holds its own construct, which holds the Glow: let go of it.
    send(glow->anything, release_);
    glow->anything = nullptr;
    // The builder keeps what it wrote into the not-owned passive alive for as long as the
    // construct that carries the Glow: deleting that construct gives it back, with the Glow's own
    // reference in target.
    glow->passive = caption;
    unsigned long labelCount = send(label, retainCount_);
    SelectConstruct(carrier);
    key(0x4C);  // Delete
    EXPECT_EQ(ConstructToTree(carrier), nullptr);
    EXPECT_EQ(send(label, retainCount_), labelCount - 2);
    send(gone, release_);
}

TEST_F(BehaviorInspectorPanel, FreezingTheSceneLeavesNoBehaviorSelected) {
    if (!hierarchyLoaded()) GTEST_SKIP() << "no start-up module brings in Hierarchy";
    ASSERT_NE(glowEntry(), nullptr);
    ASSERT_FALSE(column(inspector()->BVarName).empty());
    NSMutableData* frozen = FreezeAndDumpTree();
    EXPECT_EQ(SelectedBehavior, nullptr);
    EXPECT_TRUE(column(inspector()->BVarName).empty());
    RestoreTree(frozen);
    send(frozen, release_);
    EXPECT_EQ(SelectedBehavior, nullptr);
    EXPECT_TRUE(column(inspector()->BVarValue).empty());
}

}  // namespace
