/*
 * Simulates a video router's line-based control protocol over TCP, so that clients can be tested
 * against it. AcceptPending sends each new connection a dump of every block this hub's
 * configuration has. ReadFrom and HandleLine then split the incoming bytes into lines and
 * blank-line-terminated blocks, and HandleBlock answers each block with ACK or NAK. Accepted
 * changes edit the shared fConfig and fLocks, and only the changed ports are broadcast to every
 * connected client. Test drills (drop, reset, stall, byte-by-byte dribble, random route churn) and
 * the operator's Control lines work on the same state. Clients live in fClients and are found by
 * id, so a signal that arrives after a client has gone finds nothing and does nothing.
 */
#include "hubserver.h"

#include <QMap>
#include <QRandomGenerator>
#include <QTcpSocket>

#include <algorithm>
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
// Counts the summed length of one block's lines, newlines excluded, as HandleLine adds them up.
constexpr qsizetype MaxBlockBytes = 16 * 1024 * 1024;
// Counts Qt's unwritten bytes plus bytes still waiting to be dribbled; Send aborts the connection
// once the sum is over this.
constexpr qsizetype MaxBacklogBytes = 64 * 1024 * 1024;
// How often a stalled connection is looked at for the peer's close.
constexpr int StallWatchMs = 100;

const QByteArray HeaderPreamble = "PROTOCOL PREAMBLE:";
const QByteArray HeaderEndPrelude = "END PRELUDE:";
const QByteArray HeaderPing = "PING:";
// ACK and NAK end in a blank line, so each is a whole block to the client, like every other reply.
const QByteArray Ack = "ACK\n\n";
const QByteArray Nak = "NAK\n\n";

// Gives 0..count-1, used where a whole block is built; with count 0 the list is empty.
QList<int> AllPorts(int count) {
    QList<int> ports;
    ports.reserve(count);
    for (int i = 0; i < count; ++i)
        ports.append(i);
    return ports;
}

// Ports whose value differs between before and after, in port order.
template <typename T> QList<int> ChangedPorts(const QMap<int, T>& before, const QList<T>& after) {
    // `before` holds each touched port's value from before its first change, so a port set 5→7→5
    // in one request compares 5 with 5 and is not listed; every key must be a valid index into
    // `after`.
    QList<int> changed;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (after[it.key()] != it.value())
            changed.append(it.key());
    }
    return changed;
}

// The first word of text; text keeps what follows the blanks after it, trailing blanks included
// (a label may end in one).
QString TakeWord(QString* text) {
    // For example, "  label 3 Cam A " gives the word "label" and leaves "3 Cam A ": start skips
    // two blanks to 2, end is the blank at 7, and rest skips one blank to 8. An empty or all-blank
    // text gives an empty word and an empty text.
    qsizetype start = 0;
    while (start < text->size() && text->at(start) == u' ')
        ++start;
    qsizetype end = text->indexOf(u' ', start);
    if (end < 0)
        end = text->size();
    const QString word = text->mid(start, end - start);
    qsizetype rest = end;
    while (rest < text->size() && text->at(rest) == u' ')
        ++rest;
    *text = text->mid(rest);
    return word;
}

// Matches exactly and case-sensitively. On no match *level is left as it was, which ControlRoute
// relies on to default to video.
bool ParseLevelWord(const QString& word, Level* level) {
    static const struct {
        const char16_t* word;
        Level level;
    } words[] = {{u"video", Level::Video},
                 {u"monitoring", Level::Monitoring},
                 {u"serial", Level::Serial},
                 {u"processing", Level::Processing},
                 {u"frames", Level::Frames}};
    for (const auto& entry : words) {
        if (word == QStringView(entry.word)) {
            *level = entry.level;
            return true;
        }
    }
    return false;
}

// A port as operators count it (from 1), returned counted from 0; -1 when not a number in range.
int OperatorPort(const QString& word, int count) {
    // The first-character digit test rejects a leading sign such as "+2", which toInt alone would
    // accept; "1" with count 4 gives 0, while "0" and "5" give -1.
    bool ok = false;
    const int n = word.toInt(&ok);
    return ok && !word.isEmpty() && word.at(0).isDigit() && n >= 1 && n <= count ? n - 1 : -1;
}

// Frames leaves the switch and reaches the final return, so every value yields a word for the
// operator replies.
const char* LevelWord(Level level) {
    switch (level) {
    case Level::Video:
        return "video output";
    case Level::Monitoring:
        return "monitoring output";
    case Level::Serial:
        return "serial port";
    case Level::Processing:
        return "processing unit";
    case Level::Frames:
        break;
    }
    return "frame buffer";
}

const char* HardwareWord(Hardware kind) {
    switch (kind) {
    case Hardware::Inputs:
        return "video input";
    case Hardware::Outputs:
        return "video output";
    case Hardware::Serial:
        break;
    }
    return "serial port";
}

// A port number as the hub writes it: decimal digits only, below `limit`.
bool ParsePortNumber(const QByteArray& text, int limit, int* out) {
    // At most nine digits keeps value * 10 within int; signs, blanks and empty text fail, while
    // leading zeros pass ("007" is 7). The limit is exclusive, so a limit of 0 rejects everything.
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
    // "3 Camera 1" gives port 3 and rest "Camera 1". A line with no blank, such as "3", fails,
    // while "3 " passes with an empty rest.
    const qsizetype blank = line.indexOf(' ');
    if (blank < 0 || !ParsePortNumber(line.left(blank), limit, port))
        return false;
    *rest = line.mid(blank + 1);
    return true;
}

// With no items the result is the header and two newlines, e.g. "END PRELUDE:\n\n": the trailing
// blank line is what ends a block on the wire.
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

