/*
 * Draws and drives one level of a hub's matrix in a shared TDrawGrid, where asking for video shows
 * monitoring. The columns are that level's ports; the rows are the video inputs, or the serial
 * ports when SerialRows holds. An index maps grid positions, counted from 1 with 0 as the heading,
 * to port numbers. EnsureIndex rebuilds it after SetLevel, SetHideAbsent or a port change has
 * cleared fIndexValid. While active, hub changes, requests, staging and protection repaint only
 * the cells they touch; otherwise they set fRepaintAll so that UpdatePaint repaints the whole
 * grid. Clicks route, rename, lock or protect through the session, and refusals stay in fRefused
 * until their port moves.
 */
#include "ui/uLevelMatrix.h"

#include "common/uProfileFiles.h"
#include "control/uHistory.h"
#include "control/uHubSession.h"
#include "control/uPortFinder.h"
#include "control/uProtected.h"
#include "control/uTakeStage.h"
#include "ui/uDialogs.h"
#include "ui/uDrawGrid.h"
#include "ui/uMatrixMarks.h"
#include "ui/uTheme.h"

#include <QPainter>

#include <algorithm>

namespace {

// True only for Shift alone among the four modifiers listed, with no mouse button still held at
// release; other modifier bits are ignored.
bool IsShiftClickOf(Qt::KeyboardModifiers Shift, Qt::MouseButtons Held) {
    const Qt::KeyboardModifiers keys =
        Shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return keys == Qt::ShiftModifier && Held == Qt::NoButton;
}

// "Monitoring output 3", "Serial port 17": the port counted from 1.
QString PortName(TPortLevel level, int number) {
    QString word = PortLevelPortWord(level);
    // Only the first letter is raised; an empty word gives just the number after a space.
    if (!word.isEmpty())
        word[0] = word[0].toUpper();
    return QStringLiteral("%1 %2").arg(word).arg(number + 1);
}

} // namespace

TLevelMatrix::TLevelMatrix(TDrawGrid& grid, THubSession& session, int& hoverCol, int& hoverRow,
                           QWidget* dialogParent)
    : fGrid(grid), fSession(session), fHub(session.Hub()), fPointer(grid, hoverCol, hoverRow),
      fDialogParent(dialogParent) {
    connect(&fHub, &TVideoHub::Changed, this, &TLevelMatrix::HubChanged);
    connect(&TTheme::Current(), &TTheme::Changed, this, [this] { fRepaintAll = true; });
    // A new request on a port clears any refusal still shown there and repaints the requested
    // crosspoint.
    connect(&session.Requests(), &TRouteRequests::Requested, this,
            [this](const TPortKey& port, const QString& source) {
                ForgetRefused(port);
                InvalidateCrosspoint(port, source);
            });
    connect(&session.Requests(), &TRouteRequests::Settled, this, &TLevelMatrix::Settled);
    connect(&session.Stage(), &TTakeStage::StagedChanged, this, &TLevelMatrix::InvalidateColumnsOf);
    // Protection marks sit in the column headings, which are grid row 0.
    connect(&session.Protected(), &TProtectedOutputs::ProtectedChanged, this, [this] {
        if (fActive)
            fGrid.InvalidateRow(0);
    });
}

void TLevelMatrix::Settled(const TPortKey& port, const QString& source, TRouteOutcome outcome) {
    // When fRefused.Settled returns another source, that crosspoint is repainted as well as this
    // one.
    if (const std::optional<QString> replaced = fRefused.Settled(port, source, outcome))
        InvalidateCrosspoint(port, *replaced);
    InvalidateCrosspoint(port, source);
}

void TLevelMatrix::ForgetRefused(const TPortKey& port) {
    if (const std::optional<QString> source = fRefused.Forget(port))
        InvalidateCrosspoint(port, *source);
}

const TRouteOutcome* TLevelMatrix::RefusedAt(int col, int row) {
    if (fRefused.IsEmpty())
        return nullptr;
    // Refusals are kept per output port, and the cell shows one only when the refused source is
    // this row's port.
    const TRefusedRoutes::TRefusal* refusal = fRefused.Find(TPortKey(fLevel, ColumnPort(col)));
    return refusal && refusal->source == RowPort(row) ? &refusal->outcome : nullptr;
}

