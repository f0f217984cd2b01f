// PolyModel: a polygon mesh read from a Wavefront OBJ file, with its materials from the MTL
// libraries the file names and their textures from picture files. The mesh is split into one
// group per material, each compiled into a display list and drawn in four lighting passes
// (ambient, diffuse, specular, emission), each pass with its own colour and optional texture.
//
// Chains are singly linked lists through `next`. Every message taking a chain head "in/out"
// takes the address of the head variable.
//
// Each face keeps its own copies of its corner records (one block, starting at v[0]), copied
// from the model's arrays when the face line is read: a face stays valid however the arrays
// grow, after the model that loaded it is gone, and when models share their groups.
//
// Input limits: a material name fits in 63 characters, a texture path in 255; longer names and
// paths are refused with a line, and so are faces whose corners refer to entries not read yet
// (index 0, or beyond what was read). Lines of OBJ and MTL files may be of any length (exporters
// write polygons of many corners on one line). Files are read only when they are regular files
// (kaleon/foundation/OutsideFile.h): meshes up to 1 GiB, material libraries up to 64 MiB,
// pictures up to 256 MiB; others are refused with a line.
//
// Loading takes time in proportion to the file's size, however often it switches materials.
#pragma once

#include <kaleon/scene/Construct.h>
#include <kaleon/scene/Geometry.h>
#include <kaleon/foundation/NSBitmapImageRep.h>
#include <kaleon/foundation/NSString.h>
#include <kaleon/archive/StructureArchive.h>
#include <kaleon/messages/Lists.h>
#include <kaleon/foundation/NSKeyedArchiver.h>

#include <cstdint>

struct Vertex {
    float x, y, z;
};
KALEON_STRUCT(Vertex, x, y, z);

struct TextureCoordinate {
    float u, v, w;
};
KALEON_STRUCT(TextureCoordinate, u, v, w);

struct NormalVector {
    float x, y, z;
};
KALEON_STRUCT(NormalVector, x, y, z);

// Copies the first line of src with its line end (the earlier of LF and CR) into dst, which
// holds PolyModelLineCapacity bytes, and terminates it; a longer line is cut to fit. When src
// holds no LF and no CR (or is none), dst becomes empty. (LoadObj: reads its lines in place,
// whole; this is for callers that want a line of their own.)
inline constexpr int PolyModelLineCapacity = 256;
void getaline(char* src, char* dst);

// One picture used by a material; the model's texture chain owns it.
struct Texture : NSObject {
    KALEON_OBJECT(Texture, NSObject);

    static constexpr int pathCapacity = 256;

    char Path[pathCapacity];  // the picture file's path, zero-terminated
    uint32_t reference;       // OpenGL texture name
    NSBitmapImageRep* bmap;   // the decoded picture; none when the file is missing or undecodable
    Texture* next;

    // The texture of path from the chain, or a new one (the receiver, put at the head) with the
    // picture decoded and uploaded. A missing or undecodable picture still gives a texture, with
    // no image. Paths are cut to 255 characters. None for a none path (the receiver released).
    Texture* initTexture_Base(const char* path, Texture** chain);
    void chainretain();
    void chainrelease();
    void dealloc();
    // "Path", "bmap", "next". Decoding rebuilds the OpenGL texture from the picture (read again
    // from Path when the archive holds none).
    void encodeWithCoder(NSCoder* coder);
    id initWithCoder(NSCoder* coder);
};

// Colours and textures of a group of faces.
struct Material : NSObject {
    KALEON_OBJECT(Material, NSObject);

    static constexpr int nameCapacity = 64;

    char Name[nameCapacity];  // zero-terminated
    GLcolor ambientColor;
    GLcolor diffuseColor;
    GLcolor specularColor;
    GLcolor emittedColor;
    float alpha;
    float shininess;
    int32_t illuminationModel;
    Texture* ambientTexture;  // each may be none; retained
    Texture* diffuseTexture;
    Texture* specularTexture;
    Texture* emittedTexture;
    int32_t smoothingmode;  // kept, not used for drawing
    int32_t normalmode;
    Material* next;

    // The first material of chain named name; none when absent or for a none name.
    static Material* getMaterial_Base(Class self, const char* name, Material* chain);
    // The material of name from the chain, or the receiver initialised with the defaults and
    // put at the head. Names are cut to 63 characters; a none name reads as "".
    Material* initMaterial_Base(const char* name, Material** chain);
    void chainretain();
    void chainrelease();
    void dealloc();
    void encodeWithCoder(NSCoder* coder);
    id initWithCoder(NSCoder* coder);
};

