#pragma once
// The owner-drawn grid that shows the crosspoint matrix, and the routine that
// draws its heading labels.
//
// TDrawGrid owns no cell content: it lays out columns and rows, scrolls them,
// keeps an optional heading column and row in place, and asks its OnDrawCell
// handler to paint each cell that intersects the exposed region. The cost of a
// repaint grows with the number of cells on screen, never with the number of
// cells in the grid: visible ranges are computed arithmetically from the
// default sizes and the few sizes set explicitly. Scrolling goes by whole
// cells, as in a classic grid: the scroll bars' values count the scrolling
// cells scrolled past, so no cell is ever cut at the headings' edge.

#include <QAbstractScrollArea>
#include <QColor>
#include <QRect>
#include <QString>

#include <functional>
#include <map>
#include <optional>

class QPainter;

class TDrawGrid : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TDrawGrid(QWidget* parent = nullptr);

    // Counts are at least 1; a smaller value is taken as 1. Setting a value
    // equal to the current one does nothing (the window sets them every tick).
    int ColCount() const { return fCols.Count; }
    void SetColCount(int value);
    int RowCount() const { return fRows.Count; }
    void SetRowCount(int value);
    // 0 or 1 (the window's use): the heading column (row) stays in place while
    // the rest scrolls. Kept below the column (row) count: a larger value is
    // lowered to count - 1, and shrinking the count lowers it likewise.
    int FixedCols() const { return fCols.Fixed; }
    void SetFixedCols(int value);
    int FixedRows() const { return fRows.Fixed; }
    void SetFixedRows(int value);
    // Sizes in pixels, without the grid line; negative values are taken as 0.
    int DefaultColWidth() const { return fCols.DefaultSize; } // 18
    void SetDefaultColWidth(int value);
    int DefaultRowHeight() const { return fRows.DefaultSize; } // 12
    void SetDefaultRowHeight(int value);
    // Size of one column (row): the one set explicitly, else the default.
    // Explicit sizes are kept in a small ordered map (the window sets one of each).
    int ColWidths(int c) const;
    void SetColWidths(int c, int w);
    int RowHeights(int r) const;
    void SetRowHeights(int r, int h);

    static constexpr int GridLineWidth = 1; // a one-pixel line after every cell (right and below)

    // Colour of the grid lines between scrolling cells (light grey by default).
    QColor GridLineColor() const { return fGridLineColor; }
    void SetGridLineColor(const QColor& value);

    // Rectangle of a cell in viewport coordinates as currently scrolled
    // (excluding the grid line); an empty QRect when the cell does not exist.
    QRect CellRect(int ACol, int ARow) const;
    // The cell under a viewport point, or -1/-1 when the point is over no cell
    // (grid lines belong to the cell before them).
    void MouseToCell(const QPoint& pos, int& ACol, int& ARow) const;

    // Scrolls so that scrolling column ACol (row ARow) is whole in view, its centre as near the
    // middle of the scrolling area as whole-cell scrolling and the scroll range allow. -1, or a
    // heading (fixed) index, leaves that axis as it is.
    void ScrollToCentre(int ACol, int ARow);

    // Schedule a repaint of only these cells (nothing happens for cells out of
    // range or out of view). InvalidateGrid repaints the whole viewport.
    void InvalidateCell(int ACol, int ARow);
    void InvalidateCol(int ACol);
    void InvalidateRow(int ARow);
    void InvalidateGrid();
    // The columns (rows) on screen as scrolled now: the heading cells and the scrolling cells whose
    // span (size and the line after it) meets their area, whatever the other axis shows. A caller
    // with many cells to repaint (a batch of hub changes) skips the cells out of view; a cell whose
    // line alone shows counts, and its repaint does nothing.
    struct TInView {
        int fixedFirst = 0, fixedLast = -1; // heading cells on screen
        int first = 0, last = -1;           // scrolling cells on screen
        bool Contains(int i) const { return (i >= fixedFirst && i <= fixedLast) || (i >= first && i <= last); }
    };
    // Kept from one call to the next until the grid scrolls, is resized or is laid out again.
    TInView ColumnsInView() const;
    TInView RowsInView() const;

    // Handlers, set by the window. OnDrawCell paints the WHOLE cell rect (the
    // grid draws no focus or selection marks); the painter is saved before and
    // restored after each call, and is clipped to the cell (and to its part of
    // the grid, heading or scrolling area). The grid itself draws only the grid lines
    // between scrolling cells (none between fixed heading cells) and the area
    // beyond the last cell. Only cells that intersect the exposed region are asked for.
    std::function<void(QPainter& Canvas, int ACol, int ARow, const QRect& Rect)> OnDrawCell;
    // Every pointer move over the viewport (mouse tracking is on); X, Y in viewport coordinates.
    std::function<void(Qt::KeyboardModifiers Shift, Qt::MouseButtons Held, int X, int Y)> OnMouseMove;
    // The pointer left the viewport.
    std::function<void()> OnMouseLeave;
    // The release of any mouse button over the viewport: the released button,
    // the modifiers, and the buttons still held after the release.
    std::function<void(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, Qt::MouseButtons Held, int X,
                       int Y)>
        OnMouseUp;
    // The tool tip for a viewport point ("" for none).
    std::function<QString(const QPoint& pos)> OnToolTip;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // One axis (columns or rows): count, fixed count, default and explicit sizes.
    struct TAxis {
        int Count = 1;
        int Fixed = 0;
        int DefaultSize = 0;
        std::map<int, int> Explicit; // index -> size, only for indexes set explicitly

        int Size(int i) const;
        // Offset of cell i's start from cell 0's start, grid lines included (0 <= i <= Count).
        qint64 Start(int i) const;
        // The cell whose span (size plus its line) holds offset p from cell 0's start,
        // or Count when p lies beyond the last cell; p >= 0.
        int IndexAt(qint64 p) const;
        // Extent of the heading part (the fixed cells with their lines).
        qint64 FixedExtent() const { return Start(Fixed); }
        // Extent of the scrolling part (the scrolling cells with their lines).
        qint64 ScrollExtent() const { return Start(Count) - Start(Fixed); }
    };

    // Pixels by which the scrolling cells are moved when `value` of them are scrolled past.
    static qint64 ScrollOffset(const TAxis& axis, int value);
    // The scroll value that shows cell i whole and as near the middle of viewExtent as can be,
    // within 0 .. max.
    static int CentringValue(const TAxis& axis, int i, int viewExtent, int max);
    // Viewport coordinate of cell i's start on an axis scrolled by offset pixels.
    static qint64 ViewStart(const TAxis& axis, int i, qint64 offset);
    // The cell under viewport coordinate v on an axis, or -1.
    static int ViewIndexAt(const TAxis& axis, qint64 v, qint64 offset);
    // First and last cells whose spans meet [v0, v1] within the axis part
    // [partFirst, partEnd) of cells; false when there are none.
    static bool ViewRange(const TAxis& axis, qint64 v0, qint64 v1, qint64 offset, int partFirst, int partEnd,
                          int& first, int& last);

    // The cells of an axis on screen across viewExtent pixels, scrolled by offset.
    static TInView InView(const TAxis& axis, qint64 viewExtent, qint64 offset);

    // The current scroll offsets in pixels.
    qint64 HOffset() const;
    qint64 VOffset() const;
    void LayoutChanged();
    void UpdateScrollBars();
    // The viewport rectangle of a cell's span, clipped to its area (heading or scrolling).
    QRect VisibleCellArea(int ACol, int ARow) const;

    TAxis fCols;
    TAxis fRows;
    QColor fGridLineColor;
    // ColumnsInView and RowsInView as last computed; dropped by any scroll, resize or layout change.
    mutable std::optional<TInView> fColsInView;
    mutable std::optional<TInView> fRowsInView;
};

// Draws one heading label as the crosspoint matrix does, in the painter's font
// and pen. angle 0 = level: right-aligned in rect less 5 px on the right,
// vertically centred, one line, clipped (a long label loses its beginning).
// angle -90 = turned a quarter turn clockwise (reads top to bottom, letter tops
// facing right along rect's right edge), cut to the longest leading part whose
// width fits the height less 5 (never below one character), ending 5 px above
// rect's bottom; not clipped. Any other angle draws nothing. An "&" is drawn as
// itself. Works on its own copy of rect and leaves the painter's state as it was.
void DrawAngledText(QPainter& canvas, const QRect& rect, int angle, const QString& text);