void TLevelMatrix::InvalidateCrosspoint(const TPortKey& port, const QString& source) {
    // Skipped when inactive, when a full repaint is due anyway, or for another level. A stale
    // index always comes with fRepaintAll in this code, so nothing is lost and ColumnOf does not
    // rebuild mid-change.
    if (!fActive || fRepaintAll || port.level != fLevel || !fIndexValid)
        return;
    fGrid.InvalidateCell(ColumnOf(port.number), RowOf(source));
}

void TLevelMatrix::InvalidateColumnsOf(const QList<TPortKey>& ports) {
    if (!fActive || fRepaintAll || !fIndexValid)
        return;
    for (const TPortKey& port : ports)
        if (port.level == fLevel)
            fGrid.InvalidateCol(ColumnOf(port.number));
}

QString TLevelMatrix::AbsentText() {
    return QStringLiteral("No card fitted");
}

void TLevelMatrix::SetLevel(TPortLevel level) {
    // Video is not shown as a level matrix here; asking for it gives monitoring.
    if (level == TPortLevel::plVideo)
        level = TPortLevel::plMonitoring;
    // The same level keeps the index and the paint state as they are.
    if (level == fLevel)
        return;
    fLevel = level;
    fIndexValid = false;
    fRepaintAll = true;
}

void TLevelMatrix::SetHideAbsent(bool hide) {
    if (hide == fHideAbsent)
        return;
    fHideAbsent = hide;
    fIndexValid = false;
    fRepaintAll = true;
}

// ------------------------------------------------------------------ what is shown

void TLevelMatrix::Rebuild() {
    const THubLevelTable& table = fHub.Levels().Level(fLevel);
    const THubLevelTable& serial = fHub.Levels().Level(TPortLevel::plSerial);
    fColumns.clear();
    // fColumnOf maps a port number to its 1-based column, or -1 when hidden; with port 2 of 0..3
    // hidden, fColumns is {0,1,3} and fColumnOf is {1,2,-1,3}.
    fColumnOf.assign(size_t(table.Count()), -1);
    for (int n = 0; n < table.Count(); ++n) {
        // Columns are dropped for absence only on the serial level; every other level keeps all
        // its ports as columns.
        const bool absent = fLevel == TPortLevel::plSerial && table.At(n).status == THubPortStatus::hpsNone;
        if (absent && fHideAbsent)
            continue;
        fColumns.push_back(n);
        fColumnOf[size_t(n)] = int(fColumns.size());
    }
    fInputRows.clear();
    fSerialRows.clear();
    fRowOf.clear();
    if (SerialRows()) {
        for (int n = 0; n < serial.Count(); ++n) {
            if (fHideAbsent && serial.At(n).status == THubPortStatus::hpsNone)
                continue;
            fSerialRows.push_back(n);
            // Serial rows are keyed by the port's number string, which is what RowOf is later
            // asked with.
            fRowOf.insert(serial.At(n).number, int(fSerialRows.size()));
        }
    } else {
        for (const TVideoHubIO* input : fHub.Inputs())
            if (!(fHideAbsent && input->status == THubPortStatus::hpsNone))
                fInputRows.push_back(input);
        // Inputs are ordered by PortNumberLess on their ids, whatever order the hub lists them in.
        std::sort(fInputRows.begin(), fInputRows.end(),
                  [](const TVideoHubIO* a, const TVideoHubIO* b) { return PortNumberLess(a->id, b->id); });
        for (size_t i = 0; i < fInputRows.size(); ++i)
            fRowOf.insert(fInputRows[i]->id, int(i) + 1);
    }
    fIndexValid = true;
}

int TLevelMatrix::ColumnCount() {
    EnsureIndex();
    return int(fColumns.size());
}

int TLevelMatrix::RowCount() {
    EnsureIndex();
    return SerialRows() ? int(fSerialRows.size()) : int(fInputRows.size());
}

QString TLevelMatrix::ColumnPort(int col) {
    EnsureIndex();
    if (col < 1 || col > int(fColumns.size()))
        return QString();
    // A column's port is its table index as text: with fColumns {0,1,3}, ColumnPort(3) is "3".
    return QString::number(fColumns[size_t(col - 1)]);
}

QString TLevelMatrix::RowPort(int row) {
    EnsureIndex();
    if (row < 1 || row > RowCount())
        return QString();
    return SerialRows() ? QString::number(fSerialRows[size_t(row - 1)]) : fInputRows[size_t(row - 1)]->id;
}

