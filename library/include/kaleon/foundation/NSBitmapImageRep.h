// Decoded pictures: NSBitmapImageRep.
//
// `initWithData:` decodes JPEG and PNG files held in an NSData:
//   JPEG            -> 24 bits per pixel, RGB
//   PNG with alpha  -> 32 bits per pixel, RGBA, alpha last and not premultiplied
//   PNG without     -> 24 bits per pixel, RGB (palette, grey and 16-bit pictures are converted)
// Rows are packed (bytesPerRow = pixelsWide * samplesPerPixel), the top row first. Alpha never
// comes first in a decoded picture, so NSAlphaFirstBitmapFormat is never set by this decoder.
// Anything else - another format, a corrupt or truncated file, a picture over 32768 pixels on a
// side or 64 megapixels in all - is refused: initWithData: prints a line, releases the receiver
// and answers none.
#pragma once

#include <kaleon/foundation/NSData.h>

struct NSCoder;

using NSBitmapFormat = NSUInteger;
inline constexpr NSBitmapFormat NSAlphaFirstBitmapFormat = 1 << 0;            // alpha before the colour
inline constexpr NSBitmapFormat NSAlphaNonpremultipliedBitmapFormat = 1 << 1;  // colour not multiplied by alpha

struct NSBitmapImageRep : NSObject {
    KALEON_OBJECT(NSBitmapImageRep, NSObject);

    unsigned char* bitmap;   // pixelsHigh rows of bytesPerRow bytes
    NSInteger width;         // pixels
    NSInteger height;        // pixels
    NSInteger bits;          // bits per pixel: 24 or 32
    NSInteger samples;       // samples per pixel: 3 or 4
    NSInteger rowBytes;      // bytes per row
    NSBitmapFormat format;   // NSBitmapFormat flags

    static NSBitmapImageRep* imageRepWithData(Class self, NSData* data);  // autoreleased; none as initWithData:

    NSBitmapImageRep* initWithData(NSData* data);  // none data: releases the receiver, answers none
    void dealloc();
    // Archived as its pixels in a PNG file ("PNG"); read back through initWithData:.
    void encodeWithCoder(NSCoder* coder);
    id initWithCoder(NSCoder* coder);

    unsigned char* bitmapData() const;
    NSInteger pixelsWide() const;
    NSInteger pixelsHigh() const;
    NSInteger bitsPerPixel() const;
    NSInteger samplesPerPixel() const;
    NSInteger bytesPerRow() const;
    bool hasAlpha() const;
    NSBitmapFormat bitmapFormat() const;
};

KALEON_MESSAGE(imageRepWithData_, NSBitmapImageRep*(NSData*), "imageRepWithData:");
KALEON_MESSAGE(initWithData_, NSBitmapImageRep*(NSData*), "initWithData:");
KALEON_MESSAGE(bitmapData_, unsigned char*(), "bitmapData");
KALEON_MESSAGE(pixelsWide_, NSInteger(), "pixelsWide");
KALEON_MESSAGE(pixelsHigh_, NSInteger(), "pixelsHigh");
KALEON_MESSAGE(bitsPerPixel_, NSInteger(), "bitsPerPixel");
KALEON_MESSAGE(samplesPerPixel_, NSInteger(), "samplesPerPixel");
KALEON_MESSAGE(bytesPerRow_, NSInteger(), "bytesPerRow");
KALEON_MESSAGE(hasAlpha_, bool(), "hasAlpha");
KALEON_MESSAGE(bitmapFormat_, NSBitmapFormat(), "bitmapFormat");