// One triangle. Slots 0 to 2 are used; slot 3 is always empty, and so are the texture and normal
// slots of a type without them.
struct Face : NSObject {
    KALEON_OBJECT(Face, NSObject);

    Vertex* v[4];
    TextureCoordinate* t[4];
    NormalVector* n[4];
    int32_t type;  // 1 position/texture/normal, 2 position//normal, 3 position/texture, 4 position
    Face* next;

    // Empty slots and type 0, appended at the end of the chain.
    Face* initFace(Face** chain);
    void chainrelease();
    void dealloc();
    // The records of the used slots as 12-byte blocks ("v[0]" ...), empty slots left out.
    void encodeWithCoder(NSCoder* coder);
    id initWithCoder(NSCoder* coder);
};

// The faces of one material and their display list.
struct subObject : NSObject {
    KALEON_OBJECT(subObject, NSObject);

    Face* faces;  // in file order (owned)
    Material* mat;  // retained; a material made for a none material is owned by the group alone
    uint32_t displaylist;
    subObject* next;

    // The group of the chain that has material, or the receiver initialised for it and appended
    // at the end. For a none material the group gets a material that is all zero.
    subObject* initsubObject_Base(Material* material, subObject** chain);
    void MakeDisplayList();
    float farthestX();
    float farthestY();
    float farthestZ();
    void chainretain();
    void chainrelease();
    void dealloc();
    // Decoding allocates a display list and records it.
    void encodeWithCoder(NSCoder* coder);
    id initWithCoder(NSCoder* coder);
};

struct PolyModel : Construct {
    KALEON_OBJECT(PolyModel, Construct);

    static constexpr int arrayStep = 10000;  // the arrays grow by this many entries

    Texture* textures;      // every texture of every material (owned)
    Material* materials;    // (owned)
    subObject* subobjects;  // groups in order of first use (owned)
    Vertex* verticies;      // positions read from "v" lines
    int32_t vertexNum;
    TextureCoordinate* texCoords;  // from "vt" lines
    int32_t texcoordNum;
    NormalVector* normVects;  // from "vn" lines
    int32_t normvecNum;
    float farthestX;  // largest coordinate over all face corners, never below 0
    float farthestY;
    float farthestZ;

    id init();
    // Loads the mesh at path (relative to the repository unless absolute) once. A file that
    // cannot be opened leaves the model empty without a line. Answers the model.
    PolyModel* LoadObj(NSString* path);
    // Reads one material library into the chains. Answers false in every case.
    bool LoadMaterialLibrary_Materials_Textures(const char* path, Material** materialChain, Texture** textureChain);
    void Draw(int flag);
    float Width() { return farthestX * scalex; }
    float Height() { return farthestY * scaley; }
    float Depth() { return farthestZ * scalez; }
    void dealloc();
    // Archives (CurrentArchiveType 1) hold the three chains as objects; copies (0) hold the
    // chains' identities and share them with the model copied. A decoded model has no arrays.
    void encodeWithCoder(NSCoder* coder);
    id initWithCoder(NSCoder* coder);
};

KALEON_MESSAGE(LoadObj_, PolyModel*(NSString*), "LoadObj:");
KALEON_MESSAGE(LoadMaterialLibrary_Materials_Textures_, bool(const char*, Material**, Texture**),
               "LoadMaterialLibrary:Materials:Textures:");
KALEON_MESSAGE(initsubObject_Base_, subObject*(Material*, subObject**), "initsubObject:Base:");
KALEON_MESSAGE(MakeDisplayList_, void(), "MakeDisplayList");
KALEON_MESSAGE(farthestX_, float(), "farthestX");
KALEON_MESSAGE(farthestY_, float(), "farthestY");
KALEON_MESSAGE(farthestZ_, float(), "farthestZ");
KALEON_MESSAGE(initFace_, Face*(Face**), "initFace:");
KALEON_MESSAGE(initMaterial_Base_, Material*(const char*, Material**), "initMaterial:Base:");
KALEON_MESSAGE(getMaterial_Base_, Material*(const char*, Material*), "getMaterial:Base:");
KALEON_MESSAGE(initTexture_Base_, Texture*(const char*, Texture**), "initTexture:Base:");
