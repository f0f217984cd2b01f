// Value interactors: move a float inside an object by the changes of a value fed to them, at once
// (Clamp) or over a fifth of a second (Slide). Both only add differences, so other writers of the
// same float keep their contributions.
#pragma once

#include <kaleon/animation/Timing.h>
#include <kaleon/messages/Lists.h>

struct ValueInteractor : NSObject {
    KALEON_OBJECT(ValueInteractor, NSObject);

    id dataspace;           // owner of the target float; not retained
    float* data;            // the target float
    bool enable;            // when false, Feed: does not move the target
    ValueInteractor* next;  // next interactor of a chain, owned by its first member

    ValueInteractor* init_Data(id object, float* target);
    ValueInteractor* init_Data_InitialValue(id object, float* target, float initial);
    void Feed(float value);
    void chainrelease();
};

struct Clamp : ValueInteractor {
    KALEON_OBJECT(Clamp, ValueInteractor);

    float value;  // the fed value last applied

    ValueInteractor* init_Data(id object, float* target);
    ValueInteractor* init_Data_InitialValue(id object, float* target, float initial);
    void clampfrom(float from);
    void Feed(float x);
};

struct Slide : ValueInteractor {
    KALEON_OBJECT(Slide, ValueInteractor);

    Timer* tima;  // the running slide timer, or none

    ValueInteractor* init_Data(id object, float* target);
    ValueInteractor* init_Data_InitialValue(id object, float* target, float initial);
    void Feed(float x);
    void Zerotima(Timer* finished);
    void dealloc();
};

KALEON_MESSAGE(init_Data_, ValueInteractor*(id, float*), "init:Data:");
KALEON_MESSAGE(init_Data_InitialValue_, ValueInteractor*(id, float*, float), "init:Data:InitialValue:");
KALEON_MESSAGE(Feed_, void(float), "Feed:");
KALEON_MESSAGE(clampfrom_, void(float), "clampfrom:");
KALEON_MESSAGE(Zerotima_, void(Timer*), "Zerotima:");