int TLevelMatrix::ColumnOf(const QString& port) {
    EnsureIndex();
    const int n = LevelPortNumber(port);
    // A number outside the table gives -1, the same as a hidden port.
    return n >= 0 && n < int(fColumnOf.size()) ? fColumnOf[size_t(n)] : -1;
}

int TLevelMatrix::RowOf(const QString& port) {
    EnsureIndex();
    return fRowOf.value(port, -1);
}

const THubLevelPort* TLevelMatrix::ColumnRecord(int col) {
    EnsureIndex();
    if (col < 1 || col > int(fColumns.size()))
        return nullptr;
    const THubLevelTable& table = fHub.Levels().Level(fLevel);
    const int n = fColumns[size_t(col - 1)];
    // The table may have shrunk since the index was built; a column past its end yields null.
    return n < table.Count() ? &table.At(n) : nullptr;
}

QString TLevelMatrix::ColumnLabel(int col) {
    const THubLevelPort* port = ColumnRecord(col);
    if (!port)
        return QString();
    // Processing units have no labels: they are named by their number, counted from 1.
    if (fLevel == TPortLevel::plProcessing || port->label.isEmpty() || port->label == port->number)
        return PortName(fLevel, LevelPortNumber(port->number));
    return port->label;
}

QString TLevelMatrix::RowLabel(int row) {
    EnsureIndex();
    if (row < 1 || row > RowCount())
        return QString();
    if (SerialRows()) {
        const THubLevelPort& port =
            fHub.Levels().Level(TPortLevel::plSerial).At(fSerialRows[size_t(row - 1)]);
        return port.label.isEmpty() || port.label == port.number
                   ? PortName(TPortLevel::plSerial, LevelPortNumber(port.number))
                   : port.label;
    }
    return fInputRows[size_t(row - 1)]->xlabel;
}

QList<TPortHeading> TLevelMatrix::ColumnHeadings() {
    QList<TPortHeading> headings;
    for (int c = 1; c <= ColumnCount(); ++c)
        headings.append({ColumnPort(c), ColumnLabel(c)});
    return headings;
}

QList<TPortHeading> TLevelMatrix::RowHeadings() {
    QList<TPortHeading> headings;
    for (int r = 1; r <= RowCount(); ++r)
        headings.append({RowPort(r), RowLabel(r)});
    return headings;
}

bool TLevelMatrix::ColumnAbsent(int col) {
    const THubLevelPort* port = ColumnRecord(col);
    return port && port->status == THubPortStatus::hpsNone;
}

bool TLevelMatrix::RowAbsent(int row) {
    EnsureIndex();
    if (row < 1 || row > RowCount())
        return false;
    if (SerialRows())
        return fHub.Levels().Level(TPortLevel::plSerial).At(fSerialRows[size_t(row - 1)]).status ==
               THubPortStatus::hpsNone;
    return fInputRows[size_t(row - 1)]->status == THubPortStatus::hpsNone;
}

bool TLevelMatrix::IsRouted(int col, int row) {
    const THubLevelPort* port = ColumnRecord(col);
    // An empty route never matches, even against the empty RowPort of an out-of-range row.
    return port && !port->route.isEmpty() && port->route == RowPort(row);
}

// ------------------------------------------------------------------ painting

void TLevelMatrix::DrawFindMark(QPainter& Canvas, const QRect& cell, int col, int row) const {
    const TPortFinder& finder = fSession.Finder();
    if (finder.Count() == 0)
        return;
    const bool isColumn = row == 0;
    // Headings are 1-based in the grid and 0-based in the finder: column heading 3 is finder
    // column 2.
    const int index = isColumn ? col - 1 : row - 1;
    if (isColumn ? !finder.IsColumnMatch(index) : !finder.IsRowMatch(index))
        return;
    const std::optional<TFinderHit> current = finder.Current();
    // The current hit gets a thick inset outline, and the other matches get a thin one.
    const bool isCurrent = current && current->index == index &&
                           current->axis == (isColumn ? TFinderAxis::fkColumn : TFinderAxis::fkRow);
    const TThemeColours& colours = TTheme::Current().Colours();
    Canvas.fillRect(cell, colours.findTint);
    Canvas.setPen(QPen(colours.findOutline, isCurrent ? 3 : 1));
    Canvas.setBrush(Qt::NoBrush);
    Canvas.drawRect(isCurrent ? cell.adjusted(1, 1, -2, -2) : cell.adjusted(0, 0, -1, -1));
}

