// Table: a grid of cells, each holding one construct (a child of the table). Constructs are added
// to a column and take its next free row; rows grow as needed. Organize lays the grid out with
// row 0 at the top and the last row on the table's origin, each column as wide as its widest
// cell and each row as high as its highest, spacing between them.
#pragma once

#include <kaleon/scene/Construct.h>
#include <kaleon/foundation/NSKeyedArchiver.h>
#include <kaleon/messages/Layout.h>

struct Table : Construct {
    KALEON_OBJECT(Table, Construct);

    int columns;
    int rows;
    Construct** cells;  // rows x columns, row-major; none in an empty cell (children, not extra references)
    int* filled;        // per column: the number of constructs added since the last emptying
    float spacing;      // between columns and between rows, 2
    float width;        // extent from the last layout
    float height;

    id init();
    void dealloc();
    void resizecol_resizerow(int newColumns, int newRows);
    void BlankOutAllEntries();
    Construct* AddChild_col(Construct* c, int column);
    int EntryRow(Construct* c);
    Construct* col_row(int column, int row);
    void RemovedChild_Index(Construct* c, int index);
    void Organize();
    // The construct's part, the plain values, then the grid as each cell's child index.
    void encodeWithCoder(NSCoder* coder);
    id initWithCoder(NSCoder* coder);
    float Width() { return width; }
    float Height() { return height; }
};

