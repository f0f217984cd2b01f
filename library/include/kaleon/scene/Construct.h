// The construct tree: Construct (every visible thing), the world (BlankWorld) and its root list,
// the organize and draw walks, and the transform chain of a construct.
//
// Sections, all implemented in Construct.cpp:
//   [Construct]          links, transform variables, messages
//   [World]              BlankWorld, RootWrapper, world, InitWorld, ReleaseWorld
//   [Transform chain]    RecurseTrans, RecurseTransSub, RecurseTransInverse
//
// Ownership: a parent owns its children and the world owns its roots. Adding a construct hands
// the caller's reference to the new parent; destroying a construct releases its children.
#pragma once

#include <kaleon/scene/Behavior.h>
#include <kaleon/messages/Drawing.h>
#include <kaleon/runtime/NSObject.h>

#include <cstdint>
#include <vector>

// [Construct] --------------------------------------------------------------------------------

struct Construct : NSObject {
    KALEON_OBJECT(Construct, NSObject);

    Behavior* behaviors;          // first behavior of the list (owned)
    Construct* rootConstruct;     // root of the tree, CapsuleRoot, CapsuleInteriorRoot or none
    Construct* parentConstruct;   // parent, or the owner of an encapsulated construct
    Construct* siblingConstruct;  // next child of the same parent
    Construct* childConstruct;    // first child (owned, and through it every child)
    int32_t eventFlag;            // pick name for the next pick pass: >0 used once, <0 kept
    int32_t organizationFlag;     // sort key among siblings (and among the world's roots)
    int32_t organizationAccess;
    float visible;  // 0.0 hides the construct and its subtree
    float posx, posy, posz;
    float thetax, thetay, thetaz;           // degrees, about the construct's own axes
    float thetaposx, thetaposy, thetaposz;  // degrees, swing the position about the parent's axes
    float scalex, scaley, scalez;

    id init();
    void dealloc();
    bool isKindOfClassString(const char* name);

    Construct* AddChild(Construct* c);
    Construct* AddChild_OrgFlag(Construct* c, int flag);
    Construct* AddChild_Behind(Construct* c, Construct* k);
    Construct* AddChild_InfrontOf(Construct* c, Construct* k);
    void RemovedChild_Index(Construct* c, int index);
    bool UnhookSelf();
    void ReOrder(int flag);
    void UpdateRootConstruct(Construct* root);
    void DeleteAllChildren();
    bool isChild(Construct* c);
    int ChildCount();
    int DescendentCount();
    int ChildIndex(Construct* c);
    Construct* IndexChild(int index);
    Construct* LastChild();
    bool EncapsulateReady();
    Construct* Encapsulate(Construct* c);
    Construct* Decapsulate(Construct* c);
    bool isEncapsulated();
    void absoluteposx_absoluteposy_absoluteposz(float* x, float* y, float* z);
    void AbsoluteChildPosition_posx_posy_posz(Construct* c, float* x, float* y, float* z);
    float Extent();  // Height, Width and Depth of a plain construct: 0.0
    Class getIsa();

    float getposx() { return posx; }
    float getposy() { return posy; }
    float getposz() { return posz; }
    float getthetax() { return thetax; }
    float getthetay() { return thetay; }
    float getthetaz() { return thetaz; }
    float getthetaposx() { return thetaposx; }
    float getthetaposy() { return thetaposy; }
    float getthetaposz() { return thetaposz; }
    float getscalex() { return scalex; }
    float getscaley() { return scaley; }
    float getscalez() { return scalez; }
    int getorganizationFlag() { return organizationFlag; }
    void setposx(float v) { posx = v; }
    void setposy(float v) { posy = v; }
    void setposz(float v) { posz = v; }
    void setthetax(float v) { thetax = v; }
    void setthetay(float v) { thetay = v; }
    void setthetaz(float v) { thetaz = v; }
    void setthetaposx(float v) { thetaposx = v; }
    void setthetaposy(float v) { thetaposy = v; }
    void setthetaposz(float v) { thetaposz = v; }
    void setscalex(float v) { scalex = v; }
    void setscaley(float v) { scaley = v; }
    void setscalez(float v) { scalez = v; }
    void setorgFlag(int v) { organizationFlag = v; }
    void posx_posy_posz(float x, float y, float z) { posx = x, posy = y, posz = z; }
    void thetax_thetay_thetaz(float x, float y, float z) { thetax = x, thetay = y, thetaz = z; }
    void thetaposx_thetaposy_thetaposz(float x, float y, float z) { thetaposx = x, thetaposy = y, thetaposz = z; }
    void scalex_scaley_scalez(float x, float y, float z) { scalex = x, scaley = y, scalez = z; }

    // Organize and draw walks. In the render pass, constructs whose class batches its Draw: go
    // into the draw batch (kaleon/scene/DrawBatch.h).
    void OrganizeAll();
    void Organize();
    void DrawAll(int flag);
    void Draw(int flag);
    void EncapsulatedDraw(int flag);
    void EncapsulatedFullDraw(int flag);
};

// Marker values of rootConstruct: compared as plain values, never sent messages.
inline Construct* const CapsuleRoot = reinterpret_cast<Construct*>(uintptr_t{1});          // encapsulated by its parent
inline Construct* const CapsuleInteriorRoot = reinterpret_cast<Construct*>(uintptr_t{2});  // added below an encapsulated construct

