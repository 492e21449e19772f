/*
 * Serves the JSON API, the web panel's files and an events WebSocket through Qt HTTP Server. Each
 * accepted TCP or TLS socket first gets a TConnectionGuard, installed in nextPendingConnection.
 * The guard follows request heads and bodies and itself refuses chunked, malformed, oversized or
 * slow requests before the HTTP server parses them. Requests under /api/ go to TServerApi::Handle.
 * Its answer is written through the responder if it arrives during the handler, and directly on
 * the socket otherwise. Authenticated /api/events sockets are kept in fClients and fed by
 * PublishChanges; logout or an overfull send queue removes them.
 */
#include "server/uServerHttp.h"

#include "server/uServerHubs.h"
#include "server/uServerStatic.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace {

using TInstallGuard = std::function<void(QTcpSocket*)>;

// Reason phrases for the statuses this file writes by hand, in guard refusals and late answers;
// any other status gets the generic "Error".
QByteArray ReasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 422:
        return "Unprocessable Content";
    case 503:
        return "Service Unavailable";
    case 400:
        return "Bad Request";
    case 408:
        return "Request Timeout";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Error";
    }
}

QByteArray JsonBytes(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Follows the request heads of one connection ahead of the HTTP server (see the header) and refuses
// a request before the server holds it. Lives as the socket's child.
class TConnectionGuard : public QObject {
public:
    // After a refusal, up to 1 MiB more from the client is read and dropped before the socket is
    // aborted. DrainMs is how long the connection stays open for that before it closes.
    static constexpr qint64 DrainLimit = 1024 * 1024;
    static constexpr int DrainMs = 2000;

    TConnectionGuard(QTcpSocket* socket, QObject* http) : QObject(socket), fSocket(socket), fHttp(http) {
        // The buffer holds one maximal head, a maximal body and 4096 bytes of slack. This bounds
        // what a client can pile up while the guard only peeks.
        fSocket->setReadBufferSize(TQuarvelServer::HeadLimit + RequestBodyLimit + 4096);
        fTimer.setSingleShot(true);
        fTimer.setInterval(TQuarvelServer::RequestTimeoutMs);
        connect(&fTimer, &QTimer::timeout, this, [this] {
            Refuse(408, QStringLiteral("The request was not finished within %1 s")
                            .arg(TQuarvelServer::RequestTimeoutMs / 1000));
        });
        // Connected before the HTTP server connects its own: this runs first on every piece.
        connect(fSocket, &QIODevice::readyRead, this, &TConnectionGuard::Arrived);
    }

private:
    // Head collects the next request head. Body counts down fBodyLeft bytes of the current body.
    // Refused is final: everything after it is dropped.
    enum class TState : std::uint8_t { Head, Body, Refused };

    void Arrived() {
        if (!fSocket->isOpen())
            return;
        if (fState == TState::Refused) {
            fDrained += fSocket->skip(fSocket->bytesAvailable());
            if (fDrained > DrainLimit)
                fSocket->abort();
            return;
        }
        // The guard peeks rather than reads, so the bytes stay in the socket for the HTTP server's
        // own readyRead handler, which runs after this one. Several pipelined requests in one
        // piece are followed in turn by the loop.
        const QByteArray fresh = fSocket->peek(fSocket->bytesAvailable());
        qsizetype pos = 0;
        while (pos < fresh.size() && fState != TState::Refused)
            pos = Follow(fresh, pos);
        if (fState == TState::Refused)
            return;
        // The timer covers a whole request. It starts at the first byte of a head and is not
        // restarted by later pieces, so head and body together get RequestTimeoutMs. It stops once
        // the guard is between requests.
        const bool midRequest = fState == TState::Body || !fHead.isEmpty();
        if (midRequest && !fTimer.isActive())
            fTimer.start();
        else if (!midRequest)
            fTimer.stop();
    }

    // Follows the bytes from pos; returns where it stopped.
    qsizetype Follow(const QByteArray& data, qsizetype pos) {
        // Body bytes are counted, not kept. When a body ends mid-piece, the state returns to Head
        // and the caller's loop continues with the next request in the same piece.
        if (fState == TState::Body) {
            const qint64 take = std::min<qint64>(fBodyLeft, data.size() - pos);
            fBodyLeft -= take;
            if (fBodyLeft == 0)
                fState = TState::Head;
            return pos + qsizetype(take);
        }
        if (fHead.isEmpty())
            while (pos < data.size() && (data[pos] == '\r' || data[pos] == '\n'))
                ++pos; // empty lines before a request are allowed
        if (pos >= data.size())
            return pos;
        // The search starts two bytes back, so a terminator split across pieces is still found,
        // for example "\n\r" at the end of one piece and "\n" at the start of the next. room
        // allows HeadLimit + 1 bytes in total, just enough to tell that the limit was exceeded.
        const qsizetype searchFrom = std::max<qsizetype>(0, fHead.size() - 2);
        const qsizetype room = TQuarvelServer::HeadLimit + 1 - fHead.size();
        const qsizetype taken = std::min(room, data.size() - pos);
        fHead.append(data.constData() + pos, taken);
        // The head ends at its first empty line; like the HTTP server's parser, a bare LF ends a line.
        qsizetype end = -1;
        qsizetype endLength = 0;
        for (qsizetype k = fHead.indexOf('\n', searchFrom); k >= 0 && end < 0;
             k = fHead.indexOf('\n', k + 1)) {
            // A '\n' followed by '\n' or by "\r\n" ends the head, with endLength 2 or 3. end is
            // the last header line's '\n', so truncating there also drops the terminator.
            if (k + 1 < fHead.size() && fHead[k + 1] == '\n')
                end = k, endLength = 2;
            else if (k + 2 < fHead.size() && fHead[k + 1] == '\r' && fHead[k + 2] == '\n')
                end = k, endLength = 3;
        }
        if (end < 0) {
            if (fHead.size() > TQuarvelServer::HeadLimit)
                Refuse(431, QStringLiteral("The request head is larger than 16 KiB"));
            return pos + taken;
        }
        // used is the part of this piece that belongs to the head. For example, a head of 100
        // bytes after appending taken = 40, with the terminator ending at 90, gives used = 90 - 60
        // = 30. The other 10 bytes start the body or the next request.
        const qsizetype used = end + endLength - (fHead.size() - taken);
        fHead.truncate(end);
        HeadComplete();
        fHead.clear();
        return pos + used;
    }

    // Skips the request line and any line without a colon, and compares header names without
    // regard to case. Values are trimmed, which also removes a trailing '\r'. Any
    // Transfer-Encoding is refused, and repeated Content-Length headers must agree, so that the
    // guard and the HTTP server find the same end of the body.
    void HeadComplete() {
        qint64 length = 0;
        bool lengthSeen = false;
        const QList<QByteArray> lines = fHead.split('\n');
        for (qsizetype k = 1; k < lines.size(); ++k) {
            const QByteArray& line = lines[k];
            const qsizetype colon = line.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "transfer-encoding") {
                Refuse(411, QStringLiteral("Send the body with a Content-Length, not in chunks"));
                return;
            }
            if (name == "content-length") {
                bool ok = false;
                const qint64 n = value.toLongLong(&ok);
                if (!ok || n < 0 || (lengthSeen && n != length)) {
                    Refuse(400, QStringLiteral("The Content-Length is not valid"));
                    return;
                }
                length = n;
                lengthSeen = true;
            }
        }
        if (length > RequestBodyLimit) {
            Refuse(413, QStringLiteral("The body is larger than 64 KiB"));
            return;
        }
        fBodyLeft = length;
        // A head without Content-Length counts as a body of 0 bytes, so the next bytes are
        // followed as a new head.
        fState = length > 0 ? TState::Body : TState::Head;
    }

    // Cutting the HTTP server's readyRead connection means it never sees the refused request or
    // anything after it. The complete JSON error, with Connection: close, is then written directly
    // on the socket.
    void Refuse(int status, const QString& message) {
        fState = TState::Refused;
        fTimer.stop();
        QObject::disconnect(fSocket, &QIODevice::readyRead, fHttp, nullptr);
        const QByteArray body = JsonBytes({{QStringLiteral("error"), message}});
        QByteArray response =
            "HTTP/1.1 " + QByteArray::number(status) + ' ' + ReasonPhrase(status) +
            "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
            "\r\nConnection: close\r\n";
        for (const auto& header : SecurityHeaders())
            response += header.first + ": " + header.second + "\r\n";
        fSocket->write(response + "\r\n" + body);
        // What the client still sends is read and dropped for a while, so that closing does not
        // reset the connection before the client has read the answer.
        fDrained = fSocket->skip(fSocket->bytesAvailable());
        // The socket closes after DrainMs whatever the client does. Because the socket is the
        // timer's context, the call is dropped if the socket is destroyed first.
        QTimer::singleShot(DrainMs, fSocket, [socket = fSocket] { socket->disconnectFromHost(); });
    }

    QTcpSocket* fSocket;
    // Used only to cut the HTTP server's readyRead connection on refusal.
    QObject* fHttp;
    TState fState = TState::Head;
    // The head received so far, without leading blank lines, holding at most HeadLimit + 1 bytes.
    QByteArray fHead;
    qint64 fBodyLeft = 0;
    qint64 fDrained = 0;
    QTimer fTimer;
};