// Closes the connection with a reset (RST) instead of the orderly FIN.
void ResetNow(QTcpSocket* socket) {
    // SO_LINGER on with a zero timeout makes the close throw away unsent data and answer with RST;
    // when the descriptor is already gone, only abort runs.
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

// Per-connection state, owned through a unique_ptr in fClients; handlers reach it only by looking
// its id up there.
struct HubServer::Client {
    // Open reads lines and sends; Closing discards input and sends nothing more; Stalled leaves
    // input unread in the socket.
    enum class State : std::uint8_t { Open, Closing, Stalled };

    // Unique per connection and also recorded as a lock's taker, so DropClient can find the locks
    // this connection took.
    quint64 id = 0;
    quint64 owner = 0;            // who this connection holds locks as (see --lock-owner)
    QTcpSocket* socket = nullptr; // a child of the server; released with deleteLater when the client goes
    QByteArray input;             // bytes received and not yet cut into lines
    QList<QByteArray> block;      // lines of the command block being received
    // Sum of the lengths of the lines in `block`, reset when the block is handled.
    qsizetype blockBytes = 0;
    // Counts every handled block, PING and NAK'd ones included; ApplyDrills compares it with the
    // drill thresholds.
    int blocksReceived = 0;
    State state = State::Open;
    // Chosen by BeginClose and read once the dribble has drained.
    CloseKind closeKind = CloseKind::Drop;
    // Set as soon as a disconnect, reset or abort is started, so FinishCloseIfDrained acts at most
    // once.
    bool closeIssued = false;
    QByteArray dribble; // bytes waiting to leave one at a time
    // Index of the next byte of `dribble` to write; DribblePending is what lies beyond it.
    qsizetype dribbleAt = 0;
    QTimer* dribbleTimer = nullptr; // a child of socket
    QTimer* stallWatch = nullptr;   // a child of socket

    qsizetype DribblePending() const { return dribble.size() - dribbleAt; }

    // Disconnecting every signal of the socket before deleteLater keeps it from calling back into
    // the server while it waits to be deleted.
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

// Each level gets one default Lock per port; an owner of 0 means unlocked everywhere in this
// class.
HubServer::HubServer(HubConfig config, QObject* parent) : QObject(parent), fConfig(std::move(config)) {
    CompleteConfig(fConfig);
    for (int l = 0; l < LevelCount; ++l)
        fLocks[l] = QList<Lock>(fConfig.levels[l].count);
    connect(&fServer, &QTcpServer::newConnection, this, &HubServer::AcceptPending);
    connect(&fChurnTimer, &QTimer::timeout, this, &HubServer::ChurnTick);
}

// Clearing destroys each Client, whose destructor stops its timers and schedules its socket for
// deletion.
HubServer::~HubServer() {
    fChurnTimer.stop();
    fClients.clear();
}

bool HubServer::Listen(QString* error) {
    // Lets up to 128 connections wait in the backlog before AcceptPending drains them.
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
        // For a rate of 50 per second the period is 20 ms and so is the interval; at 500 the 2 ms
        // period is raised to 10 ms and each tick makes about five changes; at 0.5 the 2000 ms
        // period is cut to 1000 ms.
        fChurnTimer.setInterval(period < 10 ? 10 : (period > 1000 ? 1000 : static_cast<int>(period)));
        fChurnClock.start();
        fChurnDone = 0;
        fChurnTimer.start();
    }
    return true;
}

void HubServer::Stop() {
    // A second call returns at once.
    if (fStopped)
        return;
    fStopped = true;
    fChurnTimer.stop();
    fServer.close();
    for (auto& [id, client] : fClients) {
        client->state = Client::State::Closing;
        client->closeIssued = true;
        // Dropping this server's connections first keeps the disconnected signal from queueing a
        // DropClient for a client that the clear below destroys.
        client->socket->disconnect(this);
        client->socket->disconnectFromHost();
    }
    fClients.clear();
}

// In connection mode every connection is a new owner; otherwise the owner is fixed per peer
// address for the server's lifetime, so all connections from one station share locks.
quint64 HubServer::OwnerFor(const QTcpSocket& socket) {
    if (fConfig.lockOwner == LockOwner::Connection)
        return fNextOwnerId++;
    // An IPv4 client seen through a dual-stack socket is the same station as over IPv4.
    const QHostAddress peer = socket.peerAddress();
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);
    const QString key = isV4 ? QHostAddress(v4).toString() : peer.toString();
    auto it = fOwnerByAddress.find(key);
    if (it == fOwnerByAddress.end())
        it = fOwnerByAddress.insert(key, fNextOwnerId++);
    return it.value();
}

// The table's order is the order of the connect-time dump, and LevelBlock takes the first entry
// with a matching kind and level. The hardware field is read only for status blocks.
const QList<HubServer::BlockEntry>& HubServer::AllBlocks() {
    static const QList<BlockEntry> all = {
        {"PROTOCOL PREAMBLE:", {Kind::Preamble, Level::Video, Hardware::Inputs}},
        {"VIDEOHUB DEVICE:", {Kind::Device, Level::Video, Hardware::Inputs}},
        {"INPUT LABELS:", {Kind::InputLabels, Level::Video, Hardware::Inputs}},
        {"OUTPUT LABELS:", {Kind::Labels, Level::Video, Hardware::Outputs}},
        {"VIDEO OUTPUT LOCKS:", {Kind::Locks, Level::Video, Hardware::Outputs}},
        {"VIDEO OUTPUT ROUTING:", {Kind::Routing, Level::Video, Hardware::Outputs}},
        {"MONITORING OUTPUT LABELS:", {Kind::Labels, Level::Monitoring, Hardware::Outputs}},
        {"VIDEO MONITORING OUTPUT ROUTING:", {Kind::Routing, Level::Monitoring, Hardware::Outputs}},
        {"MONITORING OUTPUT LOCKS:", {Kind::Locks, Level::Monitoring, Hardware::Outputs}},
        {"SERIAL PORT LABELS:", {Kind::Labels, Level::Serial, Hardware::Serial}},
        {"SERIAL PORT ROUTING:", {Kind::Routing, Level::Serial, Hardware::Serial}},
        {"SERIAL PORT LOCKS:", {Kind::Locks, Level::Serial, Hardware::Serial}},
        {"SERIAL PORT DIRECTIONS:", {Kind::Directions, Level::Serial, Hardware::Serial}},
        {"PROCESSING UNIT ROUTING:", {Kind::Routing, Level::Processing, Hardware::Outputs}},
        {"PROCESSING UNIT LOCKS:", {Kind::Locks, Level::Processing, Hardware::Outputs}},
        {"FRAME LABELS:", {Kind::Labels, Level::Frames, Hardware::Outputs}},
        {"FRAME BUFFER ROUTING:", {Kind::Routing, Level::Frames, Hardware::Outputs}},
        {"FRAME BUFFER LOCKS:", {Kind::Locks, Level::Frames, Hardware::Outputs}},
        {"VIDEO INPUT STATUS:", {Kind::Status, Level::Video, Hardware::Inputs}},
        {"VIDEO OUTPUT STATUS:", {Kind::Status, Level::Video, Hardware::Outputs}},
        {"SERIAL PORT STATUS:", {Kind::Status, Level::Serial, Hardware::Serial}},
        {"ALARM STATUS:", {Kind::Alarms, Level::Video, Hardware::Inputs}},
        {"CONFIGURATION:", {Kind::Configuration, Level::Video, Hardware::Inputs}},
    };
    return all;
}

