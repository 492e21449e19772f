#pragma once
// The connection's TCP client socket: a small class that offers exactly what TTextProtocol needs,
// and never blocks.
//
// Why not QTcpSocket's own connect and wait: its host lookup blocks the calling thread, and on
// Qt 6.4 a waitForConnected that times out resets the socket, cancelling the attempt.
//
// connectToHost only starts an attempt: a host name is looked up on a short-lived background
// thread, the connect itself is a non-blocking one. pollConnect checks the attempt with a 0 ms wait
// and moves on to the next resolved address when one fails. Once connected, the descriptor is handed
// to a QTcpSocket, which does the reading and writing; all its waits are 0 ms waits, so the socket
// makes progress from a plain loop without a running event loop (and from one, too).
//
// Activity (SetOnActivity): a program that sleeps while nothing is pending is woken by the socket's
// own notifiers: bytes arrived, bytes left for the network, the state changed (a break, the peer's
// close), and the end of a connect under way. The handler is only told; it is called from the event
// loop (or from inside the socket's 0 ms waits) and must not close or delete the socket.
//
// Failures are never raised: they show as tcsFailed / !isOpen() with lastErrorCode (the platform's
// error number, or the resolver's) and a readable lastErrorDescription. The class does not time
// attempts out; its owner does (by calling close()).

#include <QByteArray>
#include <QString>
#include <QTcpSocket>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

enum class TTcpConnectState : std::uint8_t {
    tcsIdle,       // nothing open, nothing under way
    tcsLookingUp,  // waiting for the host name lookup
    tcsConnecting, // a non-blocking connect is under way
    tcsConnected,  // connected (or was, and has since broken: see isOpen)
    tcsFailed      // the attempt failed; lastErrorCode / lastErrorDescription say why
};

class QSocketNotifier;

class TTcpClientSocket {
public:
    // bytesArrived: bytes from the peer arrived, told from the event loop's read notification (not
    // from inside a call into this socket), so the receiver may act on them at once.
    using TActivityHandler = std::function<void(bool bytesArrived)>;

    static constexpr qsizetype MaxReceive = 65536;
    // TCP keepalive on every connection: first probe after this many idle seconds, then one every
    // interval; the connection breaks after this many unanswered probes.
    static constexpr int KeepAliveIdleS = 5;
    static constexpr int KeepAliveIntervalS = 2;
    static constexpr int KeepAliveProbes = 3;

    TTcpClientSocket();
    ~TTcpClientSocket(); // closes whatever is open; a running lookup is abandoned, not waited for
    TTcpClientSocket(const TTcpClientSocket&) = delete;
    TTcpClientSocket& operator=(const TTcpClientSocket&) = delete;

    // Starts an attempt to addr (a host name or an IP address) and port (decimal text 1..65535).
    // Closes anything open first. Never blocks; may end in tcsFailed at once (bad port, empty
    // address, an address that is refused at once).
    void connectToHost(const QString& addr, const QString& port);
    // Checks the attempt with 0 ms waits and returns the state reached.
    TTcpConnectState pollConnect();
    TTcpConnectState connectState() const { return fState; }

    int lastErrorCode() const { return fErrorCode; }            // 0 exactly while connected
    QString lastErrorDescription() const { return fErrorText; } // readable text

    // True while the connection is up (tcsConnected and not broken since).
    bool isOpen() const;
    // After a break: the error code and text of the break (call when !isOpen() in tcsConnected).
    void takeBreakError();
    // After a break: whether the peer closed the connection (rather than a reset or an error).
    bool breakWasPeerClose() const { return fSocket.error() == QAbstractSocket::RemoteHostClosedError; }

    // 0 ms can-read test: true when data waits or the peer has closed / the connection broke.
    bool canRead();
    // Bytes one receive can take now: 0 when none, never more than MaxReceive.
    qsizetype waitingBytes() const;
    // Reads count bytes (at most waitingBytes()) into a buffer the socket keeps and reuses, so the
    // socket's own read buffer is not given away and made again for every read. The bytes stay
    // valid until the next receive or close.
    const QByteArray& receive(qsizetype count);
    // Hands all bytes to the network stack without blocking (what the stack cannot take at once is
    // kept and pushed by flushPending). False when the connection is not open or breaks on sending.
    bool send(const QByteArray& bytes);
    // Pushes bytes left over from earlier sends, without blocking.
    void flushPending();
    // Bytes handed to send that have not reached the network stack yet.
    qint64 pendingBytes() const;

    // Bytes received and not read yet (0 when not connected).
    qint64 unreadBytes() const;
    // Called on every notification of the socket (see above); nullptr for none.
    void SetOnActivity(TActivityHandler handler) { fOnActivity = std::move(handler); }

    // Closes the connection or abandons the attempt; harmless when nothing is open.
    void close();

    // The connected descriptor (-1 when none), for tests that need to disturb the connection.
    qintptr descriptor() const;

private:
    struct TLookup;
    // One resolved address: the platform's socket address structure as raw bytes.
    struct TAddress {
        int family = 0;
        QByteArray sockaddrBytes;
    };

    TTcpConnectState fState = TTcpConnectState::tcsIdle;
    int fErrorCode = 0;
    QString fErrorText;
    QString fHost;
    quint16 fPortNumber = 0;
    std::shared_ptr<TLookup> fLookup;
    QString fLookupHost;
    std::vector<TAddress> fAddresses;
    std::size_t fAddressIndex = 0;
    qintptr fPendingFd = -1; // the descriptor of the connect under way
    QTcpSocket fSocket;
    QByteArray fReceived; // the last receive's bytes; its room is kept from one receive to the next
    TActivityHandler fOnActivity;
    std::unique_ptr<QSocketNotifier> fConnectNotifier; // the connect under way: writable when it ends

    void Fail(int code, const QString& text);
    void StartLookup();
    void TryNextAddress();
    void CloseNative();
    void Adopt();
    void Notify(bool bytesArrived = false);
    bool fInWait = false; // inside the socket's own 0 ms wait, which may tell of bytes
    void WatchPendingConnect();
};
