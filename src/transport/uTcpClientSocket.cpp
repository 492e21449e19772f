/*
 * Runs a non-blocking TCP client over a QTcpSocket. connectToHost checks the port and host, then
 * either parses the host as an IP address on the spot or starts a detached lookup thread that
 * fills a shared TLookup. Repeated pollConnect calls collect that result and walk the address list
 * with non-blocking connects, checking each one with a 0 ms poll and SO_ERROR. A finished connect
 * is passed to Adopt, which hands the descriptor to the QTcpSocket for all later reads and writes.
 * The QTcpSocket's signals and a write notifier on the pending connect feed the optional activity
 * handler. Failures go through Fail, which sets tcsFailed, a nonzero code and a text instead of
 * raising.
 */
#include "transport/uTcpClientSocket.h"

#include <QAbstractEventDispatcher>
#include <QHostAddress>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <mstcpip.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

// The result of one host name lookup, shared with the thread that does it. The thread only touches
// this structure, so it may outlive the socket that started it.
struct TTcpClientSocket::TLookup {
    // Guards every field below: the lookup thread writes them all under it, and pollConnect reads
    // them under it.
    std::mutex lock;
    // Set last, after the addresses are filled, so a reader that sees true also sees the complete
    // result.
    bool done = false;
    int code = 0; // 0, or the resolver's error code
    QString error;
    std::vector<TAddress> addresses;
};

namespace {

#ifdef Q_OS_WIN
using TNativeFd = SOCKET;
constexpr qintptr NoFd = -1;

struct TWinsockInit {
    // Winsock must be started before any socket call; version 2.2 is requested.
    TWinsockInit() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
};

void EnsureNetworkReady() {
    // A function-local static, so WSAStartup runs once, on the first socket constructed.
    static TWinsockInit init;
}
int LastNativeError() {
    return WSAGetLastError();
}
bool IsConnectInProgress(int e) {
    // On Windows a non-blocking connect that is still under way reports WSAEWOULDBLOCK.
    return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS;
}
void CloseFd(qintptr fd) {
    closesocket(static_cast<SOCKET>(fd));
}

// Returns the socket, or NoFd with error set; a socket that cannot be made non-blocking is closed
// so it does not leak.
qintptr OpenNonBlocking(int family, int& error) {
    SOCKET s = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        error = LastNativeError();
        return NoFd;
    }
    u_long one = 1;
    if (ioctlsocket(s, FIONBIO, &one) != 0) {
        error = LastNativeError();
        closesocket(s);
        return NoFd;
    }
    return static_cast<qintptr>(s);
}

int PollFd(qintptr fd, short events, short& revents) {
    WSAPOLLFD p{};
    p.fd = static_cast<SOCKET>(fd);
    p.events = events;
    // The 0 ms timeout makes this a test, not a wait: 1 when ready, 0 when not, negative on error.
    const int rc = WSAPoll(&p, 1, 0);
    revents = p.revents;
    return rc;
}

QString ResolverErrorText(int code) {
    return QString::fromWCharArray(gai_strerrorW(code));
}
#else
constexpr qintptr NoFd = -1;

void EnsureNetworkReady() {}
int LastNativeError() {
    return errno;
}
bool IsConnectInProgress(int e) {
    // A connect interrupted by a signal carries on asynchronously, so EINTR is handled like a
    // connect under way.
    return e == EINPROGRESS || e == EINTR || e == EWOULDBLOCK;
}
void CloseFd(qintptr fd) {
    ::close(static_cast<int>(fd));
}

qintptr OpenNonBlocking(int family, int& error) {
    const int s = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (s < 0) {
        error = LastNativeError();
        return NoFd;
    }
    const int flags = ::fcntl(s, F_GETFL, 0);
    // FD_CLOEXEC keeps the descriptor out of processes started with exec.
    if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0 || ::fcntl(s, F_SETFD, FD_CLOEXEC) < 0) {
        error = LastNativeError();
        ::close(s);
        return NoFd;
    }
    return s;
}

