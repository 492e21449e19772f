/*
 * Command-line entry point of the server. RunQuarvelServer parses the options and rejects
 * conflicting ones, starts the crypto library and loads the configuration. It then edits the users
 * file (ManageUsers), reports on the configuration (--check) or runs the server (Serve). Serve
 * builds the authentication, audit log, hubs, API and HTTP server, forwards hub changes to the
 * HTTP side, and runs the Qt event loop until SIGINT or SIGTERM. Those signals reach the loop
 * through a socket pair. Exit status: 0 when done, 1 for a failure at run time, 2 for usage or
 * configuration problems.
 */
#include "server/uServerCommand.h"

#include "server/uServerApi.h"
#include "server/uServerAudit.h"
#include "server/uServerAuth.h"
#include "server/uServerConfig.h"
#include "server/uServerHttp.h"
#include "server/uServerHubs.h"
#include "server/uServerUsers.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSocketNotifier>
#include <QTextStream>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
// Returned for bad arguments, configuration or user input; kExitFailure is used for things that
// fail after the input was accepted, such as saving or binding.
constexpr int kExitProblem = 2;

// Standard output carries only results: help, version, the server URL, a new API token and the
// --check summary. Every message goes through Err instead.
void Out(const QString& line) {
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

// Every message carries the program's name, so it can be told apart when mixed with other output.
void Err(const QString& line) {
    std::fputs(qPrintable(QStringLiteral("quarvel-server: ") + line + u'\n'), stderr);
    std::fflush(stderr);
}

// The server's log: standard error, one line each, with the time (a service manager adds its own
// time; a person running it by hand has none).
void Log(const QString& line) {
    // Local time in ISO 8601 without milliseconds, put in front of the prefixed message.
    Err(QDateTime::currentDateTime().toString(Qt::ISODate) + u' ' + line);
}

// Prints each problem on a line of its own and returns kExitProblem, so callers can return its
// result directly.
int Problems(const QStringList& problems) {
    for (const QString& problem : problems)
        Err(problem);
    return kExitProblem;
}

// SIGINT and SIGTERM end the event loop: the handler only writes a byte to a socket pair, which a
// notifier reads on the event loop (nothing else is safe inside a signal handler).
int gSignalPipe[2] = {-1, -1};

// Writes to one end of the pair; the notifier watches the other. The result is ignored, since one
// byte is enough to wake the loop.
void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(gSignalPipe[0], &byte, 1);
}

