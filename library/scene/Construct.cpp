// The construct tree, the world and the organize and draw walks.
//
// [SECTION] Registration
// [SECTION] Creation and destruction
// [SECTION] Adding, ordering and unhooking children
// [SECTION] Counting and indexing
// [SECTION] Encapsulation
// [SECTION] Positions
// [SECTION] Organize and draw walks
// [SECTION] Transform chain
// [SECTION] World
#include <kaleon/scene/Construct.h>

#include <kaleon/scene/ConstructGoingAway.h>

#include <kaleon/scene/DrawBatch.h>
#include <kaleon/scene/Geometry.h>
#include <kaleon/platform/Frame.h>
#include <kaleon/runtime/NSAutoreleasePool.h>

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <unordered_set>

// Keeps constructs in a tree of child lists sorted by organizationFlag, with the top-level ones in
// the world's list of wrappers. Adding detaches a construct through UnhookSelf, marks its subtree
// with the new root and links it at its place. rootConstruct tells the states apart: null when
// loose, itself for a root, a marker when encapsulated. Organizing visits children before their
// parent, while drawing goes from parent to children so that transforms nest on the GL matrix
// stack. InitWorld has to run before constructs are added to the world.
BlankWorld* world;

KALEON_HOOK(InitWorld, InitWorld);
// The lambdas read world when they run, so they can be installed before InitWorld has created it.
KALEON_HOOK(OrganizeWorld, [] { send(world, OrganizeAll_); });
KALEON_HOOK(DrawWorld, [] { send(world, DrawAll_, kaleon::RenderPass); });

// [SECTION] Registration ---------------------------------------------------------------------

KALEON_CLASS(Construct) {
    // rootConstruct may hold CapsuleRoot or CapsuleInteriorRoot instead of the construct's root,
    // so compare it with those markers before following it.
    cls.ivar("behaviors", &Construct::behaviors, kaleon::VariableRole::ListHead)
        .ivar("rootConstruct", &Construct::rootConstruct, kaleon::VariableRole::MarkedLink)
        .ivar("parentConstruct", &Construct::parentConstruct, kaleon::VariableRole::NotOwned)
        .ivar("siblingConstruct", &Construct::siblingConstruct, kaleon::VariableRole::Chain)
        .ivar("childConstruct", &Construct::childConstruct, kaleon::VariableRole::ListHead)
        .ivar("eventFlag", &Construct::eventFlag)
        .ivar("organizationFlag", &Construct::organizationFlag)
        .ivar("organizationAccess", &Construct::organizationAccess)
        .ivar("visible", &Construct::visible)
        .ivar("posx", &Construct::posx)
        .ivar("posy", &Construct::posy)
        .ivar("posz", &Construct::posz)
        .ivar("thetax", &Construct::thetax)
        .ivar("thetay", &Construct::thetay)
        .ivar("thetaz", &Construct::thetaz)
        .ivar("thetaposx", &Construct::thetaposx)
        .ivar("thetaposy", &Construct::thetaposy)
        .ivar("thetaposz", &Construct::thetaposz)
        .ivar("scalex", &Construct::scalex)
        .ivar("scaley", &Construct::scaley)
        .ivar("scalez", &Construct::scalez);

    // Extent serves Height, Width and Depth alike, so a class with a size supplies its own method
    // for each.
    cls.method<&Construct::init>(init_)
        .method<&Construct::dealloc>(dealloc_)
        .method<&Construct::isKindOfClassString>(isKindOfClassString_)
        .method<&Construct::AddChild>(AddChild_)
        .method<&Construct::AddChild_OrgFlag>(AddChild_OrgFlag_)
        .method<&Construct::AddChild_Behind>(AddChild_Behind_)
        .method<&Construct::AddChild_InfrontOf>(AddChild_InfrontOf_)
        .method<&Construct::RemovedChild_Index>(RemovedChild_Index_)
        .method<&Construct::UnhookSelf>(UnhookSelf_)
        .method<&Construct::ReOrder>(ReOrder_)
        .method<&Construct::UpdateRootConstruct>(UpdateRootConstruct_)
        .method<&Construct::DeleteAllChildren>(DeleteAllChildren_)
        .method<&Construct::isChild>(isChild_)
        .method<&Construct::ChildCount>(ChildCount_)
        .method<&Construct::DescendentCount>(DescendentCount_)
        .method<&Construct::ChildIndex>(ChildIndex_)
        .method<&Construct::IndexChild>(IndexChild_)
        .method<&Construct::LastChild>(LastChild_)
        .method<&Construct::EncapsulateReady>(EncapsulateReady_)
        .method<&Construct::Encapsulate>(Encapsulate_)
        .method<&Construct::Decapsulate>(Decapsulate_)
        .method<&Construct::isEncapsulated>(isEncapsulated_)
        .method<&Construct::absoluteposx_absoluteposy_absoluteposz>(absoluteposx_absoluteposy_absoluteposz_)
        .method<&Construct::AbsoluteChildPosition_posx_posy_posz>(AbsoluteChildPosition_posx_posy_posz_)
        .method<&Construct::Extent>(Height_)
        .method<&Construct::Extent>(Width_)
        .method<&Construct::Extent>(Depth_)
        .method<&Construct::getIsa>(isa_);

    cls.method<&Construct::getposx>(posx_)
        .method<&Construct::getposy>(posy_)
        .method<&Construct::getposz>(posz_)
        .method<&Construct::getthetax>(thetax_)
        .method<&Construct::getthetay>(thetay_)
        .method<&Construct::getthetaz>(thetaz_)
        .method<&Construct::getthetaposx>(thetaposx_)
        .method<&Construct::getthetaposy>(thetaposy_)
        .method<&Construct::getthetaposz>(thetaposz_)
        .method<&Construct::getscalex>(scalex_)
        .method<&Construct::getscaley>(scaley_)
        .method<&Construct::getscalez>(scalez_)
        .method<&Construct::getorganizationFlag>(organizationFlag_)
        .method<&Construct::setposx>(setposx_)
        .method<&Construct::setposy>(setposy_)
        .method<&Construct::setposz>(setposz_)
        .method<&Construct::setthetax>(setthetax_)
        .method<&Construct::setthetay>(setthetay_)
        .method<&Construct::setthetaz>(setthetaz_)
        .method<&Construct::setthetaposx>(setthetaposx_)
        .method<&Construct::setthetaposy>(setthetaposy_)
        .method<&Construct::setthetaposz>(setthetaposz_)
        .method<&Construct::setscalex>(setscalex_)
        .method<&Construct::setscaley>(setscaley_)
        .method<&Construct::setscalez>(setscalez_)
        .method<&Construct::setorgFlag>(setorgFlag_)
        .method<&Construct::posx_posy_posz>(posx_posy_posz_)
        .method<&Construct::thetax_thetay_thetaz>(thetax_thetay_thetaz_)
        .method<&Construct::thetaposx_thetaposy_thetaposz>(thetaposx_thetaposy_thetaposz_)
        .method<&Construct::scalex_scaley_scalez>(scalex_scaley_scalez_);

    cls.method<&Construct::OrganizeAll>(OrganizeAll_)
        .method<&Construct::Organize>(Organize_)
        .method<&Construct::DrawAll>(DrawAll_)
        .method<&Construct::Draw>(DrawInBatch_)  // draws nothing: no need to draw the batch first
        .method<&Construct::Draw>(Draw_)
        .method<&Construct::EncapsulatedDraw>(EncapsulatedDraw_)
        .method<&Construct::EncapsulatedFullDraw>(EncapsulatedFullDraw_);
}

