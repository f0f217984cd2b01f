#include "Table.h"

#include <kaleon/Module.h>
#include <kaleon/runtime/Structure.h>
#include <kaleon/archive/StructureArchive.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>
#include <vector>

KALEON_MODULE_CLASS(Table) {
    cls.ivar("columns", &Table::columns)
        .ivar("rows", &Table::rows)
        .ivar("cells", &Table::cells)
        .ivar("filled", &Table::filled)
        .ivar("spacing", &Table::spacing)
        .ivar("width", &Table::width)
        .ivar("height", &Table::height)
        .method<&Table::init>(init_)
        .method<&Table::dealloc>(dealloc_)
        .method<&Table::resizecol_resizerow>(resizecol_resizerow_)
        .method<&Table::BlankOutAllEntries>(BlankOutAllEntries_)
        .method<&Table::AddChild_col>(AddChild_col_)
        .method<&Table::EntryRow>(EntryRow_)
        .method<&Table::col_row>(col_row_)
        .method<&Table::RemovedChild_Index>(RemovedChild_Index_)
        .method<&Table::Organize>(Organize_)
        .method<&Table::Width>(Width_)
        .method<&Table::Height>(Height_)
        .method<&Table::encodeWithCoder>(encodeWithCoder_)
        .method<&Table::initWithCoder>(initWithCoder_);
}

id Table::init() {
    if (!sendSuper<Table>(this, init_)) return nullptr;
    spacing = 2;
    return this;
}

void Table::dealloc() {
    // The cells are children: the construct's own destruction releases them, and tells this
    // table of each one leaving, by then with no grid to look in.
    rows = columns = gridRows = gridColumns = 0;
    std::free(cells);
    std::free(filled);
    cells = nullptr;
    filled = nullptr;
    sendSuper<Table>(this, dealloc_);
}

void Table::resizecol_resizerow(int newColumns, int newRows) {
    newColumns = std::max(newColumns, 0);
    newRows = std::max(newRows, 0);
    // Each count on its own too: an empty column or row still takes its room in the layout.
    if (static_cast<long>(std::max(newColumns, 1)) * std::max(newRows, 1) > maxCells) {
        std::printf("Table resizecol:resizerow: a grid of %d x %d cells is more than the %ld allowed; it stays %d x %d\n",
                    newColumns, newRows, maxCells, gridColumns, gridRows);
        columns = gridColumns;
        rows = gridRows;
        return;
    }
    // Cells that fall outside the new size leave the table.
    for (int r = 0; r < gridRows; ++r)
        for (int c = 0; c < gridColumns; ++c)
            if ((r >= newRows || c >= newColumns) && cells[r * gridColumns + c]) {
                Construct* gone = cells[r * gridColumns + c];
                send(gone, UnhookSelf_);  // clears its cell through RemovedChild:Index:
                send(gone, release_);
            }
    auto* grown = static_cast<Construct**>(std::calloc(std::max(newRows * newColumns, 1), sizeof(Construct*)));
    auto* counts = static_cast<int*>(std::calloc(std::max(newColumns, 1), sizeof(int)));
    for (int r = 0; r < std::min(gridRows, newRows); ++r)
        for (int c = 0; c < std::min(gridColumns, newColumns); ++c) grown[r * newColumns + c] = cells[r * gridColumns + c];
    for (int c = 0; c < std::min(gridColumns, newColumns); ++c) counts[c] = std::min(filled[c], newRows);
    std::free(cells);
    std::free(filled);
    cells = grown;
    filled = counts;
    columns = gridColumns = newColumns;
    rows = gridRows = newRows;
}

void Table::BlankOutAllEntries() {
    for (int i = 0; i < gridRows * gridColumns; ++i) {
        if (Construct* c = cells[i]) {
            send(c, UnhookSelf_);
            send(c, release_);
        }
    }
    std::fill(filled, filled + gridColumns, 0);
}

Construct* Table::AddChild_col(Construct* c, int column) {
    if (!c) return nullptr;
    if (column < 0 || column >= gridColumns) {
        std::printf("Table AddChild:col: column %d is outside the table's %d columns\n", column, gridColumns);
        return nullptr;
    }
    int row = filled[column];
    if (row >= gridRows) send(this, resizecol_resizerow_, gridColumns, row + 1);
    if (row >= gridRows) return nullptr;  // no room for another row
    if (!send(this, AddChild_, c)) return nullptr;
    cells[row * gridColumns + column] = c;
    filled[column] = row + 1;
    return c;
}

int Table::EntryRow(Construct* c) {
    for (int i = 0; c && i < gridRows * gridColumns; ++i)
        if (cells[i] == c) return i / gridColumns;
    return -1;
}

Construct* Table::col_row(int column, int row) {
    if (column < 0 || column >= gridColumns || row < 0 || row >= gridRows) return nullptr;
    return cells[row * gridColumns + column];
}

void Table::RemovedChild_Index(Construct* c, int) {
    for (int i = 0; i < gridRows * gridColumns; ++i)
        if (cells[i] == c) cells[i] = nullptr;
}

