// The simulated hub: its state (labels, routes, locks) and the TCP server that speaks the hub's
// text protocol to any number of clients at once. Event-driven on the Qt loop; it never waits.
#pragma once

#include "hubconfig.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTcpServer>
#include <QTimer>

#include <map>
#include <memory>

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

private:
    struct Client;
    enum class CloseKind : std::uint8_t { Drop, Reset };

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

    // Each returns false when the block is not understood; nothing is then changed.
    bool RoutingRequest(Client& client, const QList<QByteArray>& items);
    bool LabelRequest(Client& client, bool inputs, const QList<QByteArray>& items);
    bool LockRequest(Client& client, const QList<QByteArray>& items);

    void Send(Client& client, const QByteArray& block);
    void BroadcastRoutes(const QList<int>& outputs);
    void BroadcastLabels(bool inputs, const QList<int>& ports);
    void BroadcastLocks(const QList<int>& outputs);
    void Log(const QByteArray& what, const QByteArray& block) const;

    QByteArray PreambleBlock() const;
    QByteArray DeviceBlock() const;
    QByteArray LabelsBlock(bool inputs, const QList<int>* ports) const;
    QByteArray RoutingBlock(const QList<int>* outputs) const;
    QByteArray LocksBlock(quint64 viewer, const QList<int>* outputs) const;
    QByteArray ConfigurationBlock() const;

    HubConfig fConfig;
    QTcpServer fServer;
    QList<int> fRoutes;                                  // input routed to each output
    QList<quint64> fLockOwner;                           // client holding each output's lock, 0 for none
    std::map<quint64, std::unique_ptr<Client>> fClients; // ordered: broadcasts go out in connect order
    quint64 fNextClientId = 1;
    QTimer fChurnTimer;
    QElapsedTimer fChurnClock;
    long long fChurnDone = 0;
    bool fStopped = false;
};

} // namespace hubsim