KALEON_CLASS(RootWrapper) {
    cls.ivar("theConstruct", &RootWrapper::theConstruct)
        .ivar("next", &RootWrapper::next)
        .method<&RootWrapper::initWrapper>(initWrapper_);
}

// Answers the same child messages as a construct, so callers can send them to either, but keeps
// its children in wrappers and refuses encapsulation.
KALEON_CLASS(BlankWorld) {
    cls.ivar("roots", &BlankWorld::roots)
        .method<&BlankWorld::init>(init_)
        .method<&BlankWorld::OrganizeAll>(OrganizeAll_)
        .method<&BlankWorld::DrawAll>(DrawAll_)
        .method<&BlankWorld::AddChild>(AddChild_)
        .method<&BlankWorld::AddChild_OrgFlag>(AddChild_OrgFlag_)
        .method<&BlankWorld::AddChild_Behind>(AddChild_Behind_)
        .method<&BlankWorld::AddChild_InfrontOf>(AddChild_InfrontOf_)
        .method<&BlankWorld::RemoveChild>(RemoveChild_)
        .method<&BlankWorld::Encapsulate>(Encapsulate_)
        .method<&BlankWorld::Decapsulate>(Decapsulate_)
        .method<&BlankWorld::ReOrder>(ReOrder_)
        .method<&BlankWorld::UnhookSelf>(UnhookSelf_);
}

namespace {

// Whether c is p or one of p's ancestors (through parent links, owners included): adding c below p
// would then close a cycle.
bool isSelfOrAncestor(const Construct* c, const Construct* p) {
    // Encapsulated constructs have a parent link too, so a cycle through a capsule's owner is
    // found as well.
    for (; p; p = p->parentConstruct)
        if (p == c) return true;
    return false;
}

// Releases the first child until none is left. A child that outlives its release (someone else
// holds a reference) is unhooked, so that it leaves the list and the loop ends.
void releaseChildren(Construct* parent) {
    // The head is read again each round because a destroyed child unhooks itself in its dealloc.
    // Encapsulated constructs are not in this list and are not released here.
    while (Construct* child = parent->childConstruct) {
        send(child, release_);
        // child may already be freed, so it is only compared with the head. Still being the head
        // means it survived its release and can be sent a message.
        if (parent->childConstruct == child) send(child, UnhookSelf_);
        if (parent->childConstruct == child) {  // an inconsistent child that refuses to leave
            parent->childConstruct = child->siblingConstruct;
            child->siblingConstruct = nullptr;
            child->parentConstruct = nullptr;
        }
    }
}

}  // namespace

// [SECTION] Creation and destruction ---------------------------------------------------------

