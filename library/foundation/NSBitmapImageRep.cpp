/*
 * Turns JPEG or PNG bytes into a block of 8-bit RGB or RGBA pixels, and writes such a block back
 * as a PNG when archived. initWithData picks a decoder by the leading bytes; the decoder fills a
 * Picture, whose pixel block then passes to the object, which frees it in dealloc. On failure the
 * Picture carries a message instead, which is printed. Unarchiving takes the same road, so stored
 * pictures meet the same size limits and checks. libpng errors leave through longjmp, which
 * decides how the PNG code holds its state.
 */
#include <kaleon/foundation/NSBitmapImageRep.h>

#include <kaleon/foundation/NSKeyedArchiver.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <png.h>
#include <turbojpeg.h>

#include <vector>

KALEON_CLASS(NSBitmapImageRep) {
    cls.ivar("bitmap", &NSBitmapImageRep::bitmap)
        .ivar("width", &NSBitmapImageRep::width)
        .ivar("height", &NSBitmapImageRep::height)
        .ivar("bits", &NSBitmapImageRep::bits)
        .ivar("samples", &NSBitmapImageRep::samples)
        .ivar("rowBytes", &NSBitmapImageRep::rowBytes)
        .ivar("format", &NSBitmapImageRep::format)
        .classMethod<&NSBitmapImageRep::imageRepWithData>(imageRepWithData_)
        .method<&NSBitmapImageRep::initWithData>(initWithData_)
        .method<&NSBitmapImageRep::dealloc>(dealloc_)
        .method<&NSBitmapImageRep::bitmapData>(bitmapData_)
        .method<&NSBitmapImageRep::pixelsWide>(pixelsWide_)
        .method<&NSBitmapImageRep::pixelsHigh>(pixelsHigh_)
        .method<&NSBitmapImageRep::bitsPerPixel>(bitsPerPixel_)
        .method<&NSBitmapImageRep::samplesPerPixel>(samplesPerPixel_)
        .method<&NSBitmapImageRep::bytesPerRow>(bytesPerRow_)
        .method<&NSBitmapImageRep::hasAlpha>(hasAlpha_)
        .method<&NSBitmapImageRep::bitmapFormat>(bitmapFormat_)
        .method<&NSBitmapImageRep::encodeWithCoder>(encodeWithCoder_)
        .method<&NSBitmapImageRep::initWithCoder>(initWithCoder_);
}

