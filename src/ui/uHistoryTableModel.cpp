/*
 * Shows the history as a newest-first table and filters it through a proxy. Each row is derived
 * from two numbers: the history's running total of changes and how many of them it keeps. Refresh
 * compares those numbers with the ones last seen. It turns the difference into rows removed at the
 * bottom and rows inserted at the top, or a full reset when the two cannot be reconciled. A row's
 * serial is fTotal minus the row, and RowAt builds each displayed row by that serial and caches
 * it. The filter looks an entry up by the same serial and asks THistory::Matches.
 */
#include "ui/uHistoryTableModel.h"

namespace {
// Cap on cached rows; once it is reached the whole cache is dropped instead of evicting rows one
// by one.
constexpr qsizetype RowCacheLimit = 2048;
} // namespace

THistoryTableModel::THistoryTableModel(const THistory& history, QObject* parent)
    : QAbstractTableModel(parent), fHistory(history) {
    fTotal = fHistory.Total();
    fCount = fHistory.Count();
}

void THistoryTableModel::Reset() {
    beginResetModel();
    fRowCache.clear();
    fTotal = fHistory.Total();
    fCount = fHistory.Count();
    endResetModel();
}

void THistoryTableModel::Refresh() {
    const quint64 total = fHistory.Total();
    const qsizetype count = fHistory.Count();
    // Example: last seen total 100 with 50 kept, now total 103 with 50 kept; added is 3 and kept
    // is 47, so rows 47..49 leave and rows 0..2 come in.
    const auto added = qsizetype(total - fTotal);
    // Rows that are no longer kept leave at the bottom, new ones come in at the top.
    const qsizetype kept = count - added;
    // Reset when more arrived than are kept now, when more would be kept than the view has, or
    // when the total went backwards, where added would be meaningless.
    if (added > count || kept > fCount || total < fTotal) {
        Reset();
        return;
    }
    if (kept < fCount) {
        // fCount changes inside each begin/end pair, so rowCount tells the view the new size at
        // the moment it asks; removals go first, inserts after.
        beginRemoveRows(QModelIndex(), int(kept), int(fCount - 1));
        fCount = kept;
        endRemoveRows();
    }
    if (added > 0) {
        beginInsertRows(QModelIndex(), 0, int(added - 1));
        fTotal = total;
        fCount = count;
        endInsertRows();
    }
    fTotal = total;
}

quint64 THistoryTableModel::SerialAt(int row) const {
    if (row < 0 || row >= rowCount())
        return 0;
    // Row 0 is the newest: with fTotal 103, row 0 is serial 103 and row 2 is serial 101.
    return fTotal - quint64(row);
}

int THistoryTableModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    return int(fCount);
}

int THistoryTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : hcCount;
}

const THistoryRow& THistoryTableModel::RowAt(int row) const {
    const quint64 serial = SerialAt(row);
    auto it = fRowCache.constFind(serial);
    if (it != fRowCache.cend())
        return *it;
    // The reference returned below points into the hash, so a caller uses it before calling RowAt
    // again, which may clear or grow the cache.
    if (fRowCache.size() >= RowCacheLimit)
        fRowCache.clear();
    return *fRowCache.insert(serial, fHistory.Row(serial));
}

QVariant THistoryTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    const THistoryRow& row = RowAt(index.row());
    // A row built with serial 0 shows only a placeholder in the Change column and nothing
    // elsewhere.
    if (row.serial == 0)
        return role == Qt::DisplayRole && index.column() == hcChange ? QStringLiteral("(no longer kept)") : QVariant();
    switch (index.column()) {
    case hcTime:
        return role == Qt::ToolTipRole ? row.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                                       : row.time.toString(QStringLiteral("HH:mm:ss"));
    case hcPort:
        return row.portLabel.isEmpty() ? row.port : row.port + u' ' + row.portLabel;
    case hcChange:
        return row.change;
    case hcBeforeAfter:
        return row.before + QStringLiteral(" → ") + row.after;
    case hcBy:
        return row.by;
    default:
        return {};
    }
}

QVariant THistoryTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case hcTime:
        return QStringLiteral("Time");
    case hcPort:
        return QStringLiteral("Port");
    case hcChange:
        return QStringLiteral("Change");
    case hcBeforeAfter:
        return QStringLiteral("Before → After");
    case hcBy:
        return QStringLiteral("By");
    default:
        return {};
    }
}

// ------------------------------------------------------------------ the filter

THistoryFilterModel::THistoryFilterModel(THistoryTableModel& source, QObject* parent)
    : QSortFilterProxyModel(parent), fSource(source) {
    setSourceModel(&source);
    setDynamicSortFilter(false); // no sorting: the source's order (newest first) is the order
}

void THistoryFilterModel::SetFilter(const QString& filter) {
    // Only a change that survives trimming refilters; the untrimmed text is still stored, so
    // Filter returns what was typed.
    const bool same = filter.trimmed() == fFilter.trimmed();
    fFilter = filter;
    if (!same)
        invalidateFilter();
}

quint64 THistoryFilterModel::SerialAt(int row) const {
    if (row < 0 || row >= rowCount())
        return 0;
    // The proxy row is mapped to its source row, whose serial follows from its position in the
    // source.
    return fSource.SerialAt(mapToSource(index(row, 0)).row());
}

bool THistoryFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    // A blank filter passes every row without looking its entry up.
    if (fFilter.trimmed().isEmpty())
        return true;
    const THistoryEntry* entry = fSource.History().Find(fSource.SerialAt(sourceRow));
    return entry && THistory::Matches(*entry, fFilter);
}
