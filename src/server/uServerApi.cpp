/*
 * Answers the server's HTTP API. Handle checks the body size, splits the path into segments, and
 * sends paths below a named hub (three or more segments starting with "hubs") to HubPath; every
 * other path goes to Answer, which replies at once. Caller works out who is asking: a bearer token
 * when an Authorization header is sent, otherwise the session cookie after an Origin check. It
 * yields either a principal or a ready refusal. Hub paths check that the hub exists and that the
 * principal may read it. Change, UndoLast and TakeSalvo then check rights per output and protected
 * outputs before handing the work to IServerHubs, whose callback replies later.
 */
#include "server/uServerApi.h"

#include "server/uServerHubs.h"

#include <QJsonArray>

namespace {

using Status = int;
// Statuses are plain ints. kConflict (409) is declared further down, and 422 and 500 are written
// as literals where they are used.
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

// Error body plus an Allow header naming the one method the path takes: "GET" gives "Use GET here"
// and the header Allow: GET.
TApiResponse MethodNotAllowed(const QByteArray& allowed) {
    TApiResponse response =
        TServerApi::Error(kMethodNotAllowed, QStringLiteral("Use %1 here").arg(QLatin1String(allowed)));
    response.headers.append({QByteArrayLiteral("Allow"), allowed});
    return response;
}

// Retry-After is BlockMs in whole seconds by integer division: a BlockMs of 60000 would give "60",
// and 1500 would give "1".
TApiResponse Throttled(const QString& peer) {
    TApiResponse response = TServerApi::Error(
        kTooManyRequests, QStringLiteral("Too many failed logins from %1; try again in a minute").arg(peer));
    response.headers.append(
        {QByteArrayLiteral("Retry-After"), QByteArray::number(TLoginThrottle::BlockMs / 1000)});
    return response;
}

// The principal as a login answer shows it: name, role word, visible hubs, and output ranges as
// text. Login adds the token to this object.
QJsonObject PrincipalJson(const TPrincipal& principal) {
    return {{QStringLiteral("user"), principal.name},
            {QStringLiteral("role"), ServerRoleWord(principal.role)},
            {QStringLiteral("hubs"), QJsonArray::fromStringList(principal.hubs)},
            {QStringLiteral("outputs"), principal.outputs.Text()}};
}

// A user name as the log shows it: only names that could be one are written out.
QString LoggedName(const QString& name) {
    // Only a name that IsServerName accepts is quoted into the log. Any other text a client typed
    // as a user name is replaced by a fixed phrase.
    return IsServerName(name) ? u'"' + name + u'"' : QStringLiteral("(not a valid name)");
}

} // namespace

// A function-local static, built on the first call and returned by reference, so every caller
// shares the same list.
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

// The token goes under SessionCookieName with Path=/, HttpOnly and SameSite=Strict. Secure is
// added only when the request came over TLS, so a plain-HTTP setup still gets the cookie back.
QByteArray SessionCookie(const QByteArray& token, bool tls) {
    return QByteArray(SessionCookieName) + '=' + token + "; Path=/; HttpOnly; SameSite=Strict" +
           (tls ? "; Secure" : "");
}

// Same name and path as SessionCookie, with an empty value and Max-Age=0, so a browser replaces
// the session cookie and then drops it.
QByteArray ExpiredSessionCookie(bool tls) {
    return QByteArray(SessionCookieName) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" +
           (tls ? "; Secure" : "");
}

// Holds references to auth and hubs, which must outlive this object. The log function is moved in.
TServerApi::TServerApi(TServerAuth& auth, IServerHubs& hubs, TLog log)
    : fAuth(auth), fHubs(hubs), fLog(std::move(log)) {}

// Every error body is {"error": message} with no headers; callers such as MethodNotAllowed and
// Throttled add headers afterwards.
TApiResponse TServerApi::Error(int status, const QString& message) {
    TApiResponse response;
    response.status = status;
    response.body = {{QStringLiteral("error"), message}};
    return response;
}