namespace {

// The side limit keeps the product in sizeAllowed from overflowing. The pixel limit bounds memory:
// 8192 x 8192 is exactly 1 << 26 and still passes, and with four samples it takes 256 MiB.
constexpr unsigned long maxSide = 32768;
constexpr unsigned long maxPixels = 1ul << 26;

// A decoded picture, or the reason there is none.
struct Picture {
    unsigned char* pixels;
    unsigned long width, height, samples;
    char error[200];
};

bool sizeAllowed(unsigned long w, unsigned long h, Picture* out) {
    if (w == 0 || h == 0 || w > maxSide || h > maxSide || w * h > maxPixels) {
        std::snprintf(out->error, sizeof out->error, "a picture of %lu x %lu pixels is %s", w, h,
                      w == 0 || h == 0 ? "empty" : "too large");
        return false;
    }
    return true;
}

bool decodeJPEG(const unsigned char* bytes, unsigned long size, Picture* out) {
    tjhandle tj = tjInitDecompress();
    if (!tj) {
        std::snprintf(out->error, sizeof out->error, "%s", tjGetErrorStr2(nullptr));
        return false;
    }
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    bool ok = tjDecompressHeader3(tj, bytes, size, &w, &h, &subsampling, &colorspace) == 0;
    if (!ok) std::snprintf(out->error, sizeof out->error, "%s", tjGetErrorStr2(tj));
    // ok is tested first so that a header error keeps its own message. A negative size would
    // become huge in the cast and be refused.
    ok = ok && sizeAllowed(static_cast<unsigned long>(w), static_cast<unsigned long>(h), out);
    if (ok) {
        out->width = static_cast<unsigned long>(w);
        out->height = static_cast<unsigned long>(h);
        out->samples = 3;
        // Rows lie without padding, width * 3 bytes each, which is what the pitch of 0 below asks
        // for. If decoding fails, initWithData frees the block.
        out->pixels = static_cast<unsigned char*>(std::malloc(out->width * out->height * 3));
        if (!out->pixels) std::snprintf(out->error, sizeof out->error, "out of memory");
        ok = out->pixels != nullptr;
    }
    // Warnings (such as a file that ends early) count as failures: the picture would be incomplete.
    if (ok && tjDecompress2(tj, bytes, size, out->pixels, w, 0, h, TJPF_RGB, TJFLAG_STOPONWARNING) != 0) {
        std::snprintf(out->error, sizeof out->error, "%s", tjGetErrorStr2(tj));
        ok = false;
    }
    tjDestroy(tj);
    return ok;
}

// libpng reports errors by jumping back to decodePNG; the state it needs lives on the heap so that
// nothing held in a local variable changes between setjmp and longjmp.
struct PngJob {
    const unsigned char* bytes;
    unsigned long size, at;
    png_bytep* rows;
    Picture* out;
};

void pngRead(png_structp png, png_bytep into, png_size_t n) {
    auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
    // As at never exceeds size, the subtraction cannot wrap: with size 100 and at 90, a request
    // for 20 is refused since only 10 remain. png_error does not return, so nothing is copied
    // then.
    if (n > job->size - job->at) png_error(png, "the file ends early");
    std::memcpy(into, job->bytes + job->at, n);
    job->at += n;
}

// libpng requires that its error handler not return. The message is saved first, cut to fit if
// need be, and control then lands in the setjmp branch of decodePNG.
[[noreturn]] void pngFail(png_structp png, png_const_charp message) {
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    std::snprintf(job->out->error, sizeof job->out->error, "%s", message);
    png_longjmp(png, 1);
}

void pngWarn(png_structp, png_const_charp) {}

bool decodePNG(const unsigned char* bytes, unsigned long size, Picture* out) {
    // Zeroed, so rows is null and can be freed even if an error comes before it is allocated.
    auto* job = static_cast<PngJob*>(std::calloc(1, sizeof(PngJob)));
    if (!job) return false;
    job->bytes = bytes;
    job->size = size;
    job->out = out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, pngFail, pngWarn);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_read_struct(png ? &png : nullptr, nullptr, nullptr);
        std::free(job);
        std::snprintf(out->error, sizeof out->error, "out of memory");
        return false;
    }
    // Reached a second time, with a nonzero result, after an error. pixels is set to null after
    // the free because initWithData frees it again on failure.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::free(job->rows);
        std::free(job);
        std::free(out->pixels);
        out->pixels = nullptr;
        return false;
    }
    png_set_read_fn(png, job, pngRead);
    png_set_user_limits(png, maxSide, maxSide);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    // Jumps directly because sizeAllowed has written the message; png_error would replace it.
    if (!sizeAllowed(w, h, out)) png_longjmp(png, 1);
    int type = png_get_color_type(png, info);
    // These steps bring each accepted file to 8-bit RGB or RGBA. A palette file with a tRNS chunk
    // ends with 4 samples, a 2-bit gray one without it with 3, and a 16-bit gray file with alpha
    // drops to 8 bits and then spreads to 4 samples.
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (png_get_bit_depth(png, info) == 16) png_set_strip_16(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    // Channels and row bytes asked for after this call describe the converted rows, not the file's
    // own, so the check and the allocation must follow it.
    png_read_update_info(png, info);
    unsigned long samples = png_get_channels(png, info);
    if ((samples != 3 && samples != 4) || png_get_rowbytes(png, info) != w * samples)
        png_error(png, "unexpected pixel layout");
    out->pixels = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(w) * h * samples));
    job->rows = static_cast<png_bytep*>(std::malloc(h * sizeof(png_bytep)));
    if (!out->pixels || !job->rows) png_error(png, "out of memory");
    for (png_uint_32 y = 0; y < h; ++y) job->rows[y] = out->pixels + static_cast<size_t>(y) * w * samples;
    png_read_image(png, job->rows);
    png_read_end(png, nullptr);  // the rest of the file must be there too
    out->width = w;
    out->height = h;
    out->samples = samples;
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(job->rows);
    std::free(job);
    return true;
}

void pngWrite(png_structp png, png_bytep bytes, png_size_t n) {
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    out->insert(out->end(), bytes, bytes + n);
}

[[noreturn]] void pngWriteFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// The picture as a PNG file (8 bits a sample, RGB or RGBA); false when it cannot be written.
bool encodePNG(const NSBitmapImageRep* picture, std::vector<unsigned char>& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngWriteFail, pngWarn);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(png ? &png : nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, pngWrite, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture->width), static_cast<png_uint_32>(picture->height), 8,
                 picture->samples == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Steps by rowBytes but writes only width pixels of each row, so padding at the end of a row
    // stays out of the file.
    for (NSInteger y = 0; y < picture->height; ++y) png_write_row(png, picture->bitmap + y * picture->rowBytes);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