int PollFd(qintptr fd, short events, short& revents) {
    pollfd p{};
    p.fd = static_cast<int>(fd);
    p.events = events;
    int rc;
    do {
        rc = ::poll(&p, 1, 0);
    } while (rc < 0 && errno == EINTR);
    revents = p.revents;
    return rc;
}

QString ResolverErrorText(int code) {
    return QString::fromLocal8Bit(gai_strerror(code));
}
#endif

QString NativeErrorText(int code) {
    return qt_error_string(code);
}

// Resolves host (no service: the port is put in later). With numericOnly, only an IP address is
// accepted and nothing is looked up.
void Resolve(const std::string& host, bool numericOnly, int& code, QString& error,
             std::vector<QByteArray>& addresses, std::vector<int>& families) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // With AI_NUMERICHOST, getaddrinfo fails at once for a name instead of looking it up;
    // connectToHost relies on this failure to decide whether a lookup is needed.
    hints.ai_flags = numericOnly ? AI_NUMERICHOST : 0;
    addrinfo* list = nullptr;
    // No service is given, so each sockaddr carries port 0; TryNextAddress writes the real port
    // into a copy.
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
#ifdef EAI_SYSTEM
        if (rc == EAI_SYSTEM) {
            // With EAI_SYSTEM the cause is in errno; EIO stands in when errno is 0, so a failure
            // never reports code 0.
            code = errno != 0 ? errno : EIO;
            error = NativeErrorText(code);
            return;
        }
#endif
        code = rc;
        error = ResolverErrorText(rc);
        return;
    }
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6)
            continue;
        // The raw sockaddr bytes are kept so that they can be passed unchanged to connect later.
        QByteArray bytes(reinterpret_cast<const char*>(ai->ai_addr), static_cast<qsizetype>(ai->ai_addrlen));
        bool seen = false;
        // An address listed twice is kept once, so it is not tried twice.
        for (const QByteArray& b : addresses)
            seen = seen || b == bytes;
        if (!seen) {
            addresses.push_back(bytes);
            families.push_back(ai->ai_family);
        }
    }
    ::freeaddrinfo(list);
    if (addresses.empty()) {
        // Entries of other families are skipped; if nothing is left, the code is set nonzero so
        // the caller sees a failure.
        code = EHOSTUNREACH;
        error = QStringLiteral("no IPv4 or IPv6 address");
    } else {
        code = 0;
    }
}

} // namespace

TTcpClientSocket::TTcpClientSocket() {
    EnsureNetworkReady();
    // bytesArrived is false when readyRead is emitted inside canRead's own waitForReadyRead
    // (fInWait), and true when it comes from the event loop.
    QObject::connect(&fSocket, &QIODevice::readyRead, &fSocket, [this] { Notify(!fInWait); });
    QObject::connect(&fSocket, &QIODevice::bytesWritten, &fSocket, [this] { Notify(); });
    QObject::connect(&fSocket, &QIODevice::readChannelFinished, &fSocket, [this] { Notify(); });
    QObject::connect(&fSocket, &QAbstractSocket::stateChanged, &fSocket, [this] { Notify(); });
    QObject::connect(&fSocket, &QAbstractSocket::errorOccurred, &fSocket, [this] { Notify(); });
}

void TTcpClientSocket::Notify(bool bytesArrived) {
    if (fOnActivity)
        fOnActivity(bytesArrived);
}

// A non-blocking connect ends (either way) when its descriptor turns writable; without an event
// dispatcher (a plain loop) the 0 ms checks of pollConnect do the same.
void TTcpClientSocket::WatchPendingConnect() {
    // Any earlier notifier is dropped first. QSocketNotifier needs an event dispatcher, so none is
    // made without one.
    fConnectNotifier.reset();
    if (fPendingFd == NoFd || !QAbstractEventDispatcher::instance())
        return;
    fConnectNotifier = std::make_unique<QSocketNotifier>(fPendingFd, QSocketNotifier::Write);
    QObject::connect(fConnectNotifier.get(), &QSocketNotifier::activated, fConnectNotifier.get(), [this] {
        // A connected socket stays writable, so the notifier would fire again and again;
        // pollConnect turns it back on while the connect is still under way.
        fConnectNotifier->setEnabled(false); // told once: pollConnect takes it from here
        Notify();
    });
}

