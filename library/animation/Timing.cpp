/*
 * Animates floats over time and calls back when a time is up. Timers sit in one linked list in
 * order of creation, and each pass of IncrementTimers moves the two shared frame stamps on and
 * then steps the timers by the progress made between those stamps. A step mostly adds a difference
 * to its float instead of writing a value, so several timers can work on one float. The list lives
 * on the reference that creation gave: a finished or killed timer is released, and its dealloc
 * unlinks it.
 */
#include <kaleon/animation/Timing.h>

#include <kaleon/scene/ConstructGoingAway.h>

#include <kaleon/scene/Geometry.h>
#include <kaleon/platform/Frame.h>
#include <kaleon/foundation/NSLog.h>

#include <cmath>
#include <sys/time.h>

namespace {

TimeStamp systemClock() {
    timeval now;
    gettimeofday(&now, nullptr);
    return {static_cast<int32_t>(now.tv_sec), static_cast<int32_t>(now.tv_usec)};
}

// Both the frame stamps and the timers' start times come through this one source, so they stay
// comparable when it is replaced.
WallClockSource clockSource = systemClock;
TimeStamp frameStamps[2];

Timer* firstTimer;
Timer* steppingTimer;    // the timer being stepped; its destruction waits for the step's end
bool steppingReleased;  // it was released during its own step

// Compares correctly only while tv_usec stays within 0 to 999999, which is why sums of stamps go
// through carry.
bool earlier(const TimeStamp& a, const TimeStamp& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
}

// (a - b) in microseconds as a signed 32-bit count.
int32_t microsecondsBetween(const TimeStamp& a, const TimeStamp& b) {
    // The seconds are widened before multiplying, and a negative microsecond part needs no borrow:
    // 2 s 100 us less 1 s 999900 us is 1000000 - 999800 = 200.
    int64_t us = (int64_t(a.tv_sec) - b.tv_sec) * 1000000 + (int64_t(a.tv_usec) - b.tv_usec);
    return static_cast<int32_t>(us);
}

// The seconds must be taken out before the remainder is kept: 1 s 1500000 us becomes 2 s 500000
// us.
void carry(TimeStamp& t) {
    t.tv_sec += t.tv_usec / 1000000;
    t.tv_usec %= 1000000;
}

// cumadded records this timer's own share of the float, which Readjust needs to move the starting
// point.
void add(Timer* t, float delta) {
    t->cumadded += delta;
    *t->data += delta;
}

template <class Match>
void killWhere(Match match) {
    for (Timer* t = firstTimer; t;) {
        // Read before the release, which may destroy t and its link.
        Timer* following = t->next;
        if (match(t)) send(t, release_);
        t = following;
    }
}

}  // namespace

KALEON_HOOK(InitTimers, InitTimers);
KALEON_HOOK(IncrementTimers, IncrementTimers);

TimeStamp* thisframe = &frameStamps[0];
TimeStamp* lastframe = &frameStamps[1];

TimeStamp WallClock() { return clockSource(); }
// A null source brings the system clock back.
void SetWallClockSource(WallClockSource source) { clockSource = source ? source : systemClock; }

