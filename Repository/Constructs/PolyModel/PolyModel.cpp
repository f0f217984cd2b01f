/*
 * Reads Wavefront OBJ meshes and their MTL material libraries, sorts the triangles into groups by
 * material and draws them from OpenGL display lists. In LoadObj, mtllib lines fill the material
 * and texture chains, usemtl picks a group, and face lines copy vertices into it. Once the file is
 * read, each group compiles its list, which Draw replays four times. Textures, materials, faces
 * and groups are chains linked by next; a node does not release its successor, so a chain is
 * retained and released as a whole. Creating textures and groups needs a current OpenGL context.
 */
#include "PolyModel.h"

#include <kaleon/Module.h>
#include <kaleon/foundation/NSData.h>
#include <kaleon/foundation/OutsideFile.h>

#include <GL/gl.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The records of one face, allocated together; the face's v[0] is the block's start.
struct FaceRecords {
    // Copies, not pointers into the model's arrays: append may move those arrays while loading
    // goes on, and faces outlive them in an archive. v has to stay the first member, because
    // Face::dealloc frees the whole block through v[0].
    Vertex v[3];
    TextureCoordinate t[3];
    NormalVector n[3];
};

// The largest files read: meshes, material libraries and pictures.
constexpr uint64_t kMeshFileLimit = kaleon::OutsideFileLimit;
// 64 << 20 is 67,108,864 bytes, or 64 MiB; the picture limit below is 256 MiB.
constexpr uint64_t kMaterialFileLimit = uint64_t{64} << 20;
constexpr uint64_t kPictureFileLimit = uint64_t{256} << 20;

// The whole outside file at path (kaleon/foundation/OutsideFile.h). A file that cannot be opened
// gives none quietly; one that is not a regular file or is too large gives none after a line
// naming who wanted it.
NSData* readFile(const char* who, const char* path, uint64_t limit) {
    kaleon::OutsideFileCheck check;
    // The data returned belongs to the caller, who releases it, as readWholeFile and readPicture
    // do.
    NSData* bytes = kaleon::readOutsideFile(path, limit, &check);
    if (!bytes && check.problem != kaleon::OutsideFileProblem::CannotOpen)
        std::printf("%s: %s not read: %s\n", who, path, check.reason.c_str());
    return bytes;
}

// The whole file as text; false when readFile gives none.
bool readWholeFile(const char* who, const char* path, uint64_t limit, std::string& text) {
    NSData* bytes = readFile(who, path, limit);
    if (!bytes) return false;
    // An empty file leaves text as it was and still counts as read.
    if (bytes->used) text.assign(reinterpret_cast<const char*>(bytes->buffer), bytes->used);
    send(bytes, release_);
    return true;
}

// The directory part of path with its trailing "/"; empty when path has no "/".
std::string directoryOf(const std::string& path) {
    // "models/cube.obj" gives "models/", ready to have a file name appended; "cube.obj" gives an
    // empty prefix, so names stay relative to the working directory.
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Appends value to a model array, growing it by PolyModel::arrayStep zero-filled entries each
// time the count reaches a multiple of the step. False (with a line) when memory runs out.
template <class T>
bool append(T*& array, int32_t& count, const T& value) {
    // Stops while count plus one more step still fits in 32 bits. Testing for equality is enough
    // because count rises by one at a time.
    if (count == INT32_MAX - PolyModel::arrayStep) return false;
    // An existing array has room up to the next multiple of arrayStep, so it is full just when a
    // non-zero count is such a multiple. The array init allocates holds one step already, hence
    // the test for count > 0; a null array is allocated on first use.
    if (!array || (count > 0 && count % PolyModel::arrayStep == 0)) {
        size_t capacity = static_cast<size_t>(array ? count : 0) + PolyModel::arrayStep;
        T* grown = static_cast<T*>(std::realloc(array, capacity * sizeof(T)));
        // After a failed realloc the old block is still valid and still in array, so the entries
        // read so far are kept.
        if (!grown) {
            std::printf("LoadObj: out of memory after %d entries\n", count);
            return false;
        }
        // Zeroes just the new part; the first kept entries were carried over by realloc.
        size_t kept = array ? static_cast<size_t>(count) : 0;
        std::memset(grown + kept, 0, (capacity - kept) * sizeof(T));
        array = grown;
    }
    array[count++] = value;
    return true;
}

// An optionally signed decimal at p, blanks skipped first (as "%d" reads); p moves past it.
bool readNumber(const char*& p, long long& out) {
    // Works on a copy of p, so a failed read leaves the caller's position unchanged.
    const char* s = p;
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f') ++s;
    // A sign counts only when a digit follows it directly; "-" alone or "- 3" is no number.
    const char* digits = s + ((*s == '-' || *s == '+') ? 1 : 0);
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return false;
    char* end = nullptr;
    // A saturated value is harmless later: resolveIndex finds it outside 1 to count and rejects
    // it.
    out = std::strtoll(s, &end, 10);  // saturates on overflow
    p = end;
    return true;
}

// Moves p past a slash, or leaves it alone and returns false, so that calls can be joined with &&
// in parseCorner.
bool readSlash(const char*& p) {
    if (*p != '/') return false;
    ++p;
    return true;
}

// The indices of one face corner as written in the file: counted from 1, or negative when
// relative. They are 64 bits wide so that saturated input and the arithmetic in resolveIndex fit.
struct Corner {
    long long v, t, n;
};

// The corner format of token (1 "v/t/n", 2 "v//n", 3 "v/t", 4 "v"), 0 when none matches;
// the first form that matches all its numbers wins.
int parseCorner(const char* token, Corner& c) {
    // Each form is tried from the start of the token, longest first; tried the other way round,
    // "5/6/7" would already match as a plain "5". For "5//7" the first form reads 5 and a slash,
    // fails at the second slash, and the second form then gives v = 5, n = 7. An abandoned form
    // may leave numbers in c, so the caller reads just the fields its format names.
    c = {0, 0, 0};
    const char* p = token;
    if (readNumber(p, c.v) && readSlash(p) && readNumber(p, c.t) && readSlash(p) && readNumber(p, c.n)) return 1;
    p = token;
    if (readNumber(p, c.v) && readSlash(p) && readSlash(p) && readNumber(p, c.n)) return 2;
    p = token;
    if (readNumber(p, c.v) && readSlash(p) && readNumber(p, c.t)) return 3;
    p = token;
    if (readNumber(p, c.v)) return 4;
    return 0;
}

// Turns a relative (negative) index into an absolute one; false when it designates no entry read.
bool resolveIndex(long long& index, int32_t count) {
    // With 8 entries read, -1 becomes 8 and -8 becomes 1, while -9 becomes 0 and is refused, as is
    // a plain 0. count must be the number read so far, since relative indices count back from the
    // current line.
    if (index < 0) index += static_cast<long long>(count) + 1;
    return index >= 1 && index <= count;
}

// The materials of a chain by name, for a reader that looks names up often. Materials are only
// ever put at the chain's head, so the index takes in what lies above the part already indexed.
class MaterialNames {
public:
    // The first material of chain named name, as getMaterial:Base: answers; none when absent.
    Material* find(const std::string& name, Material* chain) {
        // With C -> B -> A in the chain and B indexed last time, just C is collected. Walking the
        // collected part backwards writes the node nearest the head last, so it replaces an older
        // one of the same name.
        if (chain != indexedHead_) {
            std::vector<Material*> added;
            for (Material* m = chain; m && m != indexedHead_; m = m->next) added.push_back(m);
            for (auto m = added.rbegin(); m != added.rend(); ++m) byName_[(*m)->Name] = *m;  // nearer the head wins
            indexedHead_ = chain;
        }
        auto found = byName_.find(name);
        return found == byName_.end() ? nullptr : found->second;
    }

private:
    // The pointers are not retained, so the index must not outlive the chain it was built from.
    std::unordered_map<std::string, Material*> byName_;
    // Head of the chain at the last lookup; nodes from here on are already in byName_.
    Material* indexedHead_ = nullptr;
};

// Adds one reference to each node from head to its end, the counterpart of releaseChain. Retaining
// the head alone would leave the rest to be freed when another owner releases the chain.
template <class T>
void retainChain(T* head) {
    std::vector<T*> nodes;
    for (T* node = head; node; node = node->next) nodes.push_back(node);
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) send(*it, retain_);
}

