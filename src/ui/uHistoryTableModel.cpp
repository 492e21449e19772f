#include "ui/uHistoryTableModel.h"

namespace {
constexpr qsizetype RowCacheLimit = 2048;
} // namespace

THistoryTableModel::THistoryTableModel(const THistory& history, QObject* parent)
    : QAbstractTableModel(parent), fHistory(history) {
    fTotal = fHistory.Total();
    fCount = fHistory.Count();
}

void THistoryTableModel::SetFilter(const QString& filter) {
    if (filter.trimmed() == fFilter.trimmed()) {
        fFilter = filter;
        return;
    }
    fFilter = filter;
    Reset();
}

void THistoryTableModel::Reset() {
    beginResetModel();
    fRowCache.clear();
    fTotal = fHistory.Total();
    fCount = fHistory.Count();
    fSerials = fFilter.trimmed().isEmpty() ? QList<quint64>() : fHistory.Matching(fFilter);
    endResetModel();
}

void THistoryTableModel::Refresh() {
    if (fFilter.trimmed().isEmpty()) {
        const quint64 total = fHistory.Total();
        const qsizetype count = fHistory.Count();
        const auto added = qsizetype(total - fTotal);
        // Rows that are no longer kept leave at the bottom, new ones come in at the top.
        const qsizetype kept = count - added;
        if (added > count || kept > fCount || total < fTotal) {
            Reset();
            return;
        }
        if (kept < fCount) {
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
        return;
    }
    const QList<quint64> serials = fHistory.Matching(fFilter);
    if (serials == fSerials)
        return;
    const qsizetype added = fSerials.isEmpty() ? -1 : serials.indexOf(fSerials.first());
    const qsizetype kept = added < 0 ? 0 : serials.size() - added;
    if (added < 0 || kept > fSerials.size()) {
        Reset();
        return;
    }
    if (kept < fSerials.size()) {
        beginRemoveRows(QModelIndex(), int(kept), int(fSerials.size() - 1));
        fSerials.resize(kept);
        endRemoveRows();
    }
    if (added > 0) {
        beginInsertRows(QModelIndex(), 0, int(added - 1));
        fSerials = serials;
        endInsertRows();
    }
}

quint64 THistoryTableModel::SerialAt(int row) const {
    if (row < 0 || row >= rowCount())
        return 0;
    if (fFilter.trimmed().isEmpty())
        return fTotal - quint64(row);
    return fSerials[row];
}

int THistoryTableModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    return int(fFilter.trimmed().isEmpty() ? fCount : fSerials.size());
}

int THistoryTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : hcCount;
}

const THistoryRow& THistoryTableModel::RowAt(int row) const {
    const quint64 serial = SerialAt(row);
    auto it = fRowCache.constFind(serial);
    if (it != fRowCache.cend())
        return *it;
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
