#include "ui/uQuarvelWindow.h"

#include "common/uQuarvelError.h"
#include "control/uHistory.h"
#include "control/uProtected.h"
#include "control/uTakeStage.h"
#include "control/uUndo.h"
#include "ui/mainformvideohubu.h"
#include "ui/uDrawGrid.h"
#include "ui/uDialogs.h"
#include "ui/uFindPanel.h"
#include "ui/uHistoryPanel.h"
#include "ui/uSalvoPanel.h"
#include "ui/uRouteEntryPanel.h"
#include "ui/uErrorBox.h"
#include "ui/uPictures.h"
#include "ui/uStatusLine.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QDockWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTextEdit>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QKeySequence>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>

#include <algorithm>

namespace {

// A menu command whose handler runs in the guard.
QAction* AddCommand(QMenu* menu, const QString& text, const QKeySequence& shortcut, std::function<void()> handler) {
    QAction* action = menu->addAction(text);
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        action->setShortcutContext(Qt::WindowShortcut);
    }
    QObject::connect(action, &QAction::triggered, action, [handler = std::move(handler)] { RunGuarded(handler); });
    return action;
}

} // namespace

TQuarvelWindow::TQuarvelWindow(const QStringList& args, QWidget* parent) : QMainWindow(parent) {
    fForm = new TForm8(args, this);
    setCentralWidget(fForm);
    setWindowTitle(QStringLiteral("Quarvel"));
    setWindowIcon(AppIcon());
    BuildDocks();
    BuildMenus();
    qApp->installEventFilter(this);
    fStatusLine = std::make_unique<TStatusLine>(*statusBar(), *fForm->vh);
    connect(fForm, &TForm8::Notice, this, [this](const QString& text) { fStatusLine->ShowNotice(text); });
    connect(fForm, &TForm8::Ticked, this, &TQuarvelWindow::Ticked);
    connect(fSalvos, &TSalvoPanel::Notice, this, [this](const QString& text) { fStatusLine->ShowNotice(text); });
    connect(fStatusLine.get(), &TStatusLine::RestoreClicked, this, [this] {
        RunGuarded([this] {
            const QList<TProtectedWarning> warnings = fForm->ProtectedOutputs().Warnings();
            if (!warnings.isEmpty())
                fForm->RestoreWarning(warnings.first());
        });
    });
    resize(TForm8::ClientWidth,
           TForm8::ClientHeight + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
}

TQuarvelWindow::~TQuarvelWindow() {
    qApp->removeEventFilter(this);
    // The panels read the form's history, stage and requests: they go before the form does.
    delete HistoryDock;
    delete SalvoDock;
    delete RouteEntryDock;
    delete FindDock;
}

void TQuarvelWindow::BuildDocks() {
    fRouteEntry = new TRouteEntryPanel(*fForm);
    RouteEntryDock = new QDockWidget(QStringLiteral("Route by keyboard"), this);
    RouteEntryDock->setObjectName(QStringLiteral("routeEntryDock"));
    RouteEntryDock->setWidget(fRouteEntry);
    RouteEntryDock->setAllowedAreas(Qt::BottomDockWidgetArea | Qt::TopDockWidgetArea);
    addDockWidget(Qt::BottomDockWidgetArea, RouteEntryDock);
    RouteEntryDock->hide();
    connect(fRouteEntry, &TRouteEntryPanel::Left, this, [this] {
        ShowPanel(RouteEntryDock, false);
        fForm->DrawGrid1->setFocus();
    });

    fFind = new TFindPanel(*fForm);
    FindDock = new QDockWidget(QStringLiteral("Find port"), this);
    FindDock->setObjectName(QStringLiteral("findDock"));
    FindDock->setWidget(fFind);
    FindDock->setAllowedAreas(Qt::BottomDockWidgetArea | Qt::TopDockWidgetArea);
    addDockWidget(Qt::BottomDockWidgetArea, FindDock);
    FindDock->hide();
    connect(fFind, &TFindPanel::Left, this, [this] {
        ShowPanel(FindDock, false);
        fForm->DrawGrid1->setFocus();
    });
    // Closing the dock by its own button removes the marks too.
    connect(FindDock, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        if (!visible)
            RunGuarded([this] { fForm->CloseFind(); });
    });
    for (QDockWidget* dock : {RouteEntryDock, FindDock})
        dock->setFeatures(QDockWidget::DockWidgetClosable);

    fHistory = new THistoryPanel(*fForm);
    HistoryDock = new QDockWidget(QStringLiteral("History"), this);
    HistoryDock->setObjectName(QStringLiteral("historyDock"));
    HistoryDock->setWidget(fHistory);
    fSalvos = new TSalvoPanel(*fForm);
    SalvoDock = new QDockWidget(QStringLiteral("Salvos"), this);
    SalvoDock->setObjectName(QStringLiteral("salvoDock"));
    SalvoDock->setWidget(fSalvos);
    for (QDockWidget* dock : {HistoryDock, SalvoDock}) {
        dock->setAllowedAreas(Qt::RightDockWidgetArea | Qt::LeftDockWidgetArea);
        dock->setFeatures(QDockWidget::DockWidgetClosable);
        addDockWidget(Qt::RightDockWidgetArea, dock);
        dock->hide();
    }
    connect(fForm, &TForm8::Taken, fSalvos, &TSalvoPanel::Taken);
    connect(fSalvos, &TSalvoPanel::ListChanged, this, &TQuarvelWindow::RenameSalvoPreviews);
}

