#pragma once
// The main window of one hub: the composition root of that hub's view. It is
// given the hub's session (THubSession: connection, model, requests, stage,
// history, undo, protected outputs) and composes around it the two port lists
// the crosspoint matrix shows and the matrix itself; it turns the command line
// into a hub address and an optional automatic connection, and runs the tick
// that polls the session, refreshes the status panel, builds the port lists
// once and sizes and repaints the matrix. The tick runs while the form is
// shown; the window keeps the sessions of hidden forms polled (Ticked).
//
// The tick sleeps while nothing is pending: Timer1 is a single-shot timer armed
// for the earliest due time of pending work (the session's deadlines, a
// flashing heading, the wait for a hub's ID, what the window adds with
// WakeTickIn), and woken by activity: the session's socket (bytes in or out, a
// link change, a command queued) and the operator's input. Ticks come at most
// every TickIntervalMs, so what the hub reports is on screen within that time,
// and a burst of bytes is applied and painted once. Bytes the event loop has just
// read run the tick at once when that gap has passed (ActivityCame), without a
// second pass of the loop through the timer.
//
// It answers the session's "on air" questions (IProtectedConsent) in a dialog.
//
// Every handler (tick, buttons, mouse, start-up) is reached from Qt through
// RunGuarded, so an error ends only that handler and shows the error box.
// The handlers themselves are plain member functions: tests may call them
// directly and then see the exception.
//
// The window keeps no copies of what the hub object knows. To keep the tick
// cheap it remembers only what it last put on screen (texts, visibilities,
// the model version and the hovered cell it painted) so that it touches a
// control or repaints grid cells only when something shown has changed.

#include "control/uHubSession.h"
#include "hub/uVideoHubProtocol.h"
#include "ports/uVideoPort.h"
#include "ui/uFindPanel.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPainter;
class QPushButton;
class QStackedWidget;
class QTimer;
class TPresetButton;
class TWakeTimer;
class TDrawGrid;
class TCrosspointMatrix;
class TLevelMatrix;
class QSettings;
class TRouteRequests;
class TTakeStage;
class TPortFinder;
class THistory;
class TUndo;
class TProtectedOutputs;
struct TProtectedWarning;

class TForm8 : public QWidget, public IProtectedConsent, public IFindView {
    Q_OBJECT
public:
    // session: the hub this form shows; it outlives the form. args: the
    // command-line arguments after the program name (args[0] is argument 1,
    // the hub address; args[1] == "auto" connects at start-up).
    TForm8(THubSession& session, const QStringList& args, QWidget* parent = nullptr);
    // A form on a session of its own (with the program's settings): the window of one hub alone.
    explicit TForm8(const QStringList& args, QWidget* parent = nullptr);
    ~TForm8() override;

    THubSession& Session() const { return fSession; }

    // The window's fields. Public because the tests observe them. vh is the
    // session's hub object (not owned).
    TVideoHub* vh = nullptr;
    TVideoPortList Inputs;  // grid row r (r >= 1) shows Inputs[r - 1]
    TVideoPortList Outputs; // grid column c (c >= 1) shows Outputs[c - 1]
    int fmouseovercol = -1; // grid cell under the pointer, -1 when none
    int fmouseoverrow = -1;
    bool finitialsetup = false; // set when the port lists have been built (once per run)
    QString finifilename;       // the port configuration file

