// Decoded trees are checked before anyone sees them. An archive is outside input: whatever links it
// holds, the constructs and behaviors one decode gives form a forest of owned children whose back
// links match, with lists that end.
//
// Ownership is the truth: a construct is owned by the parent whose child list holds it, or by the
// construct that encapsulates it (its parent, holding it in one of its own object variables, with
// CapsuleRoot as its root). From that:
//   - refused (one line, the decode answers none): a construct in two child lists or a sibling
//     list that loops; constructs that own each other in a loop; a sibling on a construct that is
//     in no child list; a link to a construct this decode did not make; a behavior in two lists or
//     a behavior list that loops; a behavior whose passive is another construct than the one
//     listing it.
//   - rebuilt: parent links (the owner, or none) and root links (CapsuleRoot for an encapsulated
//     construct, CapsuleInteriorRoot inside one, otherwise the top of the tree or none as the
//     archive had it), so that no back link names an object the tree does not hold.
// A refused archive's objects are cut apart (their tree links emptied, the references the decoding
// made released), so that the unarchiver frees each alone.
#include <kaleon/archive/StructureArchive.h>

#include <kaleon/runtime/Structure.h>

#include "foundation/PointerMap.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t none = kaleon::AddressNumbers::none;

template <class T>
T* as(id object) {
    Class wanted = kaleon::classOf<T>();
    for (Class c = object ? object->isa : nullptr; c; c = c->superclass)
        if (c == wanted) return static_cast<T*>(object);
    return nullptr;
}

// Whether holder keeps part in one of its own owned object variables (those of its classes below
// Construct: Construct's own are the tree links).
bool holds(Construct* holder, Construct* part) {
    Class base = kaleon::classOf<Construct>();
    for (Class c = holder->isa; c && c != base; c = c->superclass)
        for (Ivar v : c->ivars)
            if (kaleon::isOwned(v->role) && VariableType(v->type.c_str()) == ObjectDataType &&
                *reinterpret_cast<id*>(reinterpret_cast<unsigned char*>(holder) + v->offset) == part)
                return true;
    return false;
}

// Calls visit(slot) for every variable of object's classes marked with role (the next link of a
// list, or the head of one).
template <class Visit>
void forLinks(id object, kaleon::VariableRole role, Visit visit) {
    for (Class c = object->isa; c; c = c->superclass)
        for (Ivar v : c->ivars)
            if (v->role == role && VariableType(v->type.c_str()) == ObjectDataType)
                visit(*reinterpret_cast<id*>(reinterpret_cast<unsigned char*>(object) + v->offset));
}

// A number for every object the checks meet: a decoded object is numbered by its first place in
// the decoded list, the others that links name after them. What the checks learn of an object is
// kept by its number in one flat list, so that a decode of many objects walks memory in order
// instead of looking addresses up in several tables too large for the caches.
class Numbering {
public:
    explicit Numbering(const std::vector<id>& decoded) : decoded_(decoded) {
        auto addressOf = [this](uint32_t n) { return object(n); };
        table_.reserve(decoded.size(), addressOf);
        for (size_t i = 0; i < decoded.size(); ++i) {
            auto number = static_cast<uint32_t>(i);
            uint32_t first = table_.find(decoded[i], addressOf);
            if (first == none) table_.add(decoded[i], number, addressOf);
            else if (at_.empty()) {
                at_.resize(decoded.size());
                for (uint32_t j = 0; j < number; ++j) at_[j] = j;
            }
            if (!at_.empty()) at_[i] = first == none ? number : first;
        }
    }

    // The number of object; none when it has none (and for none).
    uint32_t find(const void* object) const {
        return table_.find(object, [this](uint32_t n) { return this->object(n); });
    }
    // The number of object (not none), numbered now when it is met for the first time.
    uint32_t meet(id object) {
        uint32_t number = find(object);
        if (number != none) return number;
        number = static_cast<uint32_t>(size());
        others_.push_back(object);
        table_.add(object, number, [this](uint32_t n) { return this->object(n); });
        return number;
    }
    // The number of the object at place i of the decoded list.
    uint32_t at(size_t i) const { return at_.empty() ? static_cast<uint32_t>(i) : at_[i]; }
    id object(uint32_t number) const {
        return number < decoded_.size() ? decoded_[number] : others_[number - decoded_.size()];
    }
    bool decoded(uint32_t number) const { return number < decoded_.size(); }
    size_t size() const { return decoded_.size() + others_.size(); }

private:
    const std::vector<id>& decoded_;
    std::vector<id> others_;
    std::vector<uint32_t> at_;  // by place in the decoded list, when it holds an object twice
    kaleon::AddressNumbers table_;
};

// Where an object stands in a walk along links: not reached, on the walk being taken, or reached
// by a walk that ended.
enum Walk : uint8_t { NotWalked, OnWalk, Walked };

