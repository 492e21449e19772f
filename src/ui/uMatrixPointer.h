#pragma once
// The pointer over a matrix (the video matrix and every other level's): the cell under it (kept in
// the window's hovered column and row, which both matrices share), where it was last seen, the red
// crosshair through the hovered crosspoint, and the repaint of that crosshair as the pointer moves.
//
// Per tick the owner calls Follow first (the cell under a still pointer follows scrolling and
// changes of the grid), then, unless it repaints the whole grid anyway, InvalidateMoved, and last
// Painted. Plain state on the grid; no signals.

#include <QPoint>

class QColor;
class QPainter;
class QRect;
class TDrawGrid;

class TMatrixPointer {
public:
    TMatrixPointer(TDrawGrid& grid, int& hoverCol, int& hoverRow);

    // The pointer moved to a viewport point, or left the viewport.
    void Move(const QPoint& pos);
    void Leave();
    // Where the pointer was last seen over the viewport; false when it is not over it.
    bool Inside(QPoint& pos) const {
        pos = fPos;
        return fInside;
    }
    // The hovered crosspoint (both indices >= 1) draws a crosshair.
    bool OnCrosspoint() const { return fHoverCol >= 1 && fHoverRow >= 1; }

    // The cell under a still pointer follows scrolling and changes of the grid's size and lists.
    void Follow();
    // While connected: the crosshair's old and new lines when the hovered cell moved since Painted.
    void InvalidateMoved(bool connected);
    // What is hovered now is what is painted.
    void Painted();

    // The crosshair's lines where they cross the cell (col, row), in colour.
    void DrawCrosshair(QPainter& canvas, int col, int row, const QRect& cell, const QColor& colour) const;

private:
    TDrawGrid& fGrid;
    int& fHoverCol;
    int& fHoverRow;
    QPoint fPos;
    bool fInside = false;
    int fPaintedCol = -1;
    int fPaintedRow = -1;
};