id Construct::init() {
    // Works because a new object's memory is zero: a link that is set means the construct is in
    // use, and resetting it would lose its tree. The object is answered unchanged.
    if (rootConstruct || parentConstruct || siblingConstruct || childConstruct || behaviors) {
        std::printf("Double init on an already used Construct. Not allowed.\n");
        return this;
    }
    if (!sendSuper<Construct>(this, init_)) return nullptr;
    eventFlag = organizationFlag = organizationAccess = 0;
    visible = 1.0f;
    posx = posy = posz = 0.0f;
    thetax = thetay = thetaz = 0.0f;
    thetaposx = thetaposy = thetaposz = 0.0f;
    scalex = scaley = scalez = 1.0f;
    return this;
}

namespace {
kaleon::ConstructGoingAwayFunction goingAway[static_cast<int>(kaleon::ConstructGoingAway::Count)];
}  // namespace

// A slot holds one function, and null empties it. The previous one is answered so that the caller
// can restore it.
kaleon::ConstructGoingAwayFunction kaleon::SetConstructGoingAway(ConstructGoingAway slot,
                                                                 ConstructGoingAwayFunction function) {
    ConstructGoingAwayFunction& held = goingAway[static_cast<int>(slot)];
    ConstructGoingAwayFunction previous = held;
    held = function;
    return previous;
}

// Runs in slot order. From dealloc, c is already unhooked and its behaviors are deleted, but its
// children are still attached.
void kaleon::RunConstructGoingAway(Construct* c) {
    for (ConstructGoingAwayFunction clean : goingAway)
        if (clean) clean(c);
}

// A construct that cannot be unhooked (an encapsulated one) refuses destruction and stays alive
// with the reference it had.
void Construct::dealloc() {
    if (!send(this, UnhookSelf_)) return;
    if (behaviors) send(this, DeleteAllBehaviors_);
    kaleon::RunConstructGoingAway(this);
    // Each child destroyed here unhooks itself and sends RemovedChild_Index to this construct, so
    // it must still be a working object. That is why the superclass's dealloc comes last.
    releaseChildren(this);
    sendSuper<Construct>(this, dealloc_);
}

// A name no class is registered under gives false.
bool Construct::isKindOfClassString(const char* name) {
    Class cls = objc_getClass(name);
    return cls && isKindOfClass(cls);
}

// [SECTION] Adding, ordering and unhooking children ------------------------------------------

namespace {

// Whether c's class answers sel with a method of its own rather than Construct's.
bool answersInItsOwnWay(const Construct* c, SEL sel) {
    // A class that merely inherits finds the same function as Construct does, so a different one
    // means an override somewhere between them.
    const CacheEntry* own = kaleon::lookup(c->isa, sel);
    const CacheEntry* inherited = kaleon::lookup(kaleon::classOf<Construct>(), sel);
    return own && inherited && own->imp != inherited->imp;
}

// Adds c to parent's list as AddChild: does; the walk to its place starts at from when given (a
// child in the list whose flag is no higher than c's), else at the first child.
Construct* addChildFrom(Construct* parent, Construct* c, Construct* from) {
    // The refusals come before anything is changed, so a refused c stays where it was. c is not
    // retained: the list takes over a reference, which releaseChildren later gives back.
    if (send(c, isEncapsulated_)) return nullptr;
    if (c && isSelfOrAncestor(c, parent)) {
        std::printf("AddChild: refused, a construct cannot be added to itself or to one of its own descendants.\n");
        return nullptr;
    }
    // Leaves its present list first, whichever it is. Adding a child its parent already has
    // therefore moves it behind the others of equal flag.
    if (!send(c, UnhookSelf_)) return nullptr;
    if (!c) return nullptr;
    // Children of an encapsulated construct get a marker of their own, not CapsuleRoot. They do
    // not count as encapsulated themselves, and UnhookSelf lets them go.
    send(c, UpdateRootConstruct_, send(parent, isEncapsulated_) ? CapsuleInteriorRoot : parent->rootConstruct);
    c->parentConstruct = parent;

    Construct* first = parent->childConstruct;
    if (!first) {
        parent->childConstruct = c;
        return parent;
    }
    // Strictly lower: with an equal flag c goes behind the first child. parent is answered when c
    // becomes the first, otherwise the sibling just before it.
    if (c->organizationFlag < first->organizationFlag) {
        c->siblingConstruct = first;
        parent->childConstruct = c;
        return parent;
    }
    Construct* at = from ? from : first;
    // Passing equal flags keeps the order of adding. With flags 1, 3, 3, 5 a new 3 lands between
    // the second 3 and the 5.
    while (at->siblingConstruct && at->siblingConstruct->organizationFlag <= c->organizationFlag)
        at = at->siblingConstruct;
    c->siblingConstruct = at->siblingConstruct;
    at->siblingConstruct = c;
    return at;
}

}  // namespace

Construct* Construct::AddChild(Construct* c) { return addChildFrom(this, c, nullptr); }

