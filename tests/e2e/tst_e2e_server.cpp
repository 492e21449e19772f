// The real quarvel-server, run as a process against the bundled simulator and driven by a real HTTP
// client (QNetworkAccessManager), QWebSocket and raw sockets: every endpoint against every role,
// login, logout and the session cookie, the login throttle, the Origin check, oversize, malformed
// and unfinished requests, the security headers, the event stream (its refusals, what each user
// sees, the slow client cut off), TLS with a certificate made at test time, the configuration check,
// the users file's commands and a clean stop on SIGTERM. Every wait is bounded.

#include "control/uHubSnapshot.h"
#include "hubsim_process.h"
#include "test_main.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <QtTest>

#include <memory>

namespace tst_e2e_server {

namespace {

// Runs the real quarvel-server and its command-line tools as processes and checks them from
// outside, against a hub simulator for studio-a and a studio-b whose address is a local port
// nobody answers on. initTestCase writes one configuration into a temporary folder, adds users and
// an API token through the server's own commands, starts one shared server and logs every user in;
// most later slots reuse that server, fSessions and fApiToken. RunServer runs one-shot commands,
// TServerProcess holds a running server, Request and TEvents are the HTTP and WebSocket clients,
// and WaitFor polls while serving the event loop. The slots share the simulator's hub state, so
// later ones read the current route through RouteOf rather than assume one. QtTest runs the slots
// in declaration order, and cleanupTestCase expects the shared server to stop cleanly.
constexpr int RunMs = 15000; // one call, cold start and Argon2id hashing on a busy machine included
// Default bound for one HTTP answer in Request and for each wait in WaitFor and WaitForLog.
constexpr int ReplyMs = 10000;

// Result of a one-shot command. code stays -1 when the process did not start or did not end within
// RunMs, and out and err then stay empty; -2 means it ended by a crash or a signal.
struct TRun {
    int code = -1;
    QString out;
    QString err;
};

// quarvel-server run to its end, with standard input.
TRun RunServer(const QStringList& args, const QByteArray& input = QByteArray()) {
    QProcess process;
    // The binary's path is compiled in as QUARVEL_SERVER_PATH.
    process.start(QStringLiteral(QUARVEL_SERVER_PATH), args);
    TRun run;
    if (!process.waitForStarted(RunMs))
        return run;
    // The input is written whole and the channel closed, so a command that reads a password from
    // standard input reaches end of file instead of waiting; a call without input gives it an
    // empty stream.
    process.write(input);
    process.closeWriteChannel();
    // A command that outlives RunMs is killed and reported as -1, so one hung command fails its
    // own check instead of stalling the whole run.
    if (!process.waitForFinished(RunMs)) {
        process.kill();
        process.waitForFinished(RunMs);
        return run;
    }
    // Output is read only after the process has ended, so out and err hold everything it printed.
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The server running: started on a configuration, its URL read from its first line.
class TServerProcess {
public:
    // A server still running when the object goes, for instance after a failed check skipped Stop,
    // is killed so that no process outlives the test. A clean stop is checked only through Stop.
    ~TServerProcess() {
        if (fProcess.state() != QProcess::NotRunning) {
            fProcess.kill();
            fProcess.waitForFinished(RunMs);
        }
    }
    bool Start(const QString& config) {
        fProcess.start(QStringLiteral(QUARVEL_SERVER_PATH), {QStringLiteral("--config"), config});
        const QDeadlineTimer deadline(RunMs);
        while (!fProcess.canReadLine()) {
            if (deadline.hasExpired() || fProcess.state() == QProcess::NotRunning)
                return false;
            // Waits of at most 100 ms, so the deadline and the process's end are checked at least
            // that often.
            fProcess.waitForReadyRead(100);
        }
        fUrl = QString::fromUtf8(fProcess.readLine().trimmed());
        return fUrl.startsWith(QLatin1String("http"));
    }
    // SIGTERM, and the exit code (-1: no clean exit in time).
    int Stop() {
        // QProcess::terminate sends SIGTERM on Unix, which is the clean stop the tests check.
        fProcess.terminate();
        // A crash counts as no clean exit, as does a process still running after RunMs.
        if (!fProcess.waitForFinished(RunMs) || fProcess.exitStatus() != QProcess::NormalExit)
            return -1;
        return fProcess.exitCode();
    }
    QString Url() const { return fUrl; }
    // Taken from the printed URL; the Origin checks build the server's own origin from it.
    quint16 Port() const { return quint16(QUrl(fUrl).port()); }
    // readAllStandardError hands over only what is new, so the log is gathered in fLog across
    // calls and every search sees all of standard error so far.
    const QByteArray& Log() {
        fLog += fProcess.readAllStandardError();
        return fLog;
    }
    // Polls the gathered log in 50 ms steps until the text appears or ms passes.
    bool WaitForLog(const QByteArray& text, int ms = ReplyMs) {
        const QDeadlineTimer deadline(ms);
        while (!Log().contains(text)) {
            if (deadline.hasExpired())
                return false;
            fProcess.waitForReadyRead(50);
        }
        return true;
    }

private:
    QProcess fProcess;
    QString fUrl;
    QByteArray fLog;
};

// What Request learned of one exchange.
struct TReply {
    int status = 0;                        // 0: no HTTP answer
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
    // An empty object when the body is not a JSON object, so Error() then gives an empty string.
    QJsonObject Json() const { return QJsonDocument::fromJson(body).object(); }
    QString Error() const { return Json().value("error").toString(); }
};

// One request through a real HTTP client, without its cookie jar (cookies are sent by hand).
TReply Request(QNetworkAccessManager& manager, const QByteArray& method, const QString& url,
               const QByteArray& body = QByteArray(),
               const QList<QPair<QByteArray, QByteArray>>& headers = {},
               const QSslConfiguration* ssl = nullptr) {
    QNetworkRequest request{QUrl(url)};
    // Manual cookie control on both sides: the manager's cookie jar neither adds nor stores a
    // session, so each test sends exactly the Cookie header it sets, and a login in one test
    // leaves no session behind for another.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // A 3xx answer is returned as it came instead of being followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Only a request with a body is labelled as JSON; requests without a body carry no
    // Content-Type.
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    for (const auto& header : headers)
        request.setRawHeader(header.first, header.second);
    if (ssl)
        request.setSslConfiguration(*ssl);
    // sendCustomRequest allows any method, including a POST with an empty body and the methods the
    // server must refuse with 405.
    QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The timer has the loop as context, so it goes with the loop and cannot quit a later one.
    QTimer::singleShot(ReplyMs, &loop, &QEventLoop::quit);
    loop.exec();
    TReply result;
    // An answer not finished within ReplyMs is aborted and reported with status 0; a reply that
    // finished without an HTTP answer, such as plain HTTP to a TLS port, also leaves status 0.
    if (!reply->isFinished()) {
        reply->abort();
    } else {
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Names are lower-cased so the checks can look up "content-type" whatever case the server
        // used; QHash::insert replaces, so of a repeated header only its last value is kept.
        for (const auto& header : reply->rawHeaderPairs())
            result.headers.insert(header.first.toLower(), header.second);
        result.body = reply->readAll();
    }
    // Freed once control is back in an event loop, which the next wait provides.
    reply->deleteLater();
    return result;
}

QByteArray LoginBody(const QString& user, const QString& password) {
    // A compact JSON object with the two text fields the login endpoint reads.
    return QJsonDocument(QJsonObject{{"user", user}, {"password", password}}).toJson(QJsonDocument::Compact);
}

// Waits until the condition holds, serving the event loop; false when the time ran out.
bool WaitFor(const std::function<bool()>& done, int ms = ReplyMs) {
    const QDeadlineTimer deadline(ms);
    // The condition is checked before the deadline, so one that already holds returns true even
    // with ms at 0.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // QTest::qWait serves events, so replies, WebSocket messages and disconnections arrive
        // while this loop waits.
        QTest::qWait(20);
    }
    return true;
}

// A WebSocket client that keeps what it hears.
struct TEvents {
    QWebSocket socket;
    QList<QJsonObject> messages;
    bool closed = false;

    // The origin given to QWebSocket goes into its handshake; the events tests use it to act as a
    // browser on the server's own origin or on another site.
    explicit TEvents(const QString& origin = QString()) : socket(origin) {
        // Each text message is parsed and kept; one that is not a JSON object is kept as an empty
        // object, so message counts still match what was heard. The socket is the context of both
        // connections, so they end with it.
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [this](const QString& text) {
            messages.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        // Set on any disconnection, whether the handshake was refused or an open stream was ended;
        // closeCode and closeReason then say why.
        QObject::connect(&socket, &QWebSocket::disconnected, &socket, [this] { closed = true; });
    }
    // The headers go on the handshake request, which is how a Bearer token or a session cookie
    // reaches the events endpoint.
    void Open(const QString& url, const QList<QPair<QByteArray, QByteArray>>& headers) {
        QNetworkRequest request{QUrl(url)};
        for (const auto& header : headers)
            request.setRawHeader(header.first, header.second);
        socket.open(request);
    }
    // Only the messages of type "changes", which leaves out the welcome message that comes first.
    QList<QJsonObject> Changes() const {
        QList<QJsonObject> changes;
        for (const QJsonObject& message : messages)
            if (message.value("type") == "changes")
                changes.append(message);
        return changes;
    }
};

QString WsUrl(const QString& httpUrl, const QString& path) {
    QString url = httpUrl + path;
    return url.replace(0, 4, QStringLiteral("ws"));
}

// Listens on a free loopback port and returns its number; the listener closes as the function
// returns, so nothing answers there and studio-b's link stays down. Gives 0 when no port could be
// had.
quint16 ClosedPort() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

// A failed QVERIFY or QCOMPARE here returns from WriteFile only: the failure is recorded and the
// caller carries on.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The Content-Security-Policy every answer must carry, compared byte for byte.
const QByteArray kCsp = "default-src 'self'; frame-ancestors 'none'";

} // namespace

// The shared server, the simulator, the client manager and the tokens live as long as the test
// object, so every slot talks to the same server and hub.
class TestE2eServer : public QObject {
    Q_OBJECT

private:
    // Folder of every configuration, the users files, the salvos, the TLS files and the audit log
    // that AuditLog reads. The configurations name users.ini, salvos and the TLS files without a
    // folder, and the tests expect those files here.
    QTemporaryDir fDir;
    // The simulator's --monitoring 4 is why a monitoring output 5 is refused with "from 1 to 4".
    THubSimProcess fSim;
    TServerProcess fServer;
    // One manager for all Request calls of the shared server; Request keeps its cookie jar out of
    // play.
    QNetworkAccessManager fManager;
    QString fConfig;
    // Printed by --add-token on standard output; its role makes "robot" a viewer in
    // endpointsByRole.
    QByteArray fApiToken;                 // robot, viewer
    // Filled in initTestCase; value() of a user not in it gives an empty token.
    QHash<QString, QByteArray> fSessions; // user -> session token