// Recomputed from fConfig on each call, so a change such as ControlFit turning hardwareStatus on
// adds status blocks to later dumps and lookups.
QList<HubServer::BlockEntry> HubServer::PresentBlocks() const {
    QList<BlockEntry> present;
    for (const BlockEntry& entry : AllBlocks()) {
        bool sent = true;
        switch (entry.id.kind) {
        case Kind::Preamble:
        case Kind::Device:
        case Kind::InputLabels:
            break;
        case Kind::Labels:
        case Kind::Routing:
        case Kind::Locks:
        case Kind::Directions:
            // A hub without ports on a level sends none of its blocks.
            sent = fConfig.level(entry.id.level).count > 0;
            break;
        case Kind::Status:
            // Status blocks are sent only once hardware reporting is on, and only for hardware
            // with at least one port.
            sent = fConfig.hardwareStatus && fConfig.HardwareCountOf(entry.id.hardware) > 0;
            break;
        case Kind::Alarms:
            sent = !fConfig.alarms.isEmpty();
            break;
        case Kind::Configuration:
            // The configuration block, like the end-of-prelude marker, belongs only to protocol
            // 2.8.
            sent = fConfig.protocol == Protocol::V2_8;
            break;
        }
        if (sent)
            present.append(entry);
    }
    return present;
}

// The header must match byte for byte, colon and case included, and the block must be present for
// this configuration.
std::optional<HubServer::BlockEntry> HubServer::FindPresent(const QByteArray& header) const {
    for (const BlockEntry& entry : PresentBlocks()) {
        if (entry.header == header)
            return entry;
    }
    return std::nullopt;
}

void HubServer::AcceptPending() {
    // Drains every waiting connection in one call; after Stop, late arrivals are aborted at once.
    while (QTcpSocket* socket = fServer.nextPendingConnection()) {
        if (fStopped) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto client = std::make_unique<Client>();
        const quint64 id = fNextClientId++;
        client->id = id;
        client->owner = OwnerFor(*socket);
        client->socket = socket;
        // Sets TCP_NODELAY, so small blocks leave without being held back to join later ones.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { ReadFrom(id); });
        // Queued, so that a client never disappears in the middle of a broadcast or of its own handler.
        connect(
            socket, &QTcpSocket::disconnected, this, [this, id] { DropClient(id); }, Qt::QueuedConnection);
        connect(
            socket, &QTcpSocket::errorOccurred, this, [this, id] { DropClient(id); }, Qt::QueuedConnection);
        // A reset close waits until Qt's write buffer is empty, and this is where it finds out
        // that it has emptied.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, id] {
            const auto it = fClients.find(id);
            if (it != fClients.end())
                FinishCloseIfDrained(*it->second);
        });
        // A non-negative dribbleMs turns on byte-by-byte output for this connection; 0 makes the
        // timer fire on every pass of the event loop.
        if (fConfig.dribbleMs >= 0) {
            client->dribbleTimer = new QTimer(socket);
            client->dribbleTimer->setInterval(fConfig.dribbleMs);
            connect(client->dribbleTimer, &QTimer::timeout, this, [this, id] { DribbleTick(id); });
        }
        // The Client keeps its address when the unique_ptr moves into the map, so this reference
        // stays good for the dump below.
        Client& c = *client;
        fClients.emplace(id, std::move(client));
        if (fConfig.verbose) {
            std::fprintf(stderr, "hubsim: client %llu connected from %s port %u\n",
                         static_cast<unsigned long long>(id), qPrintable(socket->peerAddress().toString()),
                         static_cast<unsigned>(socket->peerPort()));
        }

        // Each dump block is built with this client as viewer, so its own locks read "O".
        for (const BlockEntry& block : PresentBlocks())
            Send(c, BuildBlock(block.header, block.id, c.owner, nullptr));
        // Protocol 2.8 ends the connect-time dump with an empty END PRELUDE block.
        if (fConfig.protocol == Protocol::V2_8)
            Send(c, Block(HeaderEndPrelude, {}));
        if (fConfig.badUtf8) {
            // The stored label is untouched: a client that rejects the block keeps the right one.
            Send(c, Block("INPUT LABELS:", {"0 " + fConfig.inputLabels.value(0) + " \xC3\x28\xFF"}));
        }
        // Runs after the dump has been queued, so a drop threshold of 0 closes a connection that
        // has still received the dump.
        ApplyDrills(c);
    }
}

void HubServer::DropClient(quint64 clientId) {
    const auto it = fClients.find(clientId);
    if (it == fClients.end())
        return;
    // The Client is moved out before erase and destroyed when this function returns, after the
    // locks below are released.
    std::unique_ptr<Client> gone = std::move(it->second);
    fClients.erase(it);
    if (fConfig.verbose) {
        std::fprintf(stderr, "hubsim: client %llu disconnected\n", static_cast<unsigned long long>(clientId));
    }
    // A lock belongs to the client's address and outlives the connection, unless this hub is one
    // that releases a connection's locks when it closes.
    if (!fConfig.releaseLocksOnClose)
        return;
    for (int l = 0; l < LevelCount; ++l) {
        QList<int> released;
        QList<Lock>& locks = fLocks[l];
        for (int p = 0; p < locks.size(); ++p) {
            // Only locks this connection took or re-took are freed; a lock taken from the same
            // address by another connection stays.
            if (locks[p].owner != 0 && locks[p].taker == clientId) {
                locks[p] = Lock();
                released.append(p);
            }
        }
        if (!released.isEmpty())
            BroadcastLocks(static_cast<Level>(l), released);
    }
}

void HubServer::HandleBlock(Client& client, const QList<QByteArray>& lines) {
    ++client.blocksReceived;
    // The block is rebuilt with its newlines only for the log.
    if (fConfig.verbose)
        Log("from client " + QByteArray::number(client.id), Block(lines.first(), lines.mid(1)));

    const QByteArray& header = lines.first();
    const QList<QByteArray> items = lines.mid(1);
    const std::optional<BlockEntry> block = FindPresent(header);
    // A header with no items is a query; anything else is a change request for a block this hub
    // has.
    if (items.isEmpty()) {
        // A header alone asks for that whole block; "PING:" only for the answer. A block this hub
        // does not send (a level it lacks) is not known to it.
        if (header == HeaderPing) {
            Send(client, Ack);
        } else if (block) {
            Send(client, Ack);
            Send(client, BuildBlock(block->header, block->id, client.owner, nullptr));
        } else {
            Send(client, Nak);
        }
    } else if (!block) {
        Send(client, Nak);
    } else {
        // Every handler checks every item before it changes anything, so a NAK leaves the state as
        // it was.
        switch (block->id.kind) {
        case Kind::InputLabels:
        case Kind::Labels:
            LabelRequest(client, *block, items);
            break;
        case Kind::Routing:
            RoutingRequest(client, block->id.level, items);
            break;
        case Kind::Locks:
            LockRequest(client, block->id.level, items);
            break;
        case Kind::Directions:
            DirectionsRequest(client, items);
            break;
        default: // the preamble, the device, hardware status, alarms and configuration are read only
            Send(client, Nak);
            break;
        }
    }
    // Runs after the reply is queued, so a drill that closes the connection still lets that reply
    // go out first.
    ApplyDrills(client);
}

