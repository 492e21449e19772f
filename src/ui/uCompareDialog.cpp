/*
 * Shows the differences between two hub states and pushes the pushable ones to the hub through a
 * TSnapshotPush. Table rows stay index-aligned with the item list: before a push they come from
 * fItems, and afterwards from the push's own items, which Items returns for the filter and for row
 * updates. Push previews, asks once, then starts under a TAgreedInPreview so the session's
 * protected-output questions are answered yes. A timer ticks the push every 50 ms, ItemChanged
 * refreshes single rows and the status, and Done or an immediate finish stops the timer and
 * reports once through Notice.
 */
#include "ui/uCompareDialog.h"

#include "control/uHubSession.h"
#include "control/uSnapshotPush.h"
#include "ui/uDialogs.h"
#include "ui/uErrorBox.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The preview named the protected outputs a push switches and the operator agreed once for all:
// the session's question is answered with that agreement while the push sends, and the session's
// own consent is back afterwards.
class TAgreedInPreview : public IProtectedConsent {
public:
    // Saves the session's current consent giver before installing itself, so the destructor can
    // put it back; copying is deleted so the restore happens only once.
    explicit TAgreedInPreview(THubSession& session) : fSession(session), fBefore(session.ConsentGiver()) {
        fSession.SetConsent(this);
    }
    ~TAgreedInPreview() override { fSession.SetConsent(fBefore); }
    TAgreedInPreview(const TAgreedInPreview&) = delete;
    TAgreedInPreview& operator=(const TAgreedInPreview&) = delete;
    // Every question is answered yes, whatever the output, because the preview confirmation
    // already covered them.
    bool ConfirmProtected(const QString&) override { return true; }

private:
    THubSession& fSession;
    IProtectedConsent* fBefore;
};

constexpr int TextColumn = 0;
constexpr int StateColumn = 1;
constexpr int PushTickMs = 50;

QTableWidgetItem* PlainItem(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    // The flags leave out ItemIsEditable, in addition to the table's NoEditTriggers.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setToolTip(text);
    return item;
}

// The state as a word with a mark of its own, never colour alone.
QString StateText(const TCompareItem& item) {
    switch (item.state) {
    case TPushState::spNone:
        // An unsent item is blank when a push would send it, and reads "not pushed" when a push
        // would skip it.
        return item.pushable ? QString() : QStringLiteral("not pushed");
    case TPushState::spSending:
        return QStringLiteral("\u2026 sending");
    case TPushState::spConfirmed:
        return QStringLiteral("\u2713 confirmed");
    case TPushState::spRefused:
        return QStringLiteral("\u2717 refused");
    case TPushState::spNotConfirmed:
        return QStringLiteral("? not confirmed");
    case TPushState::spNotSent:
        return QStringLiteral("\u2013 not sent");
    }
    return QString();
}

} // namespace

TCompareDialog::TCompareDialog(THubSession& session, QList<TCompareItem> items, const QString& title,
                               const QString& otherHub, QWidget* parent)
    : QDialog(parent), fSession(session), fItems(std::move(items)), fOtherHub(otherHub) {
    setWindowTitle(title);
    auto* column = new QVBoxLayout(this);
    Summary = new QLabel(this);
    Summary->setTextFormat(Qt::PlainText);
    Summary->setWordWrap(true);
    column->addWidget(Summary);
    if (!otherHub.isEmpty()) {
        auto* warning = new QLabel(QStringLiteral("\u26A0 ") + otherHub, this);
        warning->setTextFormat(Qt::PlainText);
        warning->setWordWrap(true);
        column->addWidget(warning);
    }
    FilterEdit = new QLineEdit(this);
    FilterEdit->setPlaceholderText(QStringLiteral("Filter (words of the difference, e.g. \"serial route\")"));
    FilterEdit->setClearButtonEnabled(true);
    column->addWidget(FilterEdit);
    Table = new QTableWidget(0, 2, this);
    Table->setHorizontalHeaderLabels({QStringLiteral("Difference"), QStringLiteral("State")});
    Table->horizontalHeader()->setSectionResizeMode(TextColumn, QHeaderView::Stretch);
    Table->horizontalHeader()->setSectionResizeMode(StateColumn, QHeaderView::ResizeToContents);
    Table->verticalHeader()->hide();
    // Rows stay one line tall plus a small margin, because word wrap is off.
    Table->verticalHeader()->setDefaultSectionSize(Table->fontMetrics().height() + 6);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setWordWrap(false);
    column->addWidget(Table, 1);
    PushStatus = new QLabel(this);
    PushStatus->setTextFormat(Qt::PlainText);
    column->addWidget(PushStatus);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    PushButton = buttons->addButton(QStringLiteral("&Push to hub"), QDialogButtonBox::ActionRole);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(PushButton, &QPushButton::clicked, this, [this] { RunGuarded([this] { Push(); }); });
    connect(FilterEdit, &QLineEdit::textChanged, this, [this] { ApplyFilter(); });
    fTick = new QTimer(this);
    fTick->setInterval(PushTickMs);
    connect(fTick, &QTimer::timeout, this, [this] {
        RunGuarded([this] {
            if (fPush)
                fPush->Tick();
        });
    });
    // Fill needs FilterEdit and PushButton, so it runs only after both are created.
    Fill();
    resize(640, 480);
}