void AddChildren(Construct* parent, const std::vector<Construct*>& children) {
    if (!parent) return;
    // A class with its own AddChild: must see each child, so the shortcut below is left to parents
    // that use Construct's.
    if (answersInItsOwnWay(parent, AddChild_.sel)) {
        for (Construct* c : children) send(parent, AddChild_, c);
        return;
    }
    // The child added just before is where the next one's walk starts: nothing between the two
    // changes the list, unless the next one is already in it (and leaves it first).
    Construct* last = nullptr;
    for (Construct* c : children) {
        // If c is already in this list it may be last itself, and a walk from a construct that has
        // just left would miss the list. A lower flag than last's belongs further forward, so the
        // walk starts at the first child. Flags 1, 2, 3 added in order take one step each.
        bool startAtLast = last && c && c->parentConstruct != parent && last->organizationFlag <= c->organizationFlag;
        addChildFrom(parent, c, startAtLast ? last : nullptr);
        last = c && c->parentConstruct == parent ? c : nullptr;
    }
}

Construct* Construct::AddChild_OrgFlag(Construct* c, int flag) {
    // Set before adding, since AddChild: finds the place by it.
    if (c) c->organizationFlag = flag;
    return send(this, AddChild_, c);
}

// Behind means earlier in the list, so drawn before k. c gets k's flag less 1, and the children
// before k are lowered if they stand too close.
Construct* Construct::AddChild_Behind(Construct* c, Construct* k) {
    if (!k) return send(this, AddChild_, c);
    if (k != childConstruct) {
        Construct* j = childConstruct;
        while (j && j->siblingConstruct != k) j = j->siblingConstruct;
        if (!j) {
            std::printf("Not in the list.\n");
        } else if (j->organizationFlag >= k->organizationFlag - 1) {
            // The child before k has to end at k's flag less 2 or lower. Flags 5, 5 become 3, 5
            // with step 2, and 4, 5 become 3, 5 with step 1; c then takes 4. All children up to j
            // move by the same step, which keeps their order.
            int step = j->organizationFlag == k->organizationFlag ? 2 : 1;
            for (Construct* x = childConstruct;; x = x->siblingConstruct) {
                x->organizationFlag -= step;
                if (x == j) break;
            }
        }
    }
    // Also done when k was not found: c is then added by its flag alone.
    if (c) c->organizationFlag = k->organizationFlag - 1;
    return send(this, AddChild_, c);
}

Construct* Construct::AddChild_InfrontOf(Construct* c, Construct* k) {
    if (!k) return send(this, AddChild_, c);
    Construct* s = k->siblingConstruct;
    // c takes k's flag plus 1 and needs it free. With k at 5, a next flag of 5 rises by 2 and a
    // next flag of 6 by 1, giving 7 either way. The siblings after it rise equally, so the list
    // stays sorted; a next flag of 7 or more needs no move.
    if (s && (s->organizationFlag == k->organizationFlag || s->organizationFlag == k->organizationFlag + 1)) {
        int step = s->organizationFlag == k->organizationFlag ? 2 : 1;
        for (; s; s = s->siblingConstruct) s->organizationFlag += step;
    }
    if (c) c->organizationFlag = k->organizationFlag + 1;
    return send(this, AddChild_, c);
}

// Does nothing here. A class that tracks its children overrides it; the index is the place the
// child had before leaving.
void Construct::RemovedChild_Index(Construct*, int) {}

// True means the construct now has no parent, root or sibling. The cases are told apart by its
// links: encapsulated ones refuse, children leave their parent's list, roots leave the world, and
// loose ones have nothing to do.
bool Construct::UnhookSelf() {
    if (parentConstruct && rootConstruct == CapsuleRoot) {
        if (siblingConstruct) std::printf("Pooop, why does this encapsulated Construct have a sibling?\n");
        return false;
    }
    if (parentConstruct) {
        Construct* parent = parentConstruct;
        // Asked before the unlinking, since afterwards the child can no longer be found.
        int index = send(parent, ChildIndex_, this);
        if (!parent->childConstruct) {
            std::fprintf(stderr, "0L'ed\n");
        } else if (parent->childConstruct == this) {
            parent->childConstruct = siblingConstruct;
        } else {
            Construct* before = parent->childConstruct;
            while (before->siblingConstruct && before->siblingConstruct != this) before = before->siblingConstruct;
            if (before->siblingConstruct == this) before->siblingConstruct = siblingConstruct;
            else std::fprintf(stderr, "How'd i end up here?\n");
        }
        // Clears the root in the whole subtree. With no root set the walk is spared.
        if (rootConstruct) send(this, UpdateRootConstruct_, nullptr);
        siblingConstruct = nullptr;
        parentConstruct = nullptr;
        // Sent last, when both the list and this construct's links are settled, so the parent's
        // method may look at its children.
        send(parent, RemovedChild_Index_, this, index);
        return true;
    }
    if (rootConstruct) {
        if (siblingConstruct) {
            std::printf("Pooop, why does this root Construct have a sibling?\n");
            return false;
        }
        // The world drops its wrapper but leaves rootConstruct set, so the next line clears it for
        // the whole subtree.
        send(world, RemoveChild_, this);
        send(this, UpdateRootConstruct_, nullptr);
        return true;
    }
    if (siblingConstruct) {
        std::printf("Pooop, why does this unhooked Construct have a sibling?\n");
        return false;
    }
    return true;
}

void Construct::ReOrder(int flag) {
    // Kept now because unhooking clears the link. Without a parent the construct goes to the
    // world, even if it was loose before.
    Construct* parent = parentConstruct;
    send(this, UnhookSelf_);
    organizationFlag = flag;
    if (parent) send(parent, AddChild_, this);
    else send(world, AddChild_, this);
}

