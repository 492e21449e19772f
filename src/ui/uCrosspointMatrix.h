#pragma once
// The crosspoint matrix: what each cell of the window's grid shows, what a click on it asks of the
// hub, and which cells must be painted again.
//
// It keeps no model of its own: cells are painted from the window's port lists through the port
// model, and clicks, renames and lock changes go to the hub through the session's one sending path
// (THubSession: it asks about protected outputs, records undo and the origin for the history). Its only state is the hovered cell (the
// window's two fields, which it writes) and what it last painted. Repaints follow the hub's change
// records: a route change repaints the output's old and new crosspoint, a label or lock change the
// port's heading cell. The whole visible grid is repainted only when the lists, the grid's size or
// the connection state change, or when the hub's ID changes (every port ID moves with it).
//
// Beyond the plain grid it shows what an operator must see at a glance, never by colour alone: an
// output's lock (a padlock in its heading, closed with a tick when this panel holds it, with a cross
// when another client does, and a tint), and a route this panel asked for that the hub has not
// confirmed yet (an outlined cell with a dot; the current route stays green until the hub moves
// it). A route the hub refused or did not confirm carries a cross until this panel asks for that
// output again, or the output's route changes. Tool tips say each in words. A right-click on an
// output heading offers to lock, unlock or force-unlock it; a click that would route onto an output
// another client has locked sends nothing and says so (Notice).
//
// Every colour comes from the theme (uTheme.h); a theme change repaints the whole grid at once.
//
// Protected ("on air") outputs carry a red mark at the top of their heading; while another client's
// change to one is being warned of, its heading flashes. The right-click menu also offers to protect
// an output or stop protecting it.
//
// Handlers throw nothing of their own; the window runs them in its guard.

#include "hub/uVideoHubProtocol.h"
#include "ports/uVideoPort.h"
#include "ui/uDrawGrid.h"
#include "ui/uMatrixPointer.h"
#include "ui/uRefusedRoutes.h"

class THubSession;

#include <QColor>
#include <QHash>
#include <QObject>
#include <QRect>
#include <cstdint>
#include <functional>
#include <vector>

class QPainter;
class QWidget;
class TTakeStage;
class TRouteRequests;
enum class TRouteOutcome : std::uint8_t;
class TPortFinder;
class THistory;
class TProtectedOutputs;

class TCrosspointMatrix : public QObject {
    Q_OBJECT
public:
    // grid, session, the lists and the hovered-cell fields belong to the window and outlive the
    // matrix. Pending routes, the stage (take mode), the history (an output heading's latest sources
    // in its tool tip), the protected outputs (an on-air mark, flashing while warned) and the finder
    // (matching headings highlighted) are the session's.
    TCrosspointMatrix(TDrawGrid& grid, THubSession& session, const TVideoPortList& inputs,
                      const TVideoPortList& outputs, int& hoverCol, int& hoverRow, QWidget* dialogParent);

    // Whether a plain click may route (the window's "Require shift-click" check box is cleared).
    std::function<bool()> PlainClickRoutes;
    // A route the operator chose on the grid (staged or sent by the window's choice); without it the
    // session's ChooseRoute.
    std::function<void(const QString& output, const QString& input)> ChooseRoute;
    // "Protect output" or "Stop protecting output" chosen in an output heading's menu.
    std::function<void(const QString& output, bool on)> ProtectChosen;

    // Whether the grid shows this matrix (the video level); a matrix not shown repaints nothing
    // until it is shown again, and then the whole grid.
    void SetShown(bool shown);

    // The find field's text changed: the headings repaint.
    void FindChanged();

