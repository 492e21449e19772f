#include "ui/uDrawGrid.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QToolTip>

#include <algorithm>
#include <climits>

namespace {

// Light grey of the lines between scrolling cells, as a classic grid draws them.
const QColor DefaultGridLineColor(192, 192, 192);

int ClampToInt(qint64 v) {
    return static_cast<int>(std::clamp<qint64>(v, INT_MIN / 2, INT_MAX / 2));
}

} // namespace

// ---------------------------------------------------------------------------
// One axis

int TDrawGrid::TAxis::Size(int i) const {
    const auto it = Explicit.find(i);
    return it == Explicit.end() ? DefaultSize : it->second;
}

qint64 TDrawGrid::TAxis::Start(int i) const {
    qint64 pos = qint64(i) * (DefaultSize + GridLineWidth);
    for (const auto& [index, size] : Explicit) {
        if (index >= i)
            break;
        pos += size - DefaultSize;
    }
    return pos;
}

int TDrawGrid::TAxis::IndexAt(qint64 p) const {
    const qint64 step = DefaultSize + GridLineWidth; // >= 1
    qint64 pos = 0;                                  // start of cell `next`
    int next = 0;
    for (const auto& [index, size] : Explicit) {
        if (index >= Count)
            break;
        const qint64 uniform = qint64(index - next) * step; // the default-sized cells before `index`
        if (p < pos + uniform)
            return next + static_cast<int>((p - pos) / step);
        pos += uniform;
        if (p < pos + size + GridLineWidth)
            return index;
        pos += size + GridLineWidth;
        next = index + 1;
    }
    const qint64 i = next + (p - pos) / step;
    return i >= Count ? Count : static_cast<int>(i);
}

qint64 TDrawGrid::ScrollOffset(const TAxis& axis, int value) {
    const int first = std::clamp(axis.Fixed + value, axis.Fixed, axis.Count);
    return axis.Start(first) - axis.Start(axis.Fixed);
}

int TDrawGrid::CentringValue(const TAxis& axis, int i, int viewExtent, int max) {
    const qint64 room = std::max<qint64>(0, viewExtent - axis.FixedExtent());
    const qint64 start = axis.Start(i) - axis.Start(axis.Fixed); // from the first scrolling cell
    const qint64 end = start + axis.Size(i);
    // The offset that puts the cell's centre in the middle; values count whole cells, so the first
    // cell shown is the one at that offset.
    const qint64 wanted = start + axis.Size(i) / 2 - room / 2;
    int value = wanted <= 0 ? 0 : axis.IndexAt(axis.Start(axis.Fixed) + wanted) - axis.Fixed;
    value = std::clamp(value, 0, std::max(0, max));
    // Whole in view: neither its end beyond the room nor its start before the first cell shown.
    while (value < max && end > ScrollOffset(axis, value) + room)
        ++value;
    while (value > 0 && start < ScrollOffset(axis, value))
        --value;
    return value;
}

void TDrawGrid::ScrollToCentre(int ACol, int ARow) {
    if (ACol >= fCols.Fixed && ACol < fCols.Count)
        horizontalScrollBar()->setValue(
            CentringValue(fCols, ACol, viewport()->width(), horizontalScrollBar()->maximum()));
    if (ARow >= fRows.Fixed && ARow < fRows.Count)
        verticalScrollBar()->setValue(
            CentringValue(fRows, ARow, viewport()->height(), verticalScrollBar()->maximum()));
}

qint64 TDrawGrid::ViewStart(const TAxis& axis, int i, qint64 offset) {
    return i < axis.Fixed ? axis.Start(i) : axis.Start(i) - offset;
}

int TDrawGrid::ViewIndexAt(const TAxis& axis, qint64 v, qint64 offset) {
    if (v < 0)
        return -1;
    const int i = v < axis.FixedExtent() ? axis.IndexAt(v) : axis.IndexAt(v + offset);
    return i >= axis.Count ? -1 : i;
}

bool TDrawGrid::ViewRange(const TAxis& axis, qint64 v0, qint64 v1, qint64 offset, int partFirst, int partEnd,
                          int& first, int& last) {
    if (partFirst >= partEnd || v1 < v0)
        return false;
    const qint64 shift = partFirst < axis.Fixed ? 0 : offset; // the heading part does not scroll
    const qint64 p0 = std::max<qint64>(v0 + shift, axis.Start(partFirst));
    const qint64 p1 = v1 + shift;
    if (p1 < p0)
        return false;
    first = axis.IndexAt(p0);
    if (first >= partEnd)
        return false;
    last = std::min(axis.IndexAt(p1), partEnd - 1);
    return first <= last;
}

