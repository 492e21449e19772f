#include "ui/uCrosspointMatrix.h"

#include "ui/uDialogs.h"
#include "ui/uDrawGrid.h"

#include <QPainter>

TCrosspointMatrix::TCrosspointMatrix(TDrawGrid& grid, TVideoHub& hub, const TVideoPortList& inputs,
                                     const TVideoPortList& outputs, int& hoverCol, int& hoverRow,
                                     QWidget* dialogParent)
    : fGrid(grid), fHub(hub), fInputs(inputs), fOutputs(outputs), fHoverCol(hoverCol), fHoverRow(hoverRow),
      fDialogParent(dialogParent) {
    connect(&fHub, &TVideoHub::Changed, this, &TCrosspointMatrix::HubChanged);
}

// ------------------------------------------------------------------ painting

void TCrosspointMatrix::DrawCell(QPainter& Canvas, int ACol, int ARow, const QRect& Rect) {
    const QColor& background = MatrixPlaid[(ACol % 2) + (ARow % 2)];
    Canvas.fillRect(Rect, background);
    if (!fHub.IsConnected())
        return;
    if (ACol == 0 && ARow == 0) {
        Canvas.fillRect(Rect, MatrixCornerColour);
    } else if (ACol == 0) {
        if (ARow <= int(fInputs.size())) {
            Canvas.setFont(fGrid.font());
            Canvas.setPen(fGrid.palette().color(QPalette::WindowText));
            DrawAngledText(Canvas, Rect, 0, fInputs[ARow - 1]->xLabel());
        }
    } else if (ARow == 0) {
        if (ACol <= int(fOutputs.size())) {
            Canvas.setFont(fGrid.font());
            Canvas.setPen(fGrid.palette().color(QPalette::WindowText));
            DrawAngledText(Canvas, Rect, -90, fOutputs[ACol - 1]->xLabel());
        }
    } else if (ACol <= int(fOutputs.size()) && ARow <= int(fInputs.size())) {
        const TVideoPort& output = *fOutputs[ACol - 1];
        const TVideoPort& input = *fInputs[ARow - 1];
        const bool routed = output.HasRoute(input.ID()) || input.IsRouted(output.ID());
        Canvas.fillRect(Rect, routed ? MatrixRoutedColour : background);
    }
    const bool crosshair = fHoverCol >= 1 && fHoverRow >= 1;
    if (crosshair && fHoverCol == ACol)
        Canvas.fillRect(QRect(Rect.left() + Rect.width() / 2, Rect.top(), 1, Rect.height()),
                        MatrixCrosshairColour);
    if (crosshair && fHoverRow == ARow)
        Canvas.fillRect(QRect(Rect.left(), Rect.top() + Rect.height() / 2, Rect.width(), 1),
                        MatrixCrosshairColour);
}

// ------------------------------------------------------------------ pointer

void TCrosspointMatrix::MouseMove(int X, int Y) {
    int c = -1, r = -1;
    fGrid.MouseToCell(QPoint(X, Y), c, r);
    fHoverCol = c;
    fHoverRow = r;
}

void TCrosspointMatrix::MouseLeave() {
    fHoverCol = -1;
    fHoverRow = -1;
}

bool TCrosspointMatrix::IsShiftClick(Qt::KeyboardModifiers Shift, Qt::MouseButtons Held) {
    // Meta counts as a key held with Shift: on macOS it is the Control key.
    const Qt::KeyboardModifiers keys =
        Shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return keys == Qt::ShiftModifier && Held == Qt::NoButton;
}

void TCrosspointMatrix::MouseUp(Qt::MouseButton, Qt::KeyboardModifiers Shift, Qt::MouseButtons Held, int X,
                                int Y) {
    int col = -1, row = -1;
    fGrid.MouseToCell(QPoint(X, Y), col, row);
    const bool shiftClick = IsShiftClick(Shift, Held);
    const int inputs = int(fInputs.size());
    const int outputs = int(fOutputs.size());
    if (col >= 1 && row >= 1) {
        const bool plainAllowed = PlainClickRoutes && PlainClickRoutes();
        if (fHub.IsConnected() && (shiftClick || plainAllowed) && col <= outputs && row <= inputs)
            fOutputs[col - 1]->SetRoute(fInputs[row - 1]->ID());
    } else if (col == 0 && row >= 1) {
        if (shiftClick && row <= inputs) {
            TVideoPort* port = fInputs[row - 1].get();
            const QString name = Dialogs().InputBox(fDialogParent, QStringLiteral("Rename input port"),
                                                    QStringLiteral("Enter new name"), port->xLabel());
            port->SetxLabel(name);
        }
    } else if (col >= 1 && row == 0) {
        if (shiftClick && col <= outputs) {
            TVideoPort* port = fOutputs[col - 1].get();
            const QString name = Dialogs().InputBox(fDialogParent, QStringLiteral("Rename output port"),
                                                    QStringLiteral("Enter new name"), port->xLabel());
            port->SetxLabel(name);
        }
    }
}

