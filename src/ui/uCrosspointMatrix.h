#pragma once
// The crosspoint matrix: what each cell of the window's grid shows, what a click on it asks of the
// hub, and which cells must be painted again.
//
// It keeps no model of its own: cells are painted from the window's port lists through the port
// model, and clicks go to the hub through the port model. Its only state is the hovered cell (the
// window's two fields, which it writes) and what it last painted. Repaints follow the hub's change
// records: a route change repaints the output's old and new crosspoint, a label or lock change the
// port's heading cell. The whole visible grid is repainted only when the lists, the grid's size or
// the connection state change, or when the hub's ID changes (every port ID moves with it).
//
// Handlers throw nothing of their own; the window runs them in its guard.

#include "hub/uVideoHubProtocol.h"
#include "ports/uVideoPort.h"

#include <QColor>
#include <QHash>
#include <QObject>
#include <QRect>
#include <functional>

class QPainter;
class QWidget;
class TDrawGrid;

class TCrosspointMatrix : public QObject {
    Q_OBJECT
public:
    // grid, hub, the lists and the hovered-cell fields belong to the window and outlive the matrix.
    TCrosspointMatrix(TDrawGrid& grid, TVideoHub& hub, const TVideoPortList& inputs,
                      const TVideoPortList& outputs, int& hoverCol, int& hoverRow, QWidget* dialogParent);

    // Whether a plain click may route (the window's "Require shift-click" check box is cleared).
    std::function<bool()> PlainClickRoutes;

    // Paints the whole cell: plaid background; while connected the grey corner, the labels of the
    // headings, the green of routed crosspoints, and the red crosshair of the hovered crosspoint.
    void DrawCell(QPainter& Canvas, int ACol, int ARow, const QRect& Rect);
    void MouseMove(int X, int Y);
    void MouseLeave();
    // A release of any button: routes on a crosspoint (shift-click, or plain click when allowed),
    // renames on a heading (shift-click).
    void MouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, Qt::MouseButtons Held, int X, int Y);

    // The window built or changed its port lists.
    void ListsChanged();
    // Once per tick, after the grid has been sized: invalidates what the connection state, the size,
    // the lists or the hovered cell changed since the last call.
    void UpdatePaint();

    // A release counts as a shift-click when Shift is held alone (no Ctrl, no Alt, no Meta) and no
    // mouse button is still held down.
    static bool IsShiftClick(Qt::KeyboardModifiers Shift, Qt::MouseButtons Held);

private:
    void HubChanged(const THubChanges& changes);
    void RebuildIndex();
    void InvalidateRouteCells(int col, const QString& inputPortNumber);

    TDrawGrid& fGrid;
    TVideoHub& fHub;
    const TVideoPortList& fInputs;
    const TVideoPortList& fOutputs;
    int& fHoverCol;
    int& fHoverRow;
    QWidget* fDialogParent;

    // Where each port stands: grid rows of input records and of input port IDs, grid columns of
    // output records. Rebuilt when the lists or the hub's ID change.
    QHash<const TVideoHubIO*, QList<int>> fInputRows;
    QHash<QString, QList<int>> fInputRowsByID;
    QHash<const TVideoHubIO*, QList<int>> fOutputCols;
    QString fIndexedHubID;
    bool fIndexValid = false;

    // What the grid was last painted from.
    bool fPaintedConnected = false;
    int fPaintedCols = 1;
    int fPaintedRows = 1;
    int fPaintedHoverCol = -1;
    int fPaintedHoverRow = -1;
    bool fRepaintAll = false;
};

// The grid's colours: the background plaid by (column mod 2) + (row mod 2), the corner while
// connected, a routed crosspoint, and the pointer's crosshair.
inline const QColor MatrixPlaid[3] = {QColor(240, 240, 240), QColor(248, 248, 248), QColor(255, 255, 255)};
inline const QColor MatrixCornerColour(128, 128, 128);
inline const QColor MatrixRoutedColour(0, 255, 0);
inline const QColor MatrixCrosshairColour(255, 0, 0);
