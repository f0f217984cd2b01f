// Test helpers for the frame: the library started once per test program on the headless display,
// and hook slots filled for the length of a test.
#pragma once

#include <kaleon/Kaleon.h>

#include <cstdlib>

namespace kaleon::test {

inline void startHeadless() {
    static bool started = [] {
        setenv("KALEON_DISPLAY", "headless", 1);
        unsetenv("KALEON_SNAPSHOT");
        initKaleon();
        return true;
    }();
    (void)started;
}

// Puts a function into a hook slot and gives the slot back its own at the end of the scope.
class HookOverride {
public:
    HookOverride(Hook slot, HookFunction function) : slot_(slot), old_(SetHook(slot, function)) {}
    ~HookOverride() { SetHook(slot_, old_); }
    HookOverride(const HookOverride&) = delete;
    HookOverride& operator=(const HookOverride&) = delete;

private:
    Hook slot_;
    HookFunction old_;
};

}  // namespace kaleon::test
