#include "hubserver.h"

#include <QMap>
#include <QRandomGenerator>
#include <QTcpSocket>

#include <cstdio>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/socket.h>
#endif

namespace hubsim {

namespace {

// Guards against a peer that sends without end or never reads: such a connection is closed
// instead of letting the simulator's memory grow.
constexpr qsizetype MaxLineBytes = 64 * 1024;
constexpr qsizetype MaxBlockBytes = 16 * 1024 * 1024;
constexpr qsizetype MaxBacklogBytes = 64 * 1024 * 1024;
// How often a stalled connection is looked at for the peer's close.
constexpr int StallWatchMs = 100;

const QByteArray HeaderPreamble = "PROTOCOL PREAMBLE:";
const QByteArray HeaderDevice = "VIDEOHUB DEVICE:";
const QByteArray HeaderInputLabels = "INPUT LABELS:";
const QByteArray HeaderOutputLabels = "OUTPUT LABELS:";
const QByteArray HeaderLocks = "VIDEO OUTPUT LOCKS:";
const QByteArray HeaderRouting = "VIDEO OUTPUT ROUTING:";
const QByteArray HeaderConfiguration = "CONFIGURATION:";
const QByteArray HeaderEndPrelude = "END PRELUDE:";
const QByteArray HeaderPing = "PING:";
const QByteArray Ack = "ACK\n\n";
const QByteArray Nak = "NAK\n\n";

// A port number as the hub writes it: decimal digits only, below `limit`.
bool ParsePortNumber(const QByteArray& text, int limit, int* out) {
    if (text.isEmpty() || text.size() > 9)
        return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value >= limit)
        return false;
    *out = value;
    return true;
}

// Splits "number blank rest" at the first blank; the rest is kept whole.
bool SplitPortLine(const QByteArray& line, int limit, int* port, QByteArray* rest) {
    const qsizetype blank = line.indexOf(' ');
    if (blank < 0 || !ParsePortNumber(line.left(blank), limit, port))
        return false;
    *rest = line.mid(blank + 1);
    return true;
}

QByteArray Block(const QByteArray& header, const QList<QByteArray>& items) {
    QByteArray out = header;
    out += '\n';
    for (const QByteArray& item : items) {
        out += item;
        out += '\n';
    }
    out += '\n';
    return out;
}

QList<int> AllPorts(int count) {
    QList<int> ports;
    ports.reserve(count);
    for (int i = 0; i < count; ++i)
        ports.append(i);
    return ports;
}

// Closes the connection with a reset (RST) instead of the orderly FIN.
void ResetNow(QTcpSocket* socket) {
    const qintptr fd = socket->socketDescriptor();
    if (fd != -1) {
        linger hard{};
        hard.l_onoff = 1;
        hard.l_linger = 0;
#ifdef Q_OS_WIN
        ::setsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard),
                     sizeof hard);
#else
        ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
#endif
    }
    socket->abort();
}

} // namespace

struct HubServer::Client {
    enum class State : std::uint8_t { Open, Closing, Stalled };

    quint64 id = 0;
    QTcpSocket* socket = nullptr; // a child of the server; released with deleteLater when the client goes
    QByteArray input;             // bytes received and not yet cut into lines
    QList<QByteArray> block;      // lines of the command block being received
    qsizetype blockBytes = 0;
    int blocksReceived = 0;
    State state = State::Open;
    CloseKind closeKind = CloseKind::Drop;
    bool closeIssued = false;
    QByteArray dribble; // bytes waiting to leave one at a time
    qsizetype dribbleAt = 0;
    QTimer* dribbleTimer = nullptr; // a child of socket
    QTimer* stallWatch = nullptr;   // a child of socket

    qsizetype DribblePending() const { return dribble.size() - dribbleAt; }

    ~Client() {
        if (socket != nullptr) {
            if (dribbleTimer != nullptr)
                dribbleTimer->stop();
            if (stallWatch != nullptr)
                stallWatch->stop();
            socket->disconnect();
            socket->deleteLater();
        }
    }
};