// The listening sockets: each connection gets its guard as the HTTP server takes it.
class TGuardedTcpServer : public QTcpServer {
public:
    TGuardedTcpServer(TInstallGuard install) : fInstall(std::move(install)) {}
    // The guard is installed when the HTTP server takes the socket and before it connects its own
    // readyRead slot, so the guard's slot is the first to run.
    QTcpSocket* nextPendingConnection() override {
        QTcpSocket* socket = QTcpServer::nextPendingConnection();
        if (socket)
            fInstall(socket);
        return socket;
    }

private:
    TInstallGuard fInstall;
};

// The same hook for TLS listeners.
class TGuardedSslServer : public QSslServer {
public:
    TGuardedSslServer(TInstallGuard install) : fInstall(std::move(install)) {}
    QTcpSocket* nextPendingConnection() override {
        QTcpSocket* socket = QSslServer::nextPendingConnection();
        if (socket)
            fInstall(socket);
        return socket;
    }

private:
    TInstallGuard fInstall;
};

QByteArray MethodName(QHttpServerRequest::Method method) {
    // Turns Qt's enum key into the method name in capitals, so Get becomes GET.
    return QByteArray(QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(int(method))).toUpper();
}

// Path and query stay percent-encoded, leaving decoding to the API; tls records whether the
// listener uses TLS.
TApiRequest ApiRequest(const QHttpServerRequest& request, bool tls) {
    TApiRequest api;
    api.method = MethodName(request.method());
    api.path = request.url().path(QUrl::FullyEncoded).toUtf8();
    api.query = request.url().query(QUrl::FullyEncoded).toUtf8();
    api.headers = request.headers();
    api.body = request.body();
    api.peer = request.remoteAddress().toString();
    api.tls = tls;
    return api;
}

