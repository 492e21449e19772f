#pragma once
// The status bar below the window's client area: on the right, always, what the link is doing and
// how many commands wait; on the left, notices (a refused or unconfirmed route, dropped commands, a
// click onto a locked output), each shown for NoticeMs after it came, the newest first; before them,
// while a protected output's warning is active, the warning in bold with a "Restore" button.

#include "common/uDueTime.h"
#include "control/uClock.h"
#include "hub/uHubStatusText.h"

#include <QList>
#include <QObject>
#include <QString>

class QLabel;
class TElidedLabel;
class QPushButton;
class QStatusBar;
class TVideoHub;

class TStatusLine : public QObject {
    Q_OBJECT
public:
    static constexpr int NoticeMs = 10000;

    // bar and hub outlive the status line (or until SetHub gives another).
    TStatusLine(QStatusBar& bar, const TVideoHub& hub, TClock clock = SteadyClock());
    // The hub shown changed: the link text follows that hub from now on.
    void SetHub(const TVideoHub& hub);

    // Brings the link text, the waiting count and the notices up to date (every tick).
    void Refresh();
    // Milliseconds until Refresh has a notice to take away (NoDue when none is shown).
    qint64 NextDueMs() const;
    void ShowNotice(const QString& text);
    // A standing line on the left while it is not empty (the staged routes).
    void SetStageText(const QString& text);

    // The warning of a protected output ("" hides it), and whether its Restore button is offered.
    void SetWarning(const QString& text, bool restorable);
    QPushButton* RestoreButton = nullptr;

    // What the bar shows now (for tests).
    QString WarningText() const;
    // The warning as it is drawn in the room it has (elided in the middle); empty when none.
    QString WarningShownText() const;
    QString LinkText() const;
    QString WaitingText() const;
    QString NoticeText() const;
    QString StageText() const;
    // The alarms ("All alarms OK", "2 alarms: Fan 2 (failed)"; red with a warning sign while one is
    // raised; hidden while the hub reports none) and the hub's own take-mode setting ("Hub take
    // mode: on"; hidden while the hub does not say it). Both follow the model, rebuilt only when it moved.
    QString AlarmText() const;
    bool AlarmRaised() const { return fAlarmRaised; }
    QString HubTakeModeText() const;
    QLabel* AlarmLabel() const { return fAlarms; }

signals:
    void RestoreClicked();

private:
    struct TNotice {
        QString text;
        qint64 shownAt;
    };

    QStatusBar& fBar;
    const TVideoHub* fHub;
    TClock fClock;
    TElidedLabel* fWarning; // the on-air warning, elided in the middle when the bar is short of room
    QLabel* fStage;
    QLabel* fNotice;
    QLabel* fWaiting;
    QLabel* fLink;
    QLabel* fAlarms;
    QLabel* fHubTakeMode;
    quint64 fLevelsVersion = ~quint64(0); // the hub's device version the alarms were shown from
    bool fLevelsConnected = false;
    TLinkStatusKey fLinkKey;  // what the link text was made from
    int fWaitingShown = -1;   // the count of waiting commands shown
    bool fAlarmRaised = false;
    void RefreshLevels();
    void RefreshNotices();
    QList<TNotice> fNotices; // newest first
    bool fNoticesShown = false; // fNotices as they are is what fNotice shows, at fNoticeWidth
    int fNoticeWidth = -1;
};
