/*
 * The main window's form for one hub. BuildControls lays out the widgets at fixed pixel positions
 * and records them as anchors, so that ApplyAnchors can stretch or move them when the form
 * resizes; every button, timer and grid callback runs through RunGuarded. FormCreate attaches two
 * matrices to the one DrawGrid1: TCrosspointMatrix for the video level and TLevelMatrix for the
 * other levels. fLevel decides which of them draws and takes the mouse. Ticking starts only after
 * the queued start-up step and stops while the form is hidden. Each tick maintains the session,
 * builds the port lists Inputs and Outputs once the hub's counts are known, sizes the grid,
 * refreshes the status panel and arms the next wake from the earliest due time.
 */
#include "ui/mainformvideohubu.h"

#include "common/uTextFiles.h"
#include "control/uHistory.h"
#include "control/uPortFinder.h"
#include "control/uProtected.h"
#include "control/uRouteRequests.h"
#include "control/uTakeStage.h"
#include "control/uUndo.h"
#include "control/uWakeTimer.h"
#include "hub/uDeviceKeys.h"
#include "hub/uHubStatusText.h"
#include "ports/uPortLists.h"
#include "ui/uCrosspointMatrix.h"
#include "ui/uDialogs.h"
#include "ui/uDrawGrid.h"
#include "ui/uErrorBox.h"
#include "ui/uLevelMatrix.h"
#include "ui/uLook.h"
#include "ui/uPictures.h"
#include "ui/uPresetButton.h"
#include "ui/uRoutingFiles.h"
#include "ui/uTheme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <algorithm>

namespace {

// Shown in sLabel1 while the shift check box is ticked; ClickHelpText is shown while it is clear.
// shiftcheckboxClick picks between them.
const QString ShiftHelpText =
    QStringLiteral("Shift-click on the matrix to change route or to rename a port.");
const QString ClickHelpText =
    QStringLiteral("Click on the matrix to change route or shift-click to rename a port.");

} // namespace

// ---------------------------------------------------------------------------
// Creation and layout

TForm8::TForm8(THubSession& session, const QStringList& args, QWidget* parent)
    : QWidget(parent), fArgs(args), fSession(session) {
    // The session belongs to the caller and has to outlive the form. FormCreate reaches widgets
    // made by BuildControls, so the two must run in this order.
    ApplyQuarvelLook();
    BuildControls();
    FormCreate();
}

// The form owns an INI settings store in the user scope and a session built on it, and fSession
// refers to that session. Members are initialised in declaration order, so fOwnSettings and
// fOwnSession have to be declared before fSession.
TForm8::TForm8(const QStringList& args, QWidget* parent)
    : QWidget(parent), fArgs(args),
      fOwnSettings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                               QStringLiteral("Quarvel"), QStringLiteral("quarvel"))),
      fOwnSession(std::make_unique<THubSession>(*fOwnSettings)), fSession(*fOwnSession) {
    ApplyQuarvelLook();
    BuildControls();
    FormCreate();
}

TForm8::~TForm8() {
    // Clears the grid's callbacks and the session's consent while the matrices and the hub pointer
    // are still valid.
    FormDestroy();
}

void TForm8::AddAnchor(QWidget* w, QSize parentSize, bool left, bool top, bool right, bool bottom) {
    // Records the geometry the widget has now and the parent size it was laid out for, so it must
    // be called after setGeometry. ApplyAnchors always works from this original place, never from
    // the current one.
    fAnchors.push_back({w, w->geometry(), parentSize, left, top, right, bottom});
}

void TForm8::ApplyAnchors() {
    // Each anchored widget is placed from its recorded place plus how far its parent's size has
    // moved away from the recorded size. Left and right together stretch the width; right alone
    // moves the widget; neither keeps it where it is. For example, a form 100 pixels wider than
    // ClientWidth gives dw = 100, so GroupBox1 becomes 1064 wide, and detailpanel, anchored right
    // only, moves 100 pixels to the right.
    const QSize formSize = size();
    for (const TAnchor& a : fAnchors) {
        // Pages fill the page control less its border; the page's children
        // follow the page, everything else follows the form.
        QSize now = formSize;
        // The page's size is the page control's contentsRect, which is already up to date only
        // because mainpagecontrol was anchored before any widget on its pages.
        if (a.widget->parentWidget() != this) {
            const QRect page = mainpagecontrol->contentsRect();
            now = page.size();
        }
        // dw and dh are negative when the form is smaller than at build time. The std::max calls
        // keep a stretched size at zero or more, but a moved widget can still go past the left or
        // top edge.
        const int dw = now.width() - a.parentSize.width();
        const int dh = now.height() - a.parentSize.height();
        QRect r = a.place;
        if (a.left && a.right)
            r.setWidth(std::max(0, a.place.width() + dw));
        else if (a.right)
            r.moveLeft(a.place.left() + dw);
        if (a.top && a.bottom)
            r.setHeight(std::max(0, a.place.height() + dh));
        else if (a.bottom)
            r.moveTop(a.place.top() + dh);
        // Setting the geometry only when it differs avoids moving and resizing widgets that have
        // not changed.
        if (a.widget->geometry() != r)
            a.widget->setGeometry(r);
    }
}

