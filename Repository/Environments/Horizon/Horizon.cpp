/*
 * Loads six pictures into textures, compiles a cube that uses them into a display list, and
 * replays that list at each Draw before moving to the camera's place. init creates the texture and
 * list names, so it needs a current GL context. PrepHorizon must have run before Draw shows a
 * cube. The list holds texture names, not pixels, so a side loaded later appears without compiling
 * again.
 */
#include "Horizon.h"

#include <kaleon/Module.h>
#include <kaleon/foundation/NSBundle.h>
#include <kaleon/foundation/NSData.h>
#include <kaleon/platform/GLinterface.h>

#include <GL/gl.h>

KALEON_MODULE_CLASS(Horizon) {
    cls.ivar("SboxT", &Horizon::SboxT)
        .ivar("SboxR", &Horizon::SboxR)
        .ivar("SboxList", &Horizon::SboxList)
        .ivar("color", &Horizon::color)
        .ivar("sphereorientationx", &Horizon::sphereorientationx)
        .ivar("sphereorientationy", &Horizon::sphereorientationy)
        .ivar("sphereorientationz", &Horizon::sphereorientationz)
        .method<&Horizon::init>(init_)
        .method<&Horizon::dealloc>(dealloc_)
        .method<&Horizon::SetSide_Num>(SetSide_Num_)
        .method<&Horizon::LoadSetFromBundle>(LoadSetFromBundle_)
        .method<&Horizon::PrepHorizon>(PrepHorizon_)
        .method<&Horizon::Draw>(DrawNoArg_);
}

id Horizon::init() {
    if (!sendSuper<Horizon>(this, init_)) return nullptr;
    glGenTextures(6, SboxT);
    for (NSBitmapImageRep*& picture : SboxR) picture = nullptr;
    SboxList = glGenLists(1);
    color = {1, 1, 1, 1};
    sphereorientationx = sphereorientationy = sphereorientationz = 0;
    return this;
}

void Horizon::dealloc() {
    for (NSBitmapImageRep*& picture : SboxR) {
        send(picture, release_);
        picture = nullptr;
    }
    if (kaleon::HasContext()) {  // the context may have gone first, with everything in it
        glDeleteTextures(6, SboxT);
        glDeleteLists(SboxList, 1);
    }
    sendSuper<Horizon>(this, dealloc_);
}

// A side number outside 0 to 5 is ignored. The old picture goes before the file is read, so after
// a failed load the side has no picture, though its texture remains.
void Horizon::SetSide_Num(NSString* path, int side) {
    if (side < 0 || side > 5) return;
    if (SboxR[side]) {
        send(SboxR[side], release_);
        SboxR[side] = nullptr;
    }
    NSData* bytes = send(kaleon::classOf<NSData>(), dataWithContentsOfFile_, path);
    NSBitmapImageRep* picture = bytes ? send(kaleon::alloc<NSBitmapImageRep>(), initWithData_, bytes) : nullptr;
    if (!picture) return;  // the side keeps its previous texture contents
    SboxR[side] = picture;

    GLenum format = GL_RGB, type = GL_UNSIGNED_BYTE;
    // A picture that is not 32 bits per pixel is read as three bytes per pixel, so it has to be
    // 24-bit RGB.
    if (send(picture, bitsPerPixel_) == 32) {
        bool alphaFirst = send(picture, bitmapFormat_) & NSAlphaFirstBitmapFormat;
        format = alphaFirst ? GL_BGRA : GL_RGBA;
        type = alphaFirst ? GL_UNSIGNED_INT_8_8_8_8_REV : GL_UNSIGNED_BYTE;
    }
    glBindTexture(GL_TEXTURE_2D, SboxT[side]);
    // With GL's default alignment of 4, a row of 101 RGB pixels (303 bytes) would be read as 304
    // and the picture would come out slanted.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);  // rows are tightly packed
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, static_cast<GLsizei>(send(picture, pixelsWide_)),
                 static_cast<GLsizei>(send(picture, pixelsHigh_)), 0, format, type, send(picture, bitmapData_));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The default filter expects mipmaps; only level 0 is loaded, so the texture would be
    // incomplete without this.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // Repeating would blend in the opposite edge of the picture and show seams along the cube's
    // edges.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// The side number picks the file name: side 0 looks for U.jpg in directory, side 1 for W.jpg.
void Horizon::LoadSetFromBundle(NSString* directory) {
    NSBundle* bundle = send(kaleon::classOf<NSBundle>(), mainBundle_);
    for (int side = 0; side < 6; ++side) {
        NSString* path = send(bundle, pathForResource_ofType_inDirectory_, kaleon::str(kHorizonLetters[side]),
                              kaleon::str("jpg"), directory);
        send(this, SetSide_Num_, path, side);
    }
}

// Only records the commands; nothing is drawn until Draw calls the list. Running it again replaces
// the list.
void Horizon::PrepHorizon() {
    glNewList(SboxList, GL_COMPILE);
    glDepthMask(GL_FALSE);
    glEnable(GL_TEXTURE_2D);
    for (const HorizonFace& face : kHorizonFaces) {
        glBindTexture(GL_TEXTURE_2D, SboxT[face.side]);
        glBegin(GL_QUADS);
        for (const float* c : face.corners) {
            // The texture coordinate comes first because glVertex takes the one current at that
            // moment.
            glTexCoord2f(c[3], c[4]);
            glVertex3f(c[0], c[1], c[2]);
        }
        glEnd();
    }
    // Restored inside the list, so that constructs drawn afterwards write depth again and start
    // untextured.
    glDepthMask(GL_TRUE);
    glDisable(GL_TEXTURE_2D);
    glEndList();
}

void Horizon::Draw() {
    // The camera's turn stays on the matrix for the scene; the cube's extra turn is confined to
    // the push and pop below.
    glRotatef(spherex, 1, 0, 0);
    glRotatef(spherey, 0, 1, 0);
    glRotatef(spherez, 0, 0, 1);
    glPushMatrix();
    glRotatef(sphereorientationx, 1, 0, 0);
    glRotatef(sphereorientationy, 0, 1, 0);
    glRotatef(sphereorientationz, 0, 0, 1);
    // Set outside the list, so a new color takes effect without another PrepHorizon.
    glColor4f(color.r, color.g, color.b, color.a);
    glCallList(SboxList);
    glPopMatrix();
    // Moving only after the cube is drawn keeps the cube centred on the camera while the scene
    // shifts.
    glTranslatef(planarx, planary, planarz);
}

KALEON_MODULE(Horizon) { module.add<Horizon>(); }