HubServer::HubServer(HubConfig config, QObject* parent) : QObject(parent), fConfig(std::move(config)) {
    fRoutes.resize(fConfig.outputs);
    for (int o = 0; o < fConfig.outputs; ++o)
        fRoutes[o] = o % fConfig.inputs;
    fLockOwner.fill(0, fConfig.outputs);
    connect(&fServer, &QTcpServer::newConnection, this, &HubServer::AcceptPending);
    connect(&fChurnTimer, &QTimer::timeout, this, &HubServer::ChurnTick);
}

HubServer::~HubServer() {
    fChurnTimer.stop();
    fClients.clear();
}

bool HubServer::Listen(QString* error) {
    fServer.setMaxPendingConnections(128);
    if (!fServer.listen(fConfig.listenAddress, fConfig.listenPort)) {
        *error = QStringLiteral("cannot listen on %1 port %2: %3")
                     .arg(fConfig.listenAddress.toString())
                     .arg(fConfig.listenPort)
                     .arg(fServer.errorString());
        return false;
    }
    if (fConfig.churnPerSecond > 0) {
        // Ticks at most every 10 ms; each tick makes the changes that have fallen due, so the rate
        // holds at any R and under a busy machine.
        const double period = 1000.0 / fConfig.churnPerSecond;
        fChurnTimer.setInterval(period < 10 ? 10 : (period > 1000 ? 1000 : static_cast<int>(period)));
        fChurnClock.start();
        fChurnDone = 0;
        fChurnTimer.start();
    }
    return true;
}

void HubServer::Stop() {
    if (fStopped)
        return;
    fStopped = true;
    fChurnTimer.stop();
    fServer.close();
    for (auto& [id, client] : fClients) {
        client->state = Client::State::Closing;
        client->closeIssued = true;
        client->socket->disconnect(this);
        client->socket->disconnectFromHost();
    }
    fClients.clear();
}

void HubServer::AcceptPending() {
    while (QTcpSocket* socket = fServer.nextPendingConnection()) {
        if (fStopped) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto client = std::make_unique<Client>();
        const quint64 id = fNextClientId++;
        client->id = id;
        client->socket = socket;
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { ReadFrom(id); });
        // Queued, so that a client never disappears in the middle of a broadcast or of its own handler.
        connect(
            socket, &QTcpSocket::disconnected, this, [this, id] { DropClient(id); }, Qt::QueuedConnection);
        connect(
            socket, &QTcpSocket::errorOccurred, this, [this, id] { DropClient(id); }, Qt::QueuedConnection);
        connect(socket, &QTcpSocket::bytesWritten, this, [this, id] {
            const auto it = fClients.find(id);
            if (it != fClients.end())
                FinishCloseIfDrained(*it->second);
        });
        if (fConfig.dribbleMs >= 0) {
            client->dribbleTimer = new QTimer(socket);
            client->dribbleTimer->setInterval(fConfig.dribbleMs);
            connect(client->dribbleTimer, &QTimer::timeout, this, [this, id] { DribbleTick(id); });
        }
        Client& c = *client;
        fClients.emplace(id, std::move(client));
        if (fConfig.verbose) {
            std::fprintf(stderr, "hubsim: client %llu connected from %s port %u\n",
                         static_cast<unsigned long long>(id), qPrintable(socket->peerAddress().toString()),
                         static_cast<unsigned>(socket->peerPort()));
        }

        Send(c, PreambleBlock());
        Send(c, DeviceBlock());
        Send(c, LabelsBlock(true, nullptr));
        Send(c, LabelsBlock(false, nullptr));
        Send(c, LocksBlock(id, nullptr));
        Send(c, RoutingBlock(nullptr));
        Send(c, ConfigurationBlock());
        Send(c, Block(HeaderEndPrelude, {}));
        if (fConfig.badUtf8) {
            // The stored label is untouched: a client that rejects the block keeps the right one.
            Send(c, Block(HeaderInputLabels, {"0 " + fConfig.inputLabels.value(0) + " \xC3\x28\xFF"}));
        }
        ApplyDrills(c);
    }
}