// Follows child lists only. Encapsulated constructs are not in them and keep their CapsuleRoot
// marker.
void Construct::UpdateRootConstruct(Construct* root) {
    rootConstruct = root;
    for (Construct* c = childConstruct; c; c = c->siblingConstruct) send(c, UpdateRootConstruct_, root);
}

void Construct::DeleteAllChildren() { releaseChildren(this); }

// [SECTION] Counting and indexing ------------------------------------------------------------

bool Construct::isChild(Construct* c) {
    for (Construct* x = childConstruct; x; x = x->siblingConstruct)
        if (x == c) return c != nullptr;
    return false;
}

int Construct::ChildCount() {
    int n = 0;
    for (Construct* x = childConstruct; x; x = x->siblingConstruct) ++n;
    return n;
}

// Counts all levels: a child with two children of its own adds 3.
int Construct::DescendentCount() {
    int n = 0;
    for (Construct* x = childConstruct; x; x = x->siblingConstruct) n += 1 + send(x, DescendentCount_);
    return n;
}

// Counts from 0, and answers -1 for a construct that is not a direct child.
int Construct::ChildIndex(Construct* c) {
    int i = 0;
    for (Construct* x = childConstruct; x; x = x->siblingConstruct, ++i)
        if (x == c) return i;
    return -1;
}

// A negative index or one past the end gives null: with three children, 2 is the last valid index.
Construct* Construct::IndexChild(int index) {
    if (index < 0) return nullptr;
    Construct* x = childConstruct;
    for (; x && index > 0; --index) x = x->siblingConstruct;
    return x;
}

Construct* Construct::LastChild() {
    Construct* x = childConstruct;
    while (x && x->siblingConstruct) x = x->siblingConstruct;
    return x;
}

// [SECTION] Encapsulation --------------------------------------------------------------------

bool Construct::EncapsulateReady() { return !rootConstruct && !parentConstruct && !siblingConstruct; }

// Sets only c's links, never the child list, so the organize and draw walks do not reach c: its
// owner has to draw it. c must be loose, and it is answered on success.
Construct* Construct::Encapsulate(Construct* c) {
    if (!c || c->rootConstruct || c->parentConstruct || c->siblingConstruct) return nullptr;
    if (isSelfOrAncestor(c, this)) {
        std::printf("Encapsulate: refused, a construct cannot encapsulate itself or one of its own ancestors.\n");
        return nullptr;
    }
    c->parentConstruct = this;
    c->rootConstruct = CapsuleRoot;
    return c;
}

// Only a construct this one encapsulates is released: clearing the links of an ordinary child
// would leave it in the child list with no parent.
Construct* Construct::Decapsulate(Construct* c) {
    if (!c || c->parentConstruct != this || c->rootConstruct != CapsuleRoot) return nullptr;
    c->parentConstruct = nullptr;
    c->rootConstruct = nullptr;
    return c;
}

// True for the encapsulated construct itself but not for the children inside it, which carry the
// other marker.
bool Construct::isEncapsulated() { return parentConstruct && rootConstruct == CapsuleRoot; }

// [SECTION] Positions ------------------------------------------------------------------------

