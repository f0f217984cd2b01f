// Type encodings and variable introspection: classify a variable's type encoding, measure it,
// name it for display, list a structure's members, and find, read and write an object's
// variables by name, converting values to and from text.
//
// Encodings read here (as the runtime records them for every registered variable):
//   c C s S i I l L q Q f d v @ # : * B ^   scalars, objects, classes, selectors, strings, pointers
//   @"Construct"                            an object declared of that class
//   ^type                                   a pointer to type (^f, ^{timeval}, ^? for functions)
//   [count type]                            an array; nested arrays multiply ([2[3f]] = 6 floats)
//   {Name="m1"t1"m2"t2}                     a structure; {Name} names one without a layout
//   (...)                                   a union, skipped as a whole
// Only the first character decides the kind; anything else classifies as UnknownDataType.
//
// Sizes are in bits and follow this target (LP64): every size equals what the C++ variable the
// runtime encoded occupies (pointers, objects, Class, SEL and char* are 64 bits, C++ bool is 8,
// C++ long encodes as q). Arrays and structures are measured from their encodings and structures
// never get padding: a member's position is the sum of the sizes before it (KALEON_STRUCT
// refuses structures whose C++ layout would disagree). The table below is the one source of
// these sizes for everything that reads variables by type (archive, copies, inspectors).
//
// Results: every function answering a name answers the shared name buffer, and StructureProber
// answers the shared value buffer (kaleon::nameBuffer, kaleon::valueBuffer, 128 bytes each). A
// result stays valid until the next call that fills the same buffer; copy it before calling again.
// Texts longer than 127 characters are cut to fit. One thread at a time (the frame thread).
#pragma once

#include <kaleon/runtime/Runtime.h>

#include <cstddef>
#include <cstring>
#include <iterator>

// The kind of a variable, by the first character of its type encoding.
enum DataType : int {
    UnknownDataType = -1,     // any other first character     "(unknown)"
    CharDataType = 0,         // c                             "char"
    UnsignedCharDataType,     // C                             "unsigned char"
    ShortDataType,            // s                             "short int"
    UnsignedShortDataType,    // S                             "short unsigned int"
    IntDataType,              // i                             "int"
    UnsignedIntDataType,      // I                             "unsigned int"
    LongDataType,             // l  (a 32-bit long)            "long int"
    UnsignedLongDataType,     // L  (a 32-bit unsigned long)   "long unsigned int"
    LongLongDataType,         // q  (also C++ long)            "long long"
    UnsignedLongLongDataType, // Q  (also C++ unsigned long)   "unsigned long long"
    FloatDataType,            // f                             "float"
    DoubleDataType,           // d                             "double"
    VoidDataType,             // v                             "void"
    ObjectDataType,           // @                             "id"
    ClassDataType,            // #                             "Class"
    SelectorDataType,         // :                             "SEL"
    StringDataType,           // *                             "char*"
    BoolDataType,             // B                             "bool"
    PointerDataType,          // ^                             "*"
    ArrayDataType,            // [                             "[]"
    StructDataType,           // {                             "{}"
    UnionDataType,            // (                             "()"
};