// Releases the rest of the chain before each node; iterative, so long chains need no deep stack.
template <class T>
void releaseChain(T* head) {
    // The nodes are gathered before the first release, because a released node may be freed and
    // its next could then no longer be read.
    std::vector<T*> nodes;
    for (T* node = head; node; node = node->next) nodes.push_back(node);
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) send(*it, release_);
}

// Replaces a retained reference.
template <class T>
void assign(T*& slot, T* value) {
    // The new value is retained before the old one is released, in case the old one was what kept
    // it alive. When both are the same object the counts stay as they are.
    if (slot == value) return;
    send(value, retain_);
    send(slot, release_);
    slot = value;
}

// The picture in the file at path, decoded; none when it is missing or undecodable.
NSBitmapImageRep* readPicture(const char* path) {
    NSData* bytes = readFile("initTexture:Base", path, kPictureFileLimit);
    // The picture comes from alloc and init, so the caller owns it; the file's bytes are given up
    // here.
    NSBitmapImageRep* picture = bytes ? send(kaleon::alloc<NSBitmapImageRep>(), initWithData_, bytes) : nullptr;
    send(bytes, release_);
    return picture;
}

// A new OpenGL texture holding picture (none, or a picture of other than 24 or 32 bits per
// pixel: no image), filtered linearly.
uint32_t makeTexture(NSBitmapImageRep* picture) {
    // A name is returned even without an image, so reference can be bound and deleted in the same
    // way. OpenGL treats a texture without an image as incomplete and draws as if texturing were
    // off.
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    NSInteger bits = send(picture, bitsPerPixel_);
    if (picture && (bits == 24 || bits == 32)) {
        GLenum format = GL_RGB, type = GL_UNSIGNED_BYTE;
        if (bits == 32) {
            bool alphaFirst = send(picture, bitmapFormat_) & NSAlphaFirstBitmapFormat;
            format = alphaFirst ? GL_BGRA : GL_RGBA;
            type = alphaFirst ? GL_UNSIGNED_INT_8_8_8_8_REV : GL_UNSIGNED_BYTE;
        }
        // Under OpenGL's default alignment of 4, the 9-byte rows of a 24-bit picture 3 pixels wide
        // would be expected 12 bytes apart, and the image would come out slanted.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);  // rows are tightly packed
        // The internal format GL_RGB stores no alpha, so transparency comes from the material
        // rather than from the picture.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, static_cast<GLsizei>(send(picture, pixelsWide_)),
                     static_cast<GLsizei>(send(picture, pixelsHigh_)), 0, format, type, send(picture, bitmapData_));
    }
    // The default minifying filter needs mipmaps. With level 0 alone uploaded, the texture would
    // stay incomplete unless this is changed.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    return name;
}

// The object decoded under key when it is of class cls (or below), retained; none otherwise.
template <class T>
T* decodeRetained(NSCoder* coder, const char* key) {
    // The class is checked before the cast, so an archive holding some other object under key
    // gives null instead of a wrongly typed pointer.
    id object = kaleon::decodeObject(coder, key);
    if (!object || !send(object, isKindOfClass_, kaleon::classOf<T>())) return nullptr;
    return static_cast<T*>(send(object, retain_));
}

// The next element of a chain, read by the loop reading the chain: kept (retained) when it is a T
// other than the holder; a holder that is its own next would loop, and refuses the archive.
template <class T>
void decodeNext(NSCoder* coder, T* holder) {
    // The link is filled in by a callback, so next may still be unset when the holder's
    // initWithCoder returns. Leaving it for later keeps the decoding of one element from nesting
    // inside that of the one before, which would use stack in proportion to the chain's length.
    // The retain gives each linked node its own reference, as releaseChain expects.
    kaleon::decodeObjectLater(coder, "next", [coder, holder](id link) {
        if (link == holder) return kaleon::refuseArchive(coder, "a chain of a mesh loops");
        if (!link || !send(link, isKindOfClass_, kaleon::classOf<T>())) return;
        holder->next = static_cast<T*>(send(link, retain_));
    });
}

// Whether a chain comes back to one of its elements (two walkers, one twice as fast).
template <class T>
bool loops(const T* head) {
    // For A -> B -> C -> B, the walkers go from A, A to B, C and then to C, C, where they meet.
    // They are compared after moving because both start on head. A chain that ends stops the loop
    // at fast or fast->next.
    for (const T *slow = head, *fast = head; fast && fast->next;) {
        slow = slow->next;
        fast = fast->next->next;
        if (slow == fast) return true;
    }
    return false;
}

// Writes a record as 12 raw bytes. A null record writes no key at all, which is how decodeBlock
// can later tell that a face had no texture coordinate or normal there.
void encodeBlock(NSCoder* coder, const void* record, const char* key) {
    if (record) kaleon::encodeBytes(coder, record, 12, key);
}

// Copies the 12-byte block under key into record; false when the key holds none.
bool decodeBlock(NSCoder* coder, void* record, const char* key) {
    NSUInteger length = 0;
    const uint8_t* bytes = kaleon::decodeBytes(coder, key, &length);
    if (!bytes) return false;
    // A shorter block fills just the front of the record and leaves the rest as it was; a longer
    // one is cut at 12 bytes.
    std::memcpy(record, bytes, std::min<NSUInteger>(length, 12));
    return true;
}