    // Paints the whole cell: plaid background; while connected the grey corner, the labels of the
    // headings, the green of routed crosspoints, and the red crosshair of the hovered crosspoint.
    void DrawCell(QPainter& Canvas, int ACol, int ARow, const QRect& Rect);
    void MouseMove(int X, int Y);
    void MouseLeave();
    // A release of any button: routes on a crosspoint (shift-click, or plain click when allowed),
    // renames on a heading (shift-click).
    void MouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, Qt::MouseButtons Held, int X, int Y);
    // Where the pointer was last seen over the viewport; false when it is not over it.
    bool PointerInside(QPoint& pos) const { return fPointer.Inside(pos); }
    // The tool tip for a viewport point: the lock of an output heading, a pending route; "" for none.
    QString ToolTipAt(const QPoint& pos) const;

    // The window built or changed its port lists.
    void ListsChanged();
    // Once per tick, after the grid has been sized: invalidates what the connection state, the size,
    // the lists or the hovered cell changed since the last call.
    void UpdatePaint();
    // Milliseconds until UpdatePaint has something to repaint by itself: the next flash of a warned
    // heading (NoDue while no heading flashes).
    qint64 NextDueMs() const;

    // A release counts as a shift-click when Shift is held alone (no Ctrl, no Alt, no Meta) and no
    // mouse button is still held down.
    static bool IsShiftClick(Qt::KeyboardModifiers Shift, Qt::MouseButtons Held);

    // The height taken from the bottom of an output heading for its padlock, and from its top for
    // the on-air mark of a protected output.
    static constexpr int LockMarkHeight = 16;
    static constexpr int OnAirMarkHeight = 14;
    // The height taken below those from the top of an output heading whose hub take mode is on.
    static constexpr int TakeModeMarkHeight = 12;
    // A warned protected output's heading flashes: this long on, this long off.
    static constexpr int FlashHalfPeriodMs = 400;

signals:
    // Something the operator should read in the status bar.
    void Notice(const QString& text);

private:
    const TVideoHubIO* OutputRecord(int col) const;
    // A port whose card is missing (the hub reports "None"): hatched, not routable.
    bool OutputAbsent(int col) const;
    bool InputAbsent(int row) const;
    const TVideoHubIO* InputRecord(int row) const;
    void RouteClicked(int col, int row);
    void Rename(TVideoPort& port, const QString& name);
    void LockMenu(int col, int X, int Y);
    void InvalidateWarnedHeadings();
    bool FlashOn() const;
    bool IsPendingCell(int col, int row) const;
    // The refused (or not confirmed) request of the crosspoint's output when it is this crosspoint.
    const TRouteOutcome* RefusedAt(int col, int row) const;
    void Settled(const QString& output, const QString& input, TRouteOutcome outcome);
    void ForgetRefused(const QString& output);
    void ThemeChanged();
    bool IsStagedCell(int col, int row) const;
    void DrawFindMark(QPainter& Canvas, const QRect& cell, int col, int row) const;
    void InvalidateColumnsOf(const QList<TPortKey>& outputs);
    void InvalidatePending(const QString& output, const QString& input);
    void HubChanged(const THubChanges& changes);
    void RebuildIndex();
    void InvalidateRouteCells(int col, const QString& inputPortNumber);
    // The grid rows whose crosspoint a route to inputPortNumber makes green, in any column.
    const QList<int>& RouteRows(const QString& inputPortNumber);
    // The grid columns of the hub's output outputPortNumber (none for a number the hub lacks).
    const QList<int>& OutputColumns(const QString& outputPortNumber) const;

    TDrawGrid& fGrid;
    THubSession& fSession;
    TVideoHub& fHub;
    const TVideoPortList& fInputs;
    const TVideoPortList& fOutputs;
    TMatrixPointer fPointer;
    QWidget* fDialogParent;
    TRouteRequests* fRequests;
    TTakeStage* fStage;
    const TPortFinder* fFinder;
    const THistory* fHistory;
    const TProtectedOutputs* fProtected;
    bool fPaintedFlashOn = false;

    // Where each port stands: grid rows of input records and of input port IDs, grid columns of
    // outputs. Rebuilt when the lists or the hub's ID change.
    QHash<const TVideoHubIO*, QList<int>> fInputRows;
    QHash<QString, QList<int>> fInputRowsByID;
    // RouteRows' answers by the route's input port number, for the numbers that have rows: at most
    // a few spellings ("7", "007") of each row's port. Cleared with the index.
    QHash<QString, QList<int>> fRouteRows;
    // Grid columns of outputs: by the output's number for plain numbers below SmallPortBound (most
    // hubs number every port so), with no hashing of the text for every route the hub reports; by
    // the record for any other number text.
    std::vector<QList<int>> fOutputColsByNumber;
    QHash<const TVideoHubIO*, QList<int>> fOutputCols;
    QString fIndexedHubID;
    bool fIndexValid = false;

    // What the grid was last painted from.
    bool fPaintedConnected = false;
    int fPaintedCols = 1;
    int fPaintedRows = 1;
    bool fRepaintAll = false;
    bool fShown = true;

    // The latest refused or unconfirmed request of each output (output port number -> input port
    // number and outcome), marked until the output is asked for again or its route changes.
    TRefusedRoutes fRefused;
};
