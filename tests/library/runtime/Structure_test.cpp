/*
 * Checks that variables found by name and type encoding are measured, named, read and written
 * correctly. Probe holds one variable for each kind under test; its registration supplies the
 * encodings, while probeVars lists the offsets and sizes the C++ compiler gives, and the tests
 * compare the two. Write tests start from a FilledProbe and compare its bytes before and after.
 * The classes are registered on first use, so instances have to be made from probeClass or
 * probeChildClass. Sizes and structure member positions are in bits, variable positions in bytes.
 */
#include <kaleon/Kaleon.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Swatch {
    float r, g, b, a;
};
}  // namespace

// Gives the structure an encoding with member names and types, which StructMembers needs to walk
// the variable color.
KALEON_STRUCT(Swatch, r, g, b, a);

namespace {

// The order of the variables matters: small ones sit directly beside others, so that a read or
// write of the wrong width reaches a neighbour.
struct Probe : NSObject {
    KALEON_OBJECT(Probe, NSObject);
    char letter;
    unsigned char byte;
    short shortValue;
    unsigned short ushortValue;
    int count;
    unsigned int flags;
    long big;
    unsigned long ubig;
    long long huge;
    float ratio;
    double precise;
    bool enabled;
    // Follows the one-byte enabled directly, so a flag written as an int would change it.
    unsigned char afterEnabled;
    Probe* partner;
    objc_object* anything;
    Class kind;
    SEL action;
    char* label;
    float* samples;
    char name[8];
    // Follows name directly, so text that runs past its 8 characters ends up here.
    int guard;
    float grid[2][3];
    Swatch color;
    void (*callback)();
};

// Has two variables called count, its own and the inherited one, at different offsets.
struct ProbeChild : Probe {
    KALEON_OBJECT(ProbeChild, Probe);
    int count;  // hides Probe::count
};

}  // namespace

// The texts have to equal the member names, since PROBE_VAR turns the member name itself into the
// text used for the search.
KALEON_MODULE_CLASS(Probe) {
    cls.ivar("letter", &Probe::letter)
        .ivar("byte", &Probe::byte)
        .ivar("shortValue", &Probe::shortValue)
        .ivar("ushortValue", &Probe::ushortValue)
        .ivar("count", &Probe::count)
        .ivar("flags", &Probe::flags)
        .ivar("big", &Probe::big)
        .ivar("ubig", &Probe::ubig)
        .ivar("huge", &Probe::huge)
        .ivar("ratio", &Probe::ratio)
        .ivar("precise", &Probe::precise)
        .ivar("enabled", &Probe::enabled)
        .ivar("afterEnabled", &Probe::afterEnabled)
        .ivar("partner", &Probe::partner)
        .ivar("anything", &Probe::anything)
        .ivar("kind", &Probe::kind)
        .ivar("action", &Probe::action)
        .ivar("label", &Probe::label)
        .ivar("samples", &Probe::samples)
        .ivar("name", &Probe::name)
        .ivar("guard", &Probe::guard)
        .ivar("grid", &Probe::grid)
        .ivar("color", &Probe::color)
        .ivar("callback", &Probe::callback);
}

KALEON_MODULE_CLASS(ProbeChild) { cls.ivar("count", &ProbeChild::count); }