// An Authorization header, when present at all, decides alone: if the bearer token fails, the
// cookie is not tried.
TApiCaller TServerApi::Caller(const TApiRequest& request) {
    TApiCaller caller;
    const QByteArray authorization = request.Header("Authorization");
    if (!authorization.isEmpty()) {
        // An empty result from BearerToken skips the lookup and falls through to a refusal.
        const QByteArray token = BearerToken(authorization);
        caller.principal = token.isEmpty() ? std::nullopt : fAuth.Bearer(request.peer, token);
        if (caller.principal) {
            // A principal without a token set means the bearer value is a login session token. It
            // is kept so Logout can end it; an API token leaves sessionToken empty.
            if (!caller.principal->token)
                caller.sessionToken = token;
            return caller;
        }
        // A failed bearer gets 429 with Retry-After while the peer is throttled, otherwise 401.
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
        // The Origin check runs only when an Origin header is sent. The rejected origin is echoed
        // back cut to 200 bytes.
        if (!origin.isEmpty() && !IsSameOrigin(origin, request.Header("Host"), request.tls)) {
            caller.refusal =
                Error(kForbidden, QStringLiteral("Refused: the request comes from another site (%1)")
                                      .arg(QString::fromUtf8(origin.left(200))));
            return caller;
        }
        caller.principal = fAuth.Session(cookie);
        if (caller.principal) {
            // The cookie value is the session token, kept for Logout.
            caller.sessionToken = cookie;
            return caller;
        }
        caller.refusal = Error(kUnauthorized, QStringLiteral("The session has ended; log in again"));
        return caller;
    }
    // Neither header was sent: 401 telling how to log in.
    caller.refusal = Error(kUnauthorized, QStringLiteral("Log in first (POST /api/v1/login), or send "
                                                         "Authorization: Bearer TOKEN"));
    return caller;
}

// Synchronous form: it runs the callback form and returns whatever was answered before that call
// returned. The answer lives in a shared_ptr so the copied lambda can still write to it if it is
// kept. Work that answers later makes this return 500.
TApiResponse TServerApi::Handle(const TApiRequest& request) {
    auto answer = std::make_shared<std::optional<TApiResponse>>();
    Handle(request, [answer](const TApiResponse& response) { *answer = response; });
    if (!*answer)
        return Error(500, QStringLiteral("The answer comes later"));
    return **answer;
}

void TServerApi::Handle(const TApiRequest& request, TReply reply) {
    // The size limit is checked before the path and before any login check, so an oversized body
    // is refused for any caller.
    if (request.body.size() > RequestBodyLimit) {
        reply(Error(kPayloadTooLarge, QStringLiteral("The body is larger than 64 KiB")));
        return;
    }
    const std::optional<QStringList> segments = ApiPathSegments(request.path);
    // A path that ApiPathSegments rejects, or one with no segments, is 404.
    if (!segments || segments->isEmpty()) {
        reply(Error(kNotFound, QStringLiteral("No such path")));
        return;
    }
    // Paths below a hub may be answered later by the hub layer, so they take the callback route.
    // "hubs" and "hubs/NAME" stay in Answer. The caller is checked here because HubPath assumes a
    // principal.
    if (segments->size() > 2 && segments->first() == QLatin1String("hubs")) {
        const TApiCaller caller = Caller(request);
        if (!caller.principal)
            reply(caller.refusal);
        else
            HubPath(request, caller, *segments, reply);
        return;
    }
    reply(Answer(request, *segments));
}