void TForm8::BuildControls() {
    setWindowTitle(QStringLiteral("Quarvel"));
    setWindowIcon(AppIcon());
    setFont(QuarvelFont(11));
    setAutoFillBackground(true);
    resize(ClientWidth, ClientHeight);

    // The connection strip.
    GroupBox1 = new TFlatGroupBox(this);
    // The anchor has to be added after setGeometry, because AddAnchor records the current
    // geometry.
    GroupBox1->setGeometry(8, 3, 964, 105);
    AddAnchor(GroupBox1, QSize(ClientWidth, ClientHeight), true, true, true, false);

    // hub_ok and hub_ko are two pictures in the same spot, and RefreshUI shows only one of them,
    // depending on the link. The form starts with no link, so hub_ok starts hidden.
    hub_ok = new QLabel(GroupBox1);
    hub_ok->setPixmap(HubPanelPixmap(true));
    hub_ok->setAttribute(Qt::WA_TranslucentBackground);
    // The size is taken from the pixmap's device-independent size, so that a high-density pixmap
    // takes up its logical size.
    hub_ok->setGeometry(QRect(QPoint(3, 11), hub_ok->pixmap().deviceIndependentSize().toSize()));
    hub_ok->hide();

    hub_ko = new QLabel(GroupBox1);
    hub_ko->setPixmap(HubPanelPixmap(false));
    hub_ko->setAttribute(Qt::WA_TranslucentBackground);
    hub_ko->setGeometry(QRect(QPoint(3, 12), hub_ko->pixmap().deviceIndependentSize().toSize()));

    ipaddredit = new QLineEdit(GroupBox1);
    ipaddredit->setGeometry(510, 16, 121, 21);
    // This is the default target. FormCreate replaces it with argument 1, and Button1Click splits
    // the text at its first colon.
    ipaddredit->setText(QStringLiteral("127.0.0.1"));

    Button1 = new QPushButton(QStringLiteral("Connect"), GroupBox1);
    Button1->setGeometry(637, 14, 75, 25);
    Button2 = new QPushButton(QStringLiteral("Disconnect"), GroupBox1);
    Button2->setGeometry(718, 14, 75, 25);

    // The device info text goes here. ShowInfoText measures the room it has from this label's x to
    // the right edge of GroupBox1.
    infolabel1 = PlainLabel(GroupBox1);
    infolabel1->setFont(QuarvelFont(13, true));
    infolabel1->move(510, 45);
    infolabel1->adjustSize();

    // The page control: two pages, tabs hidden, "Manual" shown.
    mainpagecontrol = new QStackedWidget(this);
    mainpagecontrol->setFont(QuarvelFont(13));
    // ApplyAnchors subtracts these margins again by using contentsRect.
    mainpagecontrol->setContentsMargins(PageInset, PageInset, PageInset, PageInset);
    mainpagecontrol->setGeometry(11, 110, 961, 459);
    AddAnchor(mainpagecontrol, QSize(ClientWidth, ClientHeight), true, true, true, true);
    // The page's size at build time, which the anchors of the page's widgets are measured against.
    // It is the page control's size minus the inset on both sides.
    const QSize pageSize(961 - 2 * PageInset, 459 - 2 * PageInset);

    sTabSheet1 = new QWidget;
    sTabSheet1->setWindowTitle(QStringLiteral("Presets"));
    sTabSheet2 = new QWidget;
    sTabSheet2->setWindowTitle(QStringLiteral("Manual"));
    mainpagecontrol->addWidget(sTabSheet1);
    mainpagecontrol->addWidget(sTabSheet2);
    // The Manual page, with the grid, is the one shown. The Presets page holds only the preset
    // button that FormCreate makes.
    mainpagecontrol->setCurrentWidget(sTabSheet2);

    DrawGrid1 = new TDrawGrid(sTabSheet2);
    DrawGrid1->setGeometry(3, 0, 798, 446);
    AddAnchor(DrawGrid1, pageSize, true, true, true, true);

    detailpanel = new QFrame(sTabSheet2);
    detailpanel->setFrameShape(QFrame::NoFrame);
    detailpanel->setGeometry(807, 3, 146, 443);
    // detailpanel is anchored at the top, right and bottom: it keeps its width, follows the page's
    // right edge and stretches in height.
    AddAnchor(detailpanel, pageSize, false, true, true, true);

    videohubgroupbox = new TFlatGroupBox(QStringLiteral(" Videohub "), detailpanel);
    videohubgroupbox->setGeometry(0, 0, 145, 193);
    // RefreshUI shows this box only while the hub is connected.
    videohubgroupbox->hide();

    gridmodecombo = new QComboBox(videohubgroupbox);
    gridmodecombo->addItems({QStringLiteral("Show All"), QStringLiteral("List"), QStringLiteral("Named")});
    gridmodecombo->setCurrentIndex(0);
    gridmodecombo->setFont(QuarvelFont(11));
    KeepBlackTextInLightTheme(gridmodecombo);
    gridmodecombo->setGeometry(8, 23, 132, 21);
    gridmodecombo->hide();

    sButton1 = new QPushButton(QStringLiteral("Save Routing"), videohubgroupbox);
    sButton1->setGeometry(8, 50, 132, 25);
    sButton2 = new QPushButton(QStringLiteral("Load Routing"), videohubgroupbox);
    sButton2->setGeometry(8, 81, 132, 25);
    sButton3 = new QPushButton(QStringLiteral("Save Labels"), videohubgroupbox);
    sButton3->setGeometry(8, 114, 132, 25);
    sButton4 = new QPushButton(QStringLiteral("Load Labels"), videohubgroupbox);
    sButton4->setGeometry(8, 145, 132, 25);

    routegroupbox = new TFlatGroupBox(QStringLiteral(" Route "), detailpanel);
    routegroupbox->setGeometry(0, 199, 145, 82);
    routegroupbox->hide();

    routeinputlabel = PlainLabel(routegroupbox);
    routeinputlabel->setAlignment(Qt::AlignCenter);
    routeinputlabel->setGeometry(3, 18, 132, 13);

    routearrowimage = new QLabel(routegroupbox);
    routearrowimage->setPixmap(RouteArrowPixmap());
    routearrowimage->setGeometry(
        QRect(QPoint(56, 32), routearrowimage->pixmap().deviceIndependentSize().toSize()));
    routearrowimage->hide();

    routeoutputlabel = PlainLabel(routegroupbox);
    routeoutputlabel->setAlignment(Qt::AlignCenter);
    routeoutputlabel->setGeometry(3, 54, 132, 13);

    shiftcheckbox = new TWrapCheckBox(QStringLiteral("Require shift-click to change routing"), detailpanel);
    shiftcheckbox->setGeometry(0, 287, 140, 41);
    // Ticked at start, so a plain click does not route: PlainClickRoutes returns the opposite of
    // this box.
    shiftcheckbox->setChecked(true);

    sLabel1 = PlainLabel(detailpanel);
    sLabel1->setFont(QuarvelFont(13, false, true));
    sLabel1->setAlignment(Qt::AlignCenter);
    sLabel1->setWordWrap(true);
    sLabel1->setGeometry(0, 334, 145, 83);
    // Starts in step with the ticked box.
    sLabel1->setText(ShiftHelpText);

    takepanel = new QFrame(detailpanel);
    takepanel->setFrameShape(QFrame::NoFrame);
    takepanel->setGeometry(0, 417, 145, 26);
    takecountlabel = PlainLabel(takepanel);
    takecountlabel->setGeometry(0, 0, 76, 26);
    takecountlabel->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    takebutton = new QPushButton(QStringLiteral("Take"), takepanel);
    takebutton->setGeometry(80, 1, 64, 24);
    // Shown by the StagedCountChanged handler only while at least one change is staged.
    takepanel->hide();

    devicelabel = PlainLabel(sTabSheet2);
    devicelabel->setAlignment(Qt::AlignCenter);
    devicelabel->setWordWrap(true);
    devicelabel->setFont(QuarvelFont(15, true));
    devicelabel->setAutoFillBackground(true);
    devicelabel->setFrameShape(QFrame::Box);
    devicelabel->setGeometry(153, 173, 500, 100);
    // With no side anchored, ApplyAnchors never changes this label's rectangle, so it stays at its
    // build-time place on the page.
    AddAnchor(devicelabel, pageSize, false, false, false, false);
    devicelabel->hide();

    fWake = new TWakeTimer(TickIntervalMs, this);
    Timer1 = fWake->Timer();

    // Every handler runs through the guard.
    connect(Button1, &QPushButton::clicked, this, [this] { RunGuarded([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { RunGuarded([this] { Button2Click(); }); });
    connect(sButton1, &QPushButton::clicked, this, [this] { RunGuarded([this] { sButton1Click(); }); });
    connect(sButton2, &QPushButton::clicked, this, [this] { RunGuarded([this] { sButton2Click(); }); });
    connect(sButton3, &QPushButton::clicked, this, [this] { RunGuarded([this] { sButton3Click(); }); });
    connect(sButton4, &QPushButton::clicked, this, [this] { RunGuarded([this] { sButton4Click(); }); });
    connect(shiftcheckbox, &QCheckBox::clicked, this,
            [this] { RunGuarded([this] { shiftcheckboxClick(); }); });
    // The wake timer's Due signal is what runs a tick.
    connect(fWake, &TWakeTimer::Due, this, [this] { RunGuarded([this] { Timer1Timer(); }); });
    connect(takebutton, &QPushButton::clicked, this, [this] { RunGuarded([this] { TakeStaged(); }); });

    DrawGrid1->OnDrawCell = [this](QPainter& Canvas, int ACol, int ARow, const QRect& Rect) {
        // The grid's callbacks are plain function members, not signals. They are also guarded, and
        // FormDestroy clears them.
        RunGuarded([&] { DrawGrid1DrawCell(Canvas, ACol, ARow, Rect); });
    };
    DrawGrid1->OnMouseMove = [this](Qt::KeyboardModifiers Shift, Qt::MouseButtons Held, int X, int Y) {
        RunGuarded([&] { DrawGrid1MouseMove(Shift, Held, X, Y); });
    };
    DrawGrid1->OnMouseLeave = [this] { RunGuarded([this] { DrawGrid1MouseLeave(); }); };
    DrawGrid1->OnToolTip = [this](const QPoint& pos) {
        // The text is filled inside the guard and returned after it, so if the guarded code does
        // not complete, the empty text is returned.
        QString text;
        RunGuarded([&] {
            // The level matrix answers while a level other than video is shown; otherwise the
            // video matrix answers, or nothing when it does not exist.
            if (fLevel != TPortLevel::plVideo && fLevelMatrix)
                text = fLevelMatrix->ToolTipAt(pos);
            else
                text = fMatrix ? fMatrix->ToolTipAt(pos) : QString();
        });
        return text;
    };
    DrawGrid1->OnMouseUp = [this](Qt::MouseButton Button, Qt::KeyboardModifiers Shift, Qt::MouseButtons Held,
                                  int X, int Y) {
        RunGuarded([&] { DrawGrid1MouseUp(Button, Shift, Held, X, Y); });
    };
}

void TForm8::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The base class goes first, then the anchors are laid out for the new size.
    ApplyAnchors();
}

void TForm8::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A hidden form's session is polled by the window (Ticked of the form shown).
    if (fStartupHandled) {
        fTicking = false;
        fWake->Stop();
    }
}

void TForm8::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    RunGuarded([this] { FormShow(); });
    // A show after the first one (and after start-up) starts the tick again. On the first show
    // fShown is still false, so ticking waits for the queued step below.
    if (fShown && fStartupHandled) {
        fTicking = true;
        WakeTick();
    }
    if (!fShown) {
        fShown = true;
        // The start-up step: queued now, so that it runs once the event loop
        // has the window on screen; the tick starts with it, so it runs
        // before the first tick.
        QMetaObject::invokeMethod(
            this,
            [this] {
                RunGuarded([this] { WMStartup(); });
                // A form hidden between its first show and this step does not start ticking.
                fTicking = isVisible();
                WakeTick();
            },
            Qt::QueuedConnection);
    }
}