    // Controls, named as on the form. Owned through Qt parenthood.
    QGroupBox* GroupBox1 = nullptr;
    QLabel* hub_ok = nullptr;
    QLabel* hub_ko = nullptr;
    QLineEdit* ipaddredit = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QLabel* infolabel1 = nullptr;
    QStackedWidget* mainpagecontrol = nullptr;
    QWidget* sTabSheet1 = nullptr;         // "Presets": never shown; holds the preset button
    QWidget* sTabSheet2 = nullptr;         // "Manual": the page always shown
    TPresetButton* presetbutton = nullptr; // "Presentace", on sTabSheet1
    TDrawGrid* DrawGrid1 = nullptr;
    QFrame* detailpanel = nullptr;
    QGroupBox* videohubgroupbox = nullptr;
    QComboBox* gridmodecombo = nullptr;
    QPushButton* sButton1 = nullptr;
    QPushButton* sButton2 = nullptr;
    QPushButton* sButton3 = nullptr;
    QPushButton* sButton4 = nullptr;
    QGroupBox* routegroupbox = nullptr;
    QLabel* routeinputlabel = nullptr;
    QLabel* routearrowimage = nullptr;
    QLabel* routeoutputlabel = nullptr;
    QCheckBox* shiftcheckbox = nullptr;
    QLabel* sLabel1 = nullptr;
    QTimer* Timer1 = nullptr; // the tick's single-shot wake timer (see above)
    // Beyond the form: below the help text, while routes are staged, how many and a "Take" button.
    QFrame* takepanel = nullptr;
    QLabel* takecountlabel = nullptr;
    QPushButton* takebutton = nullptr;
    // Beyond the form: over the matrix, while the hub says no device is present or its device needs
    // an update, that in words; nothing can be routed until it changes.
    QLabel* devicelabel = nullptr;

