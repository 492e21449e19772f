/*
 * Shows the hub list in an editable table, one row per THubEntry, and turns the table back into a
 * list only when every row parses. The constructor fills the rows through AddRow; Add appends a
 * default row and opens its name for editing, and Remove drops the current row. Hubs reads each
 * row's name, the run-only flag kept in the name item's user data, both check boxes, the keep
 * count and the address. It passes each entry through a THubList, so the list's own checks apply
 * too. accept closes the dialog only when Hubs succeeds; otherwise it shows the reason below the
 * table.
 */
#include "ui/uHubsDialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
// Column positions in the table; ColumnCount is the number of columns and sizes the table.
enum Column { cName, cAddress, cConnect, cBackups, cKeep, ColumnCount };
}

THubsDialog::THubsDialog(const QList<THubEntry>& hubs, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Hubs"));
    auto* layout = new QVBoxLayout(this);
    Table = new QTableWidget(0, ColumnCount, this);
    Table->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Address"),
                                      QStringLiteral("Connect at start"), QStringLiteral("Backups"),
                                      QStringLiteral("Keep")});
    Table->horizontalHeaderItem(cBackups)->setToolTip(
        QStringLiteral("A snapshot of the hub on every connection and then at most once an hour while "
                       "something changed"));
    Table->horizontalHeaderItem(cKeep)->setToolTip(QStringLiteral("How many backups of the hub are kept"));
    Table->horizontalHeader()->setSectionResizeMode(cAddress, QHeaderView::Stretch);
    Table->verticalHeader()->hide();
    for (const THubEntry& hub : hubs)
        AddRow(hub);
    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("Add"), this);
    auto* remove = new QPushButton(QStringLiteral("Remove"), this);
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    Problem = new QLabel(this);
    Problem->setTextFormat(Qt::PlainText);
    Problem->setWordWrap(true);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(Table, 1);
    layout->addLayout(buttons);
    layout->addWidget(Problem);
    layout->addWidget(box);
    connect(add, &QPushButton::clicked, this, [this] {
        THubEntry entry;
        // The default name counts from the rows already present, so with two rows the new one is
        // named Hub 3, which can repeat a name left after renames or removals.
        entry.name = QStringLiteral("Hub %1").arg(Table->rowCount() + 1);
        entry.address = QStringLiteral("127.0.0.1");
        AddRow(entry);
        Table->setCurrentCell(Table->rowCount() - 1, cName);
        Table->editItem(Table->item(Table->rowCount() - 1, cName));
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        // With no current row, nothing is removed.
        if (Table->currentRow() >= 0)
            Table->removeRow(Table->currentRow());
    });
    connect(box, &QDialogButtonBox::accepted, this, &THubsDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(640, 320);
}

void THubsDialog::AddRow(const THubEntry& entry) {
    const int row = Table->rowCount();
    Table->insertRow(row);
    auto* name = new QTableWidgetItem(entry.name);
    // The cell shows the bare address when the port string is "9990" and Link() otherwise; Hubs
    // reads either form back through ParseHubAddress.
    auto* address = new QTableWidgetItem(entry.port == QLatin1String("9990") ? entry.address : entry.Link());
    auto* connect = new QTableWidgetItem;
    connect->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    connect->setCheckState(entry.connectAtStart ? Qt::Checked : Qt::Unchecked);
    if (entry.thisRunOnly) {
        // From the command line: for this run only, not edited here.
        for (QTableWidgetItem* item : {name, address})
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        name->setToolTip(QStringLiteral("Given on the command line: for this run only"));
    }
    // The run-only flag rides on the name item, so Hubs can put it back on the entry even though
    // the table does not show it.
    name->setData(Qt::UserRole, entry.thisRunOnly);
    Table->setItem(row, cName, name);
    Table->setItem(row, cAddress, address);
    Table->setItem(row, cConnect, connect);
    auto* backups = new QTableWidgetItem;
    backups->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    backups->setCheckState(entry.backups ? Qt::Checked : Qt::Unchecked);
    Table->setItem(row, cBackups, backups);
    // Keep is plain text here; Hubs checks that it is a whole number in range.
    Table->setItem(row, cKeep, new QTableWidgetItem(QString::number(entry.backupsKeep)));
}

bool THubsDialog::Hubs(QList<THubEntry>& hubs, QString& error) const {
    THubList list;
    for (int row = 0; row < Table->rowCount(); ++row) {
        THubEntry entry;
        // Every row comes from AddRow, which creates all five items, so each item read here
        // exists.
        entry.name = Table->item(row, cName)->text().trimmed();
        entry.thisRunOnly = Table->item(row, cName)->data(Qt::UserRole).toBool();
        entry.connectAtStart = Table->item(row, cConnect)->checkState() == Qt::Checked;
        entry.backups = Table->item(row, cBackups)->checkState() == Qt::Checked;
        bool keepIsNumber = false;
        entry.backupsKeep = Table->item(row, cKeep)->text().trimmed().toInt(&keepIsNumber);
        // The keep count is checked before the address, so a row with both faults reports the keep
        // count, as in "Row 2: keep 1 to N backups".
        if (!keepIsNumber || entry.backupsKeep < 1 || entry.backupsKeep > THubList::BackupsKeepLimit) {
            error =
                QStringLiteral("Row %1: keep 1 to %2 backups").arg(row + 1).arg(THubList::BackupsKeepLimit);
            return false;
        }
        QString reason;
        if (!ParseHubAddress(Table->item(row, cAddress)->text().trimmed(), entry.address, entry.port, reason)) {
            error = QStringLiteral("Row %1: %2").arg(row + 1).arg(reason);
            return false;
        }
        // THubList::Add has the last word on each entry against the rows accepted before it, and
        // the first row it rejects stops the loop.
        if (!list.Add(entry, reason)) {
            error = QStringLiteral("Row %1: %2").arg(row + 1).arg(reason);
            return false;
        }
    }
    // The caller's list is written only when every row passed; on any failure it is left as it
    // was.
    hubs = list.Hubs();
    return true;
}

void THubsDialog::accept() {
    QList<THubEntry> hubs;
    QString error;
    // On failure the dialog stays open with the reason in Problem, and the table keeps the
    // operator's edits.
    if (!Hubs(hubs, error)) {
        Problem->setText(error);
        return;
    }
    QDialog::accept();
}
