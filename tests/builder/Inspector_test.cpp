// The construct inspector: the rows it builds for each kind of variable, and its edits, which must
// write exactly the variable, element or member a row shows and nothing else.
#include "BuilderFixture.h"

#include <Inspector.h>

#include "Constructs/ColorPicker/ColorPicker.h"
#include "Constructs/TextBox/TextBox.h"

#include <kaleon/runtime/Structure.h>
#include <kaleon/foundation/NSString.h>

#include <cstddef>
#include <cstring>
#include <map>

// Checks the construct inspector against a test class that has a variable for each kind of row:
// colours, arrays, text, a string object, a struct, a class and a plain pointer. The tests make a
// Gauge under the world, select it, and read the inspector's table into a map by row name; the
// table follows the selection, so selecting comes first. Edits go through a row's text box or
// colour picker, and the object's bytes are then compared with a copy taken before, which shows a
// write that strays into a neighbouring variable. Span supplies the struct case, whose members
// become rows under their own names.
struct Span {
    float low;
    float high;
};
KALEON_STRUCT(Span, low, high);

namespace {

// A construct with one variable of every kind the inspector treats apart.
struct Gauge : Construct {
    KALEON_OBJECT(Gauge, Construct);
    GLcolor tint;
    // Four elements of 16 bytes, so lamps[2] begins 32 bytes into the array.
    GLcolor lamps[4];
    // Room for seven characters and the closing zero.
    char tag[8];
    // Owned: made in init and released in dealloc. Edits change its text and keep the object.
    NSMutableString* title;
    float needle;
    int marks[3];
    Span range;
    Class kind;
    // Not set in init, yet its row is expected to read 0x0, so the object's memory must start out
    // zeroed.
    void* cookie;

    id init() {
        // When the superclass fails, nothing of the Gauge has been made yet and there is nothing
        // to release.
        if (!sendSuper<Gauge>(this, init_)) return nullptr;
        title = static_cast<NSMutableString*>(send(kaleon::alloc<NSMutableString>(), init_));
        send(title, setString_, kaleon::str("dial"));
        std::strcpy(tag, "abc");
        marks[0] = 10, marks[1] = 20, marks[2] = 30;
        range = {1.0f, 9.0f};
        kind = kaleon::classOf<Construct>();
        return this;
    }
    void dealloc() {
        // Released before the superclass runs, as the object's own memory may be gone after that.
        send(title, release_);
        sendSuper<Gauge>(this, dealloc_);
    }
};

}  // namespace

KALEON_CLASS(Gauge) {
    // The names given here are what the rows show and what the tests look up.
    cls.ivar("tint", &Gauge::tint)
        .ivar("lamps", &Gauge::lamps)
        .ivar("tag", &Gauge::tag)
        .ivar("title", &Gauge::title)
        .ivar("needle", &Gauge::needle)
        .ivar("marks", &Gauge::marks)
        .ivar("range", &Gauge::range)
        .ivar("kind", &Gauge::kind)
        .ivar("cookie", &Gauge::cookie)
        .method<&Gauge::init>(init_)
        .method<&Gauge::dealloc>(dealloc_);
}