namespace kaleon {
// True for CapsuleRoot and CapsuleInteriorRoot (false for none and for real constructs).
inline bool isCapsuleMarker(const Construct* root) {
    return root == CapsuleRoot || root == CapsuleInteriorRoot;
}
// The two values of the draw flag.
inline constexpr int RenderPass = 0;
inline constexpr int PickPass = 1;
}  // namespace kaleon

// isKindOfClassString_ and isa_ are shared with Behavior (kaleon/scene/Behavior.h).
KALEON_MESSAGE(AddChild_, Construct*(Construct*), "AddChild:");
KALEON_MESSAGE(AddChild_OrgFlag_, Construct*(Construct*, int), "AddChild:OrgFlag:");
KALEON_MESSAGE(AddChild_Behind_, Construct*(Construct*, Construct*), "AddChild:Behind:");
KALEON_MESSAGE(AddChild_InfrontOf_, Construct*(Construct*, Construct*), "AddChild:InfrontOf:");

// Adds each of children to parent as AddChild: would, one after another, each to the same place in
// a list sorted by flag (as AddChild: keeps it); but the list is walked once for a run of them
// going to its end (the nodes of an opened tree) rather than once each. A parent whose class
// answers AddChild: in its own way gets the message for each.
void AddChildren(Construct* parent, const std::vector<Construct*>& children);
KALEON_MESSAGE(RemovedChild_Index_, void(Construct*, int), "RemovedChild:Index:");
KALEON_MESSAGE(UnhookSelf_, bool(), "UnhookSelf");
KALEON_MESSAGE(ReOrder_, void(int), "ReOrder:");
KALEON_MESSAGE(UpdateRootConstruct_, void(Construct*), "UpdateRootConstruct:");
KALEON_MESSAGE(DeleteAllChildren_, void(), "DeleteAllChildren");
KALEON_MESSAGE(isChild_, bool(Construct*), "isChild:");
KALEON_MESSAGE(ChildCount_, int(), "ChildCount");
KALEON_MESSAGE(DescendentCount_, int(), "DescendentCount");
KALEON_MESSAGE(ChildIndex_, int(Construct*), "ChildIndex:");
KALEON_MESSAGE(IndexChild_, Construct*(int), "IndexChild:");
KALEON_MESSAGE(LastChild_, Construct*(), "LastChild");
KALEON_MESSAGE(EncapsulateReady_, bool(), "EncapsulateReady");
KALEON_MESSAGE(Encapsulate_, Construct*(Construct*), "Encapsulate:");
KALEON_MESSAGE(Decapsulate_, Construct*(Construct*), "Decapsulate:");
KALEON_MESSAGE(isEncapsulated_, bool(), "isEncapsulated");
KALEON_MESSAGE(absoluteposx_absoluteposy_absoluteposz_, void(float*, float*, float*),
               "absoluteposx:absoluteposy:absoluteposz:");
KALEON_MESSAGE(AbsoluteChildPosition_posx_posy_posz_, void(Construct*, float*, float*, float*),
               "AbsoluteChildPosition:posx:posy:posz:");
KALEON_MESSAGE(organizationFlag_, int(), "organizationFlag");
KALEON_MESSAGE(setorgFlag_, void(int), "setorgFlag:");
// Drawing, extent and placement (Draw:, Organize, Width, posx:posy:posz: ...): kaleon/messages/Drawing.h.

// [World] ------------------------------------------------------------------------------------

struct RootWrapper : NSObject {
    KALEON_OBJECT(RootWrapper, NSObject);

    Construct* theConstruct;  // not retained
    RootWrapper* next;

    id initWrapper(Construct* c);
};

KALEON_MESSAGE(initWrapper_, id(Construct*), "initWrapper:");

// The world: keeps the root constructs, sorted by organizationFlag, in a list of wrappers. It can
// be neither moved, encapsulated nor unhooked.
struct BlankWorld : Construct {
    KALEON_OBJECT(BlankWorld, Construct);

    RootWrapper* roots;

    id init();
    void OrganizeAll();
    void DrawAll(int flag);
    Construct* AddChild(Construct* c);
    Construct* AddChild_OrgFlag(Construct* c, int flag);
    Construct* AddChild_Behind(Construct* c, Construct* k);
    Construct* AddChild_InfrontOf(Construct* c, Construct* k);
    void RemoveChild(Construct* c);
    Construct* Encapsulate(Construct* c);
    Construct* Decapsulate(Construct* c);
    void ReOrder(int flag);
    bool UnhookSelf();
};

KALEON_MESSAGE(RemoveChild_, void(Construct*), "RemoveChild:");

// The world; none before InitWorld.
extern BlankWorld* world;

// Start-up hook: arranges for ReleaseWorld at process exit, then creates the world.
void InitWorld();
// Releases every root construct (each unhooks itself as it goes). Does nothing without a world.
void ReleaseWorld();

// [Transform chain] --------------------------------------------------------------------------
// These multiply whatever OpenGL matrix is selected. A none construct applies nothing.

// c's local transforms from the top of its chain down to c (with ref = c: c's frame in world
// coordinates); the chain stops at ref's rootConstruct.
void RecurseTrans(Construct* c, Construct* ref);
// The transforms of c and its ancestors below stop (stop excluded).
void RecurseTransSub(Construct* c, Construct* stop);
// The exact inverse of RecurseTrans(c, ref).
void RecurseTransInverse(Construct* c, Construct* ref);

namespace kaleon {
// c's local transform, in the order of the draw walk; c must not be none.
void applyLocalTransform(const Construct* c);
// Its inverse; c must not be none.
void applyInverseLocalTransform(const Construct* c);
}  // namespace kaleon
