/*
 * Tracks which grid cell lies under the pointer, writing it into two ints owned by the window, and
 * draws the one-pixel crosshair through that cell. Move and Leave record pointer events, and
 * Follow works out the cell again for a pointer that has not moved. InvalidateMoved compares the
 * hovered cell with the one Painted last recorded.
 */
#include "ui/uMatrixPointer.h"

#include "ui/uDrawGrid.h"

#include <QPainter>

TMatrixPointer::TMatrixPointer(TDrawGrid& grid, int& hoverCol, int& hoverRow)
    : fGrid(grid), fHoverCol(hoverCol), fHoverRow(hoverRow) {}

void TMatrixPointer::Move(const QPoint& pos) {
    fPos = pos;
    fInside = true;
    // Both start at -1, so an index that MouseToCell does not set reads as no cell.
    int c = -1, r = -1;
    fGrid.MouseToCell(pos, c, r);
    fHoverCol = c;
    fHoverRow = r;
}

void TMatrixPointer::Leave() {
    fHoverCol = -1;
    fHoverRow = -1;
    fInside = false;
}

void TMatrixPointer::Follow() {
    if (fInside)
        Move(fPos);
}

void TMatrixPointer::InvalidateMoved(bool connected) {
    if (fHoverCol == fPaintedCol && fHoverRow == fPaintedRow)
        return;
    if (connected && fPaintedCol >= 1 && fPaintedRow >= 1) {
        fGrid.InvalidateCol(fPaintedCol);
        fGrid.InvalidateRow(fPaintedRow);
    }
    if (connected && OnCrosspoint()) {
        fGrid.InvalidateCol(fHoverCol);
        fGrid.InvalidateRow(fHoverRow);
    }
}

void TMatrixPointer::Painted() {
    fPaintedCol = fHoverCol;
    fPaintedRow = fHoverRow;
}

void TMatrixPointer::DrawCrosshair(QPainter& canvas, int col, int row, const QRect& cell,
                                   const QColor& colour) const {
    if (!OnCrosspoint())
        return;
    if (fHoverCol == col)
        canvas.fillRect(QRect(cell.left() + cell.width() / 2, cell.top(), 1, cell.height()), colour);
    if (fHoverRow == row)
        canvas.fillRect(QRect(cell.left(), cell.top() + cell.height() / 2, cell.width(), 1), colour);
}
