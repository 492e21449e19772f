#pragma once
// The program's top-level window: the specified window (TForm8, the client area of 980 x 571 with
// every control at its place) as the central widget, a menu bar above it, a status bar below it.
// The window grows by the two bars; nothing inside the client area moves.
//
// The shell adds no logic of its own: its menu commands call the form's handlers (through the one
// guard), and its status bar shows the form's hub and notices.

#include <QMainWindow>
#include <QStringList>
#include <memory>

class QAction;
class QDockWidget;
class TFindPanel;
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
    QAction* ShortcutsAction = nullptr;
    QAction* AboutAction = nullptr;

    TRouteEntryPanel& RouteEntry() const { return *fRouteEntry; }
    TFindPanel& FindPanel() const { return *fFind; }
    QDockWidget* RouteEntryDock = nullptr;
    QDockWidget* FindDock = nullptr;

protected:
    // Typing into a text field keeps its own keys: shortcuts without Ctrl or Alt (Enter, Escape,
    // F3 aside) do not fire while a line edit has the focus.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenus();
    void BuildDocks();
    // Shows or hides a panel below the client area; the window grows or shrinks by the panel's
    // height, so the client area keeps its size.
    void ShowPanel(QDockWidget* dock, bool show);
    void Ticked();
    void ShowShortcuts();
    void ShowAbout();

    TForm8* fForm = nullptr; // the central widget (owned through Qt parenthood)
    TRouteEntryPanel* fRouteEntry = nullptr;
    TFindPanel* fFind = nullptr;
    std::unique_ptr<TStatusLine> fStatusLine;
};