bool WatchSignals(QObject* context, std::function<void()> stop) {
    // The pair is made before the handlers are installed, so OnSignal never runs while the
    // descriptors still hold -1.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalPipe) != 0)
        return false;
    auto* notifier = new QSocketNotifier(gSignalPipe[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [notifier, stop] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(gSignalPipe[1], &byte, 1);
        // Disabled after the first signal, so a later signal leaves its byte unread and cannot
        // call stop a second time.
        notifier->setEnabled(false);
        stop();
    });
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

// One line of standard input, without its line end; echo is off while a terminal types it.
std::optional<QByteArray> ReadPassword() {
    // On a terminal the prompt goes to standard error and echo is turned off; piped input gets
    // neither, so scripts can feed the password silently.
    const bool terminal = ::isatty(STDIN_FILENO);
    termios saved = {};
    if (terminal) {
        std::fputs("Password: ", stderr);
        std::fflush(stderr);
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    QFile in;
    std::optional<QByteArray> line;
    if (in.open(stdin, QIODevice::ReadOnly)) {
        // Reading stops a little past PasswordLimit, so an overlong line is not read whole yet
        // still comes out longer than the limit for the caller to refuse.
        const QByteArray read = in.readLine(TServerAuth::PasswordLimit + 2);
        // An empty read means end of input with nothing on it; line stays unset and the caller
        // reports that no password came.
        if (!read.isEmpty())
            line = read;
    }
    // The terminal settings are restored whether or not a line was read, and the newline that echo
    // suppressed is printed.
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fputs("\n", stderr);
    }
    if (line) {
        // Removes every trailing CR and LF, so a CRLF line yields the same password as an LF one.
        while (line->endsWith('\n') || line->endsWith('\r'))
            line->chop(1);
    }
    return line;
}

// Options shared by the modes. --role, --hubs and --outputs apply only to --add-user and
// --add-token, which RunQuarvelServer enforces.
struct TOptions {
    QCommandLineOption config{QStringLiteral("config"), QStringLiteral("The configuration file."),
                              QStringLiteral("FILE")};
    QCommandLineOption check{QStringLiteral("check"), QStringLiteral("Check the configuration and exit.")};
    QCommandLineOption addUser{
        QStringLiteral("add-user"),
        QStringLiteral("Add or replace a user; the password is one line on standard input."),
        QStringLiteral("NAME")};
    QCommandLineOption removeUser{QStringLiteral("remove-user"), QStringLiteral("Remove a user."),
                                  QStringLiteral("NAME")};
    QCommandLineOption addToken{
        QStringLiteral("add-token"),
        QStringLiteral("Add an API token and print it (once: only its hash is kept)."),
        QStringLiteral("NAME")};
    QCommandLineOption removeToken{QStringLiteral("remove-token"), QStringLiteral("Remove an API token."),
                                   QStringLiteral("NAME")};
    QCommandLineOption role{QStringLiteral("role"), QStringLiteral("viewer, operator or admin."),
                            QStringLiteral("ROLE")};
    QCommandLineOption hubs{QStringLiteral("hubs"),
                            QStringLiteral("The hubs the user may see and work on, by name, comma-separated "
                                           "(default: every hub)."),
                            QStringLiteral("NAMES")};
    QCommandLineOption outputs{QStringLiteral("outputs"),
                               QStringLiteral("The outputs an operator may change, counted from 1: 1-16,33 "
                                              "(default: every output)."),
                               QStringLiteral("RANGES")};
};

// Qt's generated option list, followed by the configuration format, the API summary and the exit
// statuses.
QString HelpText(QCommandLineParser& parser) {
    return parser.helpText() +
           QStringLiteral(
               "\nRuns until SIGINT or SIGTERM. The configuration is an INI file:\n"
               "  [server]\n"
               "  listen=127.0.0.1:8080\n"
               "  users=users.ini\n"
               "  salvos=salvos          ; salvo files: salvos/HUB/NAME.vhpref\n"
               "  audit=audit.log        ; one line per change asked through the server\n"
               "  ; tls_certificate=server.crt and tls_key=server.key for HTTPS\n"
               "  ; allow_plain_http=true to listen beyond loopback without TLS\n"
               "  [hub/studio-a]\n"
               "  address=10.0.0.5:9990\n"
               "  protected=1-4          ; outputs on air (from 1): routes need consent\n"
               "Paths are relative to the configuration file.\n"
               "\nThe API (JSON; ports counted from 1):\n"
               "  GET  /api/v1/health                         anyone\n"
               "  POST /api/v1/login, /api/v1/logout          {\"user\", \"password\"}\n"
               "  GET  /api/v1/hubs, /api/v1/hubs/NAME        viewer\n"
               "  POST /api/v1/hubs/NAME/routes               operator: {\"routes\": [{\"output\": 3, "
               "\"input\": 7}]}\n"
               "  POST /api/v1/hubs/NAME/labels               operator: {\"labels\": [{\"kind\": "
               "\"output\", \"number\": 3, \"label\": \"Program\"}]}\n"
               "  POST /api/v1/hubs/NAME/locks                operator: {\"locks\": [{\"output\": 3, "
               "\"operation\": \"lock\"}]}\n"
               "                                              (force_unlock: admin)\n"
               "  GET  /api/v1/hubs/NAME/salvos               viewer\n"
               "  GET  /api/v1/hubs/NAME/salvos/SALVO         viewer\n"
               "  POST /api/v1/hubs/NAME/salvos/SALVO/take    operator\n"
               "  GET  /api/v1/hubs/NAME/history?limit=N      viewer (N up to 1000, default 100)\n"
               "  GET  /api/v1/events                         viewer (WebSocket)\n"
               "Routes onto protected outputs need \"confirm_protected\": true (else 409).\n"
               "\nExit status: 0 done, 1 failure while running, 2 usage or configuration "
               "problem.\n");
}

// The principal the user options describe; problems named.
std::optional<TPrincipal> PrincipalOf(const QCommandLineParser& parser, const TOptions& options,
                                      const QString& name, const TServerConfig& config,
                                      QStringList& problems) {
    TPrincipal principal;
    principal.name = name;
    // Each check appends to problems instead of returning early, so one run reports every mistake
    // in the options.
    if (!IsServerName(name))
        problems.append(QStringLiteral("\"%1\" is not a valid name: 1 to %2 letters, digits, '.', '_' or '-'")
                            .arg(name)
                            .arg(ServerNameLimit));
    if (!parser.isSet(options.role)) {
        problems.append(QStringLiteral("--role viewer|operator|admin is required"));
    } else if (const auto role = ServerRoleFromWord(parser.value(options.role))) {
        principal.role = *role;
    } else {
        problems.append(QStringLiteral("--role: \"%1\" is not viewer, operator or admin")
                            .arg(parser.value(options.role)));
    }
    QStringList known;
    for (const TServerHubConfig& hub : config.hubs)
        known.append(hub.name);
    // An unset --hubs splits into nothing and leaves principal.hubs empty. Each named hub must
    // exist in the configuration, and a name given twice is kept once.
    for (const QString& hub : parser.value(options.hubs).split(u',', Qt::SkipEmptyParts)) {
        const QString trimmed = hub.trimmed();
        if (!known.contains(trimmed))
            problems.append(QStringLiteral("--hubs: no hub named \"%1\" in the configuration").arg(trimmed));
        else if (!principal.hubs.contains(trimmed))
            principal.hubs.append(trimmed);
    }
    QString error;
    // An unset --outputs passes an empty string to TOutputRanges::Parse; a parse error is appended
    // under the option's name.
    const std::optional<TOutputRanges> outputs = TOutputRanges::Parse(parser.value(options.outputs), &error);
    if (!outputs)
        problems.append(QStringLiteral("--outputs: ") + error);
    else
        principal.outputs = *outputs;
    if (!problems.isEmpty())
        return std::nullopt;
    return principal;
}

int ManageUsers(const QCommandLineParser& parser, const TOptions& options, const TServerConfig& config) {
    TUserStore store;
    QStringList problems;
    // A users file that cannot be loaded ends the command before any Save, so the file stays as it
    // was.
    if (!store.Load(config.usersFile, problems))
        return Problems(problems << QStringLiteral("The users file was left as it is"));
    QString done;
    if (parser.isSet(options.addUser)) {
        const std::optional<TPrincipal> principal =
            PrincipalOf(parser, options, parser.value(options.addUser), config, problems);
        if (!principal)
            return Problems(problems);
        // The options are checked before the password is read, so a mistake fails without
        // prompting.
        const std::optional<QByteArray> password = ReadPassword();
        if (!password || password->isEmpty())
            return Problems({QStringLiteral("No password on standard input (one line)")});
        // Login refuses passwords over the same limit, so a longer one could never be used.
        if (password->size() > TServerAuth::PasswordLimit)
            return Problems(
                {QStringLiteral("The password is longer than %1 bytes").arg(TServerAuth::PasswordLimit)});
        const QByteArray hash = HashSecret(*password);
        // An empty hash marks a failure of the hash function, reported as a run-time failure (1)
        // rather than a usage problem.
        if (hash.isEmpty()) {
            Err(QStringLiteral("Hashing the password failed (out of memory?)"));
            return kExitFailure;
        }
        store.SetUser(*principal, hash);
        done = QStringLiteral("User %1 (%2) saved in %3")
                   .arg(principal->name, ServerRoleWord(principal->role), config.usersFile);
    } else if (parser.isSet(options.removeUser)) {
        if (!store.RemoveUser(parser.value(options.removeUser)))
            return Problems({QStringLiteral("No user named \"%1\"").arg(parser.value(options.removeUser))});
        done =
            QStringLiteral("User %1 removed from %2").arg(parser.value(options.removeUser), config.usersFile);
    } else if (parser.isSet(options.addToken)) {
        const std::optional<TPrincipal> principal =
            PrincipalOf(parser, options, parser.value(options.addToken), config, problems);
        if (!principal)
            return Problems(problems);
        QString error;
        // The token is saved before it is printed, so a failed save never shows a token the file
        // does not hold; that is also why this branch returns early.
        const QByteArray token = store.AddToken(*principal, error);
        if (token.isEmpty())
            return Problems({error});
        QString saveError;
        if (!store.Save(config.usersFile, saveError)) {
            Err(saveError);
            return kExitFailure;
        }
        Out(QString::fromLatin1(token));
        Err(QStringLiteral("Token %1 (%2) saved in %3; it is shown only this once")
                .arg(principal->name, ServerRoleWord(principal->role), config.usersFile));
        return kExitOk;
    } else {
        if (!store.RemoveToken(parser.value(options.removeToken)))
            return Problems({QStringLiteral("No token named \"%1\"").arg(parser.value(options.removeToken))});
        done = QStringLiteral("Token %1 removed from %2")
                   .arg(parser.value(options.removeToken), config.usersFile);
    }
    QString error;
    if (!store.Save(config.usersFile, error)) {
        Err(error);
        return kExitFailure;
    }
    // The confirmation goes to standard error, keeping standard output empty for these commands.
    Err(done);
    return kExitOk;
}

int Serve(const TServerConfig& config, const TUserStore& users) {
    // Objects are built in dependency order: the API uses auth and hubs, and the server uses the
    // API and hubs. Being locals, they are destroyed in reverse order after the explicit stops
    // below.
    TServerAuth auth(users, SteadyClock());
    TAuditLog audit;
    QString error;
    // The audit log is opened before anything listens, so a bad audit path ends the run before any
    // request can arrive.
    if (!audit.Open(config.auditFile, error)) {
        Err(error);
        return kExitFailure;
    }
    TServerHubs hubs(config, &audit, Log);
    TServerApi api(auth, hubs, Log);
    TQuarvelServer server(config, api, hubs, Log);
    // Hub changes go straight to the HTTP server, which publishes them on the event stream.
    QObject::connect(&hubs, &TServerHubs::Changes, &server, &TQuarvelServer::PublishChanges);
    if (!server.Start(error)) {
        Err(error);
        return kExitFailure;
    }
    QObject context;
    // Signals are watched only once the server has started, so a failed start returns before any
    // handler is installed.
    if (!WatchSignals(&context, [] { QCoreApplication::quit(); })) {
        Err(QStringLiteral("Cannot watch for SIGINT and SIGTERM"));
        return kExitFailure;
    }
    // The hubs are connected only after the listener and the signal watch are in place, just
    // before the event loop runs.
    hubs.Start();
    // The URL goes to standard output, so a script that starts the server can read where it
    // listens.
    Out(server.Url());
    Log(QStringLiteral("Listening on %1 with %2 hub(s) and %3 user(s)")
            .arg(server.Url())
            .arg(config.hubs.size())
            .arg(users.UserNames().size()));
    QCoreApplication::exec();
    Log(QStringLiteral("Stopping"));
    // Stopping in reverse order of starting means the audit writer thread is joined only after the
    // server and hubs have stopped.
    server.Stop();
    hubs.Stop();
    audit.Close();
    Log(QStringLiteral("Stopped"));
    return kExitOk;
}

} // namespace

