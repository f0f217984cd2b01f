// Every shared message: the ones that more than one class answers, or that other modules and the
// builder send. A class's own header keeps its layout and the messages only it answers.
//   messages/Drawing.h    drawing, extent, placement (Draw:, Draw, Organize, Width, w:h:, posx:posy:posz:)
//   messages/Color.h      r:g:b:, r:g:b:a:, setcolor:r:g:b:a:, setred:, valcolorv:
//   messages/Lists.h      next, setnext:, chainretain, chainrelease, chaindestroy
//   messages/Parts.h      installed parts: UpgradeVisual:, UpgradeBG:, UpgradeText:, Text, BG
//   messages/Text.h       setasciistring:, asciistring
//   messages/Callbacks.h  callback object and selector, Value, StopInput, click:Abs:Receiver:ER:
//   messages/Layout.h     tables (resizecol:resizerow:, AddChild:col:), nodes (newchild, collapse, expand)
#pragma once

#include <kaleon/messages/Callbacks.h>
#include <kaleon/messages/Color.h>
#include <kaleon/messages/Drawing.h>
#include <kaleon/messages/Layout.h>
#include <kaleon/messages/Lists.h>
#include <kaleon/messages/Parts.h>
#include <kaleon/messages/Text.h>
