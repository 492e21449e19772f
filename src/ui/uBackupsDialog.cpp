/*
 * Lists a hub's backup files, one row each, with the time taken and the count of differences
 * between that file and the live snapshot. The constructor reads and compares every file up front
 * through DifferencesText, and records each row's path and readability in fFiles and fReadable,
 * which stay index-aligned with the table rows. SelectedFile maps the current row back to a path
 * only when that file could be read. SelectionChanged uses it to enable both action buttons, and
 * the buttons emit OpenChosen or CompareChosen with that path.
 */
#include "ui/uBackupsDialog.h"

#include "common/uQuarvelError.h"
#include "control/uHubCompare.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

TBackupsDialog::TBackupsDialog(const QString& hubName, const QList<THubBackupFile>& files,
                               const THubSnapshot& live, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Backups of %1").arg(hubName));
    auto* layout = new QVBoxLayout(this);
    auto* caption =
        new QLabel(files.isEmpty()
                       ? QStringLiteral("No backups of %1 yet: one is taken on each connection.").arg(hubName)
                       : QStringLiteral("%1 backups of %2, newest first").arg(files.size()).arg(hubName),
                   this);
    caption->setTextFormat(Qt::PlainText);
    layout->addWidget(caption);
    Table = new QTableWidget(int(files.size()), 2, this);
    Table->setHorizontalHeaderLabels(
        {QStringLiteral("Taken"), QStringLiteral("Differences from the live hub")});
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::SingleSelection);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->verticalHeader()->hide();
    Table->horizontalHeader()->setStretchLastSection(true);
    // Every file is read and compared here, once, so opening the dialog costs one read and one
    // comparison per backup.
    for (int row = 0; row < files.size(); ++row) {
        const THubBackupFile& file = files[row];
        bool readable = false;
        const QString differences = DifferencesText(file.path, live, readable);
        // Appended in row order: row i of the table indexes both fFiles and fReadable.
        fFiles << file.path;
        fReadable << readable;
        Table->setItem(
            row, 0,
            new QTableWidgetItem(file.taken.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
        Table->setItem(row, 1, new QTableWidgetItem(differences));
        Table->item(row, 0)->setToolTip(file.path);
    }
    Table->resizeColumnToContents(0);
    layout->addWidget(Table);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    OpenButton = buttons->addButton(QStringLiteral("Open as Offline Hub"), QDialogButtonBox::ActionRole);
    CompareButton = buttons->addButton(QStringLiteral("Compare and Push…"), QDialogButtonBox::ActionRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    connect(OpenButton, &QPushButton::clicked, this, [this] {
        if (const QString file = SelectedFile(); !file.isEmpty())
            emit OpenChosen(file);
    });
    connect(CompareButton, &QPushButton::clicked, this, [this] {
        if (const QString file = SelectedFile(); !file.isEmpty())
            emit CompareChosen(file);
    });
    connect(Table, &QTableWidget::itemSelectionChanged, this, &TBackupsDialog::SelectionChanged);
    // Selects the first row, which is the newest backup when the caller passes files newest first.
    if (!files.isEmpty())
        Table->selectRow(0);
    // Called directly because an empty list raises no selection signal; both buttons then start
    // disabled, and with files their state is set even if selectRow emitted nothing.
    SelectionChanged();
    resize(520, 360);
}

QString TBackupsDialog::DifferencesText(const QString& path, const THubSnapshot& live, bool& readable) {
    // Cleared first so that an exception leaves it false.
    readable = false;
    try {
        const TSnapshotRead read = ReadSnapshotFile(path);
        const qsizetype count = CompareSnapshots(live, read.snapshot).size();
        // Set only after both the read and the comparison succeed; an EQuarvelError from either
        // returns its reason instead of a count.
        readable = true;
        return count == 0 ? QStringLiteral("none") : QString::number(count);
    } catch (const EQuarvelError& e) {
        return QStringLiteral("Cannot be read: %1").arg(e.Message());
    }
}

QString TBackupsDialog::SelectedFile() const {
    const int row = Table->currentRow();
    // Covers currentRow returning -1 when no row is current, and rows whose file could not be
    // read; both give the empty string the buttons treat as no choice.
    if (row < 0 || row >= fFiles.size() || !fReadable[row])
        return QString();
    return fFiles[row];
}

void TBackupsDialog::SelectionChanged() {
    const bool chosen = !SelectedFile().isEmpty();
    OpenButton->setEnabled(chosen);
    CompareButton->setEnabled(chosen);
}
