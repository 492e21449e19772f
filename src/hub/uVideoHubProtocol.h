#pragma once
// The hub model, the umbrella of its units: the records of the hub's ports
// (TVideoHubIO) and the hub object (TVideoHub) that owns the connection and
// keeps what the hub has told it. Its helpers have units of their own: the
// block framer (uBlockFramer), the status block parser (uStatusParser), the
// command builders (uHubCommands) and the change records (uHubChanges).
//
// Everything here runs on the UI thread. Only status blocks from the hub
// change the model; the commands queue a block on the connection and never
// change the model.

#include "common/uBounds.h"
#include "common/uDueTime.h"
#include "hub/uBlockFramer.h"
#include "hub/uHubChanges.h"
#include "hub/uHubLevels.h"
#include "hub/uPortKey.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class TTextProtocol;
struct TTextProtocolMessage;
struct TStatusBlock;
enum class TLinkBreak : std::uint8_t;
template <typename T> class TLinkedQueue;

enum class TVideoHubIOKind : std::uint8_t { vhkInput, vhkOutput };

// The lock state of an output as the hub reports it ("U", "O", "L").
enum class TVideoHubIOLock : std::uint8_t { vhlUnlocked, vhlOwned, vhlLocked };

// What a lock command asks of the hub ("O", "U", "F").
enum class TVideoHubIOLockOperation : std::uint8_t { vhloLock, vhloUnlock, vhloForceUnlock };

// One physical port of the hub. The fields are public: the parser writes them,
// everyone else reads them. id and kind never change after creation.
class TVideoHubIO {
public:
    QString id;           // the hub's port number text, exactly as the hub wrote it
    TVideoHubIOKind kind; // input or output
    QString xlabel;       // the label last reported (or the placeholder given at creation)
    TVideoHubIOLock lock = TVideoHubIOLock::vhlUnlocked; // outputs only
    THubPortStatus status = THubPortStatus::hpsUnknown;  // the hardware fitted, once reported
    std::optional<bool> takeMode; // outputs only: the hub's take mode for it ("TAKE MODE:"), once reported
    QString route;                // outputs only: the input's port number; empty until reported

    TVideoHubIO(const QString& aid, const QString& alabel, TVideoHubIOKind akind);

    // The port ID: vhid, "-", "I" or "O", and portid with "0" put in front until
    // it has three characters (longer text is kept whole; nothing is validated).
    static QString calculateID(const QString& vhid, const QString& portid, TVideoHubIOKind kind);
    QString calculateID(const QString& vhid) const;

    // True when aID equals calculateID(vhid, portid, kind), without building
    // the ID (the matrix asks this for every crosspoint it paints).
    static bool IDEquals(QStringView aID, QStringView vhid, QStringView portid, TVideoHubIOKind kind);

    // "U", "O", "L" (exact, case-sensitive); any other text is vhlUnlocked.
    static TVideoHubIOLock StrToLock(const QString& alock);
};

// A port table: port number text -> record. The records are owned by the hub
// object (kept in a separate std::vector<std::unique_ptr<TVideoHubIO>>) and never
// removed while it lives, so the pointers stay valid. Enumeration order means nothing.
using TVideoHubIOTable = QHash<QString, TVideoHubIO*>;
using TVideoHubRoutes = QHash<QString, QString>; // output port number -> input port number

// The records of a port table in port number order (PortNumberLess of their numbers).
QList<TVideoHubIO*> PortsInOrder(const TVideoHubIOTable& table);

// Why waiting commands were dropped.
enum class THubDropReason : std::uint8_t {
    hdrDisconnect, // the user disconnected
    hdrAnotherHub, // the connection came up to another hub than the one they were made for
    hdrNoDevice    // the hub did not describe itself after the connection came up
};

