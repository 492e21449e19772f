/*
 * Turns packets into socket writes for one target and tracks its health. The base class turns
 * NoteSent and NoteError into edge-triggered Failed and Recovered. The UDP sender resolves the
 * host once, retrying on failure, and then sends datagrams. The TCP sender runs a connect,
 * timeout, loss and retry cycle driven by socket signals and two single-shot timers. Both take
 * their pauses from TRetryPause, reset it after a success, and emit Ready when sending becomes
 * possible.
 */
#include "display/uUmdSender.h"

#include "display/uUmdPackets.h"

#include <QHostInfo>
#include <QTcpSocket>
#include <QUdpSocket>

TUmdSender::TUmdSender(TUmdTarget target, QObject* parent) : QObject(parent), fTarget(std::move(target)) {}

// Failed and Recovered alternate: fFailing lets only the first error after a success signal, and
// only the first send after an error recover.
void TUmdSender::NoteSent() {
    fLastSend = QDateTime::currentDateTime();
    ++fPacketsSent;
    if (fFailing) {
        fFailing = false;
        emit Recovered();
    }
}

void TUmdSender::NoteError(const QString& message) {
    fLastError = message;
    if (!fFailing) {
        fFailing = true;
        emit Failed(message);
    }
}

// ---- UDP

TUmdUdpSender::TUmdUdpSender(TUmdTarget target, QObject* parent)
    : TUmdSender(std::move(target), parent), fSocket(std::make_unique<QUdpSocket>()) {
    fRetry.setSingleShot(true);
    connect(&fRetry, &QTimer::timeout, this, &TUmdUdpSender::LookUp);
}

// A pending look-up is aborted so its callback never runs on a destroyed sender.
TUmdUdpSender::~TUmdUdpSender() {
    if (fLookingUp)
        QHostInfo::abortHostLookup(fLookupId);
}

void TUmdUdpSender::Start() {
    // Returns while resolved, resolving or waiting to retry, so repeated Start calls begin at most
    // one look-up. A host that parses as an address skips the look-up.
    if (!fAddress.isNull() || fLookingUp || fRetry.isActive())
        return;
    const QHostAddress literal(Target().host);
    if (!literal.isNull()) {
        fAddress = literal;
        emit Ready();
        return;
    }
    LookUp();
}

void TUmdUdpSender::LookUp() {
    fLookingUp = true;
    fLookupId = QHostInfo::lookupHost(Target().host, this, [this](const QHostInfo& info) {
        fLookingUp = false;
        const QList<QHostAddress> found = info.addresses();
        if (info.error() != QHostInfo::NoError || found.isEmpty()) {
            // Pauses run 1, 2, 4, 8 and 16 s, then 30 s each; the message shows whole seconds. The
            // retry timer calls LookUp directly, not Start.
            const int pause = fPause.Next();
            NoteError(QStringLiteral("Cannot find display target %1 (%2). Retrying in %3 s")
                          .arg(Target().Url(), info.errorString())
                          .arg(pause / 1000));
            fRetry.start(pause);
            return;
        }
        fPause.Reset();
        fAddress = found.first();
        for (const QHostAddress& a : found)
            if (a.protocol() == QAbstractSocket::IPv4Protocol) { // what most displays listen on
                fAddress = a;
                break;
            }
        emit Ready();
    });
}

bool TUmdUdpSender::Send(const QByteArray& packet) {
    if (fAddress.isNull())
        return false;
    // Any count other than the packet's full size, including an error result, is reported and the
    // packet dropped.
    if (fSocket->writeDatagram(packet, fAddress, Target().port) != packet.size()) {
        NoteError(QStringLiteral("Cannot send to display target %1 (%2)")
                      .arg(Target().Url(), fSocket->errorString()));
        return false;
    }
    NoteSent();
    return true;
}

// ---- TCP

