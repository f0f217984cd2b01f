// KaleonBuilder: builds scenes interactively, drawn with Kaleon itself.
#include <kaleon/Kaleon.h>

#include <cstdio>

int main() {
    std::printf("KaleonBuilder: %zu classes loaded\n", objc_getClassList().size());
    return 0;
}