void TQuarvelWindow::ShowPanel(QDockWidget* dock, bool show) {
    if (dock->isVisible() == show)
        return;
    const QSize before = fForm->size();
    dock->setVisible(show);
    layout()->activate();
    // Whatever the client area lost or gained, the window gains or loses instead, as far as the
    // screen has room: a window that cannot grow leaves the client area (the matrix) to give up
    // the rest, so the panel stays on the screen. A panel closed gives back what the window grew
    // for it, no more.
    const QSize change = before - fForm->size();
    if (change.isNull() || isMaximized() || isFullScreen())
        return;
    QSize grow;
    if (show) {
        const QRect screenArea = screen() ? screen()->availableGeometry() : QRect();
        const QRect frame = frameGeometry();
        auto room = [](int change, int screenExtent, int frameExtent) {
            return screenExtent <= 0 ? change
                                     : std::clamp(screenExtent - frameExtent, 0, std::max(0, change));
        };
        grow = QSize(room(change.width(), screenArea.width(), frame.width()),
                     room(change.height(), screenArea.height(), frame.height()));
        fGrownFor[dock] = grow;
        // Grown past the screen's right or bottom edge: the window moves back onto it.
        if (!screenArea.isEmpty()) {
            const QPoint past(std::max(0, frame.right() + grow.width() - screenArea.right()),
                              std::max(0, frame.bottom() + grow.height() - screenArea.bottom()));
            if (!past.isNull())
                move(pos() - past);
        }
    } else {
        const QSize grown = fGrownFor.take(dock).expandedTo(QSize(0, 0)); // none when it never grew
        grow = QSize(-std::clamp(-change.width(), 0, grown.width()),
                     -std::clamp(-change.height(), 0, grown.height()));
    }
    if (!grow.isNull())
        resize(size() + grow);
}

