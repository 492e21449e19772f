#include "transport/uTextProtocol.h"

#include "common/uTextHelpers.h"
#include "transport/uTcpClientSocket.h"

#include <cerrno>

TTextProtocolMessage::TTextProtocolMessage(const QByteArray& amsg) : msg(amsg) {}

TTextProtocolMessage::TTextProtocolMessage(const QString& amsg) : msg(amsg.toUtf8()) {}

namespace {

QString ErrorText(const QString& description, int code) {
    return description + QStringLiteral(" (") + QString::number(code) + QStringLiteral(")");
}

} // namespace

TTextProtocol::TTextProtocol() : sock(std::make_unique<TTcpClientSocket>()) {}

TTextProtocol::~TTextProtocol() {
    sock->close();
}

void TTextProtocol::Connect() {
    fShouldBeConnected = true;
    Maintain();
}

void TTextProtocol::Disconnect() {
    fShouldBeConnected = false;
    // The retry delay guards against automatic retries; a later Connect by the user starts at once.
    fRetryWait = false;
    Maintain();
}

void TTextProtocol::Maintain() {
    // A connection-change handler that calls Connect or Disconnect only sets the wish; this step
    // (or the next) acts on it.
    if (fInMaintain)
        return;
    struct TGuard {
        bool& flag;
        explicit TGuard(bool& f) : flag(f) { flag = true; }
        ~TGuard() { flag = false; }
    } guard(fInMaintain);

    // 1. Connect as wished: go on with the attempt under way, or start one once the retry delay
    //    after a failure has passed.
    if (!fIsConnected && fShouldBeConnected) {
        if (fAttemptActive)
            PollAttempt();
        else if (!fRetryWait || fRetryClock.elapsed() >= RetryDelayMs)
            ConnectInt();
    }
    // 2. Disconnect as wished (this also abandons an attempt under way).
    if ((fIsConnected || fAttemptActive) && !fShouldBeConnected)
        DisConnectInt();
    // 3. At most one read.
    if (fIsConnected)
        ReceiveInt();
    // 4. At most one command, and only over an open connection, once the previous one has been
    //    handed to the network in full (as a blocking send would have done before returning).
    if (fIsConnected && sock->isOpen()) {
        sock->flushPending();
        if (sock->pendingBytes() > 0)
            return;
        fInFlight.reset();
        TTextProtocolMessage command;
        bool have = false;
        if (fPendingCommand) {
            command = *fPendingCommand;
            have = true;
        } else {
            have = fCommands.TryDequeue(command);
        }
        if (have) {
            fPendingCommand.reset();
            if (!SendCommandInt(QString::fromUtf8(command.msg))) {
                fPendingCommand = command; // goes first after the next connect
                sock->takeBreakError();
                BrokenInt(ErrorText(sock->lastErrorDescription(), sock->lastErrorCode()));
            } else if (sock->pendingBytes() > 0) {
                fInFlight = command; // the rest goes out with later steps
            }
        }
    }
}

bool TTextProtocol::ConnectInt() {
    buffer.Reset(); // a new connection starts with no bytes of an earlier one
    fAttemptActive = true;
    fAttemptClock.start();
    sock->connectToHost(fAddr, fPort);
    PollAttempt();
    return fIsConnected;
}

void TTextProtocol::PollAttempt() {
    switch (sock->pollConnect()) {
    case TTcpConnectState::tcsConnected:
        fAttemptActive = false;
        fIsConnected = true;
        fRetryWait = false;
        fLastError.clear();
        buffer.Reset();
        NotifyConnectionChange();
        return;
    case TTcpConnectState::tcsFailed:
        AttemptFailed(ErrorText(sock->lastErrorDescription(), sock->lastErrorCode()));
        return;
    case TTcpConnectState::tcsIdle: // cannot happen while an attempt is under way
        AttemptFailed(ErrorText(QStringLiteral("Connection attempt abandoned"), ECANCELED));
        return;
    case TTcpConnectState::tcsLookingUp:
    case TTcpConnectState::tcsConnecting:
        if (fAttemptClock.elapsed() >= ConnectTimeoutMs) {
            sock->close();
            AttemptFailed(ErrorText(QStringLiteral("No connection to %1 port %2 within %3 seconds")
                                        .arg(fAddr, fPort)
                                        .arg(ConnectTimeoutMs / 1000),
                                    ETIMEDOUT));
        }
        return;
    }
}

void TTextProtocol::AttemptFailed(const QString& error) {
    fAttemptActive = false;
    fIsConnected = false;
    fRetryWait = true;
    fRetryClock.start();
    OnErrorInt(error);
    NotifyConnectionChange();
}

void TTextProtocol::DisConnectInt() {
    sock->flushPending();
    KeepUnsentCommand();
    sock->close();
    fIsConnected = false;
    fAttemptActive = false;
    NotifyConnectionChange();
}

void TTextProtocol::BrokenInt(const QString& error) {
    KeepUnsentCommand();
    sock->close();
    fIsConnected = false;
    fAttemptActive = false;
    fRetryWait = true;
    fRetryClock.start();
    OnErrorInt(error);
    NotifyConnectionChange();
}

// A command whose bytes had not all been handed to the network when the connection closed goes first,
// whole, on the next connection (a hub drops an unfinished block when its connection ends).
void TTextProtocol::KeepUnsentCommand() {
    if (fInFlight && !fPendingCommand && (sock->pendingBytes() > 0 || !sock->isOpen()))
        fPendingCommand = std::move(fInFlight);
    fInFlight.reset();
}

void TTextProtocol::OnErrorInt(const QString& error) {
    // Kept for the window to show; nothing is raised or logged here.
    fLastError = error;
}

void TTextProtocol::ReceiveInt() {
    if (sock->canRead()) {
        const qsizetype count = sock->waitingBytes();
        if (count > 0) {
            ParseBuffer(sock->receive(count));
            if (buffer.Pending().size() > LineBufferLimit) {
                // A peer that sends this much without a line end is not a hub we can follow.
                buffer.Reset();
                BrokenInt(ErrorText(
                    QStringLiteral("More than %1 bytes received without a line end").arg(LineBufferLimit),
                    EMSGSIZE));
                return;
            }
        }
    }
    // A closed or broken connection counts once everything that arrived before has been read.
    if (!sock->isOpen() && sock->waitingBytes() == 0) {
        sock->takeBreakError();
        BrokenInt(ErrorText(sock->lastErrorDescription(), sock->lastErrorCode()));
    }
}

void TTextProtocol::ParseBuffer(const QByteArray& received) {
    for (const QByteArray& line : buffer.Push(received))
        fResponses.Enqueue(TTextProtocolMessage(line));
}

bool TTextProtocol::SendCommandInt(const QString& command) {
    fLastCommand = TrimLowChars(command);
    return sock->send(command.toUtf8());
}

void TTextProtocol::NotifyConnectionChange() {
    if (fOnConnectionChange)
        fOnConnectionChange(this);
}

int TTextProtocol::fgetqueuelen() const {
    return fCommands.ApproximateCount() + (fPendingCommand ? 1 : 0) + (fInFlight ? 1 : 0);
}

void TTextProtocol::sendCommand(const TTextProtocolMessage& msg) {
    fCommands.Enqueue(msg);
}

bool TTextProtocol::TryPopResponse(TTextProtocolMessage& msg) {
    TTextProtocolMessage taken;
    if (!fResponses.TryDequeue(taken))
        return false;
    msg = std::move(taken);
    return true;
}
