#pragma once
// The program's top-level window: one page per hub, each the main window's client area (TForm8, 980
// x 571 with every control at its place) on that hub's session, a menu bar above, a status bar
// below. The window grows by the two bars; nothing inside the client area moves. With more than one
// hub a hub bar above the pages shows every hub with its state and chooses the one shown; every hub
// keeps its session and its connection while another is shown, polled on the shown form's tick.
//
// The shell composes: it owns the program's settings and the sessions, hands each session to its
// form and panels, and routes menu commands to the shown hub's form (through the one guard). Its
// status bar shows the shown hub's link, notices and on-air warnings, and names the hub in what a
// hub not shown reports (a lost link, a warning). Beside the client area it docks the history and
// salvo panels, below it the route entry and the find field: one of each per hub, shown with it.
// It applies the theme kept in the settings before it is first shown.

#include "control/uHubList.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QSize>
#include <QStringList>
#include <memory>
#include <vector>

class QAction;
class QDockWidget;
class QSettings;
class QStackedWidget;
class THubBar;
class TLevelBar;
class TDisplayEngine;
class TVideoHubDisplaySource;
struct TDisplayRules;
class THubSession;
class TFindPanel;
class THistoryPanel;
class TSalvoPanel;
class TForm8;
class TRouteEntryPanel;
class TStatusLine;

class TQuarvelWindow : public QMainWindow {
    Q_OBJECT
public:
    // args: the positional arguments after the program name, as TForm8 takes them; hubs: hubs given
    // on the command line for this run (--hub). The hub list of the settings joins them.
    explicit TQuarvelWindow(const QStringList& args, const QList<THubEntry>& hubs = {},
                            QWidget* parent = nullptr);
    ~TQuarvelWindow() override;

    // The form and session of the hub shown.
    TForm8& Form() const { return *fForm; }
    THubSession& Session() const;
    // Every hub of the window, in the hub bar's order.
    int HubCount() const { return int(fPages.size()); }
    TForm8& FormOf(int index) const { return *fPages.at(size_t(index)).form; }
    THubSession& SessionOf(int index) const { return *fPages.at(size_t(index)).session; }
    int CurrentHub() const { return fCurrent; }
    // Shows the index-th hub (its matrix at once, no reconnect).
    void ShowHub(int index);
    THubBar& HubBar() const { return *fHubBar; }
    const THubList& HubList() const { return fHubList; }
    QSettings& Settings() const { return *fSettings; }
    // Hub > Hubs…: edits the hub list; hubs added are opened at once.
    void EditHubs();
    // Hub > Displays and Tally…: the shown hub's rule file, edited and applied.
    void EditDisplays();
    // The display engine of a hub (null while it runs no rules).
    TDisplayEngine* DisplaysOf(int index) const { return fPages.at(size_t(index)).displays.get(); }
    // Runs rules for the index-th hub (after stopping what ran), and keeps their file in the settings
    // (key "displays/<hub name>"); the file is written first when save is set.
    void RunDisplays(int index, const TDisplayRules& rules, const QString& fileName, bool save);
    TStatusLine& StatusLine() const { return *fStatusLine; }