TUmdTcpSender::TUmdTcpSender(TUmdTarget target, QObject* parent)
    : TUmdSender(std::move(target), parent), fSocket(std::make_unique<QTcpSocket>()) {
    fRetry.setSingleShot(true);
    fConnectTimeout.setSingleShot(true);
    connect(&fRetry, &QTimer::timeout, this, &TUmdTcpSender::Attempt);
    connect(&fConnectTimeout, &QTimer::timeout, this, [this] {
        // Lost runs before abort, so the retry is already active when the other handlers run, and
        // the loss is not counted twice.
        Lost(QStringLiteral("no answer for %1 s").arg(ConnectTimeoutMs / 1000));
        fSocket->abort();
    });
    connect(fSocket.get(), &QTcpSocket::connected, this, [this] {
        fConnectTimeout.stop();
        fPause.Reset();
        fWasConnected = true;
        emit Ready();
    });
    connect(fSocket.get(), &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (fRetry.isActive())
            return;                   // already counted
        Lost(fSocket->errorString()); // first: the retry it starts keeps disconnected from counting again
        fSocket->abort();
    });
    connect(fSocket.get(), &QTcpSocket::disconnected, this, [this] {
        if (!fRetry.isActive())
            Lost(QStringLiteral("closed by the display"));
    });
    // Whatever a display sends back is not used; read it so it never piles up.
    connect(fSocket.get(), &QTcpSocket::readyRead, this, [this] { fSocket->readAll(); });
}

TUmdTcpSender::~TUmdTcpSender() {
    // The socket must not report into a half-destroyed sender.
    disconnect(fSocket.get(), nullptr, this, nullptr);
    fSocket->abort();
}

void TUmdTcpSender::Start() {
    // Connects only when idle and not waiting for a retry, so Start while connecting, connected or
    // paused does nothing.
    if (fSocket->state() == QAbstractSocket::UnconnectedState && !fRetry.isActive())
        Attempt();
}

void TUmdTcpSender::Attempt() {
    fConnectTimeout.start(ConnectTimeoutMs);
    fSocket->connectToHost(Target().host, Target().port);
}

void TUmdTcpSender::Lost(const QString& reason) {
    fConnectTimeout.stop();
    const int pause = fPause.Next();
    // fWasConnected picks the wording. It is set on connected and cleared here, so after a lost
    // link the next failed attempts read as cannot connect.
    NoteError(fWasConnected ? QStringLiteral("Link to display target %1 lost (%2). Reconnecting in %3 s")
                                  .arg(Target().Url(), reason)
                                  .arg(pause / 1000)
                            : QStringLiteral("Cannot connect to display target %1 (%2). Retrying in %3 s")
                                  .arg(Target().Url(), reason)
                                  .arg(pause / 1000));
    fWasConnected = false;
    fRetry.start(pause);
}

bool TUmdTcpSender::IsReady() const {
    return fSocket->state() == QAbstractSocket::ConnectedState;
}

bool TUmdTcpSender::Send(const QByteArray& packet) {
    if (!IsReady())
        return false;
    // Checked before wrapping, so the queue can pass the limit by at most one wrapped packet.
    if (fSocket->bytesToWrite() > PendingLimit) {
        NoteError(QStringLiteral("Display target %1 takes no data: packets are dropped").arg(Target().Url()));
        return false;
    }
    const QByteArray wrapped = WrapTsl5ForStream(packet);
    if (fSocket->write(wrapped) != wrapped.size()) {
        NoteError(QStringLiteral("Cannot send to display target %1 (%2)")
                      .arg(Target().Url(), fSocket->errorString()));
        return false;
    }
    // To the system now, not at the next pass of the event loop (flush never waits): the packet
    // leaves within the tick, and a last packet before the program ends is not lost in a buffer.
    fSocket->flush();
    NoteSent();
    return true;
}

std::unique_ptr<TUmdSender> MakeUmdSender(const TUmdTarget& target) {
    // Every protocol other than tsl5-tcp gets a UDP sender.
    if (target.protocol == TUmdProtocol::upTsl5Tcp)
        return std::make_unique<TUmdTcpSender>(target);
    return std::make_unique<TUmdUdpSender>(target);
}
