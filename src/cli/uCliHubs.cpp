/*
 * Runs the "hubs" listing and the --hub name lookup over the saved hub list. HubsCommand opens one
 * hub session per list entry and starts every connect before it waits at all. It then steps all
 * sessions from one shared loop until each has described itself or the single deadline passes.
 * Results are printed in list order, matched to the sessions by index, and every session is
 * disconnected before the exit status is returned.
 */
#include "cli/uCliHubs.h"

#include "cli/uCliFormat.h"
#include "common/uQuarvelError.h"
#include "common/uTextHelpers.h"
#include "hub/uHubStatusText.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <memory>
#include <vector>

THubList SavedHubList(const QSettings& settings) {
    THubList list;
    list.Load(settings);
    return list;
}

// When no list entry matches the trimmed text, address and port are left untouched, so the values
// the caller parsed stand.
void ResolveHubName(const THubList& list, const QString& text, QString& address, QString& port) {
    if (const std::optional<THubEntry> hub = list.Find(text.trimmed())) {
        address = hub->address;
        port = hub->port;
    }
}

TCliExit HubsCommand(const THubList& list, QSettings& settings, TCliIO& io, int timeoutMs, bool json) {
    if (list.Hubs().isEmpty())
        io.err(QStringLiteral("quarvel-cli: The hub list is empty (Hub > Hubs… in the window adds hubs)"));
    // THubSession is a QObject (it emits Activity), so it cannot live in the vector by value; the
    // unique_ptr gives each session a fixed address.
    std::vector<std::unique_ptr<THubSession>> sessions;
    for (const THubEntry& hub : list.Hubs()) {
        auto session = std::make_unique<THubSession>(settings);
        session->Hub().SetAddr(hub.address);
        session->Hub().SetPort(hub.port);
        session->Hub().Connect();
        sessions.push_back(std::move(session));
    }
    // The same test as the first wait in TCliSession::Open: connected, no commands held back and
    // the device block in. The PING answer is not awaited here, so routes may still be arriving.
    auto described = [](const THubSession& s) {
        return s.Hub().IsConnected() && !s.Hub().HoldingCommands() && !s.Hub().DeviceInfo().isEmpty();
    };
    const QDeadlineTimer deadline(timeoutMs);
    // Every session is maintained on each pass, even one already described, so all links keep
    // being read until the last hub is done or time runs out.
    while (!deadline.hasExpired() &&
           !std::all_of(sessions.cbegin(), sessions.cend(), [&](const auto& s) { return described(*s); })) {
        for (const auto& s : sessions) {
            try {
                s->Maintain();
            } catch (const EQuarvelError&) {
                // A block that is not text: the hub is still there; its state says the rest.
            }
        }
        // Events are processed only when a QCoreApplication exists, so the loop also runs without
        // one.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
        QThread::msleep(TCliSession::StepMs);
    }
    TCliExit status = ceDone;
    QJsonArray hubs;
    for (size_t i = 0; i < sessions.size(); ++i) {
        // Index i matches the list entry because the sessions were pushed in list order, one per
        // hub.
        const THubEntry& entry = list.Hubs()[qsizetype(i)];
        const TVideoHub& hub = sessions[i]->Hub();
        const bool reached = described(*sessions[i]);
        // A described hub is shown as connected whatever its link state says; any other hub shows
        // the word for its own link state.
        const QString state = reached ? HubLinkStateWord(THubLinkState::hlsConnected)
                                      : HubLinkStateWord(HubLinkState(hub));
        const QString model = TrimLowChars(hub.DeviceInfo().value(QStringLiteral("Model name")));
        if (json)
            hubs.append(QJsonObject{{QStringLiteral("name"), entry.name},
                                    {QStringLiteral("address"), entry.Link()},
                                    {QStringLiteral("state"), state},
                                    {QStringLiteral("model"), model},
                                    {QStringLiteral("id"), hub.ID()}});
        else
            io.out(TextLine({entry.name, entry.Link(), state, model}));
        // One unreachable hub sets exit 3, but the remaining hubs are still printed and checked.
        if (!reached) {
            status = ceConnect;
            const QString why = hub.ConnectionError().isEmpty() ? QStringLiteral("no answer") : hub.ConnectionError();
            io.err(QStringLiteral("quarvel-cli: %1 (%2) could not be reached within %3: %4")
                       .arg(entry.name, entry.Link(), TCliSession::SecondsText(timeoutMs), why));
        }
    }
    // The JSON is printed once, after the loop, so an empty list still gives one object with an
    // empty "hubs" array.
    if (json)
        io.out(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("hubs"), hubs}})
                                     .toJson(QJsonDocument::Compact)));
    for (const auto& s : sessions)
        s->Hub().Disconnect();
    return status;
}
