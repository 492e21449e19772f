/*
 * Paints the marks of a matrix cell in the current theme's colours: locks, staged, pending and
 * refused requests, the on-air bar, the take-mode box and the hatching of absent ports. Each
 * function takes the painter and the cell's rectangle, and any painter state it changes is
 * restored before it returns. The lock, the on-air bar and the take-mode box are designed for a
 * cell 18 pixels wide and scaled by the real width. DrawRequestMarks decides which request marks a
 * cell shows.
 */
#include "ui/uMatrixMarks.h"

#include "ui/uTheme.h"

#include <QPainter>

#include <algorithm>

void DrawLockMark(QPainter& canvas, const QRect& cell, TVideoHubIOLock lock) {
    const TThemeColours& colours = TTheme::Current().Colours();
    const bool owned = lock == TVideoHubIOLock::vhlOwned;
    const QColor& ink = owned ? colours.ownedMark : colours.lockedMark;
    // Drawn in design units for an 18-pixel cell, with the origin at the bottom centre of the
    // cell; a 36-pixel cell gives k = 2 and a body 20 by 14 pixels.
    const qreal k = cell.width() / 18.0;
    canvas.save();
    canvas.translate(cell.left() + cell.width() / 2.0, cell.bottom() + 1);
    canvas.scale(k, k);
    canvas.setRenderHint(QPainter::Antialiasing, true);
    canvas.setPen(QPen(ink, 1.5));
    canvas.setBrush(Qt::NoBrush);
    // Qt measures angles in sixteenths of a degree, so this is the top half of the arc. The two
    // short strokes below join its ends, at y = -9, to the body's top at -8.
    canvas.drawArc(QRectF(-3.5, -13.5, 7, 9), 0, 180 * 16); // the shackle
    canvas.drawLine(QPointF(-3.5, -9), QPointF(-3.5, -8.5));
    canvas.drawLine(QPointF(3.5, -9), QPointF(3.5, -8.5));
    const QRectF body(-5, -8, 10, 7);
    canvas.fillRect(body, ink);
    canvas.setPen(QPen(colours.markInk, 1.4));
    // A lock this client owns shows a tick on the body; a lock held by another client shows a
    // cross.
    if (owned) {
        canvas.drawLine(QPointF(-2.5, -4.5), QPointF(-0.5, -2.5));
        canvas.drawLine(QPointF(-0.5, -2.5), QPointF(3, -6));
    } else {
        canvas.drawLine(QPointF(-2.5, -6.5), QPointF(2.5, -2.5));
        canvas.drawLine(QPointF(2.5, -6.5), QPointF(-2.5, -2.5));
    }
    canvas.restore();
}

void DrawStagedMark(QPainter& canvas, const QRect& cell) {
    const TThemeColours& colours = TTheme::Current().Colours();
    const QPointF c = QRectF(cell).center();
    // The diamond's points lie 42% of the cell's smaller side from the centre, so it spans 84% of
    // the cell.
    const qreal r = std::min(cell.width(), cell.height()) * 0.42;
    const QPointF diamond[4] = {
        {c.x(), c.y() - r}, {c.x() + r, c.y()}, {c.x(), c.y() + r}, {c.x() - r, c.y()}};
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, true);
    canvas.setPen(QPen(colours.stagedEdge, 1));
    canvas.setBrush(colours.stagedMark);
    canvas.drawPolygon(diamond, 4);
    canvas.restore();
}

void DrawPendingMark(QPainter& canvas, const QRect& cell) {
    const TThemeColours& colours = TTheme::Current().Colours();
    canvas.save();
    canvas.setPen(QPen(colours.pendingMark, 2));
    canvas.setBrush(Qt::NoBrush);
    // The 2-pixel pen on a rectangle inset by 1 keeps the outline inside the cell. The 3 by 3 dot
    // is centred on the cell's centre pixel.
    canvas.drawRect(cell.adjusted(1, 1, -1, -1));
    canvas.fillRect(QRect(cell.center().x() - 1, cell.center().y() - 1, 3, 3), colours.pendingMark);
    canvas.restore();
}

