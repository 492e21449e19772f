#pragma once
// Senders: hand display packets to one target without ever blocking the caller.
//
// A UDP target sends each packet as one datagram (a host name is looked up in the background first).
// A TCP target connects in the background, wraps each 5.0 packet for the byte stream, and reconnects
// with growing pauses when the connection fails or is lost. While a target cannot send, packets are
// dropped (the engine repeats every display's state, and sends everything again on Ready).
//
// Each sender keeps what a dialog and a status bar show: the time of the last packet handed to the
// socket and the last error. A failure is reported once (Failed) until a packet goes out again
// (Recovered), never once per packet.

#include "display/uDisplayRules.h"

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class QTcpSocket;
class QUdpSocket;

class TUmdSender : public QObject {
    Q_OBJECT
public:
    explicit TUmdSender(TUmdTarget target, QObject* parent = nullptr);
    const TUmdTarget& Target() const { return fTarget; }

    // Starts what must happen before sending (a look-up, a connection); idempotent.
    virtual void Start() = 0;
    // Hands one packet (as BuildTsl31Packet / BuildTsl5Packets make it) to the socket; never waits.
    // False when it was dropped: not ready, or the socket refused it (said through Failed).
    virtual bool Send(const QByteArray& packet) = 0;
    virtual bool IsReady() const = 0;

    QDateTime LastSend() const { return fLastSend; } // invalid before the first
    QString LastError() const { return fLastError; } // kept after a recovery: the last one there was
    bool IsFailing() const { return fFailing; }
    quint64 PacketsSent() const { return fPacketsSent; }

signals:
    // It can send now (resolved, connected): whatever it shows should be sent again.
    void Ready();
    // The first error after a success (or since the start); message is a full sentence.
    void Failed(const QString& message);
    // A packet went out after a failure.
    void Recovered();

protected:
    void NoteSent();
    void NoteError(const QString& message);

private:
    TUmdTarget fTarget;
    QDateTime fLastSend;
    QString fLastError;
    bool fFailing = false;
    quint64 fPacketsSent = 0;
};

// Pauses between attempts: 1 s, doubling, at most 30 s; back to 1 s after a success.
class TRetryPause {
public:
    static constexpr int FirstMs = 1000;
    static constexpr int LastMs = 30000;
    int Next() {
        const int ms = fMs;
        fMs = std::min(fMs * 2, LastMs);
        return ms;
    }
    void Reset() { fMs = FirstMs; }

private:
    int fMs = FirstMs;
};

class TUmdUdpSender : public TUmdSender {
    Q_OBJECT
public:
    explicit TUmdUdpSender(TUmdTarget target, QObject* parent = nullptr);
    ~TUmdUdpSender() override;
    void Start() override;
    bool Send(const QByteArray& packet) override;
    bool IsReady() const override { return !fAddress.isNull(); }

private:
    void LookUp();
    std::unique_ptr<QUdpSocket> fSocket;
    QHostAddress fAddress;
    bool fLookingUp = false;
    int fLookupId = -1;
    TRetryPause fPause;
    QTimer fRetry;
};

class TUmdTcpSender : public TUmdSender {
    Q_OBJECT
public:
    // Bytes waiting in the socket beyond which packets are dropped: a receiver that reads nothing
    // must not make the program hold an ever-growing queue.
    static constexpr qint64 PendingLimit = 256 * 1024;
    static constexpr int ConnectTimeoutMs = 5000;

    explicit TUmdTcpSender(TUmdTarget target, QObject* parent = nullptr);
    ~TUmdTcpSender() override;
    void Start() override;
    bool Send(const QByteArray& packet) override;
    bool IsReady() const override;
    // The pause before the next attempt, 0 while connected or connecting (for tests and the dialog).
    int RetryInMs() const { return fRetry.isActive() ? fRetry.remainingTime() : 0; }

private:
    void Attempt();
    void Lost(const QString& reason);
    std::unique_ptr<QTcpSocket> fSocket;
    bool fWasConnected = false;
    TRetryPause fPause;
    QTimer fRetry;
    QTimer fConnectTimeout;
};

// A sender for the target's protocol: UDP for tsl31-udp and tsl5-udp, TCP for tsl5-tcp.
std::unique_ptr<TUmdSender> MakeUmdSender(const TUmdTarget& target);
