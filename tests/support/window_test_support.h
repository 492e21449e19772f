#pragma once
// Shared pieces of the window tests: an error box recorder, scripted dialogs,
// a paint counter, and helpers that start a window, connect it to a loopback
// hub and drive the pointer over its grid.

#include "control/uOfflineHubs.h"
#include "loopback_hub.h"
#include "paint_counter.h"
#include "ui/mainformvideohubu.h"
#include "ui/uDialogs.h"
#include "ui/uDrawGrid.h"
#include "ui/uErrorBox.h"
#include "ui/uQuarvelWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QScreen>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetricsF>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

// Records what the error box would show.
class TErrorRecorder {
public:
    TErrorRecorder() {
        SetErrorBoxHandler([this](const QString& text) { Messages << text; });
    }
    ~TErrorRecorder() { SetErrorBoxHandler(nullptr); }
    QStringList Messages;
};

// Answers the window's dialogs from a script; every call is recorded. File dialogs hand back
// FileName even when cancelled, so a handler that ignored the answer would show.
class TScriptedDialogs : public TDialogs {
public:
    struct TFileCall {
        QString kind; // "save" or "open"
        QString filter;
        QString defaultExt;
    };
    struct TCall {
        QString caption, prompt, defaultText;
    };
    enum class TAnswer { Ok, Cancel };
    TScriptedDialogs() { SetDialogs(this); }
    ~TScriptedDialogs() override { SetDialogs(nullptr); }
    // The next answer: OK with text, or Cancel.
    void Answer(TAnswer answer, const QString& text = QString()) { fScript.append({answer, text}); }
    QString InputBox(QWidget*, const QString& caption, const QString& prompt,
                     const QString& defaultText) override {
        Calls.append({caption, prompt, defaultText});
        if (fScript.isEmpty())
            return defaultText;
        const auto next = fScript.takeFirst();
        return next.first == TAnswer::Ok ? next.second : defaultText;
    }
    bool SaveFile(QWidget*, const QString& filter, const QString& defaultExt, QString& name) override {
        FileCalls.append({QStringLiteral("save"), filter, defaultExt});
        return AnswerFile(name);
    }
    bool OpenFile(QWidget*, const QString& filter, QString& name) override {
        FileCalls.append({QStringLiteral("open"), filter, QString()});
        return AnswerFile(name);
    }
    QList<TFileCall> FileCalls;
    bool AcceptFile = true;         // OK (true) or Cancel in every file dialog
    QString FileName;               // the file every file dialog chooses
    std::function<void()> WhileOpen; // runs while a file dialog is "open"
    // Menus: the items offered are recorded; the next scripted index is chosen (-1: none).
    int ChooseFromMenu(QWidget*, const QPoint&, const QStringList& items) override {
        Menus.append(items);
        return MenuChoices.isEmpty() ? -1 : MenuChoices.takeFirst();
    }
    // Questions: recorded; the next scripted answer is given (No when none).
    bool Confirm(QWidget*, const QString& caption, const QString& question) override {
        Questions.append(caption + u'|' + question);
        return ConfirmAnswers.isEmpty() ? false : ConfirmAnswers.takeFirst();
    }
    // Folder choosers: the caption is recorded; Folder is chosen unless it is empty (Cancel).
    bool ChooseFolder(QWidget*, const QString& caption, QString& folder) override {
        FolderCalls.append(caption);
        if (Folder.isEmpty())
            return false;
        folder = Folder;
        return true;
    }
    // File > New Offline Hub…: OfflineName and OfflineSizes unless AcceptOffline is false (Cancel).
    bool NewOfflineHub(QWidget*, QString& name, TOfflineHubSizes& sizes) override {
        ++OfflineCalls;
        if (!AcceptOffline)
            return false;
        name = OfflineName;
        sizes = OfflineSizes;
        return true;
    }
    int OfflineCalls = 0;
    bool AcceptOffline = true;
    QString OfflineName = QStringLiteral("Offline hub");
    TOfflineHubSizes OfflineSizes;
    QStringList FolderCalls;
    QString Folder;
    QList<TCall> Calls;
    QList<QStringList> Menus;
    QList<int> MenuChoices;
    QStringList Questions;
    QList<bool> ConfirmAnswers;

private:
    bool AnswerFile(QString& name) {
        if (WhileOpen)
            WhileOpen();
        name = FileName;
        return AcceptFile;
    }
    QList<QPair<TAnswer, QString>> fScript;
};

// A shown window whose start-up step has run. Its port configuration file
// is placed in dir (absent unless the test writes it).
inline std::unique_ptr<TForm8> StartWindow(const QStringList& args, const QTemporaryDir& dir) {
    auto form = std::make_unique<TForm8>(args);
    form->finifilename = dir.filePath(QStringLiteral("quarvel.ini"));
    form->show();
    if (!QTest::qWaitFor([&] { return form->StartupHandled(); }, WaitMs))
        qWarning("start-up step did not run");
    return form;
}

