// Type encodings and variable introspection.
//
// [SECTION] Result buffers and encoding walkers
// [SECTION] Sizes
// [SECTION] Classification and names
// [SECTION] Variables of objects
#include <kaleon/runtime/Structure.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// [SECTION] Result buffers and encoding walkers ----------------------------------------------

namespace kaleon {

// Text results are pointers into these two buffers, names in the first and values in the second.
// The next call that fills the same buffer overwrites them, so a caller copies what it wants to
// keep.
char nameBuffer[resultBufferSize];
char valueBuffer[resultBufferSize];

namespace {

// Copies length bytes of text into buffer as a zero-terminated string, cut to fit.
char* copyInto(char* buffer, const char* text, size_t length) {
    if (length > resultBufferSize - 1) length = resultBufferSize - 1;
    std::memcpy(buffer, text, length);
    buffer[length] = 0;
    return buffer;
}

char* copyInto(char* buffer, const char* text) { return copyInto(buffer, text, std::strlen(text)); }

// Sizes are added up in 64 bits but answered as int; a larger total comes out as INT_MAX instead
// of wrapping.
int clampBits(int64_t bits) { return bits > INT_MAX ? INT_MAX : static_cast<int>(bits); }

// Decimal count at p (saturating); p moves past the digits.
int64_t readCount(const char*& p) {
    int64_t n = 0;
    // Below the limit, n * 10 + 9 still fits. Once n has become INT64_MAX it is above the limit
    // and stays there while the remaining digits are skipped. Without any digit the answer is 0.
    for (; *p >= '0' && *p <= '9'; ++p) n = n > (INT64_MAX - 9) / 10 ? INT64_MAX : n * 10 + (*p - '0');
    return n;
}

// Past the bracketed type at p ({...}, [...] or (...)), quoted names skipped whole.
const char* skipBracketed(const char* p) {
    // Only the depth is tracked, not which bracket closes which. In {A="x"{B=i}} it goes 1, 2, 1,
    // 0 and the walk ends after the last brace. Quoted names are jumped over so that a bracket in
    // one does not count. An unclosed type ends at the terminator.
    int depth = 0;
    for (; *p; ++p) {
        switch (*p) {
        case '"': {
            const char* close = std::strchr(p + 1, '"');
            if (!close) return p + std::strlen(p);
            p = close;
            break;
        }
        case '{': case '[': case '(': ++depth; break;
        case '}': case ']': case ')':
            if (--depth == 0) return p + 1;
            break;
        default: break;
        }
    }
    return p;
}

// Whether a quoted text right after @ names the object's class: it does unless a type follows
// it, which makes it the next structure member's name instead.
bool quotedClassName(const char* quote) {
    const char* close = std::strchr(quote + 1, '"');
    if (!close) return true;
    // In {P="o"@"n"i} an i follows "n", so "n" names the next member and o is a plain id. In
    // {P="o"@"Foo""n"i} another quote follows "Foo", so that is the class.
    char next = close[1];
    return next == 0 || next == '"' || next == '}' || next == ']' || next == ')';
}

// One member of a structure, as walkStruct reports it.
struct Member {
    const char* name;  // first character of the name (not terminated), "" for an unnamed member
    size_t nameLength;
    const char* type;
    int64_t position;  // bits
};

// Calls visit(member) for each own member of the structure encoding in order, until visit
// answers false. Answers the total size in bits of the members walked.
template <class Visit>
int64_t walkStruct(const char* encoding, Visit visit) {
    if (!encoding || *encoding != '{') return 0;
    const char* p = encoding + 1;
    while (*p && *p != '=' && *p != '}') ++p;
    // A structure given by name only, such as {P}, has no member list and counts as 0 bits.
    if (*p != '=') return 0;
    ++p;
    int64_t position = 0;
    while (*p && *p != '}') {
        Member m{"", 0, nullptr, position};
        if (*p == '"') {
            const char* close = std::strchr(p + 1, '"');
            if (!close) break;
            m.name = p + 1;
            m.nameLength = static_cast<size_t>(close - m.name);
            p = close + 1;
        }
        if (!*p || *p == '}' || *p == '"') break;  // a name without a type ends the walk
        const char* end = skipType(p);
        m.type = p;
        // Positions are plain sums without alignment padding: in {P="a"c"b"i}, with 8 bits for c
        // and 32 for i, b is at 8 and the total is 40. A nested structure or array is measured by
        // recursion through ObjcTypeSize. The size is added before visit runs, so a stopped walk
        // includes the member it stopped at.
        position += ObjcTypeSize(p);
        p = end;
        if (!visit(m)) break;
    }
    return position;
}

}  // namespace

const char* skipType(const char* p) {
    if (!p || !*p) return p;
    // Qualifiers (const, in, out, ...) and pointers lead the type they qualify.
    while (*p && std::strchr("rnNoORVAj^", *p)) ++p;
    switch (*p) {
    case 0: return p;
    case '@':
        ++p;
        if (*p == '?') return p + 1;  // block
        // A quoted text that turns out to be the next member's name is left in place, so the
        // caller reads it as such.
        if (*p == '"' && quotedClassName(p)) {
            const char* close = std::strchr(p + 1, '"');
            return close ? close + 1 : p + std::strlen(p);
        }
        return p;
    case '{': case '[': case '(': return skipBracketed(p);
    case 'b':  // bit field: b and its width
        ++p;
        while (*p >= '0' && *p <= '9') ++p;
        return p;
    default: return p + 1;
    }
}

}  // namespace kaleon

