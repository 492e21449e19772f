#include "ui/uQuarvelWindow.h"

#include "ui/mainformvideohubu.h"
#include "ui/uErrorBox.h"
#include "ui/uPictures.h"
#include "ui/uStatusLine.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>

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
    BuildMenus();
    fStatusLine = std::make_unique<TStatusLine>(*statusBar(), *fForm->vh);
    connect(fForm, &TForm8::Notice, this, [this](const QString& text) { fStatusLine->ShowNotice(text); });
    connect(fForm, &TForm8::Ticked, this, &TQuarvelWindow::Ticked);
    resize(TForm8::ClientWidth,
           TForm8::ClientHeight + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
}

TQuarvelWindow::~TQuarvelWindow() = default;

void TQuarvelWindow::BuildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    SaveRoutingAction = AddCommand(file, QStringLiteral("Save Routing…"), {}, [this] { fForm->sButton1Click(); });
    LoadRoutingAction = AddCommand(file, QStringLiteral("Load Routing…"), {}, [this] { fForm->sButton2Click(); });
    SaveLabelsAction = AddCommand(file, QStringLiteral("Save Labels…"), {}, [this] { fForm->sButton3Click(); });
    LoadLabelsAction = AddCommand(file, QStringLiteral("Load Labels…"), {}, [this] { fForm->sButton4Click(); });
    file->addSeparator();
    QuitAction = AddCommand(file, QStringLiteral("Quit"), QKeySequence(QStringLiteral("Ctrl+Q")), [this] { close(); });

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

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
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

// The file commands act on the hub's model: like the side panel's buttons, they are there while
// the hub is connected.
void TQuarvelWindow::Ticked() {
    const bool connected = fForm->vh->IsConnected();
    for (QAction* a : {SaveRoutingAction, LoadRoutingAction, SaveLabelsAction, LoadLabelsAction})
        if (a->isEnabled() != connected)
            a->setEnabled(connected);
    fStatusLine->Refresh();
}

void TQuarvelWindow::ShowShortcuts() {
    QStringList lines;
    for (QMenu* menu : menuBar()->findChildren<QMenu*>()) {
        for (QAction* a : menu->actions())
            if (!a->shortcut().isEmpty())
                lines << a->text() + u'\t' + a->shortcut().toString(QKeySequence::NativeText);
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