// ---------------------------------------------------------------------------
// The grid

TDrawGrid::TDrawGrid(QWidget* parent) : QAbstractScrollArea(parent), fGridLineColor(DefaultGridLineColor) {
    fCols.DefaultSize = 18;
    fRows.DefaultSize = 12;
    viewport()->setMouseTracking(true);
    // Every exposed pixel is painted below, so Qt need not clear it first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    UpdateScrollBars();
}

void TDrawGrid::SetColCount(int value) {
    value = std::max(1, value);
    if (value == fCols.Count)
        return;
    fCols.Count = value;
    fCols.Fixed = std::min(fCols.Fixed, value - 1);
    LayoutChanged();
}

void TDrawGrid::SetRowCount(int value) {
    value = std::max(1, value);
    if (value == fRows.Count)
        return;
    fRows.Count = value;
    fRows.Fixed = std::min(fRows.Fixed, value - 1);
    LayoutChanged();
}

void TDrawGrid::SetFixedCols(int value) {
    value = std::clamp(value, 0, fCols.Count - 1);
    if (value == fCols.Fixed)
        return;
    fCols.Fixed = value;
    LayoutChanged();
}

void TDrawGrid::SetFixedRows(int value) {
    value = std::clamp(value, 0, fRows.Count - 1);
    if (value == fRows.Fixed)
        return;
    fRows.Fixed = value;
    LayoutChanged();
}

void TDrawGrid::SetDefaultColWidth(int value) {
    value = std::max(0, value);
    if (value == fCols.DefaultSize)
        return;
    fCols.DefaultSize = value;
    LayoutChanged();
}

void TDrawGrid::SetDefaultRowHeight(int value) {
    value = std::max(0, value);
    if (value == fRows.DefaultSize)
        return;
    fRows.DefaultSize = value;
    LayoutChanged();
}

int TDrawGrid::ColWidths(int c) const {
    return fCols.Size(c);
}

void TDrawGrid::SetColWidths(int c, int w) {
    if (c < 0)
        return;
    w = std::max(0, w);
    if (fCols.Size(c) == w && fCols.Explicit.count(c))
        return;
    fCols.Explicit[c] = w;
    LayoutChanged();
}

int TDrawGrid::RowHeights(int r) const {
    return fRows.Size(r);
}

void TDrawGrid::SetRowHeights(int r, int h) {
    if (r < 0)
        return;
    h = std::max(0, h);
    if (fRows.Size(r) == h && fRows.Explicit.count(r))
        return;
    fRows.Explicit[r] = h;
    LayoutChanged();
}

void TDrawGrid::SetGridLineColor(const QColor& value) {
    if (value == fGridLineColor)
        return;
    fGridLineColor = value;
    viewport()->update();
}

QRect TDrawGrid::CellRect(int ACol, int ARow) const {
    if (ACol < 0 || ACol >= fCols.Count || ARow < 0 || ARow >= fRows.Count)
        return {};
    const qint64 x = ViewStart(fCols, ACol, HOffset());
    const qint64 y = ViewStart(fRows, ARow, VOffset());
    return {ClampToInt(x), ClampToInt(y), fCols.Size(ACol), fRows.Size(ARow)};
}

void TDrawGrid::MouseToCell(const QPoint& pos, int& ACol, int& ARow) const {
    ACol = -1;
    ARow = -1;
    // Cells scrolled out of view are not under the pointer, even when a drag
    // ends beyond the viewport.
    if (!viewport()->rect().contains(pos))
        return;
    const int c = ViewIndexAt(fCols, pos.x(), HOffset());
    const int r = ViewIndexAt(fRows, pos.y(), VOffset());
    if (c < 0 || r < 0)
        return;
    ACol = c;
    ARow = r;
}