void HubServer::DropClient(quint64 clientId) {
    const auto it = fClients.find(clientId);
    if (it == fClients.end())
        return;
    std::unique_ptr<Client> gone = std::move(it->second);
    fClients.erase(it);
    if (fConfig.verbose) {
        std::fprintf(stderr, "hubsim: client %llu disconnected\n", static_cast<unsigned long long>(clientId));
    }
    QList<int> released;
    for (int o = 0; o < fConfig.outputs; ++o) {
        if (fLockOwner[o] == clientId) {
            fLockOwner[o] = 0;
            released.append(o);
        }
    }
    if (!released.isEmpty())
        BroadcastLocks(released);
}

void HubServer::ReadFrom(quint64 clientId) {
    const auto it = fClients.find(clientId);
    if (it == fClients.end())
        return;
    Client& client = *it->second;
    if (client.state == Client::State::Stalled)
        return;
    if (client.state == Client::State::Closing) {
        client.socket->readAll();
        return;
    }
    client.input += client.socket->readAll();
    qsizetype start = 0;
    while (client.state == Client::State::Open) {
        const qsizetype end = client.input.indexOf('\n', start);
        if (end < 0)
            break;
        QByteArray line = client.input.mid(start, end - start);
        start = end + 1;
        HandleLine(client, std::move(line));
    }
    // A stalled client keeps its unread bytes: they are never looked at again.
    client.input.remove(0, start);
    if (client.state == Client::State::Open && client.input.size() > MaxLineBytes) {
        std::fprintf(stderr, "hubsim: client %llu sent a line longer than %lld bytes; closing it\n",
                     static_cast<unsigned long long>(client.id), static_cast<long long>(MaxLineBytes));
        Send(client, Nak);
        BeginClose(client, CloseKind::Drop);
    }
}

void HubServer::HandleLine(Client& client, QByteArray line) {
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty()) {
        // Empty lines between blocks carry nothing.
        if (client.block.isEmpty())
            return;
        const QList<QByteArray> lines = std::move(client.block);
        client.block.clear();
        client.blockBytes = 0;
        HandleBlock(client, lines);
        return;
    }
    client.blockBytes += line.size();
    client.block.append(std::move(line));
    if (client.blockBytes > MaxBlockBytes) {
        std::fprintf(stderr, "hubsim: client %llu sent a block larger than %lld bytes; closing it\n",
                     static_cast<unsigned long long>(client.id), static_cast<long long>(MaxBlockBytes));
        client.block.clear();
        Send(client, Nak);
        BeginClose(client, CloseKind::Drop);
    }
}

void HubServer::HandleBlock(Client& client, const QList<QByteArray>& lines) {
    ++client.blocksReceived;
    if (fConfig.verbose)
        Log("from client " + QByteArray::number(client.id), Block(lines.first(), lines.mid(1)));

    const QByteArray& header = lines.first();
    const QList<QByteArray> items = lines.mid(1);
    if (items.isEmpty()) {
        // A header alone asks for that whole block; "PING:" only for the answer.
        QByteArray answer;
        bool known = true;
        if (header == HeaderPing)
            answer.clear();
        else if (header == HeaderPreamble)
            answer = PreambleBlock();
        else if (header == HeaderDevice)
            answer = DeviceBlock();
        else if (header == HeaderInputLabels)
            answer = LabelsBlock(true, nullptr);
        else if (header == HeaderOutputLabels)
            answer = LabelsBlock(false, nullptr);
        else if (header == HeaderLocks)
            answer = LocksBlock(client.id, nullptr);
        else if (header == HeaderRouting)
            answer = RoutingBlock(nullptr);
        else if (header == HeaderConfiguration)
            answer = ConfigurationBlock();
        else
            known = false;
        Send(client, known ? Ack : Nak);
        if (!answer.isEmpty())
            Send(client, answer);
    } else if (header == HeaderRouting) {
        RoutingRequest(client, items);
    } else if (header == HeaderInputLabels) {
        LabelRequest(client, true, items);
    } else if (header == HeaderOutputLabels) {
        LabelRequest(client, false, items);
    } else if (header == HeaderLocks) {
        LockRequest(client, items);
    } else {
        Send(client, Nak);
    }
    ApplyDrills(client);
}