namespace {

// The static makes the registration run once, at the first call; later calls answer the same
// class.
Class probeClass() {
    static Class cls = kaleon::registerClassTree<Probe>();
    return cls;
}

Class probeChildClass() {
    // Registers the superclass first, whichever test happens to run first.
    probeClass();
    static Class cls = kaleon::registerClassTree<ProbeChild>();
    return cls;
}

// A variable as C++ lays it out.
struct Var {
    const char* name;
    // In bytes, from the start of the object.
    size_t offset;
    size_t size;
};
// Takes name, offset and size from one spelling of the member, so they cannot drift apart.
#define PROBE_VAR(m) Var{#m, offsetof(Probe, m), sizeof(Probe::m)}

// The list is written by hand: a variable added to Probe is measured only if it is added here as
// well. It is static, so references to its entries stay valid.
const std::vector<Var>& probeVars() {
    static const std::vector<Var> vars = {
        PROBE_VAR(letter),  PROBE_VAR(byte),    PROBE_VAR(shortValue), PROBE_VAR(ushortValue),
        PROBE_VAR(count),   PROBE_VAR(flags),   PROBE_VAR(big),        PROBE_VAR(ubig),
        PROBE_VAR(huge),    PROBE_VAR(ratio),   PROBE_VAR(precise),    PROBE_VAR(enabled),
        PROBE_VAR(afterEnabled), PROBE_VAR(partner), PROBE_VAR(anything), PROBE_VAR(kind),
        PROBE_VAR(action),  PROBE_VAR(label),   PROBE_VAR(samples),    PROBE_VAR(name),
        PROBE_VAR(guard),   PROBE_VAR(grid),    PROBE_VAR(color),      PROBE_VAR(callback),
    };
    return vars;
}

const Var& probeVar(const char* name) {
    for (const Var& v : probeVars())
        if (std::strcmp(v.name, name) == 0) return v;
    // A misspelled name in a test table stops the test here instead of passing unnoticed.
    throw std::runtime_error(name);
}

// A Probe whose variables all hold the byte 0xA5, so that a write of the wrong width shows.
struct FilledProbe {
    // Made by the runtime, so the object has its class set before the constructor body fills the
    // rest.
    Probe* object = static_cast<Probe*>(class_createInstance(probeClass()));
    FilledProbe() {
        auto* bytes = reinterpret_cast<unsigned char*>(object);
        // The fill starts at the first variable of Probe itself. What lies before it belongs to
        // NSObject, including the class pointer that the searches by name need.
        size_t first = offsetof(Probe, letter);
        std::memset(bytes + first, 0xA5, sizeof(Probe) - first);
    }
    ~FilledProbe() { object_dispose(object); }
    // Answers a copy, so bytes taken before a write can be compared with those after it.
    std::vector<unsigned char> bytes() const {
        auto* p = reinterpret_cast<const unsigned char*>(object);
        return {p, p + sizeof(Probe)};
    }
};

}  // namespace

TEST(StructureSizes, EveryVariableMeasuresWhatItOccupies) {
    Class cls = probeClass();
    ASSERT_NE(cls, nullptr);
    for (const Var& v : probeVars()) {
        SCOPED_TRACE(v.name);
        Ivar ivar = class_getOwnInstanceVariable(cls, v.name);
        ASSERT_NE(ivar, nullptr);
        // The encoding is measured in bits: name takes 8 * 8 = 64 and grid 2 * 3 * 32 = 192.
        EXPECT_EQ(ObjcTypeSize(ivar->type.c_str()), static_cast<int>(8 * v.size)) << ivar->type;
        // The same size has to come out when the kind is worked out first and passed along.
        EXPECT_EQ(TypeSize(VariableType(ivar->type.c_str()), ivar->type.c_str()), static_cast<int>(8 * v.size));
        // Unlike the sizes, this position is in bytes.
        EXPECT_EQ(VariablePosition(cls, v.name), static_cast<ptrdiff_t>(v.offset));
    }
    // Member positions of a registered structure are where C++ put them.
    const char* color = class_getOwnInstanceVariable(cls, "color")->type.c_str();
    const size_t offsets[] = {offsetof(Swatch, r), offsetof(Swatch, g), offsetof(Swatch, b), offsetof(Swatch, a)};
    // The four floats lie at bits 0, 32, 64 and 96. The kind and the member encoding are not
    // wanted here, so null is passed for both.
    for (int i = 0; i < 4; ++i) {
        int position = -1;
        ASSERT_NE(StructMembers(color, nullptr, nullptr, &position, i), nullptr);
        EXPECT_EQ(position, static_cast<int>(8 * offsets[i]));
    }
}