bool TQuarvelWindow::eventFilter(QObject* watched, QEvent* event) {
    // A side panel closed by its own button gives its width back, as the View menu's command does.
    if (event->type() == QEvent::Close && (watched == HistoryDock || watched == SalvoDock)) {
        event->ignore();
        ShowPanel(static_cast<QDockWidget*>(watched), false);
        return true;
    }
    if (event->type() == QEvent::ShortcutOverride) {
        auto* widget = qobject_cast<QWidget*>(watched);
        const bool textField = qobject_cast<QLineEdit*>(watched) || qobject_cast<QAbstractSpinBox*>(watched) ||
                               qobject_cast<QTextEdit*>(watched);
        if (textField && widget && widget->window() == this) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const Qt::KeyboardModifiers mods = key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
            const bool plainKey = mods == Qt::NoModifier && key->key() != Qt::Key_F3;
            if (plainKey) {
                event->accept(); // the field gets the key, not a shortcut
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TQuarvelWindow::BuildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    SaveRoutingAction = AddCommand(file, QStringLiteral("Save Routing…"), {}, [this] { fForm->sButton1Click(); });
    LoadRoutingAction = AddCommand(file, QStringLiteral("Load Routing…"), {}, [this] { fForm->sButton2Click(); });
    SaveLabelsAction = AddCommand(file, QStringLiteral("Save Labels…"), {}, [this] { fForm->sButton3Click(); });
    LoadLabelsAction = AddCommand(file, QStringLiteral("Load Labels…"), {}, [this] { fForm->sButton4Click(); });
    file->addSeparator();
    ExportHistoryAction = AddCommand(file, QStringLiteral("Export History…"), {}, [this] { ExportHistory(); });
    file->addSeparator();
    QuitAction = AddCommand(file, QStringLiteral("Quit"), QKeySequence(QStringLiteral("Ctrl+Q")), [this] { close(); });

    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    UndoAction = AddCommand(edit, QStringLiteral("Undo"), QKeySequence(QStringLiteral("Ctrl+Z")),
                            [this] { fForm->UndoLast(); });
    RedoAction = AddCommand(edit, QStringLiteral("Redo"), QKeySequence(QStringLiteral("Ctrl+Shift+Z")),
                            [this] { fForm->RedoLast(); });
    UndoAction->setEnabled(false);
    RedoAction->setEnabled(false);

    QMenu* hub = menuBar()->addMenu(QStringLiteral("&Hub"));
    ConnectAction = AddCommand(hub, QStringLiteral("Connect"), {}, [this] { fForm->Button1Click(); });
    DisconnectAction = AddCommand(hub, QStringLiteral("Disconnect"), {}, [this] { fForm->Button2Click(); });

    QMenu* routing = menuBar()->addMenu(QStringLiteral("&Routing"));
    RequireShiftClickAction = routing->addAction(QStringLiteral("Require shift-click"));
    RequireShiftClickAction->setCheckable(true);
    RequireShiftClickAction->setChecked(fForm->shiftcheckbox->isChecked());
    // One state with the side panel's check box, both ways.
    connect(RequireShiftClickAction, &QAction::toggled, fForm->shiftcheckbox, [this](bool on) {
        if (fForm->shiftcheckbox->isChecked() != on) {
            fForm->shiftcheckbox->setChecked(on);
            RunGuarded([this] { fForm->shiftcheckboxClick(); });
        }
    });
    connect(fForm->shiftcheckbox, &QCheckBox::toggled, RequireShiftClickAction, &QAction::setChecked);

    routing->addSeparator();
    TakeModeAction = routing->addAction(QStringLiteral("Take mode"));
    TakeModeAction->setCheckable(true);
    TakeModeAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+T")));
    connect(TakeModeAction, &QAction::toggled, this,
            [this](bool on) { RunGuarded([this, on] { fForm->SetTakeMode(on); }); });
    TakeAction = AddCommand(routing, QStringLiteral("Take"), QKeySequence(Qt::Key_Return), [this] { fForm->TakeStaged(); });
    TakeAction->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    TakeAction->setEnabled(false);
    ClearStagedAction = AddCommand(routing, QStringLiteral("Clear staged routes"), QKeySequence(Qt::Key_Escape),
                                   [this] { fForm->ClearStaged(); });
    ClearStagedAction->setEnabled(false);
    routing->addSeparator();
    RouteByKeyboardAction = AddCommand(routing, QStringLiteral("Route by keyboard"),
                                       QKeySequence(QStringLiteral("Ctrl+R")), [this] {
                                           ShowPanel(RouteEntryDock, true);
                                           fRouteEntry->Start();
                                       });

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    FindPortAction = AddCommand(view, QStringLiteral("Find port"), QKeySequence(QStringLiteral("Ctrl+F")), [this] {
        ShowPanel(FindDock, true);
        fFind->Start();
    });
    FindNextAction = AddCommand(view, QStringLiteral("Find next"), QKeySequence(Qt::Key_F3), [this] {
        ShowPanel(FindDock, true);
        fFind->FindNext();
    });
    view->addSeparator();
    HistoryAction = AddCommand(view, QStringLiteral("History"), QKeySequence(QStringLiteral("Ctrl+H")), [this] {
        ShowPanel(HistoryDock, !HistoryDock->isVisible());
        if (HistoryDock->isVisible()) {
            fHistory->Refresh(true);
            fHistory->FilterEdit->setFocus(Qt::ShortcutFocusReason);
        }
    });
    SalvosAction = AddCommand(view, QStringLiteral("Salvos"), {}, [this] {
        ShowPanel(SalvoDock, !SalvoDock->isVisible());
        if (SalvoDock->isVisible())
            fSalvos->Reload();
    });
    QMenu* previews = view->addMenu(QStringLiteral("Preview salvo"));
    for (int i = 0; i < 9; ++i) {
        SalvoPreviewActions << AddCommand(previews, QString(), QKeySequence(QStringLiteral("Ctrl+%1").arg(i + 1)),
                                          [this, i] {
                                              ShowPanel(SalvoDock, true);
                                              fSalvos->Preview(i);
                                          });
    }
    RenameSalvoPreviews();
    view->addSeparator();
    ZoomInAction = AddCommand(view, QStringLiteral("Zoom in"), QKeySequence(QStringLiteral("Ctrl+=")),
                              [this] { fForm->ZoomIn(); });
    ZoomInAction->setShortcuts({QKeySequence(QStringLiteral("Ctrl+=")), QKeySequence(QStringLiteral("Ctrl++"))});
    ZoomOutAction = AddCommand(view, QStringLiteral("Zoom out"), QKeySequence(QStringLiteral("Ctrl+-")),
                               [this] { fForm->ZoomOut(); });
    ActualSizeAction = AddCommand(view, QStringLiteral("Actual size"), QKeySequence(QStringLiteral("Ctrl+0")),
                                  [this] { fForm->SetZoomPercent(100); });

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    ShortcutsAction = AddCommand(help, QStringLiteral("Keyboard shortcuts"), {}, [this] { ShowShortcuts(); });
    AboutAction = AddCommand(help, QStringLiteral("About Quarvel"), {}, [this] { ShowAbout(); });
}

void TQuarvelWindow::RenameSalvoPreviews() {
    const QStringList names = fSalvos->Names();
    for (int i = 0; i < SalvoPreviewActions.size(); ++i) {
        QAction* a = SalvoPreviewActions[i];
        a->setText(i < names.size() ? QStringLiteral("&%1 %2").arg(i + 1).arg(names[i])
                                    : QStringLiteral("Salvo %1 (none)").arg(i + 1));
        a->setEnabled(i < names.size());
    }
}

void TQuarvelWindow::ExportHistory() {
    QString fileName;
    if (!Dialogs().SaveFile(this, QStringLiteral("CSV file|*.csv|Any file|*.*"), QStringLiteral(".csv"), fileName))
        return;
    if (QFileInfo::exists(fileName) &&
        !Dialogs().Confirm(this, QStringLiteral("Export History"),
                           QStringLiteral("The file \"%1\" exists. Replace it?").arg(QFileInfo(fileName).fileName())))
        return;
    fForm->History().ExportCsv(fileName);
    fStatusLine->ShowNotice(QStringLiteral("History exported: %1 changes").arg(fForm->History().Count()));
}

// The file commands act on the hub's model: like the side panel's buttons, they are there while
// the hub is connected.
void TQuarvelWindow::Ticked() {
    const bool connected = fForm->vh->IsConnected();
    for (QAction* a : {SaveRoutingAction, LoadRoutingAction, SaveLabelsAction, LoadLabelsAction})
        if (a->isEnabled() != connected)
            a->setEnabled(connected);
    // Enter and Escape take or clear only while something is staged.
    const bool staged = fForm->TakeStage().Count() > 0;
    if (TakeAction->isEnabled() != staged) {
        TakeAction->setEnabled(staged);
        ClearStagedAction->setEnabled(staged);
    }
    if (TakeModeAction->isChecked() != fForm->TakeMode())
        TakeModeAction->setChecked(fForm->TakeMode());
    fStatusLine->SetStageText(fForm->TakeStage().StatusText());
    if (UndoAction->isEnabled() != fForm->Undo().CanUndo())
        UndoAction->setEnabled(fForm->Undo().CanUndo());
    if (RedoAction->isEnabled() != fForm->Undo().CanRedo())
        RedoAction->setEnabled(fForm->Undo().CanRedo());
    const QList<TProtectedWarning> warnings = fForm->ProtectedOutputs().Warnings();
    if (warnings.isEmpty())
        fStatusLine->SetWarning(QString(), false);
    else {
        // Once the output is back on its source (Restore, or anyone), there is nothing to restore.
        const TProtectedWarning& w = warnings.first();
        const TVideoHubIO* output = fForm->vh->Outputs().value(w.output);
        const bool restored = !w.restore.isEmpty() && output && output->route == w.oldInput;
        fStatusLine->SetWarning(TProtectedOutputs::WarningText(w, *fForm->vh) +
                                    (restored ? QStringLiteral(" (restored)") : QString()),
                                !w.restore.isEmpty() && !restored);
    }
    if (HistoryDock->isVisible())
        fHistory->Refresh();
    fStatusLine->Refresh();
}

void TQuarvelWindow::ShowShortcuts() {
    QStringList lines;
    for (QMenu* menu : menuBar()->findChildren<QMenu*>()) {
        for (QAction* a : menu->actions())
            if (!a->shortcut().isEmpty())
                lines << QString(a->text()).remove(u'&') + u'\t' + a->shortcut().toString(QKeySequence::NativeText);
    }
    lines << QStringLiteral("Rename a port\tShift-click its heading")
          << QStringLiteral("Lock or unlock an output\tRight-click its heading");
    QMessageBox box(QMessageBox::Information, QStringLiteral("Keyboard shortcuts"), lines.join(u'\n'),
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void TQuarvelWindow::ShowAbout() {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("About Quarvel"),
                    QStringLiteral("Quarvel %1\nA control panel for video crosspoint routers.\nQt %2")
                        .arg(QCoreApplication::applicationVersion(), QString::fromLatin1(qVersion())),
                    QMessageBox::Ok, this);
    box.setIconPixmap(AppIcon().pixmap(64, 64));
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