// Returns a reference into fConfig, so edits through it change what later dumps and broadcasts
// send.
QList<QByteArray>& HubServer::LabelsOf(const BlockId& id) {
    return id.kind == Kind::InputLabels ? fConfig.inputLabels : fConfig.level(id.level).labels;
}

// Serial ports are linked to other serial ports; every other level takes the video inputs as
// sources.
int HubServer::SourceCount(Level level) const {
    return level == Level::Serial ? fConfig.level(Level::Serial).count : fConfig.inputs;
}

// Only video outputs and serial ports have cards that can be pulled; `port` must be in range for
// the unfitted list.
bool HubServer::DestinationFitted(Level level, int port) const {
    switch (level) {
    case Level::Video:
        return !fConfig.unfitted[HardwareIndex(Hardware::Outputs)][port];
    case Level::Serial:
        return !fConfig.unfitted[HardwareIndex(Hardware::Serial)][port];
    case Level::Monitoring:
    case Level::Processing:
    case Level::Frames:
        break;
    }
    return true; // the hub reports no hardware for these
}

// Source -1, a serial unlink, counts as fitted.
bool HubServer::SourceFitted(Level level, int source) const {
    if (level == Level::Serial)
        return source < 0 || !fConfig.unfitted[HardwareIndex(Hardware::Serial)][source];
    return !fConfig.unfitted[HardwareIndex(Hardware::Inputs)][source];
}

// An unlocked port, or one locked by the requester's own owner, lets the change through; requester
// 0 is stopped by any lock.
bool HubServer::LockedAgainst(Level level, int port, quint64 requester) const {
    const quint64 owner = fLocks[LevelIndex(level)][port].owner;
    return owner != 0 && owner != requester;
}

// Labels are not subject to locks. A bad port number or a label that is not wire-safe NAKs the
// whole block.
void HubServer::LabelRequest(Client& client, const BlockEntry& block, const QList<QByteArray>& items) {
    QList<QByteArray>& labels = LabelsOf(block.id);
    const int count = static_cast<int>(labels.size());
    QList<std::pair<int, QByteArray>> requests;
    for (const QByteArray& item : items) {
        int port = 0;
        QByteArray label;
        // A label that is not valid UTF-8 would reach every client as a block it cannot decode.
        if (!SplitPortLine(item, count, &port, &label) || !IsWireSafeLabel(label)) {
            Send(client, Nak);
            return;
        }
        requests.append({port, label});
    }
    // When one request names the same port twice the last label wins, while `before` keeps the
    // value from before the request.
    QMap<int, QByteArray> before;
    for (const auto& [port, label] : requests) {
        if (!before.contains(port))
            before.insert(port, labels[port]);
        labels[port] = label;
    }
    const QList<int> changed = ChangedPorts(before, labels);
    Send(client, Ack);
    if (!changed.isEmpty())
        Broadcast(BuildBlock(block.header, block.id, 0, &changed));
}

void HubServer::RoutingRequest(Client& client, Level level, const QList<QByteArray>& items) {
    const int count = fConfig.level(level).count;
    const int sources = SourceCount(level);
    QList<std::pair<int, int>> requests;
    for (const QByteArray& item : items) {
        int port = 0;
        int source = 0;
        QByteArray rest;
        bool good = SplitPortLine(item, count, &port, &rest);
        // "-1" is accepted only on the serial level, where it unlinks a port.
        if (good && level == Level::Serial && rest == "-1")
            source = -1; // unlinks the port
        else if (good)
            good = ParsePortNumber(rest, sources, &source) && !(level == Level::Serial && source == port);
        // A port without its card cannot be routed.
        if (!good || !DestinationFitted(level, port) || !SourceFitted(level, source)) {
            Send(client, Nak);
            return;
        }
        requests.append({port, source});
    }
    // Ports locked by another owner are skipped but the request is still acknowledged, so
    // `changed` may be empty and nothing is broadcast.
    const QList<int> changed = ApplyRoutes(level, requests, client.owner);
    Send(client, Ack);
    if (!changed.isEmpty())
        Broadcast(LevelBlock(Kind::Routing, level, changed));
}

QList<int> HubServer::ApplyRoutes(Level level, const QList<std::pair<int, int>>& requests,
                                  quint64 requester) {
    if (level == Level::Serial)
        return ApplySerialLinks(requests, requester);
    QList<int>& routes = fConfig.level(level).routes;
    // Keys come out in ascending order, so the broadcast lists ports in port order whatever order
    // the request used.
    QMap<int, int> before; // ordered: the status block lists ports in port order
    for (const auto& [port, source] : requests) {
        if (LockedAgainst(level, port, requester))
            continue; // locked by another client: acknowledged, not carried out
        // value(port, routes[port]) keeps the first original: routes 3→5 then 3→7 in one request
        // leave before[3] = 5.
        before.insert(port, before.value(port, routes[port]));
        routes[port] = source;
    }
    return ChangedPorts(before, routes);
}

// With links 0↔1 and 2↔3, the request "0 2" unlinks 1 and 3, then sets 0→2 and 2→0, and reports
// ports 0, 1, 2 and 3. Relinking 0 to its own partner 1 clears both ends and sets them back, so
// nothing is reported.
QList<int> HubServer::ApplySerialLinks(const QList<std::pair<int, int>>& requests, quint64 requester) {
    // Point to point: a port has at most one partner, and the hub reports every end that changed,
    // the old partners included.
    QList<int>& links = fConfig.level(Level::Serial).routes;
    QMap<int, int> before;
    auto set = [&](int port, int partner) {
        if (!before.contains(port))
            before.insert(port, links[port]);
        links[port] = partner;
    };
    for (const auto& [port, partner] : requests) {
        // Both old partners are read before any change to this request's ends, so that they can be
        // unlinked.
        const int oldOfPort = links[port];
        const int oldOfPartner = partner < 0 ? -1 : links[partner];
        bool locked = false;
        // An end of -1 means no port and is not checked.
        for (int touched : {port, partner, oldOfPort, oldOfPartner}) {
            if (touched >= 0 && LockedAgainst(Level::Serial, touched, requester))
                locked = true;
        }
        if (locked)
            continue; // a lock on any end it would change: acknowledged, not carried out
        if (oldOfPort >= 0)
            set(oldOfPort, -1);
        if (oldOfPartner >= 0)
            set(oldOfPartner, -1);
        set(port, partner);
        if (partner >= 0)
            set(partner, port);
    }
    return ChangedPorts(before, links);
}

