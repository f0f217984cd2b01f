// Messages of the singly linked lists the system keeps through a next field: reading and setting
// the link, and retaining, releasing or destroying a whole chain from its head.
#pragma once

#include <kaleon/runtime/Runtime.h>

KALEON_MESSAGE(next_, id(), "next");
KALEON_MESSAGE(setnext_, void(id), "setnext:");
KALEON_MESSAGE(chainretain_, void(), "chainretain");
KALEON_MESSAGE(chainrelease_, void(), "chainrelease");
KALEON_MESSAGE(chaindestroy_, void(), "chaindestroy");
KALEON_MESSAGE(chaindeleterelease_, void(), "chaindeleterelease");
