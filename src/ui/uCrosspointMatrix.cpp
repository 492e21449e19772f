/*
 * Paints and handles the mouse for the video-level crosspoint grid: row 0 holds the output
 * headings, column 0 the input headings, and every other cell is the crosspoint of output col and
 * input row. It listens to the hub, the route requests, the take stage, the theme and the
 * protected outputs, and turns each change into the smallest repaint it can find through an index
 * from port numbers to columns and rows. UpdatePaint, run on each tick, rebuilds that index when
 * the hub's ID moves and repaints the whole grid when something global changed; ListsChanged and
 * SetShown ask for that. DrawCell asks each cell's state (staged, pending, refused) as it paints,
 * so only invalidation makes a mark appear or go. Clicks route, rename or open the lock menu,
 * mostly through the session.
 */
#include "ui/uCrosspointMatrix.h"

#include "control/uHubSession.h"

#include "control/uHistory.h"
#include "control/uPortIndex.h"
#include "control/uPortFinder.h"
#include "control/uProtected.h"
#include "control/uRouteRequests.h"
#include "control/uTakeStage.h"
#include "ui/uDialogs.h"
#include "ui/uDrawGrid.h"
#include "ui/uMatrixMarks.h"
#include "ui/uTheme.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <optional>

// Takes the session's requests, stage, finder, history and protected outputs as pointers; hoverCol
// and hoverRow are shared with the pointer helper that draws the crosshair.
TCrosspointMatrix::TCrosspointMatrix(TDrawGrid& grid, THubSession& session, const TVideoPortList& inputs,
                                     const TVideoPortList& outputs, int& hoverCol, int& hoverRow,
                                     QWidget* dialogParent)
    : fGrid(grid), fSession(session), fHub(session.Hub()), fInputs(inputs), fOutputs(outputs),
      fPointer(grid, hoverCol, hoverRow), fDialogParent(dialogParent), fRequests(&session.Requests()),
      fStage(&session.Stage()), fFinder(&session.Finder()), fHistory(&session.History()),
      fProtected(&session.Protected()) {
    // HubChanged turns each batch of hub changes into cell, column or heading invalidations.
    connect(&fHub, &TVideoHub::Changed, this, &TCrosspointMatrix::HubChanged);
    // This matrix shows the video level.
    connect(fRequests, &TRouteRequests::Requested, this,
            [this](const TPortKey& output, const QString& input) {
                if (output.level != TPortLevel::plVideo)
                    return;
                // A new request replaces any refusal shown on that output; forgetting it repaints
                // the old refused crosspoint.
                ForgetRefused(output.number);
                // Repaints the new input's crosspoints in the output's columns so the pending mark
                // shows.
                InvalidatePending(output.number, input);
            });
    connect(fRequests, &TRouteRequests::Settled, this,
            [this](const TPortKey& output, const QString& input, TRouteOutcome outcome) {
                if (output.level == TPortLevel::plVideo)
                    Settled(output.number, input, outcome);
            });
    // A staged route may sit in any row, so the whole column of each output is repainted.
    connect(fStage, &TTakeStage::StagedChanged, this, &TCrosspointMatrix::InvalidateColumnsOf);
    connect(&TTheme::Current(), &TTheme::Changed, this, &TCrosspointMatrix::ThemeChanged);
    // Set once here because ThemeChanged only runs on later theme changes.
    fGrid.SetGridLineColor(TTheme::Current().Colours().gridLine);
    // Marks set or loaded for another hub, warnings raised or ended: the headings repaint.
    connect(fProtected, &TProtectedOutputs::ProtectedChanged, this, [this] { fGrid.InvalidateRow(0); });
    connect(fProtected, &TProtectedOutputs::WarningsChanged, this, [this] { fGrid.InvalidateRow(0); });
    // Warned only repaints the warned outputs' headings, where the flash is drawn.
    connect(fProtected, &TProtectedOutputs::Warned, this, [this] { InvalidateWarnedHeadings(); });
}

void TCrosspointMatrix::ThemeChanged() {
    fGrid.SetGridLineColor(TTheme::Current().Colours().gridLine);
    // Makes HubChanged skip its per-cell work and UpdatePaint repaint everything on its next run.
    fRepaintAll = true;
    fGrid.InvalidateGrid(); // now, not at the next tick: the operator sees the new theme at once
}