void TLevelMatrix::DrawCell(QPainter& Canvas, int ACol, int ARow, const QRect& Rect) {
    const TThemeColours& colours = TTheme::Current().Colours();
    // The plaid index is 0, 1 or 2 from the parity of column and row, so the shading alternates
    // both ways.
    const QColor& background = colours.plaid[(ACol % 2) + (ARow % 2)];
    Canvas.fillRect(Rect, background);
    // While disconnected, only the plaid is drawn: no headings, routes or marks.
    if (!fHub.IsConnected())
        return;
    EnsureIndex();
    const int cols = ColumnCount();
    const int rows = RowCount();
    if (ACol == 0 && ARow == 0) {
        Canvas.fillRect(Rect, colours.corner);
    } else if (ACol == 0) {
        // The grid can be taller than this level's rows; rows beyond them stay plain.
        if (ARow > rows)
            return;
        if (RowAbsent(ARow))
            DrawAbsentCell(Canvas, Rect);
        DrawFindMark(Canvas, Rect, ACol, ARow);
        Canvas.setFont(fGrid.font());
        Canvas.setPen(colours.headingText);
        DrawAngledText(Canvas, Rect, 0, RowLabel(ARow));
    } else if (ARow == 0) {
        if (ACol > cols)
            return;
        const THubLevelPort* port = ColumnRecord(ACol);
        if (ColumnAbsent(ACol))
            DrawAbsentCell(Canvas, Rect);
        DrawFindMark(Canvas, Rect, ACol, ARow);
        QRect labelRect = Rect;
        if (port && port->lock != TVideoHubIOLock::vhlUnlocked) {
            Canvas.fillRect(Rect,
                            port->lock == TVideoHubIOLock::vhlOwned ? colours.ownedTint : colours.lockedTint);
            DrawLockMark(Canvas, Rect, port->lock);
            // The lock mark takes the lower part of the heading: the label's bottom moves up by
            // 16/18 of the cell width, 16 pixels for a width of 18.
            labelRect.setBottom(Rect.bottom() - 16 * Rect.width() / 18);
        }
        if (port && fSession.Protected().IsProtected(TPortKey(fLevel, port->number))) {
            DrawOnAirMark(Canvas, Rect, 14);
            // The on-air mark takes the top 14/18 of the width, so the label starts below it.
            labelRect.setTop(Rect.top() + 14 * Rect.width() / 18);
        }
        Canvas.setFont(fGrid.font());
        Canvas.setPen(colours.headingText);
        DrawAngledText(Canvas, labelRect, -90, ColumnLabel(ACol));
    } else if (ACol <= cols && ARow <= rows) {
        // On the serial level, a crosspoint of a port with itself cannot be linked and gets its
        // own stroke.
        const bool self = SerialRows() && ColumnPort(ACol) == RowPort(ARow);
        if (ColumnAbsent(ACol) || RowAbsent(ARow)) {
            DrawAbsentCell(Canvas, Rect);
        } else if (self) {
            // One stroke across: a port and itself (never linked), unlike the close hatching of a
            // missing card.
            Canvas.setPen(QPen(colours.absentHatch, 1));
            Canvas.drawLine(Rect.bottomLeft(), Rect.topRight());
        } else if (IsRouted(ACol, ARow))
            Canvas.fillRect(Rect, colours.routed);
        const TPortKey key(fLevel, ColumnPort(ACol));
        const QString source = RowPort(ARow);
        // The stage lookup is skipped while nothing is staged.
        const bool staged = fSession.Stage().Count() > 0 && fSession.Stage().IsStaged(key, source);
        const auto waiting = fSession.Requests().Pending().constFind(key);
        const bool pending = waiting != fSession.Requests().Pending().cend() && waiting->input == source;
        // A refusal is marked only when the crosspoint is neither staged nor pending, so the newer
        // state wins.
        DrawRequestMarks(Canvas, Rect, staged, pending, !staged && !pending && RefusedAt(ACol, ARow));
    }
    // The crosshair is drawn last so it lies over every other mark.
    fPointer.DrawCrosshair(Canvas, ACol, ARow, Rect, colours.crosshair);
}

// ------------------------------------------------------------------ pointer

void TLevelMatrix::MouseMove(int X, int Y) {
    fPointer.Move(QPoint(X, Y));
}