KALEON_CLASS(Timer) {
    cls.ivar("dataspace", &Timer::dataspace)
        .ivar("data", &Timer::data)
        .ivar("dest", &Timer::dest)
        .ivar("vcb", &Timer::vcb)
        .ivar("start", &Timer::start)
        .ivar("timeS", &Timer::timeS)
        .ivar("compobject", &Timer::compobject)
        .ivar("compcb", &Timer::compcb)
        .ivar("flags", &Timer::flags)
        .ivar("vsel", &Timer::vsel)
        .ivar("startframe", &Timer::startframe)
        .ivar("cumadded", &Timer::cumadded)
        .ivar("next", &Timer::next)
        .method<&Timer::Object_Data_Destination_Method_Start_Time_CallbackObject_Callback_Flags>(
            Object_Data_Destination_Method_Start_Time_CallbackObject_Callback_Flags_)
        .method<&Timer::Increment>(Increment_)
        .method<&Timer::Restart>(Restart_)
        .method<&Timer::Readjust>(Readjust_)
        .method<&Timer::finishTimestamp>(finishTimestamp_)
        .method<&Timer::dealloc>(dealloc_)
        .method<&Timer::linear>(linear_)
        .method<&Timer::sinusodalcurveup>(sinusodalcurveup_)
        .method<&Timer::hyperbolic>(hyperbolic_)
        .method<&Timer::sinusodalbump>(sinusodalbump_)
        .method<&Timer::triangular>(triangular_)
        .method<&Timer::accelaration>(accelaration_)
        .classMethod<&Timer::ObjectDataDestinationMethodFlags>(Object_Data_Destination_Method_Flags_)
        .classMethod<&Timer::ObjectDataDestinationMethodStartFlags>(Object_Data_Destination_Method_Start_Flags_)
        .classMethod<&Timer::ObjectDataDestinationMethodTimeFlags>(Object_Data_Destination_Method_Time_Flags_)
        .classMethod<&Timer::ObjectDataDestinationMethodStartTimeFlags>(Object_Data_Destination_Method_Start_Time_Flags_)
        .classMethod<&Timer::ObjectDataDestinationMethodTimeCallbackObjectCallbackFlags>(
            Object_Data_Destination_Method_Time_CallbackObject_Callback_Flags_)
        .classMethod<&Timer::ObjectDataDestinationMethodStartTimeCallbackObjectCallbackFlags>(
            Object_Data_Destination_Method_Start_Time_CallbackObject_Callback_Flags_)
        .classMethod<&Timer::ObjectTimeFlags>(Object_Time_Flags_)
        .classMethod<&Timer::ObjectTimeCallbackObjectCallbackFlags>(Object_Time_CallbackObject_Callback_Flags_);
}

// [Creation] ---------------------------------------------------------------------------------

Timer* Timer::Object_Data_Destination_Method_Start_Time_CallbackObject_Callback_Flags(
    id object, float* target, float destination, SEL method, float startValue, float time, id callbackObject,
    SEL callback, char timerFlags) {
    if (!sendSuper<Timer>(this, init_)) return nullptr;
    const char* refusal = nullptr;
    if (!object) refusal = "Can't make a timer without a Construct* for a dataspace.";
    else if (target && !method) refusal = "Can't make a timer that animates a float without a curve.";
    else if ((timerFlags & TimerLoop) && !(timerFlags & TimerImmediate) && !(time > 0))
        refusal = "Can't make a looping timer whose period is not above 0 seconds.";
    if (refusal) {
        NSLog("%s", refusal);
        // The timer is not in the list yet, so dealloc's search finds nothing and goes straight on
        // to the superclass.
        send(this, release_);
        return nullptr;
    }
    dataspace = object;
    data = target;
    dest = destination;
    if (method) {
        vsel = method;
        // The curve's address is looked up once here, so that each step can call it directly
        // instead of sending a message.
        vcb = reinterpret_cast<TimerCurve>(send(this, methodForSelector_, method));
        if (!vcb) {
            NSLog("Can't make a timer with the curve %s: Timer does not answer it.", sel_getName(method));
            send(this, release_);
            return nullptr;
        }
    }
    if (data) start = kaleon::isFloatNaN(startValue) ? *data : startValue;  // floatNaN: "from the float"
    timeS = time;
    compobject = callbackObject;
    compcb = callback;
    flags = timerFlags;
    startframe = WallClock();
    cumadded = 0;
    // This must come before the new timer joins the list, or the timer would kill itself along
    // with the others on its float.
    if ((flags & TimerReplace) && data) KillTimers(data);
    Timer** tail = &firstTimer;
    while (*tail) tail = &(*tail)->next;
    *tail = this;
    return this;
}

namespace {
// The reference from alloc is the one that the pass or a kill releases later, so a caller that
// keeps the pointer without retaining it must forget it when the timer ends.
Timer* create(Class self, id object, float* target, float destination, SEL method, float startValue, float time,
              id callbackObject, SEL callback, char timerFlags) {
    return send(send(self, alloc_), Object_Data_Destination_Method_Start_Time_CallbackObject_Callback_Flags_, object,
                target, destination, method, startValue, time, callbackObject, callback, timerFlags);
}
}  // namespace

