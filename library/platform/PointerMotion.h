// The motion of a pointer in whole units, from the raw values of its axes. A relative axis keeps
// the fraction it could not report yet (a high-resolution mouse or a touchpad moves by fractions,
// which would otherwise be lost); an absolute axis (a tablet, the pointer of a virtual machine)
// reports the change of its position, scaled so that its whole range spans the screen, as the
// desktop pointer does.
#pragma once

#include <cstdint>

namespace kaleon {

class PointerMotion {
public:
    struct Axis {
        bool absolute = false;
        double min = 0, max = 0;  // the range of an absolute axis
        double screen = 0;        // pixels the range spans
    };
    static constexpr int kAxes = 2;  // x and y

    // Describes an axis; its pending fraction and last position are forgotten.
    void setAxis(int axis, Axis a);
    // The whole motion to report for a raw value of the axis (0: nothing to report yet).
    int32_t step(int axis, double raw);

private:
    struct State {
        Axis axis;
        double pending = 0;  // motion not reported yet, less than one unit
        bool placed = false;  // an absolute axis has a last position
        double last = 0;
    };
    State axes_[kAxes];
};

}  // namespace kaleon
