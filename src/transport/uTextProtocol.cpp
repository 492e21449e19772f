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
    sock->SetOnActivity(nullptr);
    sock->close();
}

void TTextProtocol::SetOnActivity(std::function<void(bool bytesArrived)> handler) {
    sock->SetOnActivity(std::move(handler));
}

qint64 TTextProtocol::NextDueMs() const {
    if (!fShouldBeConnected)
        return fIsConnected || fAttemptActive ? 0 : NoDue; // a disconnect to carry out
    if (!fIsConnected) {
        if (!fAttemptActive)
            return fRetryWait ? DueAfter(fRetryClock.elapsed(), RetryDelayMs) : 0;
        if (sock->connectState() == TTcpConnectState::tcsLookingUp)
            return LookupPollMs;
        // The socket tells when the connect ends; the time-out is ours.
        return DueAfter(fAttemptClock.elapsed(), ConnectTimeoutMs);
    }
    if (!sock->isOpen() || sock->unreadBytes() > 0 || fResponses.ApproximateCount() > 0)
        return 0; // a break to see, or bytes beyond one read
    const qint64 silenceMs = qint64(fProbeIdleMs) + fProbeAnswerMs;
    qint64 due = NoDue;
    if (sock->pendingBytes() > 0) {
        // The socket tells when the stack takes them; a hub that never reads breaks the link.
        due = DueAfter(fReceiveClock.elapsed(), silenceMs);
    } else {
        if (fInFlight)
            return 0; // its last bytes went out: to be reported as sent
        if (!fHoldCommands && (fPendingCommand || fCommands.ApproximateCount() > 0))
            return 0;
        if (!fProbeOutstanding)
            due = DueAfter(fReceiveClock.elapsed(), fProbeIdleMs);
    }
    if (fProbeOutstanding)
        due = EarlierDue(due, DueAfter(fProbeClock.elapsed(), fProbeAnswerMs));
    return due;
}

void TTextProtocol::Connect() {
    fShouldBeConnected = true;
    // A new address or port is tried at once, not after the old attempt has timed out or its retry
    // delay has passed.
    const bool retargeted = fAddr != fAttemptAddr || fPort != fAttemptPort;
    if (!fIsConnected && retargeted) {
        if (fAttemptActive) {
            sock->close();
            fAttemptActive = false;
        }
        fRetryWait = false;
    }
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
    // 3. At most one read; a probe left unanswered breaks the link. So does a hub that has sent
    //    nothing for as long while bytes of a command wait to go out: the probe cannot go between a
    //    command's bytes, and a hub that stopped reading never lets them go.
    if (fIsConnected)
        ReceiveInt();
    const int silenceMs = fProbeIdleMs + fProbeAnswerMs;
    const auto silence = [silenceMs] {
        return QStringLiteral("No answer from the hub for %1 s").arg((silenceMs + 999) / 1000);
    };
    if (fIsConnected && fProbeOutstanding && fProbeClock.elapsed() >= fProbeAnswerMs)
        BrokenInt(ErrorText(silence(), ETIMEDOUT), TLinkBreak::tlbNoAnswer);
    else if (fIsConnected && sock->pendingBytes() > 0 && fReceiveClock.elapsed() >= silenceMs)
        BrokenInt(ErrorText(silence() + QStringLiteral(" while data waited to be sent"), ETIMEDOUT),
                  TLinkBreak::tlbNoAnswer);
    // 4. At most one message.
    if (fIsConnected && sock->isOpen())
        SendStep();
}

// At most one message, and only once the previous one has been handed to the network in full (as a
// blocking send would have done before returning): the probe when it is due, else a command.
void TTextProtocol::SendStep() {
    sock->flushPending();
    if (sock->pendingBytes() > 0)
        return;
    if (fInFlight) {
        const TTextProtocolMessage done = *fInFlight;
        fInFlight.reset();
        if (fOnSent)
            fOnSent(done);
    }
    if (!fProbeOutstanding && fReceiveClock.elapsed() >= fProbeIdleMs) {
        TTextProtocolMessage probe(QByteArray("PING:\n\n"));
        probe.tag = TTextProtocolMessage::ProbeTag;
        fProbeOutstanding = true;
        fProbeClock.start();
        SendMessage(probe);
        return;
    }
    if (fHoldCommands)
        return;
    TTextProtocolMessage command;
    bool have = false;
    if (fPendingCommand) {
        command = *fPendingCommand;
        fPendingCommand.reset();
        have = true;
    } else if (fCommands.TryDequeue(command)) {
        fWaitingBytes -= command.msg.size();
        have = true;
    }
    if (have)
        SendMessage(command);
}