// Connects through the Connect button and waits until the lists are built.
inline bool ConnectAndBuild(TForm8& form, const TLoopbackHub& hub) {
    form.ipaddredit->setText(hub.Address());
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    return QTest::qWaitFor([&] { return form.vh->IsConnected() && form.finitialsetup; }, WaitMs);
}

// Whether a font is the matrix headings' font for rows rowHeight pixels high: the largest pixel size
// up to wantedPixels whose line (ascent and descent) fits the row, so whole glyphs fit.
inline bool GridFontFits(const QFont& font, int wantedPixels, int rowHeight) {
    auto line = [&font](int pixels) {
        QFont f = font;
        f.setPixelSize(pixels);
        const QFontMetricsF m(f);
        return m.ascent() + m.descent();
    };
    const int pixels = font.pixelSize();
    return pixels >= 1 && pixels <= wantedPixels && (pixels == 1 || line(pixels) <= rowHeight) &&
           (pixels == wantedPixels || line(pixels + 1) > rowHeight);
}

// Waits for a few ticks of the window's own timer.
inline void WaitTicks(int ticks = 5) {
    QTest::qWait(ticks * TForm8::TickIntervalMs + 20);
}


// Waits until the window has caught up with the hub: the hub model has not
// changed, the grid has not been painted and no tick has run for quietMs, and
// the tick sleeps (nothing due within quietMs). On a busy machine this may take
// a while; it fails (false) only when the window never settles within a few
// seconds.
inline bool WaitForSettled(TForm8& form, int quietMs = 100) {
    TPaintCounter paints(form.DrawGrid1->viewport());
    int ticks = 0;
    const QMetaObject::Connection counting =
        QObject::connect(&form, &TForm8::Ticked, [&ticks] { ++ticks; });
    QElapsedTimer t;
    t.start();
    bool settled = false;
    while (!settled && t.elapsed() < 2 * WaitMs) {
        const int paintsBefore = paints.Count;
        const int ticksBefore = ticks;
        const quint64 versionBefore = form.vh->ModelVersion();
        QTest::qWait(quietMs);
        const bool asleep = !form.Timer1->isActive() || form.Timer1->remainingTime() > quietMs;
        settled = asleep && ticks == ticksBefore && paints.Count == paintsBefore &&
                  form.vh->ModelVersion() == versionBefore;
    }
    QObject::disconnect(counting);
    return settled;
}

// The whole window (shell and form) started on a loopback hub with "auto": shown, active,
// connected, its grid grown to gridRows rows and settled, the grid focused, what the hub received
// so far forgotten. False when any of it did not happen in time.
inline bool StartShellOnHub(std::unique_ptr<TQuarvelWindow>& shell, TLoopbackHub& hub, int gridRows) {
    shell = std::make_unique<TQuarvelWindow>(QStringList{hub.Address(), QStringLiteral("auto")});
    TForm8& form = shell->Form();
    form.finifilename = QStringLiteral("/nonexistent/quarvel.ini");
    shell->show();
    if (!QTest::qWaitForWindowActive(shell.get()) ||
        !QTest::qWaitFor([&] { return form.vh->IsConnected() && form.DrawGrid1->RowCount() == gridRows; }, WaitMs) ||
        !WaitForSettled(form))
        return false;
    form.DrawGrid1->setFocus();
    hub.ClearReceived();
    return true;
}

inline QPoint CellCentre(TForm8& form, int col, int row) {
    return form.DrawGrid1->CellRect(col, row).center();
}

// A pointer move over the grid's viewport (no button held).
inline void MovePointer(TForm8& form, QPoint pos, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* vp = form.DrawGrid1->viewport();
    QMouseEvent ev(QEvent::MouseMove, QPointF(pos), vp->mapToGlobal(QPointF(pos)), Qt::NoButton, Qt::NoButton,
                   mods);
    QCoreApplication::sendEvent(vp, &ev);
}

// The colour of a cell's centre as the screen shows it (the window's backing store), not a fresh
// rendering.
inline QColor ScreenPixel(TForm8& form, int col, int row) {
    const QPoint local = form.DrawGrid1->viewport()->mapTo(&form, CellCentre(form, col, row));
    const QImage shot = form.screen()->grabWindow(form.winId()).toImage();
    return shot.pixelColor(local * shot.devicePixelRatio());
}

inline void MovePointerToCell(TForm8& form, int col, int row) {
    MovePointer(form, CellCentre(form, col, row));
}

inline void PointerLeaves(TForm8& form) {
    QEvent ev(QEvent::Leave);
    QCoreApplication::sendEvent(form.DrawGrid1->viewport(), &ev);
}