namespace {

struct Row {
    // Size is in bits and offset in bytes, both as decimal text: marks[2] reads 32 for its size
    // and lies 8 past the start of marks.
    std::string type, size, offset;
    // The live cell of the table, not a copy, and so good only while the inspector keeps that row.
    // Read the rows again after the selection changes.
    Construct* value;
};

Inspector* inspector() { return static_cast<Inspector*>(TheInspector); }

// The rows the inspector shows, by name (column 0).
std::map<std::string, Row> rows() {
    std::map<std::string, Row> out;
    Construct* table = inspector()->Variables;
    // Row indices have no known end here; the first missing name cell stops the walk.
    for (int r = 0;; ++r) {
        Construct* name = send(table, col_row_, 0, r);
        if (!name) break;
        // The name is the key, so of two rows with the same name only the later one is kept.
        out[send(name, asciistring_)] = {send(send(table, col_row_, 1, r), asciistring_),
                                        send(send(table, col_row_, 2, r), asciistring_),
                                        send(send(table, col_row_, 3, r), asciistring_), send(table, col_row_, 4, r)};
    }
    return out;
}

int rowCount() {
    Construct* table = inspector()->Variables;
    int n = 0;
    for (Construct* c = table->childConstruct; c; c = c->siblingConstruct) ++n;
    // Each row has five cells (name, type, size, offset, value), all direct children of the table:
    // 37 rows are 185 children.
    return n / 5;
}

bool isA(Construct* c, const char* className) { return send(c, isKindOfClass_, objc_getClass(className)); }

// The variable is found by name at run time, so the construct passed must be a ColorPicker whose
// swatchWidth is a float.
float swatch(Construct* picker) { return *static_cast<float*>(StructureVarMem(picker, "swatchWidth")); }

// Moves the picker's four controls the way dragging them does.
void pick(Construct* picker, float r, float g, float b, float a) {
    const char* controls[] = {"Red", "Green", "Blue", "Alpha"};
    float values[] = {r, g, b, a};
    for (int i = 0; i < 4; ++i) {
        id slider = StructureVarid(picker, controls[i]);
        // Setting the value is followed by telling the picker, as a drag would. The picker
        // therefore handles four changes, and passes through mixed colours before the last one.
        send(slider, setValue_, values[i]);
        send(picker, SliderChanged_, static_cast<ColorSlider*>(static_cast<void*>(slider)));
    }
}

class InspectorPanel : public BuilderPanels {
protected:
    // A new Gauge under the world, selected.
    static Gauge* makeGauge() {
        // Null when no node is made, which each test asserts on before it uses the Gauge.
        ConstructTree* node = make("Gauge");
        if (!node) return nullptr;
        SelectConstruct(node->theConstruct);
        return static_cast<Gauge*>(node->theConstruct);
    }
};

TEST_F(InspectorPanel, TheWorldShowsNoRowsAndAConstructItsVariablesFromTheRootClassDown) {
    ASSERT_NE(inspector(), nullptr);
    EXPECT_EQ(rowCount(), 0) << "the world is selected at start-up";
    Gauge* gauge = makeGauge();
    ASSERT_NE(gauge, nullptr);
    Construct* table = inspector()->Variables;
    EXPECT_STREQ(send(send(table, col_row_, 0, 0), asciistring_), "isa") << "the root class's variable first";
    EXPECT_STREQ(send(send(table, col_row_, 4, 0), asciistring_), "Gauge");
    EXPECT_STREQ(send(send(table, col_row_, 0, 1), asciistring_), "behaviors");
    // In order: isa, the 21 rows of Construct, then tint, four lamps, tag, title, needle, three
    // marks, the two members of range, kind and cookie. That makes 37; a variable added to
    // Construct or Gauge changes the sum.
    EXPECT_EQ(rowCount(), 1 + 21 + 1 + 4 + 1 + 1 + 1 + 3 + 2 + 1 + 1);

    SelectConstruct(world);
    EXPECT_EQ(rowCount(), 0);
    SelectConstruct(gauge);
    key(0x4C);  // Delete: the construct goes, and its rows with it
    EXPECT_EQ(rowCount(), 0);
}

TEST_F(InspectorPanel, EachKindOfVariableGetsItsRows) {
    Gauge* gauge = makeGauge();
    ASSERT_NE(gauge, nullptr);
    std::map<std::string, Row> shown = rows();
    auto offset = [](size_t o) { return std::to_string(o); };

    // References into the map stay valid while later lookups add entries. A name that is not shown
    // yields an empty Row with a null value.
    const Row& tint = shown["tint"];
    EXPECT_EQ(tint.type, "GLcolor");
    EXPECT_EQ(tint.size, "128");
    EXPECT_EQ(tint.offset, offset(offsetof(Gauge, tint)));
    ASSERT_TRUE(isA(tint.value, "ColorPicker"));
    // A single colour gets a swatch of 12, an array element one of 16.
    EXPECT_EQ(swatch(tint.value), 12.0f);
    EXPECT_TRUE(send(tint.value, isShrunk_));

    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Row& lamp = shown["lamps[" + std::to_string(i) + "]"];
        EXPECT_EQ(lamp.type, "GLcolor");
        EXPECT_EQ(lamp.offset, offset(offsetof(Gauge, lamps) + 16 * i));
        ASSERT_TRUE(isA(lamp.value, "ColorPicker"));
        EXPECT_EQ(swatch(lamp.value), 16.0f);
    }
    // Counted rather than looked up, since a lookup would add the missing name to the map.
    EXPECT_EQ(shown.count("lamps[4]"), 0u);

    const Row& tag = shown["tag"];
    EXPECT_EQ(tag.type, "char[8]");
    // Eight characters of 8 bits each.
    EXPECT_EQ(tag.size, "64");
    EXPECT_STREQ(builder::CaptionText(tag.value), "abc");
    EXPECT_EQ(shown.count("tag[0]"), 0u) << "a char array is one row";