TCompareDialog::~TCompareDialog() = default;

const QList<TCompareItem>& TCompareDialog::Items() const {
    // Once a push exists, its items carry the live send states, while fItems keeps the list as it
    // was before the push.
    return fPush ? fPush->Items() : fItems;
}

void TCompareDialog::Fill() {
    // Rows are built from fItems, so after a push starts, cells change only through UpdateRow.
    Table->setRowCount(int(fItems.size()));
    for (int i = 0; i < fItems.size(); ++i) {
        Table->setItem(i, TextColumn, PlainItem(CompareItemText(fItems[i])));
        Table->setItem(i, StateColumn, PlainItem(StateText(fItems[i])));
    }
    Summary->setText(CompareSummary(CountItems(fItems)));
    const bool pushable =
        std::any_of(fItems.cbegin(), fItems.cend(), [](const TCompareItem& i) { return i.pushable; });
    PushButton->setEnabled(pushable);
    ApplyFilter();
}

void TCompareDialog::ApplyFilter() {
    const QString filter = FilterEdit->text();
    const QList<TCompareItem>& items = Items();
    // Row i is hidden or shown according to item i, which depends on rows matching the item order.
    for (int i = 0; i < items.size(); ++i)
        Table->setRowHidden(i, !CompareItemMatches(items[i], filter));
}

int TCompareDialog::ShownRows() const {
    int shown = 0;
    for (int i = 0; i < Table->rowCount(); ++i)
        shown += Table->isRowHidden(i) ? 0 : 1;
    return shown;
}

void TCompareDialog::UpdateRow(int index) {
    const TCompareItem& item = Items().at(index);
    Table->item(index, TextColumn)->setText(CompareItemText(item));
    Table->item(index, StateColumn)->setText(StateText(item));
    // The state cell's tooltip carries the item's note when it has one, and otherwise repeats the
    // state words.
    Table->item(index, StateColumn)->setToolTip(item.note.isEmpty() ? StateText(item) : item.note);
}

void TCompareDialog::UpdatePushStatus() {
    // Before any push there is nothing to count, so the label keeps its current text.
    if (!fPush)
        return;
    const QString counts = QStringLiteral("%1 confirmed, %2 refused, %3 not confirmed, %4 not sent")
                               .arg(fPush->Count(TPushState::spConfirmed))
                               .arg(fPush->Count(TPushState::spRefused))
                               .arg(fPush->Count(TPushState::spNotConfirmed))
                               .arg(fPush->Count(TPushState::spNotSent));
    PushStatus->setText(
        fPush->Finished()
            ? QStringLiteral("Push finished: ") + counts
            : QStringLiteral("Pushing: %1 waiting for the hub; ").arg(fPush->Count(TPushState::spSending)) +
                  counts);
}

int TCompareDialog::Push() {
    // A second call does nothing and returns 0.
    if (fPush)
        return 0; // one push per list: its items follow that push
    // Kept local until the operator agrees, so a declined or empty push leaves fPush null and Push
    // can be tried again.
    auto push = std::make_unique<TSnapshotPush>(fSession, fItems);
    const TPushPreview preview = push->Preview();
    // Nothing to send when the preview counts no labels and no routes; the operator gets a notice
    // and no question.
    if (preview.labels + preview.routes == 0) {
        emit Notice(QStringLiteral("Nothing to push: no difference the hub can take"));
        return 0;
    }
    const QString question =
        fOtherHub.isEmpty() ? preview.Text() : fOtherHub + QStringLiteral("\n\n") + preview.Text();
    if (!Dialogs().Confirm(this, QStringLiteral("Push to hub"), question))
        return 0;
    fPush = std::move(push);
    // Connected before Start, so changes signalled during Start already reach the rows and the
    // status.
    connect(fPush.get(), &TSnapshotPush::ItemChanged, this, [this](int index) {
        UpdateRow(index);
        UpdatePushStatus();
    });
    connect(fPush.get(), &TSnapshotPush::Done, this, [this] { Finish(); });
    PushButton->setEnabled(false);
    fTick->start();
    int sent = 0;
    {
        // The block limits the agreement to the sends made inside Start; when it ends, the
        // session's earlier consent giver is back.
        const TAgreedInPreview agreed(fSession);
        sent = fPush->Start();
    }
    // Every row is refreshed after Start, whatever ItemChanged has already updated.
    for (int i = 0; i < fPush->Items().size(); ++i)
        UpdateRow(i);
    UpdatePushStatus();
    // A push that is finished by the end of Start is wrapped up here; Done can also lead to
    // Finish, so Finish may run twice.
    if (fPush->Finished())
        Finish();
    return sent;
}

void TCompareDialog::Finish() {
    fTick->stop();
    UpdatePushStatus();
    // fFinishSaid limits the notice to one, even when Finish runs both from Done and from Push.
    if (!fFinishSaid)
        emit Notice(PushStatus->text());
    fFinishSaid = true;
}