namespace {
// Lets GL multiply the chain's transforms on an identity matrix and reads back where the origin
// lands. It needs a current GL context. The caller's modelview matrix is restored, but the matrix
// mode stays GL_MODELVIEW.
template <class Chain>
void originThrough(Chain chain, float* x, float* y, float* z) {
    float m[4][4];
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    chain();
    glGetFloatv(GL_MODELVIEW_MATRIX, &m[0][0]);
    glPopMatrix();
    // The origin as a homogeneous point: turns and scales leave it at zero, so only the
    // accumulated translation remains.
    float v[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    vectorMUL(m, v);
    // Null pointers are skipped, so a caller can ask for a single coordinate.
    if (x) *x = v[0];
    if (y) *y = v[1];
    if (z) *z = v[2];
}
}  // namespace

void Construct::absoluteposx_absoluteposy_absoluteposz(float* x, float* y, float* z) {
    // Passing itself as reference ends the climb at its own root, whose transform is included.
    // Inside a capsule the root is a marker, so the climb goes on through the owner.
    originThrough([this] { RecurseTrans(this, this); }, x, y, z);
}

void Construct::AbsoluteChildPosition_posx_posy_posz(Construct* c, float* x, float* y, float* z) {
    // This construct's own transform is left out, so the result is in its coordinates. If c is not
    // below it, the climb reaches the top and the position is absolute.
    originThrough([this, c] { RecurseTransSub(c, this); }, x, y, z);
}

float Construct::Extent() { return 0.0f; }

Class Construct::getIsa() { return isa; }

// [SECTION] Organize and draw walks ----------------------------------------------------------

void Construct::OrganizeAll() {
    for (Construct* c = childConstruct; c;) {
        Construct* following = c->siblingConstruct;  // a child may leave the list while it organizes
        send(c, OrganizeAll_);
        c = following;
    }
    // Comes after the children, so a parent's Organize can use what they have just worked out.
    send(this, Organize_);
}

void Construct::Organize() { ActBehaviors(behaviors); }

namespace {

// c's Draw: in the render pass: into the batch when its class batches, else with the batch drawn
// first and shut meanwhile.
void drawOwn(Construct* c, int flag) {
    if (flag != kaleon::RenderPass || kaleon::drawsInBatch(c)) {
        send(c, Draw_, flag);
        return;
    }
    // Lives to the end of the function, so the pause covers the whole Draw.
    kaleon::DrawBatchPause pause;
    send(c, Draw_, flag);
}

// A child (or a root) with its subtree, in a matrix of its own.
void drawSubtree(Construct* c, int flag) {
    // DrawAll leaves the construct's transform on the current matrix for its children. Without
    // this pair the next sibling would be placed relative to this one. Each level of nesting takes
    // an entry of GL's matrix stack.
    glPushMatrix();
    // A DrawAll: of the class's own may change state around its children (clip planes) or draw
    // in its own way.
    if (flag == kaleon::RenderPass && answersInItsOwnWay(c, DrawAll_.sel)) {
        kaleon::DrawBatchPause pause;
        send(c, DrawAll_, flag);
    } else {
        send(c, DrawAll_, flag);
    }
    glPopMatrix();
}

}  // namespace

void Construct::DrawAll(int flag) {
    // Lives until the method returns, so it spans the drawing of the children as well.
    kaleon::DrawBatchWalk walk(flag == kaleon::RenderPass);
    if (flag == kaleon::RenderPass) {
        // Applied outside the push, so it stays in force for the children. The construct's own
        // Draw gets a copy of the matrix, and its changes do not reach them.
        kaleon::applyLocalTransform(this);
        glPushMatrix();
        drawOwn(this, kaleon::RenderPass);
        glPopMatrix();
    } else if (flag == kaleon::PickPass && eventFlag != 0) {
        if (eventFlag < 0) {
            // A negative flag draws under name 0 and is kept, so the construct takes part in every
            // pick pass.
            glLoadName(0);
        } else {
            glLoadName(static_cast<GLuint>(eventFlag));
            // A positive flag is good for one pick pass: it must be set again before the construct
            // draws itself in the next.
            eventFlag = 0;
        }
        kaleon::applyLocalTransform(this);
        glPushMatrix();
        send(this, Draw_, kaleon::PickPass);
        glPopMatrix();
    } else if (childConstruct) {
        // Nothing of its own is drawn here, so the transform matters only if there are children to
        // place.
        kaleon::applyLocalTransform(this);
    }
    for (Construct* c = childConstruct; c; c = c->siblingConstruct) {
        // Skips the child's whole subtree. DrawAll does not test its own construct's visibility,
        // which is left to whoever calls it.
        if (c->visible == 0.0f) continue;
        drawSubtree(c, flag);
    }
}

void Construct::Draw(int) {}

// For the owner of a capsule to call. No list walk has checked this construct, so visibility is
// tested here and the matrix saved here. Its children are not drawn.
void Construct::EncapsulatedDraw(int flag) {
    if (visible == 0.0f) return;
    glPushMatrix();
    kaleon::applyLocalTransform(this);
    drawOwn(this, flag);
    glPopMatrix();
}

void Construct::EncapsulatedFullDraw(int flag) {
    if (visible == 0.0f) return;
    glPushMatrix();
    // Unlike DrawAll, a pick pass draws it even with eventFlag 0. The name loaded before then
    // stays in force, so a hit counts for that one. A positive flag is used up as in DrawAll.
    if (flag == kaleon::PickPass && eventFlag > 0) {
        glLoadName(static_cast<GLuint>(eventFlag));
        eventFlag = 0;
    }
    kaleon::applyLocalTransform(this);
    drawOwn(this, flag);
    glPopMatrix();
}

// [SECTION] Transform chain ------------------------------------------------------------------

// A turn by 0 and a scale by 1 change nothing, and most constructs have only a position: those
// are left out, since each matrix a frame multiplies costs as much as the vertices of a panel.
void kaleon::applyLocalTransform(const Construct* c) {
    auto turn = [](float angle, float x, float y, float z) {
        if (angle != 0.0f) glRotatef(angle, x, y, z);
    };
    // GL applies the last call to the vertices first, so these turns act after the translation and
    // swing the construct round its parent's origin. With posx 10 and thetaposz 90 it ends at x 0,
    // y 10.
    turn(c->thetaposx, 1.0f, 0.0f, 0.0f);
    turn(c->thetaposy, 0.0f, 1.0f, 0.0f);
    turn(c->thetaposz, 0.0f, 0.0f, 1.0f);
    glTranslatef(c->posx, c->posy, c->posz);
    // These act before the translation, so they turn the construct about its own origin and leave
    // its position alone.
    turn(c->thetax, 1.0f, 0.0f, 0.0f);
    turn(c->thetay, 0.0f, 1.0f, 0.0f);
    turn(c->thetaz, 0.0f, 0.0f, 1.0f);
    if (c->scalex != 1.0f || c->scaley != 1.0f || c->scalez != 1.0f) glScalef(c->scalex, c->scaley, c->scalez);
}

// Undoes applyLocalTransform by opposite steps in reverse order: a scale of 4 becomes 0.25 and
// comes first, the thetapos turns come last. The scales must not be 0, as each is divided by.
void kaleon::applyInverseLocalTransform(const Construct* c) {
    glScalef(static_cast<float>(1.0 / c->scalex), static_cast<float>(1.0 / c->scaley),
             static_cast<float>(1.0 / c->scalez));
    glRotatef(-c->thetaz, 0.0f, 0.0f, 1.0f);
    glRotatef(-c->thetay, 0.0f, 1.0f, 0.0f);
    glRotatef(-c->thetax, 1.0f, 0.0f, 0.0f);
    glTranslatef(-c->posx, -c->posy, -c->posz);
    glRotatef(-c->thetaposz, 0.0f, 0.0f, 1.0f);
    glRotatef(-c->thetaposy, 0.0f, 1.0f, 0.0f);
    glRotatef(-c->thetaposx, 1.0f, 0.0f, 0.0f);
}

void RecurseTrans(Construct* c, Construct* ref) {
    if (!c) return;
    // Recursing before applying puts the outermost transform first, as GL's multiplication needs.
    // The climb ends at ref's root, or where the parents end if ref is null.
    if (!ref || ref->rootConstruct != c) RecurseTrans(c->parentConstruct, ref);
    kaleon::applyLocalTransform(c);
}

// As RecurseTrans, but stop itself is left out, which makes the result relative to it.
void RecurseTransSub(Construct* c, Construct* stop) {
    if (!c || c == stop) return;
    RecurseTransSub(c->parentConstruct, stop);
    kaleon::applyLocalTransform(c);
}

void RecurseTransInverse(Construct* c, Construct* ref) {
    if (!c) return;
    // Applied before going up, the opposite order to RecurseTrans, so that the innermost transform
    // is undone first.
    kaleon::applyInverseLocalTransform(c);
    if (!ref || ref->rootConstruct != c) RecurseTransInverse(c->parentConstruct, ref);
}

// [SECTION] World ----------------------------------------------------------------------------

id RootWrapper::initWrapper(Construct* c) {
    if (!sendSuper<RootWrapper>(this, init_)) return nullptr;
    theConstruct = c;
    next = nullptr;
    return this;
}

id BlankWorld::init() {
    // A world that already has roots answers null, since starting afresh would lose its list.
    if (roots) return nullptr;
    if (!sendSuper<BlankWorld>(this, init_)) return nullptr;
    roots = nullptr;
    return this;
}

void BlankWorld::OrganizeAll() {
    for (RootWrapper* w = roots; w;) {
        RootWrapper* following = w->next;  // a root may leave the list while it organizes
        send(w->theConstruct, OrganizeAll_);
        w = following;
    }
    // The world's own Organize comes after its roots, as a construct's comes after its children.
    send(this, Organize_);
}

// The world adds no transform of its own: each root starts from the matrix that was current here.
// Lower flags come first in the list and so are drawn first.
void BlankWorld::DrawAll(int flag) {
    kaleon::DrawBatchWalk walk(flag == kaleon::RenderPass);
    for (RootWrapper* w = roots; w; w = w->next) {
        Construct* root = w->theConstruct;
        if (root->visible == 0.0f) continue;
        drawSubtree(root, flag);
    }
}

namespace {

// What the world's list needs at scale (a scene of thousands of top-level constructs): the
// constructs it holds, so that an addition is not preceded by a walk to see whether it is there
// already, and the wrapper added last, where the walk to the next one's place starts (the same
// place in a list sorted by flag, which AddChild: keeps it). Only BlankWorld's methods link the
// world's wrappers, and they keep both. Another BlankWorld (a decoded one) walks its list.
struct RootIndex {
    std::unordered_set<const Construct*> held;
    RootWrapper* lastAdded = nullptr;
};

RootIndex* rootIndexOf(const BlankWorld* w) {
    static auto* index = new RootIndex;  // lives as long as the process: the world goes at exit
    // While the first world is still being made the global is null, so that object does not get
    // the index yet.
    return w == world ? index : nullptr;
}

bool holds(const BlankWorld* w, const Construct* c) {
    if (const RootIndex* index = rootIndexOf(w)) return index->held.contains(c);
    for (RootWrapper* r = w->roots; r; r = r->next)
        if (r->theConstruct == c) return true;
    return false;
}

}  // namespace

Construct* BlankWorld::AddChild(Construct* c) {
    // A root already in the list keeps its place even if its flag has changed; ReOrder unhooks it
    // first and so moves it. The answer is null in all cases and says nothing about success.
    if (!c || holds(this, c)) return nullptr;
    if (!send(c, UnhookSelf_)) return nullptr;
    // A root is its own rootConstruct. UnhookSelf recognises it as a root by having that set
    // without a parent, and RecurseTrans ends its climb there.
    send(c, UpdateRootConstruct_, c);
    c->parentConstruct = nullptr;
    c->siblingConstruct = nullptr;

    auto* wrapper = static_cast<RootWrapper*>(send(kaleon::alloc<RootWrapper>(), initWrapper_, c));
    RootIndex* index = rootIndexOf(this);
    // Read before lastAdded is replaced by the new wrapper, which is not linked yet.
    RootWrapper* from = index ? index->lastAdded : nullptr;
    if (index) {
        index->held.insert(c);
        index->lastAdded = wrapper;
    }
    if (!roots || c->organizationFlag < roots->theConstruct->organizationFlag) {
        wrapper->next = roots;
        roots = wrapper;
        return nullptr;
    }
    // The wrapper added last saves the walk when its flag is no higher than c's: a run of equal
    // flags takes one step each. Otherwise the walk starts at the first root. Equal flags are
    // passed, so the newest comes last among them.
    RootWrapper* at = from && from->theConstruct->organizationFlag <= c->organizationFlag ? from : roots;
    while (at->next && at->next->theConstruct->organizationFlag <= c->organizationFlag) at = at->next;
    wrapper->next = at->next;
    at->next = wrapper;
    return nullptr;
}

Construct* BlankWorld::AddChild_OrgFlag(Construct* c, int flag) {
    if (c) c->organizationFlag = flag;
    send(this, AddChild_, c);
    return nullptr;
}

// Makes room as Construct's version does, but through the wrappers. With k first nothing needs
// lowering. If k is not a root, c is still added, with k's flag less 1.
Construct* BlankWorld::AddChild_Behind(Construct* c, Construct* k) {
    if (k) {
        RootWrapper* before = nullptr;
        RootWrapper* at = roots;
        while (at && at->theConstruct != k) before = at, at = at->next;
        if (!at) {
            std::printf("Not in the list.\n");
        } else if (before) {
            Construct* j = before->theConstruct;
            if (j->organizationFlag >= k->organizationFlag - 1) {
                // With flags 2, 4, 5 and k at 5, the roots before k drop by 1 to 1, 3 and c takes
                // 4.
                int step = j->organizationFlag == k->organizationFlag ? 2 : 1;
                for (RootWrapper* w = roots;; w = w->next) {
                    w->theConstruct->organizationFlag -= step;
                    if (w == before) break;
                }
            }
        }
        if (c) c->organizationFlag = k->organizationFlag - 1;
    }
    send(this, AddChild_, c);
    return nullptr;
}

Construct* BlankWorld::AddChild_InfrontOf(Construct* c, Construct* k) {
    RootWrapper* at = roots;
    while (at && at->theConstruct != k) at = at->next;
    // Unlike AddChild_Behind, a null k or one that is not a root means c is not added at all.
    if (!at || !k) return nullptr;
    if (RootWrapper* s = at->next) {
        int sflag = s->theConstruct->organizationFlag;
        if (sflag == k->organizationFlag || sflag == k->organizationFlag + 1) {
            // With flags 2, 3, 4 and k at 2, the later roots rise by 1 to 4, 5 and c takes 3. Had
            // the next flag also been 2, the step would be 2.
            int step = sflag == k->organizationFlag ? 2 : 1;
            for (; s; s = s->next) s->theConstruct->organizationFlag += step;
        }
    }
    if (c) c->organizationFlag = k->organizationFlag + 1;
    send(this, AddChild_, c);
    return nullptr;
}

void BlankWorld::RemoveChild(Construct* c) {
    // For the main world the set answers at once, so a construct that is not a root costs no walk.
    if (!c || !holds(this, c)) return;
    RootWrapper* before = nullptr;
    RootWrapper* at = roots;
    while (at && at->theConstruct != c) before = at, at = at->next;
    if (!at) return;
    if (before) before->next = at->next;
    else roots = at->next;
    if (RootIndex* index = rootIndexOf(this)) {
        index->held.erase(c);
        // The wrapper is about to be released, and the next AddChild must not start its walk from
        // it.
        if (index->lastAdded == at) index->lastAdded = nullptr;
    }
    // Releases the wrapper that AddChild made. c's own links are left for UnhookSelf to clear.
    send(at, release_);
}

// The world is the top and has no place in another list, so these requests are refused or do
// nothing.
Construct* BlankWorld::Encapsulate(Construct*) { return nullptr; }
Construct* BlankWorld::Decapsulate(Construct*) { return nullptr; }
void BlankWorld::ReOrder(int) {}
bool BlankWorld::UnhookSelf() { return false; }

void InitWorld() {
    // Keeps a second call from adding another exit handler. An existing world is kept too, so
    // calling again changes nothing.
    static bool registered;
    if (!registered) {
        registered = true;
        std::atexit(ReleaseWorld);
    }
    if (!world) world = static_cast<BlankWorld*>(kaleon::make<BlankWorld>());
}

void ReleaseWorld() {
    if (!world) return;
    // Collects what is autoreleased during the teardown, so that it is let go at the end of this
    // function.
    id releasePool = kaleon::make<NSAutoreleasePool>();
    if (world->behaviors) send(world, DeleteAllBehaviors_);  // module objects too, like the roots
    // A root that is destroyed unhooks itself in its dealloc, which changes the head. The lines
    // below act only when the same wrapper is still first.
    while (RootWrapper* first = world->roots) {
        Construct* root = first->theConstruct;
        send(root, release_);
        // A root that outlives its release (held elsewhere) leaves the list as an unhooked construct.
        if (world->roots == first) send(root, UnhookSelf_);
        // For a root that refused to unhook: taking it out directly is what lets the loop end.
        if (world->roots == first) world->RemoveChild(root);
    }
    // The world object itself is neither released nor cleared, so code that runs later during exit
    // still finds it, with an empty list.
    send(releasePool, release_);
}
