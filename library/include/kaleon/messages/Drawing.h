// Messages of drawing, extent and placement, answered by every construct (and, for the
// argument-less Draw, by environments and abstractions) and sent by the library, the modules and
// the builder alike.
#pragma once

#include <kaleon/runtime/Runtime.h>

// [Drawing] ----------------------------------------------------------------------------------

// "Draw:" of constructs: draws the construct in its own frame; the flag is kaleon::RenderPass or
// kaleon::PickPass. The argument-less "Draw" of environments and abstractions is DrawNoArg_
// (both selectors would otherwise be spelled Draw_).
KALEON_MESSAGE(Draw_, void(int), "Draw:");
KALEON_MESSAGE(DrawNoArg_, void(), "Draw");
// Never sent: a class registers its Draw: function under this selector as well when that Draw:
// may go into the render pass's draw batch (kaleon/scene/DrawBatch.h). A subclass that registers
// a Draw: of its own without it draws outside the batch.
KALEON_MESSAGE(DrawInBatch_, void(int), "DrawInBatch:");
KALEON_MESSAGE(DrawAll_, void(int), "DrawAll:");
KALEON_MESSAGE(EncapsulatedDraw_, void(int), "EncapsulatedDraw:");
KALEON_MESSAGE(EncapsulatedFullDraw_, void(int), "EncapsulatedFullDraw:");
KALEON_MESSAGE(Organize_, void(), "Organize");
KALEON_MESSAGE(OrganizeAll_, void(), "OrganizeAll");

// [Extent] -----------------------------------------------------------------------------------

KALEON_MESSAGE(Width_, float(), "Width");
KALEON_MESSAGE(Height_, float(), "Height");
KALEON_MESSAGE(Depth_, float(), "Depth");
// The measured size before the construct's own scale.
KALEON_MESSAGE(UnscaledWidth_, float(), "UnscaledWidth");
KALEON_MESSAGE(UnscaledHeight_, float(), "UnscaledHeight");
KALEON_MESSAGE(w_h_, void(float, float), "w:h:");
// Switch a widget to its compact form.
KALEON_MESSAGE(makeshrunk_, void(), "makeshrunk");
KALEON_MESSAGE(shrink_, void(), "shrink");

// [Placement] --------------------------------------------------------------------------------

KALEON_MESSAGE(posx_posy_posz_, void(float, float, float), "posx:posy:posz:");
KALEON_MESSAGE(thetax_thetay_thetaz_, void(float, float, float), "thetax:thetay:thetaz:");
KALEON_MESSAGE(thetaposx_thetaposy_thetaposz_, void(float, float, float), "thetaposx:thetaposy:thetaposz:");
KALEON_MESSAGE(scalex_scaley_scalez_, void(float, float, float), "scalex:scaley:scalez:");
KALEON_MESSAGE(posx_, float(), "posx");
KALEON_MESSAGE(posy_, float(), "posy");
KALEON_MESSAGE(posz_, float(), "posz");
KALEON_MESSAGE(thetax_, float(), "thetax");
KALEON_MESSAGE(thetay_, float(), "thetay");
KALEON_MESSAGE(thetaz_, float(), "thetaz");
KALEON_MESSAGE(thetaposx_, float(), "thetaposx");
KALEON_MESSAGE(thetaposy_, float(), "thetaposy");
KALEON_MESSAGE(thetaposz_, float(), "thetaposz");
KALEON_MESSAGE(scalex_, float(), "scalex");
KALEON_MESSAGE(scaley_, float(), "scaley");
KALEON_MESSAGE(scalez_, float(), "scalez");
KALEON_MESSAGE(setposx_, void(float), "setposx:");
KALEON_MESSAGE(setposy_, void(float), "setposy:");
KALEON_MESSAGE(setposz_, void(float), "setposz:");
KALEON_MESSAGE(setthetax_, void(float), "setthetax:");
KALEON_MESSAGE(setthetay_, void(float), "setthetay:");
KALEON_MESSAGE(setthetaz_, void(float), "setthetaz:");
KALEON_MESSAGE(setthetaposx_, void(float), "setthetaposx:");
KALEON_MESSAGE(setthetaposy_, void(float), "setthetaposy:");
KALEON_MESSAGE(setthetaposz_, void(float), "setthetaposz:");
KALEON_MESSAGE(setscalex_, void(float), "setscalex:");
KALEON_MESSAGE(setscaley_, void(float), "setscaley:");
KALEON_MESSAGE(setscalez_, void(float), "setscalez:");