// ---------------------------------------------------------------------------
// Form events and buttons

QString TForm8::IniFileNameFor(const QString& exePath) {
    // Only a dot after the last slash or backslash counts as an extension. For example,
    // "/opt/a.b/quarvel" becomes "/opt/a.b/quarvel.ini", "C:\x\quarvel.exe" becomes
    // "C:\x\quarvel.ini", and "quarvel" (dot and slash both -1) becomes "quarvel.ini".
    const qsizetype slash = std::max(exePath.lastIndexOf(u'/'), exePath.lastIndexOf(u'\\'));
    const qsizetype dot = exePath.lastIndexOf(u'.');
    if (dot > slash)
        return exePath.left(dot) + QStringLiteral(".ini");
    return exePath + QStringLiteral(".ini");
}

void TForm8::FormCreate() {
    finitialsetup = false;
    fmouseovercol = -1;
    fmouseoverrow = -1;
    // vh is the session's hub for the form's whole life; FormDestroy sets it to null again.
    vh = &fSession.Hub();
    fSession.SetConsent(this);
    // Both matrices are handed the hover cell fields fmouseovercol and fmouseoverrow, which
    // RefreshUI and SetZoomPercent read.
    fMatrix = std::make_unique<TCrosspointMatrix>(*DrawGrid1, fSession, Inputs, Outputs, fmouseovercol,
                                                  fmouseoverrow, this);
    // The box is read at each call, so ticking or clearing it takes effect at the next click.
    fMatrix->PlainClickRoutes = [this] { return !shiftcheckbox->isChecked(); };
    fMatrix->ProtectChosen = [this](const QString& output, bool on) { SetOutputProtected(output, on); };
    fMatrix->ChooseRoute = [this](const QString& output, const QString& input) {
        ChooseVideoRoute(output, input);
    };
    connect(fMatrix.get(), &TCrosspointMatrix::Notice, this, &TForm8::Notice);
    fLevelMatrix = std::make_unique<TLevelMatrix>(*DrawGrid1, fSession, fmouseovercol, fmouseoverrow, this);
    fLevelMatrix->PlainClickRoutes = [this] { return !shiftcheckbox->isChecked(); };
    fLevelMatrix->ChooseRoute = [this](const TPortKey& destination, const QString& source) {
        ChooseLevelRoute(destination, source);
    };
    connect(fLevelMatrix.get(), &TLevelMatrix::Notice, this, &TForm8::Notice);
    connect(vh, &TVideoHub::Changed, this, [this](const THubChanges& changes) {
        bool statusChanged = false;
        for (const THubChange& change : changes) {
            // fAlarmTimes holds when each alarm key's value last changed. A key seen for the first
            // time gets the current time, and so does a key whose value differs from the last one
            // seen. A repeat of the same value keeps its time. For example, "on" followed by "on"
            // keeps the first time, while a later "off" takes a new one. The [] access adds an
            // empty value on first sight, which is why the missing time decides that case.
            if (change.kind == THubChangeKind::hckAlarm) {
                // A link that ends forgets the alarms; the next one that reports an alarm with the
                // value it had keeps the time it last changed.
                QString& seen = fAlarmValues[change.key];
                if (!fAlarmTimes.contains(change.key) || seen != change.after)
                    fAlarmTimes.insert(change.key, QDateTime::currentDateTime());
                seen = change.after;
            }
            // Only video-level status counts, because Inputs and Outputs are video port lists.
            // Before the first build, the build itself applies the filter.
            if (change.kind == THubChangeKind::hckPortStatus && change.level == TPortLevel::plVideo)
                statusChanged = true;
        }
        // A card plugged in or pulled: the video lists follow at once while absent ports are hidden.
        if (statusChanged && fHideAbsent && finitialsetup)
            RebuildLists();
    });
    connect(&fSession, &THubSession::Notice, this, &TForm8::Notice);
    connect(&fSession, &THubSession::Activity, this, &TForm8::ActivityCame);
    // The filter is installed on the whole application, so input anywhere, not only on this form,
    // wakes the tick.
    qApp->installEventFilter(this);
    connect(&fSession, &THubSession::Taken, this, &TForm8::Taken);
    connect(&fSession, &THubSession::StagedCountChanged, this, [this](int staged) {
        SetVisibleIfChanged(takepanel, staged > 0);
        // At 0 the panel is hidden and its label is left as it was. For example, 3 reads "3
        // staged" and 1 reads "1 staged".
        if (staged > 0)
            SetTextIfChanged(takecountlabel,
                             staged == 1 ? QStringLiteral("1 staged") : QStringLiteral("%1 staged").arg(staged));
    });
    DrawGrid1->SetDefaultColWidth(CellWidth);
    DrawGrid1->SetDefaultRowHeight(CellHeight);
    // The grid starts as a single heading cell with nothing fixed. The tick grows it once the
    // lists exist.
    DrawGrid1->SetColCount(1);
    DrawGrid1->SetRowCount(1);
    DrawGrid1->SetFixedCols(0);
    DrawGrid1->SetFixedRows(0);
    DrawGrid1->SetRowHeights(0, HeadingSize);
    DrawGrid1->SetColWidths(0, HeadingSize);
    // The grid font is chosen so that its text fits the cell height; SetZoomPercent fits it again
    // for the zoomed size.
    DrawGrid1->setFont(FontFittingHeight(DrawGrid1->font(), GridFontPixels, CellHeight));
    Inputs.clear();
    Outputs.clear();
    // An empty argument 1 keeps the default address.
    if (!fArgs.isEmpty() && !fArgs[0].isEmpty())
        ipaddredit->setText(fArgs[0]);
    // UpdateIOLists uses this file as the port configuration whenever it exists.
    finifilename = IniFileNameFor(QCoreApplication::applicationFilePath());
    presetbutton = CreatePresentacePreset(&fSession, sTabSheet1);
    // The start-up step is queued on the first show (showEvent).
}