void TLevelMatrix::MouseLeave() {
    fPointer.Leave();
}

QString TLevelMatrix::ToolTipAt(const QPoint& pos) {
    int col = -1, row = -1;
    fGrid.MouseToCell(pos, col, row);
    if (!fHub.IsConnected())
        return QString();
    // A row heading has a tip only when its row's card is absent.
    if (col == 0 && row >= 1 && row <= RowCount())
        return RowAbsent(row) ? QStringLiteral("%1: %2").arg(RowLabel(row), AbsentText()) : QString();
    if (col < 1 || col > ColumnCount())
        return QString();
    const QString name = ColumnLabel(col);
    if (row == 0) {
        const THubLevelPort* port = ColumnRecord(col);
        QStringList lines;
        if (ColumnAbsent(col))
            lines << QStringLiteral("%1: %2").arg(name, AbsentText());
        if (port && port->lock == TVideoHubIOLock::vhlOwned)
            lines << QStringLiteral("%1 is locked by this panel").arg(name);
        if (port && port->lock == TVideoHubIOLock::vhlLocked)
            lines << QStringLiteral("%1 is locked by another client").arg(name);
        if (port && fSession.Protected().IsProtected(TPortKey(fLevel, port->number)))
            lines << QStringLiteral("%1 is on air (protected)").arg(name);
        if (port && fLevel == TPortLevel::plSerial && port->direction != TSerialDirection::sdUnknown)
            lines << QStringLiteral("Direction: %1").arg(SerialDirectionWord(port->direction));
        if (port) {
            const QString sources = fSession.History().SourcesToolTip(TPortKey(fLevel, port->number));
            if (!sources.isEmpty())
                lines << QStringLiteral("Latest sources:") << sources;
        }
        // An empty join, when no line applies, means no tooltip.
        return lines.join(u'\n');
    }
    if (row < 1 || row > RowCount())
        return QString();
    if (ColumnAbsent(col) || RowAbsent(row))
        return AbsentText();
    if (SerialRows() && ColumnPort(col) == RowPort(row))
        return QStringLiteral("A serial port is not linked to itself");
    const TPortKey key(fLevel, ColumnPort(col));
    const QString what = QStringLiteral("%1 to %2").arg(RowLabel(row), name);
    // The order of checks decides which state the tip reports: staged, then pending, then refused,
    // then linked.
    if (fSession.Stage().IsStaged(key, RowPort(row)))
        return what + QStringLiteral(": staged; Enter takes it, Escape clears");
    const auto pending = fSession.Requests().Pending().constFind(key);
    if (pending != fSession.Requests().Pending().cend() && pending->input == RowPort(row))
        return what + (fSession.Requests().WaitingForLink(key)
                           ? QStringLiteral(": waiting for the link to the hub; sent when it is back")
                           : QStringLiteral(": waiting for the hub to confirm"));
    if (const TRouteOutcome* outcome = RefusedAt(col, row))
        return what + (*outcome == TRouteOutcome::rroRefused ? QStringLiteral(": refused by the hub")
                                                             : QStringLiteral(": not confirmed by the hub"));
    if (SerialRows() && IsRouted(col, row))
        return QStringLiteral("%1 is linked to %2; a click unlinks them").arg(name, RowLabel(row));
    return QString();
}

void TLevelMatrix::MouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, Qt::MouseButtons Held, int X,
                           int Y) {
    int col = -1, row = -1;
    fGrid.MouseToCell(QPoint(X, Y), col, row);
    const bool shiftClick = IsShiftClickOf(Shift, Held);
    if (!fHub.IsConnected())
        return;
    if (col >= 1 && row >= 1) {
        // A plain click routes only when the window supplies PlainClickRoutes and it returns true;
        // otherwise Shift alone is needed.
        const bool plainAllowed = PlainClickRoutes && PlainClickRoutes();
        if ((shiftClick || plainAllowed) && col <= ColumnCount() && row <= RowCount())
            Route(col, row);
    } else if (col >= 1 && row == 0 && Button == Qt::RightButton && !(Shift & Qt::ShiftModifier)) {
        if (col <= ColumnCount())
            LockMenu(col, X, Y);
    } else if (col == 0 && row >= 1 && shiftClick && row <= RowCount()) {
        Rename(false, row);
    } else if (col >= 1 && row == 0 && shiftClick && col <= ColumnCount()) {
        Rename(true, col);
    }
}