NSBitmapImageRep* NSBitmapImageRep::imageRepWithData(Class self, NSData* data) {
    return static_cast<NSBitmapImageRep*>(send(send(send(self, alloc_), initWithData_, data), autorelease_));
}

// Consumes the receiver on failure: it releases itself and returns null, so the caller must use
// the returned pointer and not the one from alloc.
NSBitmapImageRep* NSBitmapImageRep::initWithData(NSData* data) {
    if (!data) {
        send(this, release_);
        return nullptr;
    }
    const auto* bytes = static_cast<const unsigned char*>(send(data, bytes_));
    unsigned long size = send(data, length_);
    Picture picture{};
    bool ok;
    const char* kind;
    // The size tests come first, as data shorter than the signature has no such bytes to read.
    if (size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        kind = "JPEG ";
        ok = decodeJPEG(bytes, size, &picture);
    } else if (size >= 8 && png_sig_cmp(bytes, 0, 8) == 0) {
        kind = "PNG ";
        ok = decodePNG(bytes, size, &picture);
    } else {
        kind = "";
        ok = false;
        std::snprintf(picture.error, sizeof picture.error, "neither JPEG nor PNG");
    }
    if (!ok) {
        std::printf("-[NSBitmapImageRep initWithData:]: cannot decode the %spicture: %s\n", kind, picture.error);
        std::free(picture.pixels);
        send(this, release_);
        return nullptr;
    }
    bitmap = picture.pixels;
    width = static_cast<NSInteger>(picture.width);
    height = static_cast<NSInteger>(picture.height);
    samples = static_cast<NSInteger>(picture.samples);
    // For a 100 pixel wide RGBA picture: samples 4, bits 32, rowBytes 400. Neither decoder pads
    // its rows.
    bits = samples * 8;
    rowBytes = width * samples;
    // The colour samples are kept as PNG stores them, not multiplied by alpha, hence the
    // nonpremultiplied flag.
    format = samples == 4 ? NSAlphaNonpremultipliedBitmapFormat : 0;
    return this;
}

void NSBitmapImageRep::dealloc() {
    std::free(bitmap);
    sendSuper<NSBitmapImageRep>(this, dealloc_);
}

unsigned char* NSBitmapImageRep::bitmapData() const { return bitmap; }
NSInteger NSBitmapImageRep::pixelsWide() const { return width; }
NSInteger NSBitmapImageRep::pixelsHigh() const { return height; }
NSInteger NSBitmapImageRep::bitsPerPixel() const { return bits; }
NSInteger NSBitmapImageRep::samplesPerPixel() const { return samples; }
NSInteger NSBitmapImageRep::bytesPerRow() const { return rowBytes; }
bool NSBitmapImageRep::hasAlpha() const { return samples == 4; }
NSBitmapFormat NSBitmapImageRep::bitmapFormat() const { return format; }

// The picture's pixels as a PNG file under "PNG": an archive holds the picture itself.
void NSBitmapImageRep::encodeWithCoder(NSCoder* coder) {
    std::vector<unsigned char> file;
    // encodePNG assumes 8-bit samples with alpha last and rows at least as long as their pixels; a
    // picture that does not match is refused before libpng reads its memory.
    bool plain = bitmap && (samples == 3 || samples == 4) && bits == samples * 8 && rowBytes >= width * samples &&
                 !(format & NSAlphaFirstBitmapFormat);
    if (!plain || !encodePNG(this, file)) {
        std::printf("-[NSBitmapImageRep encodeWithCoder:]: a picture of %ld bits per pixel cannot be written; "
                    "written without its pixels\n", static_cast<long>(bits));
        return;
    }
    kaleon::encodeBytes(coder, file.data(), file.size(), "PNG");
}

// Decoded as a picture file with initWithData:, with its checks; none (after its line) when the
// archive holds no such picture.
id NSBitmapImageRep::initWithCoder(NSCoder* coder) {
    NSUInteger length = 0;
    const uint8_t* file = kaleon::decodeBytes(coder, "PNG", &length);
    // If no bytes come back, an empty NSData is passed on; it matches neither signature, so
    // initWithData prints its line, releases the object and returns null.
    NSData* data = send(kaleon::classOf<NSData>(), dataWithBytes_length_, file, file ? length : 0);
    return send(this, initWithData_, data);
}