// Copies src into dst, cut to capacity - 1 characters and ended with a zero: with capacity 4,
// "abcdef" becomes "abc". src must not be null and capacity must be at least 1, or capacity - 1
// wraps round.
void copyCut(char* dst, size_t capacity, const char* src) {
    size_t n = std::min(std::strlen(src), capacity - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

}  // namespace

// Copies the first line of src with the first character of its line end, so "ab\r\ncd" gives
// "ab\r". Text without a line end, or a null src, gives an empty string. dst needs room for
// PolyModelLineCapacity characters, since longer lines are cut to that size including the final
// zero.
void getaline(char* src, char* dst) {
    if (!dst) return;
    dst[0] = 0;
    if (!src) return;
    size_t length = std::strcspn(src, "\r\n");
    if (!src[length]) return;  // no line end
    size_t n = std::min(length + 1, static_cast<size_t>(PolyModelLineCapacity - 1));
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// [Texture] -------------------------------------------------------------------------------------

KALEON_MODULE_CLASS(Texture) {
    cls.ivar("Path", &Texture::Path)
        .ivar("reference", &Texture::reference)
        .ivar("bmap", &Texture::bmap)
        .ivar("next", &Texture::next, kaleon::VariableRole::Chain)
        .method<&Texture::initTexture_Base>(initTexture_Base_)
        .method<&Texture::chainretain>(chainretain_)
        .method<&Texture::chainrelease>(chainrelease_)
        .method<&Texture::dealloc>(dealloc_)
        .method<&Texture::encodeWithCoder>(encodeWithCoder_)
        .method<&Texture::initWithCoder>(initWithCoder_);
}

// Returns the chain's texture for path, loading it when there is none. If one exists, or path is
// null, the receiver is released, so callers must go on with the returned pointer. A texture put
// on a chain belongs to the chain; whoever else keeps it has to retain it, as assign does.
Texture* Texture::initTexture_Base(const char* path, Texture** chain) {
    if (!path) {
        send(this, release_);
        return nullptr;
    }
    char cut[pathCapacity];
    // Cut before the search, so that a long path is compared in the same form in which Path stores
    // it.
    copyCut(cut, sizeof cut, path);
    for (Texture* t = chain ? *chain : nullptr; t; t = t->next)
        if (std::strcmp(t->Path, cut) == 0) {
            send(this, release_);
            return t;
        }
    if (!sendSuper<Texture>(this, init_)) return nullptr;
    std::memcpy(Path, cut, sizeof Path);

    bmap = readPicture(Path);
    reference = makeTexture(bmap);

    if (chain) {
        // The old head is saved in next before the chain is pointed at this texture; the other
        // order would link it to itself.
        next = *chain;
        *chain = this;
    }
    return this;
}

// To be called on the head, since nodes before this one are not reached; the same goes for
// chainrelease.
void Texture::chainretain() { retainChain(this); }
void Texture::chainrelease() { releaseChain(this); }

void Texture::encodeWithCoder(NSCoder* coder) {
    kaleon::encodeBytes(coder, Path, std::strlen(Path), "Path");
    // A picture whose class cannot encode itself is left out, and initWithCoder then reads the
    // file at Path again. The texture name is not written either, because it has meaning just
    // within its OpenGL context.
    if (send(bmap, respondsToSelector_, encodeWithCoder_.sel)) kaleon::encodeObject(coder, bmap, "bmap");
    kaleon::encodeObjectLater(coder, next, "next");
}

id Texture::initWithCoder(NSCoder* coder) {
    if (!sendSuper<Texture>(this, init_)) return nullptr;
    NSUInteger length = 0;
    const uint8_t* bytes = kaleon::decodeBytes(coder, "Path", &length);
    // Leaves room for the final zero, whatever length the archive gives.
    length = std::min<NSUInteger>(length, pathCapacity - 1);
    if (bytes) std::memcpy(Path, bytes, length);
    Path[bytes ? length : 0] = 0;
    bmap = decodeRetained<NSBitmapImageRep>(coder, "bmap");
    // Falls back to the file when the archive carries no usable picture.
    if (!bmap && Path[0]) bmap = readPicture(Path);
    decodeNext(coder, this);
    // Made from the restored picture, as in initTexture_Base; without a picture it is a name
    // without an image.
    reference = makeTexture(bmap);
    return this;
}

// Frees the texture's own picture and OpenGL name but leaves next alone. Releasing it here too
// would drop a reference that chainrelease also drops.
void Texture::dealloc() {
    send(bmap, release_);
    if (reference) glDeleteTextures(1, &reference);
    sendSuper<Texture>(this, dealloc_);
}

// [Material] ------------------------------------------------------------------------------------

KALEON_MODULE_CLASS(Material) {
    cls.ivar("Name", &Material::Name)
        .ivar("ambientColor", &Material::ambientColor)
        .ivar("diffuseColor", &Material::diffuseColor)
        .ivar("specularColor", &Material::specularColor)
        .ivar("emittedColor", &Material::emittedColor)
        .ivar("alpha", &Material::alpha)
        .ivar("shininess", &Material::shininess)
        .ivar("illuminationModel", &Material::illuminationModel)
        .ivar("ambientTexture", &Material::ambientTexture)
        .ivar("diffuseTexture", &Material::diffuseTexture)
        .ivar("specularTexture", &Material::specularTexture)
        .ivar("emittedTexture", &Material::emittedTexture)
        .ivar("smoothingmode", &Material::smoothingmode)
        .ivar("normalmode", &Material::normalmode)
        .ivar("next", &Material::next, kaleon::VariableRole::Chain)
        .classMethod<&Material::getMaterial_Base>(getMaterial_Base_)
        .method<&Material::initMaterial_Base>(initMaterial_Base_)
        .method<&Material::chainretain>(chainretain_)
        .method<&Material::chainrelease>(chainrelease_)
        .method<&Material::dealloc>(dealloc_)
        .method<&Material::encodeWithCoder>(encodeWithCoder_)
        .method<&Material::initWithCoder>(initWithCoder_);
}

// Walks the chain from its head, so the latest material added under a name is found first. The
// cost grows with the chain's length, which is why LoadObj looks names up through MaterialNames.
Material* Material::getMaterial_Base(Class, const char* name, Material* chain) {
    if (!name) return nullptr;
    for (Material* m = chain; m; m = m->next)
        if (std::strcmp(m->Name, name) == 0) return m;
    return nullptr;
}

// Returns the chain's material of this name or sets up a new one at its head. As with
// initTexture_Base, the receiver may be released in favour of an existing object, and the chain
// owns what it holds. A null name counts as the empty name.
Material* Material::initMaterial_Base(const char* name, Material** chain) {
    char cut[nameCapacity];
    copyCut(cut, sizeof cut, name ? name : "");
    if (Material* existing = getMaterial_Base(nullptr, cut, chain ? *chain : nullptr)) {
        send(this, release_);
        return existing;
    }
    if (!sendSuper<Material>(this, init_)) return nullptr;
    std::memcpy(Name, cut, sizeof Name);
    ambientTexture = diffuseTexture = specularTexture = emittedTexture = nullptr;
    alpha = 1.0f;
    shininess = 0;
    illuminationModel = 1;
    // The ambient 0.2 and diffuse 0.8 are also OpenGL's own defaults, so a material with just a
    // name shows as plain grey.
    ambientColor = {0.2f, 0.2f, 0.2f, 1.0f};
    diffuseColor = {0.8f, 0.8f, 0.8f, 1.0f};
    specularColor = {1.0f, 1.0f, 1.0f, 1.0f};
    emittedColor = {0, 0, 0, 1.0f};
    smoothingmode = normalmode = 0;
    if (chain) {
        next = *chain;
        *chain = this;
    }
    return this;
}

void Material::chainretain() { retainChain(this); }
void Material::chainrelease() { releaseChain(this); }

// Writes the colours as raw GLcolor bytes, so the layout of that type is part of the archive
// format. The key strings here must match those read in initWithCoder.
void Material::encodeWithCoder(NSCoder* coder) {
    kaleon::encodeBytes(coder, Name, std::strlen(Name), "Name");
    kaleon::encodeBytes(coder, &ambientColor, sizeof ambientColor, "ambientColor");
    kaleon::encodeBytes(coder, &diffuseColor, sizeof diffuseColor, "diffuseColor");
    kaleon::encodeBytes(coder, &specularColor, sizeof specularColor, "specularColor");
    kaleon::encodeBytes(coder, &emittedColor, sizeof emittedColor, "emittedColor");
    kaleon::encodeFloat(coder, alpha, "alpha");
    kaleon::encodeFloat(coder, shininess, "shininess");
    kaleon::encodeInt(coder, illuminationModel, "illuminationModel");
    kaleon::encodeObject(coder, ambientTexture, "ambientTexture");
    kaleon::encodeObject(coder, diffuseTexture, "diffuseTexture");
    kaleon::encodeObject(coder, specularTexture, "specularTexture");
    kaleon::encodeObject(coder, emittedTexture, "emittedTexture");
    kaleon::encodeInt(coder, smoothingmode, "smoothingmode");
    kaleon::encodeInt(coder, normalmode, "normalmode");
    kaleon::encodeObjectLater(coder, next, "next");
}

id Material::initWithCoder(NSCoder* coder) {
    if (!sendSuper<Material>(this, init_)) return nullptr;
    NSUInteger length = 0;
    const uint8_t* bytes = kaleon::decodeBytes(coder, "Name", &length);
    length = std::min<NSUInteger>(length, nameCapacity - 1);
    if (bytes) std::memcpy(Name, bytes, length);
    Name[bytes ? length : 0] = 0;
    auto colour = [&](GLcolor& c, const char* key) {
        NSUInteger got = 0;
        const uint8_t* b = kaleon::decodeBytes(coder, key, &got);
        // A missing colour leaves the field unchanged, and a short block fills just its first
        // components.
        if (b) std::memcpy(&c, b, std::min<NSUInteger>(got, sizeof c));
    };
    colour(ambientColor, "ambientColor");
    colour(diffuseColor, "diffuseColor");
    colour(specularColor, "specularColor");
    colour(emittedColor, "emittedColor");
    alpha = kaleon::decodeFloat(coder, "alpha");
    shininess = kaleon::decodeFloat(coder, "shininess");
    illuminationModel = kaleon::decodeInt(coder, "illuminationModel");
    // Each slot takes its own reference, which dealloc gives back. A slot with no texture in the
    // archive becomes null and is drawn untextured.
    ambientTexture = decodeRetained<Texture>(coder, "ambientTexture");
    diffuseTexture = decodeRetained<Texture>(coder, "diffuseTexture");
    specularTexture = decodeRetained<Texture>(coder, "specularTexture");
    emittedTexture = decodeRetained<Texture>(coder, "emittedTexture");
    smoothingmode = kaleon::decodeInt(coder, "smoothingmode");
    normalmode = kaleon::decodeInt(coder, "normalmode");
    decodeNext(coder, this);
    return this;
}

// A texture used in two slots was retained twice, so it is released twice here. The next material
// is left to chainrelease.
void Material::dealloc() {
    send(ambientTexture, release_);
    send(diffuseTexture, release_);
    send(specularTexture, release_);
    send(emittedTexture, release_);
    sendSuper<Material>(this, dealloc_);
}

// [Face] ----------------------------------------------------------------------------------------

KALEON_MODULE_CLASS(Face) {
    cls.ivar("v", &Face::v)
        .ivar("t", &Face::t)
        .ivar("n", &Face::n)
        .ivar("type", &Face::type)
        .ivar("next", &Face::next, kaleon::VariableRole::Chain)
        .method<&Face::initFace>(initFace_)
        .method<&Face::chainrelease>(chainrelease_)
        .method<&Face::dealloc>(dealloc_)
        .method<&Face::encodeWithCoder>(encodeWithCoder_)
        .method<&Face::initWithCoder>(initWithCoder_);
}

Face* Face::initFace(Face** chain) {
    if (!sendSuper<Face>(this, init_)) return nullptr;
    // There are four slots, but LoadObj and initWithCoder fill just the first three, as faces are
    // triangles. With v[0] null, dealloc frees nothing.
    for (int i = 0; i < 4; ++i) v[i] = nullptr, t[i] = nullptr, n[i] = nullptr;
    type = 0;
    next = nullptr;
    if (chain) {
        // Appends at the end, so faces keep their file order. LoadObj passes the address of the
        // last next pointer, which makes this walk stop at once.
        Face** end = chain;
        while (*end) end = &(*end)->next;
        *end = this;
    }
    return this;
}

void Face::chainrelease() { releaseChain(this); }

namespace {
// These strings are part of the archive format; changing one would lose that record in existing
// archives.
constexpr const char* kVertexKeys[4] = {"v[0]", "v[1]", "v[2]", "v[3]"};
constexpr const char* kTextureKeys[4] = {"t[0]", "t[1]", "t[2]", "t[3]"};
constexpr const char* kNormalKeys[4] = {"n[0]", "n[1]", "n[2]", "n[3]"};
}  // namespace

// Stores the records' values rather than their addresses, so a decoded face needs no model arrays.
void Face::encodeWithCoder(NSCoder* coder) {
    for (int i = 0; i < 4; ++i) {
        encodeBlock(coder, v[i], kVertexKeys[i]);
        encodeBlock(coder, t[i], kTextureKeys[i]);
        encodeBlock(coder, n[i], kNormalKeys[i]);
    }
    kaleon::encodeInt(coder, type, "type");
    kaleon::encodeObjectLater(coder, next, "next");
}

id Face::initWithCoder(NSCoder* coder) {
    if (!sendSuper<Face>(this, init_)) return nullptr;
    auto* block = static_cast<FaceRecords*>(std::calloc(1, sizeof(FaceRecords)));
    // If the block cannot be allocated, the pointers stay null and MakeDisplayList skips the face.
    // Texture and normal pointers are set just when the archive has the record, since null means
    // the corner has none.
    if (block) {
        for (int i = 0; i < 3; ++i) {
            v[i] = &block->v[i];  // positions always: the block starts at v[0]
            decodeBlock(coder, v[i], kVertexKeys[i]);
            if (decodeBlock(coder, &block->t[i], kTextureKeys[i])) t[i] = &block->t[i];
            if (decodeBlock(coder, &block->n[i], kNormalKeys[i])) n[i] = &block->n[i];
        }
    }
    type = kaleon::decodeInt(coder, "type");
    decodeNext(coder, this);
    return this;
}

// One free covers the face's positions, texture coordinates and normals, because t and n point
// into the block that starts at v[0]. Freeing them separately would be an error.
void Face::dealloc() {
    std::free(v[0]);  // the face's record block
    sendSuper<Face>(this, dealloc_);
}

// [subObject] -----------------------------------------------------------------------------------

KALEON_MODULE_CLASS(subObject) {
    cls.ivar("faces", &subObject::faces, kaleon::VariableRole::ListHead)
        .ivar("mat", &subObject::mat)
        .ivar("displaylist", &subObject::displaylist)
        .ivar("next", &subObject::next, kaleon::VariableRole::Chain)
        .method<&subObject::initsubObject_Base>(initsubObject_Base_)
        .method<&subObject::MakeDisplayList>(MakeDisplayList_)
        .method<&subObject::farthestX>(farthestX_)
        .method<&subObject::farthestY>(farthestY_)
        .method<&subObject::farthestZ>(farthestZ_)
        .method<&subObject::chainretain>(chainretain_)
        .method<&subObject::chainrelease>(chainrelease_)
        .method<&subObject::dealloc>(dealloc_)
        .method<&subObject::encodeWithCoder>(encodeWithCoder_)
        .method<&subObject::initWithCoder>(initWithCoder_);
}

// Returns the group that already draws material, or appends a new one. Without a material there is
// nothing to match, so a fresh group with its own blank material is made on each call. The group
// retains its material; the chain owns the group.
subObject* subObject::initsubObject_Base(Material* material, subObject** chain) {
    for (subObject* g = chain ? *chain : nullptr; material && g; g = g->next)
        if (g->mat == material) {
            send(this, release_);
            return g;
        }
    if (!sendSuper<subObject>(this, init_)) return nullptr;
    faces = nullptr;
    next = nullptr;
    if (material) mat = static_cast<Material*>(send(material, retain_));
    else mat = static_cast<Material*>(send(kaleon::alloc<Material>(), init_));  // every colour 0: draws nothing
    displaylist = glGenLists(1);
    if (chain) {
        // New groups go to the end, so they are drawn in the order of their first use.
        subObject** end = chain;
        while (*end) end = &(*end)->next;
        *end = this;
    }
    return this;
}

// Records the group's triangles into its display list. The list is a snapshot: faces added
// afterwards do not show until this runs again, so LoadObj calls it when the whole file has been
// read.
void subObject::MakeDisplayList() {
    // glGenLists gives 0 when it has no list to offer, and 0 is no valid list name.
    if (!displaylist) return;
    glNewList(displaylist, GL_COMPILE);
    glBegin(GL_TRIANGLES);
    for (Face* f = faces; f; f = f->next) {
        if (!f->v[0] || !f->v[1] || !f->v[2]) continue;
        for (int i = 0; i < 3; ++i) {
            // Types follow parseCorner: 1 has both extras, 2 just normals, 3 just texture
            // coordinates, 4 neither. Normal and texture coordinate must come before glVertex3f,
            // which takes the current values.
            if ((f->type == 1 || f->type == 2) && f->n[i]) glNormal3f(f->n[i]->x, f->n[i]->y, f->n[i]->z);
            // OBJ counts v from the bottom of the picture while the uploaded rows start at the
            // top, so 0.25 becomes 0.75.
            if ((f->type == 1 || f->type == 3) && f->t[i]) glTexCoord3f(f->t[i]->u, 1.0f - f->t[i]->v, f->t[i]->w);
            glVertex3f(f->v[i]->x, f->v[i]->y, f->v[i]->z);
        }
    }
    glEnd();
    glEndList();
}

namespace {
template <float Vertex::*axis>
float farthest(const Face* faces) {
    // Starts from 0, so the result is not negative: x values of -2 and 5 give 5, but -3 and -1
    // give 0.
    float most = 0;
    for (const Face* f = faces; f; f = f->next)
        for (int i = 0; i < 3; ++i)
            if (f->v[i]) most = std::max(most, f->v[i]->*axis);
    return most;
}
}  // namespace

float subObject::farthestX() { return farthest<&Vertex::x>(faces); }
float subObject::farthestY() { return farthest<&Vertex::y>(faces); }
float subObject::farthestZ() { return farthest<&Vertex::z>(faces); }

void subObject::chainretain() { retainChain(this); }
void subObject::chainrelease() { releaseChain(this); }

// The display list is left out because its name means nothing in another context; initWithCoder
// compiles a new one from the faces.
void subObject::encodeWithCoder(NSCoder* coder) {
    kaleon::encodeObject(coder, faces, "faces");
    kaleon::encodeObject(coder, mat, "mat");
    kaleon::encodeObjectLater(coder, next, "next");
}

id subObject::initWithCoder(NSCoder* coder) {
    if (!sendSuper<subObject>(this, init_)) return nullptr;
    faces = decodeRetained<Face>(coder, "faces");  // the whole chain, read by a loop
    mat = decodeRetained<Material>(coder, "mat");
    if (!mat) mat = static_cast<Material*>(send(kaleon::alloc<Material>(), init_));
    decodeNext(coder, this);
    displaylist = glGenLists(1);
    // A face chain that loops would never end the list: the archive is refused, and taken apart.
    if (loops(faces)) kaleon::refuseArchive(coder, "the face chain of a mesh group loops");
    else MakeDisplayList();
    return this;
}

// The group owns its whole face chain, so it releases the chain and not just the head. Its
// material may still be held by the model's material chain.
void subObject::dealloc() {
    send(faces, chainrelease_);
    if (displaylist) glDeleteLists(displaylist, 1);
    send(mat, release_);
    sendSuper<subObject>(this, dealloc_);
}

// [PolyModel] -----------------------------------------------------------------------------------

KALEON_MODULE_CLASS(PolyModel) {
    cls.ivar("textures", &PolyModel::textures, kaleon::VariableRole::ListHead)
        .ivar("materials", &PolyModel::materials, kaleon::VariableRole::ListHead)
        .ivar("subobjects", &PolyModel::subobjects, kaleon::VariableRole::ListHead)
        .ivar("verticies", &PolyModel::verticies)
        .ivar("vertexNum", &PolyModel::vertexNum)
        .ivar("texCoords", &PolyModel::texCoords)
        .ivar("texcoordNum", &PolyModel::texcoordNum)
        .ivar("normVects", &PolyModel::normVects)
        .ivar("normvecNum", &PolyModel::normvecNum)
        .ivar("farthestX", &PolyModel::farthestX)
        .ivar("farthestY", &PolyModel::farthestY)
        .ivar("farthestZ", &PolyModel::farthestZ)
        .method<&PolyModel::init>(init_)
        .method<&PolyModel::LoadObj>(LoadObj_)
        .method<&PolyModel::LoadMaterialLibrary_Materials_Textures>(LoadMaterialLibrary_Materials_Textures_)
        .method<&PolyModel::Draw>(Draw_)
        .method<&PolyModel::Width>(Width_)
        .method<&PolyModel::Height>(Height_)
        .method<&PolyModel::Depth>(Depth_)
        .method<&PolyModel::dealloc>(dealloc_)
        .method<&PolyModel::encodeWithCoder>(encodeWithCoder_)
        .method<&PolyModel::initWithCoder>(initWithCoder_);
}

id PolyModel::init() {
    if (!sendSuper<PolyModel>(this, init_)) return nullptr;
    textures = nullptr;
    materials = nullptr;
    subobjects = nullptr;
    // One full step each, zero-filled, as append expects of a non-null array. Should an allocation
    // fail, append tries again at the first entry.
    verticies = static_cast<Vertex*>(std::calloc(arrayStep, sizeof(Vertex)));
    texCoords = static_cast<TextureCoordinate*>(std::calloc(arrayStep, sizeof(TextureCoordinate)));
    normVects = static_cast<NormalVector*>(std::calloc(arrayStep, sizeof(NormalVector)));
    vertexNum = texcoordNum = normvecNum = 0;
    farthestX = farthestY = farthestZ = 0;
    return this;
}

// Loads the OBJ file at path and returns this model whether or not that worked. Once the model has
// a group, from a file or an archive, further calls do nothing. Lines of unknown kinds are
// ignored.
PolyModel* PolyModel::LoadObj(NSString* path) {
    if (subobjects || !path) return this;
    // ResolvePath changes the string in place, so it gets a copy and the caller's path stays as it
    // was.
    auto* full = static_cast<NSMutableString*>(send(path, mutableCopy_));
    ResolvePath(full);
    std::string file = kaleon::cString(full);
    send(full, release_);
    std::string text;
    if (!readWholeFile("LoadObj", file.c_str(), kMeshFileLimit, text)) return this;
    const std::string directory = directoryOf(file);

    // Loading stays linear in the file's size: each group keeps where its next face goes, groups
    // of known materials and materials of known names are found without walking their chains,
    // and new groups go straight to the chain's end.
    subObject* current = nullptr;
    // Address of the pointer where the next group goes: first subobjects itself, then the last
    // group's next.
    subObject** groupsEnd = &subobjects;
    // For each group, the address of the pointer that ends its face chain. Faces and groups are
    // separate heap objects that do not move, so these addresses stay good while the maps grow.
    std::unordered_map<subObject*, Face**> faceEnds;
    std::unordered_map<Material*, subObject*> groupOf;
    MaterialNames names;
    auto useGroup = [&](Material* m) {
        // Each call with no material makes a separate group, while a known material leads back to
        // its earlier one.
        if (auto known = groupOf.find(m); m && known != groupOf.end()) return known->second;
        // From the chain's end: no group there has m, so the new group is appended at once.
        subObject* g = send(kaleon::alloc<subObject>(), initsubObject_Base_, m, groupsEnd);
        // When no group can be made, faces go on being added to the current one.
        if (!g) return current;
        groupsEnd = &g->next;
        faceEnds[g] = &g->faces;
        if (m) groupOf[m] = g;
        return g;
    };

    int missingCorners = 0;
    std::vector<Corner> corners;
    for (size_t at = 0; at < text.size();) {
        // Each line is read where it lies, its line end replaced by a zero: lines of any length.
        char* line = text.data() + at;
        // Safe on the last line too, because the string's own zero follows it; line[length] = 0
        // then rewrites that zero.
        size_t length = std::strcspn(line, "\r\n");  // stops at a stray zero byte too
        // Steps over one line-end character. For "\r\n" the second one shows up as an empty line,
        // which is skipped below.
        at += length + 1;
        line[length] = 0;
        if (line[0] == '#' || line[0] == 0) continue;

        if (std::strncmp(line, "mtllib ", 7) == 0) {
            // One line may name several libraries, sought beside the mesh: "models/cube.obj" with
            // "mtllib cube.mtl" reads "models/cube.mtl". strtok keeps its place in hidden static
            // state, so the library reader called between its steps must not use strtok itself.
            for (char* name = std::strtok(line + 7, " \t\v\f"); name; name = std::strtok(nullptr, " \t\v\f"))
                LoadMaterialLibrary_Materials_Textures((directory + name).c_str(), &materials, &textures);
            continue;
        }
        if (std::strncmp(line, "usemtl ", 7) == 0) {
            const char* name = line + 7;
            while (std::isspace(static_cast<unsigned char>(*name))) ++name;
            size_t nameLength = 0;
            while (name[nameLength] && !std::isspace(static_cast<unsigned char>(name[nameLength]))) ++nameLength;
            // A usemtl line without a name leaves the current group in place.
            if (nameLength == 0) continue;
            // m stays null for an unknown or overlong name, so the faces that follow go to a group
            // with a blank material.
            Material* m = nullptr;
            if (nameLength >= static_cast<size_t>(Material::nameCapacity))
                std::printf("LoadObj: %s: material name %.20s... longer than %d characters\n", file.c_str(), name,
                            Material::nameCapacity - 1);
            else
                m = names.find(std::string(name, nameLength), materials);
            current = useGroup(m);
            continue;
        }
        float x = 0, y = 0, z = 0;
        if (line[0] == 'v') {
            // One number is enough and the rest stay 0, so "v 1 2" gives (1, 2, 0) and a
            // two-number vt line gets a third value of 0. Lines starting with vt or vn fail the
            // first pattern, because the letter after v cannot begin a number there.
            if (std::sscanf(line, "v %f %f %f", &x, &y, &z) >= 1) append(verticies, vertexNum, Vertex{x, y, z});
            else if (std::sscanf(line, "vt %f %f %f", &x, &y, &z) >= 1) append(texCoords, texcoordNum, TextureCoordinate{x, y, z});
            else if (std::sscanf(line, "vn %f %f %f", &x, &y, &z) >= 1) append(normVects, normvecNum, NormalVector{x, y, z});
            continue;
        }
        if (std::strncmp(line, "f ", 2) != 0) continue;

        // A face line: corners up to the first token of another format.
        corners.clear();
        int format = 0;
        // Goes from space to space and parses at each token's start. "f 1/2 3/4 5" stops at the
        // third corner, whose format is 4 and not 3; the two corners kept are too few and the face
        // is dropped. A trailing space ends the loop because nothing parses there.
        for (const char* p = std::strchr(line + 1, ' '); p; p = std::strchr(p, ' ')) {
            ++p;
            if (*p == ' ') continue;  // runs of spaces separate like one
            Corner c;
            int form = parseCorner(p, c);
            if (form == 0 || (format && form != format)) break;
            format = form;
            corners.push_back(c);
        }
        if (corners.size() < 3) continue;
        bool valid = true;
        for (Corner& c : corners) {
            // Also rewrites relative indices to absolute ones, against the entries read so far. An
            // index to a line further down the file is therefore refused, and one bad corner drops
            // the whole face.
            valid = valid && resolveIndex(c.v, vertexNum);
            if (format == 1 || format == 3) valid = valid && resolveIndex(c.t, texcoordNum);
            if (format == 1 || format == 2) valid = valid && resolveIndex(c.n, normvecNum);
        }
        if (!valid) {
            ++missingCorners;
            continue;
        }
        // Faces before the first usemtl share a material with an empty name and default colours.
        // It is made on first need, so a file without such faces gets no extra group.
        if (!current) current = useGroup(send(kaleon::alloc<Material>(), initMaterial_Base_, "", &materials));
        if (!current) break;
        // A reference into the map, so moving end below also updates the stored position for the
        // next face line.
        Face**& end = faceEnds[current];
        // Splits the polygon into a fan around its first corner: corners A B C D give A B C and A
        // C D, and n corners give n - 2 triangles. This fits convex polygons.
        for (size_t j = 2; j < corners.size(); ++j) {
            const Corner* tri[3] = {&corners[0], &corners[j - 1], &corners[j]};
            auto* block = static_cast<FaceRecords*>(std::calloc(1, sizeof(FaceRecords)));
            if (!block) break;
            Face* face = send(kaleon::alloc<Face>(), initFace_, end);  // *end is none: nothing to walk
            end = &face->next;
            face->type = format;
            for (int i = 0; i < 3; ++i) {
                // The file counts from 1 and the arrays from 0; resolveIndex has already made sure
                // that the index lies from 1 to the count.
                block->v[i] = verticies[tri[i]->v - 1];
                face->v[i] = &block->v[i];
                if (format == 1 || format == 3) {
                    block->t[i] = texCoords[tri[i]->t - 1];
                    face->t[i] = &block->t[i];
                }
                if (format == 1 || format == 2) {
                    block->n[i] = normVects[tri[i]->n - 1];
                    face->n[i] = &block->n[i];
                }
            }
        }
    }
    if (missingCorners)
        std::printf("LoadObj: %s: %d faces referring to entries not read skipped\n", file.c_str(), missingCorners);

    // Waits until the whole file is read, because a later usemtl may return to an earlier group
    // and add faces to it.
    for (subObject* g = subobjects; g; g = g->next) {
        send(g, MakeDisplayList_);
        farthestX = std::max(farthestX, send(g, farthestX_));
        farthestY = std::max(farthestY, send(g, farthestY_));
        farthestZ = std::max(farthestZ, send(g, farthestZ_));
    }
    return this;
}

// Reads an MTL file and adds its materials and their textures to the given chains. The text is cut
// into blocks that run from one "newmtl " to the next; within a block each line is matched against
// the known statements and the others are ignored. Material names are trimmed to one word, and
// texture paths are taken relative to the library's own directory.
bool PolyModel::LoadMaterialLibrary_Materials_Textures(const char* path, Material** materialChain,
                                                       Texture** textureChain) {
    std::string text;
    if (!path || !readWholeFile("LoadMaterialLibrary", path, kMaterialFileLimit, text)) return false;
    const std::string prefix = directoryOf(path);

    // A zero byte ends a line, as in OBJ files; comments become spaces up to their line end.
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\0') text[i] = '\n';
    // Blanking comments keeps the search for "newmtl " from finding one that is commented out.
    // Zero bytes were replaced for the same reason: strstr would stop at the first.
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '#')
            while (i < text.size() && text[i] != '\n' && text[i] != '\r') text[i++] = ' ';

    const char* base = text.c_str();
    const char* end = base + text.size();
    const char* at = std::strstr(base, "newmtl ");
    while (at) {
        // 7 is the length of "newmtl ". Without another one, the block runs to the end of the
        // text.
        const char* following = std::strstr(at + 7, "newmtl ");
        const char* blockEnd = following ? following : end;
        // The name: the word after "newmtl " on the same line.
        const char* p = at + 7;
        while (*p == ' ' || *p == '\t') ++p;
        const char* nameEnd = p;
        while (nameEnd < blockEnd && !std::isspace(static_cast<unsigned char>(*nameEnd))) ++nameEnd;
        std::string name(p, nameEnd);
        // Skips what is left of the name's line, so statements start on the next one.
        const char* lineStart = nameEnd + std::strcspn(nameEnd, "\r\n");
        // Moved on before the checks below, so that skipping a material does not examine the same
        // block again.
        at = following;
        if (name.empty()) continue;
        if (name.size() >= static_cast<size_t>(Material::nameCapacity)) {
            std::printf("LoadMaterialLibrary: %s: material name %.20s... longer than %d characters, skipped\n", path,
                        name.c_str(), Material::nameCapacity - 1);
            continue;
        }
        // A name already on the chain gives back the existing material, and the statements that
        // follow then change that one.
        Material* m = send(kaleon::alloc<Material>(), initMaterial_Base_, name.c_str(), materialChain);
        if (!m) continue;

        while (lineStart < blockEnd) {
            if (*lineStart == '\n' || *lineStart == '\r') {
                ++lineStart;
                continue;
            }
            // Limited to blockEnd because the next "newmtl " need not stand at the start of a
            // line.
            size_t length = std::min(std::strcspn(lineStart, "\r\n"), static_cast<size_t>(blockEnd - lineStart));
            std::string statement(lineStart, length);
            lineStart += length;
            const char* s = statement.c_str();
            float r = 0, g = 0, b = 0, f = 0;
            int k = 0;
            // As large as the whole statement plus a zero, so the unbounded %s reads below cannot
            // overrun it.
            std::vector<char> word(statement.size() + 1);
            Texture** slot = nullptr;
            if (std::sscanf(s, "Ka %f %f %f", &r, &g, &b) == 3) m->ambientColor.r = r, m->ambientColor.g = g, m->ambientColor.b = b;
            else if (std::sscanf(s, "Kd %f %f %f", &r, &g, &b) == 3) m->diffuseColor.r = r, m->diffuseColor.g = g, m->diffuseColor.b = b;
            else if (std::sscanf(s, "Ks %f %f %f", &r, &g, &b) == 3) {
                m->specularColor.r = r, m->specularColor.g = g, m->specularColor.b = b;
                // A highlight colour implies model 2; an illum line after this one can still
                // change it.
                m->illuminationModel = 2;
            } else if (std::sscanf(s, "Ke %f %f %f", &r, &g, &b) == 3) m->emittedColor.r = r, m->emittedColor.g = g, m->emittedColor.b = b;
            else if (std::sscanf(s, "d %f", &f) == 1 || std::sscanf(s, "Tr %f", &f) == 1) {
                m->alpha = f;
                // The alpha goes into all four colours as well, because OpenGL takes a lit
                // surface's alpha from its diffuse colour.
                m->ambientColor.a = m->diffuseColor.a = m->specularColor.a = m->emittedColor.a = f;
            } else if (std::sscanf(s, "Ns %f", &f) == 1) m->shininess = f;
            else if (std::sscanf(s, "illum %d", &k) == 1) m->illuminationModel = k;
            else if (std::sscanf(s, "map_Ka %s", word.data()) == 1) slot = &m->ambientTexture;
            else if (std::sscanf(s, "map_Kd %s", word.data()) == 1) slot = &m->diffuseTexture;
            else if (std::sscanf(s, "map_Ks %s", word.data()) == 1) slot = &m->specularTexture;
            else if (std::sscanf(s, "map_Ke %s", word.data()) == 1) slot = &m->emittedTexture;
            else if (std::sscanf(s, "Smooth %d", &k) == 1) m->smoothingmode = k;
            else if (std::sscanf(s, "Normal %d", &k) == 1) m->normalmode = k;
            // Just the four map statements set slot; everything else is finished here.
            if (!slot) continue;
            std::string texturePath = prefix + word.data();
            if (texturePath.size() >= static_cast<size_t>(Texture::pathCapacity)) {
                std::printf("LoadMaterialLibrary: %s: texture path %.40s... longer than %d characters, skipped\n", path,
                            texturePath.c_str(), Texture::pathCapacity - 1);
                continue;
            }
            // Materials naming the same file share one texture. The slot holds its own reference
            // beside the chain's, and a repeated map statement releases the texture it replaces.
            assign(*slot, send(kaleon::alloc<Texture>(), initTexture_Base_, texturePath.c_str(), textureChain));
        }
    }
    return false;
}

// Draws each group in four passes, for ambient, diffuse, specular and emitted light, so that each
// can have its own texture. In each pass the other three colours are black, and the results add up
// on the screen. The display lists hold no colours, so one list serves the four passes.
void PolyModel::Draw(int) {
    auto material = [](GLenum which, const GLcolor& c) {
        const GLfloat rgba[4] = {c.r, c.g, c.b, c.a};
        glMaterialfv(GL_FRONT_AND_BACK, which, rgba);
    };
    auto texture = [](Texture* t) {
        if (t) {
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, t->reference);
        } else {
            glDisable(GL_TEXTURE_2D);
        }
    };
    glEnable(GL_LIGHTING);
    for (subObject* g = subobjects; g; g = g->next) {
        Material* m = g->mat;
        if (!m) continue;
        // Black but with the material's alpha: the passes that use it as diffuse colour still need
        // that alpha for blending.
        const GLcolor k{0, 0, 0, m->alpha};
        glMaterialf(GL_FRONT, GL_SHININESS, std::clamp(m->shininess, 0.0f, 128.0f));  // the range OpenGL accepts
        // The first pass mixes with what is behind the surface; the later ones add to it.
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        material(GL_AMBIENT, m->ambientColor);
        material(GL_DIFFUSE, k);
        material(GL_SPECULAR, k);
        material(GL_EMISSION, k);
        texture(m->ambientTexture);
        glCallList(g->displaylist);

        glPolygonOffset(1, 2);
        // Adds light scaled by alpha: with alpha 1, an ambient result of 0.2 and a diffuse one of
        // 0.5 give 0.7.
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        material(GL_AMBIENT, k);
        material(GL_DIFFUSE, m->diffuseColor);
        texture(m->diffuseTexture);
        glCallList(g->displaylist);

        glPolygonOffset(1, 3);
        // Diffuse goes back to black, or its light would be added again in the remaining passes.
        material(GL_DIFFUSE, k);
        material(GL_SPECULAR, m->specularColor);
        texture(m->specularTexture);
        glCallList(g->displaylist);

        glPolygonOffset(1, 4);
        material(GL_SPECULAR, k);
        material(GL_EMISSION, m->emittedColor);
        texture(m->emittedTexture);
        glCallList(g->displaylist);
    }
    // Ends the additive mode, which would otherwise brighten whatever is drawn next.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_LIGHTING);
}