    QString Url(const QString& path) const { return fServer.Url() + path; }

    // Adds each user with the server's --add-user command, feeding the password, the user's name
    // followed by "-password", on standard input. Stops at the first failure and returns a message
    // with that user, the exit code and standard error; an empty result means all were added. olga
    // is limited to studio-a outputs 1-4 and bea to studio-b.
    QString AddUsers(const QString& config) {
        const QList<QStringList> users{{"admin", "admin"},
                                       {"olga", "operator", "--hubs", "studio-a", "--outputs", "1-4"},
                                       {"vera", "viewer"},
                                       {"bea", "viewer", "--hubs", "studio-b"},
                                       {"lou", "operator"}};
        for (const QStringList& user : users) {
            const TRun run = RunServer(
                QStringList{"--config", config, "--add-user", user[0], "--role", user[1]} + user.mid(2),
                user[0].toUtf8() + "-password\n");
            if (run.code != 0)
                return QStringLiteral("--add-user %1: %2 %3").arg(user[0]).arg(run.code).arg(run.err);
        }
        return QString();
    }

private slots:
    void initTestCase() {
        QVERIFY(fDir.isValid());
        // Each connection holds its own locks, so that another client's lock is "L" to the server.
        QVERIFY2(fSim.Start({"--lock-owner", "connection", "--monitoring", "4", "--serial", "8"}),
                 qPrintable(fSim.Error()));
        // All later configurations in fDir sit beside this file and name the same users.ini, so
        // these users and the token serve them too.
        fConfig = fDir.filePath("server.ini");
        // The salvo Evening: output 1 from input 1, output 5 from input 2 (the hub's numbers in the file).
        QVERIFY(QDir(fDir.path()).mkpath("salvos/studio-a"));
        WriteFile(fDir.filePath("salvos/studio-a/Evening.vhpref"), "0 0\r\n4 1\r\n");
        // protected=12 makes output 12 one that needs "confirm_protected"; studio-b points at a
        // port with no listener, so its link is never up.
        WriteFile(fConfig, QStringLiteral("[server]\nlisten=127.0.0.1:0\nusers=users.ini\nsalvos=salvos\n"
                                          "[hub/studio-a]\naddress=%1\nprotected=12\n"
                                          "[hub/studio-b]\naddress=127.0.0.1:%2\n")
                               .arg(fSim.Address())
                               .arg(ClosedPort())
                               .toUtf8());
        const QString added = AddUsers(fConfig);
        QVERIFY2(added.isEmpty(), qPrintable(added));
        // An API token needs no password, so no input is given.
        const TRun token = RunServer({"--config", fConfig, "--add-token", "robot", "--role", "viewer"});
        QCOMPARE(token.code, 0);
        fApiToken = token.out.trimmed().toLatin1();
        QVERIFY(fApiToken.startsWith("qvt_"));
        // The shared server's first output line gives the URL every Url() call builds on.
        QVERIFY2(fServer.Start(fConfig), fServer.Log().constData());
        // Each user logs in once; the session tokens are used by all later slots, and
        // loginAndLogout uses a session of its own so that its logout leaves these alive.
        for (const QString& user : QStringList{"admin", "olga", "vera", "bea", "lou"}) {
            const TReply login =
                Request(fManager, "POST", Url("/api/v1/login"), LoginBody(user, user + "-password"));
            QVERIFY2(login.status == 200, login.body.constData());
            fSessions.insert(user, login.Json().value("token").toString().toLatin1());
        }
        // The simulator's hub is in before the tests read it.
        QVERIFY(WaitFor([&] {
            // Polls until the server reports 12 outputs for studio-a; before that the hub's state
            // has not arrived.
            return Request(fManager, "GET", Url("/api/v1/hubs/studio-a"), {},
                           {{"Authorization", "Bearer " + fSessions["admin"]}})
                       .Json()
                       .value("outputs")
                       .toArray()
                       .size() == 12;
        }));
    }