TApiResponse TServerApi::Answer(const TApiRequest& request, const QStringList& segments) {
    const QStringList& path = segments;
    const QByteArray& method = request.method;

    // health and login need no caller, so they are matched before Caller runs.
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
    // A plain HTTP request for events gets 426 with a pointer to the WebSocket endpoint.
    if (path == QStringList{QStringLiteral("events")})
        return Error(kUpgradeRequired, QStringLiteral("Connect to /api/v1/events with a WebSocket"));
    // Only one or two segments can arrive here, because Handle sent longer "hubs" paths to
    // HubPath. One segment lists the hubs; two name one hub.
    if (path.first() == QLatin1String("hubs") && path.size() <= 2) {
        if (method != "GET")
            return MethodNotAllowed("GET");
        return path.size() == 1 ? Hubs(principal) : Hub(principal, path.at(1));
    }
    return Error(kNotFound, QStringLiteral("No such path"));
}

// Checks run in this order: Origin, then throttling, before the body is decoded. A blocked peer
// therefore gets 429 without its password being checked.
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
    // Logs the failure with the user name filtered. A second line is logged when the peer is
    // throttled right after this failure.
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
    // On success the token goes both into the JSON body, for bearer use, and into a Set-Cookie
    // header, for browsers.
    fLog(QStringLiteral("%1 logged in from %2").arg(result.principal.name, request.peer));
    TApiResponse response;
    response.body = PrincipalJson(result.principal);
    response.body.insert(QStringLiteral("token"), QString::fromLatin1(result.token));
    response.headers.append({QByteArrayLiteral("Set-Cookie"), SessionCookie(result.token, request.tls)});
    return response;
}

// Only a session can be ended: a principal from an API token has an empty sessionToken and gets
// 400.
TApiResponse TServerApi::Logout(const TApiRequest& request, const TApiCaller& caller) {
    if (caller.sessionToken.isEmpty())
        return Error(kBadRequest, QStringLiteral("An API token has no session to end; remove it with "
                                                 "quarvel-server --remove-token"));
    fAuth.Logout(caller.sessionToken);
    // The listener, when set, hears the ended session's token after TServerAuth has ended it.
    if (fLogoutListener)
        fLogoutListener(caller.sessionToken);
    fLog(QStringLiteral("%1 logged out from %2").arg(caller.principal->name, request.peer));
    TApiResponse response;
    response.body = {{QStringLiteral("status"), QStringLiteral("logged out")}};
    response.headers.append({QByteArrayLiteral("Set-Cookie"), ExpiredSessionCookie(request.tls)});
    return response;
}

// Only hubs that MaySeeHub allows are listed. A visible name whose summary is missing shows up as
// an empty object instead of being dropped.
TApiResponse TServerApi::Hubs(const TPrincipal& principal) {
    QJsonArray hubs;
    for (const QString& name : fHubs.HubNames())
        if (MaySeeHub(principal, name))
            hubs.append(fHubs.HubSummary(name).value_or(QJsonObject()));
    return {kOk, {{QStringLiteral("hubs"), hubs}}, {}};
}

// Existence is checked before permission, so an unknown name is 404 for every caller. A known name
// the caller may not read is 403. The name is cut to ServerNameLimit in the message.
TApiResponse TServerApi::Hub(const TPrincipal& principal, const QString& name) {
    const std::optional<QJsonObject> state = fHubs.HubState(name);
    if (!state)
        return Error(kNotFound, QStringLiteral("No hub named %1").arg(name.left(ServerNameLimit)));
    const QString refusal = AuthorisationRefusal(principal, TServerAction::saRead, name);
    if (!refusal.isEmpty())
        return Error(kForbidden, refusal);
    return {kOk, *state, {}};
}

// ------------------------------------------------------------------ below a hub: changes and reads