Timer* Timer::ObjectDataDestinationMethodFlags(Class self, id o, float* d, float dest, SEL m, char f) {
    return create(self, o, d, dest, m, floatNaN, 0, nullptr, nullptr, f);
}
Timer* Timer::ObjectDataDestinationMethodStartFlags(Class self, id o, float* d, float dest, SEL m, float s, char f) {
    return create(self, o, d, dest, m, s, 0, nullptr, nullptr, f);
}
Timer* Timer::ObjectDataDestinationMethodTimeFlags(Class self, id o, float* d, float dest, SEL m, float t, char f) {
    return create(self, o, d, dest, m, floatNaN, t, nullptr, nullptr, f);
}
Timer* Timer::ObjectDataDestinationMethodStartTimeFlags(Class self, id o, float* d, float dest, SEL m, float s,
                                                        float t, char f) {
    return create(self, o, d, dest, m, s, t, nullptr, nullptr, f);
}
Timer* Timer::ObjectDataDestinationMethodTimeCallbackObjectCallbackFlags(Class self, id o, float* d, float dest,
                                                                         SEL m, float t, id co, SEL cb, char f) {
    return create(self, o, d, dest, m, floatNaN, t, co, cb, f);
}
Timer* Timer::ObjectDataDestinationMethodStartTimeCallbackObjectCallbackFlags(Class self, id o, float* d, float dest,
                                                                              SEL m, float s, float t, id co, SEL cb,
                                                                              char f) {
    return create(self, o, d, dest, m, s, t, co, cb, f);
}
// With neither float nor curve, the timer only waits for its time to pass.
Timer* Timer::ObjectTimeFlags(Class self, id o, float t, char f) {
    return create(self, o, nullptr, 0, nullptr, floatNaN, t, nullptr, nullptr, f);
}
Timer* Timer::ObjectTimeCallbackObjectCallbackFlags(Class self, id o, float t, id co, SEL cb, char f) {
    return create(self, o, nullptr, 0, nullptr, floatNaN, t, co, cb, f);
}

// [Stepping] ---------------------------------------------------------------------------------

bool Timer::Increment() {
    // Returning true tells the pass that the timer is finished and is to be released.
    const TimeStamp& now = *thisframe;
    // A timer made after this frame's stamp was taken, for instance by another timer's callback,
    // waits for a later frame.
    if (earlier(now, startframe)) return false;
    float duration = timeS * 1000000.0f;
    // A zero duration has infinite progress from its first step, even at the very microsecond
    // it was created (where 0/0 would give NaN and poison the float).
    float pNow = duration == 0 ? INFINITY : float(microsecondsBetween(now, startframe)) / duration;
    // A timer that began after the last frame counts from 0, so its first step covers everything
    // since its start. For a linear run from 10 to 20 in 0.5 s, frames at 0.1 s and 0.2 s give 0.2
    // and 0.4, and the step adds 2.
    float pLast = earlier(*lastframe, startframe) || duration == 0
                      ? 0.0f
                      : float(microsecondsBetween(*lastframe, startframe)) / duration;
    auto curve = [this](float x) { return vcb(this, vsel, x); };
    auto complete = [this] {
        if (compcb) objc_msgSendv(compobject, compcb, {Value(this)});
    };

    // An immediate timer ignores time, curve and callback and never finishes by itself. It follows
    // dest: when dest goes from 5 to 8 the next step adds 3, and setting start to dest keeps the
    // step after that from adding it again.
    if (flags & TimerImmediate) {
        if (data) {
            if (flags & TimerSnap) {
                *data = dest;
            } else {
                add(this, dest - start);
                start = dest;
            }
        }
        return false;
    }

    // For a looping timer dest is the amount gained per period, not the value to end at. With dest
    // 8 and a linear curve, going from 0.75 to 1.25 adds 4 and leaves progress at 0.25 of the next
    // period.
    if (flags & TimerLoop) {
        if (!(pNow > 1)) {
            if (data) add(this, (curve(pNow) - curve(pLast)) * dest);
            return false;
        }
        while (pNow > 1) {
            if (data) {
                if (flags & TimerSnap) {
                    cumadded = 0;
                    *data = start + dest;
                    start += dest;
                } else if (pNow >= 2) {
                    add(this, dest);
                } else {
                    add(this, (curve(pNow) - curve(pLast)) * dest);
                }
            }
            complete();
            pNow -= 1;
        }
        uint32_t period = static_cast<uint32_t>(timeS * 1000000.0f);
        startframe.tv_sec += period / 1000000;
        startframe.tv_usec += period % 1000000;
        carry(startframe);
        // Writes the value outright, which drops accumulated rounding but also whatever others
        // added to the float. With start 0, dest 360 and a linear curve at 0.25 the float becomes
        // 90.
        if ((flags & TimerResync) && data) {
            float value = curve(pNow);
            *data = start + (value - std::trunc(value)) * dest;
        }
        return false;
    }

    // Progress of exactly 1 is still an ordinary step; the timer finishes on the next frame.
    if (pNow > 1) {
        if (data) {
            if (flags & TimerSnap) {
                cumadded = dest - start;
                *data = dest;
            } else {
                // Adds what is left, taking the curve's end as 1: from 10 to 20 with a linear
                // curve last at 0.9, that is 1.
                add(this, static_cast<float>((1.0 - double(curve(pLast))) * (double(dest) - double(start))));
            }
        }
        // The float has its final value before the callback runs. The timer ends afterwards even
        // if the callback restarts it, because the step still returns true.
        complete();
        return true;
    }
    if (data) add(this, (curve(pNow) - curve(pLast)) * (dest - start));
    return false;
}

