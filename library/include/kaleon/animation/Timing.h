// Timers: animate any float variable of an object along a curve, stepped once per frame.
//
// A timer adds increments to its float, so several timers, value interactors and user edits can
// move one float at once. The timer list owns every live timer; a creator's result is a handle
// that dies when the timer finishes (its completion message says so).
#pragma once

#include <kaleon/runtime/NSObject.h>

#include <cstdint>

// A wall-clock time stamp: signed 32-bit seconds and microseconds.
struct TimeStamp {
    int32_t tv_sec;
    int32_t tv_usec;
};
KALEON_STRUCT_NAMED(TimeStamp, "timeval", tv_sec, tv_usec);

// The current wall-clock time. Tests may drive it; the frame uses the real clock.
TimeStamp WallClock();
using WallClockSource = TimeStamp (*)();
// Replaces the clock behind WallClock; none restores the system clock.
void SetWallClockSource(WallClockSource source);

// Flag bits of a timer.
enum : char {
    TimerLoop = 0x01,       // periodic: one period every timeS seconds, forever
    TimerSnap = 0x02,       // set exact end values instead of adding the remaining increment
    TimerImmediate = 0x04,  // apply the destination at once, every step (wins over TimerLoop)
    TimerReplace = 0x08,    // at creation, kill every other timer on the same float
    TimerResync = 0x10,     // looping: after a wrap, set the float from the curve
};

using TimerCurve = float (*)(id self, SEL sel, float progress);

struct Timer : NSObject {
    KALEON_OBJECT(Timer, NSObject);

    id dataspace;       // owner of the animated float; never none on a live timer
    float* data;        // the animated float; none for a pure delay
    float dest;         // one-shot: destination; looping: change per period
    TimerCurve vcb;     // the curve's implementation, looked up once
    float start;        // value the animation starts from
    float timeS;        // duration (one-shot) or period (looping), seconds
    id compobject;      // receives the completion message; may be none
    SEL compcb;         // completion message taking the timer; none for none
    char flags;
    SEL vsel;           // the curve's selector
    TimeStamp startframe;
    float cumadded;     // total added to the float since start was last set
    Timer* next;        // next timer of the global list

    Timer* Object_Data_Destination_Method_Start_Time_CallbackObject_Callback_Flags(
        id object, float* target, float destination, SEL method, float startValue, float time, id callbackObject,
        SEL callback, char timerFlags);
    bool Increment();
    void Restart();
    void Readjust(float destination);
    void finishTimestamp(TimeStamp* out);
    void dealloc();

    float linear(float x);
    float sinusodalcurveup(float x);
    float hyperbolic(float x);
    float sinusodalbump(float x);
    float triangular(float x);
    float accelaration(float x);

    // Class creators; floatNaN as Start means "the float's current value".
    static Timer* ObjectDataDestinationMethodFlags(Class self, id, float*, float, SEL, char);
    static Timer* ObjectDataDestinationMethodStartFlags(Class self, id, float*, float, SEL, float, char);
    static Timer* ObjectDataDestinationMethodTimeFlags(Class self, id, float*, float, SEL, float, char);
    static Timer* ObjectDataDestinationMethodStartTimeFlags(Class self, id, float*, float, SEL, float, float, char);
    static Timer* ObjectDataDestinationMethodTimeCallbackObjectCallbackFlags(Class self, id, float*, float, SEL,
                                                                             float, id, SEL, char);
    static Timer* ObjectDataDestinationMethodStartTimeCallbackObjectCallbackFlags(Class self, id, float*, float,
                                                                                  SEL, float, float, id, SEL, char);
    static Timer* ObjectTimeFlags(Class self, id, float, char);
    static Timer* ObjectTimeCallbackObjectCallbackFlags(Class self, id, float, id, SEL, char);
};

KALEON_MESSAGE(Object_Data_Destination_Method_Start_Time_CallbackObject_Callback_Flags_,
               Timer*(id, float*, float, SEL, float, float, id, SEL, char),
               "Object:Data:Destination:Method:Start:Time:CallbackObject:Callback:Flags:");
KALEON_MESSAGE(Object_Data_Destination_Method_Flags_, Timer*(id, float*, float, SEL, char),
               "Object:Data:Destination:Method:Flags:");
KALEON_MESSAGE(Object_Data_Destination_Method_Start_Flags_, Timer*(id, float*, float, SEL, float, char),
               "Object:Data:Destination:Method:Start:Flags:");
KALEON_MESSAGE(Object_Data_Destination_Method_Time_Flags_, Timer*(id, float*, float, SEL, float, char),
               "Object:Data:Destination:Method:Time:Flags:");
KALEON_MESSAGE(Object_Data_Destination_Method_Start_Time_Flags_, Timer*(id, float*, float, SEL, float, float, char),
               "Object:Data:Destination:Method:Start:Time:Flags:");
KALEON_MESSAGE(Object_Data_Destination_Method_Time_CallbackObject_Callback_Flags_,
               Timer*(id, float*, float, SEL, float, id, SEL, char),
               "Object:Data:Destination:Method:Time:CallbackObject:Callback:Flags:");
KALEON_MESSAGE(Object_Time_Flags_, Timer*(id, float, char), "Object:Time:Flags:");
KALEON_MESSAGE(Object_Time_CallbackObject_Callback_Flags_, Timer*(id, float, id, SEL, char),
               "Object:Time:CallbackObject:Callback:Flags:");
KALEON_MESSAGE(Increment_, bool(), "Increment");
KALEON_MESSAGE(Restart_, void(), "Restart");
KALEON_MESSAGE(Readjust_, void(float), "Readjust:");
KALEON_MESSAGE(finishTimestamp_, void(TimeStamp*), "finishTimestamp:");
KALEON_MESSAGE(linear_, float(float), "linear:");
KALEON_MESSAGE(sinusodalcurveup_, float(float), "sinusodalcurveup:");
KALEON_MESSAGE(hyperbolic_, float(float), "hyperbolic:");
KALEON_MESSAGE(sinusodalbump_, float(float), "sinusodalbump:");
KALEON_MESSAGE(triangular_, float(float), "triangular:");
KALEON_MESSAGE(accelaration_, float(float), "accelaration:");

// The time of the current frame and of the previous one.
extern TimeStamp* thisframe;
extern TimeStamp* lastframe;

// Start-up: both frame stamps set to now, the timer list emptied.
void InitTimers();
// The per-frame pass: steps every live timer once and destroys the finished ones.
void IncrementTimers();
// Destroys every timer animating data. Does nothing for none.
void KillTimers(float* data);
// Destroys every timer animating the variable called name of obj; nothing when it has none.
void KillTimers(id obj, const char* name);
// Destroys every timer whose dataspace or completion object is obj. Does nothing for none.
void CleanTimers(id obj);
// The first live timer (the list runs through next), for inspection.
Timer* FirstTimer();
