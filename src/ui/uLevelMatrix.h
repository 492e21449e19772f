#pragma once
// The crosspoint matrix of one level other than video, on the window's grid: monitoring outputs,
// processing units and frame buffers against the video inputs (a frame buffer's route is shown as
// the input of that number), serial ports against serial ports. The window shows either the video
// matrix (TCrosspointMatrix) or this one, on the same grid, as its level bar chooses.
//
// It keeps no model: cells are painted from the hub object (its levels and its video inputs), and
// routes, labels and locks go to the hub through the session's level-aware sending path. Its state
// is what it shows (the level, whether ports without a card are hidden, the order of the columns
// and rows that are shown, built from the hub and rebuilt when ports come, go, or their hardware
// status changes) and what it last painted. Repaints follow the hub's change records of its level.
//
// Serial ports link point to point and the hub reports a link from both ends, so a link is green at
// (A, B) and at (B, A); a click on the current link unlinks it ("-1"); a port cannot be linked to
// itself. A port whose hardware is "None" is hatched and cannot be routed ("No card fitted"); with
// HideAbsent it is not shown at all. A click onto a port another client has locked sends nothing and
// says so (Notice). A chosen route goes to the window's ChooseRoute (staged in take mode, sent
// otherwise, through the session). The marks are the video matrix's: staged (a diamond), waiting for
// the hub (an outline and a dot), refused or not confirmed (a cross, until the port is asked for again
// or its route changes), locks (a padlock) and protected destinations (the on-air bar); the right-
// click menu locks, unlocks or forces a lock, and protects or stops protecting the port.
//
// Handlers throw nothing of their own; the window runs them in its guard.

#include "control/uPortFinder.h"
#include "control/uRouteRequests.h"
#include "hub/uHubLevels.h"
#include "hub/uVideoHubProtocol.h"
#include "ui/uMatrixPointer.h"
#include "ui/uRefusedRoutes.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <functional>
#include <vector>

class QPainter;
class QWidget;
class TDrawGrid;
class THubSession;

class TLevelMatrix : public QObject {
    Q_OBJECT
public:
    // grid, session and the hovered-cell fields belong to the window and outlive the matrix.
    TLevelMatrix(TDrawGrid& grid, THubSession& session, int& hoverCol, int& hoverRow, QWidget* dialogParent);

    // Whether a plain click may route (the window's "Require shift-click" check box is cleared).
    std::function<bool()> PlainClickRoutes;
    // A route the operator chose (destination of this level, source; serial "-1" unlinks); without it
    // the session's ChooseRoute.
    std::function<void(const TPortKey& destination, const QString& source)> ChooseRoute;

    TPortLevel Level() const { return fLevel; }
    // Shows a level (not video: taken as monitoring); the whole grid repaints.
    void SetLevel(TPortLevel level);
    // Whether the grid shows this matrix now (an inactive one repaints nothing).
    void SetActive(bool active);
    bool HideAbsent() const { return fHideAbsent; }
    void SetHideAbsent(bool hide);

    // Columns and rows shown (without the headings).
    int ColumnCount();
    int RowCount();
    // The port number of a grid column (c >= 1) and of a grid row (r >= 1); "" outside.
    QString ColumnPort(int col);
    QString RowPort(int row);
    // The grid column and row of a port number; -1 when it is not shown.
    int ColumnOf(const QString& port);
    int RowOf(const QString& port);
    // The labels of a column and a row, as the headings show them ("" outside).
    QString ColumnLabel(int col);
    QString RowLabel(int row);
    // The headings in grid order, for the finder.
    QList<TPortHeading> ColumnHeadings();
    QList<TPortHeading> RowHeadings();

    void DrawCell(QPainter& Canvas, int ACol, int ARow, const QRect& Rect);
    void MouseMove(int X, int Y);
    void MouseLeave();
    void MouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, Qt::MouseButtons Held, int X, int Y);
    QString ToolTipAt(const QPoint& pos);
    bool PointerInside(QPoint& pos) const { return fPointer.Inside(pos); }
    // The find field's text changed: the headings repaint.
    void FindChanged();
    // Once per tick, after the grid has been sized: invalidates what changed since the last call.
    void UpdatePaint();

    // "No card fitted", the tool tip of an absent port.
    static QString AbsentText();

signals:
    void Notice(const QString& text);

private:
    bool SerialRows() const { return fLevel == TPortLevel::plSerial; }
    void Rebuild();
    void EnsureIndex() {
        if (!fIndexValid)
            Rebuild();
    }
    const THubLevelPort* ColumnRecord(int col);
    bool RowAbsent(int row);
    bool ColumnAbsent(int col);
    bool IsRouted(int col, int row);
    void Route(int col, int row);
    void Rename(bool column, int index);
    void LockMenu(int col, int X, int Y);
    void HubChanged(const THubChanges& changes);
    void DrawFindMark(QPainter& Canvas, const QRect& cell, int col, int row) const;
    void InvalidateColumnsOf(const QList<TPortKey>& ports);
    void InvalidateCrosspoint(const TPortKey& port, const QString& source);
    void Settled(const TPortKey& port, const QString& source, TRouteOutcome outcome);
    void ForgetRefused(const TPortKey& port);
    const TRouteOutcome* RefusedAt(int col, int row);

    TDrawGrid& fGrid;
    THubSession& fSession;
    TVideoHub& fHub;
    TMatrixPointer fPointer;
    QWidget* fDialogParent;
    TPortLevel fLevel = TPortLevel::plMonitoring;
    bool fHideAbsent = false;
    bool fActive = false;

    // Port numbers shown, in grid order (columns: the level's ports; rows: video inputs or serial
    // ports), and where each stands. Rebuilt when ports or their status change.
    bool fIndexValid = false;
    std::vector<int> fColumns;                  // port numbers of the level
    std::vector<const TVideoHubIO*> fInputRows; // video inputs (not serial)
    std::vector<int> fSerialRows;               // serial ports (serial)
    std::vector<int> fColumnOf;                 // port number -> grid column, -1 hidden
    QHash<QString, int> fRowOf;                 // source port number -> grid row

    // The latest refused or unconfirmed request of each destination of any level (its source and
    // outcome), marked until the port is asked for again or its route changes.
    TRefusedRoutes fRefused;

    bool fRepaintAll = true;
    bool fPaintedConnected = false;
    int fPaintedCols = 1, fPaintedRows = 1;
};