struct Forest {
    // What the checks learn of one object.
    struct Node {
        uint32_t owner = none;   // none: a top
        uint32_t top = none;     // a plain construct: the top of its tree
        uint32_t before = none;  // a list element: the object whose head or next it is
        bool encapsulated = false, interior = false, listed = false;
        Walk owners = NotWalked, behaviorList = NotWalked, list = NotWalked;
    };

    const std::vector<id>& objects;
    Numbering numbers;
    std::vector<Node> nodes;           // by number
    std::vector<uint32_t> constructs;  // numbers, in the decoded list's order
    std::vector<uint32_t> behaviors;
    std::string why;

    explicit Forest(const std::vector<id>& decoded) : objects(decoded), numbers(decoded), nodes(decoded.size()) {
        for (size_t i = 0; i < objects.size(); ++i) {
            if (as<Construct>(objects[i])) constructs.push_back(numbers.at(i));
            else if (as<Behavior>(objects[i])) behaviors.push_back(numbers.at(i));
        }
    }

    bool refuse(std::string text) {
        why = std::move(text);
        return false;
    }
    Construct* construct(uint32_t number) const { return static_cast<Construct*>(numbers.object(number)); }
    uint32_t meet(id object) {
        uint32_t number = numbers.meet(object);
        if (number >= nodes.size()) nodes.resize(number + 1);
        return number;
    }

    bool findOwners() {
        for (uint32_t pn : constructs) {
            Construct* p = construct(pn);
            for (Construct* c = p->childConstruct; c; c = c->siblingConstruct) {
                // A child its parent's coder added while decoding is the program's; any other
                // construct this decode did not make is not the archive's to list.
                uint32_t cn = numbers.find(c);
                if (cn == none || !numbers.decoded(cn)) {
                    if (c->parentConstruct != p)
                        return refuse(std::string("a child of a ") + class_getName(p->isa) + " is not one of the archive's constructs");
                    cn = meet(c);
                }
                if (nodes[cn].owner != none)
                    return refuse(std::string("a ") + class_getName(c->isa) + " is listed twice among children (a sibling list loops, or two parents hold it)");
                nodes[cn].owner = pn;
            }
        }
        for (uint32_t kn : constructs) {
            if (nodes[kn].owner != none) continue;
            Construct* k = construct(kn);
            if (k->siblingConstruct)
                return refuse(std::string("a ") + class_getName(k->isa) + " that is nobody's child has a sibling");
            Construct* p = k->parentConstruct;
            if (k->rootConstruct != CapsuleRoot || !p || kaleon::isCapsuleMarker(p)) continue;
            uint32_t pn = numbers.find(p);
            if (pn != none && numbers.decoded(pn) && holds(p, k)) {
                nodes[kn].owner = pn;
                nodes[kn].encapsulated = true;
            }
        }
        return true;
    }

    // Owners form no loop: each construct's chain of owners ends at a top.
    bool noOwnerLoops() {
        std::vector<uint32_t> path;
        for (uint32_t start : constructs) {
            for (uint32_t k = start; k != none && nodes[k].owners == NotWalked;) {
                nodes[k].owners = OnWalk;
                path.push_back(k);
                k = nodes[k].owner;
                if (k != none && nodes[k].owners == OnWalk)
                    return refuse(std::string("constructs own each other in a loop (at a ") + class_getName(construct(k)->isa) + ")");
            }
            for (uint32_t k : path) nodes[k].owners = Walked;
            path.clear();
        }
        return true;
    }

    bool behaviorsSound() {
        for (uint32_t kn : constructs) {
            Construct* k = construct(kn);
            for (Behavior* b = k->behaviors; b; b = b->next) {
                uint32_t bn = numbers.find(b);
                if (bn == none || !numbers.decoded(bn)) {
                    if (b->passive != k)
                        return refuse(std::string("a behavior of a ") + class_getName(k->isa) + " is not one of the archive's behaviors");
                    bn = meet(b);
                }
                if (nodes[bn].listed)
                    return refuse(std::string("a ") + class_getName(b->isa) + " is listed twice among behaviors (a behavior list loops, or two constructs hold it)");
                nodes[bn].listed = true;
                if (b->passive && b->passive != k)  // a behavior that keeps no passive names none
                    return refuse(std::string("a ") + class_getName(b->isa) + " names another construct than the one listing it");
            }
        }
        // A list of its own, held by something else, must end; a walk stops where an earlier
        // one found the end, so that a long list is walked once, not once from each element.
        std::vector<uint32_t> walk;
        for (uint32_t bn : behaviors) {
            if (nodes[bn].listed) continue;
            auto* b = static_cast<Behavior*>(numbers.object(bn));
            if (b->passive) return refuse(std::string("a ") + class_getName(b->isa) + " names a construct that does not list it");
            for (Behavior* x = b; x;) {
                uint32_t xn = meet(x);
                if (nodes[xn].behaviorList == Walked) break;
                if (nodes[xn].behaviorList == OnWalk) return refuse("a behavior list loops");
                nodes[xn].behaviorList = OnWalk;
                walk.push_back(xn);
                x = x->next;
            }
            for (uint32_t xn : walk) nodes[xn].behaviorList = Walked;
            walk.clear();
        }
        return true;
    }

