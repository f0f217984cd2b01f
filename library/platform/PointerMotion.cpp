#include "platform/PointerMotion.h"

#include <cmath>

namespace kaleon {

void PointerMotion::setAxis(int axis, Axis a) {
    if (axis < 0 || axis >= kAxes) return;
    axes_[axis] = State{};
    axes_[axis].axis = a;
}

int32_t PointerMotion::step(int axis, double raw) {
    if (axis < 0 || axis >= kAxes || !std::isfinite(raw)) return 0;
    State& s = axes_[axis];
    double motion = raw;
    if (s.axis.absolute) {
        // The first position only places the axis; an axis without a range moves in pixels.
        double last = s.last;
        bool placed = s.placed;
        s.last = raw;
        s.placed = true;
        if (!placed) return 0;
        double range = s.axis.max - s.axis.min;
        motion = raw - last;
        if (range > 0 && s.axis.screen > 0) motion *= s.axis.screen / range;
    }
    s.pending += motion;
    double whole = std::trunc(s.pending);
    // A wild value reports the most a step can carry and keeps nothing of it.
    if (std::fabs(whole) > INT32_MAX) {
        s.pending = 0;
        return whole > 0 ? INT32_MAX : -INT32_MAX;
    }
    s.pending -= whole;
    return static_cast<int32_t>(whole);
}

}  // namespace kaleon