// fRefused.Settled may replace an earlier refusal on this output and return its input; that
// crosspoint repaints too, so the old mark goes while the new outcome is drawn.
void TCrosspointMatrix::Settled(const QString& output, const QString& input, TRouteOutcome outcome) {
    if (const std::optional<QString> replaced = fRefused.Settled(TPortKey::Video(output), input, outcome))
        InvalidatePending(output, *replaced);
    InvalidatePending(output, input);
}

void TCrosspointMatrix::ForgetRefused(const QString& output) {
    if (const std::optional<QString> input = fRefused.Forget(TPortKey::Video(output)))
        InvalidatePending(output, *input);
}

// Returns the outcome only when the refusal kept for the column's output names this row's input,
// compared by ID under the hub's ID; row must be 1 to the input count, as fInputs[row - 1] is not
// checked here.
const TRouteOutcome* TCrosspointMatrix::RefusedAt(int col, int row) const {
    if (fRefused.IsEmpty())
        return nullptr;
    const TVideoHubIO* output = OutputRecord(col);
    const TRefusedRoutes::TRefusal* refusal = output ? fRefused.Find(TPortKey::Video(output->id)) : nullptr;
    if (!refusal ||
        !TVideoHubIO::IDEquals(fInputs[row - 1]->ID(), fHub.ID(), refusal->source, TVideoHubIOKind::vhkInput))
        return nullptr;
    return &refusal->outcome;
}

// Alternates each half period: with a half period of 500 ms, a clock at 1250 ms gives 1250 / 500 =
// 2, even, so on; at 1600 ms it gives 3, so off.
bool TCrosspointMatrix::FlashOn() const {
    return (SteadyClock()() / FlashHalfPeriodMs) % 2 == 0;
}

// Milliseconds to the next flash toggle, asked only while a warning exists on a connected hub:
// with a 500 ms half period at 1250 ms that is 500 - 250 = 250.
qint64 TCrosspointMatrix::NextDueMs() const {
    if (!fProtected || !fHub.IsConnected() || fProtected->Warnings().isEmpty())
        return NoDue;
    return FlashHalfPeriodMs - SteadyClock()() % FlashHalfPeriodMs;
}

void TCrosspointMatrix::InvalidateWarnedHeadings() {
    // OutputColumns reads the index, so nothing is invalidated before it is built; UpdatePaint
    // repaints all after a rebuild anyway.
    if (!fProtected || !fIndexValid)
        return;
    for (const TProtectedWarning& w : fProtected->Warnings())
        if (w.output.level == TPortLevel::plVideo)
            for (int col : OutputColumns(w.output.number))
                fGrid.InvalidateCell(col, 0);
}

void TCrosspointMatrix::InvalidateColumnsOf(const QList<TPortKey>& outputs) {
    if (!fIndexValid)
        return;
    for (const TPortKey& output : outputs)
        if (output.level == TPortLevel::plVideo)
            for (int col : OutputColumns(output.number))
                fGrid.InvalidateCol(col);
}

// Find marks are only drawn on headings, so row 0 and column 0 are all that need repainting.
void TCrosspointMatrix::FindChanged() {
    fGrid.InvalidateRow(0);
    fGrid.InvalidateCol(0);
}

// A staged cell is the crosspoint of the staged input in the output's column; row must be within
// the inputs.
bool TCrosspointMatrix::IsStagedCell(int col, int row) const {
    if (!fStage || fStage->Count() == 0)
        return false;
    const TVideoHubIO* output = OutputRecord(col);
    if (!output)
        return false;
    const QString staged = fStage->StagedInput(output->id);
    return !staged.isEmpty() &&
           TVideoHubIO::IDEquals(fInputs[row - 1]->ID(), fHub.ID(), staged, TVideoHubIOKind::vhkInput);
}