bool HubServer::RoutingRequest(Client& client, const QList<QByteArray>& items) {
    QList<std::pair<int, int>> requests;
    for (const QByteArray& item : items) {
        int output = 0;
        int input = 0;
        QByteArray rest;
        if (!SplitPortLine(item, fConfig.outputs, &output, &rest) ||
            !ParsePortNumber(rest, fConfig.inputs, &input)) {
            Send(client, Nak);
            return false;
        }
        requests.append({output, input});
    }
    QMap<int, int> before; // ordered: the status block lists outputs in port order
    for (const auto& [output, input] : requests) {
        const quint64 owner = fLockOwner[output];
        if (owner != 0 && owner != client.id)
            continue; // locked by another client: acknowledged, not carried out
        before.insert(output, before.value(output, fRoutes[output]));
        fRoutes[output] = input;
    }
    QList<int> changed;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (fRoutes[it.key()] != it.value())
            changed.append(it.key());
    }
    Send(client, Ack);
    if (!changed.isEmpty())
        BroadcastRoutes(changed);
    return true;
}

bool HubServer::LabelRequest(Client& client, bool inputs, const QList<QByteArray>& items) {
    QList<QByteArray>& labels = inputs ? fConfig.inputLabels : fConfig.outputLabels;
    const int count = inputs ? fConfig.inputs : fConfig.outputs;
    QList<std::pair<int, QByteArray>> requests;
    for (const QByteArray& item : items) {
        int port = 0;
        QByteArray label;
        // A label that is not valid UTF-8 would reach every client as a block it cannot decode.
        if (!SplitPortLine(item, count, &port, &label) || !IsWireSafeLabel(label)) {
            Send(client, Nak);
            return false;
        }
        requests.append({port, label});
    }
    QMap<int, QByteArray> before;
    for (const auto& [port, label] : requests) {
        if (!before.contains(port))
            before.insert(port, labels[port]);
        labels[port] = label;
    }
    QList<int> changed;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (labels[it.key()] != it.value())
            changed.append(it.key());
    }
    Send(client, Ack);
    if (!changed.isEmpty())
        BroadcastLabels(inputs, changed);
    return true;
}

bool HubServer::LockRequest(Client& client, const QList<QByteArray>& items) {
    QList<std::pair<int, char>> requests;
    for (const QByteArray& item : items) {
        int output = 0;
        QByteArray letter;
        if (!SplitPortLine(item, fConfig.outputs, &output, &letter) ||
            (letter != "O" && letter != "U" && letter != "F")) {
            Send(client, Nak);
            return false;
        }
        requests.append({output, letter.at(0)});
    }
    QMap<int, quint64> before;
    for (const auto& [output, letter] : requests) {
        quint64& owner = fLockOwner[output];
        if (!before.contains(output))
            before.insert(output, owner);
        switch (letter) {
        case 'O':
            if (owner == 0)
                owner = client.id; // a lock held by another client is not taken over
            break;
        case 'U':
            if (owner == client.id)
                owner = 0; // only the owner unlocks; others must force
            break;
        default: // 'F'
            owner = 0;
            break;
        }
    }
    QList<int> changed;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (fLockOwner[it.key()] != it.value())
            changed.append(it.key());
    }
    Send(client, Ack);
    if (!changed.isEmpty())
        BroadcastLocks(changed);
    return true;
}

void HubServer::ApplyDrills(Client& client) {
    if (client.state != Client::State::Open)
        return;
    const int n = client.blocksReceived;
    if (fConfig.dropAfter >= 0 && n >= fConfig.dropAfter) {
        BeginClose(client, CloseKind::Drop);
    } else if (fConfig.resetAfter >= 0 && n >= fConfig.resetAfter) {
        BeginClose(client, CloseKind::Reset);
    } else if (fConfig.stallAfter >= 0 && n >= fConfig.stallAfter) {
        if (fConfig.verbose)
            std::fprintf(stderr, "hubsim: stalling client %llu\n",
                         static_cast<unsigned long long>(client.id));
        client.state = Client::State::Stalled;
        if (client.dribbleTimer != nullptr)
            client.dribbleTimer->stop();
        // A full one-byte read buffer keeps Qt from reading further from the connection.
        client.socket->setReadBufferSize(1);
        // With reading stopped, Qt no longer sees the peer's close once it has sent anything
        // more; the descriptor is watched instead, so the client's locks are still released
        // when it goes.
#ifdef POLLRDHUP
        client.stallWatch = new QTimer(client.socket);
        client.stallWatch->setInterval(StallWatchMs);
        connect(client.stallWatch, &QTimer::timeout, this, [this, id = client.id] { WatchStalled(id); });
        client.stallWatch->start();
#endif
    }
}

