// Environments: clearing, projection and camera for a frame, plus whatever background a subclass
// draws. Every live environment is listed; exactly one is current after start-up.
#pragma once

#include <kaleon/messages/Drawing.h>  // DrawNoArg_, the argument-less "Draw" environments answer
#include <kaleon/runtime/NSObject.h>

struct Environment : NSObject {
    KALEON_OBJECT(Environment, NSObject);

    float MinDistance;  // near clipping plane, 20
    float MaxDistance;  // far clipping plane, 800
    float fov;          // vertical field of view in degrees, 90
    float aspect;       // width / height of the drawing area, 1
    float planarx, planary, planarz;  // camera translation, applied after the rotations
    float spherex, spherey, spherez;  // camera rotations in degrees about x, y, z
    Environment* next;                // next (older) environment of the list

    id init();  // also links the environment at the head of the list
    void dealloc();
    void BoundsChange();   // aspect from the window's content size
    void Clear();          // clears colour and depth
    void Projection();     // multiplies the current matrix by the perspective projection
    void Camera();         // rotations, then translation
    void InverseCamera();  // the exact inverse of Camera
    void Draw();           // Camera; subclasses draw a background and place the camera themselves
};

KALEON_MESSAGE(BoundsChange_, void(), "BoundsChange");
KALEON_MESSAGE(Clear_, void(), "Clear");
KALEON_MESSAGE(Projection_, void(), "Projection");
KALEON_MESSAGE(Camera_, void(), "Camera");
KALEON_MESSAGE(InverseCamera_, void(), "InverseCamera");

// Makes e current and sends it BoundsChange. None: nothing changes.
void SwitchCurrentEnvironment(Environment* e);
// A new environment (listed, not current) of the class of that name; none when no class has the
// name or the class does not descend from Environment.
Environment* SetEnvironmentTypeNew(const char* name);
// The newest listed environment of that class (or a subclass), else SetEnvironmentTypeNew(name);
// none when the name is no environment class.
Environment* SetEnvironmentTypeAttach(const char* name);
// Does nothing.
void SetEnvironment(Environment* e);
// Start-up hook: creates the default environment and makes it current (without BoundsChange).
void InitEnvironments();
// Releases every listed environment but the default one, newest first, once each: at the end,
// before the modules that made them go.
void ReleaseEnvironments();

namespace kaleon {
extern Environment* firstEnvironment;    // newest live environment; the list runs through next
extern Environment* currentEnvironment;  // none before start-up or after the last one went
extern Environment* defaultEnvironment;  // the one InitEnvironments made; none once destroyed
// True when cls is Environment or descends from it (false for none).
bool IsEnvironmentClass(Class cls);
}  // namespace kaleon