qint64 TTcpClientSocket::unreadBytes() const {
    return fState == TTcpConnectState::tcsConnected ? fSocket.bytesAvailable() : 0;
}

TTcpClientSocket::~TTcpClientSocket() {
    // close aborts fSocket, which emits stateChanged; clearing the handler first keeps it from
    // running during destruction.
    fOnActivity = nullptr; // nobody is told about the closing of a socket that goes
    close();
}

void TTcpClientSocket::Fail(int code, const QString& text) {
    CloseNative();
    fSocket.abort();
    fAddresses.clear();
    fState = TTcpConnectState::tcsFailed;
    // Code 0 is replaced with EIO, so lastErrorCode is 0 only after a success.
    fErrorCode = code != 0 ? code : EIO;
    fErrorText = text;
}

void TTcpClientSocket::CloseNative() {
    fConnectNotifier.reset();
    if (fPendingFd != NoFd) {
        CloseFd(fPendingFd);
        fPendingFd = NoFd;
    }
}

// The error code and text are left as they are. fLookup is kept so that a later attempt to the
// same host can reuse a lookup that is still running.
void TTcpClientSocket::close() {
    CloseNative();
    fSocket.abort();
    fReceived = QByteArray();
    fAddresses.clear();
    fAddressIndex = 0;
    fState = TTcpConnectState::tcsIdle;
}

void TTcpClientSocket::connectToHost(const QString& addr, const QString& port) {
    close();
    fErrorCode = 0;
    fErrorText.clear();

    const QString portText = port.trimmed();
    // Only 1 to 5 decimal digits pass, so signs and spaces are refused. "080" gives 80; "70000"
    // passes this test but is refused by the range check below.
    bool portOk = !portText.isEmpty() && portText.size() <= 5;
    for (QChar c : portText)
        portOk = portOk && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const uint portNumber = portOk ? portText.toUInt(&portOk) : 0;
    if (!portOk || portNumber < 1 || portNumber > 65535) {
        Fail(EINVAL,
             QStringLiteral("Invalid port \"%1\": the port must be a number from 1 to 65535").arg(port));
        return;
    }
    fPortNumber = static_cast<quint16>(portNumber);

    QString host = addr.trimmed();
    // "[::1]" becomes "::1".
    if (host.size() > 2 && host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2); // an IPv6 address in brackets
    if (host.isEmpty()) {
        Fail(EDESTADDRREQ, QStringLiteral("No hub address given"));
        return;
    }
    // An embedded NUL would cut the C string handed to getaddrinfo.
    if (host.contains(QChar(0))) {
        Fail(EINVAL, QStringLiteral("Invalid hub address \"%1\"").arg(addr));
        return;
    }
    fHost = host;

    // An IP address needs no lookup.
    int code = 0;
    QString error;
    std::vector<QByteArray> addresses;
    std::vector<int> families;
    // A numeric-only parse, done on this thread without blocking. Any failure here, including one
    // for a malformed literal, goes on to a full lookup.
    Resolve(host.toStdString(), true, code, error, addresses, families);
    if (code == 0) {
        for (std::size_t i = 0; i < addresses.size(); ++i)
            fAddresses.push_back(TAddress{families[i], addresses[i]});
        fAddressIndex = 0;
        TryNextAddress();
        return;
    }
    StartLookup();
}