// A heading that matches the find field: tinted, with a frame; the current match has a heavier one.
void TCrosspointMatrix::DrawFindMark(QPainter& Canvas, const QRect& cell, int col, int row) const {
    if (!fFinder || fFinder->Count() == 0)
        return;
    const bool isColumn = row == 0;
    // Zero-based port index on the heading's axis: column 3 is output index 2.
    const int index = isColumn ? col - 1 : row - 1;
    if (isColumn ? !fFinder->IsColumnMatch(index) : !fFinder->IsRowMatch(index))
        return;
    const std::optional<TFinderHit> current = fFinder->Current();
    const bool isCurrent = current && current->index == index &&
                           current->axis == (isColumn ? TFinderAxis::fkColumn : TFinderAxis::fkRow);
    const TThemeColours& colours = TTheme::Current().Colours();
    Canvas.fillRect(cell, colours.findTint);
    Canvas.setPen(QPen(colours.findOutline, isCurrent ? 3 : 1));
    Canvas.setBrush(Qt::NoBrush);
    // The 3-pixel pen is inset by one so the heavier frame stays inside the cell.
    Canvas.drawRect(isCurrent ? cell.adjusted(1, 1, -2, -2) : cell.adjusted(0, 0, -1, -1));
}

// Null for columns outside the outputs and for ports not backed by a hub record.
const TVideoHubIO* TCrosspointMatrix::OutputRecord(int col) const {
    if (col < 1 || col > int(fOutputs.size()))
        return nullptr;
    const auto* port = dynamic_cast<const TVideoPortVideoHubPhy*>(fOutputs[col - 1].get());
    return port ? port->Record() : nullptr;
}

// Only a port with a record whose status is hpsNone counts as absent; a port without a record
// never does.
bool TCrosspointMatrix::OutputAbsent(int col) const {
    const TVideoHubIO* record = OutputRecord(col);
    return record && record->status == THubPortStatus::hpsNone;
}

bool TCrosspointMatrix::InputAbsent(int row) const {
    const TVideoHubIO* record = InputRecord(row);
    return record && record->status == THubPortStatus::hpsNone;
}

const TVideoHubIO* TCrosspointMatrix::InputRecord(int row) const {
    if (row < 1 || row > int(fInputs.size()))
        return nullptr;
    const auto* port = dynamic_cast<const TVideoPortVideoHubPhy*>(fInputs[row - 1].get());
    return port ? port->Record() : nullptr;
}

// A route this panel asked for and the hub has not confirmed: the crosspoint of the pending input
// in the output's column.
bool TCrosspointMatrix::IsPendingCell(int col, int row) const {
    if (!fRequests || fRequests->Pending().isEmpty())
        return false;
    const TVideoHubIO* output = OutputRecord(col);
    if (!output)
        return false;
    const auto it = fRequests->Pending().constFind(TPortKey::Video(output->id));
    if (it == fRequests->Pending().cend())
        return false;
    return TVideoHubIO::IDEquals(fInputs[row - 1]->ID(), fHub.ID(), it->input, TVideoHubIOKind::vhkInput);
}

// Does nothing until the index is built; the rebuild that follows repaints the whole grid.
void TCrosspointMatrix::InvalidatePending(const QString& output, const QString& input) {
    if (!fIndexValid)
        return;
    for (int col : OutputColumns(output))
        InvalidateRouteCells(col, input);
}

// ------------------------------------------------------------------ painting

