#pragma once
// quarvel-server's HTTP API without sockets: a decoded request in, a response out. It
// authenticates (session cookie or bearer token), checks the Origin of cookie-authenticated
// requests, authorises by role and hub, and answers every refusal with {"error": "..."} and its
// status. The HTTP side (uServerHttp) hands requests in and writes the answers; it adds the
// security headers every response carries.
//
//   GET  /api/v1/health        {"status": "ok"}                       anyone
//   POST /api/v1/login         {"user", "password"} -> cookie + token  anyone (throttled)
//   POST /api/v1/logout        ends the session                       logged in
//   GET  /api/v1/hubs          each hub's summary                     viewer
//   GET  /api/v1/hubs/NAME     the hub's whole state                  viewer
//   GET  /api/v1/events        WebSocket only (uServerHttp)           viewer
//   POST /api/v1/hubs/NAME/routes       {"routes": [{"output", "input"}], "confirm_protected"}  operator
//   POST /api/v1/hubs/NAME/labels       {"labels": [{"kind", "number", "label"}]}             operator
//   POST /api/v1/hubs/NAME/locks        {"locks": [{"output", "operation"}]}  operator (force_unlock: admin)
//   GET  /api/v1/hubs/NAME/salvos       the salvo names                                       viewer
//   POST /api/v1/hubs/NAME/salvos/SALVO/take  {"confirm_protected"} (optional)                operator
//   GET  /api/v1/hubs/NAME/history?limit=N    the newest changes with their origin (N <= 1000) viewer
//
// A changing request is checked in this order: the hub (404), who may use it (403), the method
// (405), the link (503), the body (400; a level the hub lacks: 400),
// every output against the caller's ranges (403 naming those outside), protected outputs (409
// naming them unless "confirm_protected" is true). It is then answered once every item has settled
// (see IServerHubs): later than Handle returns.

#include "control/uClock.h"
#include "server/uServerAuth.h"
#include "server/uServerRequest.h"

#include <QByteArray>
#include <QJsonObject>
#include <functional>

class IServerHubs;

struct TApiRequest {
    QByteArray method; // "GET", "POST", ...
    QByteArray path;   // percent-encoded, without the query
    QByteArray query;
    THeaderList headers;
    QByteArray body;
    QString peer; // the client's address
    bool tls = false;

    QByteArray Header(const QByteArray& name) const { return HeaderValue(headers, name); }
};

struct TApiResponse {
    int status = 200;
    QJsonObject body;
    THeaderList headers; // besides the security headers and the content type
};

// Who a request comes from: a principal, or the refusal to send.
struct TApiCaller {
    std::optional<TPrincipal> principal;
    QByteArray sessionToken; // the session's token when it came with one (cookie or bearer)
    TApiResponse refusal;
};

class TServerApi {
public:
    using TLog = std::function<void(const QString&)>;

    using TReply = std::function<void(const TApiResponse&)>;
    static constexpr int HistoryDefault = 100;
    static constexpr int HistoryLimit = 1000;

    TServerApi(TServerAuth& auth, IServerHubs& hubs, TLog log);

    // Answers through reply, exactly once: at once, or (changing requests) when the hub has settled
    // them. reply is never called after the hubs are gone.
    void Handle(const TApiRequest& request, TReply reply);
    // The same for requests answered at once; a deferred answer comes as 500 here (tests).
    TApiResponse Handle(const TApiRequest& request);

    // The caller of a request (also for the WebSocket handshake): bearer token first, then the
    // session cookie, whose request must come from this server's own origin.
    TApiCaller Caller(const TApiRequest& request);

    static TApiResponse Error(int status, const QString& message);

    // Called with the token of each session that logs out (the event stream closes what it opened).
    void SetLogoutListener(std::function<void(const QByteArray& token)> listener) {
        fLogoutListener = std::move(listener);
    }

private:
    // The requests answered at once (everything but hubs/NAME/...).
    TApiResponse Answer(const TApiRequest& request, const QStringList& segments);
    TApiResponse Login(const TApiRequest& request);
    TApiResponse Logout(const TApiRequest& request, const TApiCaller& caller);
    TApiResponse Hubs(const TPrincipal& principal);
    TApiResponse Hub(const TPrincipal& principal, const QString& name);
    // hubs/NAME/... below the hub itself.
    void HubPath(const TApiRequest& request, const TApiCaller& caller, const QStringList& path,
                 TReply& reply);
    void Change(const TApiRequest& request, const TApiCaller& caller, const QString& hub, const QString& what,
                TReply& reply);
    std::optional<bool> ConfirmedChange(const TApiRequest& request, const TPrincipal& principal, const QString& hub,
                                        TReply& reply) const;
    void UndoLast(const TApiRequest& request, const TApiCaller& caller, const QString& hub, bool redo,
                  TReply& reply);
    void TakeSalvo(const TApiRequest& request, const TApiCaller& caller, const QString& hub,
                   const QString& salvo, TReply& reply);
    // A salvo's routes (numbers from 1); nothing, with 404 or 422 answered through reply, when there
    // is no such salvo or it cannot be read.
    std::optional<QList<TRouteBodyItem>> SalvoRoutesOrRefuse(const QString& hub, const QString& salvo,
                                                             TReply& reply);

    TServerAuth& fAuth;
    IServerHubs& fHubs;
    TLog fLog;
    std::function<void(const QByteArray&)> fLogoutListener;
};

// The headers every response carries.
const THeaderList& SecurityHeaders();
// "Set-Cookie" values: the session cookie, and the one that removes it.
QByteArray SessionCookie(const QByteArray& token, bool tls);
QByteArray ExpiredSessionCookie(bool tls);
