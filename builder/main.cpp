// KaleonBuilder: builds scenes interactively, drawn with Kaleon itself.
#include <kaleon/Kaleon.h>

#include <cstdio>
#include <cstdlib>

int main() {
    initKaleon();
    SetWindowBounds(Rect{60, 20, 760, 1020});  // top, left, bottom, right: 1000 x 700
    SetVSync(1);
    StartKaleon();
    if (const char* asked = std::getenv("KALEON_SNAPSHOT"); asked && *asked) {
        const char* written = kaleon::WrittenSnapshot();
        if (!written) return 1;
        std::printf("KaleonBuilder: snapshot written to %s\n", written);
    }
    return 0;
}
