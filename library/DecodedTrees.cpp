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
#include <kaleon/StructureArchive.h>

#include <kaleon/Structure.h>

#include "PointerMap.h"

#include <string>
#include <vector>

namespace {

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

struct Forest {
    kaleon::PointerMap<char> decoded;
    std::vector<Construct*> constructs;
    std::vector<Behavior*> behaviors;
    kaleon::PointerMap<Construct*> owner;  // absent: a top
    kaleon::PointerMap<char> encapsulated;
    std::string why;

    explicit Forest(const std::vector<id>& objects) : decoded(objects.size()) {
        for (id o : objects) {
            decoded.emplace(o, 1);
            if (auto* c = as<Construct>(o)) constructs.push_back(c);
            else if (auto* b = as<Behavior>(o)) behaviors.push_back(b);
        }
        owner.reserve(constructs.size());
    }

    bool refuse(std::string text) {
        why = std::move(text);
        return false;
    }
    bool mine(id o) const { return decoded.contains(o); }

    bool findOwners() {
        for (Construct* p : constructs) {
            for (Construct* c = p->childConstruct; c; c = c->siblingConstruct) {
                // A child its parent's coder added while decoding is the program's; any other
                // construct this decode did not make is not the archive's to list.
                if (!mine(c) && c->parentConstruct != p)
                    return refuse(std::string("a child of a ") + class_getName(p->isa) + " is not one of the archive's constructs");
                if (!owner.emplace(c, p).second)
                    return refuse(std::string("a ") + class_getName(c->isa) + " is listed twice among children (a sibling list loops, or two parents hold it)");
            }
        }
        for (Construct* k : constructs) {
            if (owner.contains(k)) continue;
            if (k->siblingConstruct)
                return refuse(std::string("a ") + class_getName(k->isa) + " that is nobody's child has a sibling");
            Construct* p = k->parentConstruct;
            if (k->rootConstruct == CapsuleRoot && p && !kaleon::isCapsuleMarker(p) && mine(p) && holds(p, k)) {
                owner.emplace(k, p);
                encapsulated.emplace(k, 1);
            }
        }
        return true;
    }

    // Owners form no loop: each construct's chain of owners ends at a top.
    bool noOwnerLoops() {
        kaleon::PointerMap<int> state(constructs.size());  // 1 on the path being walked, 2 done
        std::vector<Construct*> path;
        for (Construct* start : constructs) {
            for (Construct* k = start; k && !state.contains(k);) {
                state[k] = 1;
                path.push_back(k);
                Construct** up = owner.find(k);
                k = up ? *up : nullptr;
                if (k && state.contains(k) && state[k] == 1)
                    return refuse(std::string("constructs own each other in a loop (at a ") + class_getName(k->isa) + ")");
            }
            for (Construct* k : path) state[k] = 2;
            path.clear();
        }
        return true;
    }

    bool behaviorsSound() {
        kaleon::PointerMap<char> listed(behaviors.size());
        for (Construct* k : constructs)
            for (Behavior* b = k->behaviors; b; b = b->next) {
                if (!mine(b) && b->passive != k)
                    return refuse(std::string("a behavior of a ") + class_getName(k->isa) + " is not one of the archive's behaviors");
                if (!listed.emplace(b, 1).second)
                    return refuse(std::string("a ") + class_getName(b->isa) + " is listed twice among behaviors (a behavior list loops, or two constructs hold it)");
                if (b->passive && b->passive != k)  // a behavior that keeps no passive names none
                    return refuse(std::string("a ") + class_getName(b->isa) + " names another construct than the one listing it");
            }
        for (Behavior* b : behaviors) {
            if (listed.contains(b)) continue;
            if (b->passive) return refuse(std::string("a ") + class_getName(b->isa) + " names a construct that does not list it");
            // A list of its own, held by something else: it must end.
            kaleon::PointerMap<char> seen;
            for (Behavior* x = b; x; x = x->next)
                if (!seen.emplace(x, 1).second) return refuse("a behavior list loops");
        }
        return true;
    }

