// The render pass's draw batch (see DrawBatch.h).
#define GL_GLEXT_PROTOTYPES
#include <kaleon/scene/DrawBatch.h>

#include <kaleon/scene/Construct.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>
#include <vector>

namespace {

// A vertex as drawn: eye coordinates (w kept, for a model-view matrix that is not affine) and colour.
struct EyeVertex {
    float x, y, z, w;
    GLcolor colour;
};

struct Batch {
    std::vector<EyeVertex> vertices;
    std::vector<uint32_t> indices;  // three a triangle, into vertices
    bool on = true;
    bool walking = false;  // inside a walk and no pause: the batch may open
    bool allowed = false;  // the state allows it (stays so until a pause: batched draws change none)
};

Batch batch;

// Whether triangles drawn now from the batch look as they would in immediate mode: drawing into
// the colour buffer (not selection, feedback or a display list) with texturing and lighting off,
// the two that would read texture coordinates or transform normals by the identity.
bool stateAllowsBatch() {
    GLint renderMode = 0, list = 0;
    glGetIntegerv(GL_RENDER_MODE, &renderMode);
    glGetIntegerv(GL_LIST_INDEX, &list);
    return renderMode == GL_RENDER && list == 0 && !glIsEnabled(GL_TEXTURE_2D) && !glIsEnabled(GL_LIGHTING);
}

bool sameColour(const GLcolor& a, const GLcolor& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

// A colour only where it changes: the calls a hand-written fan makes, and no more.
void drawFanNow(const kaleon::BatchVertex* vertices, int count) {
    glBegin(GL_TRIANGLE_FAN);
    for (int i = 0; i < count; ++i) {
        const kaleon::BatchVertex& v = vertices[i];
        if (i == 0 || !sameColour(v.colour, vertices[i - 1].colour))
            glColor4f(v.colour.r, v.colour.g, v.colour.b, v.colour.a);
        glVertex3f(v.x, v.y, v.z);
    }
    glEnd();
}

}  // namespace

namespace kaleon {

// A refusal is looked at again each time: a construct may turn texturing off just before its
// triangles (as a Lozenge does), after whatever left it on.
bool DrawBatchOpen() {
    if (!batch.walking || !batch.on) return false;
    if (!batch.allowed) batch.allowed = stateAllowsBatch();
    return batch.allowed;
}

// Triangle i of the fan is (0, i + 1, i + 2), the order Mesa draws a fan in: the same vertices in
// another order interpolate colours a step apart here and there.
void DrawTriangleFan(const float modelView[4][4], const BatchVertex* vertices, int count) {
    if (count < 3) return;
    if (!DrawBatchOpen()) {
        drawFanNow(vertices, count);
        return;
    }
    const auto first = static_cast<uint32_t>(batch.vertices.size());
    for (int i = 0; i < count; ++i) {
        const BatchVertex& v = vertices[i];
        auto row = [&](int i) { return modelView[0][i] * v.x + modelView[1][i] * v.y + modelView[2][i] * v.z + modelView[3][i]; };
        batch.vertices.push_back({row(0), row(1), row(2), row(3), v.colour});
    }
    for (uint32_t i = 1; i + 1 < static_cast<uint32_t>(count); ++i) {
        batch.indices.push_back(first);
        batch.indices.push_back(first + i);
        batch.indices.push_back(first + i + 1);
    }
}

void FlushDrawBatch() {
    if (batch.indices.empty()) return;
    GLint matrixMode = GL_MODELVIEW;
    glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
    if (matrixMode != GL_MODELVIEW) glMatrixMode(GL_MODELVIEW);
    // Kept and loaded back rather than pushed: the walk may have filled the matrix stack.
    float modelView[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, modelView);
    glLoadIdentity();

    // The caller's arrays and buffers are set aside for the one draw.
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    const GLenum unused[] = {GL_NORMAL_ARRAY, GL_TEXTURE_COORD_ARRAY, GL_INDEX_ARRAY, GL_EDGE_FLAG_ARRAY,
                             GL_SECONDARY_COLOR_ARRAY, GL_FOG_COORD_ARRAY};
    for (GLenum array : unused) glDisableClientState(array);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    const EyeVertex* v = batch.vertices.data();
    glVertexPointer(4, GL_FLOAT, sizeof(EyeVertex), &v->x);
    glColorPointer(4, GL_FLOAT, sizeof(EyeVertex), &v->colour.r);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(batch.indices.size()), GL_UNSIGNED_INT, batch.indices.data());
    glPopClientAttrib();

    glLoadMatrixf(modelView);
    if (matrixMode != GL_MODELVIEW) glMatrixMode(static_cast<GLenum>(matrixMode));
    const GLcolor& last = batch.vertices.back().colour;
    glColor4f(last.r, last.g, last.b, last.a);
    batch.vertices.clear();
    batch.indices.clear();
}

bool SetDrawBatching(bool on) {
    FlushDrawBatch();
    bool was = batch.on;
    batch.on = on;
    return was;
}

bool drawsInBatch(const Construct* c) {
    if (!c) return false;
    const CacheEntry* draw = lookup(c->isa, Draw_.sel);
    const CacheEntry* batched = lookup(c->isa, DrawInBatch_.sel);
    return draw && batched && draw->imp == batched->imp;
}

DrawBatchWalk::DrawBatchWalk(bool renderPass) : started_(renderPass && !batch.walking) {
    if (!started_) return;
    batch.walking = true;
    batch.allowed = false;
}

DrawBatchWalk::~DrawBatchWalk() {
    if (!started_) return;
    FlushDrawBatch();
    batch.walking = false;
}

DrawBatchPause::DrawBatchPause() : paused_(batch.walking) {
    if (!paused_) return;
    FlushDrawBatch();
    batch.walking = false;
}

// What ran meanwhile may have changed the state the batch needs: checked again at the next triangles.
DrawBatchPause::~DrawBatchPause() {
    if (!paused_) return;
    batch.walking = true;
    batch.allowed = false;
}

}  // namespace kaleon
