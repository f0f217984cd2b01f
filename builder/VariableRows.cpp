/*
 * Turns the variables of an object into rows of cells and turns a row's name and offset back into
 * the bytes it shows. Building walks the type encoding of each variable, splits arrays and
 * structures into several rows, and hands finished cells to the caller's add. Editing goes the
 * other way: FindRowSlot repeats the same offset arithmetic to find a slot, and the write
 * functions store into it. The two directions share no table, so a change to how rows are named or
 * placed must be made in both. Sizes and member positions are in bits, offsets in bytes.
 */
#include "VariableRows.h"

#include "Builder.h"

#include <kaleon/runtime/Structure.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace builder {

namespace {

// Turns a null C string into an empty one, since a std::string must not be built from null.
std::string text(const char* s) { return s ? s : ""; }

std::string number(long n) { return std::to_string(n); }

Construct* label(const std::string& s) {
    Construct* l = Make("Label");
    send(l, setasciistring_, s.c_str());
    return l;
}

// The text goes in before the callback is attached, so filling the box cannot reach target as if
// it were an edit.
Construct* valueBox(const std::string& s, id target, SEL callback) {
    Construct* box = Make("TextBox");
    SetCaptionText(box, s.c_str());
    send(box, setCallbackObject_, target);
    send(box, setCallback_, callback);
    return box;
}

// The variable is looked up by name at run time; when the object has none of that name, nothing is
// written.
void setFloat(id object, const char* name, float value) {
    if (void* at = StructureVarMem(object, name)) kaleon::store(static_cast<unsigned char*>(at), value);
}

// A colour picker showing the four floats at rgba. It keeps no address into the object: after
// showing them it is unbound again, and its callback writes the colour into the object selected
// at that moment, found by the row (an object that went meanwhile is never written to).
Construct* colorPicker(float* rgba, float swatch, Inspecting kind, const RowCallbacks& callbacks) {
    Construct* picker = Make("ColorPicker");
    send(picker, Organize_);
    send(picker, valcolorv_, rgba);
    send(picker, valcolorv_, static_cast<float*>(nullptr));
    setFloat(picker, "swatchWidth", swatch);
    setFloat(picker, "swatchHeight", swatch);
    send(picker, kind == Inspecting::Construct ? makeshrunk_ : shrink_);
    send(picker, setCallbackObject_, callbacks.target);
    send(picker, setCallback_, callbacks.updateColor);
    return picker;
}

// The kind is tested first, so that StructName is asked only about a structure.
bool isGLcolor(const char* encoding) {
    return VariableType(encoding) == StructDataType && std::strcmp(StructName(encoding), "GLcolor") == 0;
}

// The encoding of the one type starting at p, as a string of its own (member and element types
// sit inside a longer encoding).
std::string typeAt(const char* p) { return std::string(p, kaleon::skipType(p)); }

// Copies the converted text into a string of its own, with a null answer becoming "".
std::string probe(const std::string& encoding, const unsigned char* at) {
    return text(kaleon::ProbeValue(encoding.c_str(), at));
}

std::string className(const unsigned char* at) {
    Class c = kaleon::load<Class>(at);
    return c ? class_getName(c) : "";
}

// The value cell of an object (a variable or a structure member) declared as encoding.
Construct* objectCell(const std::string& encoding, const unsigned char* at, Inspecting kind,
                      const RowCallbacks& callbacks) {
    if (kind == Inspecting::Behavior) return valueBox(probe(encoding, at), callbacks.target, callbacks.update);
    // The declared type decides whether the construct inspector offers an editable box, but the
    // object actually held is asked for its class before its characters are read. One that is no
    // NSString shows an empty box.
    if (text(idName(encoding.c_str())) == "NSMutableString*") {
        id string = kaleon::load<id>(at);
        const char* chars = send(string, isKindOfClass_, kaleon::classOf<NSString>())
                                ? send(static_cast<NSString*>(string), UTF8String_)
                                : nullptr;
        return valueBox(text(chars), callbacks.target, callbacks.updateString);
    }
    return label("0x" + probe(encoding, at));
}

// A row before its texts become labels. The size is in bits but the offset is in bytes from the
// start of the object, not of the variable.
struct Row {
    std::string name, type;
    long bits, offset;
    Construct* value;
};

void arrayRows(Ivar v, unsigned char* at, Inspecting kind, const RowCallbacks& cb, std::vector<Row>& rows) {
    const char* encoding = v->type.c_str();
    int elementAt = 0;
    int count = ArrayDimensions(encoding, &elementAt);
    std::string element = typeAt(encoding + elementAt);
    DataType type = VariableType(element.c_str());
    // The construct inspector shows a char array as one text: sixteen chars make a single
    // "char[16]" row of 128 bits with the variable's plain name. The return keeps its elements
    // from being listed as well.
    if (type == CharDataType && kind == Inspecting::Construct) {
        char name[32];
        std::snprintf(name, sizeof name, "char[%d]", count);
        rows.push_back({v->name, name, ObjcTypeSize(encoding), long(v->offset),
                        valueBox(probe(v->type, at), cb.target, cb.update)});
        return;
    }
    std::string typeName = text(ObjcVariableTypeName(element.c_str()));
    long bits = ObjcTypeSize(element.c_str());
    for (int i = 0; i < count; ++i) {
        // Element sizes are in bits, hence the division by 8. For 32-bit elements in an array at
        // offset 16, the rows are [0] at 16, [1] at 20 and [2] at 24.
        long offset = v->offset + bits * i / 8;
        unsigned char* e = at + bits * i / 8;
        bool asText = kind == Inspecting::Behavior;
        Construct* cell;
        switch (type) {
        case PointerDataType: cell = asText ? valueBox(probe(element, e), cb.target, cb.update) : label("0x" + probe(element, e)); break;
        case ArrayDataType:
            std::printf("should never get here\n");
            cell = label("array");
            break;
        case StructDataType:
            cell = isGLcolor(element.c_str()) ? colorPicker(reinterpret_cast<float*>(e), 16.0f, kind, cb) : label("struct");
            break;
        case ClassDataType: cell = asText ? valueBox(probe(element, e), cb.target, cb.update) : label(className(e)); break;
        default: cell = valueBox(probe(element, e), cb.target, cb.update);
        }
        rows.push_back({v->name + "[" + std::to_string(i) + "]", typeName, bits, offset, cell});
    }
}

void structRows(Ivar v, unsigned char* at, Inspecting kind, const RowCallbacks& cb, std::vector<Row>& rows) {
    const char* encoding = v->type.c_str();
    // There is no member count to loop to: StructMembers answers a null name past the last member,
    // and that ends the walk.
    for (int k = 0;; ++k) {
        DataType type = UnknownDataType;
        const char* memberType = nullptr;
        int position = 0;
        const char* name = StructMembers(encoding, &type, &memberType, &position, k);
        if (!name) break;
        std::string memberName = name;  // the name buffer is shared
        std::string member = typeAt(memberType);
        // The position counts bits from the start of the structure. In a structure at offset 24, a
        // member at bit 64 is read 8 bytes in, and its row carries offset 32.
        unsigned char* m = at + position / 8;
        Construct* cell;
        switch (type) {
        // Nesting stops here: an array or structure inside a structure gets a plain label and is
        // not opened into rows of its own.
        case ArrayDataType: cell = label("array"); break;
        case StructDataType: cell = label("struct"); break;
        case ObjectDataType: cell = objectCell(member, m, kind, cb); break;
        default: cell = valueBox(probe(member, m), cb.target, cb.update);
        }
        rows.push_back({memberName, TypeVariableName(type), TypeSize(type, member.c_str()), v->offset + position / 8, cell});
    }
}

}  // namespace

