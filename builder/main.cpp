// KaleonBuilder: builds scenes interactively, drawn with Kaleon itself.
//
// Start-up, in this order: the window's title and class; the library; then (SetUpBuilder,
// StartUp.cpp) the window (1000 x 700) and its swap interval, the repository (the setting
// KALEON_REPOSITORY), the modules the builder is made of, the pass-through abstraction, the
// turning sky and the panels; then the run loop.
#include "Builder.h"

#include <cstdio>
#include <cstdlib>

int main() {
    kaleon::SetWindowTitle("KaleonBuilder");  // before initKaleon, which makes the window
    kaleon::SetWindowClass("KaleonBuilder");
    initKaleon();
    SetUpBuilder();
    StartKaleon();
    TearDownBuilder();
    if (const char* asked = std::getenv("KALEON_SNAPSHOT"); asked && *asked) {
        const char* written = kaleon::WrittenSnapshot();
        if (!written) return 1;
        std::printf("KaleonBuilder: snapshot written to %s\n", written);
    }
    return 0;
}
