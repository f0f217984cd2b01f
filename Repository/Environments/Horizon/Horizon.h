// Horizon: an environment that draws a textured cube around the camera before the scene, so that
// six pictures form a sky. The cube turns with the camera but never moves with it, and is drawn
// without writing depth, so every construct stands in front of it.
#pragma once

#include <kaleon/scene/Environment.h>
#include <kaleon/scene/Geometry.h>
#include <kaleon/foundation/NSBitmapImageRep.h>
#include <kaleon/foundation/NSString.h>

#include "HorizonCube.h"

struct Horizon : Environment {
    KALEON_OBJECT(Horizon, Environment);

    unsigned int SboxT[6];          // texture names by side number
    NSBitmapImageRep* SboxR[6];     // each side's decoded picture; none until loaded
    unsigned int SboxList;          // display list drawing the cube
    GLcolor color;                  // multiplied with the textures; white at creation
    float sphereorientationx;       // extra turn of the cube in degrees, on top of the camera's
    float sphereorientationy;
    float sphereorientationz;

    id init();
    void dealloc();  // its pictures, textures and display list
    void SetSide_Num(NSString* path, int side);
    void LoadSetFromBundle(NSString* directory);
    void PrepHorizon();
    void Draw();
};

KALEON_MESSAGE(SetSide_Num_, void(NSString*, int), "SetSide:Num:");
KALEON_MESSAGE(LoadSetFromBundle_, void(NSString*), "LoadSetFromBundle:");
KALEON_MESSAGE(PrepHorizon_, void(), "PrepHorizon");
