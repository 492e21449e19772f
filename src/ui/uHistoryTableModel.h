#pragma once
// The history of the hub's changes as a table for a view: newest first, one row per change, the
// columns Time, Port, Change, "Before → After" and By. The rows are the history itself (no list is
// kept). THistoryFilterModel filters them by port.
//
// The model follows the history when told to (Refresh): new changes come in as rows inserted at the
// top and changes that dropped off the history leave at the bottom, so the view keeps its selection
// and its place, and a filter on top of it looks at the new rows only.

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QHash>
#include <QList>
#include <QString>

#include "control/uHistory.h"

class THistoryTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { hcTime, hcPort, hcChange, hcBeforeAfter, hcBy, hcCount };

    explicit THistoryTableModel(const THistory& history, QObject* parent = nullptr);

    // Brings the rows up to the history.
    void Refresh();
    // The serial of a row's change (0 for a row out of range).
    quint64 SerialAt(int row) const;
    const THistory& History() const { return fHistory; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    const THistoryRow& RowAt(int row) const;
    void Reset();

    const THistory& fHistory;
    // The rows are the history's Newest(0 .. fCount - 1) as it was at fTotal.
    quint64 fTotal = 0;
    qsizetype fCount = 0;
    // Rows built for the view, by serial; emptied when it grows large.
    mutable QHash<quint64, THistoryRow> fRowCache;
};

// The rows of a THistoryTableModel that match a port filter as the operator types it
// (THistory::Matches). A new filter looks at every row once; rows the source inserts later are
// looked at as they arrive, never the whole history again.
class THistoryFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit THistoryFilterModel(THistoryTableModel& source, QObject* parent = nullptr);

    void SetFilter(const QString& filter);
    const QString& Filter() const { return fFilter; }
    // The serial of a shown row's change (0 for a row out of range).
    quint64 SerialAt(int row) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    THistoryTableModel& fSource;
    QString fFilter;
};