void TForm8::FormShow() {
    DrawGrid1->InvalidateGrid();
}

void TForm8::FormDestroy() {
    // Stops the tick first, then removes the grid's callbacks, so that no paint or mouse event
    // reaches the matrices after they are released.
    fTicking = false;
    if (fWake)
        fWake->Stop();
    if (DrawGrid1) {
        DrawGrid1->OnDrawCell = nullptr;
        DrawGrid1->OnMouseMove = nullptr;
        DrawGrid1->OnMouseLeave = nullptr;
        DrawGrid1->OnMouseUp = nullptr;
    }
    if (DrawGrid1)
        DrawGrid1->OnToolTip = nullptr;
    fMatrix.reset();
    fLevelMatrix.reset();
    // vh is set only by FormCreate, so the consent is cleared only when it was set.
    if (vh)
        fSession.SetConsent(nullptr);
    vh = nullptr;
    Inputs.clear();
    Outputs.clear();
}

void TForm8::WMStartup() {
    // The start-up step runs only once. The word "auto" as argument 2 connects just as the Connect
    // button does.
    if (fStartupHandled)
        return;
    fStartupHandled = true;
    if (fArgs.size() >= 2 && fArgs[1] == QLatin1String("auto"))
        Button1Click();
}

void TForm8::Button1Click() {
    const QString text = ipaddredit->text();
    const qsizetype colon = text.indexOf(u':');
    QString addr = text;
    QString port;
    if (colon >= 0) {
        addr = text.left(colon);
        port = text.mid(colon + 1);
    }
    vh->SetAddr(addr);
    vh->SetPort(port);
    vh->Connect();
}

void TForm8::Button2Click() {
    vh->Disconnect();
}

void TForm8::shiftcheckboxClick() {
    // RefreshUI calls this on every tick as well, so the help text follows the box however it was
    // changed.
    const QString& text = shiftcheckbox->isChecked() ? ShiftHelpText : ClickHelpText;
    SetTextIfChanged(sLabel1, text);
}

void TForm8::sButton1Click() {
    SaveRoutingClick(*vh, this);
}

void TForm8::sButton2Click() {
    LoadRoutingClick(fSession, this);
}

void TForm8::sButton3Click() {
    SaveLabelsClick(*vh, this);
}

void TForm8::sButton4Click() {
    LoadLabelsClick(fSession, this);
}

// ---------------------------------------------------------------------------
// The tick

void TForm8::WakeTick() {
    // A wake requested during a tick is not needed, because TickEnded arms the next one at the
    // tick's end.
    if (fTicking && !fInTick)
        fWake->Wake();
}

// Bytes that arrived are told from the event loop itself, so the tick may run at once. Any other
// activity only arms a wake.
void TForm8::ActivityCame(bool bytesArrived) {
    if (bytesArrived && fTicking && !fInTick)
        fWake->StepNowOrWake();
    else
        WakeTick();
}

// During a tick, the request is folded into fTickDue, which TickEnded uses. While the form is not
// ticking, the request is dropped.
void TForm8::WakeTickIn(qint64 ms) {
    if (fInTick)
        fTickDue = EarlierDue(fTickDue, ms);
    else if (fTicking)
        fWake->WakeIn(ms);
}

// The earliest of the session's due time and the video matrix's due time. While the lists are not
// built and the port counts are known, WaitForIDMs after the counts came is also included, so that
// the lists are built without an ID when none arrives.
qint64 TForm8::NextTickDueMs() const {
    qint64 due = fSession.NextDueMs();
    if (fMatrix)
        due = EarlierDue(due, fMatrix->NextDueMs());
    if (!finitialsetup && fCountsKnown.isValid())
        due = EarlierDue(due, DueAfter(fCountsKnown.elapsed(), WaitForIDMs)); // the lists without an ID
    return due;
}

