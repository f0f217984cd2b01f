// Shared by the fuzz targets: the library started once, headless, with its lines kept off the
// fuzzer's output (set KALEON_FUZZ_VERBOSE to see them).
#pragma once

#include <kaleon/Kaleon.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace kaleon::fuzz {

inline void startLibrary() {
    static bool started = [] {
        setenv("KALEON_DISPLAY", "headless", 1);
        unsetenv("KALEON_SNAPSHOT");
        initKaleon();
        if (!std::getenv("KALEON_FUZZ_VERBOSE")) {
            std::fflush(stdout);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::close(null);
        }
        return true;
    }();
    (void)started;
}

}  // namespace kaleon::fuzz
