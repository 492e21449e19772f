#pragma once
// What the server benchmarks share: a positive whole number from the environment, and
// quarvel-server started for a run (header only; needs QUARVEL_SERVER_PATH).
//
// TBenchServer writes a configuration with one hub under a temporary folder, makes an API token of
// the role asked for with --add-token, and starts the server on a free port of 127.0.0.1, its error
// output forwarded. Start returns false and sets Error when any step fails. The server is stopped
// when the object goes (or by Stop).

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

inline int EnvInt(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

class TBenchServer {
public:
    TBenchServer() = default;
    TBenchServer(const TBenchServer&) = delete;
    TBenchServer& operator=(const TBenchServer&) = delete;
    ~TBenchServer() { Stop(); }

    bool Start(const QString& hubName, const QString& hubAddress, const QString& role) {
        const QString config = fDir.filePath(QStringLiteral("server.ini"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            fError = QStringLiteral("cannot write the configuration");
            return false;
        }
        file.write(QStringLiteral("[server]\nlisten=127.0.0.1:0\nusers=users.ini\n[hub/%1]\naddress=%2\n")
                       .arg(hubName, hubAddress)
                       .toUtf8());
        file.close();
        QProcess tokenRun;
        tokenRun.start(QStringLiteral(QUARVEL_SERVER_PATH),
                       {"--config", config, "--add-token", "bench", "--role", role});
        if (!tokenRun.waitForFinished(30000) || tokenRun.exitCode() != 0) {
            fError = QStringLiteral("--add-token failed");
            return false;
        }
        fToken = tokenRun.readAllStandardOutput().trimmed();
        fServer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        fServer.start(QStringLiteral(QUARVEL_SERVER_PATH), {"--config", config});
        if (!fServer.waitForReadyRead(30000)) {
            fError = QStringLiteral("the server did not start");
            return false;
        }
        fUrl = QString::fromUtf8(fServer.readLine().trimmed());
        return true;
    }

    void Stop() {
        if (fServer.state() == QProcess::NotRunning)
            return;
        fServer.terminate();
        fServer.waitForFinished(10000);
    }

    // The server's address as it printed it ("http://127.0.0.1:PORT"), and the API token.
    const QString& Url() const { return fUrl; }
    const QByteArray& Token() const { return fToken; }
    qint64 ProcessId() const { return fServer.processId(); }
    const QString& Error() const { return fError; }

private:
    QTemporaryDir fDir;
    QProcess fServer;
    QString fUrl;
    QByteArray fToken;
    QString fError;
};