namespace kaleon {

// What every reader of variables needs to know about one DataType.
struct DataTypeInfo {
    DataType type;
    char code;           // first character of the encoding ('?' for UnknownDataType)
    const char* name;    // name text
    int bits;            // size in bits; arrays, structures and unions are measured instead
    bool measured;       // true for arrays, structures and unions
    const char* format;  // printf conversion of the value, or the fixed text when fixed is set
    bool fixed;          // the value always reads as format itself
};

inline constexpr int pointerBits = 8 * sizeof(void*);

// Indexed by DataType + 1 (use dataTypeInfo()).
inline constexpr DataTypeInfo dataTypes[] = {
    {UnknownDataType, '?', "(unknown)", 32, false, "(unresolved)", true},
    {CharDataType, 'c', "char", 8, false, "%c", false},
    {UnsignedCharDataType, 'C', "unsigned char", 8, false, "%d", false},
    {ShortDataType, 's', "short int", 16, false, "%hd", false},
    {UnsignedShortDataType, 'S', "short unsigned int", 16, false, "%hd", false},
    {IntDataType, 'i', "int", 32, false, "%d", false},
    {UnsignedIntDataType, 'I', "unsigned int", 32, false, "%d", false},
    {LongDataType, 'l', "long int", 32, false, "%ld", false},
    {UnsignedLongDataType, 'L', "long unsigned int", 32, false, "%ld", false},
    {LongLongDataType, 'q', "long long", 64, false, "%lld", false},
    {UnsignedLongLongDataType, 'Q', "unsigned long long", 64, false, "%lld", false},
    {FloatDataType, 'f', "float", 32, false, "%g", false},
    {DoubleDataType, 'd', "double", 64, false, "%g", false},
    {VoidDataType, 'v', "void", 32, false, "void", true},
    {ObjectDataType, '@', "id", pointerBits, false, "%lx", false},
    {ClassDataType, '#', "Class", pointerBits, false, "%lx", false},
    {SelectorDataType, ':', "SEL", pointerBits, false, "%ld", false},  // the selector's address, decimal
    {StringDataType, '*', "char*", pointerBits, false, "%s", false},
    {BoolDataType, 'B', "bool", 8 * sizeof(bool), false, "%d", false},
    {PointerDataType, '^', "*", pointerBits, false, "%lX", false},
    {ArrayDataType, '[', "[]", 0, true, "%s", false},
    {StructDataType, '{', "{}", 0, true, "(struct)", true},
    {UnionDataType, '(', "()", 0, true, "(union)", true},
};

// The entry of type; values outside the enumeration give the UnknownDataType entry.
constexpr const DataTypeInfo& dataTypeInfo(DataType type) {
    int i = static_cast<int>(type) + 1;
    return (i >= 0 && i < static_cast<int>(std::size(dataTypes))) ? dataTypes[i] : dataTypes[0];
}

inline constexpr size_t resultBufferSize = 128;
extern char nameBuffer[resultBufferSize];   // names answered by this module
extern char valueBuffer[resultBufferSize];  // values as text (StructureProber)

// End of the type starting at encoding (a whole array, structure, union, pointer target or
// quoted class name included); encoding itself when it is none or empty.
const char* skipType(const char* encoding);

// A value of type T read from, or written to, a variable's bytes (which need not be aligned).
template <class T>
T load(const unsigned char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <class T>
void store(unsigned char* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

}  // namespace kaleon

// [Sizes] all in bits ----------------------------------------------------------------------------

// Size by the first character (arrays and structures by their rules, unions 0); 0 for none.
int ObjcTypeSize(const char* encoding);
// Element count times the element size; 0 for none or an encoding that is not an array.
int ArraySize(const char* encoding);
// Sum of the own members' sizes, without padding; 0 for none, a non-structure or {Name}.
int StructSize(const char* encoding);
// Always 0.
int UnionSize(const char* encoding);
// The table size of type; arrays, structures and unions measure encoding (0 when none).
int TypeSize(DataType type, const char* encoding);
// Number of elements of an array (its counts multiplied) and, into *elementPosition, the index
// of the element type's first character in encoding. 0 and 0 for none, a non-array or an array
// without element type. elementPosition may be none.
int ArrayDimensions(const char* encoding, int* elementPosition);

// [Classification and names] ----------------------------------------------------------------------

// Kind by the first character; UnknownDataType for none or a character outside the table.
DataType VariableType(const char* encoding);
// One-character encoding of type as text ("?" for UnknownDataType); a constant string.
const char* TypeVariable(DataType type);
// Name text of type ("(unknown)" for UnknownDataType); a constant string.
const char* TypeVariableName(DataType type);
// The type whose name text equals name exactly; UnknownDataType otherwise or for none.
DataType VariableTypeName(const char* name);
// Display name into the name buffer: "Construct*" for @"Construct", "id" for a bare @, the whole
// encoding for an array, the structure name for a structure, "*" for a pointer, the table's name
// otherwise. None leaves the buffer as it was (and answers it).
char* ObjcVariableTypeName(const char* encoding);
// For @"Name": "Name*"; for a bare @: "id"; none when encoding is none or does not start with @.
char* idName(const char* encoding);
// Text between the first { and the following = (up to the closing } when there is no =); ""
// when encoding is none or has no {.
char* StructName(const char* encoding);
// Member number index (from 0) of a structure: answers its name and stores its kind, a pointer
// to its type within encoding and its position in bits. Without such a member: answers none,
// leaves *type alone, stores none into *memberEncoding and the size of all members into
// *position. Any output pointer may be none.
char* StructMembers(const char* encoding, DataType* type, const char** memberEncoding, int* position,
                    int index);

// [Variables of objects] looked up by name: the class first, then each superclass ---------------------

// Byte offset of the variable named name in cls's chain; 0 when none has it (or either is none).
ptrdiff_t VariablePosition(Class cls, const char* name);
// Address of the variable inside object; none when not found or object is none.
void* StructureVarMem(id object, const char* name);
// The object stored in the variable (whatever its declared type); none when not found.
id StructureVarid(id object, const char* name);
// The variable's value as text in the value buffer; none when not found. Objects and classes
// read as their address in lower-case hex, pointers in upper-case hex, selectors as their
// address in decimal, a char* as the text it points to ("" for none), a character array as its
// bytes up to the first zero byte or the array's end.
char* StructureProber(id object, const char* name);
// Stores text into the variable by its kind: integers base 10 (the low bits that fit the
// variable's width), float and double decimal, bool 1 for any non-zero integer and 0 otherwise;
// text that is not a number stores 0. A character array receives as much of the text as fits
// with its terminating zero inside the array. Other kinds, unknown names, none for object or
// text: nothing changes.
void StructureWriter(id object, const char* name, const char* text);
// Stores value into the variable only when it is a pointer (^); otherwise nothing changes.
void StructureWriterid(id object, const char* name, id value);

namespace kaleon {
// The same two conversions for a value of the type encoding at address, wherever it lies (an
// element of an array, a member of a structure): ProbeValue answers the value buffer, or none
// when encoding or address is none; WriteValue changes nothing for none.
char* ProbeValue(const char* encoding, const void* address);
void WriteValue(const char* encoding, void* address, const char* text);
}  // namespace kaleon