// ------------------------------------------------------------------ repaint

void TCrosspointMatrix::ListsChanged() {
    fIndexValid = false;
    fRepaintAll = true;
}

void TCrosspointMatrix::RebuildIndex() {
    fInputRows.clear();
    fInputRowsByID.clear();
    fOutputCols.clear();
    for (int i = 0; i < int(fInputs.size()); ++i) {
        fInputRowsByID[fInputs[i]->ID()].append(i + 1);
        if (const auto* port = dynamic_cast<const TVideoPortVideoHubPhy*>(fInputs[i].get()))
            fInputRows[port->Record()].append(i + 1);
    }
    for (int o = 0; o < int(fOutputs.size()); ++o)
        if (const auto* port = dynamic_cast<const TVideoPortVideoHubPhy*>(fOutputs[o].get()))
            fOutputCols[port->Record()].append(o + 1);
    fIndexedHubID = fHub.ID();
    fIndexValid = true;
}

// The crosspoint of column col that a route to inputPortNumber makes green: the rows whose port ID
// is the route's ID, exactly as the output port's HasRoute compares them.
void TCrosspointMatrix::InvalidateRouteCells(int col, const QString& inputPortNumber) {
    const QString routeID = TVideoHubIO::calculateID(fHub.ID(), inputPortNumber, TVideoHubIOKind::vhkInput);
    for (int row : fInputRowsByID.value(routeID))
        fGrid.InvalidateCell(col, row);
}

void TCrosspointMatrix::HubChanged(const THubChanges& changes) {
    if (fRepaintAll || !fHub.IsConnected())
        return; // the whole grid is painted anyway (or shows no port)
    if (!fIndexValid || fIndexedHubID != fHub.ID()) {
        // Every port ID and route ID moved with the hub's ID.
        fRepaintAll = true;
        fGrid.InvalidateGrid();
        return;
    }
    for (const THubChange& change : changes) {
        switch (change.kind) {
        case THubChangeKind::hckRoute: {
            const TVideoHubIO* output = fHub.Outputs().value(change.key);
            for (int col : fOutputCols.value(output)) {
                InvalidateRouteCells(col, change.before);
                InvalidateRouteCells(col, change.after);
            }
            break;
        }
        case THubChangeKind::hckOutputLabel:
        case THubChangeKind::hckLock:
            for (int col : fOutputCols.value(fHub.Outputs().value(change.key)))
                fGrid.InvalidateCell(col, 0);
            break;
        case THubChangeKind::hckInputLabel:
            for (int row : fInputRows.value(fHub.Inputs().value(change.key)))
                fGrid.InvalidateCell(0, row);
            break;
        case THubChangeKind::hckDeviceProperty:
        case THubChangeKind::hckPortAdded:
        case THubChangeKind::hckProtocolVersion:
        case THubChangeKind::hckDeviceCleared:
            break; // not drawn in cells; an ID change is caught above on the next change or tick
        }
    }
}

void TCrosspointMatrix::UpdatePaint() {
    const bool connected = fHub.IsConnected();
    const int colCount = fGrid.ColCount();
    const int rowCount = fGrid.RowCount();
    if (connected && (!fIndexValid || fIndexedHubID != fHub.ID())) {
        if (fIndexValid)
            fRepaintAll = true; // the ID moved: every port ID with it
        RebuildIndex();
    }
    if (fRepaintAll || connected != fPaintedConnected || colCount != fPaintedCols || rowCount != fPaintedRows) {
        fGrid.InvalidateGrid();
    } else if (fHoverCol != fPaintedHoverCol || fHoverRow != fPaintedHoverRow) {
        const bool oldCross = fPaintedHoverCol >= 1 && fPaintedHoverRow >= 1;
        const bool newCross = fHoverCol >= 1 && fHoverRow >= 1;
        if (connected && oldCross) {
            fGrid.InvalidateCol(fPaintedHoverCol);
            fGrid.InvalidateRow(fPaintedHoverRow);
        }
        if (connected && newCross) {
            fGrid.InvalidateCol(fHoverCol);
            fGrid.InvalidateRow(fHoverRow);
        }
    }
    fRepaintAll = false;
    fPaintedConnected = connected;
    fPaintedCols = colCount;
    fPaintedRows = rowCount;
    fPaintedHoverCol = fHoverCol;
    fPaintedHoverRow = fHoverRow;
}
