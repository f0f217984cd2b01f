// Environments and the current environment.
#include <kaleon/scene/Environment.h>
#include <kaleon/platform/GLinterface.h>
#include <kaleon/platform/Frame.h>

#include <GL/gl.h>
#include <GL/glu.h>

#include <vector>

namespace kaleon {
// Head of a list of all initialized environments, newest first. The list holds no references, so
// dealloc has to unlink.
Environment* firstEnvironment;
Environment* currentEnvironment;
Environment* defaultEnvironment;
}  // namespace kaleon

using kaleon::currentEnvironment;
using kaleon::defaultEnvironment;
using kaleon::firstEnvironment;

KALEON_HOOK(InitEnvironments, InitEnvironments);
// Each hook looks up currentEnvironment when it runs, so a switch takes effect from the next call.
KALEON_HOOK(EnvironmentClear, [] { send(currentEnvironment, Clear_); });
KALEON_HOOK(EnvironmentProjection, [] { send(currentEnvironment, Projection_); });
KALEON_HOOK(EnvironmentDraw, [] { send(currentEnvironment, DrawNoArg_); });
KALEON_HOOK(EnvironmentBoundsChange, [] { send(currentEnvironment, BoundsChange_); });

KALEON_CLASS(Environment) {
    cls.ivar("MinDistance", &Environment::MinDistance)
        .ivar("MaxDistance", &Environment::MaxDistance)
        .ivar("fov", &Environment::fov)
        .ivar("aspect", &Environment::aspect)
        .ivar("planarx", &Environment::planarx)
        .ivar("planary", &Environment::planary)
        .ivar("planarz", &Environment::planarz)
        .ivar("spherex", &Environment::spherex)
        .ivar("spherey", &Environment::spherey)
        .ivar("spherez", &Environment::spherez)
        .ivar("next", &Environment::next)
        .method<&Environment::init>(init_)
        .method<&Environment::dealloc>(dealloc_)
        .method<&Environment::BoundsChange>(BoundsChange_)
        .method<&Environment::Clear>(Clear_)
        .method<&Environment::Projection>(Projection_)
        .method<&Environment::Camera>(Camera_)
        .method<&Environment::InverseCamera>(InverseCamera_)
        .method<&Environment::Draw>(DrawNoArg_);
}

id Environment::init() {
    if (!sendSuper<Environment>(this, init_)) return nullptr;
    // The near distance must stay above zero for gluPerspective. The field of view is vertical and
    // in degrees: at 90, the view reaches 20 units up and down at distance 20.
    MinDistance = 20.0f;
    MaxDistance = 800.0f;
    fov = 90.0f;
    aspect = 1.0f;
    planarx = planary = planarz = 0.0f;
    spherex = spherey = spherez = 0.0f;
    next = firstEnvironment;
    firstEnvironment = this;
    return this;
}

void Environment::dealloc() {
    if (firstEnvironment == this) {
        firstEnvironment = next;
    } else {
        for (Environment* e = firstEnvironment; e; e = e->next)
            if (e->next == this) {
                e->next = next;
                break;
            }
    }
    // Falls back to the next older environment, or to the newest when there is none. In a list C,
    // B, A, losing B selects A and losing A selects C. Unlinking has already happened, so this
    // environment cannot be chosen again.
    if (currentEnvironment == this) currentEnvironment = next ? next : firstEnvironment;
    if (defaultEnvironment == this) defaultEnvironment = nullptr;
    sendSuper<Environment>(this, dealloc_);
}

// A window of no height keeps the previous aspect rather than an infinite one.
void Environment::BoundsChange() {
    // The casts prevent integer division: 800 by 600 gives about 1.33, not 1.
    if (winy > 0) aspect = static_cast<float>(winx) / static_cast<float>(winy);
}

void Environment::Clear() { glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT); }

// Multiplies onto the current matrix without loading an identity, so the caller must prepare the
// projection matrix.
void Environment::Projection() { gluPerspective(fov, aspect, MinDistance, MaxDistance); }

void Environment::Camera() {
    glRotatef(spherex, 1.0f, 0.0f, 0.0f);
    glRotatef(spherey, 0.0f, 1.0f, 0.0f);
    glRotatef(spherez, 0.0f, 0.0f, 1.0f);
    // Issued last and so applied to the scene first. The offset moves the scene, not the eye: with
    // no rotation, planarz at -50 puts the eye 50 units out along positive z.
    glTranslatef(planarx, planary, planarz);
}

// Reverses Camera step by step, so both must change together.
void Environment::InverseCamera() {
    glTranslatef(-planarx, -planary, -planarz);
    glRotatef(-spherez, 0.0f, 0.0f, 1.0f);
    glRotatef(-spherey, 0.0f, 1.0f, 0.0f);
    glRotatef(-spherex, 1.0f, 0.0f, 0.0f);
}

// Goes through the selector so that a subclass's own Camera is used.
void Environment::Draw() { send(this, Camera_); }

// Climbs the superclass chain, so subclasses count. A null class, as returned for an unknown name,
// gives false.
bool kaleon::IsEnvironmentClass(Class cls) {
    Class environment = kaleon::classOf<Environment>();
    for (; cls; cls = cls->superclass)
        if (cls == environment) return true;
    return false;
}

void SwitchCurrentEnvironment(Environment* e) {
    if (!e) return;
    currentEnvironment = e;
    // Only the current environment hears of window changes, so one that was inactive may hold an
    // old aspect.
    send(e, BoundsChange_);
}

Environment* SetEnvironmentTypeNew(const char* name) {
    Class cls = objc_getClass(name);
    if (!kaleon::IsEnvironmentClass(cls)) return nullptr;
    // init links the new environment into the list but does not make it current.
    return static_cast<Environment*>(send(send(cls, alloc_), init_));
}

Environment* SetEnvironmentTypeAttach(const char* name) {
    Class cls = objc_getClass(name);
    if (!kaleon::IsEnvironmentClass(cls)) return nullptr;
    // Finds the newest match, including instances of subclasses, and creates one only if there is
    // none.
    for (Environment* e = firstEnvironment; e; e = e->next)
        if (send(e, isKindOfClass_, cls)) return e;
    return SetEnvironmentTypeNew(name);
}

void SetEnvironment(Environment*) {}

void ReleaseEnvironments() {
    // Collected first because a release can free an environment and unlink it in mid-walk. The
    // default one is spared, leaving something for currentEnvironment to fall back on.
    std::vector<Environment*> made;
    for (Environment* e = firstEnvironment; e; e = e->next)
        if (e != defaultEnvironment) made.push_back(e);
    for (Environment* e : made) send(e, release_);
}

void InitEnvironments() {
    if (defaultEnvironment) return;
    defaultEnvironment = kaleon::make<Environment>();
    currentEnvironment = defaultEnvironment;
}
