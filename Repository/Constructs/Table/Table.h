// Table: a grid of cells, each holding one construct (a child of the table). Constructs are added
// to a column and take its next free row; rows grow as needed. Organize lays the grid out with
// row 0 at the top and the last row on the table's origin, each column as wide as its widest
// cell and each row as high as its highest, spacing between them.
//
// columns and rows say the size the table is to have: whatever is written into them (an
// inspector, an archive), the grid is brought to that size at the next Organize (a count below
// zero as zero), or, for more than maxCells cells, keeps its own and writes it back with a line. The grid's
// own size is what every access goes by.
#pragma once

#include <kaleon/scene/Construct.h>
#include <kaleon/foundation/NSKeyedArchiver.h>
#include <kaleon/messages/Layout.h>

struct Table : Construct {
    KALEON_OBJECT(Table, Construct);

    static constexpr long maxCells = 1 << 20;  // 1,024 x 1,024: a larger grid is refused, its layout would take each frame

    int columns;
    int rows;
    Construct** cells;  // gridRows x gridColumns, row-major; none in an empty cell (children, not extra references)
    int* filled;        // per grid column: the number of constructs added since the last emptying
    float spacing;      // between columns and between rows, 2
    float width;        // extent from the last layout
    float height;
    // The grid's own size. Not registered: nothing written into the variables reaches them.
    int gridColumns;
    int gridRows;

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