// Returns the process exit status. Help and version come before every other check, so they work
// even with bad options.
int RunQuarvelServer(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Quarvel's server: one connection per hub, shared by many users over HTTP and WebSocket."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const TOptions options;
    parser.addOptions({help, version, options.config, options.check, options.addUser, options.removeUser,
                       options.addToken, options.removeToken, options.role, options.hubs, options.outputs});
    // Unknown options or missing option values are usage problems (status 2).
    if (!parser.parse(arguments))
        return Problems({parser.errorText(), QStringLiteral("Try 'quarvel-server --help'.")});
    if (parser.isSet(help)) {
        Out(HelpText(parser).trimmed());
        return kExitOk;
    }
    if (parser.isSet(version)) {
        Out(QStringLiteral("quarvel-server ") + QCoreApplication::applicationVersion());
        return kExitOk;
    }
    if (!parser.positionalArguments().isEmpty())
        return Problems(
            {QStringLiteral("Unexpected argument \"%1\"").arg(parser.positionalArguments().first()),
             QStringLiteral("Try 'quarvel-server --help'.")});
    if (!parser.isSet(options.config))
        return Problems(
            {QStringLiteral("--config FILE is required"), QStringLiteral("Try 'quarvel-server --help'.")});
    // Counts the mode options: more than one is a usage problem, and none means serving.
    const int modes = int(parser.isSet(options.check)) + int(parser.isSet(options.addUser)) +
                      int(parser.isSet(options.removeUser)) + int(parser.isSet(options.addToken)) +
                      int(parser.isSet(options.removeToken));
    if (modes > 1)
        return Problems(
            {QStringLiteral("Give one of --check, --add-user, --remove-user, --add-token, --remove-token")});
    // manage holds for exactly one of the user or token options; --check follows the serving path
    // up to the check.
    const bool manage = modes == 1 && !parser.isSet(options.check);
    if (!manage &&
        (parser.isSet(options.role) || parser.isSet(options.hubs) || parser.isSet(options.outputs)))
        return Problems({QStringLiteral("--role, --hubs and --outputs go with --add-user or --add-token")});
    // The crypto library starts before anything is hashed: the user commands hash passwords and
    // tokens, and TServerAuth hashes its dummy secret when built.
    if (!InitServerCrypto()) {
        Err(QStringLiteral("The cryptography library could not start"));
        return kExitFailure;
    }

    TServerConfig config;
    QStringList problems;
    // The result is kept rather than acted on at once, because the user commands need only the
    // users file from the configuration.
    const bool configOk = LoadServerConfig(parser.value(options.config), config, problems);
    if (manage) {
        // The users file is managed whatever else the configuration lacks, as long as it names one.
        if (config.usersFile.isEmpty())
            return Problems(problems);
        // Problems elsewhere in the configuration are neither printed nor fatal in this mode.
        return ManageUsers(parser, options, config);
    }
    TUserStore users;
    // Users-file problems are appended to the configuration's, so both are reported together.
    users.Load(config.usersFile, problems);
    if (!configOk || !problems.isEmpty())
        return Problems(problems);
    // The file holds only hashes, but nobody else needs to read them (the commands write it 0600).
    if (QFile::exists(config.usersFile) &&
        (QFile::permissions(config.usersFile) & (QFileDevice::ReadGroup | QFileDevice::ReadOther)))
        Err(QStringLiteral("Warning: others may read the users file %1; chmod 600 it").arg(config.usersFile));
    // --check loads and checks everything the server would, then prints a summary instead of
    // listening.
    if (parser.isSet(options.check)) {
        Out(QStringLiteral(
                "The configuration is valid: %1 hub(s), %2 user(s), %3 token(s), listening on %4:%5%6")
                .arg(config.hubs.size())
                .arg(users.UserNames().size())
                .arg(users.TokenNames().size())
                .arg(config.listenAddress.toString())
                .arg(config.listenPort)
                .arg(config.UsesTls() ? QStringLiteral(" with TLS") : QString()));
        return kExitOk;
    }
    // Every check has passed; from here a failure exits with 1.
    return Serve(config, users);
}