namespace {

// Used when protected outputs are on air and the change was not confirmed.
constexpr Status kConflict = 409;

// Copies the hub layer's status and body; it carries no headers.
TApiResponse FromHub(const THubReply& reply) {
    TApiResponse response;
    response.status = reply.status;
    response.body = reply.body;
    return response;
}

// "5, 6 and 9".
QString NumberList(const QList<int>& numbers) {
    QStringList texts;
    for (int n : numbers)
        texts.append(QString::number(n));
    // No numbers give "" and one gives just that number. Two give "5 and 6": the last number is
    // taken off and joined with " and ".
    if (texts.size() <= 1)
        return texts.join(QString());
    const QString last = texts.takeLast();
    return texts.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// 403 with an "outputs" array as well as the message. For a user "op" refused output 3, it reads
// "op may not change output 3 (allowed: …)" with the role's ranges.
TApiResponse OutputsRefused(const TPrincipal& principal, const QList<int>& outputs) {
    TApiResponse response = TServerApi::Error(
        kForbidden,
        QStringLiteral("%1 may not change %2 %3 (allowed: %4)")
            .arg(principal.name, outputs.size() == 1 ? QStringLiteral("output") : QStringLiteral("outputs"),
                 NumberList(outputs), principal.outputs.Text()));
    QJsonArray list;
    for (int n : outputs)
        list.append(n);
    response.body.insert(QStringLiteral("outputs"), list);
    return response;
}

// 409 with the on-air outputs listed. For [2, 4] it reads: Outputs 2 and 4 are on air: send
// "confirm_protected": true to change their routes.
TApiResponse ProtectedRefused(const QList<int>& outputs) {
    TApiResponse response = TServerApi::Error(
        kConflict,
        QStringLiteral("%1 %2 on air: send \"confirm_protected\": true to change %3")
            .arg(outputs.size() == 1 ? QStringLiteral("Output") : QStringLiteral("Outputs"),
                 NumberList(outputs) + (outputs.size() == 1 ? QStringLiteral(" is") : QStringLiteral(" are")),
                 outputs.size() == 1 ? QStringLiteral("its route") : QStringLiteral("their routes")));
    QJsonArray list;
    for (int n : outputs)
        list.append(n);
    response.body.insert(QStringLiteral("outputs"), list);
    return response;
}

// The outputs (counted from 1) the principal may not change on the hub.
QList<int> OutputsOutside(const TPrincipal& principal, const QString& hub, QList<int> outputs) {
    // The list is taken by value, so sorting leaves the caller's list alone. The result is
    // ascending, and an output named twice in a body appears twice.
    QList<int> outside;
    std::sort(outputs.begin(), outputs.end());
    for (int n : outputs)
        if (!AuthorisationRefusal(principal, TServerAction::saChange, hub, n).isEmpty())
            outside.append(n);
    return outside;
}

} // namespace

// Order: the hub must exist (it has a summary), then the principal must be allowed to read it,
// then the third segment and the segment count pick a branch. Each branch either replies or hands
// reply on.
void TServerApi::HubPath(const TApiRequest& request, const TApiCaller& caller, const QStringList& path,
                         TReply& reply) {
    const TPrincipal& principal = *caller.principal;
    const QString& hub = path.at(1);
    if (!fHubs.HubSummary(hub)) {
        reply(Error(kNotFound, QStringLiteral("No hub named %1").arg(hub.left(ServerNameLimit))));
        return;
    }
    if (const QString refusal = AuthorisationRefusal(principal, TServerAction::saRead, hub);
        !refusal.isEmpty()) {
        reply(Error(kForbidden, refusal));
        return;
    }
    const QString& what = path.at(2);
    // The three change kinds share Change, which decodes the body by kind.
    if (path.size() == 3 && (what == QLatin1String("routes") || what == QLatin1String("labels") ||
                             what == QLatin1String("locks"))) {
        if (request.method != "POST")
            reply(MethodNotAllowed("POST"));
        else
            Change(request, caller, hub, what, reply);
        return;
    }
    if (path.size() == 3 && (what == QLatin1String("undo") || what == QLatin1String("redo"))) {
        if (request.method != "POST")
            reply(MethodNotAllowed("POST"));
        else
            UndoLast(request, caller, hub, what == QLatin1String("redo"), reply);
        return;
    }
    if (path.size() == 3 && what == QLatin1String("history")) {
        if (request.method != "GET") {
            reply(MethodNotAllowed("GET"));
            return;
        }
        // nullopt means the query's limit is not accepted, which gives 400. The range named in the
        // message is 1 to HistoryLimit.
        const std::optional<int> limit = QueryLimit(request.query, HistoryDefault, HistoryLimit);
        if (!limit) {
            reply(Error(kBadRequest,
                        QStringLiteral("limit must be a whole number from 1 to %1").arg(HistoryLimit)));
            return;
        }
        reply({kOk,
               {{QStringLiteral("hub"), hub},
                {QStringLiteral("changes"), fHubs.History(hub, *limit).value_or(QJsonArray())}},
               {}});
        return;
    }
    if (what == QLatin1String("salvos") && path.size() == 3) {
        if (request.method != "GET") {
            reply(MethodNotAllowed("GET"));
            return;
        }
        reply({kOk,
               {{QStringLiteral("hub"), hub},
                {QStringLiteral("salvos"),
                 QJsonArray::fromStringList(fHubs.Salvos(hub).value_or(QStringList()))}},
               {}});
        return;
    }
    if (what == QLatin1String("salvos") && path.size() == 4) {
        // One salvo's crosspoints, for a preview before the take.
        if (request.method != "GET") {
            reply(MethodNotAllowed("GET"));
            return;
        }
        const QString salvo = path.at(3);
        // SalvoRoutesOrRefuse has already replied when it returns nothing, so this branch just
        // stops.
        const std::optional<QList<TRouteBodyItem>> routes = SalvoRoutesOrRefuse(hub, salvo, reply);
        if (!routes)
            return;
        QJsonArray crosspoints;
        for (const TRouteBodyItem& r : *routes)
            crosspoints.append(
                QJsonObject{{QStringLiteral("output"), r.output}, {QStringLiteral("input"), r.input}});
        reply({kOk,
               {{QStringLiteral("hub"), hub},
                {QStringLiteral("salvo"), salvo},
                {QStringLiteral("routes"), crosspoints}},
               {}});
        return;
    }
    if (what == QLatin1String("salvos") && path.size() == 5 && path.at(4) == QLatin1String("take")) {
        if (request.method != "POST")
            reply(MethodNotAllowed("POST"));
        else
            TakeSalvo(request, caller, hub, path.at(3), reply);
        return;
    }
    // Any other segment, count or combination under an existing, readable hub is 404.
    reply(Error(kNotFound, QStringLiteral("No such path")));
}

// Every check comes before anything is sent: the change right on the hub, a described hub, the
// body's level, port counts for that level, then rights per output. Any failure replies and sends
// nothing.
void TServerApi::Change(const TApiRequest& request, const TApiCaller& caller, const QString& hub,
                        const QString& what, TReply& reply) {
    const TPrincipal& principal = *caller.principal;
    if (const QString refusal = AuthorisationRefusal(principal, TServerAction::saChange, hub);
        !refusal.isEmpty()) {
        reply(Error(kForbidden, refusal));
        return;
    }
    // Zero outputs at the default level means the hub has not reported its ports yet, and 503 is
    // returned.
    if (fHubs.PortCounts(hub).value_or(THubPortCounts()).outputs == 0) {
        reply(
            Error(kServiceUnavailable, QStringLiteral("Hub %1 has not described itself (is its link down?): "
                                                      "nothing was sent")
                                           .arg(hub)));
        return;
    }
    QString error;
    const std::optional<TPortLevel> level = DecodeBodyLevel(request.body, error);
    if (!level) {
        reply(Error(kBadRequest, error));
        return;
    }
    // Port numbers of the body's level; output ranges of a role apply to every level's destinations.
    const THubPortCounts counts = fHubs.PortCounts(hub, *level).value_or(THubPortCounts());
    if (counts.outputs == 0) {
        reply(Error(
            kBadRequest,
            QStringLiteral("Hub %1 has no %2 ports: nothing was sent").arg(hub, PortLevelWord(*level))));
        return;
    }
    // Records who asked: the name, whether they came by bearer token, and the peer.
    const TServerRequester who{principal.name, !request.Header("Authorization").isEmpty(), request.peer};
    // Copies reply into the callback so the hub layer can answer after Change has returned.
    const auto done = [reply](const THubReply& answer) { reply(FromHub(answer)); };

    if (what == QLatin1String("routes")) {
        const std::optional<TRoutesBody> body =
            DecodeRoutesBody(request.body, counts.outputs, counts.inputs, error);
        if (!body) {
            reply(Error(kBadRequest, error));
            return;
        }
        QList<int> outputs;
        for (const TRouteBodyItem& route : body->routes)
            outputs.append(route.output);
        // Every output a route names must be inside the principal's ranges; the refusal lists all
        // that are not, in order.
        if (const QList<int> outside = OutputsOutside(principal, hub, outputs); !outside.isEmpty()) {
            reply(OutputsRefused(principal, outside));
            return;
        }
        // Outputs on air among the requested routes block the change unless the body sets
        // confirm_protected.
        if (const QList<int> onAir = fHubs.ProtectedAmong(hub, body->routes, body->level);
            !onAir.isEmpty() && !body->confirmProtected) {
            reply(ProtectedRefused(onAir));
            return;
        }
        fHubs.SendRoutes(hub, who, *body, done);
        return;
    }
    if (what == QLatin1String("labels")) {
        const std::optional<TLabelsBody> body =
            DecodeLabelsBody(request.body, counts.outputs, counts.inputs, error);
        if (!body) {
            reply(Error(kBadRequest, error));
            return;
        }
        // Only output labels are checked against the output ranges; input labels need only the hub
        // change right checked above.
        QList<int> outputs;
        for (const TLabelBodyItem& label : body->labels)
            if (!label.input)
                outputs.append(label.number);
        if (const QList<int> outside = OutputsOutside(principal, hub, outputs); !outside.isEmpty()) {
            reply(OutputsRefused(principal, outside));
            return;
        }
        fHubs.SetLabels(hub, who, *body, done);
        return;
    }
    // Only "locks" reaches this point, because HubPath passes no other kind to Change.
    const std::optional<TLocksBody> body = DecodeLocksBody(request.body, counts.outputs, error);
    if (!body) {
        reply(Error(kBadRequest, error));
        return;
    }
    QList<int> outputs;
    for (const TLockBodyItem& lock : body->locks) {
        // A forced unlock also needs the force-unlock right for that output. The first output
        // refused answers with its own reason.
        if (lock.operation == TLockBodyOperation::lboForceUnlock) {
            if (const QString refusal =
                    AuthorisationRefusal(principal, TServerAction::saForceUnlock, hub, lock.output);
                !refusal.isEmpty()) {
                reply(Error(kForbidden, refusal));
                return;
            }
        }
        outputs.append(lock.output);
    }
    if (const QList<int> outside = OutputsOutside(principal, hub, outputs); !outside.isEmpty()) {
        reply(OutputsRefused(principal, outside));
        return;
    }
    fHubs.SetLocks(hub, who, *body, done);
}

// Gives the salvo's routes, or replies and gives nothing. A name that IsSalvoName rejects is never
// passed to the hub layer and is answered like an unknown salvo: 404.
std::optional<QList<TRouteBodyItem>> TServerApi::SalvoRoutesOrRefuse(const QString& hub, const QString& salvo,
                                                                     TReply& reply) {
    QString error;
    const std::optional<QList<TRouteBodyItem>> routes =
        IsSalvoName(salvo) ? fHubs.SalvoRoutes(hub, salvo, error) : std::nullopt;
    if (!routes) {
        reply(Error(kNotFound, QStringLiteral("No salvo named %1 for hub %2").arg(salvo.left(128), hub)));
        return std::nullopt;
    }
    // Routes that come back with an error text mean the salvo exists but cannot be taken or
    // previewed: 422.
    if (!error.isEmpty()) {
        reply(Error(422, QStringLiteral("The salvo %1 cannot be used: %2").arg(salvo, error)));
        return std::nullopt;
    }
    return routes;
}

// A change whose body is nothing or {"confirm_protected": bool} (undo, redo, a salvo take): whether
// protected outputs were confirmed, once the caller may change the hub; nothing (and answered) when
// not.
std::optional<bool> TServerApi::ConfirmedChange(const TApiRequest& request, const TPrincipal& principal,
                                                const QString& hub, TReply& reply) const {
    if (const QString refusal = AuthorisationRefusal(principal, TServerAction::saChange, hub);
        !refusal.isEmpty()) {
        reply(Error(kForbidden, refusal));
        return std::nullopt;
    }
    QString error;
    // DecodeTakeBody gives the confirm flag; when it gives nothing, this replies 400 and the
    // caller stops.
    const std::optional<bool> confirm = DecodeTakeBody(request.body, error);
    if (!confirm)
        reply(Error(kBadRequest, error));
    return confirm;
}

void TServerApi::UndoLast(const TApiRequest& request, const TApiCaller& caller, const QString& hub, bool redo,
                          TReply& reply) {
    const TPrincipal& principal = *caller.principal;
    const std::optional<bool> confirm = ConfirmedChange(request, principal, hub, reply);
    if (!confirm)
        return;
    // The caller's own steps: only outputs the caller was allowed to route are in them.
    const TServerRequester who{principal.name, !request.Header("Authorization").isEmpty(), request.peer};
    // The redo flag picks the direction, and the confirm flag is passed on for the hub layer to
    // apply to protected outputs.
    fHubs.UndoLast(hub, who, redo, *confirm, [reply](const THubReply& answer) { reply(FromHub(answer)); });
}

void TServerApi::TakeSalvo(const TApiRequest& request, const TApiCaller& caller, const QString& hub,
                           const QString& salvo, TReply& reply) {
    // Order: change right and body first, then the salvo's routes, a described hub, rights per
    // output and protected outputs. The hub layer is sent the salvo name and the confirm flag, not
    // the routes checked here.
    const TPrincipal& principal = *caller.principal;
    const std::optional<bool> confirm = ConfirmedChange(request, principal, hub, reply);
    if (!confirm)
        return;
    const std::optional<QList<TRouteBodyItem>> routes = SalvoRoutesOrRefuse(hub, salvo, reply);
    if (!routes)
        return;
    // A hub that has not reported its ports gets 503 before any crosspoint is checked.
    if (fHubs.PortCounts(hub).value_or(THubPortCounts()).outputs == 0) {
        reply(
            Error(kServiceUnavailable, QStringLiteral("Hub %1 has not described itself (is its link down?): "
                                                      "nothing was sent")
                                           .arg(hub)));
        return;
    }
    QList<int> outputs;
    for (const TRouteBodyItem& route : *routes)
        outputs.append(route.output);
    if (const QList<int> outside = OutputsOutside(principal, hub, outputs); !outside.isEmpty()) {
        reply(OutputsRefused(principal, outside));
        return;
    }
    // The on-air check uses ProtectedAmong without a level argument, unlike Change; an unconfirmed
    // take touching on-air outputs is refused with 409.
    if (const QList<int> onAir = fHubs.ProtectedAmong(hub, *routes); !onAir.isEmpty() && !*confirm) {
        reply(ProtectedRefused(onAir));
        return;
    }
    const TServerRequester who{principal.name, !request.Header("Authorization").isEmpty(), request.peer};
    fHubs.TakeSalvo(hub, who, salvo, *confirm, [reply](const THubReply& answer) { reply(FromHub(answer)); });
}
