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
#include "hub/uPortKey.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <memory>
#include <optional>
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
class TBackupsDialog;
class TCompareDialog;
class THubBackups;
struct THubSnapshot;
struct TCompareItem;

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

    // File > Save Snapshot… (Ctrl+S): the shown hub's state as a snapshot file. An offline hub
    // opened from a file (or saved once) is written back to it without asking.
    void SaveSnapshot();
    // File > Open Snapshot… (Ctrl+O): the snapshot joins the hub bar as "NAME (offline)" and is
    // shown; what could not be read soundly is said in the status bar.
    void OpenSnapshot();
    // File > New Offline Hub…: an empty hub of the sizes asked for, shown.
    void NewOfflineHub();
    // Adds and shows an offline hub in the state of snapshot (file: where Save writes it, "" to ask).
    // Returns its index.
    int AddOfflineHub(const THubSnapshot& snapshot, const QString& file);
    // Hub > Compare with Snapshot…: the differences between the shown hub and a snapshot file.
    void CompareWithSnapshot();
    void CompareWithSnapshotFile(const QString& fileName);
    // Hub > Backups…: the shown live hub's automatic backups (TBackupsDialog).
    void ShowBackups();
    // Hub > Compare with Hub… (an offline hub shown): the differences between a live hub chosen
    // from the hub bar's and this offline hub, pushed to the live one.
    void CompareWithHub();
    // File > Export Labels as CSV…: every label of the shown hub (level, number from 1, label).
    void ExportLabelsCsv();
    // File > Import Labels from CSV…: the sheet's labels that differ from the shown hub's, as a
    // compare list pushed like a snapshot's; rows not read soundly are said in the status bar.
    void ImportLabelsCsv();
    // The automatic backups of a hub (null for an offline hub).
    THubBackups* BackupsOf(int index) const { return fPages.at(size_t(index)).backups.get(); }
    // The compare list open (null when none).
    TCompareDialog* CompareDialog() const;

    // The menu commands, for tests and for the shortcuts list.
    QAction* SaveSnapshotAction = nullptr;
    QAction* OpenSnapshotAction = nullptr;
    QAction* NewOfflineHubAction = nullptr;
    QAction* ExportLabelsCsvAction = nullptr;
    QAction* ImportLabelsCsvAction = nullptr;
    QAction* CompareSnapshotAction = nullptr;
    QAction* CompareHubAction = nullptr;
    QAction* BackupsAction = nullptr;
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
        QString snapshotFile; // an offline hub's file: Save writes it back
        // Automatic backups of a live hub (made after the session, gone before it; none offline).
        std::unique_ptr<THubBackups> backups;
    };

    // backup: the hub's backup settings (nothing for an offline hub, which is not backed up).
    void AddHub(const QString& name, const QStringList& formArgs,
                std::optional<THubEntry> backup = THubEntry());
    void ApplyBackupSettings(THubPage& page, const THubEntry& entry);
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
    // Opens the compare list of items against session (any list open before is closed).
    void ShowCompare(THubSession& session, const QList<TCompareItem>& items, const QString& title,
                     const QString& otherHub);
    bool AskFileToWrite(const QString& caption, const QString& filter, const QString& ext, QString& fileName);
    THubSnapshot ShownHubState(const QString& action) const;
    // "FILE: 3 line(s) not read: Line 7: ..." in the status bar, when there is any.
    void SayProblems(const QString& fileName, const QStringList& problems);
    // A name no open hub has: name, else "name 2", "name 3", ...
    QString UnusedHubName(const QString& name) const;

    // Made first, released last: the sessions read it.
    std::unique_ptr<QSettings> fSettings;
    THubList fHubList;
    std::vector<THubPage> fPages;
    int fCurrent = -1;
    QStringList fPendingNotices; // said once the status bar is there
    THubBar* fHubBar = nullptr;
    TLevelBar* fLevelBar = nullptr;
    void RefreshLevelBar();
    // What the level bar and the actions that need a hub were last set from; the tick sets them
    // again only when it changed.
    struct TShownHubState {
        const TForm8* form = nullptr;
        quint64 deviceVersion = 0;
        bool connected = false;
        bool offline = false;
        TPortLevel level = TPortLevel::plVideo;
        bool operator==(const TShownHubState&) const = default;
    };
    std::optional<TShownHubState> fShownHubState;
    // What the status bar's on-air warning was last made of; the tick makes its words again (the
    // names of three ports and a local time) only when it changed.
    struct TShownWarning {
        const TForm8* form = nullptr;
        TPortKey output;
        QString oldInput;
        QString newInput;
        bool lockTaken = false;
        qint64 at = 0;
        bool restored = false;
        quint64 labelsVersion = 0;
        bool operator==(const TShownWarning&) const = default;
    };
    std::optional<TShownWarning> fShownWarning; // none: no warning shown
    void RefreshWarning();
    void RefreshHubActions();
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
    QPointer<TCompareDialog> fCompare;
    QPointer<TBackupsDialog> fBackups;
    QHash<QDockWidget*, QSize> fGrownFor; // how much the window grew for each panel shown
};