// The model of the one hub. Owns the connection, the queue of received blocks,
// the device property table and every port record. Records are created only by
// status blocks and never removed while the object lives.
//
// Every change it applies is reported once through Changed: Maintain emits the
// records of all blocks it applied (also when a bad block ends it early), and
// Disconnect those of the device table it empties. A line that repeats the
// current value is no change, and a call that changes nothing emits nothing.
//
// The device table and the protocol version belong to one connection: when the
// link ends (Disconnect, or a break, after the blocks received before it), they
// are emptied and that is published as by Disconnect; port records stay.
//
// Commands reach the hub they were meant for: after every connect, waiting
// commands are held until the hub's device block has arrived on the new
// connection, and go only to the same hub as before (Identity: the same "Unique
// ID", or for hubs that have none the same address, model name and port
// counts). For another hub they are dropped (CommandsDropped with
// hdrAnotherHub); a reconnect to the same hub loses nothing. An explicit
// Disconnect drops what still waits.
//
// Each command block and each probe the connection sends is answered by the
// hub with one "ACK" or "NAK" block, in order; the hub object matches them and
// reports each command's answer (CommandAnswered) by the tag that queuing it
// returned. The changes of the blocks before an answer are published before
// the answer is reported (a Maintain then emits Changed more than once), so a
// listener sees changes and answers in the order the hub sent them.
//
// Every command queued ends in exactly one of: answered (CommandAnswered, once
// per block it holds), dropped before it was sent (CommandsDropped), or written
// (CommandWritten) on a link that ended before all its answers came
// (AnswersLost).
//
// Sleeping: Maintain need not run on a timer. NextDueMs says when it next has work without outside
// activity (the connection's deadlines, the wait for the device block, blocks still queued), and
// Activity says that outside activity came (the socket's notifiers, a command queued, a connect or
// disconnect asked for). An owner that runs Maintain on both misses nothing.
class TVideoHub : public QObject {
    Q_OBJECT
public:
    TVideoHub();
    ~TVideoHub() override;
    TVideoHub(const TVideoHub&) = delete;
    TVideoHub& operator=(const TVideoHub&) = delete;

    QString Addr() const;
    void SetAddr(const QString& value);
    QString Port() const;
    void SetPort(const QString& value); // "" stores "9990"; other text is stored unchanged
    bool IsConnected() const;
    // Whether the hub has sent anything on the present link: a peer that takes the connection and
    // says nothing (a hub that hangs, or another service on the port) is connected, not heard.
    bool HeardOnLink() const { return fHeardOnLink; }
    bool ShouldBeConnected() const;
    QString ProtocolVersion() const;
    const QHash<QString, QString>& DeviceInfo() const;
    const TVideoHubIOTable& Inputs() const;
    const TVideoHubIOTable& Outputs() const;
    // The trimmed "Unique ID" device property (characters of code 32 and below
    // removed at both ends), "" when absent. Cached: a read costs no allocation.
    QString ID() const;
    int QueueLen() const;
    QString ConnectionError() const; // the connection's LastError()
    TLinkBreak LinkBreak() const;    // why the last connection ended
    // The address and port of the attempt under way or of the open connection
    // (Addr and Port take effect only at the next attempt).
    QString LinkAddr() const;
    QString LinkPort() const;
    // Whether waiting commands are held: from a connect until the hub's device block (or the
    // device wait) has decided whether they go.
    bool HoldingCommands() const;
    // Which hub this is, as the key of what is kept per hub: its ID(); for a hub
    // without one, the address and port it was reached at, its model name and
    // its port counts (an opaque text no ID can equal). It is the hub last
    // described on a connection: kept while the link is down, until another hub
    // describes itself; "" before any has.
    QString Identity() const { return fIdentity; }
    // Grows by one each time a block changes the model (label, route, lock,
    // device property, record added, protocol version) and when the end of a
    // link clears the device table; the window repaints only when it moved.
    quint64 ModelVersion() const;
    // Grows by one each time a published change is about anything but a port's route, label or
    // lock (the device table, ports added or removed, alarms, configuration, take modes, port
    // status, serial directions, the protocol version, the end of the dump or of the link): what
    // the device text, the level counts and the alarm summary are made of, so that they are made
    // again only when it moved, not on every route the hub reports.
    quint64 DeviceVersion() const { return fDeviceVersion; }
    // Grows by one each time published changes name a port anew (a label changed, a port added or
    // removed, at any level): what is made of the ports' names (the on-air warning's words) is made
    // again only when it moved.
    quint64 LabelsVersion() const { return fLabelsVersion; }