// Qt HTTP Server 6.4 routes an upgrade request like any other and then hands the socket to its
// WebSocket server: the route must leave such a request unanswered (AcceptWebSockets answers it).
bool IsWebSocketUpgrade(const QHttpServerRequest& request) {
    return HeaderValue(request.headers(), "Upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
}

// The security headers come first, then the API's own headers.
void Write(QHttpServerResponder&& responder, const TApiResponse& answer) {
    QHttpServerResponse response(QByteArrayLiteral("application/json"), JsonBytes(answer.body),
                                 QHttpServerResponder::StatusCode(answer.status));
    for (const auto& header : SecurityHeaders())
        response.addHeader(header.first, header.second);
    for (const auto& header : answer.headers)
        response.addHeader(header.first, header.second);
    response.write(std::move(responder));
}

// A path outside /api/ asks for a file of the web panel (uServerStatic).
bool IsPanelRequest(const QHttpServerRequest& request) {
    // The test runs on the encoded path. So "/api" without a trailing slash, or "/api%2F...",
    // counts as a panel path.
    return !request.url().path(QUrl::FullyEncoded).startsWith(QLatin1String("/api/"));
}

void WritePanelFile(QHttpServerResponder&& responder, const QHttpServerRequest& request) {
    // The panel only serves files: any method other than GET gets 405 with Allow: GET.
    if (request.method() != QHttpServerRequest::Method::Get) {
        TApiResponse refusal = TServerApi::Error(405, QStringLiteral("Use GET here"));
        refusal.headers.append({QByteArrayLiteral("Allow"), QByteArrayLiteral("GET")});
        Write(std::move(responder), refusal);
        return;
    }
    const std::optional<TStaticFile> file = WebPanelFile(request.url().path(QUrl::FullyEncoded).toUtf8());
    if (!file) {
        Write(std::move(responder), TServerApi::Error(404, QStringLiteral("No such path")));
        return;
    }
    QHttpServerResponse response(file->contentType, file->body, QHttpServerResponder::StatusCode::Ok);
    for (const auto& header : SecurityHeaders())
        response.addHeader(header.first, header.second);
    response.write(std::move(responder));
}

// An answer that comes after the route handler returned. Qt HTTP Server 6.4's responder keeps a
// bare pointer to its socket (and a reference to the request, which the server drops once the
// handler returns), so it is not kept: the answer is written on the socket directly, when the socket
// is still there and connected, and the connection is closed after it (a request a client sent
// meanwhile on the same connection would otherwise be answered before this one).
void WriteLater(const QPointer<QTcpSocket>& socket, const TApiResponse& answer) {
    // The QPointer becomes null once the socket is deleted, for example after the guard's drain or
    // when the client left.
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return; // the client went away meanwhile
    const QByteArray body = JsonBytes(answer.body);
    QByteArray response =
        "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + ReasonPhrase(answer.status) +
        "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
        "\r\nConnection: close\r\n";
    for (const auto& header : SecurityHeaders())
        response += header.first + ": " + header.second + "\r\n";
    for (const auto& header : answer.headers)
        response += header.first + ": " + header.second + "\r\n";
    socket->write(response + "\r\n" + body);
    socket->disconnectFromHost();
}

} // namespace

