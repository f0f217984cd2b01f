/*
 * Turns a stream of input values into changes of one float. The base class holds the target and
 * ignores what it is fed; Clamp passes on the difference between successive inputs, and Slide
 * eases the float towards the input with a short timer. Interactors can be linked through next,
 * and chainrelease lets a whole chain go.
 */
#include <kaleon/animation/ValueInteraction.h>

#include <bit>

KALEON_CLASS(ValueInteractor) {
    cls.ivar("dataspace", &ValueInteractor::dataspace)
        .ivar("data", &ValueInteractor::data)
        .ivar("enable", &ValueInteractor::enable)
        .ivar("next", &ValueInteractor::next)
        .method<&ValueInteractor::init_Data>(init_Data_)
        .method<&ValueInteractor::init_Data_InitialValue>(init_Data_InitialValue_)
        .method<&ValueInteractor::Feed>(Feed_)
        .method<&ValueInteractor::chainrelease>(chainrelease_);
}

KALEON_CLASS(Clamp) {
    cls.ivar("value", &Clamp::value)
        .method<&Clamp::init_Data>(init_Data_)
        .method<&Clamp::init_Data_InitialValue>(init_Data_InitialValue_)
        .method<&Clamp::clampfrom>(clampfrom_)
        .method<&Clamp::Feed>(Feed_);
}

KALEON_CLASS(Slide) {
    cls.ivar("tima", &Slide::tima)
        .method<&Slide::init_Data>(init_Data_)
        .method<&Slide::init_Data_InitialValue>(init_Data_InitialValue_)
        .method<&Slide::Feed>(Feed_)
        .method<&Slide::Zerotima>(Zerotima_)
        .method<&Slide::dealloc>(dealloc_);
}

// [ValueInteractor] ----------------------------------------------------------------------------

ValueInteractor* ValueInteractor::init_Data(id object, float* target) {
    if (!sendSuper<ValueInteractor>(this, init_)) return nullptr;
    dataspace = object;
    data = target;
    enable = true;
    next = nullptr;
    return this;
}

ValueInteractor* ValueInteractor::init_Data_InitialValue(id object, float* target, float initial) {
    if (!send(this, init_Data_, object, target)) return nullptr;
    if (data) *data = initial;
    return this;
}

void ValueInteractor::Feed(float) {}

void ValueInteractor::chainrelease() {
    // The rest of the chain goes first, because next can't be read once this object is released.
    if (next) send(next, chainrelease_);
    send(this, release_);
}

// [Clamp] --------------------------------------------------------------------------------------

ValueInteractor* Clamp::init_Data(id object, float* target) {
    if (!sendSuper<Clamp>(this, init_Data_, object, target)) return nullptr;
    value = data ? *data : 0;
    return this;
}

ValueInteractor* Clamp::init_Data_InitialValue(id object, float* target, float initial) {
    // The inherited initialiser sends init:Data:, which lands in Clamp's own; value is then reset.
    if (!sendSuper<Clamp>(this, init_Data_InitialValue_, object, target, initial)) return nullptr;
    value = initial;
    return this;
}

// Moves only the reference point and leaves the float alone, so the next Feed counts from here.
void Clamp::clampfrom(float from) { value = from; }

void Clamp::Feed(float x) {
    // value stays as it is while disabled, so the first Feed after enabling applies the whole
    // distance at once.
    if (!enable || !data) return;
    // Adding the difference keeps what others did to the float: after an input of 3, an input of 5
    // adds 2 to whatever is there.
    float d = x - value;
    if (d == 0) return;
    *data += d;
    value = x;
}

// [Slide] --------------------------------------------------------------------------------------

ValueInteractor* Slide::init_Data(id object, float* target) {
    if (!sendSuper<Slide>(this, init_Data_, object, target)) return nullptr;
    tima = nullptr;
    return this;
}

ValueInteractor* Slide::init_Data_InitialValue(id object, float* target, float initial) {
    if (!sendSuper<Slide>(this, init_Data_InitialValue_, object, target, initial)) return nullptr;
    tima = nullptr;
    return this;
}

void Slide::Feed(float x) {
    if (!enable) {
        // Disabling takes effect at the next Feed: the running timer is stopped and the float
        // stays where it had got to.
        if (tima) send(tima, release_);
        tima = nullptr;
        return;
    }
    if (!data || *data == x) return;
    if (tima) {
        // A running timer is redirected, so a second one never pulls at the float alongside it.
        if (tima->dest != x) send(tima, Readjust_, x);
        return;
    }
    // No start is given, so the slide begins at the float's current value. Naming this object for
    // the callback is what clears tima at the end.
    tima = send(kaleon::classOf<Timer>(), Object_Data_Destination_Method_Time_CallbackObject_Callback_Flags_, dataspace,
                data, x, linear_.sel, 0.2f, this, Zerotima_.sel, char(0));
}

// Runs inside the timer's last step, before the pass releases it, so tima doesn't outlive the
// timer it points to.
void Slide::Zerotima(Timer*) { tima = nullptr; }

void Slide::dealloc() {
    // The timer names this object as its callback object, so it must be killed before the memory
    // goes.
    CleanTimers(this);
    sendSuper<Slide>(this, dealloc_);
}