using namespace kaleon;

// [SECTION] Sizes ----------------------------------------------------------------------------

int ObjcTypeSize(const char* encoding) {
    if (!encoding || !*encoding) return 0;
    // Sizes are in bits. Arrays and structures come back here for their elements and members, so
    // nesting to any depth is measured.
    return TypeSize(VariableType(encoding), encoding);
}

int ArrayDimensions(const char* encoding, int* elementPosition) {
    if (elementPosition) *elementPosition = 0;
    if (!encoding || *encoding != '[') return 0;
    const char* p = encoding;
    int64_t count = 1;
    // Nested arrays are multiplied into one count: [3[4i]] gives 12, with elementPosition 4, the
    // index of the i.
    while (*p == '[') {
        ++p;
        int64_t n = readCount(p);
        // Dividing first shows whether the product would pass INT_MAX before it is computed. The
        // test for zero avoids a division by zero and lets an empty dimension make the whole count
        // 0.
        count = (n != 0 && count > INT_MAX / n) ? INT_MAX : count * n;
    }
    // An array without an element type answers 0 and leaves elementPosition at 0.
    if (!*p || *p == ']') return 0;
    if (elementPosition) *elementPosition = static_cast<int>(p - encoding);
    return clampBits(count);
}

int ArraySize(const char* encoding) {
    int element = 0;
    int64_t count = ArrayDimensions(encoding, &element);
    if (count == 0) return 0;
    // Both factors are at most INT_MAX, so the product fits in 64 bits before it is clamped.
    // Twelve elements of 32 bits make 384.
    return clampBits(count * ObjcTypeSize(encoding + element));
}

int StructSize(const char* encoding) {
    return clampBits(walkStruct(encoding, [](const Member&) { return true; }));
}

int UnionSize(const char*) { return 0; }

int TypeSize(DataType type, const char* encoding) {
    const DataTypeInfo& info = dataTypeInfo(type);
    // Types of fixed width take it from the table; the encoding is read only for those whose size
    // depends on their contents.
    if (!info.measured) return info.bits;
    switch (info.type) {
    case ArrayDataType: return ArraySize(encoding);
    case StructDataType: return StructSize(encoding);
    default: return UnionSize(encoding);
    }
}

// [SECTION] Classification and names ---------------------------------------------------------

DataType VariableType(const char* encoding) {
    // Only the first character decides the type. A leading qualifier is not skipped here, unlike
    // in skipType.
    if (!encoding || !*encoding) return UnknownDataType;
    for (const DataTypeInfo& info : dataTypes)
        if (info.code == *encoding && info.type != UnknownDataType) return info.type;
    return UnknownDataType;
}

const char* TypeVariable(DataType type) {
    static constexpr const char* codes[] = {"?", "c", "C", "s", "S", "i", "I", "l", "L", "q", "Q", "f",
                                            "d", "v", "@", "#", ":", "*", "B", "^", "[", "{", "("};
    static_assert(std::size(codes) == std::size(dataTypes));
    // The index is the type plus one, because the first entry belongs to the unknown type, -1. The
    // codes must stay in the numbering order of the types; the assertion checks only that both
    // tables have the same length.
    return codes[dataTypeInfo(type).type + 1];
}

const char* TypeVariableName(DataType type) { return dataTypeInfo(type).name; }

DataType VariableTypeName(const char* name) {
    if (!name) return UnknownDataType;
    for (const DataTypeInfo& info : dataTypes)
        if (std::strcmp(info.name, name) == 0) return info.type;
    return UnknownDataType;
}

char* idName(const char* encoding) {
    if (!encoding || *encoding != '@') return nullptr;
    if (encoding[1] != '"') return copyInto(nameBuffer, "id");
    const char* name = encoding + 2;
    const char* close = std::strchr(name, '"');
    size_t length = close ? static_cast<size_t>(close - name) : std::strlen(name);
    // Leaves room for the star and the terminator, so even a cut name ends in a star. @"Foo" gives
    // Foo*.
    if (length > resultBufferSize - 2) length = resultBufferSize - 2;
    copyInto(nameBuffer, name, length);
    nameBuffer[length] = '*';
    nameBuffer[length + 1] = 0;
    return nameBuffer;
}

