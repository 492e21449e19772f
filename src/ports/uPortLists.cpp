#include "ports/uPortLists.h"

#include "hub/uVideoHubProtocol.h"

#include <QSet>
#include <algorithm>
#include <optional>

bool PortListsReady(const TVideoHub& vh, bool waitedForID) {
    const QHash<QString, QString>& info = vh.DeviceInfo();
    const bool counts = info.contains(QStringLiteral("Video inputs")) || info.contains(QStringLiteral("Video outputs"));
    // A hub that sends no "Unique ID" (protocol 2.3 and older) still announces its ports.
    return counts && (!vh.ID().isEmpty() || waitedForID);
}

bool AddHubPorts(TVideoHub& vh, const TVideoHubIOTable& list, TVideoPortList& res) {
    const QString hubId = vh.ID();
    QSet<QString> known;
    known.reserve(qsizetype(res.size() + list.size()));
    for (const auto& p : res)
        known.insert(p->ID());
    bool added = false;
    for (auto it = list.cbegin(); it != list.cend(); ++it) {
        TVideoHubIO* record = it.value();
        const QString id = record->calculateID(hubId);
        if (known.contains(id))
            continue;
        known.insert(id);
        res.push_back(std::make_unique<TVideoPortVideoHubPhy>(id, &vh, record));
        added = true;
    }
    if (added)
        std::stable_sort(res.begin(), res.end(),
                         [](const auto& a, const auto& b) { return ComparePortOrder(*a, *b) < 0; });
    return added;
}

void AddConfiguredPorts(TVideoHub& vh, const QStringList& lines, TVideoPortList& inputs,
                        TVideoPortList& outputs) {
    const QString hubId = vh.ID();
    // Port ID -> the records that have it, in the table's enumeration order. Made once per table on
    // first use, so a long file on a large hub costs one pass over each table instead of one pass
    // per line.
    using TPortIndex = QHash<QString, QList<TVideoHubIO*>>;
    const auto makeIndex = [&](const TVideoHubIOTable& table) {
        TPortIndex index;
        index.reserve(table.size());
        for (auto it = table.cbegin(); it != table.cend(); ++it)
            index[it.value()->calculateID(hubId)].append(it.value());
        return index;
    };
    std::optional<TPortIndex> inputIndex, outputIndex;
    for (const QString& line : lines) {
        QStringList fields = line.split(u',');
        if (fields.size() > 1 && fields.back().isEmpty())
            fields.removeLast(); // an empty field after a final comma is dropped
        if (fields.size() < 2)
            continue;
        const QString kind = fields[0].toUpper();
        const QString& portId = fields[1];
        auto addFrom = [&](std::optional<TPortIndex>& index, const TVideoHubIOTable& table,
                           TVideoPortList& res) {
            if (!index)
                index = makeIndex(table);
            const auto found = index->constFind(portId);
            if (found == index->cend())
                return;
            for (TVideoHubIO* record : found.value()) {
                auto port = std::make_unique<TVideoPortVideoHubPhy>(portId, &vh, record);
                if (fields.size() >= 3)
                    port->SetLabelOverride(fields[2]);
                res.push_back(std::move(port));
            }
        };
        if (kind == QLatin1String("INPUTPHY"))
            addFrom(inputIndex, vh.Inputs(), inputs);
        if (kind == QLatin1String("OUTPUTPHY"))
            addFrom(outputIndex, vh.Outputs(), outputs);
    }
}
