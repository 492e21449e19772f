/*
 * The main window holds one page per open hub (its session, matrix form and side panels) and shows
 * one page at a time. ShowHub points fForm, fRouteEntry, fFind, fHistory and fSalvos at the chosen
 * page and switches each stacked widget to it. Hubs come from the command line, the saved hub
 * list, snapshots and new offline hubs, all through AddHub. The shown form's tick drives Ticked,
 * which polls every other hub and refreshes the level bar, menu states and status line. Menu
 * commands run inside RunGuarded, so what a handler throws stays in the guard.
 */
#include "ui/uQuarvelWindow.h"

#include "common/uQuarvelError.h"
#include "control/uHistory.h"
#include "control/uHubBackups.h"
#include "control/uHubCompare.h"
#include "control/uHubSession.h"
#include "control/uHubSnapshot.h"
#include "control/uLabelsCsv.h"
#include "control/uOfflineHubs.h"
#include "control/uProtected.h"
#include "control/uTakeStage.h"
#include "control/uUndo.h"
#include "display/uDisplayEngine.h"
#include "display/uDisplayRules.h"
#include "display/uDisplaySource.h"
#include "ui/mainformvideohubu.h"
#include "ui/uAlarmsDialog.h"
#include "ui/uBackupsDialog.h"
#include "ui/uCompareDialog.h"
#include "ui/uDialogs.h"
#include "ui/uDisplaysDialog.h"
#include "ui/uDrawGrid.h"
#include "ui/uErrorBox.h"
#include "ui/uFindPanel.h"
#include "ui/uHistoryPanel.h"
#include "ui/uHubBar.h"
#include "ui/uHubsDialog.h"
#include "ui/uLevelBar.h"
#include "ui/uPictures.h"
#include "ui/uRouteEntryPanel.h"
#include "ui/uSalvoPanel.h"
#include "ui/uQuietCursor.h"
#include "ui/uStatusLine.h"
#include "ui/uTheme.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDockWidget>
#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The settings key of a hub's display and tally rule file.
QString DisplaysKey(const QString& hubName) {
    // Percent-encoding keeps a name with a slash from splitting into nested settings groups:
    // "Studio/A" becomes displays/Studio%2FA.
    return QStringLiteral("displays/") + QString::fromLatin1(QUrl::toPercentEncoding(hubName));
}

// Pairs of description and pattern separated by bars, in the same form as the CSV filters further
// down.
const QString SnapshotPipeFilter = QStringLiteral("Hub snapshot|*.hubsnap|Any file|*.*");

// A menu command whose handler runs in the guard.
QAction* AddCommand(QMenu* menu, const QString& text, const QKeySequence& shortcut,
                    std::function<void()> handler) {
    QAction* action = menu->addAction(text);
    // A shortcut is set only when one is given, and it acts only while this window is active.
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        action->setShortcutContext(Qt::WindowShortcut);
    }
    // The handler is moved into the lambda and runs inside RunGuarded. The action is the
    // connection's context, so the connection ends with the action.
    QObject::connect(action, &QAction::triggered, action,
                     [handler = std::move(handler)] { RunGuarded(handler); });
    return action;
}

} // namespace

TQuarvelWindow::TQuarvelWindow(const QStringList& args, const QList<THubEntry>& hubs, QWidget* parent)
    : QMainWindow(parent),
      fSettings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                            QStringLiteral("Quarvel"), QStringLiteral("quarvel"))) {
    // The saved hub list is loaded first. The hubs passed in are added to it marked this-run-only,
    // and each one the list refuses leaves its error text in refused, which is shown once the
    // status line exists.
    fHubList.Load(*fSettings);
    QStringList refused;
    for (THubEntry hub : hubs) {
        hub.thisRunOnly = true;
        QString error;
        if (!fHubList.Add(hub, error))
            refused << error;
    }
    setWindowTitle(QStringLiteral("Quarvel"));
    setWindowIcon(AppIcon());
    new TQuietCursor(this);
    // The saved theme choice takes effect before any widget is built.
    TTheme::Current().SetChoice(TTheme::ChoiceSetting(*fSettings));

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The hub bar, the level bar (hidden until a hub offers more than one level) and the stack of
    // forms stand in one column with no margins. The forms take all spare height.
    fHubBar = new THubBar(central);
    fLevelBar = new TLevelBar(central);
    fLevelBar->hide();
    fForms = new QStackedWidget(central);
    column->addWidget(fHubBar);
    column->addWidget(fLevelBar);
    column->addWidget(fForms, 1);
    setCentralWidget(central);
    // BuildDocks must run before any AddHub, because AddHub puts each hub's panels into the docks'
    // stacked widgets.
    BuildDocks();

    // The hub of the positional arguments (or the one of an empty list), then the hub list.
    int shown = 0;
    // At least one page exists after this step: with no arguments and an empty list, a hub named
    // "Hub" is added. That keeps fPages.front() below valid.
    if (!args.isEmpty() || fHubList.Hubs().isEmpty())
        AddHub(args.value(0).isEmpty() ? QStringLiteral("Hub") : args.value(0), args);
    bool firstOfRun = true;
    // shown becomes the index of the first page made from a this-run-only entry, since HubCount()
    // before that AddHub is the new page's index. For example, with no arguments and a list of
    // saved A and B and this-run C, the pages are A 0, B 1 and C 2, and C is shown. Without such
    // an entry the first page is shown.
    for (const THubEntry& hub : fHubList.Hubs()) {
        if (hub.thisRunOnly && firstOfRun) {
            shown = HubCount();
            firstOfRun = false;
        }
        // Each list hub gets its link as the first form argument, "auto" as the second when it
        // connects at start, and its entry so that it gets backups.
        AddHub(hub.name, {hub.Link(), hub.connectAtStart ? QStringLiteral("auto") : QString()}, hub);
    }
    fHubBar->setVisible(HubCount() > 1);
    connect(fHubBar, &THubBar::Chosen, this,
            [this](int index) { RunGuarded([this, index] { ShowHub(index); }); });
    connect(fLevelBar, &TLevelBar::Chosen, this, [this](TPortLevel level) {
        RunGuarded([this, level] {
            fForm->SetLevel(level);
            RefreshLevelBar();
        });
    });

    // The status line needs a hub before ShowHub points it at the shown one. ShowHub must also run
    // before BuildMenus, which reads fForm. ShowHub's own menu update stops early because the
    // actions do not exist yet, and BuildMenus does that update at its end.
    fStatusLine = std::make_unique<TStatusLine>(*statusBar(), fPages.front().session->Hub());
    ShowHub(shown);
    BuildMenus();
    // Filtering every event of the application lets eventFilter see the key overrides of this
    // window's fields and the close events of the side docks.
    qApp->installEventFilter(this);
    connect(fStatusLine.get(), &TStatusLine::RestoreClicked, this, [this] {
        RunGuarded([this] {
            // Restore acts on the first of the shown hub's warnings, the one RefreshWarning puts
            // in the status bar.
            const QList<TProtectedWarning> warnings = fForm->ProtectedOutputs().Warnings();
            if (!warnings.isEmpty())
                fForm->RestoreWarning(warnings.first());
        });
    });
    // Notices held back until now: list refusals, and rule files that failed to load in AddHub.
    for (const QString& error : refused + fPendingNotices)
        fStatusLine->ShowNotice(error);
    fPendingNotices.clear();
    // Hubs not shown start too (their forms are shown only when chosen).
    QMetaObject::invokeMethod(
        this,
        [this] {
            for (THubPage& page : fPages)
                RunGuarded([&page] { page.form->WMStartup(); });
        },
        Qt::QueuedConnection);
    // The window is sized for the form's client area plus the menu bar, the status bar and, when
    // shown, the hub bar. RefreshLevelBar adds the level bar's height later, when that bar
    // appears.
    resize(TForm8::ClientWidth, TForm8::ClientHeight + menuBar()->sizeHint().height() +
                                    statusBar()->sizeHint().height() +
                                    (fHubBar->isVisible() ? fHubBar->sizeHint().height() : 0));
}

