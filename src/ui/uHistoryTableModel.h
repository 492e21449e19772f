#pragma once
// The history of the hub's changes as a table for a view: newest first, one row per change, the
// columns Time, Port, Change, "Before → After" and By. Only the changes that match the port filter
// are rows (THistory::Matches).
//
// The model follows the history only when told to (Refresh): new changes come in as rows inserted
// at the top and changes that dropped off the history leave at the bottom, so the view keeps its
// selection and its place; a new filter starts the rows over. Without a filter the rows are the
// history itself (no list is kept); with one, the matching serials.

#include <QAbstractTableModel>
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
    void SetFilter(const QString& filter);
    const QString& Filter() const { return fFilter; }
    // The serial of a row's change (0 for a row out of range).
    quint64 SerialAt(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    const THistoryRow& RowAt(int row) const;
    void Reset();

    const THistory& fHistory;
    QString fFilter;
    // Unfiltered: the rows are the history's Newest(0 .. fCount - 1) as it was at fTotal.
    quint64 fTotal = 0;
    qsizetype fCount = 0;
    // Filtered: the matching serials, newest first.
    QList<quint64> fSerials;
    // Rows built for the view, by serial; emptied when it grows large.
    mutable QHash<quint64, THistoryRow> fRowCache;
};