void Table::Organize() {
    if (columns != gridColumns || rows != gridRows) send(this, resizecol_resizerow_, columns, rows);
    std::vector<float> colWidth(gridColumns, 0), rowHeight(gridRows, 0);
    for (int r = 0; r < gridRows; ++r)
        for (int c = 0; c < gridColumns; ++c)
            if (Construct* cell = cells[r * gridColumns + c]) {
                colWidth[c] = std::max(colWidth[c], send(cell, Width_));
                rowHeight[r] = std::max(rowHeight[r], send(cell, Height_));
            }
    width = height = 0;
    for (float w : colWidth) width += w;
    for (float h : rowHeight) height += h;
    if (gridColumns > 1) width += spacing * (gridColumns - 1);
    if (gridRows > 1) height += spacing * (gridRows - 1);
    float top = height;
    for (int r = 0; r < gridRows; ++r) {
        top -= rowHeight[r];
        float left = 0;
        for (int c = 0; c < gridColumns; ++c) {
            if (Construct* cell = cells[r * gridColumns + c]) {
                cell->posx = left;
                cell->posy = top;
            }
            left += colWidth[c] + spacing;
        }
        top -= spacing;
    }
    sendSuper<Table>(this, Organize_);
}

// The grid holds addresses, which mean nothing once read back: it is archived as the child index
// of each cell's construct (-1 for an empty cell), row by row, beside the columns' fill counts.
void Table::encodeWithCoder(NSCoder* coder) {
    // The size the variables ask for is taken first, as the next Organize would, so that the
    // grid written is the one the variables describe.
    if (columns != gridColumns || rows != gridRows) send(this, resizecol_resizerow_, columns, rows);
    sendSuper<Table>(this, encodeWithCoder_, coder);
    send(this, encodeScalarsWithCoder_Class_, coder, kaleon::classOf<Table>());
    // Each child's index from one walk of the list: asking the list for each cell's would walk it
    // once a cell.
    std::unordered_map<Construct*, int32_t> indexOf;
    int32_t index = 0;
    for (Construct* c = childConstruct; c; c = c->siblingConstruct) indexOf.emplace(c, index++);
    std::vector<int32_t> grid(static_cast<size_t>(gridRows) * gridColumns, -1);
    for (size_t i = 0; i < grid.size(); ++i)
        if (auto at = cells[i] ? indexOf.find(cells[i]) : indexOf.end(); at != indexOf.end()) grid[i] = at->second;
    std::vector<int32_t> counts(filled, filled + gridColumns);
    kaleon::encodeBytes(coder, grid.data(), grid.size() * sizeof(int32_t), "cells");
    kaleon::encodeBytes(coder, counts.data(), counts.size() * sizeof(int32_t), "filled");
}

id Table::initWithCoder(NSCoder* coder) {
    if (!sendSuper<Table>(this, initWithCoder_, coder)) return nullptr;  // the children first
    send(this, initScalarsWithCoder_Class_, coder, kaleon::classOf<Table>());
    int wantColumns = columns, wantRows = rows;
    columns = rows = gridColumns = gridRows = 0;
    cells = nullptr;
    filled = nullptr;
    if (wantColumns < 0 || wantRows < 0 || static_cast<long>(std::max(wantColumns, 1)) * std::max(wantRows, 1) > maxCells) {
        std::printf("Table initWithCoder: a grid of %d x %d cells is refused; read as empty\n", wantColumns, wantRows);
        wantColumns = wantRows = 0;
    }
    send(this, resizecol_resizerow_, wantColumns, wantRows);
    NSUInteger length = 0;
    const uint8_t* grid = kaleon::decodeBytes(coder, "cells", &length);
    size_t stored = std::min<size_t>(length / sizeof(int32_t), static_cast<size_t>(gridRows) * gridColumns);
    // Indices into the children as they came back, each child in one cell at most; the list is
    // walked once, whatever the archive links (the checks after decoding refuse a looped list).
    std::vector<Construct*> children = kaleon::decodedChildren(this);
    std::unordered_set<Construct*> placed;
    size_t refused = 0;
    for (size_t i = 0; grid && i < stored; ++i) {
        int32_t index = kaleon::load<int32_t>(grid + i * sizeof(int32_t));
        if (index < 0) continue;  // an empty cell
        if (static_cast<size_t>(index) < children.size() && placed.insert(children[index]).second) cells[i] = children[index];
        else ++refused;
    }
    if (refused)
        std::printf("Table initWithCoder: %zu cells name no child of the table or one already placed; left empty\n", refused);
    const uint8_t* counts = kaleon::decodeBytes(coder, "filled", &length);
    for (int c = 0; counts && c < gridColumns && (c + 1) * sizeof(int32_t) <= length; ++c)
        filled[c] = std::clamp(kaleon::load<int32_t>(counts + c * sizeof(int32_t)), 0, gridRows);
    return this;
}

KALEON_MODULE(Table) { module.add<Table>(); }