QRect TDrawGrid::VisibleCellArea(int ACol, int ARow) const {
    const QRect cell = CellRect(ACol, ARow);
    if (cell.isEmpty())
        return {};
    const QRect view = viewport()->rect();
    const int fixedW = ClampToInt(fCols.FixedExtent());
    const int fixedH = ClampToInt(fRows.FixedExtent());
    QRect area = view;
    if (ACol < fCols.Fixed)
        area.setRight(std::min(view.right(), fixedW - 1));
    else
        area.setLeft(fixedW);
    if (ARow < fRows.Fixed)
        area.setBottom(std::min(view.bottom(), fixedH - 1));
    else
        area.setTop(fixedH);
    return cell & area;
}

void TDrawGrid::InvalidateCell(int ACol, int ARow) {
    const QRect r = VisibleCellArea(ACol, ARow);
    if (!r.isEmpty())
        viewport()->update(r);
}

TDrawGrid::TInView TDrawGrid::InView(const TAxis& axis, qint64 viewExtent, qint64 offset) {
    TInView in;
    const qint64 fixedExtent = axis.FixedExtent();
    if (!ViewRange(axis, 0, std::min(fixedExtent, viewExtent) - 1, offset, 0, axis.Fixed, in.fixedFirst,
                   in.fixedLast))
        in = {};
    if (!ViewRange(axis, fixedExtent, viewExtent - 1, offset, axis.Fixed, axis.Count, in.first, in.last)) {
        in.first = 0;
        in.last = -1;
    }
    return in;
}

TDrawGrid::TInView TDrawGrid::ColumnsInView() const {
    if (!fColsInView)
        fColsInView = InView(fCols, viewport()->width(), HOffset());
    return *fColsInView;
}

TDrawGrid::TInView TDrawGrid::RowsInView() const {
    if (!fRowsInView)
        fRowsInView = InView(fRows, viewport()->height(), VOffset());
    return *fRowsInView;
}

void TDrawGrid::InvalidateCol(int ACol) {
    if (ACol < 0 || ACol >= fCols.Count || fCols.Size(ACol) <= 0)
        return;
    // The column's strip from its first to its last row, as far as it is on screen.
    const QRect top = CellRect(ACol, 0);
    const QRect last = CellRect(ACol, fRows.Count - 1);
    QRect strip(top.left(), 0, top.width(), last.bottom() + 1);
    QRect area = viewport()->rect();
    if (ACol < fCols.Fixed)
        area.setRight(std::min(area.right(), ClampToInt(fCols.FixedExtent()) - 1));
    else
        area.setLeft(ClampToInt(fCols.FixedExtent()));
    strip &= area;
    if (!strip.isEmpty())
        viewport()->update(strip);
}

void TDrawGrid::InvalidateRow(int ARow) {
    if (ARow < 0 || ARow >= fRows.Count || fRows.Size(ARow) <= 0)
        return;
    const QRect left = CellRect(0, ARow);
    const QRect last = CellRect(fCols.Count - 1, ARow);
    QRect strip(0, left.top(), last.right() + 1, left.height());
    QRect area = viewport()->rect();
    if (ARow < fRows.Fixed)
        area.setBottom(std::min(area.bottom(), ClampToInt(fRows.FixedExtent()) - 1));
    else
        area.setTop(ClampToInt(fRows.FixedExtent()));
    strip &= area;
    if (!strip.isEmpty())
        viewport()->update(strip);
}

void TDrawGrid::InvalidateGrid() {
    viewport()->update();
}

void TDrawGrid::LayoutChanged() {
    fColsInView.reset();
    fRowsInView.reset();
    UpdateScrollBars();
    viewport()->update();
}

qint64 TDrawGrid::HOffset() const {
    return ScrollOffset(fCols, horizontalScrollBar()->value());
}

qint64 TDrawGrid::VOffset() const {
    return ScrollOffset(fRows, verticalScrollBar()->value());
}

void TDrawGrid::UpdateScrollBars() {
    const QSize view = viewport()->size();
    // Scrolling goes by whole cells, as in a classic grid: a scroll bar's value
    // is the number of scrolling cells scrolled past, so the first scrolling
    // cell on screen always starts right after the headings. At the end, the
    // last cell is whole on screen.
    const auto setUp = [](QScrollBar* bar, const TAxis& axis, int viewExtent) {
        const qint64 room = std::max<qint64>(0, viewExtent - axis.FixedExtent());
        int max = 0;
        if (axis.ScrollExtent() > room) {
            // The first cell from which the rest fits in the room (at least the last cell).
            const qint64 from = axis.Start(axis.Count) - room;
            int first = axis.IndexAt(from);
            if (axis.Start(first) < from)
                ++first;
            max = std::min(first, axis.Count - 1) - axis.Fixed;
        }
        bar->setRange(0, std::max(0, max));
        bar->setSingleStep(1);
        bar->setPageStep(
            static_cast<int>(std::clamp<qint64>(room / (axis.DefaultSize + GridLineWidth), 1, INT_MAX)));
    };
    setUp(horizontalScrollBar(), fCols, view.width());
    setUp(verticalScrollBar(), fRows, view.height());
}