    // Handlers. They may throw; Qt reaches them only through RunGuarded.
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void WMStartup();
    void Button1Click();
    void Button2Click();
    void Timer1Timer();
    // A tick within TickIntervalMs (while the form ticks: shown and started); at once when the
    // last tick is that long ago.
    void WakeTick();
    // A hub's activity (THubSession::Activity): bytes the event loop has just read are ticked on
    // at once when the gap allows (one pass of the loop per message), anything else as WakeTick.
    void ActivityCame(bool bytesArrived);
    // A tick no later than ms from now (NoDue: none). Called during Ticked, it joins the due time
    // the tick arms at its end.
    void WakeTickIn(qint64 ms);
    // Milliseconds until the tick is due by the form's own pending work (NoDue when it may sleep).
    qint64 NextTickDueMs() const;
    void shiftcheckboxClick();
    void RefreshUI();
    void UpdateIOLists();
    void DrawGrid1DrawCell(QPainter& Canvas, int ACol, int ARow, const QRect& Rect);
    void DrawGrid1MouseMove(Qt::KeyboardModifiers Shift, Qt::MouseButtons Held, int X, int Y);
    void DrawGrid1MouseLeave();
    void DrawGrid1MouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, Qt::MouseButtons Held, int X,
                          int Y);

    // The device information text as RefreshUI built it last: three lines,
    // the first two ending in CR LF (infolabel1 shows it with plain line feeds).
    const QString& InfoText() const { return fInfoText; }
    // True once the start-up step has run (it runs once, after the first show).
    bool StartupHandled() const { return fStartupHandled; }
    // The port configuration file that belongs to an executable: its path
    // with the extension replaced by ".ini" (appended when it has none).
    static QString IniFileNameFor(const QString& exePath);
    // Geometry of the form at 96 dots per inch.
    static constexpr int ClientWidth = 980;
    static constexpr int ClientHeight = 571;
    static constexpr int HeadingSize = 130; // grid row 0 height and column 0 width
    static constexpr int CellWidth = 18;    // every other column
    static constexpr int CellHeight = 12;   // every other row
    // The headings' font at 100 %, made smaller where the face's lines do not fit CellHeight.
    static constexpr int GridFontPixels = 13;
    static constexpr int TickIntervalMs = 10; // Timer1
    static constexpr int PageInset = 4;       // the page control's border around its pages

    // The session's parts this form shows.
    TRouteRequests& RouteRequests() const { return fSession.Requests(); }
    // The matrix: what its cells show and do.
    TCrosspointMatrix& Matrix() const { return *fMatrix; }
    TTakeStage& TakeStage() const { return fSession.Stage(); }
    THistory& History() const { return fSession.History(); }
    TUndo& Undo() const { return fSession.Undo(); }
    TProtectedOutputs& ProtectedOutputs() const { return fSession.Protected(); }
    QSettings& Settings() const { return fSession.Settings(); }

    // Sends routes the operator chose through the session's one sending path (asks about protected
    // outputs, records undo). Returns what was sent.
    TVideoHubRoutes SendRoutes(const TVideoHubRoutes& routes);
    // The session's question about outputs on air, asked in a dialog.
    bool ConfirmProtected(const QString& question) override;
    // Ctrl+Z and Ctrl+Shift+Z: the status bar says what was done.
    void UndoLast();
    void RedoLast();
    // Marks or unmarks an output as on air.
    void SetOutputProtected(const QString& output, bool on);
    // The protected output's warning: routes the output back to its source before the change.
    void RestoreWarning(const TProtectedWarning& warning);
    // Stages (take mode on) every output whose route differs from what it was just before history
    // change serial; says so in the status bar.
    void RestoreBefore(quint64 serial);

    // Take mode (off at start): clicks that would route stage the route instead.
    bool TakeMode() const;
    void SetTakeMode(bool on);
    // Sends every staged route that still changes something as one routing block.
    void TakeStaged();
    void ClearStaged();

    // Finding ports: matching headings are highlighted as the text is typed; FindNext scrolls the
    // next match whole into view (centred where the matrix can scroll that far) and marks it;
    // CloseFind removes the marks.
    void SetFindText(const QString& text) override;
    QString FindCountText() const override;
    void FindNext() override;
    void CloseFind() override;

    // Zoom of the matrix: cells, headings and their font scale together; 100 % is the form's sizes.
    // The cell under the pointer stays under it.
    int ZoomPercent() const { return fZoomPercent; }
    void SetZoomPercent(int percent); // clamped to MinZoomPercent .. MaxZoomPercent
    void ZoomIn();                    // to the next step (50, 67, 75, 90, 100, 110, 125, 150, 175, 200, 250, 300)
    void ZoomOut();
    static constexpr int MinZoomPercent = 50;
    static constexpr int MaxZoomPercent = 300;

    // Levels: the grid shows the video matrix or the matrix of another level the hub has (the level
    // bar's choice). A level the hub lacks (or no longer has) shows video; the level chosen comes
    // back once the hub has it again, as after a link that dropped and returned.
    TPortLevel Level() const { return fLevel; }
    // The operator's choice (a level the hub lacks chooses video).
    void SetLevel(TPortLevel level);
    // The levels the hub has now, video first, in the order of the enumeration.
    QList<TPortLevel> HubLevels() const;
    TLevelMatrix& LevelMatrix() const { return *fLevelMatrix; }
    // View > Hide ports without cards: ports the hub reports "None" are left out of every matrix.
    bool HideAbsent() const { return fHideAbsent; }
    void SetHideAbsent(bool hide);
    // Routing > Serial follows video (off at start): a video route chosen here also links the
    // serial port labelled like its input to the serial port labelled like its output.
    bool SerialFollowsVideo() const { return fSerialFollowsVideo; }
    void SetSerialFollowsVideo(bool on) { fSerialFollowsVideo = on; }
    // The serial link that would follow the video route output <- input: destination and source
    // serial port numbers; false when either has no serial port labelled like it.
    bool SerialFollowing(const QString& output, const QString& input, QString& serialTo,
                         QString& serialFrom) const;
    // A video route the operator chose (a click, the keyboard): staged or sent by the session, and
    // the serial link that follows it while Serial follows video is on. Nothing while the hub says
    // its device is absent or needs an update (said in the status bar).
    void ChooseVideoRoute(const QString& output, const QString& input);
    // A route of any level the operator chose: staged in take mode, sent otherwise (by the session),
    // nothing while the hub says it has no device. Video goes to ChooseVideoRoute.
    void ChooseLevelRoute(const TPortKey& destination, const QString& source);
    // Whether "Device present" says nothing can be routed now.
    bool DeviceBlocksRouting() const;
    // When each alarm (by name) last changed, as seen here.
    const QHash<QString, QDateTime>& AlarmTimes() const { return fAlarmTimes; }
    // The words over the matrix for the hub's "Device present" ("" when a device is there).
    QString DeviceText() const;

    // How long a hub that announces its ports but no "Unique ID" is waited for before its lists
    // are built without one.
    static constexpr int WaitForIDMs = 1000;