TQuarvelWindow::~TQuarvelWindow() {
    // The filter sits on the application, which outlives this window, so it is removed before any
    // member it reads is destroyed.
    qApp->removeEventFilter(this);
    // The panels and forms read their sessions: they go first, then the sessions.
    delete HistoryDock;
    delete SalvoDock;
    delete RouteEntryDock;
    delete FindDock;
    // takeCentralWidget hands back the column of hub bar, level bar and forms, so deleting it
    // destroys every form before fPages.clear() destroys the sessions.
    delete takeCentralWidget();
    fPages.clear();
}

THubSession& TQuarvelWindow::Session() const {
    // at() throws std::out_of_range, rather than reading outside the pages, when fCurrent is not a
    // page index.
    return *fPages.at(size_t(fCurrent)).session;
}

void TQuarvelWindow::AddHub(const QString& name, const QStringList& formArgs,
                            std::optional<THubEntry> backup) {
    THubPage page;
    // Each hub gets its own session over the shared settings. Its form and panels are built on
    // that session and appended to the shared stacked widgets, so the page's index in fPages is
    // also its index in each stack.
    page.session = std::make_unique<THubSession>(*fSettings);
    THubSession* session = page.session.get();
    session->SetName(name);
    page.form = new TForm8(*session, formArgs);
    fForms->addWidget(page.form);
    page.routeEntry = new TRouteEntryPanel(*session);
    fRouteEntries->addWidget(page.routeEntry);
    page.find = new TFindPanel(*page.form);
    fFinds->addWidget(page.find);
    page.history = new THistoryPanel(*session);
    fHistories->addWidget(page.history);
    page.salvos = new TSalvoPanel(*session);
    fSalvoPanels->addWidget(page.salvos);

    TForm8* form = page.form;
    // A route chosen by keyboard is carried out by this page's own form, whichever page is shown.
    page.routeEntry->ChooseRoute = [form](const TPortKey& destination, const QString& source) {
        form->ChooseLevelRoute(destination, source);
    };
    connect(form, &TForm8::Notice, this, [this, session](const QString& text) { HubNotice(session, text); });
    connect(page.salvos, &TSalvoPanel::Notice, this,
            [this, session](const QString& text) { HubNotice(session, text); });
    // Every form ticks, but only the shown form's tick drives Ticked.
    connect(form, &TForm8::Ticked, this, [this, form] {
        if (form == fForm)
            Ticked();
    });
    // A hub not shown is polled on the shown form's tick: its activity wakes that tick.
    connect(session, &THubSession::Activity, this, [this, form](bool bytesArrived) {
        if (form != fForm && fForm)
            fForm->ActivityCame(bytesArrived);
    });
    // Leaving a bottom panel hides its dock, giving back what the window grew for it, and returns
    // focus to the shown matrix.
    connect(page.routeEntry, &TRouteEntryPanel::Left, this, [this] {
        ShowPanel(RouteEntryDock, false);
        fForm->DrawGrid1->setFocus();
    });
    connect(page.find, &TFindPanel::Left, this, [this] {
        ShowPanel(FindDock, false);
        fForm->DrawGrid1->setFocus();
    });
    // The preview menu's names follow only the shown hub's salvo list.
    connect(page.salvos, &TSalvoPanel::ListChanged, this, [this, salvos = page.salvos] {
        if (salvos == fSalvos)
            RenameSalvoPreviews();
    });
    // What a hub not shown reports is said with its name.
    connect(&session->Protected(), &TProtectedOutputs::Warned, this,
            [this, session](const TProtectedWarning& warning) {
                if (session != &Session())
                    HubNotice(session, TProtectedOutputs::WarningText(warning, session->Hub()));
            });
    connect(session, &THubSession::LinkStateChanged, this, [this, session](bool connected) {
        // A link loss is said only for a hub that is not shown and is meant to be connected.
        if (!connected && session != &Session() && session->Hub().ShouldBeConnected())
            HubNotice(session, QStringLiteral("link lost"));
    });
    // The check box of a hub not shown does not touch the menu; ShowHub and UpdateHubActions read
    // the box again when that hub is shown.
    connect(form->shiftcheckbox, &QCheckBox::toggled, this, [this, form](bool on) {
        if (form == fForm && RequireShiftClickAction)
            RequireShiftClickAction->setChecked(on);
    });
    // Only the shown hub drives Undo and Redo; UpdateHubActions reads a hub's state when that hub
    // comes into view.
    connect(session, &THubSession::UndoStateChanged, this, [this, session](bool canUndo, bool canRedo) {
        if (session == &Session() && UndoAction) {
            UndoAction->setEnabled(canUndo);
            RedoAction->setEnabled(canRedo);
        }
    });
    connect(session, &THubSession::LostLocksChanged, this, [this, session](int count) {
        if (session == &Session() && LockAgainAction)
            LockAgainAction->setEnabled(count > 0);
    });
    connect(session, &THubSession::TakeModeChanged, this, [this, session](bool on) {
        if (session == &Session() && TakeModeAction && TakeModeAction->isChecked() != on)
            TakeModeAction->setChecked(on);
    });
    connect(session, &THubSession::StagedCountChanged, this, [this, session](int count) {
        if (session != &Session() || !TakeAction)
            return;
        // Take and Clear staged routes are enabled only while something is staged, and the status
        // line's stage text changes with them.
        TakeAction->setEnabled(count > 0);
        ClearStagedAction->setEnabled(count > 0);
        fStatusLine->SetStageText(session->Stage().StatusText());
    });
    // Only a hub added with a list entry gets backups; offline hubs pass none.
    if (backup) {
        page.backups = std::make_unique<THubBackups>(*session, DefaultBackupsRoot());
        ApplyBackupSettings(page, *backup);
        // Said once until a backup works again (the backups say it so).
        connect(page.backups.get(), &THubBackups::BackupFailed, this,
                [this, session](const QString& text) { HubNotice(session, text); });
    }
    // The lambdas above hold raw session and form pointers. These stay valid after the page moves
    // into fPages, because the session lives on the heap and the form belongs to the stacked
    // widget.
    fHubBar->AddHub(*session);
    fPages.push_back(std::move(page));
    // The hub's display and tally rules run from the start when it has a sound rule file.
    const QString rulesFile = fSettings->value(DisplaysKey(name)).toString();
    // The rules are read with save false, since the file is only being loaded. If the load throws,
    // the hub stays without displays, and the message waits in fPendingNotices because the status
    // line may not exist yet.
    if (!rulesFile.isEmpty()) {
        try {
            RunDisplays(HubCount() - 1, ReadDisplayRules(rulesFile), rulesFile, false);
        } catch (const EQuarvelError& e) {
            fPendingNotices << QStringLiteral("%1: displays not started: %2").arg(name, e.Message());
        }
    }
}

void TQuarvelWindow::HubNotice(THubSession* session, const QString& text) {
    // For the shown hub, or when only one hub is open, the text stands alone. Any other hub's text
    // is prefixed with its name, as in "Hub 2: link lost".
    if (session == &Session() || HubCount() == 1)
        fStatusLine->ShowNotice(text);
    else
        fStatusLine->ShowNotice(session->Name() + QStringLiteral(": ") + text);
}