void TTcpClientSocket::StartLookup() {
    fState = TTcpConnectState::tcsLookingUp;
    // A lookup of the same name that is still running is reused. A finished one is not reused, so
    // each new attempt resolves afresh.
    if (fLookup && fLookupHost == fHost) {
        std::lock_guard<std::mutex> guard(fLookup->lock);
        if (!fLookup->done)
            return; // an earlier attempt's lookup of the same name is still running: wait for it
    }
    auto lookup = std::make_shared<TLookup>();
    const std::string host = fHost.toStdString();
    try {
        // The thread holds its own shared_ptr to the TLookup and is detached, so it may finish
        // after this socket is gone.
        std::thread([lookup, host] {
            int code = 0;
            QString error;
            std::vector<QByteArray> addresses;
            std::vector<int> families;
            Resolve(host, false, code, error, addresses, families);
            std::lock_guard<std::mutex> guard(lookup->lock);
            lookup->code = code;
            lookup->error = error;
            for (std::size_t i = 0; i < addresses.size(); ++i)
                lookup->addresses.push_back(TAddress{families[i], addresses[i]});
            lookup->done = true;
        }).detach();
    } catch (const std::system_error& e) {
        Fail(
            e.code().value(),
            QStringLiteral("Could not start the host name lookup: %1").arg(QString::fromLocal8Bit(e.what())));
        return;
    }
    // Stored only once the thread has started. An older lookup that is still running is simply let
    // go, since its thread writes only to its own TLookup.
    fLookup = std::move(lookup);
    fLookupHost = fHost;
}

void TTcpClientSocket::TryNextAddress() {
    // These are reported when every address is skipped.
    int lastCode = EHOSTUNREACH;
    QString lastText = NativeErrorText(EHOSTUNREACH);
    while (fAddressIndex < fAddresses.size()) {
        // The index moves on before the attempt, so pollConnect resumes with the next address
        // after this one fails.
        const TAddress& address = fAddresses[fAddressIndex++];
        QByteArray target = address.sockaddrBytes;
        // The port is written into a copy. The size check guards the memcpy; htons puts the port,
        // for example 8080, in network byte order.
        if (address.family == AF_INET && target.size() >= static_cast<qsizetype>(sizeof(sockaddr_in))) {
            sockaddr_in sa;
            std::memcpy(&sa, target.constData(), sizeof sa);
            sa.sin_port = htons(fPortNumber);
            std::memcpy(target.data(), &sa, sizeof sa);
        } else if (address.family == AF_INET6 &&
                   target.size() >= static_cast<qsizetype>(sizeof(sockaddr_in6))) {
            sockaddr_in6 sa;
            std::memcpy(&sa, target.constData(), sizeof sa);
            sa.sin6_port = htons(fPortNumber);
            std::memcpy(target.data(), &sa, sizeof sa);
        } else {
            continue;
        }
        int error = 0;
        const qintptr fd = OpenNonBlocking(address.family, error);
        if (fd == NoFd) {
            lastCode = error;
            lastText = NativeErrorText(error);
            continue;
        }
        // decltype(::socket(0, 0, 0)) is SOCKET on Windows and int elsewhere.
        const int rc = ::connect(static_cast<decltype(::socket(0, 0, 0))>(fd),
                                 reinterpret_cast<const sockaddr*>(target.constData()),
                                 static_cast<socklen_t>(target.size()));
        // A connect can finish at once, often on loopback; it is adopted straight away.
        if (rc == 0) {
            fPendingFd = fd;
            Adopt();
            return;
        }
        error = LastNativeError();
        // The connect is left running; pollConnect checks whether it ends in success or failure.
        if (IsConnectInProgress(error)) {
            fPendingFd = fd;
            fState = TTcpConnectState::tcsConnecting;
            WatchPendingConnect();
            return;
        }
        CloseFd(fd);
        lastCode = error;
        lastText = NativeErrorText(error);
    }
    // Reached only when no address is left; the last address's error is reported.
    Fail(lastCode, lastText);
}