char* StructName(const char* encoding) {
    // Looks for the first brace anywhere, so a pointer such as ^{P=i} also gives P.
    const char* open = encoding ? std::strchr(encoding, '{') : nullptr;
    if (!open) return copyInto(nameBuffer, "");
    ++open;
    return copyInto(nameBuffer, open, std::strcspn(open, "=}"));
}

char* ObjcVariableTypeName(const char* encoding) {
    if (!encoding) return nameBuffer;
    switch (VariableType(encoding)) {
    case ObjectDataType: return idName(encoding);
    // An array has no name of its own, so its encoding is the answer, cut where the array ends in
    // case more types follow.
    case ArrayDataType: return copyInto(nameBuffer, encoding, skipType(encoding) - encoding);
    case StructDataType: return StructName(encoding);
    default: return copyInto(nameBuffer, TypeVariableName(VariableType(encoding)));
    }
}

char* StructMembers(const char* encoding, DataType* type, const char** memberEncoding, int* position, int index) {
    const Member* found = nullptr;
    Member member{};
    int at = 0;
    int64_t total = walkStruct(encoding, [&](const Member& m) {
        // Members count from 0. The one wanted is copied out, since the walk's own record is gone
        // once it ends.
        if (at++ != index) return true;
        member = m;
        found = &member;
        return false;
    });
    // For an index outside the structure the name is null and position receives the total size in
    // bits, while type stays untouched. An unnamed member differs from this by answering an empty
    // text.
    if (!found) {
        if (memberEncoding) *memberEncoding = nullptr;
        if (position) *position = clampBits(total);
        return nullptr;
    }
    if (type) *type = VariableType(member.type);
    // Points into the caller's encoding, so it runs on past this member and lasts only as long as
    // that text.
    if (memberEncoding) *memberEncoding = member.type;
    if (position) *position = clampBits(member.position);
    return copyInto(nameBuffer, member.name, member.nameLength);
}

// [SECTION] Variables of objects -------------------------------------------------------------

namespace {

// The variable named name along object's class chain and its address; none when not found.
Ivar findVariable(id object, const char* name, unsigned char** address) {
    void* at = nullptr;
    Ivar v = object_getInstanceVariable(object, name, &at);
    *address = static_cast<unsigned char*>(at);
    return v;
}

char* format(const char* conversion, auto value) {
    std::snprintf(valueBuffer, resultBufferSize, conversion, value);
    return valueBuffer;
}

}  // namespace

ptrdiff_t VariablePosition(Class cls, const char* name) {
    Ivar v = class_getInstanceVariable(cls, name);
    // The offset is in bytes, unlike the positions of structure members. Not found also gives 0,
    // which cannot be told from a variable at the start of the object.
    return v ? v->offset : 0;
}

void* StructureVarMem(id object, const char* name) {
    unsigned char* at;
    // The address lies inside the object and ends with it.
    return findVariable(object, name, &at) ? at : nullptr;
}

id StructureVarid(id object, const char* name) {
    unsigned char* at;
    Ivar v = findVariable(object, name, &at);
    // A variable narrower than a pointer cannot hold one; reading a word from it could run past
    // the object.
    if (!v || ObjcTypeSize(v->type.c_str()) < pointerBits) return nullptr;
    return load<id>(at);
}

char* StructureProber(id object, const char* name) {
    unsigned char* at;
    Ivar v = findVariable(object, name, &at);
    return v ? kaleon::ProbeValue(v->type.c_str(), at) : nullptr;
}

void StructureWriter(id object, const char* name, const char* text) {
    unsigned char* at;
    if (Ivar v = findVariable(object, name, &at)) kaleon::WriteValue(v->type.c_str(), at, text);
}

