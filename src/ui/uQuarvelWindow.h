#pragma once
// The program's top-level window: the specified window (TForm8, the client area of 980 x 571 with
// every control at its place) as the central widget, a menu bar above it, a status bar below it.
// The window grows by the two bars; nothing inside the client area moves.
//
// The shell adds no logic of its own: its menu commands call the form's handlers (through the one
// guard), and its status bar shows the form's hub, notices and on-air warnings. Beside the client
// area it docks the history and salvo panels, below it the route entry and the find field.

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QSize>
#include <QStringList>
#include <memory>

class QAction;
class QDockWidget;
class TFindPanel;
class THistoryPanel;
class TSalvoPanel;
class TForm8;
class TRouteEntryPanel;
class TStatusLine;

class TQuarvelWindow : public QMainWindow {
    Q_OBJECT
public:
    // args: the command line after the program name, as TForm8 takes it.
    explicit TQuarvelWindow(const QStringList& args, QWidget* parent = nullptr);
    ~TQuarvelWindow() override;

    TForm8& Form() const { return *fForm; }
    TStatusLine& StatusLine() const { return *fStatusLine; }

    // The menu commands, for tests and for the shortcuts list.
    QAction* SaveRoutingAction = nullptr;
    QAction* LoadRoutingAction = nullptr;
    QAction* SaveLabelsAction = nullptr;
    QAction* LoadLabelsAction = nullptr;
    QAction* QuitAction = nullptr;
    QAction* ConnectAction = nullptr;
    QAction* DisconnectAction = nullptr;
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

    TForm8* fForm = nullptr; // the central widget (owned through Qt parenthood)
    TRouteEntryPanel* fRouteEntry = nullptr;
    TFindPanel* fFind = nullptr;
    THistoryPanel* fHistory = nullptr;
    TSalvoPanel* fSalvos = nullptr;
    std::unique_ptr<TStatusLine> fStatusLine;
    QHash<QDockWidget*, QSize> fGrownFor; // how much the window grew for each panel shown
};