    const Row& mark = shown["marks[2]"];
    EXPECT_EQ(mark.type, "int");
    EXPECT_EQ(mark.size, "32");
    EXPECT_EQ(mark.offset, offset(offsetof(Gauge, marks) + 8));
    EXPECT_STREQ(builder::CaptionText(mark.value), "30") << "an element row shows its own element";

    const Row& high = shown["high"];
    EXPECT_EQ(high.type, "float");
    EXPECT_EQ(high.offset, offset(offsetof(Gauge, range) + 4));
    EXPECT_STREQ(builder::CaptionText(high.value), "9") << "a member row shows its own member";

    EXPECT_TRUE(isA(shown["title"].value, "TextBox"));
    EXPECT_STREQ(builder::CaptionText(shown["title"].value), "dial");
    EXPECT_EQ(shown["title"].type, "NSMutableString*");
    // The second half rules out an editable box: a class is shown but cannot be typed over.
    EXPECT_TRUE(isA(shown["kind"].value, "Label") && !isA(shown["kind"].value, "TextBox"));
    EXPECT_STREQ(send(shown["kind"].value, asciistring_), "Construct");
    EXPECT_STREQ(send(shown["cookie"].value, asciistring_), "0x0");
    // The prober gives the address without its prefix, which the row adds.
    EXPECT_STREQ(send(shown["parentConstruct"].value, asciistring_),
                 ("0x" + std::string(StructureProber(gauge, "parentConstruct"))).c_str());
}

TEST_F(InspectorPanel, TextEditsWriteExactlyTheFieldTheRowShowsAndShowWhatWasStored) {
    Gauge* gauge = makeGauge();
    ASSERT_NE(gauge, nullptr);
    struct Case {
        const char* row;
        const char* typed;
        const char* shown;
        size_t from, length;  // the bytes that may change
    } cases[] = {
        {"posx", "12.5", "12.5", offsetof(Construct, posx), 4},
        {"needle", "not a number", "0", offsetof(Gauge, needle), 4},
        {"marks[1]", "7", "7", offsetof(Gauge, marks) + 4, 4},
        {"high", "2.5", "2.5", offsetof(Gauge, range) + 4, 4},
        {"tag", "abcdefghijk", "abcdefg", offsetof(Gauge, tag), 8},
        {"organizationFlag", "-3", "-3", offsetof(Construct, organizationFlag), 4},
    };
    // The limits are part of the cases: text that is no number stores 0, and eleven characters
    // typed into tag leave the seven that fit before the zero.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // Taken anew for each case, so an earlier edit does not count as a change.
        std::vector<unsigned char> before(reinterpret_cast<unsigned char*>(gauge),
                                          reinterpret_cast<unsigned char*>(gauge) + sizeof(Gauge));
        Construct* box = rows()[c.row].value;
        ASSERT_TRUE(isA(box, "TextBox"));
        edit(box, c.typed);
        EXPECT_STREQ(builder::CaptionText(box), c.shown);
        const auto* after = reinterpret_cast<unsigned char*>(gauge);
        // Every byte outside the field must be as it was, including the object's pointers. For
        // marks[1] only bytes 4 to 7 of the array may differ.
        for (size_t i = 0; i < sizeof(Gauge); ++i)
            if (i < c.from || i >= c.from + c.length) ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
    // Read after all the cases, so these also show that no later edit disturbed an earlier one.
    EXPECT_EQ(gauge->posx, 12.5f);
    EXPECT_EQ(gauge->marks[1], 7);
    EXPECT_EQ(gauge->range.high, 2.5f);
    EXPECT_STREQ(gauge->tag, "abcdefg");
}

TEST_F(InspectorPanel, AStringEditedToEmptyHoldsAnEmptyString) {
    Gauge* gauge = makeGauge();
    ASSERT_NE(gauge, nullptr);
    // Kept to tell a changed text from a replaced object, which would leave other holders of the
    // string with the old one.
    NSMutableString* title = gauge->title;
    edit(rows()["title"].value, "");
    EXPECT_EQ(gauge->title, title) << "the same string, its text replaced";
    EXPECT_STREQ(kaleon::cString(gauge->title), "");
    edit(rows()["title"].value, "speed");
    EXPECT_STREQ(kaleon::cString(gauge->title), "speed");
}