void Timer::Restart() { startframe = WallClock(); }

// Heads for a new destination from where the timer's own additions have brought it, with the full
// time ahead again. A run from 0 to 10 that has added 4 and is sent to 20 continues with start 4.
// Clearing cumadded keeps a second call from counting the 4 twice.
void Timer::Readjust(float destination) {
    send(this, Restart_);
    dest = destination;
    start += cumadded;
    cumadded = 0;
}

// For a looping timer this is the end of the current period. A start of 10 s 900000 us plus 2.25 s
// gives 12 s 1150000 us, carried to 13 s 150000 us.
void Timer::finishTimestamp(TimeStamp* out) {
    if (!out) return;
    float whole = std::trunc(timeS);
    out->tv_sec = startframe.tv_sec + static_cast<int32_t>(whole);
    out->tv_usec = startframe.tv_usec + static_cast<int32_t>((timeS - whole) * 1000000.0f);
    if (out->tv_usec > 999999) carry(*out);
}

void Timer::dealloc() {
    // Increment and the pass still use the timer after its callback returns, so destroying it here
    // would leave them with freed memory.
    if (this == steppingTimer) {
        steppingReleased = true;  // the pass finishes the job after this step
        return;
    }
    // Walking the links themselves lets the head be unlinked in the same way as any other timer.
    for (Timer** link = &firstTimer; *link; link = &(*link)->next) {
        if (*link == this) {
            *link = next;
            break;
        }
    }
    sendSuper<Timer>(this, dealloc_);
}

// [Curves] -----------------------------------------------------------------------------------

float Timer::linear(float x) { return x; }
float Timer::sinusodalcurveup(float x) { return static_cast<float>((1.0 - std::cos(M_PI * x)) / 2.0); }
float Timer::hyperbolic(float x) { return x * x; }
// Rises to 1 at the middle and is back at 0 when x is 1, as do the two curves below.
float Timer::sinusodalbump(float x) { return static_cast<float>(std::sin(M_PI * x)); }
float Timer::triangular(float x) { return x <= 0.5f ? x / 0.5f : (1 - x) / 0.5f; }
float Timer::accelaration(float x) { return (x - x * x) * 4; }

// [The pass and killing] ---------------------------------------------------------------------

void InitTimers() {
    *thisframe = *lastframe = WallClock();
    // Timers left from before are dropped, so the list starts empty with both stamps equal.
    killWhere([](Timer*) { return true; });
}

void IncrementTimers() {
    *lastframe = *thisframe;
    *thisframe = WallClock();
    steppingTimer = firstTimer;
    steppingReleased = false;
    for (Timer* t = firstTimer; t;) {
        bool finished = send(t, Increment_);
        // Read after the step, since the callback may have killed the next timer or appended a new
        // one.
        Timer* following = t->next;
        // Moving the mark on first lets the release below really destroy t. After the last timer
        // the mark is null, so no dealloc is put off outside a pass.
        steppingTimer = following;
        if (steppingReleased || finished) send(t, release_);
        steppingReleased = false;
        t = following;
    }
}

void KillTimers(float* target) {
    // Timers without a float hold null in data, so a null target would match them all.
    if (target) killWhere([target](Timer* t) { return t->data == target; });
}

void KillTimers(id obj, const char* name) {
    void* where = nullptr;
    if (object_getInstanceVariable(obj, name, &where))
        KillTimers(static_cast<float*>(where));
}

KALEON_CONSTRUCT_GOING_AWAY(Timers, CleanTimers);

void CleanTimers(id obj) {
    // The callback object counts as well as the dataspace, or a timer could later call an object
    // that is gone. Null is kept out because timers without a callback object would match it.
    if (obj) killWhere([obj](Timer* t) { return t->dataspace == obj || t->compobject == obj; });
}

Timer* FirstTimer() { return firstTimer; }
