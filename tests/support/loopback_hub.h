#pragma once
// A loopback hub for tests: a QTcpServer on 127.0.0.1 (ephemeral port) that sends a prelude to each
// client, records the command blocks it receives and, when asked, answers each one. Also the fixture
// reader and a synthetic prelude. Qt Network only, so core and window tests share it.

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>

// Bounded waits: a test fails instead of hanging.
inline constexpr int WaitMs = 5000;

inline QByteArray ReadFixture(const QString& name) {
    QFile f(QStringLiteral(QUARVEL_FIXTURES_DIR "/") + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read fixture %s", qPrintable(name));
    return f.readAll();
}

// A device block for a hub with the given ID and port counts, and labels
// "In <n>" / "Out <n>" for every port.
inline QByteArray SyntheticPrelude(const QString& id, int inputs, int outputs, bool labels = true) {
    QByteArray b = "PROTOCOL PREAMBLE:\nVersion: 2.8\n\nVIDEOHUB DEVICE:\nDevice present: true\n"
                   "Model name: Test Hub\n";
    if (!id.isNull())
        b += "Unique ID: " + id.toUtf8() + "\n";
    b += "Video inputs: " + QByteArray::number(inputs) + "\nVideo outputs: " + QByteArray::number(outputs) +
         "\n\n";
    if (labels) {
        b += "INPUT LABELS:\n";
        for (int i = 0; i < inputs; ++i)
            b += QByteArray::number(i) + " In " + QByteArray::number(i) + "\n";
        b += "\nOUTPUT LABELS:\n";
        for (int i = 0; i < outputs; ++i)
            b += QByteArray::number(i) + " Out " + QByteArray::number(i) + "\n";
        b += "\n";
    }
    return b;
}

// A routing block: output -> input pairs, the hub's zero-based port numbers.
inline QByteArray RoutingBlockOf(const QList<QPair<int, int>>& routes) {
    QByteArray b = "VIDEO OUTPUT ROUTING:\n";
    for (const auto& [o, i] : routes)
        b += QByteArray::number(o) + ' ' + QByteArray::number(i) + '\n';
    return b + '\n';
}

// An n x n hub with labels "In k" / "Out k" whose output k takes input k.
inline QByteArray StraightThroughPrelude(const QString& id, int n) {
    QList<QPair<int, int>> routes;
    for (int k = 0; k < n; ++k)
        routes.append({k, k});
    return SyntheticPrelude(id, n, n) + RoutingBlockOf(routes);
}

class TLoopbackHub : public QObject {
public:
    explicit TLoopbackHub(QByteArray prelude) : fPrelude(std::move(prelude)) {
        QObject::connect(&fServer, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = fServer.nextPendingConnection()) {
                fClients.append(s);
                ++fConnections;
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { Receive(s); });
                QObject::connect(s, &QTcpSocket::disconnected, this, [this, s] {
                    fClients.removeAll(s);
                    fUnanswered.remove(s);
                    s->deleteLater();
                });
                if (!fPrelude.isEmpty())
                    s->write(fPrelude);
            }
        });
        if (!fServer.listen(QHostAddress::LocalHost, 0))
            qFatal("loopback hub cannot listen");
    }
    ~TLoopbackHub() override {
        // The sockets are the server's children: cut them off before the
        // members they report to are gone.
        for (QTcpSocket* s : fServer.findChildren<QTcpSocket*>()) {
            QObject::disconnect(s, nullptr, this, nullptr);
            s->abort();
        }
        fServer.close();
    }
    quint16 Port() const { return fServer.serverPort(); }
    // What the next clients get when they connect.
    void SetPrelude(const QByteArray& prelude) { fPrelude = prelude; }
    QString Address() const { return QStringLiteral("127.0.0.1:%1").arg(Port()); }
    int ClientCount() const { return int(fClients.size()); }
    int ConnectionCount() const { return fConnections; }
    // Sends bytes to every client connected now.
    void Send(const QByteArray& bytes) {
        for (QTcpSocket* s : std::as_const(fClients)) {
            s->write(bytes);
            s->flush();
        }
    }
    // Answers every complete command block received from now on with what answer returns for it
    // (nothing when it returns an empty array), in order.
    void SetAnswer(std::function<QByteArray(const QByteArray& block)> answer) { fAnswer = std::move(answer); }
    // Closes every client connection (the server keeps listening).
    void DropClients() {
        const QList<QTcpSocket*> clients = fClients;
        for (QTcpSocket* s : clients)
            s->abort();
    }
    // The command blocks received so far, each with its closing empty line.
    QList<QByteArray> Blocks() const {
        QList<QByteArray> blocks;
        qsizetype start = 0;
        for (qsizetype i = fReceived.indexOf("\n\n"); i >= 0; i = fReceived.indexOf("\n\n", start)) {
            blocks << fReceived.mid(start, i + 2 - start);
            start = i + 2;
        }
        return blocks;
    }
    const QByteArray& Received() const { return fReceived; }
    void ClearReceived() { fReceived.clear(); }

private:
    void Receive(QTcpSocket* s) {
        const QByteArray bytes = s->readAll();
        fReceived += bytes;
        if (!fAnswer)
            return;
        QByteArray& pending = fUnanswered[s];
        pending += bytes;
        for (qsizetype end = pending.indexOf("\n\n"); end >= 0; end = pending.indexOf("\n\n")) {
            const QByteArray block = pending.first(end + 2);
            pending.remove(0, end + 2);
            const QByteArray reply = fAnswer(block);
            if (!reply.isEmpty()) {
                s->write(reply);
                s->flush();
            }
        }
    }

    QTcpServer fServer;
    std::function<QByteArray(const QByteArray&)> fAnswer;
    QHash<QTcpSocket*, QByteArray> fUnanswered;
    QList<QTcpSocket*> fClients;
    QByteArray fPrelude;
    QByteArray fReceived;
    int fConnections = 0;
};