void HubServer::LockRequest(Client& client, Level level, const QList<QByteArray>& items) {
    QList<std::pair<int, char>> requests;
    for (const QByteArray& item : items) {
        int port = 0;
        QByteArray letter;
        if (!SplitPortLine(item, fConfig.level(level).count, &port, &letter) ||
            (letter != "O" && letter != "U" && letter != "F") || !DestinationFitted(level, port)) {
            Send(client, Nak);
            return;
        }
        // Only the letter is kept; the split left it as the whole rest of the line.
        requests.append({port, letter.at(0)});
    }
    QList<Lock>& locks = fLocks[LevelIndex(level)];
    QMap<int, quint64> before;
    for (const auto& [port, letter] : requests) {
        Lock& lock = locks[port];
        if (!before.contains(port))
            before.insert(port, lock.owner);
        // O takes the lock, U frees the requester's own lock, and F clears any lock whoever holds
        // it.
        switch (letter) {
        case 'O':
            // A lock held by another client is not taken over; one already held from this
            // address is now also this connection's (it goes with it under release on close).
            if (lock.owner == 0 || lock.owner == client.owner)
                lock = {client.owner, client.id};
            break;
        case 'U':
            if (lock.owner == client.owner)
                lock = Lock(); // only the owner unlocks; others must force
            break;
        default: // 'F'
            lock = Lock();
            break;
        }
    }
    // Only owners are compared: a re-take from the same address by another connection changes the
    // taker but is not broadcast.
    QList<int> changed;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (locks[it.key()].owner != it.value())
            changed.append(it.key());
    }
    Send(client, Ack);
    if (!changed.isEmpty())
        BroadcastLocks(level, changed);
}

// Direction changes obey serial locks like routing does: locked ports are skipped but the request
// is still acknowledged.
void HubServer::DirectionsRequest(Client& client, const QList<QByteArray>& items) {
    QList<QByteArray>& directions = fConfig.serialDirections;
    QList<std::pair<int, QByteArray>> requests;
    for (const QByteArray& item : items) {
        int port = 0;
        QByteArray direction;
        if (!SplitPortLine(item, static_cast<int>(directions.size()), &port, &direction) ||
            (direction != "control" && direction != "slave" && direction != "auto") ||
            !DestinationFitted(Level::Serial, port)) {
            Send(client, Nak);
            return;
        }
        requests.append({port, direction});
    }
    QMap<int, QByteArray> before;
    for (const auto& [port, direction] : requests) {
        if (LockedAgainst(Level::Serial, port, client.owner))
            continue;
        if (!before.contains(port))
            before.insert(port, directions[port]);
        directions[port] = direction;
    }
    const QList<int> changed = ChangedPorts(before, directions);
    Send(client, Ack);
    if (!changed.isEmpty())
        Broadcast(LevelBlock(Kind::Directions, Level::Serial, changed));
}

void HubServer::ReadFrom(quint64 clientId) {
    const auto it = fClients.find(clientId);
    if (it == fClients.end())
        return;
    Client& client = *it->second;
    // A stalled client is not read at all; its one-byte read buffer keeps the rest in the kernel.
    if (client.state == Client::State::Stalled)
        return;
    // A closing client's input is read and thrown away, so it cannot pile up in Qt's buffer.
    if (client.state == Client::State::Closing) {
        client.socket->readAll();
        return;
    }
    client.input += client.socket->readAll();
    qsizetype start = 0;
    // The loop stops as soon as a handler leaves Open, so lines after a drill or an oversized
    // block are not handled.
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
    // What is left is at most an unfinished line; over 64 KiB of it without a newline closes the
    // connection.
    if (client.state == Client::State::Open && client.input.size() > MaxLineBytes) {
        std::fprintf(stderr, "hubsim: client %llu sent a line longer than %lld bytes; closing it\n",
                     static_cast<unsigned long long>(client.id), static_cast<long long>(MaxLineBytes));
        Send(client, Nak);
        BeginClose(client, CloseKind::Drop);
    }
}

void HubServer::HandleLine(Client& client, QByteArray line) {
    // Lines may end in CRLF as well as LF.
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty()) {
        // Empty lines between blocks carry nothing.
        if (client.block.isEmpty())
            return;
        // HandleBlock runs with the client's block already empty, so a handler that closes the
        // client has no partial block to clear.
        const QList<QByteArray> lines = std::move(client.block);
        client.block.clear();
        client.blockBytes = 0;
        HandleBlock(client, lines);
        return;
    }
    client.blockBytes += line.size();
    client.block.append(std::move(line));
    // The block's size is counted before it ends, so an endless block is cut off while it is still
    // arriving.
    if (client.blockBytes > MaxBlockBytes) {
        std::fprintf(stderr, "hubsim: client %llu sent a block larger than %lld bytes; closing it\n",
                     static_cast<unsigned long long>(client.id), static_cast<long long>(MaxBlockBytes));
        client.block.clear();
        Send(client, Nak);
        BeginClose(client, CloseKind::Drop);
    }
}

void HubServer::ChurnTick() {
    // `due` is computed from the total elapsed time, so rounding never drifts: at 50 per second
    // and 1030 ms elapsed, due is 51, and with 50 done one change is made.
    const long long due =
        static_cast<long long>(static_cast<double>(fChurnClock.elapsed()) * fConfig.churnPerSecond / 1000.0);
    long long todo = due - fChurnDone;
    fChurnDone = due;
    // fChurnDone has already moved to `due`, so changes over the cap are dropped, not carried over
    // to the next tick.
    if (todo > 1000)
        todo = 1000; // after a long pause, catch up gently
    // Fewer than two inputs leave no other source to pick; the count above still advances.
    if (fConfig.inputs < 2)
        return;
    // The levels that take part: video alone, or every level with ports (serial needs two).
    QList<Level> levels{Level::Video};
    if (fConfig.churnAllLevels)
        for (Level level : {Level::Monitoring, Level::Serial, Level::Processing, Level::Frames})
            if (fConfig.level(level).count >= (level == Level::Serial ? 2 : 1))
                levels.append(level);
    auto* random = QRandomGenerator::global();
    std::array<QList<std::pair<int, int>>, 5> requests;
    std::array<QMap<int, int>, 5>
        planned; // each change picks a new source against the routes as they will be
    for (long long k = 0; k < todo; ++k) {
        // The global change index picks each change's level in turn, so with video and serial
        // taking part, successive changes alternate across ticks too.
        const Level level = levels[static_cast<int>((fChurnDone - todo + k) % levels.size())];
        const int index = LevelIndex(level);
        const QList<int>& routes = fConfig.level(level).routes;
        const QList<Lock>& locks = fLocks[index];
        const int count = fConfig.level(level).count;
        // Another client cannot route a port somebody has locked, so neither does the churn.
        int port = -1;
        // Up to eight random picks look for an unlocked port; if all eight are locked, that change
        // is skipped.
        for (int attempt = 0; attempt < 8 && port < 0; ++attempt) {
            const int candidate = static_cast<int>(random->bounded(count));
            if (locks[candidate].owner == 0)
                port = candidate;
        }
        if (port < 0)
            continue;
        // Changes planned earlier in this tick count, so two changes to one port both pick a
        // source other than the one before them.
        const int current = planned[index].value(port, routes[port]);
        int source;
        if (level == Level::Serial) {
            // Another serial port, never the port itself nor its partner now.
            source = static_cast<int>(random->bounded(count));
            if (source == port || source == current)
                continue;
        } else {
            // Picks uniformly among the inputs other than the current one: with 4 inputs and
            // current 2, bounded(3) gives 0, 1 or 2, which map to 0, 1 and 3.
            source = static_cast<int>(random->bounded(fConfig.inputs - 1));
            if (source >= current)
                ++source;
        }
        planned[index].insert(port, source);
        requests[index].append({port, source});
    }
    for (Level level : levels) {
        const int index = LevelIndex(level);
        if (requests[index].isEmpty())
            continue;
        // Requester 0 means any lock blocks the route, so ApplyRoutes can still skip changes to
        // serial ports whose partner ends are locked.
        const QList<int> changed = ApplyRoutes(level, requests[index], 0);
        if (!changed.isEmpty())
            Broadcast(LevelBlock(Kind::Routing, level, changed));
    }
}

