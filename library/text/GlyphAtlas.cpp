// Glyph coverages kept in a texture (see GlyphAtlas.h).
#define GL_GLEXT_PROTOTYPES
#include "text/GlyphAtlas.h"

#include <kaleon/platform/GLinterface.h>

#include <GL/glext.h>

#include <algorithm>
#include <cmath>

namespace kaleon {

// Copies glyph outlines out of FreeType and turns them, on demand, into coverages packed in one
// alpha texture. Find looks a glyph up by number, size and position within the pixel; on a miss it
// has OutlineCopy scale the outline, and add rasterizes it and uploads it to the next free place.
// Places are handed out along rows and never freed singly: when Find returns null for want of
// room, Clear starts over. The texture and the FreeType library are made at first need, and
// uploading needs a current context.
OutlineCopy::OutlineCopy(const FT_Outline& outline) {
    // An outline without points or contours leaves the copy empty, which Find keeps as a glyph
    // without ink.
    if (outline.n_points <= 0 || outline.n_contours <= 0 || !outline.points || !outline.tags || !outline.contours)
        return;
    points_.assign(outline.points, outline.points + outline.n_points);
    tags_.assign(outline.tags, outline.tags + outline.n_points);
    contours_.assign(outline.contours, outline.contours + outline.n_contours);
    flags_ = outline.flags;
}

// Writes to placed_ so that points_ stays unscaled for the next size. A coordinate of 640 (10
// units) at scale 1.5 moved by 0.25 becomes 960 + 16 = 976. The result points into this object's
// vectors, so it must not outlive them.
FT_Outline OutlineCopy::Placed(double scale, double dx, double dy) {
    placed_.resize(points_.size());
    for (size_t i = 0; i < points_.size(); ++i)
        placed_[i] = {FT_Pos(std::lround(points_[i].x * scale + dx * 64)),
                      FT_Pos(std::lround(points_[i].y * scale + dy * 64))};
    FT_Outline o{};
    o.n_contours = static_cast<decltype(o.n_contours)>(contours_.size());
    o.n_points = static_cast<decltype(o.n_points)>(placed_.size());
    o.points = placed_.data();
    o.tags = reinterpret_cast<decltype(o.tags)>(tags_.data());
    o.contours = contours_.data();
    o.flags = flags_;
    return o;
}

GlyphAtlas::~GlyphAtlas() {
    // Deleting a texture needs a context, while the FreeType library is released either way.
    if (texture_ && HasContext()) glDeleteTextures(1, &texture_);
    if (library_) FT_Done_FreeType(library_);
}

GLuint GlyphAtlas::Texture() {
    if (texture_) return texture_;
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    // Texels land on pixels one to one: the nearest is the one, and the gaps between glyphs stay clear.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    std::vector<unsigned char> clear(size_t(kSize) * kSize, 0);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    // One byte a texel, rows without padding.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA8, kSize, kSize, 0, GL_ALPHA, GL_UNSIGNED_BYTE, clear.data());
    glPopClientAttrib();
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    return texture_;
}

// Pointers from Find are invalid after this. The texture itself stays, and its places are given
// out again from the first row.
void GlyphAtlas::Clear() {
    placed_.clear();
    shelfX_ = shelfY_ = shelfHeight_ = 0;
}

const GlyphAtlas::Placed* GlyphAtlas::Find(uint32_t glyph, OutlineCopy& outline, int steps, int phaseX, int phaseY) {
    // These limits also keep the fields of the key from overlapping: 16 bits for steps, 8 for each
    // phase. Glyph 5 at 96 steps with phases 3 and 1 has the key 0x500600301.
    if (steps <= 0 || steps >= 1 << 16 || phaseX < 0 || phaseX >= kSteps || phaseY < 0 || phaseY >= kSteps) return nullptr;
    uint64_t key = uint64_t(glyph) << 32 | uint64_t(steps) << 16 | uint64_t(phaseX) << 8 | uint64_t(phaseY);
    if (auto found = placed_.find(key); found != placed_.end()) return &found->second;
    Placed p{0, 0, 0, 0, 0, 0, 0, 0};
    if (!outline.Empty()) {
        // 144 steps are an em of 18 pixels, so 1.5 pixels a unit.
        double pixelsPerUnit = steps / double(kSteps) / 12;  // the font's em is 12 units
        FT_Outline placed = outline.Placed(pixelsPerUnit, double(phaseX) / kSteps, double(phaseY) / kSteps);
        // A failure is not kept, so a later call tries again.
        if (!add(placed, p)) return nullptr;
    }
    // The map's elements don't move when it grows, so the pointer holds until Clear.
    return &placed_.emplace(key, p).first->second;
}

// Renders the outline into the next free place of the texture: a row of glyphs is as high as its
// highest, a pixel left clear around each.
bool GlyphAtlas::add(FT_Outline& outline, Placed& out) {
    FT_BBox box;
    FT_Outline_Get_CBox(&outline, &box);
    // Rounded outwards to whole pixels: from -10 to 130 in 64ths gives left -1 and width 4.
    int left = int(std::floor(box.xMin / 64.0)), bottom = int(std::floor(box.yMin / 64.0));
    int width = int(std::ceil(box.xMax / 64.0)) - left, height = int(std::ceil(box.yMax / 64.0)) - bottom;
    if (width <= 0 || height <= 0) return true;  // no ink
    // Too large even for an empty texture, so the row is left as it is.
    if (width + 1 > kSize || height + 1 > kSize) return false;
    // Starts a new row above the tallest glyph of this one. At shelfX_ 1000 a glyph 30 wide would
    // reach 1031, past 1024.
    if (shelfX_ + width + 1 > kSize) shelfY_ += shelfHeight_, shelfX_ = 0, shelfHeight_ = 0;
    if (shelfY_ + height + 1 > kSize) return false;
    if (!library_ && FT_Init_FreeType(&library_) != 0) {
        library_ = nullptr;
        return false;
    }

    // Moves the box's corner to the bitmap's origin by whole pixels, which leaves the position
    // within the pixel unchanged.
    FT_Outline_Translate(&outline, -FT_Pos(left) * 64, -FT_Pos(bottom) * 64);
    // FreeType draws into the bitmap without clearing it first.
    scratch_.assign(size_t(width) * height, 0);
    FT_Bitmap bitmap{};
    bitmap.rows = unsigned(height);
    bitmap.width = unsigned(width);
    bitmap.pitch = width;  // rows from the top
    bitmap.buffer = scratch_.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    if (FT_Outline_Get_Bitmap(library_, &outline, &bitmap) != 0) return false;

    int x = shelfX_ + 1, y = shelfY_ + 1;
    GLuint texture = Texture();
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint unpackBuffer = 0;
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
    // With an unpack buffer bound, the pointer to scratch_ would be taken as an offset into it.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    // The rows are exactly width bytes; the default alignment of 4 would read a row of 5 as 8.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, GL_ALPHA, GL_UNSIGNED_BYTE, scratch_.data());
    glPopClientAttrib();
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(unpackBuffer));
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    // The place is taken only once the upload is done, so a failed rasterization uses up no room.
    shelfX_ += width + 1;
    shelfHeight_ = std::max(shelfHeight_, height + 1);

    // The texture's first row is the glyph's top.
    out = {left, bottom, width, height, float(x) / kSize, float(y) / kSize, float(x + width) / kSize,
           float(y + height) / kSize};
    return true;
}

}  // namespace kaleon
