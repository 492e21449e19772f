#include "server/uServerApi.h"

#include "server/uServerHubs.h"

#include <QJsonArray>

namespace {

using Status = int;
constexpr Status kOk = 200;
constexpr Status kBadRequest = 400;
constexpr Status kUnauthorized = 401;
constexpr Status kForbidden = 403;
constexpr Status kNotFound = 404;
constexpr Status kMethodNotAllowed = 405;
constexpr Status kPayloadTooLarge = 413;
constexpr Status kUpgradeRequired = 426;
constexpr Status kTooManyRequests = 429;
constexpr Status kServiceUnavailable = 503;

TApiResponse MethodNotAllowed(const QByteArray& allowed) {
    TApiResponse response =
        TServerApi::Error(kMethodNotAllowed, QStringLiteral("Use %1 here").arg(QLatin1String(allowed)));
    response.headers.append({QByteArrayLiteral("Allow"), allowed});
    return response;
}

TApiResponse Throttled(const QString& peer) {
    TApiResponse response = TServerApi::Error(
        kTooManyRequests, QStringLiteral("Too many failed logins from %1; try again in a minute").arg(peer));
    response.headers.append(
        {QByteArrayLiteral("Retry-After"), QByteArray::number(TLoginThrottle::BlockMs / 1000)});
    return response;
}

QJsonObject PrincipalJson(const TPrincipal& principal) {
    return {{QStringLiteral("user"), principal.name},
            {QStringLiteral("role"), ServerRoleWord(principal.role)},
            {QStringLiteral("hubs"), QJsonArray::fromStringList(principal.hubs)},
            {QStringLiteral("outputs"), principal.outputs.Text()}};
}

// A user name as the log shows it: only names that could be one are written out.
QString LoggedName(const QString& name) {
    return IsServerName(name) ? u'"' + name + u'"' : QStringLiteral("(not a valid name)");
}

} // namespace