void TCrosspointMatrix::DrawCell(QPainter& Canvas, int ACol, int ARow, const QRect& Rect) {
    // The plaid index is 0 to 2 by the parity of column and row: column 3, row 4 gives 1 + 0 = 1.
    const TThemeColours& colours = TTheme::Current().Colours();
    const QColor& background = colours.plaid[(ACol % 2) + (ARow % 2)];
    Canvas.fillRect(Rect, background);
    // Disconnected, only the plaid is drawn: no headings, no routes and no crosshair.
    if (!fHub.IsConnected())
        return;
    if (ACol == 0 && ARow == 0) {
        Canvas.fillRect(Rect, colours.corner);
    } else if (ACol == 0) {
        if (ARow <= int(fInputs.size())) {
            if (InputAbsent(ARow))
                DrawAbsentCell(Canvas, Rect);
            DrawFindMark(Canvas, Rect, ACol, ARow);
            Canvas.setFont(fGrid.font());
            Canvas.setPen(colours.headingText);
            DrawAngledText(Canvas, Rect, 0, fInputs[ARow - 1]->xLabel());
        }
    } else if (ARow == 0) {
        if (ACol <= int(fOutputs.size())) {
            const TVideoHubIO* record = OutputRecord(ACol);
            const TVideoHubIOLock lock = record ? record->lock : TVideoHubIOLock::vhlUnlocked;
            QRect labelRect = Rect;
            if (OutputAbsent(ACol))
                DrawAbsentCell(Canvas, Rect);
            DrawFindMark(Canvas, Rect, ACol, ARow);
            // The lock tint is filled after the absent and find marks, so it lies over them.
            if (lock != TVideoHubIOLock::vhlUnlocked) {
                Canvas.fillRect(Rect,
                                lock == TVideoHubIOLock::vhlOwned ? colours.ownedTint : colours.lockedTint);
                ::DrawLockMark(Canvas, Rect, lock);
                // The label is cut shorter for the padlock (which scales with the zoom).
                labelRect.setBottom(Rect.bottom() - LockMarkHeight * Rect.width() / 18);
            }
            if (record && fProtected && fProtected->IsProtected(record->id)) {
                if (fProtected->IsWarning(record->id) && FlashOn())
                    Canvas.fillRect(Rect, colours.warningFlash);
                ::DrawOnAirMark(Canvas, Rect, OnAirMarkHeight);
                // The on-air mark takes the top of the cell, so the label starts below it.
                labelRect.setTop(Rect.top() + OnAirMarkHeight * Rect.width() / 18);
            }
            // An unknown take mode draws no mark; the mark is placed below the on-air mark when
            // both are shown, as it starts from labelRect's top.
            if (record && record->takeMode.value_or(false)) {
                ::DrawTakeModeMark(Canvas, labelRect, TakeModeMarkHeight);
                labelRect.setTop(labelRect.top() + TakeModeMarkHeight * Rect.width() / 18);
            }
            Canvas.setFont(fGrid.font());
            Canvas.setPen(colours.headingText);
            DrawAngledText(Canvas, labelRect, -90, fOutputs[ACol - 1]->xLabel());
        }
    } else if (ACol <= int(fOutputs.size()) && ARow <= int(fInputs.size())) {
        const TVideoPort& output = *fOutputs[ACol - 1];
        const TVideoPort& input = *fInputs[ARow - 1];
        // Either side reporting the route is enough to paint it routed.
        const bool routed = output.HasRoute(input.ID()) || input.IsRouted(output.ID());
        if (OutputAbsent(ACol) || InputAbsent(ARow))
            DrawAbsentCell(Canvas, Rect);
        else
            Canvas.fillRect(Rect, routed ? colours.routed : background);
        const bool staged = IsStagedCell(ACol, ARow);
        const bool pending = IsPendingCell(ACol, ARow);
        // Staged wins over pending, and a refusal is drawn only when neither is, so a cell carries
        // one request mark.
        DrawRequestMarks(Canvas, Rect, staged, pending, !staged && !pending && RefusedAt(ACol, ARow));
    }
    // The crosshair is drawn last, over everything else in the cell.
    fPointer.DrawCrosshair(Canvas, ACol, ARow, Rect, colours.crosshair);
}

// ------------------------------------------------------------------ pointer

void TCrosspointMatrix::MouseMove(int X, int Y) {
    fPointer.Move(QPoint(X, Y));
}

void TCrosspointMatrix::MouseLeave() {
    fPointer.Leave();
}