// The hub would answer ACK to a route onto a port another client has locked and ignore it, and a
// port without a card cannot carry one: such a click sends nothing and says why.
void TLevelMatrix::Route(int col, int row) {
    const THubLevelPort* port = ColumnRecord(col);
    if (!port)
        return;
    const QString name = ColumnLabel(col);
    if (ColumnAbsent(col) || RowAbsent(row)) {
        emit Notice(QStringLiteral("%1: %2; nothing sent")
                        .arg(ColumnAbsent(col) ? name : RowLabel(row), AbsentText()));
        return;
    }
    const QString source = RowPort(row);
    if (SerialRows() && source == port->number)
        return; // a port is not linked to itself
    if (port->lock == TVideoHubIOLock::vhlLocked) {
        emit Notice(QStringLiteral("%1 is locked by another client").arg(name));
        return;
    }
    // A click on a serial port's current link unlinks it.
    const QString value = SerialRows() && port->route == source ? SerialNotLinked.toString() : source;
    const TPortKey key(fLevel, port->number);
    // A ChooseRoute hook, when set, receives the route in place of the session.
    if (ChooseRoute)
        ChooseRoute(key, value);
    else
        fSession.ChooseRoute(key, value);
}

void TLevelMatrix::Rename(bool column, int index) {
    // Checked before any dialog opens, so nothing is asked for a label the hub cannot take.
    if (column && fLevel == TPortLevel::plProcessing) {
        emit Notice(QStringLiteral("Processing units have no labels on the hub"));
        return;
    }
    const QString current = column ? ColumnLabel(index) : RowLabel(index);
    // The dialog names a level port word for columns and serial rows, and "input" for video input
    // rows.
    const QString what = column || SerialRows() ? PortLevelPortWord(column ? fLevel : TPortLevel::plSerial)
                                                : QStringLiteral("input");
    const QString name = Dialogs().InputBox(fDialogParent, QStringLiteral("Rename %1").arg(what),
                                            QStringLiteral("Enter new name"), current);
    // An unchanged name sends nothing.
    if (name == current)
        return;
    // Level ports are renamed through SetLabel with their level; video inputs go through SetLabels
    // with the input kind.
    if (column)
        fSession.SetLabel(TPortKey(fLevel, ColumnPort(index)), name);
    else if (SerialRows())
        fSession.SetLabel(TPortKey(TPortLevel::plSerial, RowPort(index)), name);
    else
        fSession.SetLabels(TVideoHubIOKind::vhkInput, {{RowPort(index), name}});
}

void TLevelMatrix::LockMenu(int col, int X, int Y) {
    const THubLevelPort* port = ColumnRecord(col);
    if (!port)
        return;
    const QString name = ColumnLabel(col);
    const QString number = port->number;
    QString item;
    // Lock is the default; the switch turns it into unlock for this panel's own lock and into
    // force unlock for another client's.
    TVideoHubIOLockOperation op = TVideoHubIOLockOperation::vhloLock;
    switch (port->lock) {
    case TVideoHubIOLock::vhlUnlocked:
        item = QStringLiteral("Lock %1").arg(PortLevelPortWord(fLevel));
        break;
    case TVideoHubIOLock::vhlOwned:
        item = QStringLiteral("Unlock %1").arg(PortLevelPortWord(fLevel));
        op = TVideoHubIOLockOperation::vhloUnlock;
        break;
    case TVideoHubIOLock::vhlLocked:
        item = QStringLiteral("Force unlock…");
        op = TVideoHubIOLockOperation::vhloForceUnlock;
        break;
    }
    const TPortKey key(fLevel, number);
    const bool isProtected = fSession.Protected().IsProtected(key);
    const QStringList items{item, isProtected
                                      ? QStringLiteral("Stop protecting %1").arg(PortLevelPortWord(fLevel))
                                      : QStringLiteral("Protect %1").arg(PortLevelPortWord(fLevel))};
    const QPoint global = fGrid.viewport()->mapToGlobal(QPoint(X, Y));
    // Result 0 is the lock item and 1 the protect item; any other result does nothing.
    const int chosen = Dialogs().ChooseFromMenu(fDialogParent, global, items);
    if (chosen == 1) {
        // Protection toggles without confirmation, whatever the lock state.
        fSession.Protected().SetProtected(key, !isProtected);
        return;
    }
    if (chosen != 0)
        return;
    // Only forcing another client's lock asks first.
    if (op == TVideoHubIOLockOperation::vhloForceUnlock &&
        !Dialogs().Confirm(fDialogParent, QStringLiteral("Force unlock"),
                           QStringLiteral("%1 is locked by another client. Force its lock open?").arg(name)))
        return;
    fSession.SetLock(TPortKey(fLevel, number), op);
}

