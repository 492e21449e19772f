#pragma once
// The transport end of the connection to one hub.
//
// TTextProtocol keeps the wish to be connected (Connect / Disconnect) apart from the actual state
// (IsConnected) and reconciles the two on every polling step (Maintain). It collects received bytes,
// cuts them into lines (each line keeps its whole run of CR/LF bytes), queues the lines for its
// client, and sends queued commands, one per polling step. It knows nothing of the protocol's
// content.
//
// Nothing here ever blocks or throws: a connection attempt (host name lookup included) runs in the
// background and is checked by each Maintain with 0 ms waits. An attempt that has not succeeded
// within ConnectTimeoutMs fails like a refused one; after a failed attempt or a broken connection the
// next attempt starts no sooner than RetryDelayMs later, for as long as the wish stands. A peer that
// closes, a reset, a failed send or a peer that sends more than LineBufferLimit bytes without a line
// end all count as a broken connection, seen by the next Maintain. A command is taken from the queue
// only while connected and only once the previous one has been handed to the network in full; one
// whose send failed, or that had not gone out in full when the connection closed, is kept and goes
// first after the next connect.
//
// A link that is really alive: while connected, when nothing has been received for ProbeIdleMs the
// connection sends its own probe block "PING:" (in place of that step's command; it is never in the
// command queue or QueueLen), and when no byte at all arrives within ProbeAnswerMs after it the link
// counts as broken (LastBreak() tlbNoAnswer) and is reconnected while the wish stands. The probe
// never cuts into a command's bytes; so while bytes of a command wait to go out (a hub that stopped
// reading), no byte received for ProbeIdleMs + ProbeAnswerMs breaks the link the same way, however
// much waits. The socket also keeps TCP keepalive with short timers.
//
// Waiting commands are bounded (WaitingCommandLimit blocks, WaitingBytesLimit bytes): sendCommand
// refuses one beyond the bound and says so by its result; nothing is dropped silently.
// Everything runs on the thread that owns the object, without needing a running event loop.
//
// Sleeping: NextDueMs says when the next Maintain has work without outside activity (a retry, the
// connect time-out, the probe, its answer's deadline, a command to send, bytes left to read), and
// SetOnActivity is told of the socket's activity (bytes in, bytes out, a break, a connect that ended).
// An owner that steps on both, and at no other time, never misses a deadline or a byte; while
// connected and idle the next due time is the probe's, ProbeIdleMs after the last byte received.

#include "common/uBounds.h"
#include "common/uDueTime.h"
#include "transport/uLineCutter.h"
#include "transport/uQueue.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class TTcpClientSocket;
namespace tst_core_transport {
class TestTransport;
}

// One message as bytes, in either direction. Never modified after construction, so copies share
// their bytes. The empty message (empty msg) is the queues' empty value.
struct TTextProtocolMessage {
    QByteArray msg;
    // The sender's mark for the message (0 when none), handed back when it has been sent; the
    // connection's own probe carries ProbeTag.
    quint64 tag = 0;
    static constexpr quint64 ProbeTag = ~quint64(0);

    TTextProtocolMessage() = default;
    explicit TTextProtocolMessage(const QByteArray& amsg); // the bytes as they are
    explicit TTextProtocolMessage(const QString& amsg);    // UTF-8, no byte-order mark
};

// Why the last connection ended, for the user.
enum class TLinkBreak : std::uint8_t {
    tlbNone,         // none since the last successful connect (or Disconnect ended it)
    tlbClosedByPeer, // the hub closed the connection
    tlbNoAnswer,     // nothing came back for ProbeIdleMs + ProbeAnswerMs (a probe unanswered, or bytes
                     // that could not go out), or keepalive failed
    tlbError         // a reset, a failed send, an overlong line; LastError() says which
};

class TTextProtocol {
public:
    using TConnectionChangeHandler = std::function<void(TTextProtocol* sender)>;
    using TSentHandler = std::function<void(const TTextProtocolMessage& sent)>;

    static constexpr int ConnectTimeoutMs = 5000;
    static constexpr int ProbeIdleMs = 5000;
    static constexpr int ProbeAnswerMs = 5000;
    static constexpr int WaitingCommandLimit = 10000;
    static constexpr qsizetype WaitingBytesLimit = 16 * 1024 * 1024;
    static constexpr int RetryDelayMs = 1000;
    static constexpr qsizetype LineBufferLimit = QUARVEL_BOUND(1024 * 1024, 512);
    static constexpr qsizetype MaxReadBytes = 65536; // at most one read of this size per Maintain
    // How often a host name lookup under way is checked (it has no notifier).
    static constexpr int LookupPollMs = 10;

    // Not connected, no wish to connect; empty address, port, buffer and queues.
    TTextProtocol();
    // Closes an open connection and releases both queues with their contents. Does not call
    // OnConnectionChange.
    ~TTextProtocol();
    TTextProtocol(const TTextProtocol&) = delete;
    TTextProtocol& operator=(const TTextProtocol&) = delete;

    // Address and port take effect at the next connect attempt. They are passed on as given; a port
    // that is not a number from 1 to 65535, an empty address or a name that does not resolve makes
    // the attempt fail with a readable LastError().
    QString Addr() const { return fAddr; }
    void SetAddr(const QString& value) { fAddr = value; }
    QString Port() const { return fPort; }
    void SetPort(const QString& value) { fPort = value; }

    bool IsConnected() const { return fIsConnected; }
    bool ShouldBeConnected() const { return fShouldBeConnected; }