void AddVariableRows(id object, Class cls, Inspecting kind, const RowCallbacks& cb,
                     const std::function<void(const RowCells&)>& add) {
    if (!object || !cls) return;
    auto* base = reinterpret_cast<unsigned char*>(object);
    bool asText = kind == Inspecting::Behavior;
    for (Ivar v : cls->ivars) {
        const char* encoding = v->type.c_str();
        unsigned char* at = base + v->offset;
        // One variable can give several rows, or none for an array of no elements, so they are
        // gathered first and passed to add in order.
        std::vector<Row> rows;
        DataType type = VariableType(encoding);
        std::string typeName = text(ObjcVariableTypeName(encoding));
        long bits = ObjcTypeSize(encoding);
        // The order of the tests matters. A GLcolor is also a structure, so it must be caught
        // before structRows would split it into members. Classes and pointers become labels only
        // in the construct inspector; for a behavior they fall through to the last branch and get
        // a text box.
        if (type == ArrayDataType) arrayRows(v, at, kind, cb, rows);
        // A GLcolor's size reads in bits like every other row's: 128.
        else if (isGLcolor(encoding))
            rows.push_back({v->name, "GLcolor", bits, long(v->offset), colorPicker(reinterpret_cast<float*>(at), 12.0f, kind, cb)});
        else if (type == StructDataType) structRows(v, at, kind, cb, rows);
        else if (type == ObjectDataType) rows.push_back({v->name, typeName, bits, long(v->offset), objectCell(v->type, at, kind, cb)});
        else if (type == ClassDataType && !asText) rows.push_back({v->name, typeName, bits, long(v->offset), label(className(at))});
        else if (type == PointerDataType && !asText)
            rows.push_back({v->name, typeName, bits, long(v->offset), label("0x" + probe(v->type, at))});
        else rows.push_back({v->name, typeName, bits, long(v->offset), valueBox(probe(v->type, at), cb.target, cb.update)});
        for (const Row& r : rows) add({{label(r.name), label(r.type), label(number(r.bits)), label(number(r.offset)), r.value}});
    }
}

