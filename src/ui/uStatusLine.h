#pragma once
// The status bar below the window's client area: on the right, always, what the link is doing and
// how many commands wait; on the left, notices (a refused or unconfirmed route, dropped commands, a
// click onto a locked output), each shown for NoticeMs after it came, the newest first.

#include "control/uClock.h"

#include <QList>
#include <QObject>
#include <QString>

class QLabel;
class QStatusBar;
class TVideoHub;

class TStatusLine : public QObject {
    Q_OBJECT
public:
    static constexpr int NoticeMs = 10000;

    // bar and hub outlive the status line.
    TStatusLine(QStatusBar& bar, const TVideoHub& hub, TClock clock = SteadyClock());

    // Brings the link text, the waiting count and the notices up to date (every tick).
    void Refresh();
    void ShowNotice(const QString& text);

    // What the bar shows now (for tests).
    QString LinkText() const;
    QString WaitingText() const;
    QString NoticeText() const;

private:
    struct TNotice {
        QString text;
        qint64 shownAt;
    };

    QStatusBar& fBar;
    const TVideoHub& fHub;
    TClock fClock;
    QLabel* fNotice;
    QLabel* fWaiting;
    QLabel* fLink;
    QList<TNotice> fNotices; // newest first
};
