#include "control/uPortNames.h"

#include "common/uProfileFiles.h"

#include <algorithm>

namespace {

bool AllDigits(const QString& s) {
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

QList<TVideoHubIO*> InPortOrder(const TVideoHubIOTable& table) {
    QList<TVideoHubIO*> ports = table.values();
    std::sort(ports.begin(), ports.end(), [](const TVideoHubIO* a, const TVideoHubIO* b) {
        return PortNumberLess(a->id, b->id);
    });
    return ports;
}

} // namespace

QString OperatorNumber(const QString& portNumber) {
    bool ok = false;
    const qulonglong n = portNumber.toULongLong(&ok);
    if (!ok || !AllDigits(portNumber))
        return portNumber;
    return QString::number(n + 1);
}

QString NumberAndLabel(const QString& portNumber, const QString& label) {
    const QString number = OperatorNumber(portNumber);
    return label.isEmpty() ? number : number + u' ' + label;
}

QString NumberAndLabel(const TVideoHubIOTable& table, const QString& portNumber) {
    const TVideoHubIO* record = table.value(portNumber);
    return NumberAndLabel(portNumber, record ? record->xlabel : QString());
}

TPortLookupResult LookupPort(const TVideoHubIOTable& table, const QString& text) {
    TPortLookupResult result;
    const QString wanted = text.trimmed();
    if (wanted.isEmpty())
        return result;
    if (AllDigits(wanted)) {
        bool ok = false;
        const qulonglong n = wanted.toULongLong(&ok);
        const QString port = ok && n >= 1 ? QString::number(n - 1) : QString();
        if (const TVideoHubIO* record = port.isEmpty() ? nullptr : table.value(port)) {
            result.outcome = TPortLookup::plFound;
            result.matches.append({record->id, record->xlabel});
        } else {
            result.outcome = TPortLookup::plOutOfRange;
        }
        return result;
    }
    QList<TPortMatch> exact, partial;
    for (const TVideoHubIO* record : InPortOrder(table)) {
        if (record->xlabel.compare(wanted, Qt::CaseInsensitive) == 0)
            exact.append({record->id, record->xlabel});
        else if (record->xlabel.contains(wanted, Qt::CaseInsensitive))
            partial.append({record->id, record->xlabel});
    }
    const QList<TPortMatch>& matches = exact.size() == 1 ? exact : exact + partial;
    result.matches = matches;
    result.outcome = matches.isEmpty()     ? TPortLookup::plUnknown
                     : matches.size() == 1 ? TPortLookup::plFound
                                           : TPortLookup::plAmbiguous;
    return result;
}

QStringList LabelsStartingWith(const TVideoHubIOTable& table, const QString& prefix) {
    QStringList labels;
    for (const TVideoHubIO* record : InPortOrder(table))
        if (record->xlabel.startsWith(prefix, Qt::CaseInsensitive))
            labels.append(record->xlabel);
    return labels;
}