void TDrawGrid::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

void TDrawGrid::scrollContentsBy(int, int) {
    fColsInView.reset();
    fRowsInView.reset();
    // The timer repaints the whole grid many times a second anyway; a plain
    // update keeps the heading areas simple.
    viewport()->update();
}

void TDrawGrid::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const qint64 hOffset = HOffset();
    const qint64 vOffset = VOffset();
    const QRect view = viewport()->rect();
    const QRect exposed = event->rect() & view;
    if (exposed.isEmpty())
        return;

    const qint64 fixedW = fCols.FixedExtent();
    const qint64 fixedH = fRows.FixedExtent();
    const qint64 endX = fCols.Start(fCols.Count) - (fCols.Count > fCols.Fixed ? hOffset : 0);
    const qint64 endY = fRows.Start(fRows.Count) - (fRows.Count > fRows.Fixed ? vOffset : 0);

    // Background beyond the last cell and in the line gaps of the heading cells; the grid lines
    // between scrolling cells: the scrolling block in line colour, its cells painted over it below,
    // leaving the lines. Filled rectangle by rectangle of the region: a fill of the rectangle that
    // bounds two cells far apart would be clipped line by line over all that lies between.
    const QRegion& region = event->region();
    const QColor& base = palette().color(QPalette::Base);
    const bool lines = fCols.Count > fCols.Fixed && fRows.Count > fRows.Fixed;
    const QRect block(QPoint(ClampToInt(fixedW), ClampToInt(fixedH)),
                      QPoint(ClampToInt(endX) - 1, ClampToInt(endY) - 1));
    for (const QRect& rect : region) {
        const QRect part = rect & view;
        const QRect lined = lines ? block & part : QRect();
        if (lined != part) // what the line colour covers needs no background under it
            painter.fillRect(part, base);
        if (!lined.isEmpty())
            painter.fillRect(lined, fGridLineColor);
    }
    if (!OnDrawCell)
        return;

    // The four areas: heading/scrolling columns by heading/scrolling rows.
    struct TPart {
        int First, End; // cells [First, End)
        qint64 V0, V1;  // viewport span of the area, inclusive
    };
    const TPart colParts[2] = {{0, fCols.Fixed, 0, std::min<qint64>(fixedW, view.width()) - 1},
                               {fCols.Fixed, fCols.Count, fixedW, view.width() - 1}};
    const TPart rowParts[2] = {{0, fRows.Fixed, 0, std::min<qint64>(fixedH, view.height()) - 1},
                               {fRows.Fixed, fRows.Count, fixedH, view.height() - 1}};

    // A region of several rectangles (a column and a row invalidated together)
    // is walked rectangle by rectangle; a cell that meets several of them is
    // asked for once.
    const bool several = region.rectCount() > 1;
    QSet<quint64> asked;

    for (const QRect& rect : region) {
        const QRect part = rect & view;
        if (part.isEmpty())
            continue;
        for (const TPart& cp : colParts) {
            int c0, c1;
            if (!ViewRange(fCols, std::max<qint64>(part.left(), cp.V0), std::min<qint64>(part.right(), cp.V1),
                           hOffset, cp.First, cp.End, c0, c1))
                continue;
            for (const TPart& rp : rowParts) {
                int r0, r1;
                if (!ViewRange(fRows, std::max<qint64>(part.top(), rp.V0),
                               std::min<qint64>(part.bottom(), rp.V1), vOffset, rp.First, rp.End, r0, r1))
                    continue;
                const QRect area(QPoint(ClampToInt(cp.V0), ClampToInt(rp.V0)),
                                 QPoint(ClampToInt(cp.V1), ClampToInt(rp.V1)));
                for (int r = r0; r <= r1; ++r) {
                    for (int c = c0; c <= c1; ++c) {
                        if (several) {
                            const quint64 key = (quint64(quint32(c)) << 32) | quint32(r);
                            if (asked.contains(key))
                                continue;
                            asked.insert(key);
                        }
                        const QRect cell = CellRect(c, r);
                        if (cell.isEmpty())
                            continue;
                        // Each cell draws within itself (and its area: a scrolling cell does not
                        // draw over the headings). A clip of one cell is also what keeps the painter
                        // on its fast path when the region has several rectangles: its fills are
                        // then clipped to one rectangle, not line by line to the region.
                        painter.save();
                        painter.setClipRect(cell & area);
                        OnDrawCell(painter, c, r, cell);
                        painter.restore();
                    }
                }
            }
        }
    }
}