namespace kaleon {

char* ProbeValue(const char* encoding, const void* address) {
    if (!encoding || !address) return nullptr;
    const auto* at = static_cast<const unsigned char*>(address);
    const DataTypeInfo& info = dataTypeInfo(VariableType(encoding));
    // For a fixed row the format is itself the whole text, and the variable is not read.
    if (info.fixed) return copyInto(valueBuffer, info.format);
    // The casts decide which type reaches snprintf, so a conversion changed in the table needs a
    // matching cast here.
    switch (info.type) {
    case CharDataType: return format(info.format, static_cast<int>(load<char>(at)));
    case UnsignedCharDataType: return format(info.format, static_cast<int>(load<unsigned char>(at)));
    case ShortDataType:
    case UnsignedShortDataType: return format(info.format, static_cast<short>(load<int16_t>(at)));
    case IntDataType:
    case UnsignedIntDataType: return format(info.format, static_cast<int>(load<int32_t>(at)));
    case LongDataType:
    // The encodings l and L stand for 32 bits even where the platform's long has 64, so four bytes
    // are read and then widened. WriteValue stores four as well.
    case UnsignedLongDataType: return format(info.format, static_cast<long>(load<int32_t>(at)));
    case LongLongDataType:
    case UnsignedLongLongDataType: return format(info.format, static_cast<long long>(load<int64_t>(at)));
    case FloatDataType: return format(info.format, static_cast<double>(load<float>(at)));
    case DoubleDataType: return format(info.format, load<double>(at));
    case ObjectDataType:
    case ClassDataType:
    case PointerDataType: return format(info.format, static_cast<unsigned long>(load<uintptr_t>(at)));
    case SelectorDataType: return format(info.format, static_cast<long>(load<intptr_t>(at)));
    case BoolDataType: return format(info.format, static_cast<int>(load<unsigned char>(at)));
    case StringDataType: {
        const char* text = load<const char*>(at);
        if (!text) return copyInto(valueBuffer, "");
        // Scans no further than the buffer can hold, however long the string is.
        return copyInto(valueBuffer, text, strnlen(text, resultBufferSize - 1));
    }
    case ArrayDataType: {
        // An array is shown as text up to its first zero byte. The scan also stops at the array's
        // own end, so a [4c] filled with four letters and no terminator does not run into the next
        // variable.
        size_t bytes = static_cast<size_t>(ArraySize(encoding)) / 8;
        const char* text = reinterpret_cast<const char*>(at);
        return copyInto(valueBuffer, text, strnlen(text, bytes < resultBufferSize ? bytes : resultBufferSize - 1));
    }
    default: return copyInto(valueBuffer, dataTypeInfo(UnknownDataType).format);
    }
}

void WriteValue(const char* encoding, void* address, const char* text) {
    if (!encoding || !address || !text) return;
    auto* at = static_cast<unsigned char*>(address);
    // Integers convert to 64 bits; the variable keeps the low bits that fit its width.
    auto asSigned = [&] { return static_cast<uint64_t>(std::strtoll(text, nullptr, 10)); };
    auto asUnsigned = [&] { return static_cast<uint64_t>(std::strtoull(text, nullptr, 10)); };
    switch (VariableType(encoding)) {
    // An unknown type is written as a single byte, the same as a char.
    case UnknownDataType:
    case CharDataType: store(at, static_cast<uint8_t>(asSigned())); break;
    case UnsignedCharDataType: store(at, static_cast<uint8_t>(asUnsigned())); break;
    case ShortDataType: store(at, static_cast<uint16_t>(asSigned())); break;
    case UnsignedShortDataType: store(at, static_cast<uint16_t>(asUnsigned())); break;
    case IntDataType:
    case UnsignedIntDataType:
    case LongDataType: store(at, static_cast<uint32_t>(asSigned())); break;
    case UnsignedLongDataType: store(at, static_cast<uint32_t>(asUnsigned())); break;
    case LongLongDataType: store(at, asSigned()); break;
    case UnsignedLongLongDataType: store(at, asUnsigned()); break;
    case FloatDataType: store(at, std::strtof(text, nullptr)); break;
    case DoubleDataType: store(at, std::strtod(text, nullptr)); break;
    // Tests the number before narrowing it, so 256 is stored as 1 although its low byte is 0.
    case BoolDataType: store(at, static_cast<uint8_t>(asSigned() != 0)); break;
    case ArrayDataType: {
        size_t bytes = static_cast<size_t>(ArraySize(encoding)) / 8;
        // Without this test, bytes - 1 would wrap around to a huge length for an empty array.
        if (bytes == 0) break;
        // One byte is kept for the terminator: in a [4c], hello becomes hel and a zero. Bytes
        // after the terminator keep their old contents.
        size_t length = strnlen(text, bytes - 1);
        std::memcpy(at, text, length);
        at[length] = 0;
        break;
    }
    default: break;  // void, objects, classes, selectors, strings, pointers, structures, unions
    }
}

}  // namespace kaleon

void StructureWriterid(id object, const char* name, id value) {
    unsigned char* at;
    Ivar v = findVariable(object, name, &at);
    // Stores only into variables encoded as plain pointers; others, including objects encoded with
    // @, stay as they are. The value is written as it is, without a retain, so the caller has to
    // keep it alive.
    if (v && VariableType(v->type.c_str()) == PointerDataType) store(at, value);
}