    // Makes this an offline hub (uOfflineHub.h): blocks, the blocks a hub sends at connection, are
    // applied by the next Maintain as if a hub had sent them on a new link, and from then on every
    // command is answered in-process by the next Maintain (written, then answered and its changes
    // applied, in order) instead of going to the network. The link counts as up for good: Connect
    // and Disconnect change nothing. Throws EQuarvelError when a connection was asked for already.
    void OpenOffline(const QByteArray& blocks);
    bool IsOffline() const { return fOffline; }

    // Set the connection's wish (and let it act at once). Disconnect also
    // empties the device table and the protocol version (records stay); what
    // the hub sent and was not applied yet goes with the link.
    void Connect();
    void Disconnect();
    // One polling step: the connection's step, the framing of every received
    // piece, then the blocks applied in order. Throws EQuarvelError for a block
    // that is not valid UTF-8; that block is dropped, later ones stay queued
    // and are applied by the next call.
    void Maintain();
    // Milliseconds until Maintain has work without outside activity: 0 at once, NoDue (-1) when
    // only Activity can bring any.
    qint64 NextDueMs() const;

    // Commands: each queues at most one block (LF line ends, UTF-8) on the
    // connection, connected or not, and leaves the model alone. Each returns
    // the tag of what it queued (0 when it queued nothing), by which
    // CommandAnswered reports the hub's answer. When the waiting commands are
    // at the connection's bound, nothing is queued and EQuarvelError says so.
    // Routes input record route to output record Output, unless already in force.
    quint64 SetRoute(TVideoHubIO* Output, TVideoHubIO* route);
    // One routing block with the entries that name an existing output and input
    // and change the output's route (RoutesThatChange); nothing when none qualifies.
    // When sent is given, it receives those entries once the block is queued (and
    // is emptied when nothing was queued), so a caller need not filter twice.
    quint64 SetRoutes(const TVideoHubRoutes& routes, TVideoHubRoutes* sent = nullptr);
    TVideoHubRoutes RoutesThatChange(const TVideoHubRoutes& routes) const;
    // Label blocks; every CR and LF in the label is sent as a space, so a label
    // can never add protocol lines. Blanks are kept; nothing is trimmed.
    quint64 SetInputLabel(TVideoHubIO* Input, const QString& xlabel);
    quint64 SetOutputLabel(TVideoHubIO* Output, const QString& xlabel);
    quint64 SetOutputLock(TVideoHubIO* Output, TVideoHubIOLockOperation op);
    // Each line followed by LF, as one message; nothing added, nothing changed.
    quint64 SendRawCommand(const QStringList& sl);
    // The levels beyond video, serial directions and status, alarms, the configuration block and
    // the end of the dump (THubLevels); the video ports' status and take mode are on their records.
    const THubLevels& Levels() const { return fLevels; }
    // "Device present" of the device table (dpUnknown when the hub has not said it).
    TDevicePresence DevicePresence() const;
    // Item lines skipped as bad input since this object was made (each block that skips some also
    // says how many in the debug log, category "quarvel.hub", never with their text).
    quint64 SkippedLines() const { return fSkippedLines; }