TQuarvelServer::TQuarvelServer(const TServerConfig& config, TServerApi& api, const IServerHubs& hubs,
                               std::function<void(const QString&)> log)
    : fConfig(config), fApi(api), fHubs(hubs), fLog(std::move(log)) {
    // Whether TLS is used is captured once for every request built by the handler.
    const bool tls = config.UsesTls();
    // Paths under /api/ go to the API, which answers unknown ones itself; every other path is a file
    // of the web panel, or 404.
    const auto handle = [this, tls](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
        if (IsWebSocketUpgrade(request))
            return;
        if (IsPanelRequest(request))
            return WritePanelFile(std::move(responder), request);
        // TPending is shared between the handler and the API's callback. While Handle runs, an
        // answer is stored and written through the responder below. After the handler returns,
        // WriteLater writes to the socket instead. The socket is taken now, while the responder
        // still holds it.
        struct TPending {
            bool inHandler = true;
            std::optional<TApiResponse> now;
            QPointer<QTcpSocket> socket;
        };
        auto pending = std::make_shared<TPending>();
        pending->socket = responder.socket();
        fApi.Handle(ApiRequest(request, tls), [pending](const TApiResponse& answer) {
            if (pending->inHandler)
                pending->now = answer;
            else
                WriteLater(pending->socket, answer);
        });
        // This is cleared before now is checked, so any callback from here on goes to WriteLater.
        pending->inHandler = false;
        if (pending->now)
            Write(std::move(responder), *pending->now);
    };
    // Both the route and the missing handler lead to handle, so a path is served the same way
    // whichever of them matches it.
    fHttp.route("/<arg>",
                [handle](const QUrl&, const QHttpServerRequest& request, QHttpServerResponder&& responder) {
                    handle(request, std::move(responder));
                });
    fHttp.setMissingHandler(handle);
    connect(&fHttp, &QAbstractHttpServer::newWebSocketConnection, this, &TQuarvelServer::AcceptWebSockets);
    // Logouts reported by the API close the event sockets of that session. The destructor removes
    // this listener before anything is torn down.
    fApi.SetLogoutListener([this](const QByteArray& token) { SessionEnded(token); });
}

TQuarvelServer::~TQuarvelServer() {
    fApi.SetLogoutListener(nullptr);
    Stop();
}

