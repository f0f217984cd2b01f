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

#include <string>
#include <unordered_map>
#include <unordered_set>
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
    std::unordered_set<const objc_object*> decoded;
    std::vector<Construct*> constructs;
    std::vector<Behavior*> behaviors;
    std::unordered_map<Construct*, Construct*> owner;  // absent: a top
    std::unordered_set<Construct*> encapsulated;
    std::string why;

    explicit Forest(const std::vector<id>& objects) : decoded(objects.begin(), objects.end()) {
        for (id o : objects) {
            if (auto* c = as<Construct>(o)) constructs.push_back(c);
            else if (auto* b = as<Behavior>(o)) behaviors.push_back(b);
        }
    }

    bool refuse(std::string text) {
        why = std::move(text);
        return false;
    }
    bool mine(id o) const { return decoded.count(o) != 0; }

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
            if (owner.count(k)) continue;
            if (k->siblingConstruct)
                return refuse(std::string("a ") + class_getName(k->isa) + " that is nobody's child has a sibling");
            Construct* p = k->parentConstruct;
            if (k->rootConstruct == CapsuleRoot && p && !kaleon::isCapsuleMarker(p) && mine(p) && holds(p, k)) {
                owner.emplace(k, p);
                encapsulated.insert(k);
            }
        }
        return true;
    }

    // Owners form no loop: each construct's chain of owners ends at a top.
    bool noOwnerLoops() {
        std::unordered_map<Construct*, int> state;  // 1 on the path being walked, 2 done
        std::vector<Construct*> path;
        for (Construct* start : constructs) {
            for (Construct* k = start; k && !state.count(k);) {
                state[k] = 1;
                path.push_back(k);
                auto up = owner.find(k);
                k = up == owner.end() ? nullptr : up->second;
                if (k && state.count(k) && state[k] == 1)
                    return refuse(std::string("constructs own each other in a loop (at a ") + class_getName(k->isa) + ")");
            }
            for (Construct* k : path) state[k] = 2;
            path.clear();
        }
        return true;
    }

    bool behaviorsSound() {
        std::unordered_set<Behavior*> listed;
        for (Construct* k : constructs)
            for (Behavior* b = k->behaviors; b; b = b->next) {
                if (!mine(b) && b->passive != k)
                    return refuse(std::string("a behavior of a ") + class_getName(k->isa) + " is not one of the archive's behaviors");
                if (!listed.insert(b).second)
                    return refuse(std::string("a ") + class_getName(b->isa) + " is listed twice among behaviors (a behavior list loops, or two constructs hold it)");
                if (b->passive && b->passive != k)  // a behavior that keeps no passive names none
                    return refuse(std::string("a ") + class_getName(b->isa) + " names another construct than the one listing it");
            }
        for (Behavior* b : behaviors) {
            if (listed.count(b)) continue;
            if (b->passive) return refuse(std::string("a ") + class_getName(b->isa) + " names a construct that does not list it");
            // A list of its own, held by something else: it must end.
            std::unordered_set<Behavior*> seen;
            for (Behavior* x = b; x; x = x->next)
                if (!seen.insert(x).second) return refuse("a behavior list loops");
        }
        return true;
    }

    // Parent and root links from ownership, owners before what they own.
    void rebuildLinks() {
        std::unordered_map<Construct*, Construct*> top;  // plain constructs: the top of their tree
        std::unordered_set<Construct*> interior;         // inside an encapsulated construct
        std::vector<Construct*> path;
        for (Construct* start : constructs) {
            for (Construct* k = start; k && !top.count(k) && !interior.count(k);) {
                path.push_back(k);
                auto up = owner.find(k);
                k = up == owner.end() ? nullptr : up->second;
            }
            for (auto at = path.rbegin(); at != path.rend(); ++at) {
                Construct* k = *at;
                auto up = owner.find(k);
                Construct* p = up == owner.end() ? nullptr : up->second;
                Construct* root = k->rootConstruct;
                k->parentConstruct = p;
                if (!p) {
                    top[k] = k;
                    k->rootConstruct = root == k ? k : nullptr;
                } else if (encapsulated.count(k)) {
                    interior.insert(k);
                    k->rootConstruct = CapsuleRoot;
                } else if (interior.count(p)) {
                    interior.insert(k);
                    k->rootConstruct = root ? CapsuleInteriorRoot : nullptr;
                } else {
                    top[k] = top[p];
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
    std::unordered_map<id, id> before;  // element -> the element whose next it is
    for (id o : objects) {
        bool shared = false;
        auto link = [&](id& next) {
            if (next && !before.emplace(next, o).second) shared = true;
        };
        forLinks(o, kaleon::VariableRole::Chain, link);
        forLinks(o, kaleon::VariableRole::ListHead, link);
        if (shared) {
            why = std::string("an element of a list held by a ") + class_getName(o->isa) + " is the head or next of two";
            return false;
        }
    }
    std::unordered_map<id, int> state;  // 1 on the walk, 2 done
    std::vector<id> walk;
    for (id start : objects) {
        for (id x = start; x && !state.count(x);) {
            state[x] = 1;
            walk.push_back(x);
            auto up = before.find(x);
            x = up == before.end() ? nullptr : up->second;
            if (x && state.count(x) && state[x] == 1) {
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
