// The simulated hub: its state (labels, routes and locks on every level, serial directions,
// hardware status, alarms) and the TCP server that speaks the hub's text protocol to any number of
// clients at once. Event-driven on the Qt loop; it never waits.
#pragma once

#include "hubconfig.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTcpServer>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QTcpSocket;

namespace hubsim {

class HubServer : public QObject {
    Q_OBJECT
public:
    explicit HubServer(HubConfig config, QObject* parent = nullptr);
    ~HubServer() override;

    // Starts listening; on failure returns false and sets *error.
    bool Listen(QString* error);
    quint16 ServerPort() const { return fServer.serverPort(); }

    // Stops accepting, closes every connection and the churn timer. Safe to call twice.
    void Stop();

    // Carries out one control line (see --help: alarm, fit, unfit, route, label, help) and sends
    // the resulting status block to every client. Returns one line saying what it did, or why it
    // did nothing; never throws and never changes anything on a line it does not understand.
    QString Control(const QString& line);

private:
    struct Client;
    enum class CloseKind : std::uint8_t { Drop, Reset };

    // Who holds a lock (an owner: an address or a connection, by --lock-owner; 0 for nobody) and
    // the connection that took it (released with it under --release-locks-on-close).
    struct Lock {
        quint64 owner = 0;
        quint64 taker = 0;
    };

    // The kinds of block this hub knows; a block is one kind on one level or kind of hardware.
    enum class Kind : std::uint8_t {
        Preamble,
        Device,
        InputLabels,
        Labels,
        Routing,
        Locks,
        Directions,
        Status,
        Alarms,
        Configuration
    };
    struct BlockId {
        Kind kind = Kind::Preamble;
        Level level = Level::Video;
        Hardware hardware = Hardware::Inputs;
    };
    struct BlockEntry {
        QByteArray header;
        BlockId id;
    };

    void AcceptPending();
    void ReadFrom(quint64 clientId);
    void DropClient(quint64 clientId);
    void HandleLine(Client& client, QByteArray line);
    void HandleBlock(Client& client, const QList<QByteArray>& lines);
    void ApplyDrills(Client& client);
    void BeginClose(Client& client, CloseKind kind);
    void FinishCloseIfDrained(Client& client);
    void DribbleTick(quint64 clientId);
    void WatchStalled(quint64 clientId);
    void ChurnTick();
    quint64 OwnerFor(const QTcpSocket& socket);

    // Every block this hub knows, in the order of the connection dump; those this hub sends (a
    // level it lacks, alarms or hardware status it does not report are left out); and one of
    // those looked up by header.
    static const QList<BlockEntry>& AllBlocks();
    QList<BlockEntry> PresentBlocks() const;
    std::optional<BlockEntry> FindPresent(const QByteArray& header) const;

    // Each answers the request (ACK or NAK) and sends what changed to every client. A request
    // that is not understood, or names a port that does not exist or has no card, changes nothing.
    void LabelRequest(Client& client, const BlockEntry& block, const QList<QByteArray>& items);
    void RoutingRequest(Client& client, Level level, const QList<QByteArray>& items);
    void LockRequest(Client& client, Level level, const QList<QByteArray>& items);
    void DirectionsRequest(Client& client, const QList<QByteArray>& items);

    // Apply checked requests and return the ports whose state changed, in port order. Routes
    // skip ports locked by anybody but `requester` (0: locked by anybody).
    QList<int> ApplyRoutes(Level level, const QList<std::pair<int, int>>& requests, quint64 requester);
    QList<int> ApplySerialLinks(const QList<std::pair<int, int>>& requests, quint64 requester);
    bool LockedAgainst(Level level, int port, quint64 requester) const;
    bool DestinationFitted(Level level, int port) const;
    bool SourceFitted(Level level, int source) const;
    int SourceCount(Level level) const;
    QList<QByteArray>& LabelsOf(const BlockId& id);

    QString ControlAlarm(const QString& rest);
    QString ControlFit(const QStringList& words, bool fit);
    QString ControlRoute(const QStringList& words);
    QString ControlLabel(const QString& line, const QStringList& words);

    void Send(Client& client, const QByteArray& block);
    void Broadcast(const QByteArray& block);
    void BroadcastLocks(Level level, const QList<int>& ports);
    void Log(const QByteArray& what, const QByteArray& block) const;

    // The block for `id`: every line, or only those of `ports` (alarms: of those indexes).
    QByteArray BuildBlock(const QByteArray& header, const BlockId& id, quint64 viewer,
                          const QList<int>* ports) const;
    QByteArray PreambleBlock() const;
    QByteArray DeviceBlock() const;
    QByteArray LevelBlock(Kind kind, Level level, const QList<int>& ports, quint64 viewer = 0) const;

    HubConfig fConfig; // the hub's state: labels, routes, directions, hardware and alarms live here
    QTcpServer fServer;
    std::array<QList<Lock>, LevelCount> fLocks;
    QHash<QString, quint64> fOwnerByAddress;
    quint64 fNextOwnerId = 1;
    std::map<quint64, std::unique_ptr<Client>> fClients; // ordered: broadcasts go out in connect order
    quint64 fNextClientId = 1;
    QTimer fChurnTimer;
    QElapsedTimer fChurnClock;
    long long fChurnDone = 0;
    bool fStopped = false;
};

} // namespace hubsim
