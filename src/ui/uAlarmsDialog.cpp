/*
 * Builds the Alarms dialog and the one-line alarm summary text. AlarmSummaryText reads the hub's
 * levels and names only the first raised alarm. The dialog's constructor lays out a summary label,
 * a three-column read-only table and a Close button, then calls Fill, which rebuilds both from the
 * hub's current levels and the shared changed-at map. Fill runs again whenever the hub emits
 * Changed with an alarm change or a device clear, so the view follows the hub while it is open.
 * The hub and the changed-at map are held as const references.
 */
#include "ui/uAlarmsDialog.h"

#include "hub/uVideoHubProtocol.h"
#include "ui/uTheme.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

QString AlarmSummaryText(const THubLevels& levels) {
    // An empty alarm list means the hub reported none at all, which is told apart from a list
    // whose alarms all read ok.
    if (levels.Alarms().isEmpty())
        return QStringLiteral("No alarms reported");
    const QList<THubProperty> raised = levels.AlarmsRaised();
    if (raised.isEmpty())
        return QStringLiteral("All alarms OK");
    // With three raised alarms and Fan 2 (failed) first, this gives "3 alarms: Fan 2 (failed)";
    // the others are counted but not named.
    const QString first = QStringLiteral("%1 (%2)").arg(raised.first().name, raised.first().value);
    return raised.size() == 1 ? QStringLiteral("1 alarm: %1").arg(first)
                              : QStringLiteral("%1 alarms: %2").arg(raised.size()).arg(first);
}

TAlarmsDialog::TAlarmsDialog(const TVideoHub& hub, const QHash<QString, QDateTime>& changedAt, QWidget* parent)
    : QDialog(parent), fHub(hub), fChangedAt(changedAt) {
    setWindowTitle(QStringLiteral("Alarms"));
    auto* layout = new QVBoxLayout(this);
    fSummary = new QLabel(this);
    fSummary->setTextFormat(Qt::PlainText);
    layout->addWidget(fSummary);
    Table = new QTableWidget(0, 3, this);
    Table->setHorizontalHeaderLabels(
        {QStringLiteral("Alarm"), QStringLiteral("Value"), QStringLiteral("Changed")});
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->verticalHeader()->hide();
    // Rows are filled before sizing, so resizeColumnsToContents measures real cell text.
    Fill();
    Table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    // The Value and Changed columns take their content width, and column 0 stretches into what is
    // left.
    Table->resizeColumnsToContents();
    Table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    layout->addWidget(Table);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(520, 420);
    // An alarm that changes, or a link that ends (the alarms go with the device table), while open.
    connect(&hub, &TVideoHub::Changed, this, [this](const THubChanges& changes) {
        // At most one refill per batch: the loop returns at the first alarm or device-cleared
        // change, however many such changes the batch holds.
        for (const THubChange& change : changes)
            if (change.kind == THubChangeKind::hckAlarm || change.kind == THubChangeKind::hckDeviceCleared) {
                Fill();
                return;
            }
    });
}

void TAlarmsDialog::Fill() {
    const THubLevels& levels = fHub.Levels();
    fSummary->setText(AlarmSummaryText(levels));
    // The row count follows the alarm list first, so each row below exists for setItem; setItem
    // replaces an earlier fill's items, and rows past a shorter list are dropped.
    Table->setRowCount(int(levels.Alarms().size()));
    const QHash<QString, QDateTime>& changedAt = fChangedAt;
    int row = 0;
    for (const THubProperty& alarm : levels.Alarms()) {
        // Only the exact lower-case "ok" counts as clear; any other value, "OK" or "failed" alike,
        // is shown as an alarm.
        const bool ok = alarm.value == QLatin1String("ok");
        // Text items are plain text: nothing the hub sends is read as markup.
        Table->setItem(row, 0,
                       new QTableWidgetItem(ok ? alarm.name : QStringLiteral("\u26A0 ") + alarm.name));
        Table->setItem(row, 1,
                       new QTableWidgetItem(ok ? alarm.value : alarm.value + QStringLiteral(" (alarm)")));
        // An alarm missing from changedAt gives an invalid QDateTime, which leaves its Changed
        // cell empty.
        const QDateTime at = changedAt.value(alarm.name);
        Table->setItem(row, 2,
                       new QTableWidgetItem(at.isValid() ? at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                                         : QString()));
        // The warning colour is added to all three cells on top of the sign and the "(alarm)"
        // words.
        if (!ok)
            for (int c = 0; c < 3; ++c)
                Table->item(row, c)->setForeground(TTheme::Current().Colours().warningText);
        ++row;
    }
}