    // Parent and root links from ownership, owners before what they own.
    void rebuildLinks() {
        kaleon::PointerMap<Construct*> top(constructs.size());  // plain constructs: the top of their tree
        kaleon::PointerMap<char> interior;                      // inside an encapsulated construct
        std::vector<Construct*> path;
        for (Construct* start : constructs) {
            for (Construct* k = start; k && !top.contains(k) && !interior.contains(k);) {
                path.push_back(k);
                Construct** up = owner.find(k);
                k = up ? *up : nullptr;
            }
            for (auto at = path.rbegin(); at != path.rend(); ++at) {
                Construct* k = *at;
                Construct** up = owner.find(k);
                Construct* p = up ? *up : nullptr;
                Construct* root = k->rootConstruct;
                k->parentConstruct = p;
                if (!p) {
                    top[k] = k;
                    k->rootConstruct = root == k ? k : nullptr;
                } else if (encapsulated.contains(k)) {
                    interior.emplace(k, 1);
                    k->rootConstruct = CapsuleRoot;
                } else if (interior.contains(p)) {
                    interior.emplace(k, 1);
                    k->rootConstruct = root ? CapsuleInteriorRoot : nullptr;
                } else {
                    Construct* t = top[p];
                    top[k] = t;
                    k->rootConstruct = root ? top[p] : nullptr;
                }
            }
            path.clear();
        }
    }
};

// Calls visit(slot) for every variable of object's classes marked with role (the next link of a
// list, or the head of one).
template <class Visit>
void forLinks(id object, kaleon::VariableRole role, Visit visit) {
    for (Class c = object->isa; c; c = c->superclass)
        for (Ivar v : c->ivars)
            if (v->role == role && VariableType(v->type.c_str()) == ObjectDataType)
                visit(*reinterpret_cast<id*>(reinterpret_cast<unsigned char*>(object) + v->offset));
}

// Every list of the decoded objects ends, and no element belongs to two lists: each is the next
// of one element at most, and following them back never comes round.
bool listsEnd(const std::vector<id>& objects, std::string& why) {
    kaleon::PointerMap<id> before(objects.size());  // element -> the element whose next it is
    // Per class, where its objects hold list links (found once: the objects are mostly of a few classes).
    kaleon::PointerMap<size_t> linksOfClass;
    std::vector<std::vector<ptrdiff_t>> links;
    for (id o : objects) {
        auto [at, added] = linksOfClass.emplace(o->isa, links.size());
        if (added) {
            std::vector<ptrdiff_t>& offsets = links.emplace_back();
            for (auto role : {kaleon::VariableRole::Chain, kaleon::VariableRole::ListHead})
                forLinks(o, role, [&](id& slot) { offsets.push_back(reinterpret_cast<unsigned char*>(&slot) - reinterpret_cast<unsigned char*>(o)); });
        }
        bool shared = false;
        for (ptrdiff_t offset : links[*at]) {
            id next = *reinterpret_cast<id*>(reinterpret_cast<unsigned char*>(o) + offset);
            if (next && !before.emplace(next, o).second) shared = true;
        }
        if (shared) {
            why = std::string("an element of a list held by a ") + class_getName(o->isa) + " is the head or next of two";
            return false;
        }
    }
    kaleon::PointerMap<int> state(objects.size());  // 1 on the walk, 2 done
    std::vector<id> walk;
    for (id start : objects) {
        for (id x = start; x && !state.contains(x);) {
            state[x] = 1;
            walk.push_back(x);
            id* up = before.find(x);
            x = up ? *up : nullptr;
            if (x && state.contains(x) && state[x] == 1) {
                why = std::string("a list of ") + class_getName(x->isa) + " objects loops";
                return false;
            }
        }
        for (id x : walk) state[x] = 2;
        walk.clear();
    }
    return true;
}

bool checkTrees(const std::vector<id>& objects, std::string& why) {
    Forest forest(objects);
    if (!forest.findOwners() || !forest.noOwnerLoops() || !forest.behaviorsSound()) {
        why = forest.why;
        return false;
    }
    if (!listsEnd(objects, why)) return false;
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