// Writes the model in one of two forms. Type 1 stores the chains themselves; type 0 stores their
// addresses, so that a copy in the same process shares them. Other types write nothing. The vertex
// arrays are left out, as faces carry their own copies.
void PolyModel::encodeWithCoder(NSCoder* coder) {
    if (CurrentArchiveType != 0 && CurrentArchiveType != 1) return;
    sendSuper<PolyModel>(this, encodeWithCoder_, coder);
    send(this, encodeScalarsWithCoder_Class_, coder, kaleon::classOf<PolyModel>());
    if (CurrentArchiveType == 1) {
        kaleon::encodeObject(coder, textures, "textures");
        kaleon::encodeObject(coder, materials, "materials");
        kaleon::encodeObject(coder, subobjects, "subobjects");
    } else {
        // Identities for a copy made in this process: whole addresses, 64 bits.
        kaleon::encodeInt64(coder, reinterpret_cast<intptr_t>(textures), "textures");
        kaleon::encodeInt64(coder, reinterpret_cast<intptr_t>(materials), "materials");
        kaleon::encodeInt64(coder, reinterpret_cast<intptr_t>(subobjects), "subobjects");
    }
}

id PolyModel::initWithCoder(NSCoder* coder) {
    if (CurrentArchiveType == 0 || CurrentArchiveType == 1) {
        if (CurrentArchiveType == 1) {
            // Takes one reference on the head; decodeNext takes one for each following node, so
            // the later chainrelease balances.
            textures = decodeRetained<Texture>(coder, "textures");
            materials = decodeRetained<Material>(coder, "materials");
            subobjects = decodeRetained<subObject>(coder, "subobjects");
        } else {
            textures = reinterpret_cast<Texture*>(static_cast<intptr_t>(kaleon::decodeInt64(coder, "textures")));
            materials = reinterpret_cast<Material*>(static_cast<intptr_t>(kaleon::decodeInt64(coder, "materials")));
            subobjects = reinterpret_cast<subObject*>(static_cast<intptr_t>(kaleon::decodeInt64(coder, "subobjects")));
            // The copy shares the original's nodes, so it takes a reference on each, to be given
            // back in its own dealloc. The original must still be alive at this point.
            send(textures, chainretain_);
            send(materials, chainretain_);
            send(subobjects, chainretain_);
        }
        verticies = nullptr;
        texCoords = nullptr;
        normVects = nullptr;
        send(this, initScalarsWithCoder_Class_, coder, kaleon::classOf<PolyModel>());
        // Set after the plain values are read, because those may bring in the original's counts,
        // which would not fit the null arrays.
        vertexNum = texcoordNum = normvecNum = 0;  // no arrays: nothing read is kept
    }
    return sendSuper<PolyModel>(this, initWithCoder_, coder);
}

// Gives back one reference per node of each chain. Groups hold their own references to materials,
// and materials to textures, so the order of the three calls does not matter. The arrays can go as
// well, since faces do not point into them.
void PolyModel::dealloc() {
    send(textures, chainrelease_);
    send(materials, chainrelease_);
    send(subobjects, chainrelease_);
    std::free(verticies);
    std::free(texCoords);
    std::free(normVects);
    sendSuper<PolyModel>(this, dealloc_);
}

KALEON_MODULE(PolyModel) {
    module.add<Texture>();
    module.add<Material>();
    module.add<Face>();
    module.add<subObject>();
    module.add<PolyModel>();
}