// Sizes are plain sums without padding: a char and an int make 8 + 32 = 40 bits, where C++ would
// use 64. A union counts as 0, so a structure of a union and a char has 8. The letter l measures
// 32 bits, so the 64-bit long variables of Probe must be encoded with another letter to pass the
// test above.
TEST(StructureSizes, EncodingsByRule) {
    struct Case {
        const char* encoding;
        int bits;
    } cases[] = {
        {"{GLcolor=\"r\"f\"g\"f\"b\"f\"a\"f}", 128},
        {"{timeval=\"tv_sec\"i\"tv_usec\"i}", 64},
        {"{S=\"c\"c\"i\"i}", 40},
        {"{Vertex}", 0},
        {"{Outer=\"a\"c\"in\"{Inner=\"x\"i\"y\"[2s]}\"o\"@\"Construct\"\"z\"d}", 8 + 64 + 64 + 64},
        {"{S=\"a\"@\"b\"i}", 64 + 32},  // a bare object member followed by member b
        {"{U=\"u\"(Mix=\"i\"i\"f\"f)\"z\"c}", 8},
        {"[255c]", 2040},
        {"[4f]", 128},
        {"[10^v]", 640},
        {"[4^{Vertex}]", 256},
        {"[2[3f]]", 192},
        {"[3{timeval=\"tv_sec\"i\"tv_usec\"i}]", 192},
        {"(Mix=\"i\"i\"f\"f)", 0},
        {"B", 8},
        {"l", 32},
        {"q", 64},
        {"@\"Construct\"", 64},
        {"^?", 64},
        {"x", 32},
        {nullptr, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ObjcTypeSize(c.encoding), c.bits) << (c.encoding ? c.encoding : "(none)");
    }
    // A missing encoding has to give 0 in the helpers too, not just in ObjcTypeSize.
    EXPECT_EQ(ArraySize(nullptr), 0);
    EXPECT_EQ(StructSize(nullptr), 0);
    EXPECT_EQ(TypeSize(ArrayDataType, nullptr), 0);
    EXPECT_EQ(TypeSize(StructDataType, nullptr), 0);
}

