// Installed parts of a widget: the Upgrade messages install an owned sub-construct (encapsulated)
// and answer whether it is installed; the accessors answer the part. The builder offers a button
// for every message of a class whose name begins with "Upgrade".
#pragma once

#include <kaleon/runtime/Runtime.h>

struct Construct;
struct Label;
struct Panel;

KALEON_MESSAGE(UpgradeVisual_, bool(Construct*), "UpgradeVisual:");
KALEON_MESSAGE(UpgradeBG_, bool(Construct*), "UpgradeBG:");
KALEON_MESSAGE(UpgradeText_, bool(Construct*), "UpgradeText:");
KALEON_MESSAGE(UpgradeBranch_, bool(Construct*), "UpgradeBranch:");
KALEON_MESSAGE(Visual_, Construct*(), "Visual");
KALEON_MESSAGE(Text_, Label*(), "Text");
KALEON_MESSAGE(BG_, Panel*(), "BG");
