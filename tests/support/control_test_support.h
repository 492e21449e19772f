#pragma once
// What the tests of the operator logic (route requests, history, undo, salvos, protected outputs)
// share: a hub model described without a network, status blocks fed to it, the routing blocks it
// queued, polling a connected hub, and clocks the test moves on.

#include "control/uClock.h"
#include "hub/uVideoHubProtocol.h"
#include "hub_test_access.h"
#include "loopback_hub.h"

#include <QDateTime>
#include <QPair>
#include <QStringList>
#include <QTest>
#include <QTimeZone>
#include <functional>

// What a hub with that ID and ports inputs and outputs ("In k" / "Out k"), every output on input 0
// and unlocked, sends when a connection comes up; DescribeHub feeds it to the hub model.
// Port keys as the program's settings write them (the number alone for video), for comparisons.
inline QStringList KeyTexts(const QList<TPortKey>& keys) {
    QStringList texts;
    for (const TPortKey& key : keys)
        texts << PortKeyText(key);
    return texts;
}

// The video routes among port routes (output -> input).
inline TVideoHubRoutes VideoRoutes(const TPortRoutes& routes) {
    return RoutesOfLevel(routes, TPortLevel::plVideo);
}

inline QByteArray HubDescription(const QString& id, int ports) {
    QByteArray b = SyntheticPrelude(id, ports, ports);
    b += "VIDEO OUTPUT ROUTING:\n";
    for (int i = 0; i < ports; ++i)
        b += QByteArray::number(i) + " 0\n";
    b += "\nVIDEO OUTPUT LOCKS:\n";
    for (int i = 0; i < ports; ++i)
        b += QByteArray::number(i) + " U\n";
    return b + "\n";
}
inline void DescribeHub(TVideoHub& hub, const QString& id, int ports) {
    Access::FeedAndApply(hub, HubDescription(id, ports));
}

// Feeds one status block: header, then "port value" for each item, as one polling step.
inline void Report(TVideoHub& hub, const QByteArray& header, const QList<QPair<QString, QString>>& items) {
    QByteArray b = header + ":\n";
    for (const auto& [port, value] : items)
        b += port.toUtf8() + ' ' + value.toUtf8() + '\n';
    Access::FeedAndApply(hub, b + '\n');
}

inline void ReportRoutes(TVideoHub& hub, const QList<QPair<QString, QString>>& routes) {
    Report(hub, "VIDEO OUTPUT ROUTING", routes);
}

// The routing blocks the hub object queued since the last call, each as its item lines; every
// command taken counts as written to the hub (its answer's time runs from now).
inline QList<QStringList> TakeRoutingBlocks(TVideoHub& hub) {
    QList<QStringList> blocks;
    for (const QByteArray& b : Access::WriteCommands(hub)) {
        if (!b.startsWith("VIDEO OUTPUT ROUTING:\n"))
            continue;
        QStringList lines = QString::fromUtf8(b).split(u'\n', Qt::SkipEmptyParts);
        lines.removeFirst();
        blocks.append(lines);
    }
    return blocks;
}

// Polls the hub (as the window's tick does) until pred holds or WaitMs passed.
template <typename Pred> bool PollUntil(TVideoHub& hub, Pred pred, int ms = WaitMs) {
    return QTest::qWaitFor(
        [&] {
            hub.Maintain();
            return pred();
        },
        ms);
}

// Connects the hub to the loopback hub and polls until the hub's description is in (the last output
// reported on input 0) and commands are no longer held.
inline bool ConnectToLoopback(TVideoHub& hub, const TLoopbackHub& peer, int ports) {
    hub.SetAddr(QStringLiteral("127.0.0.1"));
    hub.SetPort(QString::number(peer.Port()));
    hub.Connect();
    const QString last = QString::number(ports - 1);
    return PollUntil(hub, [&] {
        const TVideoHubIO* output = hub.Outputs().value(last);
        return output && output->route == QLatin1String("0") && !hub.HoldingCommands();
    });
}

// A steady clock and a wall clock the test moves on together.
struct TTestClocks {
    qint64 steady = 1000000;
    QDateTime wall = QDateTime(QDate(2024, 5, 1), QTime(14, 0), Qt::UTC);

    TClock Steady() {
        return [this] { return steady; };
    }
    std::function<QDateTime()> Wall() {
        return [this] { return wall; };
    }
    void Advance(qint64 ms) {
        steady += ms;
        wall = wall.addMSecs(ms);
    }
};
