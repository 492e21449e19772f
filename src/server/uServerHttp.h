#pragma once
// quarvel-server's HTTP and WebSocket side: Qt HTTP Server on a listening socket of ours (plain or
// TLS), every request handed to the API (uServerApi) and answered with the security headers, and
// the event stream: /api/v1/events as a WebSocket that carries every change of every hub the user
// may see.
//
// Qt HTTP Server 6.4 reads a whole request into memory before handing it over and has no bound on
// its size. Each connection therefore gets a guard, installed before the HTTP server reads from it:
// it follows the request heads (only their Content-Length and Transfer-Encoding), answers 413 to a
// body announced over 64 KiB and 431 to a head over 16 KiB before any of it is held, refuses chunked
// bodies (411), closes a connection whose request stays unfinished for RequestTimeoutMs, and caps
// the socket's read buffer so that nothing the guard misses can grow without bound.
//
// Answers that wait for a hub (routes, labels, locks, salvo takes) come after the route handler has
// returned. Qt HTTP Server 6.4's responder holds a bare pointer to its socket and a reference to the
// request, so it is not kept: the late answer is written on the socket itself (guarded by a
// QPointer, dropped when the client went away meanwhile), with "Connection: close".
//
// WebSocket upgrades: Qt HTTP Server 6.4 completes the handshake itself and hands over the socket;
// the path and the caller are checked right after it (before anything is sent), and a refused
// client is closed with code 1008 and the reason ("401 ...", "403 ...", "404 ..."). A logout closes
// the event streams of its session.

#include "server/uServerApi.h"
#include "server/uServerConfig.h"

#include <QHash>
#include <QHttpServer>
#include <QObject>
#include <QSslConfiguration>
#include <QWebSocket>
#include <functional>
#include <list>
#include <memory>

class IServerHubs;
class QTcpServer;

class TQuarvelServer : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype HeadLimit = 16 * 1024;
    static constexpr int RequestTimeoutMs = 30 * 1000;
    static constexpr qint64 EventQueueLimit = 1024 * 1024;

    TQuarvelServer(const TServerConfig& config, TServerApi& api, const IServerHubs& hubs,
                   std::function<void(const QString&)> log);
    ~TQuarvelServer() override;

    // Loads the TLS files (when configured) and listens. False and a reason when it cannot.
    bool Start(QString& error);
    // "http://127.0.0.1:8080" as it listens (the port chosen when the configuration says 0).
    QString Url() const;
    // Closes every event client (going away) and stops listening.
    void Stop();

    // Sends one hub's changes to every event client that may see the hub, as one message
    // {"type": "changes", "seq": N, "hub": NAME, "changes": [...]}: seq counts the hub's messages
    // from 1, so a client can tell that it missed none.
    void PublishChanges(const QString& hub, const QJsonArray& changes);
    int EventClientCount() const { return int(fClients.size()); }

private:
    struct TEventClient {
        std::unique_ptr<QWebSocket> socket;
        TPrincipal principal;
        QByteArray session;   // the digest of the login session it came with (none for an API token)
        bool closing = false; // cut for its full queue; dropped at the next turn of the event loop
    };
    void AcceptWebSockets();
    void Send(TEventClient& client, const QString& message);
    void DropClient(QWebSocket* socket);
    void SessionEnded(const QByteArray& token);

    TServerConfig fConfig;
    TServerApi& fApi;
    const IServerHubs& fHubs;
    std::function<void(const QString&)> fLog;
    QHttpServer fHttp;
    QTcpServer* fListener = nullptr; // owned by fHttp once bound
    std::list<TEventClient> fClients;
    QHash<QString, qint64> fSequences; // by hub
};