signals:
    // Something the operator should read in the status bar: a refused or unconfirmed route, dropped
    // commands, a click onto a locked output (the session's notices too).
    void Notice(const QString& text);
    // The end of every tick: whatever shows the window's state refreshes now.
    void Ticked();
    // A take sent the stage: what was staged and what was sent (the salvo panel follows its own).
    void Taken(const TPortRoutes& staged, const TPortRoutes& sent);
    // The level shown changed.
    void LevelChanged(TPortLevel level);

public slots:
    // The routing and labels file buttons (filled in with the file handling).
    void sButton1Click();
    void sButton2Click();
    void sButton3Click();
    void sButton4Click();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The operator's input anywhere in the program wakes the tick (the hovered cell, the labels of
    // the route box and everything a click changes follow on it).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TAnchor {
        QWidget* widget;
        QRect place;      // the form's place, relative to the parent at its form size
        QSize parentSize; // the parent's size on the form
        bool left, top, right, bottom;
    };

    void BuildControls();
    void AddAnchor(QWidget* w, QSize parentSize, bool left, bool top, bool right, bool bottom);
    void ApplyAnchors();
    void DoList(const TVideoHubIOTable& list, TVideoPortList& res);

    std::vector<TAnchor> fAnchors;
    QString fInfoText;
    // The hub's device version and link state fInfoText and the device text were built from.
    quint64 fInfoDeviceVersion = ~quint64(0);
    bool fInfoConnected = false;
    bool fShown = false;
    bool fStartupHandled = false;
    bool fTicking = false;     // shown and started: the tick runs when woken
    bool fInTick = false;      // inside Timer1Timer
    qint64 fTickDue = -1;      // what WakeTickIn asked for during this tick
    TWakeTimer* fWake = nullptr;
    QStringList fArgs;

    void RememberOrRestoreScroll(bool connected);
    void ShowInfoText();

    void RefreshFinderHeadings();
    void TickEnded();

    // Made before fSession refers to them, when the form makes its own session.
    std::unique_ptr<QSettings> fOwnSettings;
    std::unique_ptr<THubSession> fOwnSession;
    THubSession& fSession;
    quint64 fFinderModelVersion = ~quint64(0);
    // What each cell shows and does, and what to repaint.
    std::unique_ptr<TCrosspointMatrix> fMatrix;
    std::unique_ptr<TLevelMatrix> fLevelMatrix;
    TPortLevel fLevel = TPortLevel::plVideo;
    TPortLevel fLevelChosen = TPortLevel::plVideo; // what the operator last chose (SetLevel)
    bool fHideAbsent = false;
    bool fSerialFollowsVideo = false;
    QHash<QString, QDateTime> fAlarmTimes;
    QHash<QString, QString> fAlarmValues; // the value each alarm last had, kept across links
    void RebuildLists();
    // Shows a level (video when the hub lacks it) without making it the operator's choice.
    void ShowLevel(TPortLevel level);

    int fZoomPercent = 100;
    QElapsedTimer fCountsKnown; // since the hub announced its ports (for a hub without an ID)
    // The matrix's scroll position while the grid is shrunk to one cell (link down).
    int fSavedHScroll = -1;
    int fSavedVScroll = -1;
};

