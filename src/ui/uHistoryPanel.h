#pragma once
// The history panel beside the matrix (View > History): every change the hub reported this run,
// newest first, with a filter by port that applies as it is typed. A right-click on a row offers
// "Restore routing as it was before this change", which stages that routing for a Take.
//
// The panel follows the history as it records (THistory::Recorded), at most every RefreshMs and only
// while it is shown, so a busy hub costs the window nothing while the panel is closed. The filter is
// a proxy on the history's rows: a new change is filtered as it arrives.

#include <QElapsedTimer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QTableView;
class THubSession;
class THistoryTableModel;
class THistoryFilterModel;
class QTimer;

class THistoryPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int RefreshMs = 250;

    explicit THistoryPanel(THubSession& session, QWidget* parent = nullptr);

    // Brings the rows up to date when due (at most every RefreshMs). Now: at once.
    void Refresh(bool now = false);
    // The menu of a row (a right-click): what it offers and does.
    void RowMenu(int row, const QPoint& globalPos);

    QLineEdit* FilterEdit = nullptr;
    QTableView* Table = nullptr;
    QLabel* CountLabel = nullptr;
    // The rows shown (filtered).
    THistoryFilterModel& Model() const { return *fFilter; }

protected:
    // Shown again (the panel, or its hub in the window): the rows catch up at once.
    void showEvent(QShowEvent* event) override;

private:
    THubSession& fSession;
    THistoryTableModel* fModel;
    THistoryFilterModel* fFilter;
    QTimer* fDue;
    QElapsedTimer fSinceRefresh;
    quint64 fRefreshedTotal = 0;
};