void HubServer::WatchStalled(quint64 clientId) {
#ifdef POLLRDHUP
    const auto it = fClients.find(clientId);
    if (it == fClients.end())
        return;
    Client& client = *it->second;
    const qintptr fd = client.socket->socketDescriptor();
    pollfd watched{static_cast<int>(fd), POLLRDHUP, 0};
    if (fd != -1 && (::poll(&watched, 1, 0) <= 0 || (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0))
        return;
    client.stallWatch->stop();
    client.state = Client::State::Closing;
    client.closeIssued = true;
    client.socket->abort();
    DropClient(clientId); // releases its locks
#else
    Q_UNUSED(clientId);
#endif
}

void HubServer::BeginClose(Client& client, CloseKind kind) {
    if (fConfig.verbose) {
        std::fprintf(stderr, "hubsim: %s client %llu\n", kind == CloseKind::Drop ? "closing" : "resetting",
                     static_cast<unsigned long long>(client.id));
    }
    client.state = Client::State::Closing;
    client.closeKind = kind;
    client.block.clear();
    client.input.clear();
    FinishCloseIfDrained(client);
}

void HubServer::FinishCloseIfDrained(Client& client) {
    if (client.state != Client::State::Closing || client.closeIssued || client.DribblePending() > 0)
        return;
    if (client.closeKind == CloseKind::Drop) {
        client.closeIssued = true;
        client.socket->disconnectFromHost(); // sends what Qt still holds, then closes
    } else if (client.socket->bytesToWrite() == 0) {
        client.closeIssued = true;
        ResetNow(client.socket);
    }
}

void HubServer::DribbleTick(quint64 clientId) {
    const auto it = fClients.find(clientId);
    if (it == fClients.end())
        return;
    Client& client = *it->second;
    if (client.state == Client::State::Stalled || client.DribblePending() == 0) {
        client.dribbleTimer->stop();
        return;
    }
    client.socket->write(client.dribble.constData() + client.dribbleAt, 1);
    client.socket->flush();
    ++client.dribbleAt;
    if (client.DribblePending() == 0) {
        client.dribble.clear();
        client.dribbleAt = 0;
        client.dribbleTimer->stop();
        FinishCloseIfDrained(client);
    } else if (client.dribbleAt > 4096 && client.dribbleAt * 2 > client.dribble.size()) {
        client.dribble.remove(0, client.dribbleAt);
        client.dribbleAt = 0;
    }
}

void HubServer::ChurnTick() {
    const long long due =
        static_cast<long long>(static_cast<double>(fChurnClock.elapsed()) * fConfig.churnPerSecond / 1000.0);
    long long todo = due - fChurnDone;
    fChurnDone = due;
    if (todo > 1000)
        todo = 1000; // after a long pause, catch up gently
    if (fConfig.inputs < 2)
        return;
    auto* random = QRandomGenerator::global();
    QMap<int, int> before;
    for (long long k = 0; k < todo; ++k) {
        // Another client cannot route an output somebody has locked, so neither does the churn.
        int output = -1;
        for (int attempt = 0; attempt < 8 && output < 0; ++attempt) {
            const int candidate = static_cast<int>(random->bounded(fConfig.outputs));
            if (fLockOwner[candidate] == 0)
                output = candidate;
        }
        if (output < 0)
            continue;
        int input = static_cast<int>(random->bounded(fConfig.inputs - 1));
        if (input >= fRoutes[output])
            ++input;
        if (!before.contains(output))
            before.insert(output, fRoutes[output]);
        fRoutes[output] = input;
    }
    QList<int> changed;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (fRoutes[it.key()] != it.value())
            changed.append(it.key());
    }
    if (!changed.isEmpty())
        BroadcastRoutes(changed);
}