QString TCrosspointMatrix::ToolTipAt(const QPoint& pos) const {
    int col = -1, row = -1;
    fGrid.MouseToCell(pos, col, row);
    // Checked before the output range test because column 0 is not an output.
    if (fHub.IsConnected() && col == 0 && row >= 1 && row <= int(fInputs.size()) && InputAbsent(row))
        return QStringLiteral("%1: No card fitted").arg(fInputs[row - 1]->xLabel());
    if (!fHub.IsConnected() || col < 1 || col > int(fOutputs.size()))
        return QString();
    // An absent port on either side answers before any route state.
    if (row >= 1 && row <= int(fInputs.size()) && (OutputAbsent(col) || InputAbsent(row)))
        return QStringLiteral("No card fitted");
    const QString output = fOutputs[col - 1]->xLabel();
    // An output heading's tooltip joins one line per applying fact; none gives an empty string and
    // so no tooltip.
    if (row == 0) {
        const TVideoHubIO* record = OutputRecord(col);
        QStringList lines;
        if (OutputAbsent(col))
            lines << QStringLiteral("%1: No card fitted").arg(output);
        if (record && record->takeMode)
            lines << (*record->takeMode ? QStringLiteral("The hub's take mode is on for %1").arg(output)
                                        : QStringLiteral("The hub's take mode is off for %1").arg(output));
        if (record && fProtected && fProtected->IsProtected(record->id))
            lines << QStringLiteral("%1 is on air (protected)").arg(output);
        if (record && record->lock == TVideoHubIOLock::vhlOwned)
            lines << QStringLiteral("%1 is locked by this panel").arg(output);
        if (record && record->lock == TVideoHubIOLock::vhlLocked)
            lines << QStringLiteral("%1 is locked by another client").arg(output);
        if (record && fHistory) {
            const QString sources = fHistory->SourcesToolTip(record->id);
            if (!sources.isEmpty())
                lines << QStringLiteral("Latest sources:") << sources;
        }
        return lines.join(u'\n');
    }
    if (row >= 1 && row <= int(fInputs.size()) && IsStagedCell(col, row))
        return QStringLiteral("%1 to %2: staged; Enter takes it, Escape clears")
            .arg(fInputs[row - 1]->xLabel(), output);
    if (row >= 1 && row <= int(fInputs.size()) && IsPendingCell(col, row)) {
        const TVideoHubIO* record = OutputRecord(col);
        // "Waiting for the link" is only shown when the request waits for the link and the hub is
        // down or holding commands; otherwise it waits for confirmation.
        if (record && fRequests->WaitingForLink(TPortKey::Video(record->id)) &&
            (!fHub.IsConnected() || fHub.HoldingCommands()))
            return QStringLiteral("%1 to %2: waiting for the link to the hub; sent when it is back")
                .arg(fInputs[row - 1]->xLabel(), output);
        return QStringLiteral("%1 to %2: waiting for the hub to confirm")
            .arg(fInputs[row - 1]->xLabel(), output);
    }
    if (row >= 1 && row <= int(fInputs.size()))
        if (const TRouteOutcome* outcome = RefusedAt(col, row))
            return (*outcome == TRouteOutcome::rroRefused
                        ? QStringLiteral("%1 to %2: refused by the hub")
                        : QStringLiteral("%1 to %2: not confirmed by the hub"))
                .arg(fInputs[row - 1]->xLabel(), output);
    return QString();
}

// True only for Shift with none of Control, Alt and Meta and no mouse button held: Shift+Control
// gives false.
bool TCrosspointMatrix::IsShiftClick(Qt::KeyboardModifiers Shift, Qt::MouseButtons Held) {
    // Meta counts as a key held with Shift: on macOS it is the Control key.
    const Qt::KeyboardModifiers keys =
        Shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return keys == Qt::ShiftModifier && Held == Qt::NoButton;
}

// The hub would answer ACK to a route onto an output another client has locked and ignore it: a
// failure reported as success. Such a click sends nothing and says why.
void TCrosspointMatrix::RouteClicked(int col, int row) {
    // Called from MouseUp with col and row inside the outputs and inputs.
    TVideoPort& output = *fOutputs[col - 1];
    if (OutputAbsent(col) || InputAbsent(row)) {
        emit Notice(QStringLiteral("%1: No card fitted; nothing sent")
                        .arg(OutputAbsent(col) ? output.xLabel() : fInputs[row - 1]->xLabel()));
        return;
    }
    const auto* hubPort = dynamic_cast<const TVideoPortVideoHubPhy*>(&output);
    // Only a lock held by another client stops the click; an output this panel owns still routes.
    if (hubPort && hubPort->Record() && hubPort->Record()->lock == TVideoHubIOLock::vhlLocked) {
        emit Notice(QStringLiteral("Output %1 is locked by another client").arg(output.xLabel()));
        return;
    }
    if (hubPort) {
        // Staged in take mode, sent otherwise (the session's choice).
        const TVideoHubIO* input = hubPort->InputForRoute(fInputs[row - 1]->ID());
        if (input && hubPort->Record()) {
            // The ChooseRoute hook, when set, takes the choice instead of the session.
            if (ChooseRoute)
                ChooseRoute(hubPort->Record()->id, input->id);
            else
                fSession.ChooseRoute(hubPort->Record()->id, input->id);
        }
        return;
    }
    // Ports not backed by a hub record route through the port model directly.
    output.SetRoute(fInputs[row - 1]->ID());
}

