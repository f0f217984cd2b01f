// Reads a PNG file back for tests: RGB pixels, top row first.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kaleon::test {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // empty when the file could not be read

    const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

inline Picture readPng(const std::string& path) {
    Picture out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return out;
    }
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgb = std::move(pixels);
    return out;
}

}  // namespace kaleon::test