void HubServer::Send(Client& client, const QByteArray& block) {
    if (client.state != Client::State::Open)
        return;
    QByteArray data = block;
    if (fConfig.crlf)
        data.replace("\n", "\r\n");
    if (fConfig.verbose)
        Log("to client " + QByteArray::number(client.id), data);
    if (client.dribbleTimer != nullptr) {
        client.dribble += data;
        if (!client.dribbleTimer->isActive())
            client.dribbleTimer->start();
    } else {
        client.socket->write(data);
    }
    if (client.socket->bytesToWrite() + client.DribblePending() > MaxBacklogBytes) {
        std::fprintf(stderr, "hubsim: client %llu does not read what it is sent; dropping it\n",
                     static_cast<unsigned long long>(client.id));
        client.state = Client::State::Closing;
        client.closeIssued = true;
        client.socket->abort();
    }
}

void HubServer::BroadcastRoutes(const QList<int>& outputs) {
    const QByteArray block = RoutingBlock(&outputs);
    for (auto& [id, client] : fClients)
        Send(*client, block);
}

void HubServer::BroadcastLabels(bool inputs, const QList<int>& ports) {
    const QByteArray block = LabelsBlock(inputs, &ports);
    for (auto& [id, client] : fClients)
        Send(*client, block);
}

void HubServer::BroadcastLocks(const QList<int>& outputs) {
    // Each client sees its own locks as "O" and everybody else's as "L".
    for (auto& [id, client] : fClients)
        Send(*client, LocksBlock(id, &outputs));
}

void HubServer::Log(const QByteArray& what, const QByteArray& block) const {
    QByteArray text = "hubsim: " + what + ":\n";
    for (const QByteArray& line : block.split('\n')) {
        if (line.isEmpty() && text.endsWith("  \n"))
            continue;
        QByteArray shown = line;
        shown.replace("\r", "\\r");
        text += "  " + shown + "\n";
    }
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    std::fflush(stderr);
}

QByteArray HubServer::PreambleBlock() const {
    return Block(HeaderPreamble, {"Version: 2.8"});
}

QByteArray HubServer::DeviceBlock() const {
    return Block(HeaderDevice, {
                                   "Device present: true",
                                   "Model name: " + fConfig.modelName,
                                   "Friendly name: " + fConfig.friendlyName,
                                   "Unique ID: " + fConfig.uniqueId,
                                   "Video inputs: " + QByteArray::number(fConfig.inputs),
                                   "Video processing units: 0",
                                   "Video outputs: " + QByteArray::number(fConfig.outputs),
                                   "Video monitoring outputs: 0",
                                   "Serial ports: 0",
                               });
}

QByteArray HubServer::LabelsBlock(bool inputs, const QList<int>* ports) const {
    const QList<QByteArray>& labels = inputs ? fConfig.inputLabels : fConfig.outputLabels;
    const QList<int> all = ports == nullptr ? AllPorts(static_cast<int>(labels.size())) : QList<int>();
    QList<QByteArray> items;
    for (int p : ports == nullptr ? all : *ports)
        items.append(QByteArray::number(p) + ' ' + labels[p]);
    return Block(inputs ? HeaderInputLabels : HeaderOutputLabels, items);
}

QByteArray HubServer::RoutingBlock(const QList<int>* outputs) const {
    const QList<int> all = outputs == nullptr ? AllPorts(fConfig.outputs) : QList<int>();
    QList<QByteArray> items;
    for (int o : outputs == nullptr ? all : *outputs)
        items.append(QByteArray::number(o) + ' ' + QByteArray::number(fRoutes[o]));
    return Block(HeaderRouting, items);
}

QByteArray HubServer::LocksBlock(quint64 viewer, const QList<int>* outputs) const {
    const QList<int> all = outputs == nullptr ? AllPorts(fConfig.outputs) : QList<int>();
    QList<QByteArray> items;
    for (int o : outputs == nullptr ? all : *outputs) {
        const quint64 owner = fLockOwner[o];
        const char letter = owner == 0 ? 'U' : (owner == viewer ? 'O' : 'L');
        items.append(QByteArray::number(o) + ' ' + letter);
    }
    return Block(HeaderLocks, items);
}

QByteArray HubServer::ConfigurationBlock() const {
    return Block(HeaderConfiguration, {"Take Mode: false"});
}

} // namespace hubsim
