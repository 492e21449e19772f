// quarvel-hubsim: a stand-alone hub simulator. See --help.
// Standard output carries exactly one line, the port listened on, so scripts and tests can read it;
// everything else goes to standard error.

#include "hubconfig.h"
#include "hubserver.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// Self-pipe: the signal handler only writes one byte; the Qt loop sees it through a notifier.
int gSignalPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int signalNumber) {
    const char byte = static_cast<char>(signalNumber);
    const ssize_t ignored = ::write(gSignalPipe[1], &byte, 1);
    (void)ignored;
}

bool InstallStopSignals(QCoreApplication& app, hubsim::HubServer& server) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalPipe) != 0)
        return false;
    for (int fd : gSignalPipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, &server, notifier] {
        char byte = 0;
        const ssize_t got = ::read(gSignalPipe[0], &byte, 1);
        (void)got;
        notifier->setEnabled(false);
        std::fprintf(stderr, "hubsim: stopping on signal %d\n", static_cast<int>(byte));
        server.Stop();
        app.quit();
    });
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A client that vanishes while we write must not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}
#elif defined(Q_OS_WIN)
hubsim::HubServer* gServer = nullptr;

BOOL WINAPI OnConsoleControl(DWORD type) {
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT) {
        // Runs on its own thread: hand the stop to the Qt loop.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] {
                std::fprintf(stderr, "hubsim: stopping\n");
                gServer->Stop();
                QCoreApplication::quit();
            },
            Qt::QueuedConnection);
        return TRUE;
    }
    return FALSE;
}

bool InstallStopSignals(QCoreApplication&, hubsim::HubServer& server) {
    gServer = &server;
    return SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
}
#else
bool InstallStopSignals(QCoreApplication&, hubsim::HubServer&) {
    return true;
}
#endif

#ifdef Q_OS_UNIX
// The longest control line kept; a longer one is dropped whole.
constexpr qsizetype MaxControlLineBytes = 64 * 1024;

bool gStdinWasOpen = false; // looked at before anything else opens a descriptor

// Control lines on standard input, read as they come on the Qt loop. The end of standard input,
// or an error reading it (a background job on a terminal), ends only the control lines.
void WatchControlLines(QCoreApplication& app, hubsim::HubServer& server) {
    if (!gStdinWasOpen)
        return; // started with standard input closed: descriptor 0 may since be one of ours
    // A background job that reads its terminal would be stopped; it gets an error instead.
    ::signal(SIGTTIN, SIG_IGN);
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    auto pending = std::make_shared<QByteArray>();
    auto overlong = std::make_shared<bool>(false);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier, pending, overlong, &server] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0 && errno == EINTR)
                return;
            notifier->setEnabled(false);
            return;
        }
        pending->append(buffer, got);
        qsizetype start = 0;
        for (qsizetype end = pending->indexOf('\n'); end >= 0; end = pending->indexOf('\n', start)) {
            QByteArray line = pending->mid(start, end - start);
            start = end + 1;
            if (*overlong) {
                *overlong = false; // the tail of a line already dropped
                continue;
            }
            if (line.endsWith('\r'))
                line.chop(1);
            const QString answer = server.Control(QString::fromUtf8(line));
            if (!answer.isEmpty())
                std::fprintf(stderr, "hubsim: control: %s\n", answer.toUtf8().constData());
        }
        pending->remove(0, start);
        if (pending->size() > MaxControlLineBytes) {
            std::fprintf(stderr, "hubsim: control: a line longer than %lld bytes was dropped\n",
                         static_cast<long long>(MaxControlLineBytes));
            pending->clear();
            *overlong = true;
        }
    });
}
#else
void WatchControlLines(QCoreApplication&, hubsim::HubServer&) {
    // Control lines are read on Unix only (see --help).
}
#endif

} // namespace

int main(int argc, char* argv[]) {
#ifdef Q_OS_UNIX
    gStdinWasOpen = ::fcntl(STDIN_FILENO, F_GETFD) != -1;
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quarvel-hubsim"));

    const hubsim::ParseResult parsed = hubsim::ParseCommandLine(QCoreApplication::arguments());
    if (parsed.outcome == hubsim::ParseOutcome::Help) {
        std::fputs(qPrintable(parsed.text), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (parsed.outcome == hubsim::ParseOutcome::Error) {
        std::fprintf(stderr, "quarvel-hubsim: %s\nTry --help for the options.\n", qPrintable(parsed.text));
        return 2;
    }

    hubsim::HubServer server(parsed.config);
    QString error;
    if (!server.Listen(&error)) {
        std::fprintf(stderr, "quarvel-hubsim: %s\n", qPrintable(error));
        return 1;
    }
    if (!InstallStopSignals(app, server))
        std::fprintf(stderr, "quarvel-hubsim: cannot watch for stop signals; stop it with a kill\n");

    WatchControlLines(app, server);

    std::printf("%u\n", static_cast<unsigned>(server.ServerPort()));
    std::fflush(stdout);
    const bool sendsId =
        parsed.config.protocol == hubsim::Protocol::V2_8 && !parsed.config.uniqueId.isEmpty();
    std::fprintf(stderr, "quarvel-hubsim: %d x %d hub \"%s\" (%s%s) listening on %s port %u\n",
                 parsed.config.inputs, parsed.config.outputs(), parsed.config.friendlyName.constData(),
                 sendsId ? "ID " : "no ID", sendsId ? parsed.config.uniqueId.constData() : "",
                 qPrintable(parsed.config.listenAddress.toString()),
                 static_cast<unsigned>(server.ServerPort()));

    const int code = app.exec();
    server.Stop();
    return code;
}