bool TDrawGrid::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Resize) { // the grid's or a scroll bar shown or hidden
        fColsInView.reset();
        fRowsInView.reset();
    }
    if (event->type() == QEvent::Leave && OnMouseLeave)
        OnMouseLeave();
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString text = OnToolTip ? OnToolTip(help->pos()) : QString();
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, viewport());
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void TDrawGrid::mousePressEvent(QMouseEvent* event) {
    // Accepted so that the release comes back to the grid.
    event->accept();
}

void TDrawGrid::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (OnMouseMove) {
        const QPoint p = event->position().toPoint();
        OnMouseMove(event->modifiers(), event->buttons(), p.x(), p.y());
    }
}

void TDrawGrid::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (OnMouseUp) {
        const QPoint p = event->position().toPoint();
        OnMouseUp(event->button(), event->modifiers(), event->buttons(), p.x(), p.y());
    }
}

// ---------------------------------------------------------------------------
// Labels

namespace {

// Code units of the last character (a surrogate pair is one character).
int LastCharLength(const QString& s) {
    const qsizetype n = s.size();
    return n >= 2 && s.at(n - 1).isLowSurrogate() && s.at(n - 2).isHighSurrogate() ? 2 : 1;
}

bool MoreThanOneChar(const QString& s) {
    return s.size() > LastCharLength(s);
}

// A heading shows at most some dozens of characters; a label from a broken or
// hostile hub may hold megabytes. Only this many code units at the visible end
// are measured and drawn, so painting a cell never grows with the label's
// length (cutting a turned label measures once per dropped character).
constexpr qsizetype LabelDrawLimit = 256;

// The first LabelDrawLimit code units, not splitting a surrogate pair.
QString LeadingPart(const QString& text) {
    if (text.size() <= LabelDrawLimit)
        return text;
    qsizetype n = LabelDrawLimit;
    if (text.at(n - 1).isHighSurrogate())
        --n;
    return text.left(n);
}

// The last LabelDrawLimit code units, not splitting a surrogate pair.
QString TrailingPart(const QString& text) {
    if (text.size() <= LabelDrawLimit)
        return text;
    qsizetype from = text.size() - LabelDrawLimit;
    if (text.at(from).isLowSurrogate())
        ++from;
    return text.mid(from);
}

} // namespace

void DrawAngledText(QPainter& canvas, const QRect& rect, int angle, const QString& text) {
    if (angle == 0) {
        QRect r = rect;
        r.setWidth(r.width() - 5);
        if (r.width() <= 0 || r.height() <= 0)
            return;
        // No mnemonic flag: an "&" is drawn as itself. Without Qt::TextDontClip
        // the text is clipped to r, so a label too long loses its beginning.
        canvas.drawText(r, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, TrailingPart(text));
    } else if (angle == -90) {
        if (text.isEmpty())
            return;
        const QFontMetrics fm = canvas.fontMetrics();
        const int height = rect.height() - 5; // the room above the 5-pixel bottom margin
        QString cut = LeadingPart(text);
        while (MoreThanOneChar(cut) && fm.horizontalAdvance(cut) > height)
            cut.chop(LastCharLength(cut));
        // The text box's top-left corner before the turn: on the cell's right
        // edge, as far down as makes the text end `height` below the cell's top.
        const int x = rect.x() + rect.width();
        const int y = rect.y() + height - fm.horizontalAdvance(cut);
        canvas.save();
        canvas.translate(x, y);
        canvas.rotate(90); // a quarter turn clockwise: the text runs down, its box lies left of x
        canvas.drawText(QPointF(0, fm.ascent()), cut);
        canvas.restore();
    }
}