bool TQuarvelServer::Start(QString& error) {
    QObject* http = &fHttp;
    // A copy of install lives in the listener and creates a guard for each accepted socket; the
    // guard becomes the socket's child.
    const TInstallGuard install = [http](QTcpSocket* socket) { new TConnectionGuard(socket, http); };
    std::unique_ptr<QTcpServer> listener;
    if (fConfig.UsesTls()) {
        QFile certificateFile(fConfig.tlsCertificate);
        QFile keyFile(fConfig.tlsKey);
        if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("Cannot read the TLS certificate or key");
            return false;
        }
        const QList<QSslCertificate> chain = QSslCertificate::fromData(certificateFile.readAll(), QSsl::Pem);
        const QByteArray keyBytes = keyFile.readAll();
        // RSA is tried first, then EC. No passphrase is given, so an encrypted key stays null and
        // is refused.
        QSslKey key(keyBytes, QSsl::Rsa);
        if (key.isNull())
            key = QSslKey(keyBytes, QSsl::Ec);
        if (chain.isEmpty() || key.isNull()) {
            error = QStringLiteral("The TLS certificate or key cannot be used");
            return false;
        }
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setLocalCertificateChain(chain);
        ssl.setPrivateKey(key);
        // Clients are not asked for certificates. A TLS handshake gets 10 s to finish.
        ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        auto server = std::make_unique<TGuardedSslServer>(install);
        server->setSslConfiguration(ssl);
        server->setHandshakeTimeout(10000);
        listener = std::move(server);
    } else {
        listener = std::make_unique<TGuardedTcpServer>(install);
    }
    // On failure the unique_ptr deletes the listener and fListener stays unset, so Url here shows
    // the configured port.
    if (!listener->listen(fConfig.listenAddress, fConfig.listenPort)) {
        error = QStringLiteral("Cannot listen on %1: %2").arg(Url(), listener->errorString());
        return false;
    }
    // bind hands the listener to the HTTP server; fListener is kept to read the bound port and to
    // close it in Stop.
    fListener = listener.release();
    fHttp.bind(fListener);
    return true;
}

QString TQuarvelServer::Url() const {
    const QString host = fConfig.listenAddress.protocol() == QAbstractSocket::IPv6Protocol
                             ? u'[' + fConfig.listenAddress.toString() + u']'
                             : fConfig.listenAddress.toString();
    const quint16 port = fListener ? fListener->serverPort() : fConfig.listenPort;
    return (fConfig.UsesTls() ? QStringLiteral("https://") : QStringLiteral("http://")) + host + u':' +
           QString::number(port);
}

// Each socket's signals to this object are cut before closing, so disconnected cannot call
// DropClient while the list is being cleared. Clearing fClients then destroys the sockets.
void TQuarvelServer::Stop() {
    for (TEventClient& client : fClients) {
        client.socket->disconnect(this);
        client.socket->close(QWebSocketProtocol::CloseCodeGoingAway,
                             QStringLiteral("The server is stopping"));
    }
    fClients.clear();
    if (fListener)
        fListener->close();
}

// Each pending socket is checked in turn, by path and then by credentials from the handshake
// headers, as for an HTTP request.
void TQuarvelServer::AcceptWebSockets() {
    while (fHttp.hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = fHttp.nextPendingWebSocketConnection();
        if (!socket)
            continue;
        // Incoming frames and messages are limited to 4096 bytes each.
        socket->setMaxAllowedIncomingFrameSize(4096);
        socket->setMaxAllowedIncomingMessageSize(4096);
        const QNetworkRequest handshake = socket->request();
        TApiRequest request;
        request.method = "GET";
        request.path = socket->requestUrl().path(QUrl::FullyEncoded).toUtf8();
        for (const QByteArray& name : handshake.rawHeaderList())
            request.headers.append({name, handshake.rawHeader(name)});
        request.peer = socket->peerAddress().toString();
        request.tls = fConfig.UsesTls();

        // A refused socket gets a policy-violation close carrying the status and reason, cut to
        // 120 characters. Ownership is released: the socket deletes itself once disconnected, or
        // after 5 s at the latest.
        const auto refuse = [&](int status, const QString& reason) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                          QStringLiteral("%1 %2").arg(status).arg(reason).left(120));
            QWebSocket* closing = socket.release();
            connect(closing, &QWebSocket::disconnected, closing, &QObject::deleteLater);
            QTimer::singleShot(5000, closing, &QObject::deleteLater);
        };
        const std::optional<QStringList> path = ApiPathSegments(request.path);
        // Only a path whose segments are exactly ["events"] is accepted.
        if (!path || *path != QStringList{QStringLiteral("events")}) {
            refuse(404, QStringLiteral("No such path"));
            continue;
        }
        const TApiCaller caller = fApi.Caller(request);
        if (!caller.principal) {
            refuse(caller.refusal.status, caller.refusal.body.value(QLatin1String("error")).toString());
            continue;
        }
        QWebSocket* raw = socket.get();
        // Disconnection removes the client from fClients through DropClient.
        connect(raw, &QWebSocket::disconnected, this, [this, raw] { DropClient(raw); });
        QJsonArray visible;
        for (const QString& hub : fHubs.HubNames())
            if (MaySeeHub(*caller.principal, hub))
                visible.append(hub);
        // The session is stored only as its digest, and left empty for callers without a session
        // token, so SessionEnded can match logouts without keeping the token.
        fClients.push_back(
            {std::move(socket), *caller.principal,
             caller.sessionToken.isEmpty() ? QByteArray() : SecretDigest(caller.sessionToken)});
        fLog(QStringLiteral("%1 follows the events from %2").arg(caller.principal->name, request.peer));
        // The welcome lists only the hubs this principal may see, in HubNames order.
        Send(fClients.back(),
             QString::fromUtf8(JsonBytes({{QStringLiteral("type"), QStringLiteral("welcome")},
                                          {QStringLiteral("user"), caller.principal->name},
                                          {QStringLiteral("hubs"), visible}})));
    }
}