void TCrosspointMatrix::LockMenu(int col, int X, int Y) {
    // Ports without a hub record have no lock, so no menu opens.
    const auto* port = dynamic_cast<const TVideoPortVideoHubPhy*>(fOutputs[col - 1].get());
    TVideoHubIO* record = port ? port->Record() : nullptr;
    if (!record)
        return;
    const QString name = port->xLabel();
    QString item;
    TVideoHubIOLockOperation op = TVideoHubIOLockOperation::vhloLock;
    // The first item follows the lock state: lock when unlocked, unlock when owned, force unlock
    // when another client holds it.
    switch (record->lock) {
    case TVideoHubIOLock::vhlUnlocked:
        item = QStringLiteral("Lock output");
        break;
    case TVideoHubIOLock::vhlOwned:
        item = QStringLiteral("Unlock output");
        op = TVideoHubIOLockOperation::vhloUnlock;
        break;
    case TVideoHubIOLock::vhlLocked:
        item = QStringLiteral("Force unlock…");
        op = TVideoHubIOLockOperation::vhloForceUnlock;
        break;
    }
    QStringList items{item};
    const bool isProtected = fProtected && fProtected->IsProtected(record->id);
    // The protect item exists only when ProtectChosen is set, so a choice of 1 implies the hook
    // exists.
    if (ProtectChosen)
        items << (isProtected ? QStringLiteral("Stop protecting output") : QStringLiteral("Protect output"));
    const QPoint global = fGrid.viewport()->mapToGlobal(QPoint(X, Y));
    const int chosen = Dialogs().ChooseFromMenu(fDialogParent, global, items);
    if (chosen == 1) {
        ProtectChosen(record->id, !isProtected);
        return;
    }
    // Any result other than 0 or 1 sends nothing.
    if (chosen != 0)
        return;
    // Forcing another client's lock open needs a confirmation; a decline sends nothing.
    if (op == TVideoHubIOLockOperation::vhloForceUnlock &&
        !Dialogs().Confirm(
            fDialogParent, QStringLiteral("Force unlock"),
            QStringLiteral("Output %1 is locked by another client. Force its lock open?").arg(name)))
        return;
    fSession.SetLock(record->id, op);
}

void TCrosspointMatrix::MouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, Qt::MouseButtons Held,
                                int X, int Y) {
    // A mouse-up dispatches by where it lands: crosspoints route, an output heading with the right
    // button opens the lock menu, and a Shift click on a heading renames its port.
    int col = -1, row = -1;
    fGrid.MouseToCell(QPoint(X, Y), col, row);
    const bool shiftClick = IsShiftClick(Shift, Held);
    const int inputs = int(fInputs.size());
    const int outputs = int(fOutputs.size());
    if (col >= 1 && row >= 1) {
        // A plain click routes only when the PlainClickRoutes hook exists and returns true; a
        // Shift click always may.
        const bool plainAllowed = PlainClickRoutes && PlainClickRoutes();
        if (fHub.IsConnected() && (shiftClick || plainAllowed) && col <= outputs && row <= inputs)
            RouteClicked(col, row);
    } else if (col >= 1 && row == 0 && Button == Qt::RightButton && !(Shift & Qt::ShiftModifier)) {
        if (fHub.IsConnected() && col <= outputs)
            LockMenu(col, X, Y);
    } else if (col == 0 && row >= 1) {
        if (shiftClick && row <= inputs) {
            TVideoPort* port = fInputs[row - 1].get();
            const QString name = Dialogs().InputBox(fDialogParent, QStringLiteral("Rename input port"),
                                                    QStringLiteral("Enter new name"), port->xLabel());
            // The text the input box returns is passed on as it is.
            Rename(*port, name);
        }
    } else if (col >= 1 && row == 0) {
        if (shiftClick && col <= outputs) {
            TVideoPort* port = fOutputs[col - 1].get();
            const QString name = Dialogs().InputBox(fDialogParent, QStringLiteral("Rename output port"),
                                                    QStringLiteral("Enter new name"), port->xLabel());
            Rename(*port, name);
        }
    }
}

// A port backed by a hub record is renamed through the session (so the history knows it as this
// panel's); any other port through the port model.
void TCrosspointMatrix::Rename(TVideoPort& port, const QString& name) {
    const auto* hubPort = dynamic_cast<const TVideoPortVideoHubPhy*>(&port);
    if (!hubPort || !hubPort->Record()) {
        port.SetxLabel(name);
        return;
    }
    const TVideoHubIO* record = hubPort->Record();
    // Hub-backed ports send a one-item label change of the record's kind.
    fSession.SetLabels(record->kind, {{record->id, name}});
}

