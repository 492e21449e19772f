#pragma once
// Hub > Compare with Snapshot… and Compare with Hub…, and the preview of a labels import: every
// difference between the hub and a wanted state as a list, with the counts per level, a filter on
// the items' text, and "Push to hub". The push shows a preview like a salvo's (how many labels and
// routes change, destinations locked elsewhere, what the hub lacks, protected outputs switched),
// prefixed by a warning naming both hubs when the wanted state is of another hub or other sizes,
// asked once through the dialogs seam; then TSnapshotPush sends through the session (one block per
// table) and the list follows each item to confirmed, refused or not confirmed.
//
// Not modal: the hub keeps running while the list is open; the session outlives the dialog. The
// dialog only shows items and forwards the push; what differs and what became of it is the core's.

#include "control/uHubCompare.h"

#include <QDialog>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimer;
class THubSession;
class TSnapshotPush;

class TCompareDialog : public QDialog {
    Q_OBJECT
public:
    // session: the hub the items would be pushed to (their "current" side). otherHub: the warning
    // that names both hubs ("" when it is the same hub with the same sizes).
    TCompareDialog(THubSession& session, QList<TCompareItem> items, const QString& title,
                   const QString& otherHub, QWidget* parent = nullptr);
    ~TCompareDialog() override;

    // The items with their states (the push's once it started).
    const QList<TCompareItem>& Items() const;
    // Asks (preview and warning), then sends. Returns how many items were sent (0: declined or
    // nothing to push).
    int Push();
    TSnapshotPush* PushInProgress() const { return fPush.get(); }
    // The rows the filter leaves shown.
    int ShownRows() const;

    QLabel* Summary = nullptr;
    QLineEdit* FilterEdit = nullptr;
    QTableWidget* Table = nullptr;
    QPushButton* PushButton = nullptr;
    QLabel* PushStatus = nullptr;

signals:
    // What happened, for the status bar ("Push finished: 12 confirmed, 1 refused").
    void Notice(const QString& text);

private:
    void Fill();
    void ApplyFilter();
    void UpdateRow(int index);
    void UpdatePushStatus();
    void Finish();

    THubSession& fSession;
    QList<TCompareItem> fItems;
    QString fOtherHub;
    std::unique_ptr<TSnapshotPush> fPush;
    QTimer* fTick = nullptr;
    bool fFinishSaid = false;
};