// Hands one message to the socket; false when the send failed (the link is then broken).
bool TTextProtocol::SendMessage(const TTextProtocolMessage& message) {
    if (!SendCommandInt(QString::fromUtf8(message.msg))) {
        if (message.tag != TTextProtocolMessage::ProbeTag)
            fPendingCommand = message; // goes first after the next connect
        BrokenBySocket();
        return false;
    }
    if (sock->pendingBytes() > 0) {
        fInFlight = message; // the rest goes out with later steps
    } else if (fOnSent) {
        fOnSent(message);
    }
    return true;
}

bool TTextProtocol::ConnectInt() {
    buffer.Reset(); // a new connection starts with no bytes of an earlier one
    fAttemptAddr = fAddr;
    fAttemptPort = fPort;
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
        fLastBreak = TLinkBreak::tlbNone;
        buffer.Reset();
        fReceiveClock.start();
        fProbeOutstanding = false;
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
    fLastBreak = TLinkBreak::tlbNone;
    fProbeOutstanding = false;
    fIsConnected = false;
    fAttemptActive = false;
    NotifyConnectionChange();
}

void TTextProtocol::BrokenBySocket() {
    const bool closedByPeer = sock->breakWasPeerClose();
    sock->takeBreakError();
    BrokenInt(ErrorText(sock->lastErrorDescription(), sock->lastErrorCode()),
              closedByPeer ? TLinkBreak::tlbClosedByPeer : TLinkBreak::tlbError);
}

void TTextProtocol::BrokenInt(const QString& error, TLinkBreak why) {
    KeepUnsentCommand();
    sock->close();
    fLastBreak = why;
    fProbeOutstanding = false;
    fIsConnected = false;
    fAttemptActive = false;
    fRetryWait = true;
    fRetryClock.start();
    OnErrorInt(error);
    NotifyConnectionChange();
}

// A command whose bytes had not all been handed to the network when the connection closed goes first,
// whole, on the next connection (a hub drops an unfinished block when its connection ends). One whose
// last bytes went out just now has been sent, and is reported so.
void TTextProtocol::KeepUnsentCommand() {
    if (!fInFlight)
        return;
    TTextProtocolMessage message = std::move(*fInFlight);
    fInFlight.reset();
    if (sock->isOpen() && sock->pendingBytes() == 0) {
        if (fOnSent)
            fOnSent(message);
    } else if (message.tag != TTextProtocolMessage::ProbeTag && !fPendingCommand) {
        fPendingCommand = std::move(message);
    }
}

void TTextProtocol::OnErrorInt(const QString& error) {
    // Kept for the window to show; nothing is raised or logged here.
    fLastError = error;
}

void TTextProtocol::ReceiveInt() {
    if (sock->canRead()) {
        const qsizetype count = sock->waitingBytes();
        if (count > 0) {
            fReceiveClock.start(); // any byte answers the probe
            fProbeOutstanding = false;
            ParseBuffer(sock->receive(count));
            if (buffer.Pending().size() > LineBufferLimit) {
                // A peer that sends this much without a line end is not a hub we can follow.
                buffer.Reset();
                BrokenInt(
                    ErrorText(
                        QStringLiteral("More than %1 bytes received without a line end").arg(LineBufferLimit),
                        EMSGSIZE),
                    TLinkBreak::tlbError);
                return;
            }
        }
    }
    // A closed or broken connection counts once everything that arrived before has been read.
    if (!sock->isOpen() && sock->waitingBytes() == 0)
        BrokenBySocket();
}

void TTextProtocol::ParseBuffer(const QByteArray& received) {
    buffer.Push(received, [this](QByteArray&& line) { fResponses.Enqueue(TTextProtocolMessage(line)); });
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
    const bool commandInFlight = fInFlight && fInFlight->tag != TTextProtocolMessage::ProbeTag;
    return fCommands.ApproximateCount() + (fPendingCommand ? 1 : 0) + (commandInFlight ? 1 : 0);
}

bool TTextProtocol::sendCommand(const TTextProtocolMessage& msg) {
    if (fCommands.ApproximateCount() >= WaitingCommandLimit ||
        fWaitingBytes + msg.msg.size() > WaitingBytesLimit)
        return false;
    fCommands.Enqueue(msg);
    fWaitingBytes += msg.msg.size();
    return true;
}

QList<quint64> TTextProtocol::DropCommands() {
    QList<quint64> dropped;
    if (fPendingCommand) {
        dropped.append(fPendingCommand->tag);
        fPendingCommand.reset();
    }
    TTextProtocolMessage m;
    while (fCommands.TryDequeue(m))
        dropped.append(m.tag);
    fWaitingBytes = 0;
    // A message partly out already is not waiting: its rest goes, so the hub sees no half block.
    return dropped;
}

bool TTextProtocol::TryPopResponse(TTextProtocolMessage& msg) {
    TTextProtocolMessage taken;
    if (!fResponses.TryDequeue(taken))
        return false;
    msg = std::move(taken);
    return true;
}