// Tries each variable as a whole, then as an array, then as a structure, from the object's class
// upward. Name and offset must both match, and slot is left untouched when nothing does.
bool FindRowSlot(id object, const std::string& name, long offset, RowSlot& slot) {
    if (!object) return false;
    auto* base = reinterpret_cast<unsigned char*>(object);
    for (Class k = object->isa; k; k = class_getSuperclass(k)) {
        for (Ivar v : k->ivars) {
            const char* encoding = v->type.c_str();
            // This also catches the single row of a char array, whose name has no index; the slot
            // then covers the whole array.
            if (v->name == name && v->offset == offset) {
                slot = {v->type, base + v->offset};
                return true;
            }
            DataType type = VariableType(encoding);
            // An element row: "name[i]" at the element's offset.
            if (type == ArrayDataType && name.size() > v->name.size() + 2 && name.compare(0, v->name.size(), v->name) == 0 &&
                name[v->name.size()] == '[' && name.back() == ']') {
                // Takes what stands between the brackets: for variable "pos" and row "pos[12]",
                // two characters from position 4, "12".
                std::string digits = name.substr(v->name.size() + 1, name.size() - v->name.size() - 2);
                // Signs, blanks and letters are refused, and nine digits at most always fit a
                // long. The search then goes on with the next variable.
                if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
                long i = std::atol(digits.c_str());
                int elementAt = 0;
                int count = ArrayDimensions(encoding, &elementAt);
                std::string element = typeAt(encoding + elementAt);
                long bits = ObjcTypeSize(element.c_str());
                // The index must lie inside the array and also lead to the row's offset: element 2
                // of 32-bit elements at offset 16 matches only 24.
                if (i < count && v->offset + bits * i / 8 == offset) {
                    slot = {element, base + v->offset + bits * i / 8};
                    return true;
                }
            }
            // A member row: the member's own name at its offset inside the structure.
            if (type == StructDataType && offset >= v->offset && offset < v->offset + StructSize(encoding) / 8) {
                // Reached only when the offset falls within the structure's bytes, so a member of
                // the same name in another structure is not taken for this one.
                for (int m = 0;; ++m) {
                    const char* memberType = nullptr;
                    int position = 0;
                    const char* memberName = StructMembers(encoding, nullptr, &memberType, &position, m);
                    if (!memberName) break;
                    if (name == memberName && v->offset + position / 8 == offset) {
                        // memberType points into the longer encoding of the structure, so the slot
                        // gets a copy of just this member's type.
                        slot = {typeAt(memberType), base + offset};
                        return true;
                    }
                }
            }
        }
    }
    return false;
}

std::string LabelText(Construct* l) { return text(send(l, asciistring_)); }

// An empty label gives -1, which no row carries as its offset, so a lookup with it finds nothing.
long LabelNumber(Construct* l) {
    std::string s = LabelText(l);
    return s.empty() ? -1 : std::strtol(s.c_str(), nullptr, 10);
}

bool WritePickedColor(const RowSlot& slot, Construct* picker) {
    // Everything is checked before the first store, so a false answer means that no component was
    // changed.
    if (!slot.address || !isGLcolor(slot.encoding.c_str()) || !picker) return false;
    // The order is the layout in memory: red at byte 0, green at 4, blue at 8 and alpha at 12.
    const char* controls[4] = {"Red", "Green", "Blue", "Alpha"};
    for (int i = 0; i < 4; ++i)
        kaleon::store(slot.address + i * sizeof(float), send(StructureVarid(picker, controls[i]), Value_));
    return true;
}

// The answer is read back from the object after the write, so it shows what is stored, which may
// differ from what was typed.
std::string WriteSlotText(const RowSlot& slot, const char* text) {
    kaleon::WriteValue(slot.encoding.c_str(), slot.address, text);
    return SlotText(slot);
}

// Uses the same conversion as the rows' text cells, so a refreshed value reads as it did when the
// row was built.
std::string SlotText(const RowSlot& slot) { return probe(slot.encoding, slot.address); }

}  // namespace builder