// Nested arrays multiply: [2[3f]] has 2 * 3 = 6 elements. In this table element is 4 for numbers
// and 2 for pointers and objects. A text that is no array, or an array without an element type,
// gives 0 for both.
TEST(StructureSizes, ArrayDimensions) {
    struct Case {
        const char* encoding;
        int count;
        int element;
    } cases[] = {
        {"[2[3f]]", 6, 4}, {"[255c]", 255, 4}, {"[4^{Vertex}]", 4, 2},
        {"[2@\"NSBitmapImageRep\"]", 2, 2}, {"[4]", 0, 0}, {"f", 0, 0}, {nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        // Starts at -1, so the expected 0 shows that the call wrote it and did not just leave it
        // alone.
        int element = -1;
        EXPECT_EQ(ArrayDimensions(c.encoding, &element), c.count) << (c.encoding ? c.encoding : "(none)");
        EXPECT_EQ(element, c.element) << (c.encoding ? c.encoding : "(none)");
    }
}

// Positions add up the sizes of the members before, in bits. In Outer the char ends at 8, the
// inner structure of 32 + 2 * 16 = 64 ends at 72, and the object pointer ends at 136, where z
// begins. A quoted text after @ is a class name only if another quoted name follows it; in
// "a"@"b"i it is already the next member.
TEST(StructureMembers, NamesPositionsAndTypes) {
    struct Case {
        const char* encoding;
        int index;
        const char* name;
        int position;
        DataType type;
        const char* memberType;  // how the member's encoding begins
    } cases[] = {
        {"{GLcolor=\"r\"f\"g\"f\"b\"f\"a\"f}", 2, "b", 64, FloatDataType, "f\"a\""},
        {"{S=\"c\"c\"i\"i}", 1, "i", 8, IntDataType, "i}"},
        {"{timeval=\"tv_sec\"i\"tv_usec\"i}", 1, "tv_usec", 32, IntDataType, "i}"},
        {"{S=\"a\"@\"b\"i}", 1, "b", 64, IntDataType, "i}"},
        {"{Outer=\"a\"c\"in\"{Inner=\"x\"i\"y\"[2s]}\"o\"@\"Construct\"\"z\"d}", 1, "in", 8, StructDataType, "{Inner="},
        {"{Outer=\"a\"c\"in\"{Inner=\"x\"i\"y\"[2s]}\"o\"@\"Construct\"\"z\"d}", 2, "o", 72, ObjectDataType, "@\"Construct\"\"z\""},
        {"{Outer=\"a\"c\"in\"{Inner=\"x\"i\"y\"[2s]}\"o\"@\"Construct\"\"z\"d}", 3, "z", 136, DoubleDataType, "d}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        DataType type = UnknownDataType;
        const char* member = nullptr;
        int position = -1;
        const char* name = StructMembers(c.encoding, &type, &member, &position, c.index);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(position, c.position);
        EXPECT_EQ(type, c.type);
        ASSERT_NE(member, nullptr);
        // Only the beginning is compared, because the member encoding runs on into the rest of the
        // structure's text.
        EXPECT_EQ(std::strncmp(member, c.memberType, std::strlen(c.memberType)), 0) << member;
        // The answer points into the text passed in, so it is valid only as long as that text is.
        EXPECT_GE(member, c.encoding);
    }

    // Past the last member: no name, no member encoding, the total size; the type is left alone.
    DataType type = VoidDataType;
    // Starts as something other than null, so the null below proves that the call cleared it.
    const char* member = "untouched";
    int position = -1;
    EXPECT_EQ(StructMembers("{GLcolor=\"r\"f\"g\"f\"b\"f\"a\"f}", &type, &member, &position, 4), nullptr);
    EXPECT_EQ(type, VoidDataType);
    EXPECT_EQ(member, nullptr);
    EXPECT_EQ(position, 128);
    EXPECT_EQ(StructMembers("{Vertex}", &type, &member, &position, 0), nullptr);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(StructMembers(nullptr, &type, &member, &position, 0), nullptr);
}

// Pointers to anything but objects are shown as a bare *, while a structure is shown by its name
// without its members.
TEST(StructureNames, DisplayNames) {
    struct Case {
        const char* encoding;
        const char* name;
    } cases[] = {
        {"@\"Construct\"", "Construct*"},
        {"@", "id"},
        {"[4f]", "[4f]"},
        {"[2[3f]]", "[2[3f]]"},
        {"{timeval=\"tv_sec\"i\"tv_usec\"i}", "timeval"},
        {"^f", "*"},
        {"^{Vertex}", "*"},
        {"f", "float"},
        {"S", "short unsigned int"},
        {"#", "Class"},
        {"B", "bool"},
        {"x", "(unknown)"},
    };
    for (const Case& c : cases) EXPECT_STREQ(ObjcVariableTypeName(c.encoding), c.name) << c.encoding;

    // A null encoding leaves the last result in place: after "d" both calls still show "double",
    // at the same address.
    char* previous = ObjcVariableTypeName("d");
    EXPECT_STREQ(ObjcVariableTypeName(nullptr), "double");
    EXPECT_EQ(ObjcVariableTypeName(nullptr), previous);

    EXPECT_EQ(idName("f"), nullptr);
    EXPECT_EQ(idName(nullptr), nullptr);
    EXPECT_STREQ(StructName("{Vertex}"), "Vertex");
    EXPECT_STREQ(StructName("^{Vertex=\"x\"f}"), "Vertex");
    // No structure gives an empty text here, whereas idName answers null for what is not an
    // object.
    EXPECT_STREQ(StructName("f"), "");

    // A class name too long for the buffer is cut, and still ends in *.
    std::string longName = "@\"" + std::string(300, 'K') + "\"";
    const char* cut = idName(longName.c_str());
    // One place of the buffer is kept for the terminating zero, so the longest text is one
    // shorter, and the star is its last character.
    EXPECT_EQ(std::strlen(cut), kaleon::resultBufferSize - 1);
    EXPECT_EQ(cut[kaleon::resultBufferSize - 2], '*');
}

TEST(StructureNames, KindsRoundTripThroughTheirTexts) {
    // The value -1 is checked only through its name; the way through the encoding letter starts at
    // 0.
    for (int t = -1; t <= 21; ++t) {
        auto type = static_cast<DataType>(t);
        EXPECT_EQ(VariableTypeName(TypeVariableName(type)), type) << t;
        if (t >= 0) {
            EXPECT_EQ(VariableType(TypeVariable(type)), type) << t;
        }
    }
    EXPECT_STREQ(TypeVariable(UnknownDataType), "?");
    EXPECT_EQ(VariableTypeName("short unsigned int"), UnsignedShortDataType);
    // Names are compared as exact texts: another word order or a capital letter is not recognized.
    EXPECT_EQ(VariableTypeName("unsigned short int"), UnknownDataType);
    EXPECT_EQ(VariableTypeName("Float"), UnknownDataType);
    EXPECT_EQ(VariableTypeName(nullptr), UnknownDataType);
    EXPECT_EQ(VariableType(nullptr), UnknownDataType);
    EXPECT_EQ(VariableType("r^v"), UnknownDataType);
    EXPECT_EQ(VariableType("b4"), UnknownDataType);
}

// Each write changes only the variable's own bytes, and reads back as listed.
TEST(StructureVariables, WriteThenRead) {
    // The shown text can differ from the one written. 300 in a byte keeps 300 - 256 = 44, and
    // 40000 in an unsigned short is shown as signed, 40000 - 65536 = -25536. Text that is no
    // number writes 0, and digits before other characters count, so "42abc" gives 42.
    struct Case {
        const char* name;
        const char* text;
        const char* shown;
    } cases[] = {
        {"byte", "300", "44"},
        {"byte", "-1", "255"},
        {"letter", "65", "A"},
        {"shortValue", "-300", "-300"},
        {"ushortValue", "40000", "-25536"},
        {"count", "-12", "-12"},
        {"count", "x", "0"},
        {"count", "42abc", "42"},
        {"flags", "4294967295", "-1"},
        {"big", "-9000000000", "-9000000000"},
        {"ubig", "18446744073709551615", "-1"},
        {"huge", "123456789012", "123456789012"},
        {"ratio", "2.5", "2.5"},
        {"precise", "1e-3", "0.001"},
        {"enabled", "7", "1"},
        {"enabled", "0", "0"},
        {"enabled", "x", "0"},
        {"name", "hi", "hi"},
        {"name", "abcdefghijkl", "abcdefg"},  // cut so the zero stays inside the array
        {"guard", "17", "17"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " <- " + c.text);
        // A new object for each case, so that no earlier write can hide a missing one.
        FilledProbe probe;
        const Var& v = probeVar(c.name);
        auto before = probe.bytes();
        StructureWriter(probe.object, c.name, c.text);
        auto after = probe.bytes();
        for (size_t i = 0; i < before.size(); ++i) {
            // The variable's own bytes are left out here; they are checked by reading the value
            // back.
            if (i < v.offset || i >= v.offset + v.size) {
                ASSERT_EQ(before[i], after[i]) << "byte " << i;
            }
        }
        const char* shown = StructureProber(probe.object, c.name);
        ASSERT_NE(shown, nullptr);
        EXPECT_STREQ(shown, c.shown);
    }

    // Reads the members directly, since the text alone could hide a mistake made alike in writing
    // and in reading.
    FilledProbe probe;
    StructureWriter(probe.object, "byte", "300");
    EXPECT_EQ(probe.object->byte, 44);
    StructureWriter(probe.object, "enabled", "7");
    // Looks at the raw byte, because a bool holding 7 could still read as true. It has to be
    // stored as exactly 1.
    EXPECT_EQ(*reinterpret_cast<unsigned char*>(&probe.object->enabled), 1);
    StructureWriter(probe.object, "ratio", "0.1");
    EXPECT_EQ(probe.object->ratio, 0.1f);
    StructureWriter(probe.object, "ubig", "18446744073709551615");
    EXPECT_EQ(probe.object->ubig, ~0ul);
}

// Pointers, objects, classes, selectors and structures are left alone when given a text; a number
// written there would become a wild address.
TEST(StructureVariables, KindsThatAreNotWritten) {
    for (const char* name : {"partner", "anything", "kind", "action", "label", "samples", "color", "callback"}) {
        SCOPED_TRACE(name);
        FilledProbe probe;
        auto before = probe.bytes();
        StructureWriter(probe.object, name, "12");
        // Compares the whole object, so the named variable itself must be unchanged as well.
        EXPECT_EQ(probe.bytes(), before);
    }
    FilledProbe probe;
    auto before = probe.bytes();
    // An unknown name, a null text and a null object each have to do nothing.
    StructureWriter(probe.object, "nosuch", "12");
    StructureWriter(probe.object, "count", nullptr);
    StructureWriter(nullptr, "count", "12");
    EXPECT_EQ(probe.bytes(), before);
}

TEST(StructureVariables, ReadsAsText) {
    Probe* p = static_cast<Probe*>(class_createInstance(probeClass()));
    // A made-up address that is only printed, never followed. The same value is used twice because
    // objects are shown in small hexadecimal letters and pointers in capitals.
    p->partner = reinterpret_cast<Probe*>(0xabcdef0123);
    p->samples = reinterpret_cast<float*>(0xabcdef0123);
    std::string longText(200, 'w');
    // Points into longText, which has to live as long as the variable is read. It is longer than
    // the result buffer, so the reader has to cut it.
    p->label = longText.data();
    std::memcpy(p->name, "xxxxxxxx", 8);  // no terminating zero inside the array
    // These bytes are the letter A, directly after name. A reader that looked for a zero past the
    // array would show "xxxxxxxxAAAA" instead of stopping at 8.
    p->guard = 0x41414141;

    struct Case {
        const char* name;
        std::string shown;
    } cases[] = {
        {"partner", "abcdef0123"},
        {"samples", "ABCDEF0123"},
        {"anything", "0"},
        {"label", std::string(kaleon::resultBufferSize - 1, 'w')},
        {"name", "xxxxxxxx"},
        {"color", "(struct)"},
        {"precise", "0"},
    };
    for (const Case& c : cases) {
        const char* shown = StructureProber(p, c.name);
        ASSERT_NE(shown, nullptr) << c.name;
        EXPECT_EQ(shown, c.shown) << c.name;
    }
    // A null text is shown as empty, which keeps it apart from the null answered for an unknown
    // name.
    p->label = nullptr;
    EXPECT_STREQ(StructureProber(p, "label"), "");
    EXPECT_EQ(StructureProber(p, "nosuch"), nullptr);
    EXPECT_EQ(StructureProber(nullptr, "count"), nullptr);
    object_dispose(p);
}

TEST(StructureVariables, ObjectsAndPointers) {
    Probe* p = static_cast<Probe*>(class_createInstance(probeClass()));
    Probe* other = static_cast<Probe*>(class_createInstance(probeClass()));
    p->partner = other;

    EXPECT_EQ(StructureVarMem(p, "count"), &p->count);
    EXPECT_EQ(StructureVarMem(p, "nosuch"), nullptr);
    EXPECT_EQ(StructureVarMem(nullptr, "count"), nullptr);
    EXPECT_EQ(StructureVarid(p, "partner"), other);
    p->count = 7;
    p->flags = 7;
    // An int has 4 bytes and an object pointer 8, so reading one here would also take in flags.
    EXPECT_EQ(StructureVarid(p, "count"), nullptr);  // too narrow to hold an object
    EXPECT_EQ(StructureVarid(p, "nosuch"), nullptr);

    // Of the three kinds tried here only the plain pointer is written; the object variable and the
    // integer of the same width keep their zeros.
    StructureWriterid(p, "samples", other);
    EXPECT_EQ(static_cast<void*>(p->samples), static_cast<void*>(other));
    StructureWriterid(p, "anything", other);  // object variables are not pointers
    EXPECT_EQ(p->anything, nullptr);
    StructureWriterid(p, "huge", other);
    EXPECT_EQ(p->huge, 0);

    object_dispose(other);
    object_dispose(p);
}

// The search starts at the object's class and goes up, so the nearest count wins for reading,
// writing and position alike.
TEST(StructureVariables, SubclassVariableHidesSuperclassVariable) {
    Class child = probeChildClass();
    ASSERT_NE(child, nullptr);
    auto* c = static_cast<ProbeChild*>(class_createInstance(child));

    StructureWriter(c, "count", "9");
    EXPECT_EQ(c->count, 9);
    // The qualified name reaches the hidden variable, which must still hold the zero from its
    // creation.
    EXPECT_EQ(c->Probe::count, 0);
    EXPECT_EQ(StructureVarMem(c, "count"), &c->count);
    EXPECT_EQ(VariablePosition(child, "count"), static_cast<ptrdiff_t>(offsetof(ProbeChild, count)));
    // Asked of the superclass, the same name gives the other offset: the class passed in decides.
    EXPECT_EQ(VariablePosition(probeClass(), "count"), static_cast<ptrdiff_t>(offsetof(Probe, count)));
    // An unknown name and a missing class both answer 0, so a caller cannot tell failure from an
    // offset of 0 by this result alone.
    EXPECT_EQ(VariablePosition(child, "nosuch"), 0);
    EXPECT_EQ(VariablePosition(nullptr, "count"), 0);

    StructureWriter(c, "ratio", "1.5");  // inherited variables are still found
    EXPECT_EQ(c->ratio, 1.5f);
    object_dispose(c);
}
