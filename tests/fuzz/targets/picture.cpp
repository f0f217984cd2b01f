// Pictures: any bytes through the JPEG and PNG decoders.
#include "Fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kaleon::fuzz::startLibrary();
    NSData* bytes = send(kaleon::alloc<NSData>(), initWithBytes_length_, data, NSUInteger{size});
    NSBitmapImageRep* picture = send(kaleon::alloc<NSBitmapImageRep>(), initWithData_, bytes);
    if (picture) {
        // Every byte the picture claims is there.
        size_t total = static_cast<size_t>(send(picture, bytesPerRow_)) * static_cast<size_t>(send(picture, pixelsHigh_));
        const unsigned char* pixels = send(picture, bitmapData_);
        volatile unsigned sum = 0;
        for (size_t i = 0; i < total; ++i) sum = sum + pixels[i];
    }
    send(picture, release_);
    send(bytes, release_);
    return 0;
}