// Only the input event kinds listed below wake the tick. Every event is still passed on to the
// base class.
bool TForm8::eventFilter(QObject* watched, QEvent* event) {
    if (fTicking) {
        switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Enter:
        case QEvent::Leave:
            WakeTick();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm8::Timer1Timer() {
    // The tick arms its next wake at its end (an exception included) for what is still pending
    // then; activity during the tick is what the tick itself handles.
    fInTick = true;
    fTickDue = NoDue;
    // The guard's destructor runs TickEnded however the tick is left, so fInTick is cleared and
    // the next wake is armed even when the tick ends with an exception.
    struct TTickEnd {
        TForm8& form;
        ~TTickEnd() { form.TickEnded(); }
    } tickEnd{*this};
    fSession.Maintain();
    RefreshUI();
    // A level the hub no longer has shows video; the level the operator chose comes back when the
    // hub has it again (a link that dropped and returned).
    if (fLevel != TPortLevel::plVideo && (!vh->IsConnected() || vh->Levels().Count(fLevel) == 0))
        ShowLevel(TPortLevel::plVideo);
    else if (fLevel != fLevelChosen && vh->IsConnected() && vh->Levels().Count(fLevelChosen) > 0)
        ShowLevel(fLevelChosen);
    // Counts grow before the heading is fixed; the heading is released before
    // the counts shrink, so the fixed counts stay below the counts.
    RememberOrRestoreScroll(vh->IsConnected());
    if (vh->IsConnected()) {
        UpdateIOLists();
        const bool video = fLevel == TPortLevel::plVideo;
        // The grid has one heading row and column more than the shown lists. For example, 12
        // inputs and 8 outputs give 13 rows and 9 columns, with one fixed row and one fixed
        // column. Empty lists leave a single cell with nothing fixed.
        const int rows = (video ? int(Inputs.size()) : fLevelMatrix->RowCount()) + 1;
        const int colsCount = (video ? int(Outputs.size()) : fLevelMatrix->ColumnCount()) + 1;
        if (DrawGrid1->RowCount() != rows)
            DrawGrid1->SetRowCount(rows);
        if (DrawGrid1->ColCount() != colsCount)
            DrawGrid1->SetColCount(colsCount);
        const int fixedCols = DrawGrid1->ColCount() > 1 ? 1 : 0;
        if (DrawGrid1->FixedCols() != fixedCols)
            DrawGrid1->SetFixedCols(fixedCols);
        const int fixedRows = DrawGrid1->RowCount() > 1 ? 1 : 0;
        if (DrawGrid1->FixedRows() != fixedRows)
            DrawGrid1->SetFixedRows(fixedRows);
    } else {
        if (DrawGrid1->FixedCols() != 0)
            DrawGrid1->SetFixedCols(0);
        if (DrawGrid1->FixedRows() != 0)
            DrawGrid1->SetFixedRows(0);
        if (DrawGrid1->RowCount() != 1)
            DrawGrid1->SetRowCount(1);
        if (DrawGrid1->ColCount() != 1)
            DrawGrid1->SetColCount(1);
    }
    RememberOrRestoreScroll(vh->IsConnected());
    // Runs again now that the lists and the grid are current, so that the Route box reads the
    // lists built in this tick.
    RefreshUI();
    if (fLevel == TPortLevel::plVideo)
        fMatrix->UpdatePaint();
    else
        fLevelMatrix->UpdatePaint();
    // The window steps the sessions of hidden forms on this signal.
    emit Ticked();
}

void TForm8::TickEnded() {
    // The next wake is armed at the earlier of the wakes requested during the tick and the
    // computed due time.
    fInTick = false;
    if (fTicking)
        fWake->WakeIn(EarlierDue(fTickDue, NextTickDueMs()));
}

// A link that goes down shrinks the grid to one cell, which loses its scroll position; it is kept
// and put back once the grid has grown back to its lists (the lists stay for the whole run).
void TForm8::RememberOrRestoreScroll(bool connected) {
    QScrollBar* h = DrawGrid1->horizontalScrollBar();
    QScrollBar* v = DrawGrid1->verticalScrollBar();
    // full means the grid is more than the single cell. fSavedHScroll below 0 means nothing is
    // saved, so a position is saved only once per lost link.
    const bool full = DrawGrid1->ColCount() > 1 || DrawGrid1->RowCount() > 1;
    const bool video = fLevel == TPortLevel::plVideo;
    // The position is put back only when the grid matches the shown lists plus their headings, so
    // the scroll bars already have their whole range. For example, a position of 5 and 3 saved on
    // a lost link is restored on the first connected tick where the sizes match, and is then
    // forgotten.
    if (!connected && full && fSavedHScroll < 0) {
        fSavedHScroll = h->value();
        fSavedVScroll = v->value();
    } else if (connected && full && fSavedHScroll >= 0 &&
               DrawGrid1->ColCount() == (video ? int(Outputs.size()) : fLevelMatrix->ColumnCount()) + 1 &&
               DrawGrid1->RowCount() == (video ? int(Inputs.size()) : fLevelMatrix->RowCount()) + 1) {
        h->setValue(fSavedHScroll);
        v->setValue(fSavedVScroll);
        fSavedHScroll = fSavedVScroll = -1;
    }
}

// ---------------------------------------------------------------------------
// Levels

QList<TPortLevel> TForm8::HubLevels() const {
    // Video always comes first, followed by each other level the hub has ports at, in the enum's
    // order.
    QList<TPortLevel> levels{TPortLevel::plVideo};
    for (int i = 1; i < PortLevelCount; ++i)
        if (vh && vh->Levels().Count(TPortLevel(i)) > 0)
            levels.append(TPortLevel(i));
    return levels;
}

void TForm8::SetLevel(TPortLevel level) {
    // Records the operator's choice. The tick uses fLevelChosen to come back to this level after
    // the hub has lost it and regained it.
    ShowLevel(level);
    fLevelChosen = fLevel; // video when the hub lacks the level
}

void TForm8::ShowLevel(TPortLevel level) {
    // A level the hub has no ports at falls back to video.
    if (level != TPortLevel::plVideo && (!vh || vh->Levels().Count(level) == 0))
        level = TPortLevel::plVideo;
    if (level == fLevel)
        return;
    fLevel = level;
    fLevelMatrix->SetActive(level != TPortLevel::plVideo);
    fMatrix->SetShown(level == TPortLevel::plVideo);
    if (level != TPortLevel::plVideo)
        fLevelMatrix->SetLevel(level);
    // The other matrix has other dimensions, so the saved position is dropped and the grid scrolls
    // back to its start.
    fSavedHScroll = fSavedVScroll = -1;
    DrawGrid1->horizontalScrollBar()->setValue(0);
    DrawGrid1->verticalScrollBar()->setValue(0);
    // The finder finds in what is shown.
    if (!fSession.Finder().Text().isEmpty())
        SetFindText(fSession.Finder().Text());
    DrawGrid1->InvalidateGrid();
    WakeTick();
    emit LevelChanged(level);
}

void TForm8::SetHideAbsent(bool hide) {
    if (hide == fHideAbsent)
        return;
    fHideAbsent = hide;
    fLevelMatrix->SetHideAbsent(hide);
    // Before the first build, the filter is applied when the lists are built, so nothing needs
    // rebuilding yet.
    if (finitialsetup)
        RebuildLists();
    WakeTick(); // the level's matrix is laid out again on the tick
}

// The lists are built again from the hub (or the port configuration file), without the ports
// whose card is missing while those are hidden.
void TForm8::RebuildLists() {
    Inputs.clear();
    Outputs.clear();
    // Clearing finitialsetup lets UpdateIOLists build again. The hover cell is reset because its
    // indices refer to the old lists.
    finitialsetup = false;
    fmouseovercol = fmouseoverrow = -1;
    UpdateIOLists();
    DrawGrid1->InvalidateGrid();
}

bool TForm8::DeviceBlocksRouting() const {
    // Routing is blocked only for an absent device or one that needs an update. A missing hub
    // gives dpUnknown, which does not block.
    const TDevicePresence presence = vh ? vh->DevicePresence() : TDevicePresence::dpUnknown;
    return presence == TDevicePresence::dpAbsent || presence == TDevicePresence::dpNeedsUpdate;
}

QString TForm8::DeviceText() const {
    return vh ? DevicePresenceText(vh->DevicePresence()) : QString();
}

namespace {
// The serial port whose label is like text (blanks at both ends and letter case ignored); "" when
// none or more than one is.
QString SerialLabelled(const THubLevelTable& serial, const QString& text) {
    const QString wanted = text.trimmed();
    if (wanted.isEmpty())
        return QString();
    QString found;
    // A second match makes the result empty, so an ambiguous label never picks a serial port. For
    // example, the labels "Cam 1" and " cam 1 " both match "CAM 1", which gives "".
    for (const THubLevelPort& port : serial)
        if (port.label.trimmed().compare(wanted, Qt::CaseInsensitive) == 0) {
            if (!found.isEmpty())
                return QString();
            found = port.number;
        }
    return found;
}
} // namespace

bool TForm8::SerialFollowing(const QString& output, const QString& input, QString& serialTo,
                             QString& serialFrom) const {
    const TVideoHubIO* out = vh->Outputs().value(output);
    const TVideoHubIO* in = vh->Inputs().value(input);
    if (!out || !in)
        return false;
    const THubLevelTable& serial = vh->Levels().Level(TPortLevel::plSerial);
    serialTo = SerialLabelled(serial, out->xlabel);
    serialFrom = SerialLabelled(serial, in->xlabel);
    return !serialTo.isEmpty() && !serialFrom.isEmpty() && serialTo != serialFrom;
}

void TForm8::ChooseLevelRoute(const TPortKey& destination, const QString& source) {
    // A video destination goes through ChooseVideoRoute, so that the serial link can follow it.
    if (destination.level == TPortLevel::plVideo) {
        ChooseVideoRoute(destination.number, source);
        return;
    }
    if (DeviceBlocksRouting()) {
        emit Notice(DeviceText() + QStringLiteral(": nothing sent"));
        return;
    }
    fSession.ChooseRoute(destination, source);
}

// The serial link that follows a video route goes with it as one change (staged or sent, one undo
// step), in a block of the serial level answered on its own.
void TForm8::ChooseVideoRoute(const QString& output, const QString& input) {
    if (DeviceBlocksRouting()) {
        emit Notice(DeviceText() + QStringLiteral(": nothing sent"));
        return;
    }
    TPortRoutes routes{{TPortKey::Video(output), input}};
    QString serialTo, serialFrom;
    // The serial link is added only when its port exists and is not already routed from
    // serialFrom. A port locked by another client gets a notice, and the video route is still sent
    // alone.
    if (fSerialFollowsVideo && SerialFollowing(output, input, serialTo, serialFrom)) {
        const TPortKey serial(TPortLevel::plSerial, serialTo);
        const THubLevelPort* port = vh->Levels().Port(serial);
        if (port && port->lock == TVideoHubIOLock::vhlLocked && port->route != serialFrom)
            emit Notice(QStringLiteral("%1 is locked by another client: the serial link did not follow")
                            .arg(port->label));
        else if (port && port->route != serialFrom)
            routes.insert(serial, serialFrom);
    }
    // One call for both routes, so they are staged or sent together.
    fSession.ChooseRoutes(routes);
}

// ---------------------------------------------------------------------------
// Take mode

bool TForm8::TakeMode() const {
    return fSession.TakeMode();
}

void TForm8::SetTakeMode(bool on) {
    fSession.SetTakeMode(on);
}

void TForm8::TakeStaged() {
    fSession.TakeStaged();
}

void TForm8::ClearStaged() {
    fSession.Stage().Clear();
}

// ---------------------------------------------------------------------------
// Sending routes, undo, protected outputs

bool TForm8::ConfirmProtected(const QString& question) {
    // The confirmation for a protected output, with the caption "On air".
    return Dialogs().Confirm(this, QStringLiteral("On air"), question);
}

TVideoHubRoutes TForm8::SendRoutes(const TVideoHubRoutes& routes) {
    return fSession.SendRoutes(routes);
}

void TForm8::UndoLast() {
    fSession.UndoLast();
}

void TForm8::RedoLast() {
    fSession.RedoLast();
}

void TForm8::SetOutputProtected(const QString& output, bool on) {
    fSession.Protected().SetProtected(output, on);
}

void TForm8::RestoreWarning(const TProtectedWarning& warning) {
    fSession.RestoreWarning(warning);
}

void TForm8::RestoreBefore(quint64 serial) {
    fSession.RestoreBefore(serial);
}

// ---------------------------------------------------------------------------
// Finding ports

// The finder works on what the headings show (label overrides included), in the lists' order.
void TForm8::RefreshFinderHeadings() {
    // Each video heading pairs the hub record's id with the label shown; a port without a hub
    // record has an empty id. The hub's model version is kept so that FindNext can tell when the
    // headings are stale.
    QList<TPortHeading> columns, rows;
    auto headings = [](const TVideoPortList& list, QList<TPortHeading>& out) {
        out.reserve(qsizetype(list.size()));
        for (const auto& port : list) {
            const auto* hubPort = dynamic_cast<const TVideoPortVideoHubPhy*>(port.get());
            out.append({hubPort && hubPort->Record() ? hubPort->Record()->id : QString(), port->xLabel()});
        }
    };
    if (fLevel == TPortLevel::plVideo) {
        headings(Outputs, columns);
        headings(Inputs, rows);
    } else {
        columns = fLevelMatrix->ColumnHeadings();
        rows = fLevelMatrix->RowHeadings();
    }
    fSession.Finder().SetHeadings(std::move(columns), std::move(rows));
    fFinderModelVersion = vh->ModelVersion();
}

void TForm8::SetFindText(const QString& text) {
    RefreshFinderHeadings();
    fSession.Finder().SetText(text);
    fMatrix->FindChanged();
    fLevelMatrix->FindChanged();
}

QString TForm8::FindCountText() const {
    return fSession.Finder().CountText();
}

void TForm8::FindNext() {
    if (fFinderModelVersion != vh->ModelVersion())
        RefreshFinderHeadings(); // labels may have changed since
    const std::optional<TFinderHit> hit = fSession.Finder().Next();
    fMatrix->FindChanged();
    fLevelMatrix->FindChanged();
    if (!hit)
        return;
    // The finder counts list entries from 0, and grid row or column 0 is the heading, hence the
    // +1. The value -1 leaves the other axis where it is.
    if (hit->axis == TFinderAxis::fkColumn)
        DrawGrid1->ScrollToCentre(hit->index + 1, -1);
    else
        DrawGrid1->ScrollToCentre(-1, hit->index + 1);
}

void TForm8::CloseFind() {
    // An empty text ends the search, and both matrices drop their highlights.
    fSession.Finder().SetText(QString());
    fMatrix->FindChanged();
    fLevelMatrix->FindChanged();
}

// ---------------------------------------------------------------------------
// Zoom

namespace {
// The steps must stay in ascending order. ZoomIn takes the first step above the current percent
// and ZoomOut the last one below it. For example, from 80, ZoomIn gives 90 and ZoomOut gives 75.
constexpr int ZoomSteps[] = {50, 67, 75, 90, 100, 110, 125, 150, 175, 200, 250, 300};
// Rounds half up and never gives less than 1. For example, Scaled(20, 67) = (1340 + 50) / 100 =
// 13.
int Scaled(int size, int percent) {
    return std::max(1, (size * percent + 50) / 100);
}
} // namespace

void TForm8::SetZoomPercent(int percent) {
    percent = std::clamp(percent, MinZoomPercent, MaxZoomPercent);
    if (percent == fZoomPercent)
        return;
    // The hovered cell and where the pointer is over it, to put it back under the pointer.
    const int col = fmouseovercol, row = fmouseoverrow;
    // Measured before the sizes change, and only while a cell is hovered.
    const QRect before = col >= 0 && row >= 0 ? DrawGrid1->CellRect(col, row) : QRect();
    QPoint pointer;
    const bool inside = fLevel == TPortLevel::plVideo ? fMatrix->PointerInside(pointer)
                                                      : fLevelMatrix->PointerInside(pointer);
    fZoomPercent = percent;
    DrawGrid1->SetDefaultColWidth(Scaled(CellWidth, percent));
    DrawGrid1->SetDefaultRowHeight(Scaled(CellHeight, percent));
    DrawGrid1->SetColWidths(0, Scaled(HeadingSize, percent));
    DrawGrid1->SetRowHeights(0, Scaled(HeadingSize, percent));
    DrawGrid1->setFont(
        FontFittingHeight(DrawGrid1->font(), Scaled(GridFontPixels, percent), Scaled(CellHeight, percent)));
    if (before.isValid() && inside) {
        // Whole cells scroll: the first scrolling cell shown is chosen so that the hovered one lands
        // under the pointer (as near as whole cells allow).
        const int heading = Scaled(HeadingSize, percent) + TDrawGrid::GridLineWidth;
        const int cellW = Scaled(CellWidth, percent) + TDrawGrid::GridLineWidth;
        const int cellH = Scaled(CellHeight, percent) + TDrawGrid::GridLineWidth;
        if (col >= 1 && pointer.x() >= heading)
            DrawGrid1->horizontalScrollBar()->setValue(std::max(0, col - 1 - (pointer.x() - heading) / cellW));
        if (row >= 1 && pointer.y() >= heading)
            DrawGrid1->verticalScrollBar()->setValue(std::max(0, row - 1 - (pointer.y() - heading) / cellH));
    }
    DrawGrid1->InvalidateGrid();
}

void TForm8::ZoomIn() {
    for (int step : ZoomSteps)
        if (step > fZoomPercent) {
            SetZoomPercent(step);
            return;
        }
}

void TForm8::ZoomOut() {
    for (auto it = std::rbegin(ZoomSteps); it != std::rend(ZoomSteps); ++it)
        if (*it < fZoomPercent) {
            SetZoomPercent(*it);
            return;
        }
}

// ---------------------------------------------------------------------------
// Status panel

void TForm8::RefreshUI() {
    // Runs twice per tick. The IfChanged helpers keep the second run from touching widgets that
    // did not change.
    shiftcheckboxClick();
    const bool connected = vh->IsConnected();
    SetVisibleIfChanged(hub_ok, connected);
    SetVisibleIfChanged(hub_ko, !connected);
    SetVisibleIfChanged(videohubgroupbox, connected);
    if (connected) {
        SetVisibleIfChanged(routegroupbox, true);
        QString from, to;
        if (fLevel != TPortLevel::plVideo) {
            // The labels come from the level matrix for the hovered row and column.
            from = fLevelMatrix->RowLabel(fmouseoverrow);
            to = fLevelMatrix->ColumnLabel(fmouseovercol);
        } else if (fmouseoverrow > 0 && fmouseovercol > 0 && fmouseoverrow <= int(Inputs.size()) &&
                   fmouseovercol <= int(Outputs.size())) {
            // The lists never shrink under the grid (the tick resizes it first), so the indices
            // hold; the bounds check only keeps a stray value harmless.
            from = Inputs[fmouseoverrow - 1]->xLabel();
            to = Outputs[fmouseovercol - 1]->xLabel();
            // The Route box says which serial link will follow.
            const auto* in = dynamic_cast<const TVideoPortVideoHubPhy*>(Inputs[fmouseoverrow - 1].get());
            const auto* out = dynamic_cast<const TVideoPortVideoHubPhy*>(Outputs[fmouseovercol - 1].get());
            QString serialTo, serialFrom;
            if (fSerialFollowsVideo && in && out && in->Record() && out->Record() &&
                SerialFollowing(out->Record()->id, in->Record()->id, serialTo, serialFrom))
                to += QStringLiteral(" + serial %1 ↔ %2")
                          .arg(LevelPortNumber(serialFrom) + 1)
                          .arg(LevelPortNumber(serialTo) + 1);
        }
        // The arrow and both labels appear only when both ends are known.
        if (!from.isEmpty() && !to.isEmpty()) {
            SetTextIfChanged(routeinputlabel, from);
            SetTextIfChanged(routeoutputlabel, to);
            SetVisibleIfChanged(routearrowimage, true);
        } else {
            SetTextIfChanged(routeoutputlabel, QString());
            SetTextIfChanged(routeinputlabel, QString());
            SetVisibleIfChanged(routearrowimage, false);
        }
    } else {
        SetVisibleIfChanged(routegroupbox, false);
        SetTextIfChanged(routeinputlabel, QString());
        SetTextIfChanged(routeoutputlabel, QString());
    }
    // The device table changes rarely, so the texts are rebuilt only when it (or the link) did,
    // not twice on every tick.
    const quint64 version = vh->DeviceVersion();
    // When neither the device table's version nor the link has changed, everything below is
    // skipped.
    if (version == fInfoDeviceVersion && connected == fInfoConnected)
        return;
    fInfoDeviceVersion = version;
    fInfoConnected = connected;
    const QString deviceText = connected ? DeviceText() : QString();
    SetTextIfChanged(devicelabel, deviceText);
    SetVisibleIfChanged(devicelabel, !deviceText.isEmpty());
    QString info = DeviceInfoText(vh->DeviceInfo());
    if (info != fInfoText) {
        fInfoText = std::move(info);
        ShowInfoText();
    }
}

// The device text is never cut off: where a line is wider than the room right of the hub picture,
// the model name is shortened with an ellipsis (never the ID or the counts) and the whole text is
// in the tool tip.
void TForm8::ShowInfoText() {
    // The first line is taken to be "Device: " followed by the model name and the rest. Only the
    // model part is elided, so that the head and the rest keep their full width. modelRoom is not
    // allowed below 0.
    QStringList lines = fInfoText.split(QStringLiteral("\r\n"));
    const int room = GroupBox1->width() - infolabel1->x() - 4;
    const QFontMetrics metrics(infolabel1->font());
    bool shortened = false;
    const QString model = vh->DeviceInfo().value(kModelNameKey);
    if (!lines.isEmpty() && !model.isEmpty() && metrics.horizontalAdvance(lines[0]) > room) {
        const QString head = QStringLiteral("Device: ");
        const QString rest = lines[0].mid(head.size() + model.size());
        const int modelRoom = room - metrics.horizontalAdvance(head + rest);
        lines[0] = head + metrics.elidedText(model, Qt::ElideRight, std::max(modelRoom, 0)) + rest;
        shortened = true;
    }
    infolabel1->setText(lines.join(u'\n'));
    // The full text is in the tool tip only when something was shortened, with CRLF turned into
    // LF.
    infolabel1->setToolTip(shortened ? QString(fInfoText).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                     : QString());
    infolabel1->adjustSize();
}

// ---------------------------------------------------------------------------
// Port lists

void TForm8::DoList(const TVideoHubIOTable& list, TVideoPortList& res) {
    // Appends one port to res for each entry of the hub's table.
    AddHubPorts(*vh, list, res);
}

void TForm8::UpdateIOLists() {
    // Checked first: after the build this is all the tick costs here.
    if (finitialsetup || !vh)
        return;
    // A hub may tell its ID and its port counts in separate blocks, in either order: the lists wait
    // for both; a hub that announces its ports and no ID is given WaitForIDMs to tell one.
    const bool countsKnown = vh->DeviceInfo().contains(kVideoInputsKey) ||
                             vh->DeviceInfo().contains(kVideoOutputsKey);
    if (!countsKnown) {
        fCountsKnown.invalidate();
        return;
    }
    if (!fCountsKnown.isValid())
        fCountsKnown.start();
    // The second argument tells PortListsReady that the wait for an ID is over.
    if (!PortListsReady(*vh, fCountsKnown.elapsed() >= WaitForIDMs))
        return;
    // Set before the build, so the lists are built only once, until RebuildLists clears the flag.
    finitialsetup = true;
    fMatrix->ListsChanged();
    // The port configuration file next to the executable takes the place of the hub's own tables
    // whenever it exists.
    if (QFileInfo(finifilename).isFile()) {
        AddConfiguredPorts(*vh, ReadTextFileLines(finifilename), Inputs, Outputs);
    } else {
        DoList(vh->Inputs(), Inputs);
        DoList(vh->Outputs(), Outputs);
    }
    if (fHideAbsent) {
        const auto absent = [](const std::unique_ptr<TVideoPort>& port) {
            const auto* hubPort = dynamic_cast<const TVideoPortVideoHubPhy*>(port.get());
            // Only ports with a hub record whose status is hpsNone count as absent. Configured
            // ports without a record always stay.
            return hubPort && hubPort->Record() && hubPort->Record()->status == THubPortStatus::hpsNone;
        };
        Inputs.erase(std::remove_if(Inputs.begin(), Inputs.end(), absent), Inputs.end());
        Outputs.erase(std::remove_if(Outputs.begin(), Outputs.end(), absent), Outputs.end());
    }
}

// ---------------------------------------------------------------------------
// The crosspoint matrix

void TForm8::DrawGrid1DrawCell(QPainter& Canvas, int ACol, int ARow, const QRect& Rect) {
    // Drawing goes to the matrix of the level shown.
    if (fLevel == TPortLevel::plVideo)
        fMatrix->DrawCell(Canvas, ACol, ARow, Rect);
    else
        fLevelMatrix->DrawCell(Canvas, ACol, ARow, Rect);
}

void TForm8::DrawGrid1MouseMove(Qt::KeyboardModifiers, Qt::MouseButtons, int X, int Y) {
    // Mouse moves go to the matrix of the level shown.
    if (fLevel == TPortLevel::plVideo)
        fMatrix->MouseMove(X, Y);
    else
        fLevelMatrix->MouseMove(X, Y);
}

void TForm8::DrawGrid1MouseLeave() {
    // Both matrices are told, so that neither keeps a hover cell after the pointer leaves.
    fMatrix->MouseLeave();
    fLevelMatrix->MouseLeave();
}

void TForm8::DrawGrid1MouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, Qt::MouseButtons Held,
                              int X, int Y) {
    // Clicks go to the matrix of the level shown.
    if (fLevel == TPortLevel::plVideo)
        fMatrix->MouseUp(Button, Shift, Held, X, Y);
    else
        fLevelMatrix->MouseUp(Button, Shift, Held, X, Y);
}
