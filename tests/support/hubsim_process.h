#pragma once
// The bundled hub simulator as a child process on an ephemeral port of 127.0.0.1, for end-to-end
// tests. Every wait is bounded; the process is killed when the object goes.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

class THubSimProcess {
public:
    static constexpr int StartMs = 10000; // a cold start on a busy machine

    THubSimProcess() = default;
    THubSimProcess(const THubSimProcess&) = delete;
    THubSimProcess& operator=(const THubSimProcess&) = delete;
    ~THubSimProcess() {
        if (fProcess.state() != QProcess::NotRunning) {
            fProcess.kill();
            fProcess.waitForFinished(StartMs);
        }
    }

    // Starts it with args (and --listen 127.0.0.1:0) and reads the port from its first line of
    // standard output. False, with the reason in Error(), when it does not come up.
    bool Start(const QStringList& args = {}) {
        fProcess.setProgram(QStringLiteral(QUARVEL_HUBSIM_PATH));
        fProcess.setArguments(args + QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
        fProcess.start();
        if (!fProcess.waitForStarted(StartMs)) {
            fError = QStringLiteral("did not start: ") + fProcess.errorString();
            return false;
        }
        const QDeadlineTimer deadline(StartMs);
        while (!fProcess.canReadLine()) {
            if (deadline.hasExpired() || !fProcess.waitForReadyRead(int(deadline.remainingTime()))) {
                fError = QStringLiteral("no port line; stderr: ") + QString::fromUtf8(Log());
                return false;
            }
        }
        bool ok = false;
        fPort = quint16(fProcess.readLine().trimmed().toUInt(&ok));
        if (!ok || fPort == 0) {
            fError = QStringLiteral("the first line is not a port");
            return false;
        }
        return true;
    }

    // Sends SIGTERM (or the platform's equivalent) and waits for the exit.
    bool Stop() {
        fProcess.terminate();
        return fProcess.waitForFinished(StartMs);
    }

    // Writes one control line (see its --help: alarm, unfit, fit, route, label) to its standard
    // input and waits, bounded, until it has left this process.
    bool Control(const QByteArray& line) {
        fProcess.write(line + '\n');
        return fProcess.waitForBytesWritten(StartMs);
    }

    quint16 Port() const { return fPort; }
    QString Address() const { return QStringLiteral("127.0.0.1:%1").arg(fPort); }
    QString Error() const { return fError; }
    QProcess& Process() { return fProcess; }

    // Everything it has written to standard error so far (every block with --verbose).
    const QByteArray& Log() {
        fLog += fProcess.readAllStandardError();
        return fLog;
    }
    // Waits until the log holds text the given number of times, reading as it comes.
    bool WaitForLog(const QByteArray& text, int ms, int times = 1) {
        const QDeadlineTimer deadline(ms);
        while (Log().count(text) < times) {
            if (deadline.hasExpired())
                return false;
            fProcess.waitForReadyRead(50);
        }
        return true;
    }

private:
    QProcess fProcess;
    quint16 fPort = 0;
    QString fError;
    QByteArray fLog;
};