    // Every list of the decoded objects ends, and no element belongs to two lists: each is the
    // next of one element at most, and following them back never comes round.
    bool listsEnd() {
        // Per class, where its objects hold list links (found once: the objects are mostly of a few classes).
        kaleon::PointerMap<size_t> linksOfClass;
        std::vector<std::vector<ptrdiff_t>> links;
        for (size_t i = 0; i < objects.size(); ++i) {
            id o = objects[i];
            auto [at, added] = linksOfClass.emplace(o->isa, links.size());
            if (added) {
                std::vector<ptrdiff_t>& offsets = links.emplace_back();
                for (auto role : {kaleon::VariableRole::Chain, kaleon::VariableRole::ListHead})
                    forLinks(o, role, [&](id& slot) { offsets.push_back(reinterpret_cast<unsigned char*>(&slot) - reinterpret_cast<unsigned char*>(o)); });
            }
            uint32_t on = numbers.at(i);
            bool shared = false;
            for (ptrdiff_t offset : links[*at]) {
                id next = *reinterpret_cast<id*>(reinterpret_cast<unsigned char*>(o) + offset);
                if (!next) continue;
                uint32_t nn = meet(next);
                if (nodes[nn].before != none) shared = true;
                else nodes[nn].before = on;
            }
            if (shared) return refuse(std::string("an element of a list held by a ") + class_getName(o->isa) + " is the head or next of two");
        }
        std::vector<uint32_t> walk;
        for (size_t i = 0; i < objects.size(); ++i) {
            for (uint32_t x = numbers.at(i); x != none && nodes[x].list == NotWalked;) {
                nodes[x].list = OnWalk;
                walk.push_back(x);
                x = nodes[x].before;
                if (x != none && nodes[x].list == OnWalk)
                    return refuse(std::string("a list of ") + class_getName(numbers.object(x)->isa) + " objects loops");
            }
            for (uint32_t x : walk) nodes[x].list = Walked;
            walk.clear();
        }
        return true;
    }

    // Parent and root links from ownership, owners before what they own.
    void rebuildLinks() {
        std::vector<uint32_t> path;
        for (uint32_t start : constructs) {
            for (uint32_t k = start; k != none && nodes[k].top == none && !nodes[k].interior; k = nodes[k].owner)
                path.push_back(k);
            for (auto at = path.rbegin(); at != path.rend(); ++at) {
                uint32_t kn = *at;
                Construct* k = construct(kn);
                uint32_t pn = nodes[kn].owner;
                Construct* root = k->rootConstruct;
                k->parentConstruct = pn == none ? nullptr : construct(pn);
                if (pn == none) {
                    nodes[kn].top = kn;
                    k->rootConstruct = root == k ? k : nullptr;
                } else if (nodes[kn].encapsulated) {
                    nodes[kn].interior = true;
                    k->rootConstruct = CapsuleRoot;
                } else if (nodes[pn].interior) {
                    nodes[kn].interior = true;
                    k->rootConstruct = root ? CapsuleInteriorRoot : nullptr;
                } else {
                    nodes[kn].top = nodes[pn].top;
                    k->rootConstruct = root ? construct(nodes[pn].top) : nullptr;
                }
            }
            path.clear();
        }
    }
};

bool checkTrees(const std::vector<id>& objects, std::string& why) {
    Forest forest(objects);
    if (!forest.findOwners() || !forest.noOwnerLoops() || !forest.behaviorsSound() || !forest.listsEnd()) {
        why = forest.why;
        return false;
    }
    forest.rebuildLinks();
    return true;
}

// Empties a link that holds a reference (every object link the decoding filled but one to the
// holder itself), releasing it.
template <class T>
void drop(id holder, T*& link) {
    T* value = link;
    link = nullptr;
    if (value && static_cast<id>(value) != holder) send(value, release_);
}

void cutApart(const std::vector<id>& objects) {
    for (id o : objects) {
        if (auto* c = as<Construct>(o)) {
            drop(c, c->childConstruct);
            drop(c, c->siblingConstruct);
            drop(c, c->behaviors);
            c->parentConstruct = nullptr;
            c->rootConstruct = nullptr;
        } else if (auto* b = as<Behavior>(o)) {
            drop(b, b->next);
            b->passive = nullptr;
        }
        forLinks(o, kaleon::VariableRole::Chain, [o](id& next) { drop(o, next); });
        kaleon::cutGenericObjectVariables(o);
    }
}

struct RegisterTreeChecks {
    RegisterTreeChecks() { kaleon::AddDecodedGraphHook({checkTrees, cutApart}); }
} registerTreeChecks;

}  // namespace
