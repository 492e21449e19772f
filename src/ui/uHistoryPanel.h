#pragma once
// The history panel beside the matrix (View > History): every change the hub reported this run,
// newest first, with a filter by port that applies as it is typed. A right-click on a row offers
// "Restore routing as it was before this change", which stages that routing for a Take.
//
// The panel follows the history at most every RefreshMs, and only while it is shown, so a busy hub
// costs the window nothing while the panel is closed.

#include <QElapsedTimer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QTableView;
class THubSession;
class THistoryTableModel;

class THistoryPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int RefreshMs = 250;

    explicit THistoryPanel(THubSession& session, QWidget* parent = nullptr);

    // From the window's tick: brings the rows up to date when due. Now: at once.
    void Refresh(bool now = false);
    // The menu of a row (a right-click): what it offers and does.
    void RowMenu(int row, const QPoint& globalPos);

    QLineEdit* FilterEdit = nullptr;
    QTableView* Table = nullptr;
    QLabel* CountLabel = nullptr;
    THistoryTableModel& Model() const { return *fModel; }

private:
    THubSession& fSession;
    THistoryTableModel* fModel;
    QElapsedTimer fSinceRefresh;
    quint64 fRefreshedTotal = 0;
};
