// Pictures written for tests: JPEG and PNG files encoded here, so tests read real files back.
#pragma once

#include <png.h>
#include <turbojpeg.h>

#include <array>
#include <csetjmp>
#include <fstream>
#include <string>
#include <vector>

namespace kaleon::test {

using RGBA = std::array<int, 4>;

// Replaces a file already at path, since an output stream opened this way truncates it.
inline void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A JPEG of w x h pixels, RGB, 4:4:4 at quality 100.
inline std::vector<unsigned char> encodeJPEG(int w, int h, const std::vector<unsigned char>& rgb) {
    tjhandle tj = tjInitCompress();
    // A null pointer with size 0 makes TurboJPEG allocate the output itself, so the buffer has to
    // be released with tjFree.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // The 0 after w is the row pitch and means tightly packed rows, so rgb must hold w * h * 3
    // bytes.
    int rc = tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_444, 100, 0);
    std::vector<unsigned char> bytes;
    // Copied out before the buffer is freed; a failed compression gives an empty vector.
    if (rc == 0) bytes.assign(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

// A PNG from RGBA8 pixels, stored as the given colour type and bit depth.
inline std::vector<unsigned char> encodePNG(int w, int h, const std::vector<RGBA>& pixels, int colorType, int depth,
                                     bool interlaced) {
    std::vector<unsigned char> bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, and the caller then gets an empty
    // vector.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    // The lambda captures nothing, as libpng takes a plain function pointer; it reaches bytes
    // through the io pointer and appends each chunk.
    png_set_write_fn(
        png, &bytes,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(p));
            out->insert(out->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, w, h, depth, colorType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
    // Finds a colour's palette entry or appends it, so indices follow first appearance: red, blue,
    // red gives 0, 1, 0. Alpha is compared too, so one colour at two opacities takes two entries;
    // palette and alphas must stay the same length.
    auto paletteIndex = [&](const RGBA& c) {
        for (size_t i = 0; i < palette.size(); ++i)
            if (palette[i].red == c[0] && palette[i].green == c[1] && palette[i].blue == c[2] && alphas[i] == c[3])
                return static_cast<int>(i);
        palette.push_back({static_cast<png_byte>(c[0]), static_cast<png_byte>(c[1]), static_cast<png_byte>(c[2])});
        alphas.push_back(static_cast<png_byte>(c[3]));
        return static_cast<int>(palette.size() - 1);
    };
    // One row of samples per colour type.
    std::vector<std::vector<unsigned char>> rows(h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const RGBA& c = pixels[y * w + x];
            std::vector<int> samples;
            switch (colorType) {
                case PNG_COLOR_TYPE_RGB: samples = {c[0], c[1], c[2]}; break;
                case PNG_COLOR_TYPE_RGB_ALPHA: samples = {c[0], c[1], c[2], c[3]}; break;
                // Grey is taken from the red channel alone; green and blue are ignored.
                case PNG_COLOR_TYPE_GRAY: samples = {c[0]}; break;
                case PNG_COLOR_TYPE_GRAY_ALPHA: samples = {c[0], c[3]}; break;
                case PNG_COLOR_TYPE_PALETTE: samples = {paletteIndex(c)}; break;
            }
            for (int s : samples) {
                // Writing the byte twice scales 8 bits to the full 16-bit range: 200 becomes
                // 51400, and 255 becomes 65535.
                if (depth == 16) {
                    rows[y].push_back(static_cast<unsigned char>(s));  // s * 257, big-endian
                    rows[y].push_back(static_cast<unsigned char>(s));
                } else {
                    rows[y].push_back(static_cast<unsigned char>(s));
                }
            }
        }
    }
    // The palette is complete only after the loop above has seen every pixel, and it must be set
    // before png_write_info writes the chunks that precede the image data.
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
    }
    png_write_info(png, info);
    // png_write_image needs all rows at once because it goes over them several times when the
    // picture is interlaced.
    std::vector<png_bytep> pointers;
    for (auto& r : rows) pointers.push_back(r.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

// A w x h JPEG of one colour.
inline std::vector<unsigned char> flatJPEG(int w, int h, unsigned char r, unsigned char g, unsigned char b) {
    std::vector<unsigned char> rgb;
    // Three bytes per pixel, so 2 x 1 gives 6. JPEG is lossy, so decoded values may differ
    // slightly from r, g, b.
    for (int i = 0; i < w * h; ++i) rgb.insert(rgb.end(), {r, g, b});
    return encodeJPEG(w, h, rgb);
}

}  // namespace kaleon::test