// ------------------------------------------------------------------ repaint

void TCrosspointMatrix::SetShown(bool shown) {
    // Changing nothing keeps the planned partial repaints.
    if (shown == fShown)
        return;
    fShown = shown;
    fRepaintAll = true;
}

void TCrosspointMatrix::ListsChanged() {
    fRefused.Clear(); // another hub, or the same one again: its refusals are old news
    // The lists changed, so the index is rebuilt on the next UpdatePaint.
    fIndexValid = false;
    fRepaintAll = true;
}

// Rebuilds the maps from ports to grid positions; a port may show in several columns or rows, so
// each key maps to a list of 1-based positions.
void TCrosspointMatrix::RebuildIndex() {
    fInputRows.clear();
    fInputRowsByID.clear();
    // Route rows are cached from port IDs, which the rebuild may have changed.
    fRouteRows.clear();
    fOutputCols.clear();
    for (int i = 0; i < int(fInputs.size()); ++i) {
        // Every input is indexed by port ID, and hub-backed ones also by record.
        fInputRowsByID[fInputs[i]->ID()].append(i + 1);
        if (const auto* port = dynamic_cast<const TVideoPortVideoHubPhy*>(fInputs[i].get()))
            fInputRows[port->Record()].append(i + 1);
    }
    fOutputColsByNumber.clear();
    for (int o = 0; o < int(fOutputs.size()); ++o)
        if (const auto* port = dynamic_cast<const TVideoPortVideoHubPhy*>(fOutputs[o].get())) {
            // An output numbered "7" goes in slot 7 of the vector, grown to 8 if needed; outputs
            // without a small number are kept by record in a map.
            const int number = port->Record() ? SmallPortNumber(port->Record()->id) : -1;
            if (number < 0) {
                fOutputCols[port->Record()].append(o + 1);
                continue;
            }
            if (size_t(number) >= fOutputColsByNumber.size())
                fOutputColsByNumber.resize(size_t(number) + 1);
            fOutputColsByNumber[size_t(number)].append(o + 1);
        }
    // Remembering the hub's ID lets UpdatePaint and HubChanged see it move and rebuild.
    fIndexedHubID = fHub.ID();
    fIndexValid = true;
}

// The rows whose crosspoint a route to inputPortNumber makes green: the rows whose port ID is the
// route's ID, exactly as the output port's HasRoute compares them.
const QList<int>& TCrosspointMatrix::RouteRows(const QString& inputPortNumber) {
    // Static, so the reference returned for an unknown number stays valid.
    static const QList<int> none;
    // Rows are cached per input number; the cache is emptied on each rebuild.
    const auto known = fRouteRows.constFind(inputPortNumber);
    if (known != fRouteRows.cend())
        return *known;
    // The route's input number becomes the port ID the row ports carry, with the hub's ID and the
    // input kind.
    const auto rows = fInputRowsByID.constFind(
        TVideoHubIO::calculateID(fHub.ID(), inputPortNumber, TVideoHubIOKind::vhkInput));
    if (rows == fInputRowsByID.cend())
        return none; // not kept: a hub could report any number of numbers without a port
    return *fRouteRows.insert(inputPortNumber, *rows);
}

// Small numbers index the vector directly; any other number is found through the hub's output
// record.
const QList<int>& TCrosspointMatrix::OutputColumns(const QString& outputPortNumber) const {
    static const QList<int> none;
    const int number = SmallPortNumber(outputPortNumber);
    if (number >= 0)
        return size_t(number) < fOutputColsByNumber.size() ? fOutputColsByNumber[size_t(number)] : none;
    const auto cols = fOutputCols.constFind(fHub.Outputs().value(outputPortNumber));
    return cols == fOutputCols.cend() ? none : *cols;
}

void TCrosspointMatrix::InvalidateRouteCells(int col, const QString& inputPortNumber) {
    // Fetched once, then each route row is checked against it.
    const TDrawGrid::TInView rows = fGrid.RowsInView();
    for (int row : RouteRows(inputPortNumber))
        if (rows.Contains(row)) // most of a large hub's rows are out of view
            fGrid.InvalidateCell(col, row);
}