void TQuarvelWindow::ShowHub(int index) {
    if (index < 0 || index >= HubCount() || index == fCurrent)
        return;
    fCurrent = index;
    THubPage& page = fPages[size_t(index)];
    fForm = page.form;
    // Resetting the remembered state makes the next tick see a change, so it refreshes the level
    // bar and the hub actions for the new form.
    fShownHubState.reset();
    fRouteEntry = page.routeEntry;
    fFind = page.find;
    fHistory = page.history;
    fSalvos = page.salvos;
    // All five stacks switch together, which keeps the panels on the same hub as the matrix.
    fForms->setCurrentWidget(page.form);
    fRouteEntries->setCurrentWidget(page.routeEntry);
    fFinds->setCurrentWidget(page.find);
    fHistories->setCurrentWidget(page.history);
    fSalvoPanels->setCurrentWidget(page.salvos);
    fHubBar->SetCurrent(index);
    fStatusLine->SetHub(page.session->Hub());
    UpdateHubActions();
    // These actions exist only after BuildMenus; before that this step is skipped.
    if (HideAbsentAction) {
        HideAbsentAction->setChecked(fForm->HideAbsent());
        SerialFollowsAction->setChecked(fForm->SerialFollowsVideo());
    }
}

// The menu's checks and enabled states follow the hub shown.
void TQuarvelWindow::UpdateHubActions() {
    // While the menus are not built yet, UndoAction is unset and nothing is updated.
    if (!UndoAction)
        return;
    THubSession& session = Session();
    RequireShiftClickAction->setChecked(fForm->shiftcheckbox->isChecked());
    TakeModeAction->setChecked(session.TakeMode());
    UndoAction->setEnabled(session.Undo().CanUndo());
    RedoAction->setEnabled(session.Undo().CanRedo());
    LockAgainAction->setEnabled(!session.LostLocks().isEmpty());
    const bool staged = session.Stage().Count() > 0;
    TakeAction->setEnabled(staged);
    ClearStagedAction->setEnabled(staged);
    fStatusLine->SetStageText(session.Stage().StatusText());
    RenameSalvoPreviews();
    // There are always nine Alt+digit actions. With three hubs, Alt+1 to Alt+3 are visible and
    // read "&1 name" and so on, and the other six are hidden.
    for (int i = 0; i < HubActions.size(); ++i) {
        HubActions[i]->setVisible(i < HubCount());
        if (i < HubCount())
            HubActions[i]->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(SessionOf(i).Name()));
    }
    // Cycling between hubs makes sense only with more than one hub.
    NextHubAction->setEnabled(HubCount() > 1);
    PreviousHubAction->setEnabled(HubCount() > 1);
}

void TQuarvelWindow::BuildDocks() {
    // Each dock holds a stacked widget with one panel per hub. setWidget gives the dock ownership
    // of the stack, and ShowHub switches it.
    fRouteEntries = new QStackedWidget;
    RouteEntryDock = new QDockWidget(QStringLiteral("Route by keyboard"), this);
    RouteEntryDock->setObjectName(QStringLiteral("routeEntryDock"));
    RouteEntryDock->setWidget(fRouteEntries);
    // The keyboard route panel and the find panel dock only at the bottom or top and start hidden.
    RouteEntryDock->setAllowedAreas(Qt::BottomDockWidgetArea | Qt::TopDockWidgetArea);
    addDockWidget(Qt::BottomDockWidgetArea, RouteEntryDock);
    RouteEntryDock->hide();

    fFinds = new QStackedWidget;
    FindDock = new QDockWidget(QStringLiteral("Find port"), this);
    FindDock->setObjectName(QStringLiteral("findDock"));
    FindDock->setWidget(fFinds);
    FindDock->setAllowedAreas(Qt::BottomDockWidgetArea | Qt::TopDockWidgetArea);
    addDockWidget(Qt::BottomDockWidgetArea, FindDock);
    FindDock->hide();
    // Closing the dock by its own button removes the marks too.
    connect(FindDock, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        if (!visible && fForm)
            RunGuarded([this] { fForm->CloseFind(); });
    });
    // Closable only: these docks can be neither moved nor floated.
    for (QDockWidget* dock : {RouteEntryDock, FindDock})
        dock->setFeatures(QDockWidget::DockWidgetClosable);

    fHistories = new QStackedWidget;
    HistoryDock = new QDockWidget(QStringLiteral("History"), this);
    HistoryDock->setObjectName(QStringLiteral("historyDock"));
    HistoryDock->setWidget(fHistories);
    fSalvoPanels = new QStackedWidget;
    SalvoDock = new QDockWidget(QStringLiteral("Salvos"), this);
    SalvoDock->setObjectName(QStringLiteral("salvoDock"));
    SalvoDock->setWidget(fSalvoPanels);
    // History and salvos dock only at the right or left, start hidden, and are closable only.
    for (QDockWidget* dock : {HistoryDock, SalvoDock}) {
        dock->setAllowedAreas(Qt::RightDockWidgetArea | Qt::LeftDockWidgetArea);
        dock->setFeatures(QDockWidget::DockWidgetClosable);
        addDockWidget(Qt::RightDockWidgetArea, dock);
        dock->hide();
    }
}

void TQuarvelWindow::ShowPanel(QDockWidget* dock, bool show) {
    if (dock->isVisible() == show)
        return;
    // The form's size is measured before and after. Activating the layout at once makes the new
    // size known now rather than at the next event.
    const QSize before = fForm->size();
    dock->setVisible(show);
    layout()->activate();
    // Whatever the client area lost or gained, the window gains or loses instead, as far as the
    // screen has room: a window that cannot grow leaves the client area (the matrix) to give up
    // the rest, so the panel stays on the screen. A panel closed gives back what the window grew
    // for it, no more.
    const QSize change = before - fForm->size();
    // Nothing changes when the form kept its size, or when the window is maximized or full-screen.
    // A dock shown in that state records no growth, so hiding it later gives nothing back.
    if (change.isNull() || isMaximized() || isFullScreen())
        return;
    QSize grow;
    if (show) {
        const QRect screenArea = screen() ? screen()->availableGeometry() : QRect();
        const QRect frame = frameGeometry();
        // The window grows by at most the screen space left beside its frame. For example, if a
        // dock takes 120 pixels of height from the form, the screen is 1040 high and the frame
        // 1000, the window grows 40 and the matrix gives up the other 80. With no screen known,
        // the window grows by the whole change.
        auto room = [](int change, int screenExtent, int frameExtent) {
            return screenExtent <= 0 ? change
                                     : std::clamp(screenExtent - frameExtent, 0, std::max(0, change));
        };
        grow = QSize(room(change.width(), screenArea.width(), frame.width()),
                     room(change.height(), screenArea.height(), frame.height()));
        // The growth is recorded per dock so that hiding that dock gives back exactly this much.
        fGrownFor[dock] = grow;
        // Grown past the screen's right or bottom edge: the window moves back onto it.
        if (!screenArea.isEmpty()) {
            // How far the frame would pass the screen's right and bottom edges. The window moves
            // left and up by that much: growing 40 with the bottom edge 10 from the screen's edge
            // moves the window up 30.
            const QPoint past(std::max(0, frame.right() + grow.width() - screenArea.right()),
                              std::max(0, frame.bottom() + grow.height() - screenArea.bottom()));
            if (!past.isNull())
                move(pos() - past);
        }
    } else {
        // take() returns QSize(), which is -1 by -1, when nothing was recorded; expandedTo makes
        // that 0 by 0.
        const QSize grown = fGrownFor.take(dock).expandedTo(QSize(0, 0)); // none when it never grew
        // Hiding gives back the smaller of what the form gained and what was recorded. If the form
        // gains 120 and the window grew 40, the window shrinks by 40.
        grow = QSize(-std::clamp(-change.width(), 0, grown.width()),
                     -std::clamp(-change.height(), 0, grown.height()));
    }
    if (!grow.isNull())
        resize(size() + grow);
}