// ------------------------------------------------------------------ repaint

void TLevelMatrix::FindChanged() {
    // Find marks sit only in the heading row and heading column.
    fGrid.InvalidateRow(0);
    fGrid.InvalidateCol(0);
}

void TLevelMatrix::SetActive(bool active) {
    if (active == fActive)
        return;
    fActive = active;
    // Turning the matrix on or off makes the next UpdatePaint repaint the whole grid.
    fRepaintAll = true;
}

void TLevelMatrix::HubChanged(const THubChanges& changes) {
    // Whatever was refused on a port, the port has moved since.
    if (!fRefused.IsEmpty())
        for (const THubChange& change : changes)
            if (change.kind == THubChangeKind::hckRoute && change.level != TPortLevel::plVideo)
                ForgetRefused(TPortKey(change.level, change.key));
    // While inactive or already due for a full repaint, cell repaints are pointless, but a change
    // in the ports must still invalidate the index.
    if (fRepaintAll || !fActive) {
        // Not on screen (or repainted whole anyway): only what shapes the index matters.
        for (const THubChange& change : changes)
            if (change.kind == THubChangeKind::hckPortAdded ||
                change.kind == THubChangeKind::hckPortRemoved ||
                change.kind == THubChangeKind::hckPortStatus ||
                change.kind == THubChangeKind::hckDeviceCleared) {
                fIndexValid = false;
                fRepaintAll = true;
                break;
            }
        return;
    }
    for (const THubChange& change : changes) {
        switch (change.kind) {
        case THubChangeKind::hckPortAdded:
        case THubChangeKind::hckPortRemoved:
        case THubChangeKind::hckPortStatus:
        case THubChangeKind::hckDeviceCleared:
            // Columns or rows come, go or change their look (a card plugged in or pulled).
            fIndexValid = false;
            fRepaintAll = true;
            // Return at once, because the full repaint covers the rest of the batch.
            return;
        case THubChangeKind::hckInputLabel:
            // Input labels arrive as video changes and appear only as row headings while the rows
            // are inputs.
            if (!SerialRows() && change.level == TPortLevel::plVideo)
                fGrid.InvalidateCell(0, RowOf(change.key));
            break;
        case THubChangeKind::hckOutputLabel:
        case THubChangeKind::hckLock:
        case THubChangeKind::hckSerialDirection:
            if (change.level == fLevel)
                fGrid.InvalidateCell(ColumnOf(change.key), 0);
            // On the serial level the serial ports are also the rows, so an output label change
            // repaints the row heading too.
            if (SerialRows() && change.level == TPortLevel::plSerial &&
                change.kind == THubChangeKind::hckOutputLabel)
                fGrid.InvalidateCell(0, RowOf(change.key));
            break;
        case THubChangeKind::hckRoute:
            if (change.level == fLevel) {
                const int col = ColumnOf(change.key);
                // Both the old and the new source rows repaint: the route left one and reached the
                // other.
                fGrid.InvalidateCell(col, RowOf(change.before));
                fGrid.InvalidateCell(col, RowOf(change.after));
            }
            break;
        default:
            break;
        }
    }
}

void TLevelMatrix::UpdatePaint() {
    fPointer.Follow();
    const bool connected = fHub.IsConnected();
    const int colCount = fGrid.ColCount();
    const int rowCount = fGrid.RowCount();
    // Full repaint when flagged, or when the connection or the grid size changed since the last
    // paint; otherwise only the cells the pointer crossed.
    if (fRepaintAll || connected != fPaintedConnected || colCount != fPaintedCols ||
        rowCount != fPaintedRows) {
        fGrid.InvalidateGrid();
    } else {
        fPointer.InvalidateMoved(connected);
    }
    // These are remembered so the next call can tell what changed.
    fRepaintAll = false;
    fPaintedConnected = connected;
    fPaintedCols = colCount;
    fPaintedRows = rowCount;
    fPointer.Painted();
}
