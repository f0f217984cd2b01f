// A pointer's motion in whole pixels from the raw values of its axes: fractions of relative axes
// add up, absolute axes move by their change of position over the screen.
#include <gtest/gtest.h>

#include "platform/PointerMotion.h"

#include <cmath>
#include <limits>
#include <vector>

using kaleon::PointerMotion;

TEST(PointerMotion, StepsFromRawValues) {
    using Axis = PointerMotion::Axis;
    const Axis relative{};
    const Axis tablet{true, 0, 65535, 1280};  // the tablet of a virtual machine on a 1280-pixel screen
    const Axis small{true, 0, 100, 1000};     // a range smaller than the screen: ten pixels a unit
    const Axis unranged{true, 0, 0, 1000};    // no range: positions in pixels
    struct Case {
        const char* what;
        Axis axis;
        std::vector<double> raw;
        std::vector<int32_t> steps;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"whole relative moves pass as they are", relative, {3, -7, 0}, {3, -7, 0}},
        {"slow fractional moves add up instead of being lost", relative, {0.4, 0.4, 0.4, 0.4, 0.4}, {0, 0, 1, 0, 1}},
        {"the fraction kept carries its sign", relative, {-0.75, -0.75, 1.25, 0.25}, {0, -1, 0, 1}},
        {"a turn of direction spends the fraction first", relative, {2.6, -0.5, -0.5, -0.5, -0.5}, {2, 0, 0, 0, -1}},
        {"an absolute axis: the first position places it; changes move", tablet,
         {32768, 32768, 32768 + 512, 32768 - 512}, {0, 0, 10, -20}},
        {"absolute fractions add up too", small, {50, 50.04, 50.08, 50.12}, {0, 0, 0, 1}},
        {"the whole range spans the screen", small, {0, 100, 0}, {0, 1000, -1000}},
        {"an absolute axis without a range moves in pixels", unranged, {400, 410.5, 411}, {0, 10, 1}},
        {"a value that is not a number moves nothing and is forgotten", relative, {0.5, nan, 0.5}, {0, 0, 1}},
        {"a wild value is cut to what a step carries", relative, {1e12, 0.5}, {INT32_MAX, 0}},
    };
    for (const Case& c : cases) {
        PointerMotion m;
        m.setAxis(0, c.axis);
        std::vector<int32_t> got;
        for (double v : c.raw) got.push_back(m.step(0, v));
        EXPECT_EQ(got, c.steps) << c.what;
    }
}

TEST(PointerMotion, AxesKeepTheirOwnState) {
    PointerMotion m;
    m.setAxis(0, {});
    m.setAxis(1, {true, 0, 1000, 500});
    EXPECT_EQ(m.step(0, 0.6), 0);
    EXPECT_EQ(m.step(1, 100), 0);
    EXPECT_EQ(m.step(1, 300), 100);
    EXPECT_EQ(m.step(0, 0.6), 1) << "the y axis took nothing of the x axis's fraction";
    EXPECT_EQ(m.step(2, 5), 0) << "only x and y";
    m.setAxis(1, {});  // described again: the last position is forgotten
    EXPECT_EQ(m.step(1, 4), 4);
}