bool TQuarvelWindow::eventFilter(QObject* watched, QEvent* event) {
    // A side panel closed by its own button gives its width back, as the View menu's command does.
    if (event->type() == QEvent::Close && (watched == HistoryDock || watched == SalvoDock)) {
        // The close is ignored so the dock does not hide without ShowPanel knowing; ShowPanel then
        // hides it and shrinks the window.
        event->ignore();
        ShowPanel(static_cast<QDockWidget*>(watched), false);
        return true;
    }
    // Before a key can fire a shortcut, Qt sends ShortcutOverride to the focused widget. Accepting
    // it here gives the key to a text field in this window instead.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* widget = qobject_cast<QWidget*>(watched);
        const bool textField = qobject_cast<QLineEdit*>(watched) ||
                               qobject_cast<QAbstractSpinBox*>(watched) || qobject_cast<QTextEdit*>(watched);
        if (textField && widget && widget->window() == this) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Shift and keypad are masked out so capitals and keypad digits count as plain keys.
            // Return typed in a field stays in the field instead of running Take, and Escape
            // instead of clearing the staged routes. Ctrl and Alt combinations still reach their
            // shortcuts.
            const Qt::KeyboardModifiers mods = key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
            // F3 is left to Find next, so it still works while the find field has focus.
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
    NewOfflineHubAction =
        AddCommand(file, QStringLiteral("New Offline Hub…"), {}, [this] { NewOfflineHub(); });
    OpenSnapshotAction = AddCommand(file, QStringLiteral("Open Snapshot…"),
                                    QKeySequence(QStringLiteral("Ctrl+O")), [this] { OpenSnapshot(); });
    SaveSnapshotAction = AddCommand(file, QStringLiteral("Save Snapshot…"),
                                    QKeySequence(QStringLiteral("Ctrl+S")), [this] { SaveSnapshot(); });
    file->addSeparator();
    // These four run the shown form's side-panel button handlers; RefreshHubActions enables them
    // only while the hub is connected.
    SaveRoutingAction =
        AddCommand(file, QStringLiteral("Save Routing…"), {}, [this] { fForm->sButton1Click(); });
    LoadRoutingAction =
        AddCommand(file, QStringLiteral("Load Routing…"), {}, [this] { fForm->sButton2Click(); });
    SaveLabelsAction =
        AddCommand(file, QStringLiteral("Save Labels…"), {}, [this] { fForm->sButton3Click(); });
    LoadLabelsAction =
        AddCommand(file, QStringLiteral("Load Labels…"), {}, [this] { fForm->sButton4Click(); });
    file->addSeparator();
    ExportLabelsCsvAction =
        AddCommand(file, QStringLiteral("Export Labels as CSV…"), {}, [this] { ExportLabelsCsv(); });
    ImportLabelsCsvAction =
        AddCommand(file, QStringLiteral("Import Labels from CSV…"), {}, [this] { ImportLabelsCsv(); });
    file->addSeparator();
    ExportHistoryAction =
        AddCommand(file, QStringLiteral("Export History…"), {}, [this] { ExportHistory(); });
    file->addSeparator();
    QuitAction =
        AddCommand(file, QStringLiteral("Quit"), QKeySequence(QStringLiteral("Ctrl+Q")), [this] { close(); });

    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    // Undo and Redo act through the shown form. They start disabled until the shown session
    // reports its undo state.
    UndoAction = AddCommand(edit, QStringLiteral("Undo"), QKeySequence(QStringLiteral("Ctrl+Z")),
                            [this] { fForm->UndoLast(); });
    RedoAction = AddCommand(edit, QStringLiteral("Redo"), QKeySequence(QStringLiteral("Ctrl+Shift+Z")),
                            [this] { fForm->RedoLast(); });
    UndoAction->setEnabled(false);
    RedoAction->setEnabled(false);

    QMenu* hub = menuBar()->addMenu(QStringLiteral("&Hub"));
    ConnectAction = AddCommand(hub, QStringLiteral("Connect"), {}, [this] { fForm->Button1Click(); });
    DisconnectAction = AddCommand(hub, QStringLiteral("Disconnect"), {}, [this] { fForm->Button2Click(); });
    LockAgainAction = AddCommand(hub, QStringLiteral("Lock again"), {}, [this] {
        // The notice says how many locks were asked for, in the singular for exactly one.
        const int asked = Session().LockAgain();
        fStatusLine->ShowNotice(asked == 1 ? QStringLiteral("Lock again: 1 lock asked for")
                                           : QStringLiteral("Lock again: %1 locks asked for").arg(asked));
    });
    AlarmsAction = AddCommand(hub, QStringLiteral("Alarms…"), {}, [this] { ShowAlarms(); });
    hub->addSeparator();
    CompareSnapshotAction =
        AddCommand(hub, QStringLiteral("Compare with Snapshot…"), {}, [this] { CompareWithSnapshot(); });
    CompareHubAction = AddCommand(hub, QStringLiteral("Compare with Hub…"), {}, [this] { CompareWithHub(); });
    BackupsAction = AddCommand(hub, QStringLiteral("Backups…"), {}, [this] { ShowBackups(); });
    hub->addSeparator();
    HubsAction = AddCommand(hub, QStringLiteral("Hubs…"), {}, [this] { EditHubs(); });
    DisplaysAction = AddCommand(hub, QStringLiteral("Displays and Tally…"), {}, [this] { EditDisplays(); });
    // Both wrap around: with three hubs, Next from index 2 shows 0, and Previous from 0 shows (0 +
    // 3 - 1) % 3 = 2.
    NextHubAction = AddCommand(hub, QStringLiteral("Next hub"), QKeySequence(QStringLiteral("Ctrl+PgDown")),
                               [this] { ShowHub((fCurrent + 1) % HubCount()); });
    PreviousHubAction =
        AddCommand(hub, QStringLiteral("Previous hub"), QKeySequence(QStringLiteral("Ctrl+PgUp")),
                   [this] { ShowHub((fCurrent + HubCount() - 1) % HubCount()); });
    // Nine Alt+digit actions are made once; UpdateHubActions sets their texts and hides those
    // beyond the open hubs.
    for (int i = 0; i < 9; ++i)
        HubActions << AddCommand(hub, QString(), QKeySequence(QStringLiteral("Alt+%1").arg(i + 1)),
                                 [this, i] { ShowHub(i); });

    QMenu* routing = menuBar()->addMenu(QStringLiteral("&Routing"));
    // Added directly rather than through AddCommand, because its state comes with toggled, not
    // triggered.
    RequireShiftClickAction = routing->addAction(QStringLiteral("Require shift-click"));
    RequireShiftClickAction->setCheckable(true);
    RequireShiftClickAction->setChecked(fForm->shiftcheckbox->isChecked());
    // One state with the shown form's check box, both ways.
    connect(RequireShiftClickAction, &QAction::toggled, this, [this](bool on) {
        // When the check box's own handler sets this action, the states already match here, so
        // nothing loops; only a change made in the menu sets the box and runs its click handler.
        if (fForm->shiftcheckbox->isChecked() != on) {
            fForm->shiftcheckbox->setChecked(on);
            RunGuarded([this] { fForm->shiftcheckboxClick(); });
        }
    });

    routing->addSeparator();
    TakeModeAction = routing->addAction(QStringLiteral("Take mode"));
    TakeModeAction->setCheckable(true);
    TakeModeAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+T")));
    // TakeModeChanged in AddHub sets this check only when it differs, so a change reported by the
    // hub does not bounce back as a new request.
    connect(TakeModeAction, &QAction::toggled, this,
            [this](bool on) { RunGuarded([this, on] { fForm->SetTakeMode(on); }); });
    TakeAction = AddCommand(routing, QStringLiteral("Take"), QKeySequence(Qt::Key_Return),
                            [this] { fForm->TakeStaged(); });
    // Both the main Return key and the keypad Enter take the staged routes.
    TakeAction->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    TakeAction->setEnabled(false);
    ClearStagedAction = AddCommand(routing, QStringLiteral("Clear staged routes"),
                                   QKeySequence(Qt::Key_Escape), [this] { fForm->ClearStaged(); });
    ClearStagedAction->setEnabled(false);
    routing->addSeparator();
    // Starts unchecked; ShowHub sets it from the shown form's state.
    SerialFollowsAction = routing->addAction(QStringLiteral("Serial follows video"));
    SerialFollowsAction->setCheckable(true);
    SerialFollowsAction->setChecked(false);
    connect(SerialFollowsAction, &QAction::toggled, this,
            [this](bool on) { fForm->SetSerialFollowsVideo(on); });
    routing->addSeparator();
    RouteByKeyboardAction = AddCommand(routing, QStringLiteral("Route by keyboard"),
                                       QKeySequence(QStringLiteral("Ctrl+R")), [this] {
                                           // The dock is shown before Start, so the panel is
                                           // visible when it starts.
                                           ShowPanel(RouteEntryDock, true);
                                           fRouteEntry->Start();
                                       });

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    FindPortAction =
        AddCommand(view, QStringLiteral("Find port"), QKeySequence(QStringLiteral("Ctrl+F")), [this] {
            ShowPanel(FindDock, true);
            fFind->Start();
        });
    FindNextAction = AddCommand(view, QStringLiteral("Find next"), QKeySequence(Qt::Key_F3), [this] {
        ShowPanel(FindDock, true);
        fFind->FindNext();
    });
    view->addSeparator();
    // A toggle: on showing, the history is refreshed and its filter field gets focus.
    HistoryAction =
        AddCommand(view, QStringLiteral("History"), QKeySequence(QStringLiteral("Ctrl+H")), [this] {
            ShowPanel(HistoryDock, !HistoryDock->isVisible());
            if (HistoryDock->isVisible()) {
                fHistory->Refresh(true);
                fHistory->FilterEdit->setFocus(Qt::ShortcutFocusReason);
            }
        });
    SalvosAction = AddCommand(view, QStringLiteral("Salvos"), {}, [this] {
        // A toggle: the salvo list is reloaded each time the dock is shown.
        ShowPanel(SalvoDock, !SalvoDock->isVisible());
        if (SalvoDock->isVisible())
            fSalvos->Reload();
    });
    QMenu* previews = view->addMenu(QStringLiteral("Preview salvo"));
    // Ctrl+1 to Ctrl+9 preview salvos 1 to 9; RenameSalvoPreviews names and enables them.
    for (int i = 0; i < 9; ++i) {
        SalvoPreviewActions << AddCommand(previews, QString(),
                                          QKeySequence(QStringLiteral("Ctrl+%1").arg(i + 1)), [this, i] {
                                              ShowPanel(SalvoDock, true);
                                              fSalvos->Preview(i);
                                          });
    }
    RenameSalvoPreviews();
    view->addSeparator();
    QMenu* levels = view->addMenu(QStringLiteral("&Level"));
    // One checkable action per level, on Ctrl+Alt+1 onward; RefreshLevelBar enables the levels the
    // shown hub has and checks the current one.
    for (int i = 0; i < PortLevelCount; ++i) {
        QAction* a = AddCommand(levels, PortLevelName(TPortLevel(i)),
                                QKeySequence(QStringLiteral("Ctrl+Alt+%1").arg(i + 1)), [this, i] {
                                    fForm->SetLevel(TPortLevel(i));
                                    RefreshLevelBar();
                                });
        a->setCheckable(true);
        LevelActions << a;
    }
    HideAbsentAction = view->addAction(QStringLiteral("Hide ports without cards"));
    HideAbsentAction->setCheckable(true);
    connect(HideAbsentAction, &QAction::toggled, this,
            [this](bool on) { RunGuarded([this, on] { fForm->SetHideAbsent(on); }); });
    view->addSeparator();
    ZoomInAction = AddCommand(view, QStringLiteral("Zoom in"), QKeySequence(QStringLiteral("Ctrl+=")),
                              [this] { fForm->ZoomIn(); });
    // Both Ctrl+= and Ctrl++ zoom in, because + often needs Shift on the same key as =.
    ZoomInAction->setShortcuts(
        {QKeySequence(QStringLiteral("Ctrl+=")), QKeySequence(QStringLiteral("Ctrl++"))});
    ZoomOutAction = AddCommand(view, QStringLiteral("Zoom out"), QKeySequence(QStringLiteral("Ctrl+-")),
                               [this] { fForm->ZoomOut(); });
    ActualSizeAction = AddCommand(view, QStringLiteral("Actual size"), QKeySequence(QStringLiteral("Ctrl+0")),
                                  [this] { fForm->SetZoomPercent(100); });
    view->addSeparator();
    QMenu* theme = view->addMenu(QStringLiteral("&Theme"));
    // Exclusive, so checking one theme unchecks the other two.
    auto* themes = new QActionGroup(this);
    themes->setExclusive(true);
    // The lambda captures by reference only while the menus are built. Each handler keeps this and
    // its own choice by value, and stores the choice in the settings as well as using it.
    const auto addTheme = [&](const QString& text, TThemeChoice choice) {
        QAction* action = AddCommand(theme, text, {}, [this, choice] {
            TTheme::Current().SetChoice(choice);
            TTheme::SetChoiceSetting(*fSettings, choice);
        });
        action->setCheckable(true);
        action->setChecked(TTheme::Current().Choice() == choice);
        themes->addAction(action);
        return action;
    };
    ThemeSystemAction = addTheme(QStringLiteral("&System"), TThemeChoice::thSystem);
    ThemeLightAction = addTheme(QStringLiteral("&Light"), TThemeChoice::thLight);
    ThemeDarkAction = addTheme(QStringLiteral("&Dark"), TThemeChoice::thDark);
    // Another window may choose too: the check follows the theme in use.
    connect(&TTheme::Current(), &TTheme::Changed, this, [this] {
        const TThemeChoice choice = TTheme::Current().Choice();
        ThemeSystemAction->setChecked(choice == TThemeChoice::thSystem);
        ThemeLightAction->setChecked(choice == TThemeChoice::thLight);
        ThemeDarkAction->setChecked(choice == TThemeChoice::thDark);
    });

    // Every hub action now exists, so this first full update sets their states for the shown hub.
    UpdateHubActions();

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    ShortcutsAction = AddCommand(help, QStringLiteral("Keyboard shortcuts"), {}, [this] { ShowShortcuts(); });
    AboutAction = AddCommand(help, QStringLiteral("About Quarvel"), {}, [this] { ShowAbout(); });
}