    // Called after the outcome of every connect attempt (success or failure) and after every close
    // (Disconnect, a broken connection); never from the destructor.
    const TConnectionChangeHandler& OnConnectionChange() const { return fOnConnectionChange; }
    void SetOnConnectionChange(TConnectionChangeHandler handler) { fOnConnectionChange = std::move(handler); }

    // Commands waiting to be sent; a command whose send failed, or whose bytes have not all been
    // handed to the network yet, counts as waiting.
    int QueueLen() const { return fgetqueuelen(); }
    // Error text of the latest failed attempt or break: description, " (", code, ")". Empty when
    // none happened since the last successful connect.
    QString LastError() const { return fLastError; }
    // Why the last connection ended (tlbNone while connected and after Disconnect).
    TLinkBreak LastBreak() const { return fLastBreak; }
    // The address and port of the attempt under way or of the open connection.
    QString ConnectedAddr() const { return fAttemptAddr; }
    QString ConnectedPort() const { return fAttemptPort; }
    // The last command handed to the socket, without leading and trailing characters of code <= 32.
    QString LastCommand() const { return fLastCommand; }

    // Connect / Disconnect set the wish and run one polling step at once. Connect while an attempt
    // to another address or port is under way (or waits for its retry) abandons it and starts anew.
    void Connect();
    void Disconnect();
    // One polling step: reconcile the connection with the wish, take at most one read of at most
    // MaxReadBytes and cut it into lines, send at most one command.
    void Maintain();

    // Milliseconds until a Maintain has work without outside activity: 0 at once, NoDue when only
    // the socket's activity can bring any (see SetOnActivity).
    qint64 NextDueMs() const;
    // Called on every notification of the socket: bytes arrived or left, the link broke, a connect
    // ended. The handler only takes note (it runs inside the event loop or inside Maintain); nullptr
    // for none. bytesArrived: bytes came, told from the event loop itself (not from inside a call
    // into this object), so the receiver may step at once.
    void SetOnActivity(std::function<void(bool bytesArrived)> handler);

    // Appends msg to the command queue; nothing is sent here. False (and nothing queued) when the
    // waiting commands are at their bound.
    bool sendCommand(const TTextProtocolMessage& msg);
    // Drops every waiting command (one whose send failed included) and returns their tags, oldest
    // first. A command partly handed to the network already is not waiting: its rest goes.
    QList<quint64> DropCommands();
    // While held, no command is taken from the queue (the probe still goes out).
    void SetHoldCommands(bool hold) { fHoldCommands = hold; }
    bool HoldCommands() const { return fHoldCommands; }
    // Called with every message handed to the network in full (commands and probes), in order, once
    // each; also when that completes as the connection closes.
    void SetOnSent(TSentHandler handler) { fOnSent = std::move(handler); }
    // The probe's timings (tests shorten them); their sum is also how long a hub may send nothing
    // while bytes wait to go out.
    void SetProbeTimings(int idleMs, int answerMs) {
        fProbeIdleMs = idleMs;
        fProbeAnswerMs = answerMs;
    }
    // Takes the oldest received line into msg; false (msg untouched) when none waits.
    bool TryPopResponse(TTextProtocolMessage& msg);

private:
    // The tests' access (tests/support/hub_test_access.h) reads the command queue; the transport
    // tests look at buffer and disturb the socket.
    friend class TestTransport;
    friend class tst_core_transport::TestTransport;

    QString fLastCommand;
    std::unique_ptr<TTcpClientSocket> sock;
    QString fAddr;
    QString fPort;
    bool fIsConnected = false;
    bool fShouldBeConnected = false;
    TLineCutter buffer; // received bytes not yet cut into lines: the start of an unfinished line
    TConnectionChangeHandler fOnConnectionChange;
    TLinkedQueue<TTextProtocolMessage> fCommands;
    TLinkedQueue<TTextProtocolMessage> fResponses;

    QString fLastError;
    TLinkBreak fLastBreak = TLinkBreak::tlbNone;
    QString fAttemptAddr; // the target of the attempt under way or of the open connection
    QString fAttemptPort;
    TSentHandler fOnSent;
    bool fHoldCommands = false;
    qsizetype fWaitingBytes = 0; // bytes of the commands in fCommands
    int fProbeIdleMs = ProbeIdleMs;
    int fProbeAnswerMs = ProbeAnswerMs;
    QElapsedTimer fReceiveClock; // since the last byte received (or the connect)
    QElapsedTimer fProbeClock;   // since the probe went out
    bool fProbeOutstanding = false;
    std::optional<TTextProtocolMessage> fPendingCommand; // taken, send failed: goes first next time
    std::optional<TTextProtocolMessage> fInFlight;       // handed to the socket, not all bytes out yet
    bool fAttemptActive = false;                         // a connect attempt is under way
    QElapsedTimer fAttemptClock;                         // since the start of the attempt
    QElapsedTimer fRetryClock;                           // since the last failure or break
    bool fRetryWait = false;                             // a failure or break happened: wait RetryDelayMs
    bool fInMaintain = false;

    bool ConnectInt();
    void PollAttempt();
    void AttemptFailed(const QString& error);
    void DisConnectInt();
    void BrokenInt(const QString& error, TLinkBreak why);
    void BrokenBySocket();
    void SendStep();
    bool SendMessage(const TTextProtocolMessage& message);
    void KeepUnsentCommand();
    void OnErrorInt(const QString& error);
    void ReceiveInt();
    void ParseBuffer(const QByteArray& received); // appends to buffer and queues the lines it completes
    bool SendCommandInt(const QString& command);
    void NotifyConnectionChange();
    int fgetqueuelen() const;
};
