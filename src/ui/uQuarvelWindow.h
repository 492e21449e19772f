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
class TForm8;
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
    QAction* ZoomInAction = nullptr;
    QAction* ZoomOutAction = nullptr;
    QAction* ActualSizeAction = nullptr;
    QAction* ShortcutsAction = nullptr;
    QAction* AboutAction = nullptr;

private:
    void BuildMenus();
    void Ticked();
    void ShowShortcuts();
    void ShowAbout();

    TForm8* fForm = nullptr; // the central widget (owned through Qt parenthood)
    std::unique_ptr<TStatusLine> fStatusLine;
};