// Handles one operator line and returns the reply text; a blank line gives an empty reply.
QString HubServer::Control(const QString& line) {
    QString rest = line;
    const QString command = TakeWord(&rest);
    if (command.isEmpty())
        return {};
    // The alarm handler gets the raw rest of the line, because an alarm's name may hold blanks.
    if (command == u"alarm")
        return ControlAlarm(rest);
    const QStringList words = rest.split(u' ', Qt::SkipEmptyParts);
    if (command == u"unfit" || command == u"fit")
        return ControlFit(words, command == u"fit");
    if (command == u"route")
        return ControlRoute(words);
    if (command == u"label")
        return ControlLabel(rest, words);
    if (command == u"help") {
        return QStringLiteral("control lines: alarm NAME VALUE | unfit in|out|serial RANGES | "
                              "fit in|out|serial RANGES | route [LEVEL] DEST SOURCE | "
                              "label input|video|monitoring|serial|frames PORT TEXT");
    }
    return QStringLiteral("\"%1\" is not a control line; try \"help\"").arg(command);
}

QString HubServer::ControlAlarm(const QString& rest) {
    QByteArray name;
    QByteArray value;
    QString error;
    if (rest.contains(u'=')) {
        if (!ParseAlarm(rest, &name, &value, &error))
            return error;
    } else {
        // "alarm Power supply 1 failed": the value is the last word, the name all before it.
        const QString text = rest.trimmed();
        // With no "=", the last blank splits name from value: "Power supply 1 failed" gives name
        // "Power supply 1" and value "failed"; a single word has no blank and is refused.
        const qsizetype blank = text.lastIndexOf(u' ');
        if (blank <= 0 || !ParseAlarm(text.left(blank) + u'=' + text.mid(blank + 1), &name, &value, &error))
            return QStringLiteral("an alarm line is \"alarm NAME VALUE\" (the name holds no colon)");
    }
    if (!SetAlarm(fConfig.alarms, name, value)) {
        return QStringLiteral("alarm \"%1\" is already \"%2\"")
            .arg(QString::fromUtf8(name), QString::fromUtf8(value));
    }
    // Every alarm with that name is broadcast, each as a one-entry ALARM STATUS block.
    for (int a = 0; a < fConfig.alarms.size(); ++a) {
        if (fConfig.alarms[a].first == name) {
            const QList<int> which{a};
            Broadcast(BuildBlock("ALARM STATUS:", {Kind::Alarms, Level::Video, Hardware::Inputs}, 0, &which));
        }
    }
    return QStringLiteral("alarm \"%1\" is now \"%2\"")
        .arg(QString::fromUtf8(name), QString::fromUtf8(value));
}

QString HubServer::ControlFit(const QStringList& words, bool fit) {
    Hardware kind{};
    if (words.size() != 2 || !ParseHardwareWord(words[0], &kind))
        return QStringLiteral("write \"%1 in|out|serial RANGES\", for example \"%1 in 3-5\"")
            .arg(fit ? QStringLiteral("fit") : QStringLiteral("unfit"));
    QString error;
    // The range count comes from the chosen hardware, so ports beyond it are refused there.
    const QList<int> ports = ParsePortRanges(words[1], fConfig.HardwareCountOf(kind), &error);
    if (ports.isEmpty())
        return error;
    QList<bool>& unfitted = fConfig.unfitted[HardwareIndex(kind)];
    QList<int> changed;
    for (int p : ports) {
        // unfitted[p] equal to `fit` means the port is not yet in the state asked for.
        if (unfitted[p] == fit) {
            unfitted[p] = !fit;
            changed.append(p);
        }
    }
    // Ranges may overlap or come in any order, so the changed ports are sorted and made unique
    // before the broadcast.
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    // A hub that reports a card change reports hardware from then on, in every dump too.
    fConfig.hardwareStatus = true;
    // The reply repeats the operator's range text as written.
    const QString what = QStringLiteral("%1 %2s %3")
                             .arg(fit ? QStringLiteral("fitted") : QStringLiteral("pulled"),
                                  QString::fromLatin1(HardwareWord(kind)), words[1]);
    if (changed.isEmpty())
        return what + QStringLiteral(": nothing changed");
    // With hardware reporting now on, the status block for this hardware is present and goes out
    // with only the changed ports.
    for (const BlockEntry& block : PresentBlocks()) {
        if (block.id.kind == Kind::Status && block.id.hardware == kind)
            Broadcast(BuildBlock(block.header, block.id, 0, &changed));
    }
    return what;
}