const THeaderList& SecurityHeaders() {
    static const THeaderList headers{
        {QByteArrayLiteral("Content-Security-Policy"),
         QByteArrayLiteral("default-src 'self'; frame-ancestors 'none'")},
        {QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff")},
        {QByteArrayLiteral("X-Frame-Options"), QByteArrayLiteral("DENY")},
        {QByteArrayLiteral("Referrer-Policy"), QByteArrayLiteral("no-referrer")},
        {QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store")}};
    return headers;
}

QByteArray SessionCookie(const QByteArray& token, bool tls) {
    return QByteArray(SessionCookieName) + '=' + token + "; Path=/; HttpOnly; SameSite=Strict" +
           (tls ? "; Secure" : "");
}

QByteArray ExpiredSessionCookie(bool tls) {
    return QByteArray(SessionCookieName) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" +
           (tls ? "; Secure" : "");
}

TServerApi::TServerApi(TServerAuth& auth, const IServerHubs& hubs, TLog log)
    : fAuth(auth), fHubs(hubs), fLog(std::move(log)) {}

TApiResponse TServerApi::Error(int status, const QString& message) {
    TApiResponse response;
    response.status = status;
    response.body = {{QStringLiteral("error"), message}};
    return response;
}

TApiCaller TServerApi::Caller(const TApiRequest& request) {
    TApiCaller caller;
    const QByteArray authorization = request.Header("Authorization");
    if (!authorization.isEmpty()) {
        const QByteArray token = BearerToken(authorization);
        caller.principal = token.isEmpty() ? std::nullopt : fAuth.Bearer(request.peer, token);
        if (caller.principal) {
            if (!caller.principal->token)
                caller.sessionToken = token;
            return caller;
        }
        if (fAuth.IsThrottled(request.peer))
            caller.refusal = Throttled(request.peer);
        else
            caller.refusal =
                Error(kUnauthorized, QStringLiteral("The bearer token is not valid (or its session ended)"));
        return caller;
    }
    const QByteArray cookie = CookieValue(request.Header("Cookie"), SessionCookieName);
    if (!cookie.isEmpty()) {
        // A browser sends the cookie with requests that other sites start; those carry their Origin.
        const QByteArray origin = request.Header("Origin");
        if (!origin.isEmpty() && !IsSameOrigin(origin, request.Header("Host"), request.tls)) {
            caller.refusal =
                Error(kForbidden, QStringLiteral("Refused: the request comes from another site (%1)")
                                      .arg(QString::fromUtf8(origin.left(200))));
            return caller;
        }
        caller.principal = fAuth.Session(cookie);
        if (caller.principal) {
            caller.sessionToken = cookie;
            return caller;
        }
        caller.refusal = Error(kUnauthorized, QStringLiteral("The session has ended; log in again"));
        return caller;
    }
    caller.refusal = Error(kUnauthorized, QStringLiteral("Log in first (POST /api/v1/login), or send "
                                                         "Authorization: Bearer TOKEN"));
    return caller;
}

TApiResponse TServerApi::Handle(const TApiRequest& request) {
    if (request.body.size() > RequestBodyLimit)
        return Error(kPayloadTooLarge, QStringLiteral("The body is larger than 64 KiB"));
    const std::optional<QStringList> segments = ApiPathSegments(request.path);
    if (!segments || segments->isEmpty())
        return Error(kNotFound, QStringLiteral("No such path"));
    const QStringList& path = *segments;
    const QByteArray& method = request.method;

    if (path == QStringList{QStringLiteral("health")}) {
        if (method != "GET")
            return MethodNotAllowed("GET");
        return {kOk, {{QStringLiteral("status"), QStringLiteral("ok")}}, {}};
    }
    if (path == QStringList{QStringLiteral("login")}) {
        if (method != "POST")
            return MethodNotAllowed("POST");
        return Login(request);
    }

    // Everything else needs a caller.
    const TApiCaller caller = Caller(request);
    if (!caller.principal)
        return caller.refusal;
    const TPrincipal& principal = *caller.principal;

    if (path == QStringList{QStringLiteral("logout")}) {
        if (method != "POST")
            return MethodNotAllowed("POST");
        return Logout(request, caller);
    }
    if (path == QStringList{QStringLiteral("events")})
        return Error(kUpgradeRequired, QStringLiteral("Connect to /api/v1/events with a WebSocket"));
    if (path.first() == QLatin1String("hubs") && path.size() <= 2) {
        if (method != "GET")
            return MethodNotAllowed("GET");
        return path.size() == 1 ? Hubs(principal) : Hub(principal, path.at(1));
    }
    return Error(kNotFound, QStringLiteral("No such path"));
}

TApiResponse TServerApi::Login(const TApiRequest& request) {
    const QByteArray origin = request.Header("Origin");
    if (!origin.isEmpty() && !IsSameOrigin(origin, request.Header("Host"), request.tls))
        return Error(kForbidden, QStringLiteral("Refused: the login comes from another site"));
    if (fAuth.IsThrottled(request.peer))
        return Throttled(request.peer);
    QString error;
    const std::optional<TLoginBody> body = DecodeLoginBody(request.body, error);
    if (!body)
        return Error(kBadRequest, error);
    const TLoginResult result = fAuth.Login(request.peer, body->user, body->password);
    switch (result.outcome) {
    case TLoginOutcome::loThrottled:
        return Throttled(request.peer);
    case TLoginOutcome::loBadCredentials:
        fLog(QStringLiteral("Failed login for %1 from %2").arg(LoggedName(body->user), request.peer));
        if (fAuth.IsThrottled(request.peer))
            fLog(QStringLiteral("Logins from %1 refused for a minute after %2 failures")
                     .arg(request.peer)
                     .arg(TLoginThrottle::FailureLimit));
        return Error(kUnauthorized, QStringLiteral("Wrong user name or password"));
    case TLoginOutcome::loFull:
        return Error(kServiceUnavailable, QStringLiteral("Too many sessions are open; try again later"));
    case TLoginOutcome::loOk:
        break;
    }
    fLog(QStringLiteral("%1 logged in from %2").arg(result.principal.name, request.peer));
    TApiResponse response;
    response.body = PrincipalJson(result.principal);
    response.body.insert(QStringLiteral("token"), QString::fromLatin1(result.token));
    response.headers.append({QByteArrayLiteral("Set-Cookie"), SessionCookie(result.token, request.tls)});
    return response;
}

TApiResponse TServerApi::Logout(const TApiRequest& request, const TApiCaller& caller) {
    if (caller.sessionToken.isEmpty())
        return Error(kBadRequest, QStringLiteral("An API token has no session to end; remove it with "
                                                 "quarvel-server --remove-token"));
    fAuth.Logout(caller.sessionToken);
    if (fLogoutListener)
        fLogoutListener(caller.sessionToken);
    fLog(QStringLiteral("%1 logged out from %2").arg(caller.principal->name, request.peer));
    TApiResponse response;
    response.body = {{QStringLiteral("status"), QStringLiteral("logged out")}};
    response.headers.append({QByteArrayLiteral("Set-Cookie"), ExpiredSessionCookie(request.tls)});
    return response;
}

TApiResponse TServerApi::Hubs(const TPrincipal& principal) {
    QJsonArray hubs;
    for (const QString& name : fHubs.HubNames())
        if (MaySeeHub(principal, name))
            hubs.append(fHubs.HubSummary(name).value_or(QJsonObject()));
    return {kOk, {{QStringLiteral("hubs"), hubs}}, {}};
}

TApiResponse TServerApi::Hub(const TPrincipal& principal, const QString& name) {
    const std::optional<QJsonObject> state = fHubs.HubState(name);
    if (!state)
        return Error(kNotFound, QStringLiteral("No hub named %1").arg(name.left(ServerNameLimit)));
    const QString refusal = AuthorisationRefusal(principal, TServerAction::saRead, name);
    if (!refusal.isEmpty())
        return Error(kForbidden, refusal);
    return {kOk, *state, {}};
}