    // The menu commands, for tests and for the shortcuts list.
    QAction* SaveRoutingAction = nullptr;
    QAction* LoadRoutingAction = nullptr;
    QAction* SaveLabelsAction = nullptr;
    QAction* LoadLabelsAction = nullptr;
    QAction* QuitAction = nullptr;
    QAction* ConnectAction = nullptr;
    QAction* DisconnectAction = nullptr;
    QAction* HubsAction = nullptr;
    QAction* LockAgainAction = nullptr;
    QAction* DisplaysAction = nullptr;
    QAction* NextHubAction = nullptr;
    QAction* PreviousHubAction = nullptr;
    QList<QAction*> HubActions; // Alt+1 .. Alt+9
    // View > Level: Ctrl+Alt+1 .. Ctrl+Alt+5 (Video, Monitoring, Serial, Processing, Frame buffers);
    // a level the shown hub lacks is disabled.
    QList<QAction*> LevelActions;
    QAction* HideAbsentAction = nullptr;    // View > Hide ports without cards
    QAction* SerialFollowsAction = nullptr; // Routing > Serial follows video
    QAction* AlarmsAction = nullptr;        // Hub > Alarms…
    TLevelBar& LevelBar() const { return *fLevelBar; }
    // Hub > Alarms…: the shown hub's alarms in a dialog.
    void ShowAlarms();
    QAction* RequireShiftClickAction = nullptr;
    QAction* TakeModeAction = nullptr;
    QAction* TakeAction = nullptr;
    QAction* ClearStagedAction = nullptr;
    QAction* RouteByKeyboardAction = nullptr;
    QAction* FindPortAction = nullptr;
    QAction* FindNextAction = nullptr;
    QAction* ZoomInAction = nullptr;
    QAction* ZoomOutAction = nullptr;
    QAction* ActualSizeAction = nullptr;
    // View > Theme: System, Light, Dark (one checked); the choice is kept in the settings.
    QAction* ThemeSystemAction = nullptr;
    QAction* ThemeLightAction = nullptr;
    QAction* ThemeDarkAction = nullptr;
    QAction* UndoAction = nullptr;
    QAction* RedoAction = nullptr;
    QAction* ExportHistoryAction = nullptr;
    QAction* HistoryAction = nullptr;
    QAction* SalvosAction = nullptr;
    QList<QAction*> SalvoPreviewActions; // Ctrl+1 .. Ctrl+9
    QAction* ShortcutsAction = nullptr;
    QAction* AboutAction = nullptr;

    TRouteEntryPanel& RouteEntry() const { return *fRouteEntry; }
    TFindPanel& FindPanel() const { return *fFind; }
    QDockWidget* RouteEntryDock = nullptr;
    QDockWidget* FindDock = nullptr;
    THistoryPanel& HistoryPanel() const { return *fHistory; }
    TSalvoPanel& SalvoPanel() const { return *fSalvos; }
    QDockWidget* HistoryDock = nullptr;
    QDockWidget* SalvoDock = nullptr;

    // File > Export History…: the whole history as CSV; an existing file is replaced only when the
    // operator agrees.
    void ExportHistory();

protected:
    // Typing into a text field keeps its own keys: shortcuts without Ctrl or Alt (Enter, Escape,
    // F3 aside) do not fire while a line edit has the focus.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct THubPage {
        std::unique_ptr<THubSession> session;
        // The hub's display and tally rules while they run (made after the session, gone before).
        std::unique_ptr<TVideoHubDisplaySource> displaySource;
        std::unique_ptr<TDisplayEngine> displays;
        TForm8* form = nullptr;
        TRouteEntryPanel* routeEntry = nullptr;
        TFindPanel* find = nullptr;
        THistoryPanel* history = nullptr;
        TSalvoPanel* salvos = nullptr;
    };

    void AddHub(const QString& name, const QStringList& formArgs);
    void HubNotice(THubSession* session, const QString& text);
    void UpdateHubActions();
    void BuildMenus();
    void BuildDocks();
    // Shows or hides a panel below or beside the client area; the window grows or shrinks by the
    // panel's height or width, so the client area keeps its size, as far as the window stays on its
    // screen: where it cannot grow, the client area gives up the room.
    void ShowPanel(QDockWidget* dock, bool show);
    void Ticked();
    void ShowShortcuts();
    void ShowAbout();
    void RenameSalvoPreviews();

    // Made first, released last: the sessions read it.
    std::unique_ptr<QSettings> fSettings;
    THubList fHubList;
    std::vector<THubPage> fPages;
    int fCurrent = -1;
    QStringList fPendingNotices; // said once the status bar is there
    THubBar* fHubBar = nullptr;
    TLevelBar* fLevelBar = nullptr;
    void RefreshLevelBar();
    QStackedWidget* fForms = nullptr;
    QStackedWidget* fRouteEntries = nullptr;
    QStackedWidget* fFinds = nullptr;
    QStackedWidget* fHistories = nullptr;
    QStackedWidget* fSalvoPanels = nullptr;
    // The shown hub's form and panels (owned through Qt parenthood).
    TForm8* fForm = nullptr;
    TRouteEntryPanel* fRouteEntry = nullptr;
    TFindPanel* fFind = nullptr;
    THistoryPanel* fHistory = nullptr;
    TSalvoPanel* fSalvos = nullptr;
    std::unique_ptr<TStatusLine> fStatusLine;
    QHash<QDockWidget*, QSize> fGrownFor; // how much the window grew for each panel shown
};