// Per-cell repaints need the index built for the current hub ID; otherwise the whole grid is
// repainted.
void TCrosspointMatrix::HubChanged(const THubChanges& changes) {
    // Whatever was refused on an output, the output has moved since.
    if (!fRefused.IsEmpty())
        for (const THubChange& change : changes)
            if (change.kind == THubChangeKind::hckRoute && change.level == TPortLevel::plVideo)
                ForgetRefused(change.key);
    if (fRepaintAll || !fHub.IsConnected() || !fShown)
        return; // the whole grid is painted anyway (or shows no port, or another level)
    if (!fIndexValid || fIndexedHubID != fHub.ID()) {
        // Every port ID and route ID moved with the hub's ID.
        fRepaintAll = true;
        fGrid.InvalidateGrid();
        return;
    }
    for (const THubChange& change : changes) {
        if (change.level != TPortLevel::plVideo)
            continue; // this matrix shows the video level
        switch (change.kind) {
        // The old and new inputs' crosspoints both repaint, so the green moves from one row to the
        // other.
        case THubChangeKind::hckRoute: {
            for (int col : OutputColumns(change.key)) {
                // Most of a large hub's columns are out of view: nothing of theirs to repaint.
                if (!fGrid.ColumnsInView().Contains(col))
                    continue;
                InvalidateRouteCells(col, change.before);
                InvalidateRouteCells(col, change.after);
            }
            break;
        }
        case THubChangeKind::hckOutputLabel:
        case THubChangeKind::hckLock:
        case THubChangeKind::hckTakeMode:
            for (int col : OutputColumns(change.key))
                fGrid.InvalidateCell(col, 0);
            break;
        case THubChangeKind::hckInputLabel:
            // Input labels are found by record, as input headings are kept by record, not by
            // number.
            for (int row : fInputRows.value(fHub.Inputs().value(change.key)))
                fGrid.InvalidateCell(0, row);
            break;
        case THubChangeKind::hckPortStatus: {
            // A card plugged in or pulled: the port's heading and its whole row or column.
            const bool input = change.portKind == TVideoHubIOKind::vhkInput;
            if (input)
                for (int row : fInputRows.value(fHub.Inputs().value(change.key)))
                    fGrid.InvalidateRow(row);
            else
                for (int col : OutputColumns(change.key))
                    fGrid.InvalidateCol(col);
            break;
        }
        case THubChangeKind::hckDeviceProperty:
        case THubChangeKind::hckPortAdded:
        case THubChangeKind::hckProtocolVersion:
        case THubChangeKind::hckDeviceCleared:
        case THubChangeKind::hckPortRemoved:
        case THubChangeKind::hckSerialDirection:
        case THubChangeKind::hckAlarm:
        case THubChangeKind::hckConfiguration:
        case THubChangeKind::hckDumpEnded:
            break; // not drawn in cells; an ID change is caught above on the next change or tick
        }
    }
}

// Runs on each tick: follows the pointer, rebuilds the index if needed, then repaints everything
// or only what moved.
void TCrosspointMatrix::UpdatePaint() {
    fPointer.Follow();
    const bool connected = fHub.IsConnected();
    const int colCount = fGrid.ColCount();
    const int rowCount = fGrid.RowCount();
    // Only a connected hub has IDs to index.
    if (connected && (!fIndexValid || fIndexedHubID != fHub.ID())) {
        // A valid index whose hub ID differs means every port ID changed, so everything repaints.
        if (fIndexValid)
            fRepaintAll = true; // the ID moved: every port ID with it
        RebuildIndex();
    }
    // A change of connection or grid size since the last paint repaints the whole grid too.
    if (fRepaintAll || connected != fPaintedConnected || colCount != fPaintedCols ||
        rowCount != fPaintedRows) {
        fGrid.InvalidateGrid();
    } else {
        // Otherwise only the crosshair's old and new cells repaint.
        fPointer.InvalidateMoved(connected);
    }
    // A warned protected output's heading flashes.
    if (fProtected && connected) {
        const bool flashOn = FlashOn();
        // Warned headings repaint only when the flash toggles, not on every tick.
        if (flashOn != fPaintedFlashOn)
            InvalidateWarnedHeadings();
        fPaintedFlashOn = flashOn;
    }
    // The painted state is recorded so the next run can compare against it.
    fRepaintAll = false;
    fPaintedConnected = connected;
    fPaintedCols = colCount;
    fPaintedRows = rowCount;
    fPointer.Painted();
}