    // Commands on every level. Video goes to the video commands above (labels: the output's).
    // One routing block of a level with the entries that name an existing port of the level, a
    // valid source (an existing video input for monitoring outputs and processing units, another
    // serial port or "-1" for serial ports, a plain decimal for frame buffers) and change its route
    // (LevelRoutesThatChange); nothing when none qualifies. sent as SetRoutes'.
    quint64 SetLevelRoutes(TPortLevel level, const TVideoHubRoutes& routes, TVideoHubRoutes* sent = nullptr);
    TVideoHubRoutes LevelRoutesThatChange(TPortLevel level, const TVideoHubRoutes& routes) const;
    // A destination port of any level as routing sees it (found false when the hub lacks it).
    struct TPortState {
        bool found = false;
        QString route; // the source's number ("" until reported; serial "-1" when not linked)
        TVideoHubIOLock lock{};
        QString label;
    };
    TPortState PortState(const TPortKey& port) const;
    // The source as the hub writes it when source is one the destination can take (an existing
    // video input for video, monitoring outputs and processing units, another serial port or "-1"
    // for serial ports, a plain decimal for frame buffers); "" otherwise.
    QString SourceFor(const TPortKey& destination, const QString& source) const;
    // A label block for a port of the level (0 for processing units, which have no labels, and for
    // a port the level lacks).
    quint64 SetLevelLabel(const TPortKey& port, const QString& xlabel);
    // A lock block for a port of the level (0 for a port the level lacks).
    quint64 SetLevelLock(const TPortKey& port, TVideoHubIOLockOperation op);
    // "SERIAL PORT DIRECTIONS:" for one port (0 for sdUnknown or a port the hub lacks).
    quint64 SetSerialDirection(const QString& port, TSerialDirection direction);
    // A header followed at once by the empty line: asks the hub for that block (0 for an empty header).
    quint64 RequestDump(const QString& header);

    // For a hub object that never connects (an offline hub opened from a snapshot): applies status
    // blocks (a snapshot's bytes, or a block made to stand for the hub's answer to an edit) as if
    // the hub had sent them, and publishes their changes. Throws EQuarvelError as Maintain does.
    void ApplyStatusBytes(const QByteArray& bytes);

    static constexpr int PortCountLimit = QUARVEL_BOUND(4096, 48);
    // Bounds on what a peer can make the model hold: records per port table
    // (room for every counted port and as many more named by port lines) and
    // device properties. Lines naming a new port or key beyond them are skipped.
    static constexpr qsizetype PortRecordLimit = 2 * PortCountLimit;
    static constexpr qsizetype DevicePropertyLimit = QUARVEL_BOUND(1024, 16);
    static constexpr qsizetype BlockBufferLimit = TBlockFramer::BlockBufferLimit;
    // How long waiting commands are held for the device block after a connect.
    static constexpr int DeviceWaitMs = 5000;

    // The text the window shows for dropped commands: "2 waiting commands were
    // dropped", with the reason after a colon where it is not the user's own
    // Disconnect.
    static QString DroppedText(int count, THubDropReason reason);

signals:
    // Something for Maintain to do came from outside: bytes arrived or left, the link changed, a
    // command was queued, a connect or disconnect was asked for. Emitted from the event loop or from
    // inside a call; the receiver only schedules a Maintain. bytesArrived: bytes from the hub came,
    // told from the event loop itself, where a receiver may run its Maintain at once.
    void Activity(bool bytesArrived = false);
    // The changes of one Maintain (or Disconnect), in the order applied; those
    // before a command's answer come before CommandAnswered.
    void Changed(const THubChanges& changes);
    // The hub answered the command block queued under tag: ACK (true) or NAK.
    void CommandAnswered(quint64 tag, bool acknowledged);
    // The command queued under tag has been handed to the network in full, once; its answer can come
    // from now on. A command still waiting (held while the link is down or until the device block)
    // has not been written; one dropped is never written.
    void CommandWritten(quint64 tag);
    // Waiting commands were dropped, and why: count of them, with their tags (oldest first). A
    // dropped command is never sent and never answered.
    void CommandsDropped(int count, THubDropReason reason, const QList<quint64>& tags);
    // The link ended before the hub answered these commands, each written in full on it (tags,
    // oldest first): whether the hub carried them out is not known. They are not sent again.
    void AnswersLost(const QList<quint64>& tags);
    // Identity() changed: the first hub, or another one, described itself. Commands held for the
    // one before have been dropped already, and the device block's changes published.
    void IdentityChanged(const QString& identity);

private:
    // Tests feed bytes and read queued commands through this class.
    friend class TVideoHubTestAccess;