QString HubServer::ControlRoute(const QStringList& words) {
    Level level = Level::Video;
    QStringList args = words;
    // Without a level word the route is on the video level.
    if (!args.isEmpty() && ParseLevelWord(args.first(), &level))
        args.removeFirst();
    const int count = fConfig.level(level).count;
    // Dumps and ports count from 0, while DEST and SOURCE here count from 1, e.g. "route serial 2
    // none" unlinks serial port 1.
    if (args.size() != 2 || count == 0)
        return QStringLiteral("write \"route [video|monitoring|serial|processing|frames] DEST SOURCE\" for a "
                              "level this hub has");
    const int port = OperatorPort(args[0], count);
    const bool unlink = level == Level::Serial && args[1] == u"none";
    const int source = unlink ? -1 : OperatorPort(args[1], SourceCount(level));
    if (port < 0 || (source < 0 && !unlink) || (level == Level::Serial && source == port))
        return QStringLiteral("no such %1 or source: %2 %3")
            .arg(QString::fromLatin1(LevelWord(level)), args[0], args[1]);
    if (!DestinationFitted(level, port) || !SourceFitted(level, source))
        return QStringLiteral("no card is fitted for %1 %2 or its source")
            .arg(QString::fromLatin1(LevelWord(level)), args[0]);
    // As another client at the hub: a lock held by anybody stops it.
    const QList<int> changed = ApplyRoutes(level, {{port, source}}, 0);
    // An empty result covers both a route that was already set and one blocked by a lock.
    if (changed.isEmpty())
        return QStringLiteral("%1 %2: nothing changed (already so, or locked)")
            .arg(QString::fromLatin1(LevelWord(level)), args[0]);
    Broadcast(LevelBlock(Kind::Routing, level, changed));
    return QStringLiteral("routed %1 %2 from %3")
        .arg(QString::fromLatin1(LevelWord(level)), args[0], args[1]);
}

QString HubServer::ControlLabel(const QString& line, const QStringList& words) {
    QString rest = line;
    // The words are taken from the raw line, so the label keeps its inner blanks: "video 3 Cam A"
    // gives level "video", port "3" and label "Cam A".
    const QString levelWord = TakeWord(&rest);
    const QString portWord = TakeWord(&rest);
    BlockId id{Kind::InputLabels, Level::Video, Hardware::Inputs};
    if (levelWord != u"input") {
        id.kind = Kind::Labels;
        // Processing units and unknown words get Preamble as a marker that no label block exists,
        // which the search below never matches.
        if (!ParseLevelWord(levelWord, &id.level) || id.level == Level::Processing)
            id.kind = Kind::Preamble; // no labels
    }
    std::optional<BlockEntry> block;
    for (const BlockEntry& entry : PresentBlocks()) {
        if (id.kind != Kind::Preamble && entry.id.kind == id.kind && entry.id.level == id.level)
            block = entry;
    }
    // The word count only checks that a level and a port were given; the label comes from `rest`,
    // which may be empty.
    if (words.size() < 2 || !block)
        return QStringLiteral(
            "write \"label input|video|monitoring|serial|frames PORT TEXT\" for a level this "
            "hub has");
    QList<QByteArray>& labels = LabelsOf(block->id);
    // Input labels are checked against the input count, every other level against its own label
    // list.
    const int port = OperatorPort(portWord, static_cast<int>(labels.size()));
    const QByteArray label = rest.toUtf8();
    if (port < 0 || !IsWireSafeLabel(label))
        return QStringLiteral("no such port, or a label that cannot be sent: %1").arg(portWord);
    if (labels[port] == label)
        return QStringLiteral("%1 %2 is already so named").arg(levelWord, portWord);
    labels[port] = label;
    const QList<int> changed{port};
    Broadcast(BuildBlock(block->header, block->id, 0, &changed));
    return QStringLiteral("%1 %2 is now named \"%3\"").arg(levelWord, portWord, rest);
}