void TQuarvelWindow::RenameSalvoPreviews() {
    const QStringList names = fSalvos->Names();
    for (int i = 0; i < SalvoPreviewActions.size(); ++i) {
        QAction* a = SalvoPreviewActions[i];
        // With two salvos, the first two entries read "&1 name" and "&2 name", and the rest read
        // "Salvo 3 (none)" and so on and are disabled.
        a->setText(i < names.size() ? QStringLiteral("&%1 %2").arg(i + 1).arg(names[i])
                                    : QStringLiteral("Salvo %1 (none)").arg(i + 1));
        a->setEnabled(i < names.size());
    }
}

void TQuarvelWindow::ExportHistory() {
    QString fileName;
    if (!Dialogs().SaveFile(this, QStringLiteral("CSV file|*.csv|Any file|*.*"), QStringLiteral(".csv"),
                            fileName))
        return;
    // An existing file is replaced only after the operator confirms; declining ends the command
    // with nothing written.
    if (QFileInfo::exists(fileName) &&
        !Dialogs().Confirm(
            this, QStringLiteral("Export History"),
            QStringLiteral("The file \"%1\" exists. Replace it?").arg(QFileInfo(fileName).fileName())))
        return;
    fForm->History().ExportCsv(fileName);
    fStatusLine->ShowNotice(QStringLiteral("History exported: %1 changes").arg(fForm->History().Count()));
}

