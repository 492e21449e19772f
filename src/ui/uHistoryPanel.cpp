/*
 * Shows a session's history in a table through a THistoryTableModel behind a THistoryFilterModel,
 * with a filter field above and a count label below. Refresh reloads the model and rewrites the
 * count. It runs at once when the panel is shown or the filter changes. While the panel is
 * visible, a single-shot timer started by each Recorded signal runs it at most once every
 * RefreshMs. The row context menu offers restoring the routing from before the chosen change.
 */
#include "ui/uHistoryPanel.h"

#include "control/uHistory.h"
#include "control/uHubSession.h"
#include "ui/uDialogs.h"
#include "ui/uErrorBox.h"
#include "ui/uHistoryTableModel.h"
#include "ui/uTextCellDelegate.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

THistoryPanel::THistoryPanel(THubSession& session, QWidget* parent)
    : QWidget(parent), fSession(session), fModel(new THistoryTableModel(session.History(), this)),
      fFilter(new THistoryFilterModel(*fModel, this)), fDue(new QTimer(this)) {
    fDue->setSingleShot(true);
    connect(fDue, &QTimer::timeout, this, [this] { RunGuarded([this] { Refresh(true); }); });
    // Pushed by the history: a busy hub refreshes the rows at most every RefreshMs.
    connect(&session.History(), &THistory::Recorded, this, [this] {
        // A hidden panel starts no timer, since showEvent refreshes anyway. The delay is what
        // remains of RefreshMs since the last refresh, clamped at 0: if RefreshMs were 1000 and
        // the last refresh was 300 ms ago, the timer waits 700 ms. An active timer already covers
        // the new record.
        if (isVisible() && !fDue->isActive())
            fDue->start(std::max<qint64>(0, RefreshMs - fSinceRefresh.elapsed()));
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    FilterEdit = new QLineEdit(this);
    FilterEdit->setPlaceholderText(QStringLiteral("Filter by port: number or label"));
    FilterEdit->setClearButtonEnabled(true);
    Table = new QTableView(this);
    Table->setModel(fFilter);
    Table->setItemDelegate(new TTextCellDelegate(Table));
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::SingleSelection);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setWordWrap(false);
    Table->verticalHeader()->hide();
    Table->verticalHeader()->setDefaultSectionSize(Table->fontMetrics().height() + 4);
    Table->horizontalHeader()->setStretchLastSection(true);
    Table->setContextMenuPolicy(Qt::CustomContextMenu);
    CountLabel = new QLabel(this);
    CountLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(FilterEdit);
    layout->addWidget(Table, 1);
    layout->addWidget(CountLabel);
    const QFontMetrics fm(Table->font());
    // Each column is as wide as a sample text in the table's font plus padding.
    Table->setColumnWidth(THistoryTableModel::hcTime, fm.horizontalAdvance(QStringLiteral("00:00:00")) + 12);
    Table->setColumnWidth(THistoryTableModel::hcPort,
                          fm.horizontalAdvance(QStringLiteral("Output 288 Camera 12")) + 12);
    Table->setColumnWidth(THistoryTableModel::hcChange,
                          fm.horizontalAdvance(QStringLiteral("Output label")) + 12);
    Table->setColumnWidth(THistoryTableModel::hcBeforeAfter,
                          fm.horizontalAdvance(QStringLiteral("12 Camera 12 → 14 Camera 14")) + 12);
    Table->setColumnWidth(THistoryTableModel::hcBy, fm.horizontalAdvance(QStringLiteral("this panel")) + 16);
    // Wide enough for every column of a usual row; longer labels scroll.
    int width = Table->verticalScrollBar()->sizeHint().width() + 2 * Table->frameWidth() + 8;
    // The minimum width adds every column to the scroll bar, both frame edges and 8 px, and is
    // capped at 640.
    for (int c = 0; c < THistoryTableModel::hcCount; ++c)
        width += Table->columnWidth(c);
    setMinimumWidth(std::min(width, 640));

    connect(FilterEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        RunGuarded([this, &text] {
            // The count label must reflect the new filter, so the refresh is forced rather than
            // throttled.
            fFilter->SetFilter(text);
            Refresh(true);
        });
    });
    connect(Table, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const int row = Table->indexAt(pos).row();
        // A row of -1 means the pointer is over no row, so no menu opens there.
        if (row >= 0)
            RunGuarded([this, row, pos] { RowMenu(row, Table->viewport()->mapToGlobal(pos)); });
    });
    // Refresh and the Recorded handler read elapsed(), so the clock starts here, before any signal
    // can arrive.
    fSinceRefresh.start();
}

void THistoryPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    RunGuarded([this] { Refresh(true); });
}

void THistoryPanel::Refresh(bool now) {
    const THistory& history = fSession.History();
    // A refresh that is not forced is skipped if it comes sooner than RefreshMs after the last one
    // or if no change has been recorded since.
    if (!now && (fSinceRefresh.elapsed() < RefreshMs || history.Total() == fRefreshedTotal))
        return;
    fSinceRefresh.restart();
    fRefreshedTotal = history.Total();
    fModel->Refresh();
    const int shown = fFilter->rowCount();
    // A filter of only spaces counts as no filter and shows the plain count.
    const QString text = fFilter->Filter().trimmed().isEmpty()
                             ? QStringLiteral("%1 changes").arg(shown)
                             : QStringLiteral("%1 of %2 changes").arg(shown).arg(history.Count());
    if (CountLabel->text() != text)
        CountLabel->setText(text);
}

void THistoryPanel::RowMenu(int row, const QPoint& globalPos) {
    // The row is an index in the filtered view, so its serial comes from the filter model. A
    // serial of 0 gets no menu.
    const quint64 serial = fFilter->SerialAt(row);
    if (serial == 0)
        return;
    const int chosen = Dialogs().ChooseFromMenu(
        this, globalPos, {QStringLiteral("Restore routing as it was before this change")});
    // The menu has one entry (index 0). Any other result, such as dismissing the menu, does
    // nothing.
    if (chosen == 0)
        fSession.RestoreBefore(serial);
}
