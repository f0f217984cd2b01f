/*
 * Builds pictures in memory, encodes them as JPEG or PNG, writes them into the test's temporary
 * folder and reads them back through NSData into an NSBitmapImageRep. The decoded size, layout and
 * samples are then held against the pixels that went in, with a small tolerance for JPEG and
 * exactly for PNG. The last test feeds damaged, oversized and foreign bytes down the same path and
 * expects null, with no instance left alive. Decoded objects are autoreleased into the fixture's
 * pool, so the tests don't release them.
 */
#include "FoundationTest.h"
#include "support/Pictures.h"

#include <array>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <png.h>
#include <turbojpeg.h>
#include <vector>

using Pictures = FoundationTest;

namespace {

using kaleon::test::encodeJPEG;
using kaleon::test::encodePNG;
using kaleon::test::RGBA;
using kaleon::test::writeFile;

// The result of the read goes on without a null check, so a file that could not be read ends up as
// a null argument to imageRepWithData_.
NSBitmapImageRep* decodeFile(const std::string& path) {
    NSData* data = send(kaleon::classOf<NSData>(), dataWithContentsOfFile_, FoundationTest::S(path.c_str()));
    return send(kaleon::classOf<NSBitmapImageRep>(), imageRepWithData_, data);
}

// Steps by bytesPerRow for rows and by samplesPerPixel for columns, which holds for interleaved
// samples of one byte each. In a 32-pixel-wide RGB picture, (31, 15) lies at 15 * 96 + 31 * 3 =
// 1533. A picture without alpha gets 255 here, so its pixels compare equal to opaque RGBA values.
// The rep must not be null and x, y must lie inside it.
RGBA pixelAt(NSBitmapImageRep* rep, int x, int y) {
    const unsigned char* p = send(rep, bitmapData_) + y * send(rep, bytesPerRow_) + x * send(rep, samplesPerPixel_);
    return {p[0], p[1], p[2], send(rep, samplesPerPixel_) == 4 ? p[3] : 255};
}

}  // namespace

TEST_F(Pictures, JPEGDecodesAsRGBWithRowsTopFirst) {
    // Four flat quadrants, each a whole number of 8 x 8 blocks, so the lossy coding keeps them flat.
    const int w = 32, h = 16;
    const RGBA quadrant[4] = {{230, 20, 20, 255}, {20, 200, 40, 255}, {30, 40, 220, 255}, {240, 240, 30, 255}};
    // The row half picks 0 or 2 and the column half adds 0 or 1: (31, 0) gives quadrant 1, (0, 15)
    // gives quadrant 2.
    auto colourOf = [&](int x, int y) { return quadrant[(y >= h / 2) * 2 + (x >= w / 2)]; };
    std::vector<unsigned char> rgb;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) rgb.push_back(static_cast<unsigned char>(colourOf(x, y)[c]));
    std::string path = dir() + "/quadrants.jpg";
    writeFile(path, encodeJPEG(w, h, rgb));

    NSBitmapImageRep* rep = decodeFile(path);
    ASSERT_NE(rep, nullptr);
    EXPECT_EQ(send(rep, pixelsWide_), w);
    EXPECT_EQ(send(rep, pixelsHigh_), h);
    EXPECT_EQ(send(rep, bitsPerPixel_), 24);
    EXPECT_EQ(send(rep, samplesPerPixel_), 3);
    EXPECT_EQ(send(rep, bytesPerRow_), w * 3);
    EXPECT_FALSE(send(rep, hasAlpha_));
    EXPECT_EQ(send(rep, bitmapFormat_) & NSAlphaFirstBitmapFormat, 0u);
    // The four corners tell a flipped or mirrored picture from a correct one, since each quadrant
    // has its own colour. The fifth point, (14, 9), lies near the centre but still in the lower
    // left quadrant, so it also catches rows or columns that drift.
    for (auto [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}, {w / 2 - 2, h / 2 + 1}}) {
        RGBA got = pixelAt(rep, x, y), want = colourOf(x, y);
        // JPEG is lossy, so each sample may be off by up to 4. Swapped red and blue would be off
        // by far more, such as 210 in the first quadrant.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 4) << "pixel " << x << "," << y << " sample " << c;
    }
}