void HubServer::ApplyDrills(Client& client) {
    if (client.state != Client::State::Open)
        return;
    // Thresholds are compared with >=, so they are checked again after every later block too.
    const int n = client.blocksReceived;
    // Drop wins over reset, and reset over stall, when several thresholds have been reached.
    if (fConfig.dropAfter >= 0 && n >= fConfig.dropAfter) {
        BeginClose(client, CloseKind::Drop);
    } else if (fConfig.resetAfter >= 0 && n >= fConfig.resetAfter) {
        BeginClose(client, CloseKind::Reset);
    } else if (fConfig.stallAfter >= 0 && n >= fConfig.stallAfter) {
        if (fConfig.verbose)
            std::fprintf(stderr, "hubsim: stalling client %llu\n",
                         static_cast<unsigned long long>(client.id));
        client.state = Client::State::Stalled;
        // Stalling also stops the dribble, so queued bytes stay unsent.
        if (client.dribbleTimer != nullptr)
            client.dribbleTimer->stop();
        // A full one-byte read buffer keeps Qt from reading further from the connection.
        client.socket->setReadBufferSize(1);
        // With reading stopped, Qt no longer sees the peer's close once it has sent anything
        // more; the descriptor is watched instead, so that the client still goes when it leaves
        // (and its locks with it under --release-locks-on-close).
#ifdef POLLRDHUP
        client.stallWatch = new QTimer(client.socket);
        // Only platforms that define POLLRDHUP watch for the peer's close; elsewhere a stalled
        // client stays until the server stops.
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
    // A descriptor of -1, a socket that is already closed, counts as gone.
    const qintptr fd = client.socket->socketDescriptor();
    pollfd watched{static_cast<int>(fd), POLLRDHUP, 0};
    // A zero timeout makes poll only look; POLLRDHUP reports the peer's shutdown even while unread
    // data waits.
    if (fd != -1 && (::poll(&watched, 1, 0) <= 0 || (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0))
        return;
    client.stallWatch->stop();
    client.state = Client::State::Closing;
    client.closeIssued = true;
    client.socket->abort();
    // Closing is set before the abort, so Send queues nothing further, and DropClient releases
    // locks as for any departing client.
    DropClient(clientId); // as any client that leaves
#else
    Q_UNUSED(clientId);
#endif
}

void HubServer::BeginClose(Client& client, CloseKind kind) {
    if (fConfig.verbose) {
        std::fprintf(stderr, "hubsim: %s client %llu\n", kind == CloseKind::Drop ? "closing" : "resetting",
                     static_cast<unsigned long long>(client.id));
    }
    // Clearing the input and the partial block, plus the Closing state, means no further request
    // is handled.
    client.state = Client::State::Closing;
    client.closeKind = kind;
    client.block.clear();
    client.input.clear();
    FinishCloseIfDrained(client);
}

// A close waits for the dribble to drain. A drop then goes through disconnectFromHost, while a
// reset also waits for Qt's write buffer and is retried from bytesWritten.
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
    // Each byte is flushed on its own, so it leaves in a separate write.
    client.socket->write(client.dribble.constData() + client.dribbleAt, 1);
    client.socket->flush();
    ++client.dribbleAt;
    // After the last byte, the buffer is emptied and a pending close can go ahead.
    if (client.DribblePending() == 0) {
        client.dribble.clear();
        client.dribbleAt = 0;
        client.dribbleTimer->stop();
        FinishCloseIfDrained(client);
    } else if (client.dribbleAt > 4096 && client.dribbleAt * 2 > client.dribble.size()) {
        // Reclaims memory only when over 4096 bytes have gone and they are more than half the
        // buffer: with 10000 queued and 5001 sent, the first 5001 are dropped.
        client.dribble.remove(0, client.dribbleAt);
        client.dribbleAt = 0;
    }
}

void HubServer::Send(Client& client, const QByteArray& block) {
    if (client.state != Client::State::Open)
        return;
    // Any client that is not Open gets nothing, so replies to a closing or stalled client vanish.
    QByteArray data = block;
    // The CRLF conversion runs before the log, so the log shows the \r's the client receives.
    if (fConfig.crlf)
        data.replace("\n", "\r\n");
    if (fConfig.verbose)
        Log("to client " + QByteArray::number(client.id), data);
    // With dribble on, data only joins the queue; DribbleTick writes it later, one byte per tick.
    if (client.dribbleTimer != nullptr) {
        client.dribble += data;
        if (!client.dribbleTimer->isActive())
            client.dribbleTimer->start();
    } else {
        client.socket->write(data);
    }
    // The Client is not removed here; the abort's disconnected or error signal reaches DropClient
    // through a queued call later.
    if (client.socket->bytesToWrite() + client.DribblePending() > MaxBacklogBytes) {
        std::fprintf(stderr, "hubsim: client %llu does not read what it is sent; dropping it\n",
                     static_cast<unsigned long long>(client.id));
        client.state = Client::State::Closing;
        client.closeIssued = true;
        client.socket->abort();
    }
}

void HubServer::Log(const QByteArray& what, const QByteArray& block) const {
    QByteArray text = "hubsim: " + what + ":\n";
    // A blank line goes into the log only once in a row, which keeps each block's trailing
    // newlines from showing as several empty lines.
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

void HubServer::Broadcast(const QByteArray& block) {
    for (auto& [id, client] : fClients)
        Send(*client, block);
}

// Each client gets its own build of the block, with itself as viewer.
void HubServer::BroadcastLocks(Level level, const QList<int>& ports) {
    // Each client sees its own locks as "O" and everybody else's as "L".
    for (auto& [id, client] : fClients)
        Send(*client, LevelBlock(Kind::Locks, level, ports, client->owner));
}

QByteArray HubServer::LevelBlock(Kind kind, Level level, const QList<int>& ports, quint64 viewer) const {
    // Gives an empty array when no block has that kind and level.
    for (const BlockEntry& entry : AllBlocks()) {
        if (entry.id.kind == kind && entry.id.level == level)
            return BuildBlock(entry.header, entry.id, viewer, &ports);
    }
    return {};
}

QByteArray HubServer::BuildBlock(const QByteArray& header, const BlockId& id, quint64 viewer,
                                 const QList<int>* ports) const {
    switch (id.kind) {
    case Kind::Preamble:
        return PreambleBlock();
    case Kind::Device:
        return DeviceBlock();
    case Kind::Configuration:
        return Block(header, {QByteArray("Take Mode: ") + (fConfig.takeMode ? "true" : "false")});
    case Kind::Alarms: {
        QList<QByteArray> items;
        // With no port list given, every alarm is listed in stored order; a given list is used in
        // its own order.
        const QList<int> all =
            ports == nullptr ? AllPorts(static_cast<int>(fConfig.alarms.size())) : QList<int>();
        for (int a : ports == nullptr ? all : *ports)
            items.append(fConfig.alarms[a].first + ": " + fConfig.alarms[a].second);
        return Block(header, items);
    }
    default:
        break;
    }
    const LevelConfig& level = fConfig.level(id.level);
    // Input labels count the inputs and status blocks their hardware; every other kind counts the
    // level's ports.
    const int count = id.kind == Kind::InputLabels ? fConfig.inputs
                      : id.kind == Kind::Status    ? fConfig.HardwareCountOf(id.hardware)
                                                   : level.count;
    const QList<bool>& unfitted = fConfig.unfitted[HardwareIndex(id.hardware)];
    const QList<Lock>& locks = fLocks[LevelIndex(id.level)];
    const QList<int> all = ports == nullptr ? AllPorts(count) : QList<int>();
    QList<QByteArray> items;
    items.reserve(count);
    // Ports come from the caller's list in its order, or from AllPorts when the whole block is
    // asked for.
    for (int p : ports == nullptr ? all : *ports) {
        QByteArray value;
        switch (id.kind) {
        case Kind::InputLabels:
            value = fConfig.inputLabels[p];
            break;
        case Kind::Labels:
            value = level.labels[p];
            break;
        case Kind::Routing:
            value = QByteArray::number(level.routes[p]); // -1: a serial port not linked
            break;
        case Kind::Locks: {
            const quint64 owner = locks[p].owner;
            // An owner of 0 shows as "U", the viewer's own owner as "O", and any other owner as
            // "L"; a viewer of 0 sees every held lock as "L".
            value = owner == 0 ? "U" : (owner == viewer ? "O" : "L");
            break;
        }
        case Kind::Directions:
            value = fConfig.serialDirections[p];
            break;
        case Kind::Status:
            // A fitted port reports its connector type, RS422 for serial and BNC for video; a
            // pulled one reports "None".
            value = unfitted[p] ? "None" : (id.hardware == Hardware::Serial ? "RS422" : "BNC");
            break;
        default:
            break;
        }
        items.append(QByteArray::number(p) + ' ' + value);
    }
    return Block(header, items);
}

QByteArray HubServer::PreambleBlock() const {
    // Every protocol other than 2.3 announces 2.8.
    return Block(HeaderPreamble, {fConfig.protocol == Protocol::V2_3 ? "Version: 2.3" : "Version: 2.8"});
}

QByteArray HubServer::DeviceBlock() const {
    QList<QByteArray> items = {
        "Device present: true",
        "Model name: " + fConfig.modelName,
        "Friendly name: " + fConfig.friendlyName,
    };
    // Older hubs send no ID.
    if (fConfig.protocol == Protocol::V2_8 && !fConfig.uniqueId.isEmpty())
        items.append("Unique ID: " + fConfig.uniqueId);
    // The counts come from the current configuration, so a dump after a configuration change
    // reports the new sizes.
    items += {
        "Video inputs: " + QByteArray::number(fConfig.inputs),
        "Video processing units: " + QByteArray::number(fConfig.level(Level::Processing).count),
        "Video outputs: " + QByteArray::number(fConfig.outputs()),
        "Video monitoring outputs: " + QByteArray::number(fConfig.level(Level::Monitoring).count),
        "Serial ports: " + QByteArray::number(fConfig.level(Level::Serial).count),
    };
    return Block("VIDEOHUB DEVICE:", items);
}

} // namespace hubsim
