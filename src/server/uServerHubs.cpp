#include "server/uServerHubs.h"

#include "common/uQuarvelError.h"
#include "control/uHubJson.h"
#include "hub/uHubStatusText.h"
#include "hub/uPortKey.h"
#include "hub/uVideoHubProtocol.h"
#include "transport/uHubAddress.h"

#include <QDateTime>
#include <algorithm>

namespace {

// The device properties that count each level's ports.
struct TLevelCounts {
    TPortLevel level;
    const char* inputs; // nullptr: the level has no inputs of its own
    const char* outputs;
};
const TLevelCounts kLevelCounts[] = {
    {TPortLevel::plVideo, "Video inputs", "Video outputs"},
    {TPortLevel::plMonitoring, nullptr, "Video monitoring outputs"},
    {TPortLevel::plSerial, nullptr, "Serial ports"},
    {TPortLevel::plProcessing, nullptr, "Video processing units"},
};

// A count property as a number (the hub writes "Video inputs: 40"); nothing when absent or not one.
std::optional<int> CountOf(const TVideoHub& hub, const char* key) {
    // The device table's keys keep the hub's letter case; the counts are matched without it.
    for (auto it = hub.DeviceInfo().cbegin(); it != hub.DeviceInfo().cend(); ++it)
        if (it.key().compare(QLatin1String(key), Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const int count = HubDeviceValue(hub, it.key()).toInt(&ok);
            if (ok && count >= 0)
                return count;
        }
    return std::nullopt;
}

} // namespace

TServerHub::TServerHub(const TServerHubConfig& config, std::function<void(const QString&)> log)
    : fConfig(config), fLog(std::move(log)), fHub(std::make_unique<TVideoHub>()) {
    fHub->SetAddr(config.address);
    fHub->SetPort(config.port);
    connect(fHub.get(), &TVideoHub::Changed, this, [this](const THubChanges& changes) {
        const QDateTime now = QDateTime::currentDateTime();
        QJsonArray records;
        for (const THubChange& change : changes)
            records.append(ChangeJson(change, *fHub, now));
        if (!records.isEmpty())
            emit Changes(fConfig.name, records);
    });
    fTimer.setInterval(TickMs);
    connect(&fTimer, &QTimer::timeout, this, &TServerHub::Tick);
}

TServerHub::~TServerHub() = default;

void TServerHub::Start() {
    fHub->Connect();
    fTimer.start();
}

void TServerHub::Stop() {
    fTimer.stop();
    fHub->Disconnect();
}

void TServerHub::Tick() {
    try {
        fHub->Maintain();
    } catch (const EQuarvelError& e) {
        fLog(QStringLiteral("Hub %1 sent a block that was skipped: %2").arg(fConfig.name, e.Message()));
    }
}

QJsonObject TServerHub::Summary() const {
    QJsonArray levels;
    for (const TLevelCounts& counts : kLevelCounts) {
        const std::optional<int> outputs = CountOf(*fHub, counts.outputs);
        if (!outputs || (*outputs == 0 && counts.level != TPortLevel::plVideo))
            continue; // a level the hub does not have
        QJsonObject level{{QStringLiteral("level"), PortLevelWord(counts.level)},
                          {QStringLiteral("outputs"), *outputs}};
        if (counts.inputs)
            level.insert(QStringLiteral("inputs"), CountOf(*fHub, counts.inputs).value_or(0));
        levels.append(level);
    }
    const QJsonObject status = StatusJson(*fHub, HubLinkName(fConfig.address, fConfig.port));
    return {{QStringLiteral("name"), fConfig.name},
            {QStringLiteral("state"), LinkStatusText(*fHub)},
            {QStringLiteral("connected"), fHub->IsConnected()},
            {QStringLiteral("address"), status.value(QLatin1String("address"))},
            {QStringLiteral("model"), status.value(QLatin1String("model"))},
            {QStringLiteral("id"), status.value(QLatin1String("id"))},
            {QStringLiteral("levels"), levels}};
}

QJsonObject TServerHub::State() const {
    return DumpJson(*fHub, HubLinkName(fConfig.address, fConfig.port));
}

// ------------------------------------------------------------------------------------ the list

TServerHubs::TServerHubs(const QList<TServerHubConfig>& hubs, std::function<void(const QString&)> log) {
    for (const TServerHubConfig& config : hubs) {
        fHubs.push_back(std::make_unique<TServerHub>(config, log));
        connect(fHubs.back().get(), &TServerHub::Changes, this, &TServerHubs::Changes);
    }
    std::sort(fHubs.begin(), fHubs.end(), [](const auto& a, const auto& b) { return a->Name() < b->Name(); });
}

TServerHubs::~TServerHubs() = default;

void TServerHubs::Start() {
    for (const auto& hub : fHubs)
        hub->Start();
}

void TServerHubs::Stop() {
    for (const auto& hub : fHubs)
        hub->Stop();
}

QStringList TServerHubs::HubNames() const {
    QStringList names;
    for (const auto& hub : fHubs)
        names.append(hub->Name());
    return names;
}

const TServerHub* TServerHubs::Find(const QString& name) const {
    for (const auto& hub : fHubs)
        if (hub->Name() == name)
            return hub.get();
    return nullptr;
}

std::optional<QJsonObject> TServerHubs::HubSummary(const QString& name) const {
    const TServerHub* hub = Find(name);
    return hub ? std::optional<QJsonObject>(hub->Summary()) : std::nullopt;
}

std::optional<QJsonObject> TServerHubs::HubState(const QString& name) const {
    const TServerHub* hub = Find(name);
    return hub ? std::optional<QJsonObject>(hub->State()) : std::nullopt;
}