TEST_F(Pictures, PNGColourTypesAndDepths) {
    const int w = 5, h = 3;
    // Grey-compatible pixels (for the grey types) with varying alpha.
    auto pixel = [](int x, int y, bool grey, bool alpha) {
        // Distinct for all 15 pixels and at most 10 + 4 * 50 + 2 * 7 = 224, so it fits a byte and
        // a palette has ample room.
        int v = 10 + x * 50 + y * 7;
        // Alpha stays between 93 and 255, so colour is never lost to full transparency. At (4, 2)
        // the grey level is 224 and the RGBA alpha 93: had the decoder premultiplied, red would
        // come back near 82 and the exact comparison would fail.
        return grey ? RGBA{v, v, v, alpha ? 255 - x * 40 : 255} : RGBA{v, 255 - v, (v * 3) % 256, alpha ? 255 - x * 40 - y : 255};
    };
    struct Case {
        const char* name;
        int colorType, depth;
        bool interlaced, grey, alpha;
    };
    const Case cases[] = {
        {"RGB 8", PNG_COLOR_TYPE_RGB, 8, false, false, false},
        {"RGBA 8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, true},
        {"RGBA 8 interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false, true},
        {"RGBA 16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false, true},
        {"grey 8", PNG_COLOR_TYPE_GRAY, 8, false, true, false},
        {"grey and alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, true, true},
        {"palette with transparency", PNG_COLOR_TYPE_PALETTE, 8, false, false, true},
    };
    // The same file name serves every case; each picture is decoded and compared before the next
    // one overwrites it.
    for (const Case& c : cases) {
        std::vector<RGBA> pixels;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) pixels.push_back(pixel(x, y, c.grey, c.alpha));
        std::string path = dir() + "/picture.png";
        writeFile(path, encodePNG(w, h, pixels, c.colorType, c.depth, c.interlaced));

        NSBitmapImageRep* rep = decodeFile(path);
        ASSERT_NE(rep, nullptr) << c.name;
        EXPECT_EQ(send(rep, pixelsWide_), w) << c.name;
        EXPECT_EQ(send(rep, pixelsHigh_), h) << c.name;
        // Whatever the file holds, the result has 8-bit samples: grey and palette pictures expand
        // to RGB, 16-bit samples shrink to 8, and a fourth sample appears just when the source has
        // transparency.
        EXPECT_EQ(send(rep, bitsPerPixel_), c.alpha ? 32 : 24) << c.name;
        // Rows carry no padding: 5 pixels take 15 bytes without alpha and 20 with it.
        EXPECT_EQ(send(rep, bytesPerRow_), w * (c.alpha ? 4 : 3)) << c.name;
        EXPECT_EQ(send(rep, bitmapFormat_),
                  c.alpha ? NSAlphaNonpremultipliedBitmapFormat : NSBitmapFormat{0}) << c.name;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) EXPECT_EQ(pixelAt(rep, x, y), pixels[y * w + x]) << c.name << " " << x << "," << y;
    }
}

TEST_F(Pictures, DamagedOrForeignFilesAreRefused) {
    std::vector<unsigned char> rgb(16 * 16 * 3, 128);
    std::vector<unsigned char> jpeg = encodeJPEG(16, 16, rgb);
    std::vector<RGBA> pixels(16 * 16, RGBA{1, 2, 3, 4});
    std::vector<unsigned char> png = encodePNG(16, 16, pixels, PNG_COLOR_TYPE_RGB_ALPHA, 8, false);
    ASSERT_FALSE(jpeg.empty());
    ASSERT_FALSE(png.empty());

    // Both helpers take the vector by value, so the intact originals serve the following cases.
    // XOR with a nonzero mask is certain to change the byte.
    auto cut = [](std::vector<unsigned char> v, size_t keep) { v.resize(keep); return v; };
    auto flip = [](std::vector<unsigned char> v, size_t at) { v[at] ^= 0x5A; return v; };
    // The byte offset of the first IDAT chunk's data in the PNG.
    size_t idat = 8;
    // A chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte checksum, hence
    // the step of 12 plus the length. The 13-byte header chunk at 8 leads to 33. The loop stops
    // with idat at the chunk's length field, so idat + 10 further down is the third byte of its
    // data.
    while (idat + 8 < png.size() && std::memcmp(&png[idat + 4], "IDAT", 4) != 0)
        idat += 12 + (png[idat] << 24 | png[idat + 1] << 16 | png[idat + 2] << 8 | png[idat + 3]);

    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    // The cuts follow the formats: a JPEG's end marker is 2 bytes and a PNG's empty end chunk is
    // 12. The flips at 0x9e and 0x9f are fixed offsets, so they hit the frame header only while
    // encodeJPEG lays out its output the same way. The two 40000-pixel pictures are well formed
    // and are refused for their width.
    const std::vector<Case> cases = {
        {"JPEG cut in half", cut(jpeg, jpeg.size() / 2)},
        {"JPEG without its end marker", cut(jpeg, jpeg.size() - 2)},
        {"JPEG header only", cut(jpeg, 3)},
        {"JPEG with a broken frame header", flip(flip(jpeg, 0x9e), 0x9f)},
        {"JPEG of 40000 x 8 pixels", encodeJPEG(40000, 8, std::vector<unsigned char>(40000 * 8 * 3, 9))},
        {"PNG cut in half", cut(png, png.size() / 2)},
        {"PNG without its end chunk", cut(png, png.size() - 12)},
        {"PNG signature only", cut(png, 8)},
        {"PNG with damaged image data", flip(png, idat + 10)},
        {"PNG of 40000 x 1 pixels",
         encodePNG(40000, 1, std::vector<RGBA>(40000, RGBA{0, 0, 0, 255}), PNG_COLOR_TYPE_RGB, 8, false)},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"empty", {}},
    };
    Class cls = kaleon::classOf<NSBitmapImageRep>();
    // The pool is not released until TearDown, so a refused instance that was merely autoreleased
    // would still be counted after the loop.
    int64_t live = cls->liveInstances;
    for (const Case& c : cases) {
        std::string path = dir() + "/damaged";
        writeFile(path, c.bytes);
        EXPECT_EQ(decodeFile(path), nullptr) << c.name;
    }
    EXPECT_EQ(cls->liveInstances, live);  // every refused instance is freed
    EXPECT_EQ(send(kaleon::alloc<NSBitmapImageRep>(), initWithData_, nullptr), nullptr);
}