TEST_F(InspectorPanel, ARowWhoseNameNamesNothingChangesNothing) {
    Gauge* gauge = makeGauge();
    ASSERT_NE(gauge, nullptr);
    Construct* table = inspector()->Variables;
    Construct* box = rows()["needle"].value;
    int row = send(table, EntryRow_, box);
    std::vector<unsigned char> before(reinterpret_cast<unsigned char*>(gauge),
                                      reinterpret_cast<unsigned char*>(gauge) + sizeof(Gauge));
    // In turn: an index on a variable that is no array, an unknown name, an index past the three
    // marks, and an index that is no number.
    for (const char* name : {"needle[0]", "nothing", "marks[9]", "marks[x]"}) {
        SCOPED_TRACE(name);
        // Only the label in column 0 changes. The edit finds its variable through that text, so
        // the box no longer leads to needle.
        send(send(table, col_row_, 0, row), setasciistring_, name);
        edit(box, "5");
        EXPECT_EQ(std::memcmp(before.data(), gauge, sizeof(Gauge)), 0);
        // Leaves a different value typed last, so the 5 of the next name is not a repeat.
        edit(box, "6");
    }
}

TEST_F(InspectorPanel, MovingAColourPickerWritesExactlyItsColour) {
    Gauge* gauge = makeGauge();
    ASSERT_NE(gauge, nullptr);
    for (const char* name : {"tint", "lamps[2]"}) {
        SCOPED_TRACE(name);
        std::vector<unsigned char> before(reinterpret_cast<unsigned char*>(gauge),
                                          reinterpret_cast<unsigned char*>(gauge) + sizeof(Gauge));
        // Quarters have an exact float form, so the colours can be compared with plain equality.
        pick(rows()[name].value, 0.25f, 0.5f, 0.75f, 1.0f);
        const GLcolor& written = std::string(name) == "tint" ? gauge->tint : gauge->lamps[2];
        EXPECT_EQ(written.r, 0.25f);
        EXPECT_EQ(written.g, 0.5f);
        EXPECT_EQ(written.b, 0.75f);
        EXPECT_EQ(written.a, 1.0f);
        // The colour's place within the Gauge, worked out from the addresses, so one loop serves
        // both the single colour and the array element.
        size_t at = reinterpret_cast<const unsigned char*>(&written) - reinterpret_cast<unsigned char*>(gauge);
        for (size_t i = 0; i < sizeof(Gauge); ++i)
            if (i < at || i >= at + sizeof(GLcolor)) ASSERT_EQ(reinterpret_cast<unsigned char*>(gauge)[i], before[i]) << i;
    }
}

// The picker keeps no address into what it shows: once another construct is selected and the
// first is gone, moving a picker of the old rows (kept alive here) writes nowhere.
TEST_F(InspectorPanel, APickerOfAConstructThatWentWritesNothing) {
    Gauge* gauge = makeGauge();
    ASSERT_NE(gauge, nullptr);
    Construct* picker = rows()["tint"].value;
    // Keeps the picker alive after its row is taken down; without it the later calls would use a
    // freed object.
    send(picker, retain_);
    key(0x4C);  // deleted
    // The new construct may get the memory the Gauge had, where a write through a kept address
    // would show.
    ConstructTree* other = make("Panel");
    ASSERT_NE(other, nullptr);
    SelectConstruct(other->theConstruct);
    // Only the first 64 bytes are watched.
    std::vector<unsigned char> before(reinterpret_cast<unsigned char*>(other->theConstruct),
                                      reinterpret_cast<unsigned char*>(other->theConstruct) + 64);
    pick(picker, 0.1f, 0.2f, 0.3f, 0.4f);
    EXPECT_EQ(std::memcmp(before.data(), other->theConstruct, 64), 0);
    send(picker, release_);
}

}  // namespace

namespace {

// The way a user edits: a click in the value box, keys typed, Return.
TEST_F(InspectorPanel, AClickAndTypedKeysEditAValue) {
    Gauge* gauge = makeGauge();
    ASSERT_NE(gauge, nullptr);
    frames(2);
    Construct* box = rows()["posz"].value;
    std::string printed = click(box);
    ASSERT_TRUE(send(box, isEditing_)) << printed;
    key(0x4D);  // End
    // A new construct's posz is 0, so one Backspace at the end empties the box.
    key(0x2A);  // Backspace: the "0" goes, and the construct stays
    ASSERT_EQ(SelectedConstruct->theConstruct, gauge) << "Backspace in a text box deletes no construct";
    // The Return at the end finishes the edit, and the variable is read after it.
    for (uint32_t usage : {0x2Du, 0x20u, 0x27u, 0x27u, 0x28u}) key(usage);  // "-300", Return
    EXPECT_EQ(gauge->posz, -300.0f);
    EXPECT_STREQ(builder::CaptionText(box), "-300");
}

}  // namespace
