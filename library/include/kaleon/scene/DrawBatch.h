// The render pass's draw batch: the triangles of simple constructs, kept in eye coordinates and
// drawn in one go.
//
// Mesa draws the immediate-mode vertices it holds whenever a matrix changes, so a walk over
// thousands of small constructs costs a draw for each. A class whose Draw: draws nothing but
// coloured triangles and changes no state registers that function under DrawInBatch: as well
// (kaleon/messages/Drawing.h); in the render pass its triangles then come here, transformed by
// the model-view matrix on the CPU. The batch is drawn before anything else can draw or change
// state: before the Draw: of a class that does not batch, around a construct whose class has a
// DrawAll: of its own, at the end of the outermost DrawAll:, and on FlushDrawBatch. The pick pass,
// feedback and selection modes and display-list compilation draw as they always did.
//
// The batch is drawn from vertex and colour arrays with the model-view matrix loaded as identity;
// it opens only while texturing (GL_TEXTURE_2D) and lighting are off, so the current shade model,
// blending, depth test, fog and clip planes give the picture immediate mode gives.
#pragma once

#include <kaleon/scene/Geometry.h>

struct Construct;

namespace kaleon {

// A vertex of a construct's own frame and its colour.
struct BatchVertex {
    float x, y, z;
    GLcolor colour;
};

// Whether triangles given now go into the batch: inside the render pass's walk, in the Draw: of a
// class that batches, with batching on and the state it needs (above).
bool DrawBatchOpen();
// The triangle fan of count vertices (vertices[0] the one they all share), in the frame of modelView (as
// glGetFloatv reads GL_MODELVIEW_MATRIX): appended to the batch when the batch is open, else drawn
// at once with glBegin(GL_TRIANGLE_FAN), a colour with each vertex. Fewer than 3 draw nothing.
void DrawTriangleFan(const float modelView[4][4], const BatchVertex* vertices, int count);
// Draws what the batch holds and empties it; nothing when it is empty. The matrix mode, the
// model-view matrix and the client vertex arrays are as before; the current colour is that of the
// last vertex, as immediate mode leaves it.
void FlushDrawBatch();
// Batching on (the default) or off, for comparisons: off, every construct draws at once. Flushes
// first; answers the previous setting.
bool SetDrawBatching(bool on);

// Whether c's class registers its Draw: under DrawInBatch: too; false for none.
bool drawsInBatch(const Construct* c);

// The draw walks' side of the batch. A walk marks the render pass of an outermost DrawAll:; the
// batch may open inside it (texturing, lighting and the render mode are checked when triangles
// come, until they pass) and is drawn when the walk ends. A pause draws the batch and keeps it shut for its
// length (a Draw: that does not batch, a DrawAll: of its own); a walk inside a pause is outermost.
class DrawBatchWalk {
public:
    explicit DrawBatchWalk(bool renderPass);
    ~DrawBatchWalk();
    DrawBatchWalk(const DrawBatchWalk&) = delete;
    DrawBatchWalk& operator=(const DrawBatchWalk&) = delete;

private:
    bool started_;
};

class DrawBatchPause {
public:
    DrawBatchPause();
    ~DrawBatchPause();
    DrawBatchPause(const DrawBatchPause&) = delete;
    DrawBatchPause& operator=(const DrawBatchPause&) = delete;

private:
    bool paused_;
};

}  // namespace kaleon