// The file commands act on the hub's model: like the side panel's buttons, they are there while
// the hub is connected.
void TQuarvelWindow::Ticked() {
    // The hubs not shown keep their links: their sessions are polled on the shown form's tick.
    for (THubPage& page : fPages) {
        // The shown hub's session is left to its own form. Every other session is maintained here,
        // and its next due time is handed to the shown form's WakeTickIn.
        if (page.form != fForm) {
            RunGuarded([&page] { page.session->Maintain(); });
            fForm->WakeTickIn(page.session->NextDueMs());
        }
        // Backups run for every page that has them, the shown one included.
        if (page.backups) {
            RunGuarded([&page] { page.backups->Tick(); });
            fForm->WakeTickIn(page.backups->NextDueMs());
        }
    }
    if (fHubBar->isVisible())
        fHubBar->Refresh();
    // The shown hub's state is compared with the last one seen, so the level bar and hub actions
    // are refreshed only when the form, device version, link, offline status or level changed.
    const TShownHubState shown{fForm, fForm->vh->DeviceVersion(), fForm->vh->IsConnected(),
                               fForm->vh->IsOffline(), fForm->Level()};
    if (shown != fShownHubState) {
        fShownHubState = shown;
        RefreshLevelBar();
        RefreshHubActions();
    }
    // The warning and the status line are refreshed on every tick; RefreshWarning returns early
    // when nothing changed.
    RefreshWarning();
    fStatusLine->Refresh();
    fForm->WakeTickIn(fStatusLine->NextDueMs());
}

// The newest on-air warning of the shown hub in the status bar. Once the output is back on its
// source (Restore, or anyone), there is nothing to restore.
void TQuarvelWindow::RefreshWarning() {
    const QList<TProtectedWarning> warnings = fForm->ProtectedOutputs().Warnings();
    if (warnings.isEmpty()) {
        if (fShownWarning) {
            fShownWarning.reset();
            fStatusLine->SetWarning(QString(), false);
        }
        return;
    }
    const TProtectedWarning& w = warnings.first();
    // Restored holds only when a restore is recorded and the output carries its old input again.
    // For example, an output moved from input 2 to input 7 counts as restored once its route reads
    // 2, whoever put it back.
    const bool restored = !w.restore.isEmpty() && fForm->vh->PortState(w.output).route == w.oldInput;
    // The labels version is part of the state, so renaming a port rewrites the warning's text.
    const TShownWarning shown{fForm,       w.output, w.oldInput, w.newInput,
                              w.lockTaken, w.at,     restored,   fForm->vh->LabelsVersion()};
    if (fShownWarning == shown)
        return;
    fShownWarning = shown;
    // The second argument is true only while a restore is recorded and not yet done.
    fStatusLine->SetWarning(TProtectedOutputs::WarningText(w, *fForm->vh) +
                                (restored ? QStringLiteral(" (restored)") : QString()),
                            !w.restore.isEmpty() && !restored);
}

// The actions that need a link, and the one that needs an offline hub.
void TQuarvelWindow::RefreshHubActions() {
    const bool connected = fForm->vh->IsConnected();
    // Each action is set only when its state differs, so an unchanged tick changes nothing.
    for (QAction* a :
         {SaveRoutingAction, LoadRoutingAction, SaveLabelsAction, LoadLabelsAction, SaveSnapshotAction,
          CompareSnapshotAction, ExportLabelsCsvAction, ImportLabelsCsvAction})
        if (a->isEnabled() != connected)
            a->setEnabled(connected);
    const bool offline = fForm->vh->IsOffline();
    // Compare with Hub needs the shown hub to be offline.
    if (CompareHubAction->isEnabled() != offline)
        CompareHubAction->setEnabled(offline);
}

// The level bar offers the levels the shown hub has; it shows only when there is more than video.
// The window grows by its height when it appears (and shrinks when it goes), so the client area keeps
// its size.
void TQuarvelWindow::RefreshLevelBar() {
    const QList<TPortLevel> levels = fForm->HubLevels();
    const TPortLevel current = fForm->Level();
    fLevelBar->SetLevels(levels, current);
    const bool show = levels.size() > 1;
    if (show != fLevelBar->isVisible()) {
        // The bar's height is read before it changes, so the window grows or shrinks by the same
        // amount. A 28-pixel bar appearing adds 28 to the height, and the client area keeps its
        // size.
        const int barHeight = fLevelBar->sizeHint().height();
        fLevelBar->setVisible(show);
        if (!isMaximized() && !isFullScreen())
            resize(width(), height() + (show ? barHeight : -barHeight));
    }
    for (int i = 0; i < LevelActions.size(); ++i) {
        QAction* a = LevelActions[i];
        // The levels the hub lacks are disabled, and only the current level is checked.
        const bool has = levels.contains(TPortLevel(i));
        if (a->isEnabled() != has)
            a->setEnabled(has);
        if (a->isChecked() != (TPortLevel(i) == current))
            a->setChecked(TPortLevel(i) == current);
    }
}

void TQuarvelWindow::ShowAlarms() {
    TAlarmsDialog dialog(*fForm->vh, fForm->AlarmTimes(), this);
    dialog.exec();
}