    quint64 SetRoute(const QString& Output, const QString& route);
    quint64 QueueCommand(const QString& text);
    void CommandSent(const TTextProtocolMessage& sent);
    void Answered(bool acknowledged);
    void DeviceDescribed();
    void DropWaitingCommands(THubDropReason reason);
    void ReleaseHeldCommands();
    QString DescribedIdentity() const;
    void LinkStarted(const QByteArray& where);
    void LinkEnded();
    void ClearDevice();
    void ForgetUnrepeatedState();
    void DiscardReceived();
    // Frames one received piece and queues the blocks it completes.
    void processBuffer(const QByteArray& piece);
    void ApplyQueuedBlocks(); // step 3 of Maintain, then the change records are published
    void ProcessResponse(const TTextProtocolMessage& msg);
    void ApplyBlock(const TStatusBlock& block);
    void ConnectionChanged();
    void Record(THubChangeKind kind, TVideoHubIOKind portKind, const QString& key, const QString& before,
                const QString& after);
    void PublishChanges();
    void SetDeviceProperty(const QString& key, const QString& value);
    void CompleteFromCount(const QString& key, TVideoHubIOTable& table, TVideoHubIOKind kind);
    TVideoHubIO* FindOrAdd(TVideoHubIOTable& table, const QString& portid, const QString& label,
                           TVideoHubIOKind kind);
    void ApplyCounts();
    int ApplyVideoStatus(const TStatusBlock& block);
    int ApplyTakeModes(const TStatusBlock& block);
    void UpdateID();

    void AnswerOffline();

    std::unique_ptr<TTextProtocol> fproto;
    bool fOffline = false;                         // OpenOffline: no network, answered here
    std::deque<TTextProtocolMessage> fOfflineSent; // commands an offline hub has yet to answer
    TBlockFramer fFramer;                          // the received bytes that do not complete a block yet
    std::unique_ptr<TLinkedQueue<TTextProtocolMessage>> fResponses;
    QString fProtocolVersion;
    QHash<QString, QString> fdeviceInfo;
    TVideoHubIOTable fInputs;
    TVideoHubIOTable fOutputs;
    std::vector<std::unique_ptr<TVideoHubIO>> fRecords;
    QString fID;
    quint64 fModelVersion = 0;
    quint64 fDeviceVersion = 0;
    quint64 fLabelsVersion = 0;
    bool fHeardOnLink = false; // a block of the present link was applied
    THubLevels fLevels;
    quint64 fSkippedLines = 0;
    THubChanges fChanges;  // applied, not yet published
    quint64 fRecorded = 0; // changes recorded ever (a block that adds some moves the version)

    // The connection's start and end reach the queue of received blocks as marks, in order with
    // the blocks: what a hub said before its link ended is applied to that link, never to the next.
    quint64 fSentLink = 0;    // connections come up so far: the one commands go out on
    quint64 fAppliedLink = 0; // connections whose start the applied blocks have reached
    bool fLinkUp = false;     // as the connection last reported
    QString fLinkAddr;        // where the link whose blocks are applied leads
    QString fLinkPort;

    quint64 fNextTag = 1;
    struct TAwaited {
        quint64 tag;
        quint64 link; // the connection it went out on
    };
    std::deque<TAwaited> fAwaitingAnswer; // the blocks sent, in order
    bool fAwaitingDevice = false;         // commands held until this connection's device block
    QElapsedTimer fDeviceWait;            // since the connection came up
    int fDeviceWaitMs = DeviceWaitMs;     // tests shorten it
    QString fIdentity;                    // of the last hub that described itself
    QString fIdentityBeforeConnect;       // the hub the waiting commands were made for
    bool fIdentityNews = false;           // IdentityChanged is due with the next published changes
};

// The hub model's tables as plain text tables, port number -> text: every
// output's route, and the labels of one port table (for the file formats).
QHash<QString, QString> RouteTable(const TVideoHubIOTable& outputs);
QHash<QString, QString> LabelTable(const TVideoHubIOTable& ports);

// The lock letter of a lock state: "U", "O" or "L".
QString LockLetter(TVideoHubIOLock lock);