// TCP keepalive with short timers, so that a hub that loses power or its cable is found even while
// nothing is sent. Best effort: a platform without these options keeps its defaults.
static void SetShortKeepAlive(qintptr fd) {
#ifdef Q_OS_WIN
    // The fields are on/off, idle time in ms and interval in ms, here 5000 and 2000. This
    // structure has no probe count.
    tcp_keepalive values{1, TTcpClientSocket::KeepAliveIdleS * 1000u, TTcpClientSocket::KeepAliveIntervalS * 1000u};
    DWORD returned = 0;
    WSAIoctl(static_cast<SOCKET>(fd), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
             nullptr);
#else
    const int on = 1;
    setsockopt(int(fd), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#if defined(TCP_KEEPIDLE)
    const int idle = TTcpClientSocket::KeepAliveIdleS;
    setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
#elif defined(TCP_KEEPALIVE)
    const int idle = TTcpClientSocket::KeepAliveIdleS;
    setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPALIVE, &idle, sizeof idle);
#endif
#if defined(TCP_KEEPINTVL) && defined(TCP_KEEPCNT)
    const int interval = TTcpClientSocket::KeepAliveIntervalS;
    const int count = TTcpClientSocket::KeepAliveProbes;
    setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
#endif
}

void TTcpClientSocket::Adopt() {
    const qintptr fd = fPendingFd;
    // Cleared before anything can call Fail, so CloseNative cannot close the descriptor a second
    // time after the CloseFd below.
    fPendingFd = NoFd;
    fConnectNotifier.reset();
    SetShortKeepAlive(fd);
    // Discards any earlier state of the QTcpSocket before it takes the new descriptor.
    fSocket.abort();
    // Qt's own buffer stays small: a peer that floods is held back by TCP rather than by memory.
    fSocket.setReadBufferSize(MaxReceive);
    // ConnectedState is passed because the connect has already finished.
    if (!fSocket.setSocketDescriptor(fd, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        CloseFd(fd);
        Fail(EIO, fSocket.errorString());
        return;
    }
    fState = TTcpConnectState::tcsConnected;
    fErrorCode = 0;
    fErrorText.clear();
}

TTcpConnectState TTcpClientSocket::pollConnect() {
    if (fState == TTcpConnectState::tcsLookingUp) {
        // fLookup is set whenever this state is reached: StartLookup either reuses a lookup or
        // sets fLookup after starting a thread, and a failed start leaves tcsFailed instead.
        std::lock_guard<std::mutex> guard(fLookup->lock);
        if (!fLookup->done)
            return fState;
        if (fLookup->code != 0) {
            Fail(fLookup->code,
                 QStringLiteral("Host name lookup of \"%1\" failed: %2").arg(fHost, fLookup->error));
            return fState;
        }
        fAddresses = fLookup->addresses;
        fAddressIndex = 0;
        // fall through to the connect, below, once the lock is released
    }
    // The guard's scope has ended, so TryNextAddress and Fail run without holding the lock.
    if (fState == TTcpConnectState::tcsLookingUp)
        TryNextAddress();
    // When one pending connect fails, the next address is tried within this same call. The loop
    // ends on success, on a connect still under way, or when the addresses run out.
    while (fState == TTcpConnectState::tcsConnecting) {
        short revents = 0;
        const int rc = PollFd(fPendingFd, POLLOUT, revents);
        if (rc == 0) {
            if (fConnectNotifier)
                fConnectNotifier->setEnabled(true); // still under way: tell when it ends
            break;
        }
        int error = 0;
        if (rc < 0) {
            error = LastNativeError();
        } else {
            socklen_t len = sizeof error;
            // A writable descriptor means the connect has ended; SO_ERROR gives its result, which
            // is 0 on success.
            if (::getsockopt(static_cast<decltype(::socket(0, 0, 0))>(fPendingFd), SOL_SOCKET, SO_ERROR,
                             reinterpret_cast<char*>(&error), &len) != 0)
                error = LastNativeError();
        }
        if (error == 0) {
            Adopt();
            break;
        }
        // The failed descriptor is closed before the next address gets its own.
        CloseNative();
        if (fAddressIndex < fAddresses.size()) {
            TryNextAddress();
        } else {
            Fail(error, NativeErrorText(error));
        }
    }
    return fState;
}

bool TTcpClientSocket::isOpen() const {
    // fState stays tcsConnected after a break; only the QTcpSocket's state shows the break.
    return fState == TTcpConnectState::tcsConnected && fSocket.state() == QAbstractSocket::ConnectedState;
}

void TTcpClientSocket::takeBreakError() {
    int code = EIO;
    // Qt's socket errors are mapped to errno-style codes, with EIO for any other error.
    switch (fSocket.error()) {
    case QAbstractSocket::RemoteHostClosedError:
        code = ECONNRESET;
        break;
    case QAbstractSocket::NetworkError:
        code = ENETDOWN;
        break;
    case QAbstractSocket::SocketTimeoutError:
        code = ETIMEDOUT;
        break;
    case QAbstractSocket::SocketResourceError:
        code = ENOBUFS;
        break;
    default:
        break;
    }
    fErrorCode = code;
    fErrorText = fSocket.errorString();
}

bool TTcpClientSocket::canRead() {
    if (fState != TTcpConnectState::tcsConnected)
        return false;
    if (fSocket.bytesAvailable() > 0)
        return true;
    if (fSocket.state() != QAbstractSocket::ConnectedState)
        return true; // the peer has closed or the connection broke
    // Our own 0 ms test first: Qt's 0 ms wait records a time-out error on every idle call.
    short revents = 0;
    // Any revents, including a hangup or an error, makes the poll return nonzero and falls through
    // to the wait below.
    if (PollFd(fSocket.socketDescriptor(), POLLIN, revents) == 0)
        return false;
    fInWait = true;
    // fInWait makes a readyRead emitted inside this wait report bytesArrived as false.
    fSocket.waitForReadyRead(0); // reads what waits into the socket's buffer, or sees the close
    fInWait = false;
    return true;
}

qsizetype TTcpClientSocket::waitingBytes() const {
    if (fState != TTcpConnectState::tcsConnected)
        return 0;
    // Capped at MaxReceive, the read buffer size set in Adopt.
    return static_cast<qsizetype>(qMin<qint64>(fSocket.bytesAvailable(), MaxReceive));
}

const QByteArray& TTcpClientSocket::receive(qsizetype count) {
    // Reading into our own buffer leaves the socket's buffer in place: read(count) would take it
    // whole when count is all it holds, and the socket would allocate a new one of 16 KB for the
    // next bytes.
    fReceived.resize(std::max<qsizetype>(count, 0));
    const qint64 got = count > 0 ? fSocket.read(fReceived.data(), count) : 0;
    fReceived.resize(got > 0 ? qsizetype(got) : 0);
    return fReceived;
}

bool TTcpClientSocket::send(const QByteArray& bytes) {
    if (!isOpen())
        return false;
    if (bytes.isEmpty())
        return true;
    // write only copies the bytes into Qt's buffer; flush then pushes whatever the stack takes
    // without blocking.
    if (fSocket.write(bytes) != bytes.size())
        return false;
    fSocket.flush();
    // flush may have detected a break, so the connection is checked again.
    return isOpen();
}

void TTcpClientSocket::flushPending() {
    if (isOpen() && fSocket.bytesToWrite() > 0)
        fSocket.flush();
}

qint64 TTcpClientSocket::pendingBytes() const {
    // Counts only the bytes still in Qt's write buffer.
    return fSocket.bytesToWrite();
}

qintptr TTcpClientSocket::descriptor() const {
    if (fState == TTcpConnectState::tcsConnected)
        return fSocket.socketDescriptor();
    // While a connect is under way this is the pending descriptor; otherwise NoFd (-1).
    return fPendingFd;
}
