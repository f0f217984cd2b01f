// Caption: a label in front of a panel that sizes itself to the text plus insets. The label and
// the panel are owned (encapsulated); clamps keep the text placed and the panel sized, so other
// changes to them stay as offsets.
#pragma once

#include "../Label/Label.h"
#include "../Panel/Panel.h"

#include <kaleon/archive/StructureArchive.h>
#include <kaleon/animation/ValueInteraction.h>
#include <kaleon/messages/Parts.h>

struct Caption : Construct {
    KALEON_OBJECT(Caption, Construct);

    float xinset;    // margin between the panel's edge and the text, 3
    float yinset;    // 2
    float minWidth;  // the panel is never narrower, 0
    Label* Text;
    Panel* BG;
    Clamp* TextposxClamp;
    Clamp* TextposyClamp;
    Clamp* BGwClamp;
    Clamp* BGhClamp;

    id init();
    bool UpgradeText(Construct* label);
    bool UpgradeBG(Construct* panel);
    void Organize();
    void Draw(int pass);
    float Width();
    float Height();
    void dealloc();
    void encodeWithCoder(NSCoder* coder);  // the construct, the insets, then "BG" and "Text"
    id initWithCoder(NSCoder* coder);
    float getxinset() { return xinset; }
    float getyinset() { return yinset; }
    float getminWidth() { return minWidth; }
    Label* getText() { return Text; }
    Panel* getBG() { return BG; }
    void setxinset(float v) { xinset = v; }
    void setyinset(float v) { yinset = v; }
    void setminWidth(float v) { minWidth = v; }
};

KALEON_MESSAGE(xinset_, float(), "xinset");
KALEON_MESSAGE(yinset_, float(), "yinset");
KALEON_MESSAGE(minWidth_, float(), "minWidth");
KALEON_MESSAGE(setxinset_, void(float), "setxinset:");
KALEON_MESSAGE(setyinset_, void(float), "setyinset:");
KALEON_MESSAGE(setminWidth_, void(float), "setminWidth:");
