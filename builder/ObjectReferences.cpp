#include "ObjectReferences.h"

#include "MessageLine.h"

#include <kaleon/runtime/Structure.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace builder {

namespace {

// Values an object variable may hold that are no objects: none and the capsule markers.
bool isObjectValue(id value) { return reinterpret_cast<uintptr_t>(value) > 2; }

// Calls f with every object held in an object variable of object, over its whole class chain.
template <class F>
void forEachHeld(id object, F f) {
    for (Class k = object ? object->isa : nullptr; k; k = class_getSuperclass(k))
        for (Ivar v : k->ivars)
            if (!v->type.empty() && v->type[0] == '@') {
                id held = kaleon::load<id>(reinterpret_cast<unsigned char*>(object) + v->offset);
                if (isObjectValue(held)) f(held);
            }
}

// Whether target can be reached from start through object variables (start itself included).
// A walk with a visited set: scenes are large and full of back-references.
bool reaches(id start, id target) {
    std::unordered_set<id> seen{start};
    std::vector<id> pending{start};
    while (!pending.empty()) {
        id at = pending.back();
        pending.pop_back();
        if (at == target) return true;
        forEachHeld(at, [&](id held) {
            if (seen.insert(held).second) pending.push_back(held);
        });
    }
    return false;
}

// The references kept for variables their holders do not own, by the construct that holds them.
std::unordered_multimap<Construct*, id>& kept() {
    static auto* references = new std::unordered_multimap<Construct*, id>;  // lives as long as the process
    return *references;
}

// Gives back one reference kept for keeper to object, if there is one.
void giveBack(Construct* keeper, id object) {
    auto [first, last] = kept().equal_range(keeper);
    for (auto at = first; at != last; ++at)
        if (at->second == object) {
            kept().erase(at);
            send(object, release_);
            return;
        }
}

// The address text names: hexadecimal digits, "0x" in front or not; false for anything else.
bool parseAddress(const char* text, uintptr_t& address) {
    if (!text) return false;
    while (*text == ' ') ++text;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    if (!*text) return false;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 16);
    while (*end == ' ') ++end;
    if (*end || text[0] == '-' || text[0] == '+') return false;
    address = static_cast<uintptr_t>(value);
    return true;
}

}  // namespace

bool ReachableFromWorld(id object) {
    return isObjectValue(object) && world && reaches(static_cast<id>(world), object);
}

namespace {

std::string storeReference(id holder, Construct* keeper, const RowSlot& slot, const char* text) {
    if (!holder || !slot.address || slot.encoding.empty() || slot.encoding[0] != '@') return "not an object variable";
    uintptr_t address = 0;
    if (!parseAddress(text, address)) return "not an address";
    id named = reinterpret_cast<id>(address);
    if (!ReachableFromWorld(named)) return "no live object of the scene has that address";
    // The declared class: @"Name" holds a Name or a subclass; a bare @ holds any object.
    const char* declared = idName(slot.encoding.c_str());
    std::string className = declared ? declared : "id";
    if (className != "id") {
        className.pop_back();  // the "*"
        Class wanted = objc_getClass(className.c_str());
        if (!wanted || !send(named, isKindOfClass_, wanted)) return "not a " + className;
    }
    // Only constructs: one stays a whole object when it leaves the scene (detached, drawn by no
    // one), so a behavior that goes on sending it messages harms nothing. A behavior, clamp or
    // other helper taken from its owner would go on acting for an owner that may be gone.
    if (!send(named, isKindOfClass_, kaleon::classOf<Construct>())) return "only constructs of the scene can be named";
    // A chain through this variable must not come back to the holder (next = self, ...).
    ptrdiff_t offset = slot.address - reinterpret_cast<unsigned char*>(holder);
    Class declaring = nullptr;  // the class that declares the variable: the chain goes on through its kind
    bool owned = false;         // whether the holder releases what the variable holds
    for (Class k = holder->isa; k && !declaring; k = class_getSuperclass(k))
        for (Ivar v : k->ivars)
            if (v->offset == offset && !v->type.empty() && v->type[0] == '@') {
                declaring = k;
                owned = kaleon::isOwned(v->role);
            }
    std::unordered_set<id> chain;
    for (id at = named; isObjectValue(at) && chain.insert(at).second;) {
        if (at == holder) return "the chain through this variable would come back to the object edited";
        if (!declaring || !send(at, isKindOfClass_, declaring)) break;
        at = kaleon::load<id>(reinterpret_cast<unsigned char*>(at) + offset);
    }
    id old = kaleon::load<id>(slot.address);
    if (old == named) return "";
    send(named, retain_);
    kaleon::store(slot.address, named);
    if (owned) {
        if (isObjectValue(old)) send(old, release_);  // the holder's reference to what it held before
    } else {
        kept().emplace(keeper, named);
        if (isObjectValue(old)) giveBack(keeper, old);
    }
    return "";
}

}  // namespace

std::string WriteObjectReference(id holder, Construct* keeper, const RowSlot& slot, const char* text) {
    std::string why = storeReference(holder, keeper, slot, text);
    if (!why.empty()) Message(true, std::string("refused \"") + (text ? text : "") + "\": " + why);
    return why;
}

void ReleaseReferencesKeptFor(Construct* holder) {
    if (kept().empty()) return;  // the common case: every construct that goes away asks
    auto [first, last] = kept().equal_range(holder);
    std::vector<id> objects;
    for (auto at = first; at != last; ++at) objects.push_back(at->second);
    kept().erase(holder);
    for (id object : objects) send(object, release_);
}

void ReleaseAllKeptReferences() {
    std::vector<id> objects;
    for (const auto& [holder, object] : kept()) objects.push_back(object);
    kept().clear();
    for (id object : objects) send(object, release_);
}

}  // namespace builder