// Square, so that both strokes cover the cell's centre pixel; not smoothed, so its colour stays exact.
void DrawRefusedMark(QPainter& canvas, const QRect& cell) {
    const TThemeColours& colours = TTheme::Current().Colours();
    const QPointF c = QRectF(cell).center();
    const qreal r = std::min(cell.width(), cell.height()) * 0.34;
    canvas.save();
    canvas.setPen(QPen(colours.refusedMark, 2, Qt::SolidLine, Qt::FlatCap));
    canvas.drawLine(QPointF(c.x() - r, c.y() - r), QPointF(c.x() + r, c.y() + r));
    canvas.drawLine(QPointF(c.x() - r, c.y() + r), QPointF(c.x() + r, c.y() - r));
    canvas.restore();
}

void DrawOnAirMark(QPainter& canvas, const QRect& cell, int height) {
    const TThemeColours& colours = TTheme::Current().Colours();
    // The height is given in design units and scaled before dividing, so precision is kept: height
    // 6 gives 6 pixels in an 18-pixel cell and 12 in a 36-pixel cell. The bar is inset 1 pixel on
    // each side.
    const int h = height * cell.width() / 18;
    const QRect bar(cell.left() + 1, cell.top() + 1, cell.width() - 2, h - 2);
    canvas.fillRect(bar, colours.onAirMark);
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, true);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(colours.onAirDot);
    const qreal r = std::min(bar.width(), bar.height()) * 0.28;
    canvas.drawEllipse(QRectF(bar).center(), r, r);
    canvas.restore();
}

void DrawTakeModeMark(QPainter& canvas, const QRect& rect, int height) {
    const TThemeColours& colours = TTheme::Current().Colours();
    const int h = height * rect.width() / 18;
    const QRect box(rect.left() + 2, rect.top() + 1, rect.width() - 4, h - 2);
    canvas.save();
    canvas.fillRect(box, colours.headingText);
    QFont font = canvas.font();
    font.setBold(true);
    // The letter fills the box's height but is never smaller than 6 pixels.
    font.setPixelSize(std::max(6, box.height() - 1));
    canvas.setFont(font);
    canvas.setPen(colours.plaid[0]);
    canvas.drawText(box, Qt::AlignCenter, QStringLiteral("T"));
    canvas.restore();
}

// Diagonal lines every 4 pixels, anchored to the viewport so neighbouring cells join up.
void DrawAbsentCell(QPainter& canvas, const QRect& cell) {
    const TThemeColours& colours = TTheme::Current().Colours();
    canvas.fillRect(cell, colours.absentBack);
    canvas.save();
    canvas.setClipRect(cell, Qt::IntersectClip);
    canvas.setPen(QPen(colours.absentHatch, 1));
    const int span = cell.width() + cell.height();
    // Each line holds x + y constant at a multiple of 4. The same lines therefore pass through
    // every cell and join at the edges, and the clip cuts them to this cell.
    const int first = ((cell.left() + cell.top()) / 4) * 4;
    for (int s = first; s <= cell.left() + cell.top() + span; s += 4)
        canvas.drawLine(QPoint(s - cell.top(), cell.top()), QPoint(s - cell.bottom(), cell.bottom()));
    canvas.restore();
}

void DrawRequestMarks(QPainter& canvas, const QRect& cell, bool staged, bool pending, bool refused) {
    if (staged)
        DrawStagedMark(canvas, cell); // sent with the next Take
    // A pending request wins over a refusal. The cross appears only when the cell is neither
    // staged nor pending, while a staged mark and a pending outline can show together.
    if (pending)
        DrawPendingMark(canvas, cell);
    else if (!staged && refused)
        DrawRefusedMark(canvas, cell);
}