    // One row per endpoint and caller, plus one for a session that was never issued.
    void endpointsByRole_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>(
            "caller"); // "" none, a user, "robot" the API token, "stale" a session that is none
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // Expected status for each caller, in the order of the callers list below: nobody, vera,
        // olga, admin, robot, bea.
        struct TEndpoint {
            const char* method;
            const char* path;
            int none, viewer, op, admin, robot, bea;
            const char* body = "";
        };
        // bea is a viewer of studio-b alone; olga an operator of studio-a (outputs 1-4).
        const TEndpoint endpoints[] = {
            {"GET", "/api/v1/health", 200, 200, 200, 200, 200, 200},
            {"GET", "/api/v1/hubs", 401, 200, 200, 200, 200, 200},
            {"GET", "/api/v1/hubs/studio-a", 401, 200, 200, 200, 200, 403},
            {"GET", "/api/v1/hubs/studio-b", 401, 200, 403, 200, 200, 200},
            {"GET", "/api/v1/hubs/nope", 401, 404, 404, 404, 404, 404},
            {"POST", "/api/v1/hubs", 401, 405, 405, 405, 405, 405},
            {"GET", "/api/v1/events", 401, 426, 426, 426, 426, 426},
            {"GET", "/api/v1/nothing", 401, 404, 404, 404, 404, 404},
            {"GET", "/nothing.html", 404, 404, 404, 404, 404, 404},
            {"POST", "/index.html", 405, 405, 405, 405, 405, 405},
            // Changes that change nothing (in force already): allowed ones answer 200 at once.
            {"POST", "/api/v1/hubs/studio-a/routes", 401, 403, 200, 200, 403, 403,
             R"({"routes": [{"output": 1, "input": 1}]})"},
            {"POST", "/api/v1/hubs/studio-a/labels", 401, 403, 200, 200, 403, 403,
             R"({"labels": [{"kind": "output", "number": 1, "label": "Output 1"}]})"},
            {"POST", "/api/v1/hubs/studio-a/locks", 401, 403, 200, 200, 403, 403,
             R"({"locks": [{"output": 1, "operation": "unlock"}]})"},
            {"POST", "/api/v1/hubs/studio-a/locks", 401, 403, 403, 200, 403, 403,
             R"({"locks": [{"output": 1, "operation": "force_unlock"}]})"},
            {"GET", "/api/v1/hubs/studio-a/routes", 401, 405, 405, 405, 405, 403},
            {"GET", "/api/v1/hubs/studio-a/salvos", 401, 200, 200, 200, 200, 403},
            {"GET", "/api/v1/hubs/studio-a/salvos/Evening", 401, 200, 200, 200, 200, 403},
            {"POST", "/api/v1/hubs/studio-a/salvos/Evening/take", 401, 403, 403, 200, 403, 403},
            {"POST", "/api/v1/hubs/studio-a/salvos/Morning/take", 401, 403, 404, 404, 403, 403},
            {"GET", "/api/v1/hubs/studio-a/history", 401, 200, 200, 200, 200, 403},
            {"GET", "/api/v1/hubs/studio-a/history?limit=0", 401, 400, 400, 400, 400, 403},
            {"GET", "/api/v1/hubs/studio-b/history", 401, 200, 403, 200, 200, 200},
            // studio-b's link is down: nothing is sent.
            {"POST", "/api/v1/hubs/studio-b/routes", 401, 403, 403, 503, 403, 403,
             R"({"routes": [{"output": 1, "input": 1}]})"},
            {"POST", "/api/v1/hubs/nope/routes", 401, 404, 404, 404, 404, 404,
             R"({"routes": [{"output": 1, "input": 1}]})"},
        };
        // Each endpoint gives six rows, named for example "GET /api/v1/hubs as nobody".
        for (const TEndpoint& e : endpoints) {
            const QList<QPair<QString, int>> callers{{"", e.none},       {"vera", e.viewer}, {"olga", e.op},
                                                     {"admin", e.admin}, {"robot", e.robot}, {"bea", e.bea}};
            for (const auto& caller : callers)
                QTest::addRow("%s %s as %s", e.method, e.path,
                              caller.first.isEmpty() ? "nobody" : qPrintable(caller.first))
                    << QByteArray(e.method) << QString(e.path) << caller.first << caller.second
                    << QByteArray(e.body);
        }
        // The stale caller sends a Bearer token of 64 characters, the length of a real session
        // token, that the server never issued.
        QTest::newRow("a session that is none") << QByteArray("GET") << "/api/v1/hubs"
                                                << "stale" << 401 << QByteArray();
    }
    void endpointsByRole() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, caller);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QList<QPair<QByteArray, QByteArray>> headers;
        // The caller column picks the credential: robot sends the API token, stale a made-up
        // token, a user name that user's session, and an empty caller none at all.
        if (caller == "robot")
            headers.append({"Authorization", "Bearer " + fApiToken});
        else if (caller == "stale")
            headers.append({"Authorization", "Bearer " + QByteArray(64, 'c')});
        else if (!caller.isEmpty())
            headers.append({"Authorization", "Bearer " + fSessions.value(caller)});
        // The status is checked first and shows the body when it differs.
        const TReply reply = Request(fManager, method, Url(path), body, headers);
        QVERIFY2(reply.status == status, reply.body.constData());
        // Every answer: JSON, the security headers, and an error in words when refused.
        QCOMPARE(reply.headers.value("content-type"), "application/json");
        QCOMPARE(reply.headers.value("content-security-policy"), kCsp);
        QCOMPARE(reply.headers.value("x-content-type-options"), "nosniff");
        // A refusal must carry a non-empty "error" text; an accepted answer must carry no "error"
        // field.
        if (status >= 400)
            QVERIFY2(!reply.Error().isEmpty(), reply.body.constData());
        else
            QVERIFY(!reply.Json().contains("error"));
    }

    // The web panel's files, to anybody (the login page is one of them), with the security headers.
    void webPanel_data() {
        // Each row names a file, its exact Content-Type and a piece of text the file must contain.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("contains");
        QTest::newRow("the page") << "/" << QByteArray("text/html; charset=utf-8") << QByteArray("<canvas");
        QTest::newRow("a module") << "/app.js" << QByteArray("text/javascript; charset=utf-8")
                                  << QByteArray("import");
        QTest::newRow("the style") << "/style.css" << QByteArray("text/css; charset=utf-8")
                                   << QByteArray("--routed");
    }
    void webPanel() {
        QFETCH(QString, path);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, contains);
        // No credentials are sent, since the page must reach a browser that has not yet logged in.
        const TReply reply = Request(fManager, "GET", Url(path));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.headers.value("content-type"), contentType);
        QCOMPARE(reply.headers.value("content-security-policy"), kCsp);
        QCOMPARE(reply.headers.value("x-content-type-options"), "nosniff");
        QVERIFY(reply.body.contains(contains));
    }

    void hubsShowWhatEachMaySee() {
        // Names of the hubs a user's session lists, in the order the server gives them.
        const auto names = [&](const QString& user) {
            QStringList hubs;
            const TReply reply = Request(fManager, "GET", Url("/api/v1/hubs"), {},
                                         {{"Authorization", "Bearer " + fSessions[user]}});
            for (const QJsonValue& hub : reply.Json().value("hubs").toArray())
                hubs.append(hub.toObject().value("name").toString());
            return hubs;
        };
        // studio-a before studio-b, the order of the configuration.
        QCOMPARE(names("vera"), (QStringList{"studio-a", "studio-b"}));
        QCOMPARE(names("bea"), QStringList{"studio-b"});
        // The API token as a viewer of all hubs sees both, studio-a at index 0 and studio-b at
        // index 1.
        const TReply reply =
            Request(fManager, "GET", Url("/api/v1/hubs"), {}, {{"Authorization", "Bearer " + fApiToken}});
        const QJsonObject a = reply.Json().value("hubs").toArray().at(0).toObject();
        QCOMPARE(a.value("connected").toBool(), true);
        QVERIFY2(a.value("state").toString().startsWith("Connected to"),
                 qPrintable(a.value("state").toString()));
        QCOMPARE(a.value("id").toString(), "5D3A91C07E2B");
        // The simulator's first level is video with 12 inputs and 12 outputs.
        QCOMPARE(a.value("levels").toArray().at(0).toObject(),
                 (QJsonObject{{"level", "video"}, {"inputs", 12}, {"outputs", 12}}));
        const QJsonObject b = reply.Json().value("hubs").toArray().at(1).toObject();
        // studio-b's address has no listener, so it is listed but not connected.
        QCOMPARE(b.value("connected").toBool(), false);
    }

    // GET /api/v1/hubs/NAME is what quarvel-cli dump --json prints for the same hub.
    void hubStateIsTheDump() {
        QProcess cli;
        // The command-line client reads the simulator directly, so the server's state is checked
        // against an independent reader.
        cli.start(QStringLiteral(QUARVEL_CLI_PATH), {"--hub", fSim.Address(), "--json", "dump"});
        QVERIFY(cli.waitForFinished(RunMs));
        QCOMPARE(cli.exitCode(), 0);
        const QJsonObject dump = QJsonDocument::fromJson(cli.readAllStandardOutput()).object();
        const QJsonObject state = Request(fManager, "GET", Url("/api/v1/hubs/studio-a"), {},
                                          {{"Authorization", "Bearer " + fApiToken}})
                                      .Json();
        QVERIFY(!dump.isEmpty());
        // The whole objects must match, so any field the server adds, drops or renames in a hub's
        // state breaks this check.
        QCOMPARE(state, dump);
    }

    void loginAndLogout() {
        // A fresh session for lou; logging it out leaves fSessions["lou"] alive for later slots.
        const TReply login =
            Request(fManager, "POST", Url("/api/v1/login"), LoginBody("lou", "lou-password"));
        QCOMPARE(login.status, 200);
        const QByteArray token = login.Json().value("token").toString().toLatin1();
        QCOMPARE(token.size(), 64); // 256 bits, as hex
        QCOMPARE(login.Json().value("role").toString(), "operator");
        const QByteArray cookie = login.headers.value("set-cookie");
        // The cookie's value must be the same token the body returns, so cookie and Bearer name
        // one session.
        QVERIFY2(cookie.startsWith("quarvel_session=" + token + ";"), cookie.constData());
        QVERIFY(cookie.contains("HttpOnly"));
        QVERIFY(cookie.contains("SameSite=Strict"));
        QVERIFY(!cookie.contains("Secure")); // plain HTTP
        QCOMPARE(login.headers.value("content-security-policy"), kCsp);

        // Sent by hand, as a browser would send it back.
        const QByteArray cookieHeader = "quarvel_session=" + token;
        TEvents events;
        // An event stream opened with the cookie alone, no Origin; the logout below must end it.
        events.Open(WsUrl(fServer.Url(), "/api/v1/events"), {{"Cookie", cookieHeader}});
        QVERIFY(WaitFor([&] { return !events.messages.isEmpty(); }));
        // The same session answers both through the cookie and as a Bearer token.
        QCOMPARE(Request(fManager, "GET", Url("/api/v1/hubs"), {}, {{"Cookie", cookieHeader}}).status, 200);
        QCOMPARE(
            Request(fManager, "GET", Url("/api/v1/hubs"), {}, {{"Authorization", "Bearer " + token}}).status,
            200);
        // A GET to logout is refused with 405 and leaves the session valid, as the next POST
        // shows.
        QCOMPARE(Request(fManager, "GET", Url("/api/v1/logout"), {}, {{"Cookie", cookieHeader}}).status, 405);
        const TReply logout =
            Request(fManager, "POST", Url("/api/v1/logout"), {}, {{"Cookie", cookieHeader}});
        QCOMPARE(logout.status, 200);
        // Max-Age=0 makes a browser drop the cookie.
        QVERIFY(logout.headers.value("set-cookie").contains("Max-Age=0"));
        QCOMPARE(Request(fManager, "GET", Url("/api/v1/hubs"), {}, {{"Cookie", cookieHeader}}).status, 401);
        // The session's event stream ends with it.
        QVERIFY(WaitFor([&] { return events.closed; }));
        // The close reason starts with the status the stream ended for, here 401.
        QVERIFY2(events.socket.closeReason().startsWith("401"), qPrintable(events.socket.closeReason()));
        QCOMPARE(
            Request(fManager, "GET", Url("/api/v1/hubs"), {}, {{"Authorization", "Bearer " + token}}).status,
            401);
        // An API token has no session to end.
        QCOMPARE(
            Request(fManager, "POST", Url("/api/v1/logout"), {}, {{"Authorization", "Bearer " + fApiToken}})
                .status,
            400);
    }

    void originCheck_data() {
        // Each row sends vera's session as a cookie or as a Bearer token, with the given Origin.
        QTest::addColumn<QString>("credential"); // "cookie", "bearer"
        QTest::addColumn<QByteArray>("origin");
        QTest::addColumn<int>("status");
        QTest::newRow("cookie, no origin") << "cookie" << QByteArray() << 200;
        // "own" is replaced in originCheck by the server's own origin, which is known only once
        // its port is.
        QTest::newRow("cookie, own origin") << "cookie" << QByteArray("own") << 200;
        QTest::newRow("cookie, other site") << "cookie" << QByteArray("http://evil.example") << 403;
        // The same host on another port is another origin and is refused.
        QTest::newRow("cookie, other port") << "cookie" << QByteArray("http://127.0.0.1:1") << 403;
        QTest::newRow("cookie, null origin") << "cookie" << QByteArray("null") << 403;
        // A Bearer token is not sent by a browser on its own, so the Origin is not looked at.
        QTest::newRow("bearer, other site") << "bearer" << QByteArray("http://evil.example") << 200;
    }
    void originCheck() {
        QFETCH(QString, credential);
        QFETCH(QByteArray, origin);
        QFETCH(int, status);
        QList<QPair<QByteArray, QByteArray>> headers;
        // The same session token either way; only the way it is carried differs.
        if (credential == "cookie")
            headers.append({"Cookie", "quarvel_session=" + fSessions["vera"]});
        else
            headers.append({"Authorization", "Bearer " + fSessions["vera"]});
        if (origin == "own")
            origin = QStringLiteral("http://127.0.0.1:%1").arg(fServer.Port()).toLatin1();
        // An empty origin sends no Origin header at all.
        if (!origin.isEmpty())
            headers.append({"Origin", origin});
        const TReply reply = Request(fManager, "GET", Url("/api/v1/hubs"), {}, headers);
        QCOMPARE(reply.status, status);
        if (status == 403)
            QVERIFY2(reply.Error().contains("another site"), reply.body.constData());
        // A login from another site is refused before the password is looked at.
        if (credential == "cookie" && status == 403) {
            // A login with that Origin and no cookie; it must get neither a session nor a cookie.
            const TReply login = Request(fManager, "POST", Url("/api/v1/login"),
                                         LoginBody("vera", "vera-password"), {{"Origin", origin}});
            QCOMPARE(login.status, 403);
            QVERIFY(login.headers.value("set-cookie").isEmpty());
        }
    }

    void badBodies_data() {
        // Each row is a login body, the expected status and a piece of the error text.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // The limit is 64 KiB: 65537 bytes is one byte over and refused with 413, while the row of
        // exactly 65536 bytes passes the size check and fails as "not JSON" with 400.
        QTest::newRow("over 64 KiB") << QByteArray(64 * 1024 + 1, ' ') << 413 << "64 KiB";
        QTest::newRow("far over 64 KiB") << QByteArray(1024 * 1024, 'x') << 413 << "64 KiB";
        QTest::newRow("64 KiB of nothing valid") << QByteArray(64 * 1024, ' ') << 400 << "not JSON";
        QTest::newRow("malformed JSON") << QByteArray("{\"user\": \"vera\", ") << 400 << "not JSON";
        // Valid JSON that is not an object.
        QTest::newRow("not an object") << QByteArray("[1,2]") << 400 << "object";
        // Valid object whose user and password are not texts.
        QTest::newRow("wrong types") << QByteArray("{\"user\": [\"vera\"], \"password\": 5}") << 400
                                     << "texts";
    }
    void badBodies() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        // No credentials are needed, since the login endpoint reads any body sent to it.
        const TReply reply = Request(fManager, "POST", Url("/api/v1/login"), body);
        QCOMPARE(reply.status, status);
        QVERIFY2(reply.Error().contains(error), reply.body.constData());
        QCOMPARE(reply.headers.value("content-security-policy"), kCsp);
        QCOMPARE(reply.headers.value("x-content-type-options"), "nosniff");
    }

    // The guard answers from the head alone: the body announced is never sent, and a head too
    // large is refused before it ends.
    void refusedFromTheHead_data() {
        // Each row is a raw request head, sent as is, and the status the server must answer with.
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("status");
        // 10485760 bytes is 10 MiB announced; the body never follows, so an answer at all shows
        // the head alone was judged.
        QTest::newRow("10 MiB announced") << QByteArray("POST /api/v1/login HTTP/1.1\r\nHost: x\r\n"
                                                        "Content-Length: 10485760\r\n\r\n")
                                          << 413;
        // The same head with bare line feeds must meet the same limit.
        QTest::newRow("10 MiB announced, bare line feeds")
            << QByteArray("POST /api/v1/login HTTP/1.1\nHost: x\n"
                          "Content-Length: 10485760\n\n")
            << 413;
        // Chunked bodies are refused with 411 (length required).
        QTest::newRow("chunked") << QByteArray("POST /api/v1/login HTTP/1.1\r\nHost: x\r\n"
                                               "Transfer-Encoding: chunked\r\n\r\n")
                                 << 411;
        // Two Content-Length headers are refused as a malformed head.
        QTest::newRow("two lengths") << QByteArray("POST /api/v1/login HTTP/1.1\r\nHost: x\r\n"
                                                   "Content-Length: 2\r\nContent-Length: 3\r\n\r\n")
                                     << 400;
        // 17 × 1024 = 17408 bytes of one header and no blank line, so the head never ends; the
        // answer must come once 16 KiB is passed.
        QTest::newRow("head over 16 KiB")
            << "GET /api/v1/health HTTP/1.1\r\nX-Pad: " + QByteArray(17 * 1024, 'a') << 431;
    }
    // A raw socket sends heads no HTTP client would build.
    void refusedFromTheHead() {
        QFETCH(QByteArray, head);
        QFETCH(int, status);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, fServer.Port());
        QVERIFY(socket.waitForConnected(ReplyMs));
        socket.write(head);
        QByteArray answer;
        const QDeadlineTimer deadline(ReplyMs);
        // Reads until the answer's head is complete or ReplyMs passes.
        while (!answer.contains("\r\n\r\n") && !deadline.hasExpired())
            if (socket.waitForReadyRead(100))
                answer += socket.readAll();
        QVERIFY2(answer.startsWith("HTTP/1.1 " + QByteArray::number(status)), answer.left(200).constData());
        // The raw answer carries the header names in the case the server writes them.
        QVERIFY(answer.contains("Content-Security-Policy: " + kCsp));
        // The connection is closed after the answer.
        QVERIFY(WaitFor(
            [&] {
                return socket.state() == QAbstractSocket::UnconnectedState ||
                       (!socket.waitForReadyRead(50) && socket.state() == QAbstractSocket::UnconnectedState);
            },
            5000));
        // The server still serves others.
        QCOMPARE(Request(fManager, "GET", Url("/api/v1/health")).status, 200);
    }

    // One connection, request after request: the guard follows each head and body, so a body that
    // looks like a head changes nothing and a bare-LF client is served too.
    void keepAlive() {
        // One raw connection carries all four exchanges.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, fServer.Port());
        QVERIFY(socket.waitForConnected(ReplyMs));
        // A request head announcing 99999999 bytes, sent as the body of a login POST with exactly
        // its own length; a server that lost track of where that body ends would read it as the
        // next request.
        const QByteArray sneaky = "GET /x HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n";
        const QList<QPair<QByteArray, QByteArray>> exchanges{
            {"POST /api/v1/login HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                 QByteArray::number(sneaky.size()) + "\r\n\r\n" + sneaky,
             "HTTP/1.1 400"},
            {"GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200"},
            {"GET /api/v1/health HTTP/1.1\nHost: x\n\n", "HTTP/1.1 200"},
            {"GET /api/v1/hubs HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 401"},
        };
        // Each answer is read until its JSON body's closing brace before the next request is
        // written.
        for (const auto& exchange : exchanges) {
            socket.write(exchange.first);
            QByteArray answer;
            const QDeadlineTimer deadline(ReplyMs);
            while (!answer.contains("}") && !deadline.hasExpired())
                if (socket.waitForReadyRead(100))
                    answer += socket.readAll();
            QVERIFY2(answer.startsWith(exchange.second), answer.left(200).constData());
        }
        // The 400 and 401 answers left the connection open.
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    }

    void events() {
        TEvents vera;
        // vera with a Bearer token, bea with a cookie and no Origin.
        vera.Open(WsUrl(fServer.Url(), "/api/v1/events"), {{"Authorization", "Bearer " + fSessions["vera"]}});
        TEvents bea;
        bea.Open(WsUrl(fServer.Url(), "/api/v1/events"), {{"Cookie", "quarvel_session=" + fSessions["bea"]}});
        // A browser's request: the cookie, with the server's own origin.
        TEvents browser(QStringLiteral("http://127.0.0.1:%1").arg(fServer.Port()));
        browser.Open(WsUrl(fServer.Url(), "/api/v1/events"),
                     {{"Cookie", "quarvel_session=" + fSessions["admin"]}});
        QVERIFY(WaitFor([&] {
            return !vera.messages.isEmpty() && !bea.messages.isEmpty() && !browser.messages.isEmpty();
        }));
        // The admin's cookie with the server's own origin is accepted as a browser's.
        QCOMPARE(browser.messages.first().value("user").toString(), "admin");
        // The first message on a stream is the welcome, naming the user and the hubs it may see.
        QCOMPARE(vera.messages.first(),
                 (QJsonObject{
                     {"type", "welcome"}, {"user", "vera"}, {"hubs", QJsonArray{"studio-a", "studio-b"}}}));
        QCOMPARE(bea.messages.first().value("hubs").toArray(), QJsonArray{"studio-b"});

        // Another client of the hub routes input 6 to output 3: the hub reports it to the server.
        QTcpSocket other;
        // A second connection straight to the simulator, not through the server.
        other.connectToHost(QHostAddress::LocalHost, fSim.Port());
        QVERIFY(other.waitForConnected(ReplyMs));
        // Numbers on this line are counted from 0: "2 5" sets output 3 to input 6.
        other.write("VIDEO OUTPUT ROUTING:\n2 5\n\n");
        QVERIFY(WaitFor([&] { return !vera.Changes().isEmpty(); }));
        const QJsonObject message = vera.Changes().first();
        QCOMPARE(message.value("hub").toString(), "studio-a");
        // Each changes message carries a sequence number.
        QVERIFY(message.value("seq").toInteger() >= 1);
        const QJsonObject change = message.value("changes").toArray().first().toObject();
        QCOMPARE(change.value("change").toString(), "route");
        QCOMPARE(change.value("port").toObject().value("number").toInt(), 3);
        QCOMPARE(change.value("after").toObject().value("number").toInt(), 6);
        // Output 3 was on input 3 before; the block at the end of this test puts it back.
        QCOMPARE(change.value("before").toObject().value("number").toInt(), 3);
        // Gives a wrongly sent message time to reach bea before checking she had none.
        QTest::qWait(300);
        QVERIFY(bea.Changes().isEmpty()); // studio-b only
        // Puts output 3 back on input 3; that change must carry the next sequence number, one more
        // than the first.
        other.write("VIDEO OUTPUT ROUTING:\n2 2\n\n");
        QVERIFY(WaitFor([&] { return vera.Changes().size() >= 2; }));
        QCOMPARE(vera.Changes().at(1).value("seq").toInteger(), message.value("seq").toInteger() + 1);
        // The socket is closed when the test ends, so this lets its last write leave first.
        other.waitForBytesWritten(1000);
    }

    void eventsRefused_data() {
        // Each row is a path, a cookie (a user of fSessions or literal bytes), an Origin and the
        // status the close reason must start with.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("cookie");
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no credentials") << "/api/v1/events" << QByteArray() << QString() << "401";
        // 64 characters, the length of a session token, but never issued.
        QTest::newRow("a session that is none")
            << "/api/v1/events" << QByteArray(64, 'd') << QString() << "401";
        // "vera" is looked up in fSessions, so this is a real session carried from another site.
        QTest::newRow("cookie from another site")
            << "/api/v1/events" << QByteArray("vera") << QString("http://evil.example") << "403";
        // A WebSocket handshake on a path that has no event stream.
        QTest::newRow("another path") << "/api/v1/hubs" << QByteArray("vera") << QString() << "404";
    }
    void eventsRefused() {
        QFETCH(QString, path);
        QFETCH(QByteArray, cookie);
        QFETCH(QString, origin);
        QFETCH(QString, reason);
        TEvents client(origin);
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!cookie.isEmpty())
            headers.append({"Cookie", "quarvel_session=" + fSessions.value(cookie, cookie)});
        client.Open(WsUrl(fServer.Url(), path), headers);
        QVERIFY(WaitFor([&] { return client.closed; }));
        QVERIFY(client.messages.isEmpty()); // nothing is sent before the caller is checked
        // A refused stream is closed with code "policy violated" and the HTTP status at the start
        // of its reason.
        QCOMPARE(client.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
        QVERIFY2(client.socket.closeReason().startsWith(reason), qPrintable(client.socket.closeReason()));
    }

    // A client that reads nothing while the hub churns: once more than 1 MiB waits for it, the
    // server cuts it off and says so in its log; the others go on.
    void slowEventClientIsClosed() {
        // A simulator of its own with 288 outputs and 288 inputs, so the shared hub's state is not
        // disturbed.
        THubSimProcess churn;
        QVERIFY2(churn.Start({"--churn", "10000", "--outputs", "288", "--inputs", "288"}),
                 qPrintable(churn.Error()));
        // Names the shared users.ini, so the API token made in initTestCase works on this server
        // too.
        const QString config = fDir.filePath("churn.ini");
        WriteFile(config,
                  QStringLiteral("[server]\nlisten=127.0.0.1:0\nusers=users.ini\n[hub/churn]\naddress=%1\n")
                      .arg(churn.Address())
                      .toUtf8());
        TServerProcess server;
        QVERIFY2(server.Start(config), server.Log().constData());
        QTcpSocket slow;
        // Small read and receive buffers, so the client takes in little and the server's unsent
        // data grows.
        slow.setReadBufferSize(4096);
        slow.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        slow.connectToHost(QHostAddress::LocalHost, server.Port());
        QVERIFY(slow.waitForConnected(ReplyMs));
        // A WebSocket handshake written by hand; nothing ever reads the frames, which QWebSocket
        // would do.
        slow.write(
            "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
            "Authorization: Bearer " +
            fApiToken + "\r\n\r\n");
        QVERIFY(slow.waitForBytesWritten(ReplyMs));
        // Up to 30 s for the backlog to pass 1 MiB and the server to report cutting the client
        // off.
        QVERIFY2(server.WaitForLog("more than 1 MiB waited", 30000), server.Log().constData());
        // The same server still answers others after the cut.
        QCOMPARE(Request(fManager, "GET", server.Url() + "/api/v1/health").status, 200);
        QCOMPARE(server.Stop(), 0);
    }

    void loginThrottle() {
        // A server of its own: the throttle refuses this address for a minute.
        TServerProcess server;
        QVERIFY2(server.Start(fConfig), server.Log().constData());
        const QString url = server.Url() + "/api/v1/login";
        // Five wrong passwords in a row, all from 127.0.0.1.
        for (int k = 1; k <= 5; ++k) {
            const TReply reply =
                Request(fManager, "POST", url, LoginBody("vera", QStringLiteral("guess-%1").arg(k)));
            QCOMPARE(reply.status, 401);
            // The same text for every wrong password, whatever was guessed.
            QCOMPARE(reply.Error(), "Wrong user name or password");
        }
        // The sixth try, with the right password, is still refused: the throttle goes by the
        // address, not by the password.
        const TReply refused = Request(fManager, "POST", url, LoginBody("vera", "vera-password"));
        QCOMPARE(refused.status, 429);
        // Retry-After gives the minute of the refusal in seconds.
        QCOMPARE(refused.headers.value("retry-after"), "60");
        QVERIFY(refused.Error().contains("127.0.0.1"));
        QCOMPARE(refused.headers.value("content-security-policy"), kCsp);
        // Other requests go on; the log names the address and never a password.
        QCOMPARE(Request(fManager, "GET", server.Url() + "/api/v1/health").status, 200);
        QVERIFY(server.WaitForLog("Failed login for \"vera\" from 127.0.0.1"));
        QVERIFY(server.WaitForLog("refused for a minute"));
        // The wrong passwords and the right one must appear nowhere in the log.
        QVERIFY(!server.Log().contains("guess-"));
        QVERIFY(!server.Log().contains("vera-password"));
        QCOMPARE(server.Stop(), 0);
        QVERIFY(server.Log().contains("Stopped"));
    }

    void tls() {
        QProcess openssl;
        openssl.setWorkingDirectory(fDir.path());
        openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "tls.key",
                                  "-out", "tls.crt", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                                  "subjectAltName=IP:127.0.0.1"});
        if (!openssl.waitForStarted(RunMs))
            QFAIL("openssl cannot be started (bash scripts/setup.sh installs it)");
        QVERIFY(openssl.waitForFinished(RunMs));
        QCOMPARE(openssl.exitCode(), 0);
        // tls_certificate and tls_key name files in fDir beside this configuration.
        const QString config = fDir.filePath("tls.ini");
        WriteFile(
            config,
            QStringLiteral(
                "[server]\nlisten=127.0.0.1:0\nusers=users.ini\ntls_certificate=tls.crt\ntls_key=tls.key\n"
                "[hub/studio-a]\naddress=%1\n")
                .arg(fSim.Address())
                .toUtf8());
        TServerProcess server;
        QVERIFY2(server.Start(config), server.Log().constData());
        // With TLS the first line is an https URL.
        QVERIFY(server.Url().startsWith("https://127.0.0.1:"));

        // The made certificate is the client's only added CA, so the handshake verifies against
        // it.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(QSslCertificate::fromPath(fDir.filePath("tls.crt")));
        // A manager of its own for the TLS server.
        QNetworkAccessManager manager;
        QCOMPARE(Request(manager, "GET", server.Url() + "/api/v1/health", {}, {}, &ssl).status, 200);
        const TReply login = Request(manager, "POST", server.Url() + "/api/v1/login",
                                     LoginBody("vera", "vera-password"), {}, &ssl);
        QCOMPARE(login.status, 200);
        // Under TLS the session cookie is marked Secure.
        QVERIFY2(login.headers.value("set-cookie").contains("; Secure"),
                 login.headers.value("set-cookie").constData());
        const QByteArray token = login.Json().value("token").toString().toLatin1();
        // The Origin of a cookie request under TLS is https://.
        const QByteArray own = QStringLiteral("https://127.0.0.1:%1").arg(server.Port()).toLatin1();
        QCOMPARE(Request(manager, "GET", server.Url() + "/api/v1/hubs", {},
                         {{"Cookie", "quarvel_session=" + token}, {"Origin", own}}, &ssl)
                     .status,
                 200);
        QCOMPARE(
            Request(manager, "GET", server.Url() + "/api/v1/hubs", {},
                    {{"Cookie", "quarvel_session=" + token}, {"Origin", "http://127.0.0.1:" + own.mid(18)}},
                    &ssl)
                .status,
            403);
        // The events over TLS.
        TEvents events;
        // The TLS configuration must be set before the socket opens.
        events.socket.setSslConfiguration(ssl);
        events.Open(WsUrl(server.Url(), "/api/v1/events"), {{"Authorization", "Bearer " + token}});
        QVERIFY(WaitFor([&] { return !events.messages.isEmpty(); }));
        QCOMPARE(events.messages.first().value("user").toString(), "vera");
        // An answer that waits for the hub, over TLS.
        const QByteArray lou = Request(manager, "POST", server.Url() + "/api/v1/login",
                                       LoginBody("lou", "lou-password"), {}, &ssl)
                                   .Json()
                                   .value("token")
                                   .toString()
                                   .toLatin1();
        TReply routed;
        // This server's link to the hub may not be up yet; a 503 is retried until the hub answers.
        QVERIFY(WaitFor([&] {
            routed = Request(manager, "POST", server.Url() + "/api/v1/hubs/studio-a/routes",
                             R"({"routes": [{"output": 11, "input": 1}]})",
                             {{"Authorization", "Bearer " + lou}}, &ssl);
            // Ends the waiting on the first answer that is not 503, which must then be 200.
            return routed.status != 503;
        }));
        QVERIFY2(routed.status == 200, routed.body.constData());
        QCOMPARE(routed.Json().value("routes").toArray().at(0).toObject().value("outcome").toString(),
                 "confirmed");
        QCOMPARE(routed.headers.value("content-security-policy"), kCsp);
        // Plain HTTP to the TLS port gets no HTTP answer.
        QCOMPARE(
            Request(manager, "GET", QStringLiteral("http://127.0.0.1:%1/api/v1/health").arg(server.Port()))
                .status,
            0);
        QCOMPARE(server.Stop(), 0);
    }

    void check_data() {
        // Each row is a configuration, the exit code of --check and pieces of text its output must
        // contain.
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("said");
        QTest::newRow("valid") << QByteArray(
                                      "[server]\nlisten=127.0.0.1:8080\n[hub/a]\naddress=10.0.0.5:9990\n")
                               << 0 << QStringList{"valid", "1 hub"};
        // A non-loopback listen address without TLS is refused unless allow_plain_http is set.
        QTest::newRow("beyond loopback without TLS")
            << QByteArray("[server]\nlisten=0.0.0.0:8080\n") << 2 << QStringList{"allow_plain_http"};
        QTest::newRow("every problem")
            << QByteArray("[server]\nlisten=10.0.0.1:80\ntls_key=k.pem\n[hub/x]\n") << 2
            << QStringList{"allow_plain_http", "tls_certificate and tls_key", "[hub/x]: address is missing"};
    }
    void check() {
        QFETCH(QByteArray, ini);
        QFETCH(int, code);
        QFETCH(QStringList, said);
        const QString file = fDir.filePath("check.ini");
        WriteFile(file, ini);
        const TRun run = RunServer({"--config", file, "--check"});
        QCOMPARE(run.code, code);
        // The phrases may appear on either standard output or standard error.
        for (const QString& part : said)
            QVERIFY2((run.out + run.err).contains(part), qPrintable(run.out + run.err));
        // Refused at start the same way.
        if (code != 0) {
            const TRun start = RunServer({"--config", file});
            QCOMPARE(start.code, 2);
            // On start the first expected phrase must be on standard error.
            QVERIFY(start.err.contains(said.first()));
        }
    }

    void commandLine() {
        // The help must name each option and SIGTERM.
        const TRun help = RunServer({"--help"});
        QCOMPARE(help.code, 0);
        for (const char* option : {"--config", "--check", "--add-user", "--remove-user", "--add-token",
                                   "--role", "--hubs", "--outputs", "SIGTERM"})
            QVERIFY2(help.out.contains(QLatin1String(option)), option);
        // No arguments at all exits with 2.
        QCOMPARE(RunServer({}).code, 2);
        // --check together with --add-user is refused.
        QCOMPARE(RunServer({"--config", fConfig, "--check", "--add-user", "x"}).code, 2);
        // --role without a command to go with it is refused.
        QCOMPARE(RunServer({"--config", fConfig, "--role", "viewer"}).code, 2);

        // A configuration and users file of their own, so the shared users.ini is not touched.
        const QString config = fDir.filePath("users-cmd.ini");
        WriteFile(config, "[server]\nusers=cmd-users.ini\n[hub/a]\naddress=10.0.0.5\n");
        const QString users = fDir.filePath("cmd-users.ini");
        // No password on standard input: refused, and no users file is created.
        const TRun noPassword = RunServer({"--config", config, "--add-user", "ann", "--role", "viewer"});
        QCOMPARE(noPassword.code, 2);
        QVERIFY(!QFile::exists(users));
        // Outputs 1-99999 and a hub b that the configuration lacks: both are named in the refusal.
        const TRun badRange = RunServer({"--config", config, "--add-user", "ann", "--role", "operator",
                                         "--outputs", "1-99999", "--hubs", "a,b"},
                                        "pw\n");
        QCOMPARE(badRange.code, 2);
        QVERIFY(badRange.err.contains("--outputs"));
        QVERIFY(badRange.err.contains("\"b\""));
        // A valid range and hub; the password line ends in CR LF.
        const TRun added = RunServer({"--config", config, "--add-user", "ann", "--role", "operator",
                                      "--outputs", "1-16,33", "--hubs", "a"},
                                     "a secret\r\n");
        QCOMPARE(added.code, 0);
        // The users file may be read and written by its owner and by nobody else.
        const QFileDevice::Permissions mode = QFile::permissions(users);
        QVERIFY(mode.testFlag(QFileDevice::ReadOwner) && mode.testFlag(QFileDevice::WriteOwner));
        QVERIFY(!(mode & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                          QFileDevice::WriteOther)));
        QFile file(users);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // The password is kept only as an Argon2id hash, never as the text given.
        QVERIFY(text.contains("[user/ann]") && text.contains("$argon2id$") && !text.contains("a secret"));
        // With the file at owner-only access --check gives no warning.
        QVERIFY(!RunServer({"--config", config, "--check"}).err.contains("Warning"));
        // Lets others read the file; --check still succeeds but warns.
        QVERIFY(QFile::setPermissions(users, mode | QFileDevice::ReadOther));
        const TRun readable = RunServer({"--config", config, "--check"});
        QCOMPARE(readable.code, 0);
        QVERIFY2(readable.err.contains("others may read the users file"), qPrintable(readable.err));
        // Removing a user that does not exist fails with 2.
        QCOMPARE(RunServer({"--config", config, "--remove-user", "nobody"}).code, 2);
        QCOMPARE(RunServer({"--config", config, "--remove-user", "ann"}).code, 0);
        QVERIFY(!(QFile::permissions(users) & QFileDevice::ReadOther)); // written anew, 0600
        QCOMPARE(RunServer({"--config", config, "--remove-token", "nobody"}).code, 2);
    }

    QList<QPair<QByteArray, QByteArray>> As(const QString& user) {
        // A Bearer header with the user's session, for Request and for TEvents::Open.
        return {{"Authorization", "Bearer " + fSessions.value(user)}};
    }
    QByteArray AuditLog() {
        QFile file(fDir.filePath("audit.log"));
        // Empty when the audit log does not exist yet.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The route of an output (counted from 1) as the server's state says.
    int RouteOf(int output) {
        const QJsonArray outputs = Request(fManager, "GET", Url("/api/v1/hubs/studio-a"), {}, As("admin"))
                                       .Json()
                                       .value("outputs")
                                       .toArray();
        // outputs is indexed from 0, so output 1 is at index 0.
        return outputs.at(output - 1).toObject().value("route").toObject().value("number").toInt();
    }

    // A route through the API: answered with each route's outcome once the hub reported it; the
    // history, the events and the audit log name the user and how it came.
    // Monitoring outputs and serial ports through the same endpoints: routed, linked, unlinked,
    // renamed and locked, each confirmed by the hub, and the history names the user.
    void otherLevelsThroughTheApi() {
        // Sends one change as lou and prints the body of any answer other than 200, so a failing
        // check has the server's reason in the output.
        const auto post = [&](const char* what, const QByteArray& body) {
            const TReply reply = Request(
                fManager, "POST", Url(QStringLiteral("/api/v1/hubs/studio-a/") + what), body, As("lou"));
            if (reply.status != 200)
                qWarning() << reply.body;
            return reply;
        };
        // A route on the monitoring level; the answer repeats the level with the output, input and
        // outcome.
        TReply reply = post("routes", R"({"level": "monitoring", "routes": [{"output": 2, "input": 9}]})");
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.Json().value("routes").toArray(),
                 (QJsonArray{QJsonObject{
                     {"level", "monitoring"}, {"output", 2}, {"input", 9}, {"outcome", "confirmed"}}}));

        // Serial port 1 linked with serial port 3.
        reply = post("routes", R"({"level": "serial", "routes": [{"output": 1, "input": 3}]})");
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.Json().value("routes").toArray().at(0).toObject().value("outcome").toString(),
                 "confirmed");
        // An input of null unlinks serial port 3.
        reply = post("routes", R"({"level": "serial", "routes": [{"output": 3, "input": null}]})");
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.Json().value("routes").toArray().at(0).toObject().value("outcome").toString(),
                 "confirmed");

        // A label on a serial port.
        reply = post("labels",
                     R"({"level": "serial", "labels": [{"kind": "output", "number": 1, "label": "VTR 1"}]})");
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.Json().value("labels").toArray().at(0).toObject().value("outcome").toString(),
                 "confirmed");
        reply = post("locks", R"({"level": "monitoring", "locks": [{"output": 2, "operation": "lock"}]})");
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.Json().value("locks").toArray().at(0).toObject().value("outcome").toString(),
                 "confirmed");
        // Unlocking leaves monitoring output 2 free for later tests.
        reply = post("locks", R"({"level": "monitoring", "locks": [{"output": 2, "operation": "unlock"}]})");
        QCOMPARE(reply.status, 200);

        // Read as vera, a viewer, which the history allows.
        const QJsonArray history =
            Request(fManager, "GET", Url("/api/v1/hubs/studio-a/history?limit=20"), {}, As("vera"))
                .Json()
                .value("changes")
                .toArray();
        QStringList rows;
        // Each history row shortened to port, change and origin, for example "Serial port 1 Route
        // lou (api)".
        for (const QJsonValue& row : history)
            rows << row.toObject().value("port").toString() + u' ' +
                        row.toObject().value("change").toString() + u' ' +
                        row.toObject().value("origin").toString();
        QVERIFY2(rows.contains("Monitoring output 2 Route lou (api)"), qPrintable(rows.join(u'|')));
        QVERIFY2(rows.contains("Serial port 1 Route lou (api)"), qPrintable(rows.join(u'|')));
        QVERIFY2(rows.contains("Serial port 1 Label lou (api)"), qPrintable(rows.join(u'|')));
        QVERIFY2(rows.contains("Monitoring output 2 Lock lou (api)"), qPrintable(rows.join(u'|')));
    }

    // Each user undoes their own route changes: another user's are not touched, a change somebody
    // made since is left as it is and named, and a viewer may not undo.
    // The server backs up each hub it holds: a snapshot of studio-a once its state is in, in the
    // data folder's backups, named by the hub's Unique ID.
    void hubsAreBackedUp() {
        // Backups are looked for under XDG_DATA_HOME, in a folder named by the hub's ID.
        const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + "/quarvel-server/backups/5D3A91C07E2B";
        QVERIFY2(!qEnvironmentVariable("XDG_DATA_HOME").isEmpty(),
                 "the tests run with a data folder of their own");
        // Waits until at least one snapshot file is there.
        QVERIFY2(WaitFor([&] { return !QDir(folder).entryList({"*.hubsnap"}, QDir::Files).isEmpty(); }),
                 qPrintable(folder));
        const QString file = folder + u'/' + QDir(folder).entryList({"*.hubsnap"}, QDir::Files).first();
        // The snapshot is read back with the same reader the control code uses, and names the hub.
        QCOMPARE(ReadSnapshotFile(file).snapshot.ID(), QStringLiteral("5D3A91C07E2B"));
    }

    void undoIsPerUser() {
        // Sends one change to studio-a as the given user.
        const auto post = [&](const char* who, const char* what, const QByteArray& body) {
            return Request(fManager, "POST", Url(QStringLiteral("/api/v1/hubs/studio-a/") + what), body,
                           As(who));
        };
        const int before3 = RouteOf(3);
        // Any input other than the current one: 5, or 6 when output 3 is already on 5.
        const int other = before3 == 5 ? 6 : 5;
        QCOMPARE(post("lou", "routes",
                      QStringLiteral(R"({"routes": [{"output": 3, "input": %1}]})").arg(other).toUtf8())
                     .status,
                 200);
        // admin's change on output 4 is in lou's way nowhere; lou's undo must leave it.
        QCOMPARE(post("admin", "routes", R"({"routes": [{"output": 4, "input": 11}]})").status, 200);
        QCOMPARE(RouteOf(3), other);

        // Undo takes back lou's last route and answers with the route it sent.
        TReply reply = post("lou", "undo", {});
        QVERIFY2(reply.status == 200, reply.body.constData());
        QCOMPARE(reply.Json().value("routes").toArray(),
                 (QJsonArray{QJsonObject{{"output", 3}, {"input", before3}, {"outcome", "confirmed"}}}));
        QCOMPARE(RouteOf(3), before3);
        QCOMPARE(RouteOf(4), 11);         // admin's change is admin's
        reply = post("olga", "undo", {}); // olga has routed nothing
        QCOMPARE(reply.status, 409);
        QVERIFY2(reply.Json().value("error").toString().startsWith("Nothing to undo"),
                 reply.body.constData());
        // Redo sends lou's change again, so output 3 goes back to the input lou chose.
        reply = post("lou", "redo", {});
        QCOMPARE(reply.status, 200);
        QCOMPARE(RouteOf(3), other);

        // Somebody else moved output 3 since: lou's undo leaves it and says so.
        const int lou5 = RouteOf(5) == 2 ? 3 : 2;
        QCOMPARE(post("lou", "routes",
                      QStringLiteral(R"({"routes": [{"output": 5, "input": %1}]})").arg(lou5).toUtf8())
                     .status,
                 200);
        QCOMPARE(RouteOf(5), lou5);
        // admin moves output 5 after lou did, so lou's undo now finds it changed.
        QCOMPARE(post("admin", "routes", R"({"routes": [{"output": 5, "input": 8}]})").status, 200);
        reply = post("lou", "undo", {});
        QCOMPARE(reply.status, 200);
        // Nothing was sent, and "left" names output 5 as left alone.
        QCOMPARE(reply.Json().value("routes").toArray(), QJsonArray());
        QCOMPARE(reply.Json().value("left").toArray(), (QJsonArray{QJsonObject{{"output", 5}}}));
        QCOMPARE(RouteOf(5), 8);

        // A viewer may not undo, and undo answers only POST.
        QCOMPARE(post("vera", "undo", {}).status, 403);
        QCOMPARE(Request(fManager, "GET", Url("/api/v1/hubs/studio-a/undo"), {}, As("lou")).status, 405);
    }

    void routesAnswerWithOutcomes() {
        TEvents vera;
        // vera's stream opened before the routes, so it hears them.
        vera.Open(WsUrl(fServer.Url(), "/api/v1/events"), As("vera"));
        QVERIFY(WaitFor([&] { return !vera.messages.isEmpty(); }));
        // Two routes in one request; each gets its own outcome and the answer counts the confirmed
        // ones.
        const TReply reply =
            Request(fManager, "POST", Url("/api/v1/hubs/studio-a/routes"),
                    R"({"routes": [{"output": 6, "input": 9}, {"output": 7, "input": 7}]})", As("lou"));
        QVERIFY2(reply.status == 200, reply.body.constData());
        QCOMPARE(reply.Json().value("routes").toArray(),
                 (QJsonArray{QJsonObject{{"output", 6}, {"input", 9}, {"outcome", "confirmed"}},
                             QJsonObject{{"output", 7}, {"input", 7}, {"outcome", "confirmed"}}}));
        QCOMPARE(reply.Json().value("confirmed").toInt(), 2);
        QCOMPARE(RouteOf(6), 9);

        // The same user in a browser: the session cookie from the server's own origin.
        const TReply web =
            Request(fManager, "POST", Url("/api/v1/hubs/studio-a/routes"),
                    R"({"routes": [{"output": 6, "input": 10}]})",
                    {{"Cookie", "quarvel_session=" + fSessions["lou"]},
                     {"Origin", QStringLiteral("http://127.0.0.1:%1").arg(fServer.Port()).toUtf8()}});
        QVERIFY2(web.status == 200, web.body.constData());
        QCOMPARE(web.Json().value("routes").toArray().at(0).toObject().value("outcome").toString(),
                 "confirmed");

        // The newest changes come first: the web route at index 0, the API route at index 1.
        const QJsonArray history =
            Request(fManager, "GET", Url("/api/v1/hubs/studio-a/history?limit=2"), {}, As("vera"))
                .Json()
                .value("changes")
                .toArray();
        QCOMPARE(history.size(), 2);
        QCOMPARE(history.at(0).toObject().value("port").toString(), "Output 6");
        // "after" gives the input's number followed by a space and more text.
        QVERIFY2(history.at(0).toObject().value("after").toString().startsWith("10 "),
                 qPrintable(history.at(0).toObject().value("after").toString()));
        QCOMPARE(history.at(0).toObject().value("origin").toString(), "lou (web)");
        QCOMPARE(history.at(1).toObject().value("origin").toString(), "lou (api)");

        // The first changes message heard is the API route, output 6 to input 9.
        QVERIFY(WaitFor([&] { return vera.Changes().size() >= 2; }));
        const QJsonObject change = vera.Changes().at(0).value("changes").toArray().at(0).toObject();
        QCOMPARE(change.value("port").toObject().value("number").toInt(), 6);
        QCOMPARE(change.value("after").toObject().value("number").toInt(), 9);
        QCOMPARE(change.value("origin").toString(), "lou (api)");

        // Each audit line ends with tab-separated fields: the user and how it came, the address,
        // the hub, the action and its outcome.
        QVERIFY2(WaitFor([&] {
                     return AuditLog().contains(
                                "\tlou (api)\t127.0.0.1\tstudio-a\troute output 6 to input 9\tconfirmed\n") &&
                            AuditLog().contains(
                                "\tlou (web)\t127.0.0.1\tstudio-a\troute output 6 to input 10\tconfirmed\n");
                 }),
                 AuditLog().constData());
    }

    void changeRefusals_data() {
        // Each row is a user, an endpoint, a body, the expected status and a piece of the error
        // text.
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // Sent in the order 2, 6, 5; the error names the refused outputs as "5 and 6", and output
        // 2 is not sent either.
        QTest::newRow("outputs outside the operator's range")
            << "olga"
            << "routes"
            << QByteArray(
                   R"({"routes": [{"output": 2, "input": 1}, {"output": 6, "input": 1}, {"output": 5, "input": 1}]})")
            << 403 << "olga may not change outputs 5 and 6 (allowed: 1-4)";
        QTest::newRow("an output label outside the range")
            << "olga"
            << "labels" << QByteArray(R"({"labels": [{"kind": "output", "number": 9, "label": "x"}]})") << 403
            << "olga may not change output 9 (allowed: 1-4)";
        QTest::newRow("a lock outside the range")
            << "olga"
            << "locks" << QByteArray(R"({"locks": [{"output": 9, "operation": "lock"}]})") << 403
            << "output 9";
        // Output 12 is protected in the configuration.
        QTest::newRow("a protected output, not confirmed")
            << "admin"
            << "routes" << QByteArray(R"({"routes": [{"output": 12, "input": 1}]})") << 409
            << "Output 12 is on air: send \"confirm_protected\": true to change its route";
        QTest::newRow("a protected output, confirmed false")
            << "lou"
            << "routes"
            << QByteArray(R"({"routes": [{"output": 12, "input": 1}], "confirm_protected": false})") << 409
            << "Output 12";
        QTest::newRow("a level the hub lacks")
            << "admin"
            << "routes" << QByteArray(R"({"level": "processing", "routes": [{"output": 1, "input": 1}]})")
            << 400 << "Hub studio-a has no processing ports";
        // A serial port cannot be linked with itself.
        QTest::newRow("a serial port onto itself")
            << "admin"
            << "routes" << QByteArray(R"({"level": "serial", "routes": [{"output": 2, "input": 2}]})") << 400
            << "Serial port 2 cannot be linked to itself";
        // The simulator has 4 monitoring outputs.
        QTest::newRow("a monitoring output beyond the hub")
            << "admin"
            << "routes" << QByteArray(R"({"level": "monitoring", "routes": [{"output": 5, "input": 1}]})")
            << 400 << "from 1 to 4";
        QTest::newRow("an input label on another level")
            << "admin"
            << "labels"
            << QByteArray(R"({"level": "serial", "labels": [{"kind": "input", "number": 1, "label": "x"}]})")
            << 400 << "Only the video level has input labels";
        // olga's range 1-4 holds on the serial level too.
        QTest::newRow("a serial lock outside the range")
            << "olga"
            << "locks" << QByteArray(R"({"level": "serial", "locks": [{"output": 7, "operation": "lock"}]})")
            << 403 << "output 7";
        // The video level has 12 outputs.
        QTest::newRow("an output beyond the hub")
            << "admin"
            << "routes" << QByteArray(R"({"routes": [{"output": 13, "input": 1}]})") << 400 << "from 1 to 12";
        QTest::newRow("malformed") << "admin"
                                   << "routes" << QByteArray(R"({"routes": [)") << 400 << "not JSON";
        // The hub's protocol is made of line-ended blocks, so a label with a line end in it is
        // refused before anything is sent.
        QTest::newRow("a label with a line end")
            << "admin"
            << "labels"
            << QByteArray("{\"labels\": [{\"kind\": \"input\", \"number\": 1, \"label\": \"a\\nVIDEO OUTPUT "
                          "ROUTING:\"}]}")
            << 400 << "line ends";
        QTest::newRow("a label of another kind")
            << "admin"
            << "labels" << QByteArray(R"({"labels": [{"kind": "serial", "number": 1, "label": "x"}]})") << 400
            << "kind";
        QTest::newRow("an operation that is none")
            << "admin"
            << "locks" << QByteArray(R"({"locks": [{"output": 1, "operation": "open"}]})") << 400
            << "operation";
    }
    void changeRefusals() {
        QFETCH(QString, user);
        QFETCH(QString, what);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        // Output 1's route before, which must still hold after the refusal.
        const int before = RouteOf(1);
        const TReply reply = Request(fManager, "POST", Url("/api/v1/hubs/studio-a/" + what), body, As(user));
        QVERIFY2(reply.status == status, reply.body.constData());
        QVERIFY2(reply.Error().contains(error), qPrintable(reply.Error()));
        QCOMPARE(RouteOf(1), before); // nothing of it was sent
    }

    void protectedOutputConfirmed() {
        // The same protected output, now with "confirm_protected": true, is changed.
        const TReply reply =
            Request(fManager, "POST", Url("/api/v1/hubs/studio-a/routes"),
                    R"({"routes": [{"output": 12, "input": 4}], "confirm_protected": true})", As("lou"));
        QVERIFY2(reply.status == 200, reply.body.constData());
        QCOMPARE(reply.Json().value("routes").toArray().at(0).toObject().value("outcome").toString(),
                 "confirmed");
        QCOMPARE(RouteOf(12), 4);
    }

    // Another client holds output 8's lock: the hub takes the route and ignores it. The answer says
    // so when the hub's time is up; a client that went away meanwhile harms nothing.
    void notConfirmedAndClientGone() {
        QTcpSocket other;
        // Another client of the simulator takes the lock on output 8.
        other.connectToHost(QHostAddress::LocalHost, fSim.Port());
        QVERIFY(other.waitForConnected(ReplyMs));
        // Output numbers on this line are counted from 0, so 7 is output 8.
        other.write("VIDEO OUTPUT LOCKS:\n7 O\n\n");
        QVERIFY(WaitFor([&] {
            const QJsonArray outputs = Request(fManager, "GET", Url("/api/v1/hubs/studio-a"), {}, As("vera"))
                                           .Json()
                                           .value("outputs")
                                           .toArray();
            // Index 7 is output 8 in the server's state.
            return outputs.at(7).toObject().value("lock").toString() == "locked_by_another_client";
        }));
        QElapsedTimer timer;
        timer.start();
        const TReply reply = Request(fManager, "POST", Url("/api/v1/hubs/studio-a/routes"),
                                     R"({"routes": [{"output": 8, "input": 1}]})", As("lou"));
        QVERIFY2(reply.status == 200, reply.body.constData());
        QCOMPARE(reply.Json().value("routes").toArray().at(0).toObject().value("outcome").toString(),
                 "not_confirmed");
        QVERIFY(timer.elapsed() >= 1500); // the hub's confirmation wait, not an answer made up at once

        // A client that leaves before its answer.
        QTcpSocket gone;
        // A raw connection, so it can be dropped in the middle of the exchange.
        gone.connectToHost(QHostAddress::LocalHost, fServer.Port());
        QVERIFY(gone.waitForConnected(ReplyMs));
        const QByteArray body = R"({"routes": [{"output": 8, "input": 2}]})";
        // A route for output 8 sent whole; the socket is dropped 200 ms later, well before the
        // hub's confirmation wait ends.
        gone.write("POST /api/v1/hubs/studio-a/routes HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                   fSessions["lou"] + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
                   body);
        QVERIFY(gone.waitForBytesWritten(ReplyMs));
        QTest::qWait(200);
        gone.abort();
        // The server still finishes the change and records it as not_confirmed in the audit log.
        QVERIFY2(WaitFor([&] { return AuditLog().contains("\troute output 8 to input 2\tnot_confirmed\n"); }),
                 AuditLog().constData());
        QCOMPARE(Request(fManager, "GET", Url("/api/v1/health")).status, 200);

        // An admin frees it; an operator may not.
        const QByteArray force = R"({"locks": [{"output": 8, "operation": "force_unlock"}]})";
        // Taking another client's lock away needs admin.
        QCOMPARE(Request(fManager, "POST", Url("/api/v1/hubs/studio-a/locks"), force, As("lou")).status, 403);
        const TReply freed =
            Request(fManager, "POST", Url("/api/v1/hubs/studio-a/locks"), force, As("admin"));
        QVERIFY2(freed.status == 200, freed.body.constData());
        QCOMPARE(freed.Json().value("locks").toArray().at(0).toObject().value("outcome").toString(),
                 "confirmed");
    }

    // Two callers ask for the same crosspoint at once: the hub reports it once, and both are told.
    void sameCrosspointTwice() {
        // Both requests are in flight at once, unlike Request, which waits for each answer in
        // turn.
        QList<QNetworkReply*> replies;
        for (const QString& user : QStringList{"lou", "admin"}) {
            QNetworkRequest request{QUrl(Url("/api/v1/hubs/studio-a/routes"))};
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
            request.setRawHeader("Authorization", "Bearer " + fSessions[user]);
            replies.append(
                fManager.post(request, QByteArray(R"({"routes": [{"output": 10, "input": 11}]})")));
        }
        // Both must be answered within 5 s.
        QVERIFY(WaitFor([&] { return replies[0]->isFinished() && replies[1]->isFinished(); }, 5000));
        for (QNetworkReply* reply : replies) {
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
            QCOMPARE(answer.value("routes").toArray().at(0).toObject().value("outcome").toString(),
                     "confirmed");
            reply->deleteLater();
        }
        // The crosspoint ends up set once, to input 11.
        QCOMPARE(RouteOf(10), 11);
    }

    void labelsAndLocks() {
        // "Program <b>" must be stored and returned as the text it is.
        const TReply labels = Request(
            fManager, "POST", Url("/api/v1/hubs/studio-a/labels"),
            R"({"labels": [{"kind": "output", "number": 2, "label": "Program <b>"}, {"kind": "input", "number": 3, "label": "Cam 3"}]})",
            As("lou"));
        QVERIFY2(labels.status == 200, labels.body.constData());
        for (const QJsonValue& item : labels.Json().value("labels").toArray())
            QCOMPARE(item.toObject().value("outcome").toString(), "confirmed");
        const QJsonObject state =
            Request(fManager, "GET", Url("/api/v1/hubs/studio-a"), {}, As("vera")).Json();
        // Index 1 is output 2 and index 2 is input 3.
        QCOMPARE(state.value("outputs").toArray().at(1).toObject().value("label").toString(), "Program <b>");
        QCOMPARE(state.value("inputs").toArray().at(2).toObject().value("label").toString(), "Cam 3");

        // Locks or unlocks output 9 as lou.
        const auto lock = [&](const char* operation) {
            return Request(
                fManager, "POST", Url("/api/v1/hubs/studio-a/locks"),
                QStringLiteral(R"({"locks": [{"output": 9, "operation": "%1"}]})").arg(operation).toUtf8(),
                As("lou"));
        };
        const TReply locked = lock("lock");
        QVERIFY2(locked.status == 200, locked.body.constData());
        QCOMPARE(locked.Json().value("locks").toArray().at(0).toObject().value("outcome").toString(),
                 "confirmed");
        // The newest change alone is the lock just made.
        const QJsonArray history =
            Request(fManager, "GET", Url("/api/v1/hubs/studio-a/history?limit=1"), {}, As("vera"))
                .Json()
                .value("changes")
                .toArray();
        QCOMPARE(history.at(0).toObject().value("change").toString(), "Lock");
        QCOMPARE(history.at(0).toObject().value("origin").toString(), "lou (api)");
        // The unlock leaves output 9 free again.
        QCOMPARE(lock("unlock").Json().value("locks").toArray().at(0).toObject().value("outcome").toString(),
                 "confirmed");
    }

    void salvos() {
        QCOMPARE(Request(fManager, "GET", Url("/api/v1/hubs/studio-a/salvos"), {}, As("vera"))
                     .Json()
                     .value("salvos")
                     .toArray(),
                 QJsonArray{"Evening"});
        // studio-b has no salvo folder, so its list is empty.
        QCOMPARE(Request(fManager, "GET", Url("/api/v1/hubs/studio-b/salvos"), {}, As("vera"))
                     .Json()
                     .value("salvos")
                     .toArray(),
                 QJsonArray());
        // One salvo's crosspoints, for a preview: numbers from 1, as the file's 0 0 and 4 1.
        QCOMPARE(
            Request(fManager, "GET", Url("/api/v1/hubs/studio-a/salvos/Evening"), {}, As("vera"))
                .Json()
                .value("routes")
                .toArray(),
            (QJsonArray{QJsonObject{{"output", 1}, {"input", 1}}, QJsonObject{{"output", 5}, {"input", 2}}}));
        // A salvo that has no file gives 404.
        QCOMPARE(Request(fManager, "GET", Url("/api/v1/hubs/studio-a/salvos/Morning"), {}, As("vera")).status,
                 404);
        // An encoded path separator in a salvo name is not followed.
        QCOMPARE(Request(fManager, "GET", Url("/api/v1/hubs/studio-a/salvos/..%2Fx"), {}, As("vera")).status,
                 404);
        // Moves output 5 off input 2 first, so the take has something to change there.
        QVERIFY(Request(fManager, "POST", Url("/api/v1/hubs/studio-a/routes"),
                        R"({"routes": [{"output": 5, "input": 3}]})", As("lou"))
                    .status == 200);
        const TReply take =
            Request(fManager, "POST", Url("/api/v1/hubs/studio-a/salvos/Evening/take"), {}, As("lou"));
        QVERIFY2(take.status == 200, take.body.constData());
        // Crosspoints come in the file's order, counted from 1, each with its own outcome.
        QCOMPARE(take.Json().value("crosspoints").toArray(),
                 (QJsonArray{QJsonObject{{"output", 1}, {"input", 1}, {"outcome", "confirmed"}},
                             QJsonObject{{"output", 5}, {"input", 2}, {"outcome", "confirmed"}}}));
        QCOMPARE(RouteOf(5), 2);
        // The audit log names the salvo on each of its routes.
        QVERIFY2(WaitFor([&] {
                     return AuditLog().contains("\tsalvo Evening: route output 5 to input 2\tconfirmed\n");
                 }),
                 AuditLog().constData());
        // Names are names, never paths.
        for (const char* name :
             {"..%2Fsalvos%2Fstudio-a%2FEvening", "%2Fetc%2Fpasswd", ".hidden", "Evening.vhpref"})
            QCOMPARE(Request(fManager, "POST",
                             Url(QStringLiteral("/api/v1/hubs/studio-a/salvos/%1/take").arg(name)), {},
                             As("lou"))
                         .status,
                     404);
    }

    void cleanupTestCase() {
        // The shared server must stop on SIGTERM with exit code 0 and log that it stopped.
        QCOMPARE(fServer.Stop(), 0);
        QVERIFY(fServer.Log().contains("Stopped"));
    }
};

} // namespace tst_e2e_server

// Runs the tests without a GUI application object.
QUARVEL_TEST_GUILESS_MAIN(tst_e2e_server, tst_e2e_server::TestE2eServer)
#include "tst_e2e_server.moc"