void TQuarvelWindow::EditHubs() {
    THubsDialog dialog(fHubList.Hubs(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    QList<THubEntry> hubs;
    QString error;
    // A list the dialog or the hub list refuses throws with its error, so nothing is saved and no
    // hub is opened.
    if (!dialog.Hubs(hubs, error) || !fHubList.SetHubs(hubs, error))
        throw EQuarvelError(error);
    fHubList.Save(*fSettings);
    // The backup settings of hubs open already take effect at once.
    for (THubPage& page : fPages)
        if (const std::optional<THubEntry> entry = fHubList.Find(page.session->Name()); entry && page.backups)
            ApplyBackupSettings(page, *entry);
    // Hubs new to the window are opened at once; a hub taken off the list stays open for this run.
    for (const THubEntry& hub : fHubList.Hubs()) {
        // Hubs are matched by name.
        const bool open = std::any_of(fPages.cbegin(), fPages.cend(),
                                      [&](const THubPage& page) { return page.session->Name() == hub.name; });
        // Once the window holds THubList::HubLimit hubs, the remaining new ones are not opened
        // this run.
        if (open || HubCount() >= THubList::HubLimit)
            continue;
        AddHub(hub.name, {hub.Link(), hub.connectAtStart ? QStringLiteral("auto") : QString()}, hub);
        // The constructor's queued start has already run, so a hub opened here is started at once.
        RunGuarded([this] { fPages.back().form->WMStartup(); });
    }
    fHubBar->setVisible(HubCount() > 1);
    UpdateHubActions();
}

void TQuarvelWindow::RunDisplays(int index, const TDisplayRules& rules, const QString& fileName, bool save) {
    THubPage& page = fPages.at(size_t(index));
    // The file is written first. If writing throws, the running engine and the stored file name
    // stay as they were.
    if (save)
        WriteDisplayRules(fileName, rules);
    // The old engine is stopped and destroyed before its source is replaced, because the new
    // engine is built on the new source and the old one must not outlive what it reads.
    if (page.displays)
        page.displays->Stop();
    page.displays.reset();
    page.displaySource = std::make_unique<TVideoHubDisplaySource>(page.session->Hub());
    page.displays = std::make_unique<TDisplayEngine>(*page.displaySource, rules);
    THubSession* session = page.session.get();
    // A target's failure is said once (the engine tells each failure once), not in a box.
    connect(page.displays.get(), &TDisplayEngine::TargetFailed, this,
            [this, session](const QString& message) {
                HubNotice(session, QStringLiteral("Displays: ") + message);
            });
    page.displays->Start();
    // The file is remembered under the hub's name, so the next start runs these rules again.
    fSettings->setValue(DisplaysKey(session->Name()), fileName);
}

void TQuarvelWindow::EditDisplays() {
    const int index = fCurrent;
    THubPage& page = fPages.at(size_t(index));
    // shown stays null until the dialog exists, so a callback made while the dialog is being built
    // does not reach it.
    TDisplaysDialog* shown = nullptr;
    TDisplaysDialog dialog(
        page.session->Name(), fSettings->value(DisplaysKey(page.session->Name())).toString(),
        page.displays.get(),
        [this, index, &shown](const TDisplayRules& rules, const QString& fileName) {
            RunDisplays(index, rules, fileName, true);
            if (shown)
                shown->SetEngine(DisplaysOf(index)); // the table follows the new rules
        },
        this);
    shown = &dialog;
    dialog.exec();
}

void TQuarvelWindow::ShowShortcuts() {
    QStringList lines;
    // findChildren searches all descendants, so the shortcuts of submenus (salvo previews, levels,
    // themes) are listed too. The & mnemonic marks are removed, and a tab separates each name from
    // its key.
    for (QMenu* menu : menuBar()->findChildren<QMenu*>()) {
        for (QAction* a : menu->actions())
            if (!a->shortcut().isEmpty())
                lines << QString(a->text()).remove(u'&') + u'\t' +
                             a->shortcut().toString(QKeySequence::NativeText);
    }
    // Two mouse gestures that no action carries are added by hand.
    lines << QStringLiteral("Rename a port\tShift-click its heading")
          << QStringLiteral("Lock or unlock an output\tRight-click its heading");
    QMessageBox box(QMessageBox::Information, QStringLiteral("Keyboard shortcuts"), lines.join(u'\n'),
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void TQuarvelWindow::ShowAbout() {
    // The text shows the application version and the Qt version in use.
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("About Quarvel"),
                    QStringLiteral("Quarvel %1\nA control panel for video crosspoint routers.\nQt %2")
                        .arg(QCoreApplication::applicationVersion(), QString::fromLatin1(qVersion())),
                    QMessageBox::Ok, this);
    box.setIconPixmap(AppIcon().pixmap(64, 64));
    // Plain text, so nothing in the version strings is read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// ------------------------------------------------------------------------------------ snapshots

void TQuarvelWindow::ApplyBackupSettings(THubPage& page, const THubEntry& entry) {
    // Called only for pages that have backups.
    page.backups->SetEnabled(entry.backups);
    page.backups->SetKeep(entry.backupsKeep);
}

TCompareDialog* TQuarvelWindow::CompareDialog() const {
    return fCompare.data();
}

QString TQuarvelWindow::UnusedHubName(const QString& name) const {
    const auto taken = [this](const QString& candidate) {
        return std::any_of(fPages.cbegin(), fPages.cend(), [&](const THubPage& page) {
            return page.session->Name().compare(candidate, Qt::CaseInsensitive) == 0;
        });
    };
    QString candidate = name;
    // Names are compared without case. If "Hub" and "hub 2" are open, the result is "Hub 3".
    for (int n = 2; taken(candidate); ++n)
        candidate = QStringLiteral("%1 %2").arg(name).arg(n);
    return candidate;
}

int TQuarvelWindow::AddOfflineHub(const THubSnapshot& snapshot, const QString& file) {
    // The limit is checked before anything is added, so a refused snapshot leaves the window as it
    // was.
    if (HubCount() >= THubList::HubLimit)
        throw EQuarvelError(QStringLiteral("The window holds %1 hubs already; close the program to open more")
                                .arg(THubList::HubLimit));
    const QString name = snapshot.Name().isEmpty() ? QStringLiteral("Offline hub") : snapshot.Name();
    // No form arguments and no list entry, so an offline hub has no link to start and no backups.
    AddHub(UnusedHubName(OfflineHubName(name)), {}, std::nullopt);
    THubPage& page = fPages.back();
    // Save Snapshot writes back to this file without asking; an empty name makes it ask.
    page.snapshotFile = file;
    OpenOfflineHub(*page.session, snapshot);
    // An offline hub has no link: its address and link buttons would do nothing.
    page.form->ipaddredit->clear();
    for (QWidget* link :
         {static_cast<QWidget*>(page.form->ipaddredit), static_cast<QWidget*>(page.form->Button1),
          static_cast<QWidget*>(page.form->Button2)}) {
        link->setEnabled(false);
        link->setToolTip(QStringLiteral("An offline hub has no link"));
    }
    RunGuarded([&page] { page.form->WMStartup(); });
    // Maintained once so the hub's state is loaded before ShowHub shows it.
    page.session->Maintain(); // its state is in before it is first shown
    fHubBar->setVisible(HubCount() > 1);
    fHubBar->Refresh();
    const int index = HubCount() - 1;
    ShowHub(index);
    return index;
}

// A file name to write to, asked for; an existing file is replaced only when the operator agrees.
// False when cancelled.
bool TQuarvelWindow::AskFileToWrite(const QString& caption, const QString& filter, const QString& ext,
                                    QString& fileName) {
    if (!Dialogs().SaveFile(this, filter, ext, fileName))
        return false;
    // True when the file is new, or when the operator agrees to replace it.
    return !QFileInfo::exists(fileName) ||
           Dialogs().Confirm(
               this, caption,
               QStringLiteral("The file \"%1\" exists. Replace it?").arg(QFileInfo(fileName).fileName()));
}

// The shown hub's state; refused while the hub has not described itself on this link.
THubSnapshot TQuarvelWindow::ShownHubState(const QString& action) const {
    const TVideoHub& hub = Session().Hub();
    // A hub that has not sent its device information gives no snapshot; the command is refused
    // with its own name in the message.
    if (hub.DeviceInfo().isEmpty())
        throw EQuarvelError(
            QStringLiteral("%1: the hub has not described itself on this link yet; nothing was done")
                .arg(action));
    return SnapshotOfHub(hub, QDateTime::currentDateTimeUtc());
}

void TQuarvelWindow::ExportLabelsCsv() {
    // The state is taken before asking for a file, so a refusal comes before any file dialog.
    const THubSnapshot state = ShownHubState(QStringLiteral("Export Labels"));
    QString fileName;
    if (!AskFileToWrite(QStringLiteral("Export Labels as CSV"), QStringLiteral("CSV file|*.csv|Any file|*.*"),
                        QStringLiteral(".csv"), fileName))
        return;
    WriteLabelsCsvFile(fileName, state);
    fStatusLine->ShowNotice(QStringLiteral("Labels exported: %1").arg(QFileInfo(fileName).fileName()));
}

void TQuarvelWindow::ImportLabelsCsv() {
    const THubSnapshot state = ShownHubState(QStringLiteral("Import Labels"));
    QString fileName;
    if (!Dialogs().OpenFile(this, QStringLiteral("CSV file|*.csv|Any file|*.*"), fileName))
        return;
    const TLabelsCsvRead read = ReadLabelsCsvFile(fileName);
    // Nothing is written to the hub here: the file's labels are compared with the hub's in the
    // comparison dialog, with no other-hub warning.
    ShowCompare(Session(), CompareCsvLabels(state, read.labels),
                QStringLiteral("%1 compared with %2").arg(Session().Name(), QFileInfo(fileName).fileName()),
                QString());
    SayProblems(fileName, read.problems);
}

void TQuarvelWindow::SayProblems(const QString& fileName, const QStringList& problems) {
    if (!problems.isEmpty())
        fStatusLine->ShowNotice(QStringLiteral("%1: %2 line(s) not read: %3")
                                    .arg(QFileInfo(fileName).fileName())
                                    .arg(problems.size())
                                    .arg(problems.first()));
}

void TQuarvelWindow::SaveSnapshot() {
    THubPage& page = fPages.at(size_t(fCurrent));
    const TVideoHub& hub = page.session->Hub();
    const THubSnapshot state = ShownHubState(QStringLiteral("Save Snapshot"));
    // An offline hub with a known file is saved back to it without asking; a live hub always asks.
    QString fileName = hub.IsOffline() ? page.snapshotFile : QString();
    if (fileName.isEmpty() && !AskFileToWrite(QStringLiteral("Save Snapshot"), SnapshotPipeFilter,
                                              QString::fromLatin1(SnapshotFileExt), fileName))
        return;
    WriteSnapshotFile(fileName, state);
    // The file chosen for an offline hub is kept for its next save.
    if (hub.IsOffline())
        page.snapshotFile = fileName;
    fStatusLine->ShowNotice(QStringLiteral("Snapshot saved: %1").arg(QFileInfo(fileName).fileName()));
}

void TQuarvelWindow::OpenSnapshot() {
    QString fileName;
    if (!Dialogs().OpenFile(this, SnapshotPipeFilter, fileName))
        return;
    const TSnapshotRead read = ReadSnapshotFile(fileName);
    // The file's problems are reported after the hub has opened from whatever was read.
    AddOfflineHub(read.snapshot, fileName);
    SayProblems(fileName, read.problems);
}

void TQuarvelWindow::NewOfflineHub() {
    QString name;
    TOfflineHubSizes sizes;
    if (!Dialogs().NewOfflineHub(this, name, sizes))
        return;
    // The new hub has no file, so its first save asks where to write.
    AddOfflineHub(NewOfflineSnapshot(sizes, name, QDateTime::currentDateTimeUtc()), QString());
}

void TQuarvelWindow::ShowCompare(THubSession& session, const QList<TCompareItem>& items, const QString& title,
                                 const QString& otherHub) {
    // One comparison is open at a time; the earlier one is closed and, with WA_DeleteOnClose,
    // deleted.
    if (fCompare)
        fCompare->close();
    fCompare = new TCompareDialog(session, items, title, otherHub, this);
    fCompare->setAttribute(Qt::WA_DeleteOnClose);
    connect(fCompare, &TCompareDialog::Notice, this,
            [this, session = &session](const QString& text) { HubNotice(session, text); });
    fCompare->show();
}

void TQuarvelWindow::CompareWithSnapshot() {
    // The hub is checked before the file dialog, so an undescribed hub is refused without asking
    // for a file.
    if (Session().Hub().DeviceInfo().isEmpty())
        throw EQuarvelError(
            QStringLiteral("Nothing to compare: the hub has not described itself on this link yet"));
    QString fileName;
    if (Dialogs().OpenFile(this, SnapshotPipeFilter, fileName))
        CompareWithSnapshotFile(fileName);
}

void TQuarvelWindow::CompareWithSnapshotFile(const QString& fileName) {
    THubSession& session = Session();
    // This method does not check the hub itself. The backups dialog calls it too, and that dialog
    // could only be opened once the hub had described itself.
    const TSnapshotRead read = ReadSnapshotFile(fileName);
    const THubSnapshot current = SnapshotOfHub(session.Hub(), QDateTime::currentDateTimeUtc());
    ShowCompare(session, CompareSnapshots(current, read.snapshot),
                QStringLiteral("%1 compared with %2").arg(session.Name(), QFileInfo(fileName).fileName()),
                OtherHubWarning(current, read.snapshot));
    SayProblems(fileName, read.problems);
}

void TQuarvelWindow::ShowBackups() {
    THubPage& page = fPages.at(size_t(fCurrent));
    // Only hubs added with a list entry have backups, so an offline hub is refused with a pointer
    // to Save Snapshot.
    if (!page.backups)
        throw EQuarvelError(
            QStringLiteral("An offline hub has no backups: save it with File > Save Snapshot…"));
    if (page.session->Hub().DeviceInfo().isEmpty())
        throw EQuarvelError(QStringLiteral(
            "The backups are listed against the live hub: it has not described itself on this link yet"));
    if (fBackups)
        fBackups->close();
    // The live state is captured once when the dialog opens, and the backups are listed against
    // it.
    const THubSnapshot live = SnapshotOfHub(page.session->Hub(), QDateTime::currentDateTimeUtc());
    fBackups = new TBackupsDialog(page.session->Name(), page.backups->Files(), live, this);
    fBackups->setAttribute(Qt::WA_DeleteOnClose);
    connect(fBackups, &TBackupsDialog::OpenChosen, this, [this](const QString& path) {
        RunGuarded([&] {
            const TSnapshotRead read = ReadSnapshotFile(path);
            AddOfflineHub(read.snapshot, QString()); // Save asks where: the backup itself stays as it is
            SayProblems(path, read.problems);
        });
    });
    // Comparing a backup goes through the same path as Compare with Snapshot.
    connect(fBackups, &TBackupsDialog::CompareChosen, this,
            [this](const QString& path) { RunGuarded([&] { CompareWithSnapshotFile(path); }); });
    fBackups->show();
}

void TQuarvelWindow::CompareWithHub() {
    THubSession& offline = Session();
    if (!offline.Hub().IsOffline())
        throw EQuarvelError(QStringLiteral(
            "Compare with Hub compares an offline hub with a live one; show the offline hub first"));
    QList<int> live;
    QStringList names;
    // The offline hub is compared only with open hubs that are not offline, offered by name. The
    // chosen menu index maps back to a page through live.
    for (int i = 0; i < HubCount(); ++i)
        if (!SessionOf(i).Hub().IsOffline()) {
            live << i;
            names << SessionOf(i).Name();
        }
    if (live.isEmpty())
        throw EQuarvelError(QStringLiteral("No live hub is open to compare with; add one in Hub > Hubs…"));
    const int chosen = Dialogs().ChooseFromMenu(this, mapToGlobal(rect().center()), names);
    // A negative or out-of-range answer means the menu was dismissed.
    if (chosen < 0 || chosen >= live.size())
        return;
    THubSession& target = SessionOf(live[chosen]);
    // The target must be connected and described, or there is no live state to compare.
    if (!target.IsConnected() || target.Hub().DeviceInfo().isEmpty())
        throw EQuarvelError(
            QStringLiteral("%1 is not connected: nothing to compare with").arg(target.Name()));
    const THubSnapshot current = SnapshotOfHub(target.Hub(), QDateTime::currentDateTimeUtc());
    const THubSnapshot wanted = SnapshotOfHub(offline.Hub(), QDateTime::currentDateTimeUtc());
    // The live hub's state is current and the offline hub's is what is wanted, and the dialog acts
    // on the live session.
    ShowCompare(target, CompareSnapshots(current, wanted),
                QStringLiteral("%1 compared with %2").arg(target.Name(), offline.Name()),
                OtherHubWarning(current, wanted));
}