void TQuarvelServer::Send(TEventClient& client, const QString& message) {
    client.socket->sendTextMessage(message);
    // bytesToWrite is what the socket still holds unsent; above EventQueueLimit the client is cut
    // off.
    if (client.socket->bytesToWrite() > EventQueueLimit) {
        fLog(QStringLiteral("Closed the events of %1 at %2: more than 1 MiB waited to be sent")
                 .arg(client.principal.name, client.socket->peerAddress().toString()));
        // Its queue is full: a closing frame would wait behind it, so the connection is cut.
        QWebSocket* socket = client.socket.get();
        client.closing = true;
        socket->disconnect(this);
        // Removal is queued, not done here, because Send runs while fClients is being iterated or
        // referenced. Erasing now would invalidate those iterators. Cutting the signals first
        // keeps abort's disconnected from calling DropClient at once.
        QTimer::singleShot(0, this, [this, socket] { DropClient(socket); });
        socket->abort();
    }
}

// A socket that is no longer in the list, having already been dropped, is ignored. deleteLater is
// used because this can run from the socket's own signal.
void TQuarvelServer::DropClient(QWebSocket* socket) {
    for (auto it = fClients.begin(); it != fClients.end(); ++it)
        if (it->socket.get() == socket) {
            QWebSocket* released = it->socket.release();
            released->disconnect(this);
            released->deleteLater();
            fClients.erase(it);
            return;
        }
}

void TQuarvelServer::SessionEnded(const QByteArray& token) {
    const QByteArray digest = SecretDigest(token);
    for (TEventClient& client : fClients)
        if (!client.closing && !client.session.isEmpty() && SameBytes(client.session, digest)) {
            client.closing = true;
            QWebSocket* socket = client.socket.get();
            socket->disconnect(this);
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("401 Logged out"));
            // The close frame is pushed out before the queued DropClient deletes the socket.
            socket->flush();
            QTimer::singleShot(0, this, [this, socket] { DropClient(socket); });
        }
}

void TQuarvelServer::PublishChanges(const QString& hub, const QJsonArray& changes) {
    // Sequences are per hub and start at 1, so seq counts every change batch for that hub since
    // start. For example, a hub's third batch is seq 3 even if nobody was connected for the first
    // two.
    const qint64 sequence = ++fSequences[hub]; // counted also while nobody listens
    if (fClients.empty())
        return;
    const QString message = QString::fromUtf8(JsonBytes({{QStringLiteral("type"), QStringLiteral("changes")},
                                                         {QStringLiteral("seq"), double(sequence)},
                                                         {QStringLiteral("hub"), hub},
                                                         {QStringLiteral("changes"), changes}}));
    // Clients already closing are skipped, and each client gets only the hubs its principal may
    // see.
    for (TEventClient& client : fClients)
        if (!client.closing && MaySeeHub(client.principal, hub))
            Send(client, message);
}
