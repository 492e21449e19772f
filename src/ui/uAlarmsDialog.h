#pragma once
// Hub > Alarms…: every alarm the hub reported, in the order first reported, with its value as the
// hub sent it and when it last changed; an alarm (any value other than "ok") is marked with a
// warning sign and its words, never by colour alone. The list follows the hub while it is open.
// Also the words the status bar shows for them.

#include "hub/uHubLevels.h"

#include <QDateTime>
#include <QDialog>
#include <QHash>

class QLabel;
class QTableWidget;
class TVideoHub;

// "All alarms OK" (also when the hub reported none: "No alarms reported"), "1 alarm: Fan 2 (failed)",
// "2 alarms: Fan 2 (failed)": the first raised alarm is named.
QString AlarmSummaryText(const THubLevels& levels);

class TAlarmsDialog : public QDialog {
    Q_OBJECT
public:
    // changedAt: when each alarm (by name) last changed, as this panel saw it; both it and the hub
    // outlive the dialog (whose owner keeps changedAt up to date before the dialog hears a change).
    TAlarmsDialog(const TVideoHub& hub, const QHash<QString, QDateTime>& changedAt, QWidget* parent = nullptr);

    QTableWidget* Table = nullptr;

private:
    void Fill();

    const TVideoHub& fHub;
    const QHash<QString, QDateTime>& fChangedAt;
    QLabel* fSummary = nullptr;
};
