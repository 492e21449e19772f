#include "hub/uVideoHubProtocol.h"

#include "common/uProfileFiles.h"
#include "common/uQuarvelError.h"
#include "hub/uDeviceKeys.h"
#include "hub/uHubCommands.h"
#include "hub/uOfflineHub.h"
#include "hub/uStatusParser.h"

#include "common/uTextHelpers.h"
#include "transport/uQueue.h"
#include "transport/uTextProtocol.h"

#include <QLoggingCategory>

#include <algorithm>
#include <limits>
#include <vector>

Q_LOGGING_CATEGORY(lcHub, "quarvel.hub", QtWarningMsg)

namespace {

const QString kDefaultPort = QStringLiteral("9990");

// The marks of a connection's start (the bytes: address LF port) and end in the queue of received
// blocks; no command's tag and no received block (tag 0) is either.
constexpr quint64 LinkUpMark = TTextProtocolMessage::ProbeTag - 1;
constexpr quint64 LinkDownMark = TTextProtocolMessage::ProbeTag - 2;

constexpr char16_t KindLetter(TVideoHubIOKind kind) {
    return kind == TVideoHubIOKind::vhkInput ? u'I' : u'O';
}

// A port count from the device table: a whole decimal number with optional
// leading blanks and sign. Anything else (a trailing blank included), or a value
// outside the 32-bit signed range, counts as 0.
int ParseCount(const QString& v) {
    const qsizetype n = v.size();
    qsizetype i = 0;
    while (i < n && v.at(i) == u' ')
        ++i;
    bool negative = false;
    if (i < n && (v.at(i) == u'+' || v.at(i) == u'-')) {
        negative = v.at(i) == u'-';
        ++i;
    }
    if (i >= n)
        return 0;
    qint64 value = 0;
    for (; i < n; ++i) {
        const char16_t c = v.at(i).unicode();
        if (c < u'0' || c > u'9')
            return 0;
        value = value * 10 + (c - u'0');
        if (value > qint64(std::numeric_limits<qint32>::max()) + 1)
            return 0;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<qint32>::max() || value < std::numeric_limits<qint32>::min())
        return 0;
    return int(value);
}

// The routes of a block in port number order, so the block reads naturally.
// A port number written as a plain decimal without leading zeros, as a number; -1 for any other
// text (those keep PortNumberLess's order, after the numbers).
qint64 PlainPortNumber(const QString& text) {
    if (text.isEmpty() || text.size() > 9 || (text.size() > 1 && text[0] == u'0'))
        return -1;
    qint64 n = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return -1;
        n = n * 10 + (c.unicode() - u'0');
    }
    return n;
}

// Port number order, so the block reads naturally. Each number is read once, not at every
// comparison: a take of every output of a large hub sorts hundreds of lines.
QList<QPair<QString, QString>> RouteLinesInOrder(const TVideoHubRoutes& routes) {
    struct TLine {
        qint64 number;
        QPair<QString, QString> line;
    };
    std::vector<TLine> sorted;
    sorted.reserve(size_t(routes.size()));
    for (auto it = routes.cbegin(); it != routes.cend(); ++it)
        sorted.push_back({PlainPortNumber(it.key()), {it.key(), it.value()}});
    std::sort(sorted.begin(), sorted.end(), [](const TLine& a, const TLine& b) {
        // For two plain numbers PortNumberLess is the numbers' order: the same order, cheaper.
        if (a.number >= 0 && b.number >= 0)
            return a.number < b.number;
        return PortNumberLess(a.line.first, b.line.first);
    });
    QList<QPair<QString, QString>> lines;
    lines.reserve(routes.size());
    for (TLine& l : sorted)
        lines.append(std::move(l.line));
    return lines;
}

} // namespace

QList<TVideoHubIO*> PortsInOrder(const TVideoHubIOTable& table) {
    QList<TVideoHubIO*> records = table.values();
    std::sort(records.begin(), records.end(),
              [](const TVideoHubIO* a, const TVideoHubIO* b) { return PortNumberLess(a->id, b->id); });
    return records;
}

// ---------------------------------------------------------------- TVideoHubIO

TVideoHubIO::TVideoHubIO(const QString& aid, const QString& alabel, TVideoHubIOKind akind)
    : id(aid), kind(akind), xlabel(alabel) {}

QString TVideoHubIO::calculateID(const QString& vhid, const QString& portid, TVideoHubIOKind kind) {
    const qsizetype pad = std::max<qsizetype>(0, 3 - portid.size());
    QString result;
    result.reserve(vhid.size() + 2 + pad + portid.size());
    result.append(vhid);
    result.append(u'-');
    result.append(QChar(KindLetter(kind)));
    for (qsizetype k = 0; k < pad; ++k)
        result.append(u'0');
    result.append(portid);
    return result;
}

QString TVideoHubIO::calculateID(const QString& vhid) const {
    return calculateID(vhid, id, kind);
}

bool TVideoHubIO::IDEquals(QStringView aID, QStringView vhid, QStringView portid, TVideoHubIOKind kind) {
    const qsizetype pad = std::max<qsizetype>(0, 3 - portid.size());
    if (aID.size() != vhid.size() + 2 + pad + portid.size())
        return false;
    if (aID.first(vhid.size()) != vhid)
        return false;
    qsizetype k = vhid.size();
    if (aID[k] != u'-' || aID[k + 1] != KindLetter(kind))
        return false;
    k += 2;
    for (qsizetype z = 0; z < pad; ++z, ++k)
        if (aID[k] != u'0')
            return false;
    return aID.sliced(k) == portid;
}

TVideoHubIOLock TVideoHubIO::StrToLock(const QString& alock) {
    if (alock == u"O")
        return TVideoHubIOLock::vhlOwned;
    if (alock == u"L")
        return TVideoHubIOLock::vhlLocked;
    return TVideoHubIOLock::vhlUnlocked; // "U" and anything unknown
}

// ------------------------------------------------------------------ TVideoHub

TVideoHub::TVideoHub()
    : fproto(std::make_unique<TTextProtocol>()),
      fResponses(std::make_unique<TLinkedQueue<TTextProtocolMessage>>()) {
    fproto->SetPort(kDefaultPort);
    fproto->SetOnConnectionChange([this](TTextProtocol*) { ConnectionChanged(); });
    fproto->SetOnSent([this](const TTextProtocolMessage& sent) { CommandSent(sent); });
    fproto->SetOnActivity([this](bool bytesArrived) { emit Activity(bytesArrived); });
}

TVideoHub::~TVideoHub() {
    // The connection must not call back into a half-destroyed hub.
    fproto->SetOnConnectionChange(nullptr);
    fproto->SetOnSent(nullptr);
    fproto->SetOnActivity(nullptr);
    fInputs.clear();
    fOutputs.clear();
    fRecords.clear();
    fdeviceInfo.clear();
    fproto.reset();
    fResponses.reset();
}

QString TVideoHub::Addr() const {
    return fproto->Addr();
}
void TVideoHub::SetAddr(const QString& value) {
    fproto->SetAddr(value);
}
QString TVideoHub::Port() const {
    return fproto->Port();
}
void TVideoHub::SetPort(const QString& value) {
    fproto->SetPort(value.isEmpty() ? kDefaultPort : value);
}
bool TVideoHub::IsConnected() const {
    return fOffline || fproto->IsConnected();
}
bool TVideoHub::ShouldBeConnected() const {
    return fOffline || fproto->ShouldBeConnected();
}
QString TVideoHub::ProtocolVersion() const {
    return fProtocolVersion;
}
const QHash<QString, QString>& TVideoHub::DeviceInfo() const {
    return fdeviceInfo;
}
const TVideoHubIOTable& TVideoHub::Inputs() const {
    return fInputs;
}
const TVideoHubIOTable& TVideoHub::Outputs() const {
    return fOutputs;
}
QString TVideoHub::ID() const {
    return fID;
}
int TVideoHub::QueueLen() const {
    return fOffline ? int(fOfflineSent.size()) : fproto->QueueLen();
}
QString TVideoHub::ConnectionError() const {
    return fproto->LastError();
}
TLinkBreak TVideoHub::LinkBreak() const {
    return fproto->LastBreak();
}
QString TVideoHub::LinkAddr() const {
    return fproto->ConnectedAddr().isNull() ? fproto->Addr() : fproto->ConnectedAddr();
}
QString TVideoHub::LinkPort() const {
    return fproto->ConnectedAddr().isNull() ? fproto->Port() : fproto->ConnectedPort();
}
quint64 TVideoHub::ModelVersion() const {
    return fModelVersion;
}

void TVideoHub::Connect() {
    if (!fOffline)
        fproto->Connect();
    emit Activity();
}

void TVideoHub::OpenOffline(const QByteArray& blocks) {
    if (fOffline || fproto->ShouldBeConnected())
        throw EQuarvelError(QStringLiteral("This hub has a link already; it cannot be made an offline hub"));
    fOffline = true;
    fLinkUp = true;
    ++fSentLink;
    fFramer.Reset();
    TTextProtocolMessage up(QByteArray("offline\n"));
    up.tag = LinkUpMark;
    fResponses->Enqueue(up);
    processBuffer(blocks);
    if (!blocks.endsWith("\n\n"))
        processBuffer(blocks.endsWith('\n') ? QByteArray("\n") : QByteArray("\n\n"));
}

// Each command written, then answered as a hub would, its answer applied before the next one is
// worked out (a serial link depends on the links before it).
void TVideoHub::AnswerOffline() {
    while (!fOfflineSent.empty()) {
        const TTextProtocolMessage sent = std::move(fOfflineSent.front());
        fOfflineSent.pop_front();
        CommandSent(sent);
        for (const QByteArray& block : CommandBlocks(sent.msg)) {
            processBuffer(OfflineAnswer(*this, block));
            ApplyQueuedBlocks();
        }
    }
}

bool TVideoHub::HoldingCommands() const {
    return fproto->HoldCommands();
}

void TVideoHub::Disconnect() {
    if (fOffline)
        return;
    fproto->Disconnect();
    // What still waits was meant for the link the user has just closed, and so was what the hub
    // sent on it that is not applied yet.
    DiscardReceived();
    fAppliedLink = fSentLink;
    fAwaitingDevice = false;
    fproto->SetHoldCommands(false);
    DropWaitingCommands(THubDropReason::hdrDisconnect);
    const quint64 recorded = fRecorded;
    LinkEnded();
    if (fRecorded != recorded)
        ++fModelVersion;
    PublishChanges();
    emit Activity();
}

void TVideoHub::DiscardReceived() {
    TTextProtocolMessage m;
    while (fproto->TryPopResponse(m)) {
    }
    while (fResponses->TryDequeue(m)) {
    }
    fFramer.Reset();
}

// The connection reports its changes from inside its own step; the hub object queues them as marks
// behind the blocks received before, so each takes effect in order. Only the hold takes effect at
// once: nothing may go out on a new connection before the hub has said which hub it is.
void TVideoHub::ConnectionChanged() {
    if (fproto->IsConnected()) {
        fLinkUp = true;
        ++fSentLink;
        fproto->SetHoldCommands(true);
        fFramer.Reset();
        TTextProtocolMessage up(fproto->ConnectedAddr() + u'\n' + fproto->ConnectedPort());
        up.tag = LinkUpMark;
        fResponses->Enqueue(up);
        return;
    }
    if (!fLinkUp)
        return; // an attempt failed: no link ended
    fLinkUp = false;
    // What arrived before the end is framed now, so that its blocks are applied before the end is;
    // an unfinished block of this link never completes.
    TTextProtocolMessage piece;
    while (fproto->TryPopResponse(piece))
        processBuffer(piece.msg);
    fFramer.Reset();
    TTextProtocolMessage down(QByteArray(1, '-'));
    down.tag = LinkDownMark;
    fResponses->Enqueue(down);
}

// A new link: its blocks come next, and waiting commands are held for its device block.
void TVideoHub::LinkStarted(const QByteArray& where) {
    ++fAppliedLink;
    const qsizetype cut = where.indexOf('\n');
    fLinkAddr = QString::fromUtf8(where.left(cut));
    fLinkPort = QString::fromUtf8(where.mid(cut + 1));
    fLevels.ConnectionStarted();
    fHeardOnLink = false;
    fAwaitingDevice = true;
    fIdentityBeforeConnect = fIdentity;
    fDeviceWait.start();
}

// Answers to blocks sent on the link that ended never come; the device table described that link.
void TVideoHub::LinkEnded() {
    QList<quint64> lost;
    while (!fAwaitingAnswer.empty() && fAwaitingAnswer.front().link <= fAppliedLink) {
        const quint64 tag = fAwaitingAnswer.front().tag;
        fAwaitingAnswer.pop_front();
        if (tag != TTextProtocolMessage::ProbeTag && tag != 0 && (lost.isEmpty() || lost.back() != tag))
            lost.append(tag);
    }
    fAwaitingDevice = false;
    fHeardOnLink = false;
    if (!lost.isEmpty()) {
        PublishChanges();
        emit AnswersLost(lost);
    }
    ClearDevice();
}

void TVideoHub::ClearDevice() {
    if (!fdeviceInfo.isEmpty() || !fLevels.Alarms().isEmpty() || !fLevels.Configuration().isEmpty())
        Record(THubChangeKind::hckDeviceCleared, TVideoHubIOKind::vhkInput, QString(), fID, QString());
    if (!fProtocolVersion.isEmpty())
        Record(THubChangeKind::hckProtocolVersion, TVideoHubIOKind::vhkInput, QString(), fProtocolVersion,
               QString());
    fdeviceInfo.clear();
    fProtocolVersion.clear();
    ForgetUnrepeatedState();
    UpdateID();
}

// A hub need not send the hardware status, take mode, serial direction, alarm or configuration
// blocks (older hubs, other models, a different hub at the same address): what the last link said
// of them must not stand for what the next one says. Labels, routes and locks stay, as every dump
// reports them again; until then the window shows no matrix.
void TVideoHub::ForgetUnrepeatedState() {
    for (TVideoHubIOTable* table : {&fInputs, &fOutputs})
        for (TVideoHubIO* r : PortsInOrder(*table)) {
            if (r->status != THubPortStatus::hpsUnknown) {
                Record(THubChangeKind::hckPortStatus, r->kind, r->id, PortStatusWord(r->status), QString());
                r->status = THubPortStatus::hpsUnknown;
            }
            if (r->takeMode) {
                Record(THubChangeKind::hckTakeMode, TVideoHubIOKind::vhkOutput, r->id,
                       *r->takeMode ? QStringLiteral("true") : QStringLiteral("false"), QString());
                r->takeMode.reset();
            }
        }
    fLevels.LinkEnded(fChanges);
}

void TVideoHub::Maintain() {
    if (fOffline) {
        ApplyQueuedBlocks();
        AnswerOffline();
        return;
    }
    fproto->Maintain();
    TTextProtocolMessage piece;
    while (fproto->TryPopResponse(piece))
        processBuffer(piece.msg);
    ApplyQueuedBlocks();
    if (fAwaitingDevice && fproto->IsConnected() && fDeviceWait.elapsed() >= fDeviceWaitMs) {
        // A hub that does not describe itself: what waits cannot be checked against the hub it was
        // meant for, so it is dropped; a first hub has nothing to check against.
        if (!fIdentityBeforeConnect.isEmpty())
            DropWaitingCommands(THubDropReason::hdrNoDevice);
        ReleaseHeldCommands();
    }
}

qint64 TVideoHub::NextDueMs() const {
    if (fResponses->ApproximateCount() > 0)
        return 0; // blocks left behind by one that was not text
    qint64 due = fproto->NextDueMs();
    if (fAwaitingDevice && fproto->IsConnected())
        due = EarlierDue(due, DueAfter(fDeviceWait.elapsed(), fDeviceWaitMs));
    return due;
}

void TVideoHub::DropWaitingCommands(THubDropReason reason) {
    const QList<quint64> tags = fproto->DropCommands();
    if (!tags.isEmpty())
        emit CommandsDropped(int(tags.size()), reason, tags);
}

// Only the link whose blocks are applied now may let its commands go; a later one (its start still
// queued) holds them until its own device block.
void TVideoHub::ReleaseHeldCommands() {
    fAwaitingDevice = false;
    if (fAppliedLink == fSentLink)
        fproto->SetHoldCommands(false);
}

// Which hub this is, from the device table just applied: its "Unique ID", or for a hub without one
// the address and port of the link, its model name and its port counts (starting with a line end,
// which no trimmed ID does); "" while it has said neither model nor counts.
QString TVideoHub::DescribedIdentity() const {
    if (!fID.isEmpty())
        return fID;
    const QString model = fdeviceInfo.value(kModelNameKey);
    const QString inputs = fdeviceInfo.value(kVideoInputsKey);
    const QString outputs = fdeviceInfo.value(kVideoOutputsKey);
    if (model.isEmpty() && inputs.isEmpty() && outputs.isEmpty())
        return QString();
    return u'\n' + fLinkAddr + u'\n' + fLinkPort + u'\n' + model + u'\n' + inputs + u'\n' + outputs;
}

void TVideoHub::DeviceDescribed() {
    const QString identity = DescribedIdentity();
    if (identity.isEmpty())
        return; // an absent device says nothing about which hub this is
    if (fAwaitingDevice && fAppliedLink == fSentLink) {
        if (!fIdentityBeforeConnect.isEmpty() && identity != fIdentityBeforeConnect)
            DropWaitingCommands(THubDropReason::hdrAnotherHub);
        ReleaseHeldCommands();
    }
    if (identity != fIdentity) {
        fIdentity = identity;
        fIdentityNews = true; // told once the device block's changes are published
    }
}

// Every block the connection sent waits for its one answer; a message may hold several blocks (a
// labels file holds two).
void TVideoHub::CommandSent(const TTextProtocolMessage& sent) {
    if (sent.tag == TTextProtocolMessage::ProbeTag) {
        fAwaitingAnswer.push_back({sent.tag, fSentLink});
        return;
    }
    for (qsizetype k = CommandBlocks(sent.msg).size(); k > 0; --k)
        fAwaitingAnswer.push_back({sent.tag, fSentLink});
    if (sent.tag != 0)
        emit CommandWritten(sent.tag);
}

void TVideoHub::Answered(bool acknowledged) {
    if (fAwaitingAnswer.empty() || fAwaitingAnswer.front().link != fAppliedLink)
        return; // an answer nobody on this link waits for
    const quint64 tag = fAwaitingAnswer.front().tag;
    fAwaitingAnswer.pop_front();
    if (tag != TTextProtocolMessage::ProbeTag && tag != 0) {
        // What the hub reported before its answer reaches the listeners first.
        PublishChanges();
        emit CommandAnswered(tag, acknowledged);
    }
}

QString TVideoHub::DroppedText(int count, THubDropReason reason) {
    QString text = count == 1 ? QStringLiteral("1 waiting command was dropped")
                              : QStringLiteral("%1 waiting commands were dropped").arg(count);
    switch (reason) {
    case THubDropReason::hdrDisconnect:
        break;
    case THubDropReason::hdrAnotherHub:
        text += QStringLiteral(": the connection now leads to another hub");
        break;
    case THubDropReason::hdrNoDevice:
        text += QStringLiteral(": the hub did not say which hub it is");
        break;
    }
    return text;
}

void TVideoHub::ApplyStatusBytes(const QByteArray& bytes) {
    processBuffer(bytes);
    ApplyQueuedBlocks();
}

void TVideoHub::processBuffer(const QByteArray& piece) {
    fFramer.Push(piece, [this](QByteArray&& block) { fResponses->Enqueue(TTextProtocolMessage(block)); });
}

void TVideoHub::ApplyQueuedBlocks() {
    // The changes applied so far are published also when a bad block ends the step.
    struct TPublish {
        TVideoHub* hub;
        ~TPublish() { hub->PublishChanges(); }
    } publish{this};
    TTextProtocolMessage block;
    // The block is taken off the queue before it is parsed: a block that fails
    // is dropped, the blocks behind it stay for the next call.
    while (fResponses->TryDequeue(block))
        ProcessResponse(block);
}

void TVideoHub::Record(THubChangeKind kind, TVideoHubIOKind portKind, const QString& key,
                       const QString& before, const QString& after) {
    fChanges.append({kind, portKind, key, before, after});
    ++fRecorded;
}

void TVideoHub::PublishChanges() {
    if (!fChanges.isEmpty()) {
        const THubChanges changes = std::move(fChanges);
        fChanges.clear();
        // One pass for both counters: a route or a lock moves neither, the common case.
        bool aboutDevice = false, aboutNames = false;
        for (const THubChange& c : changes) {
            switch (c.kind) {
            case THubChangeKind::hckRoute:
            case THubChangeKind::hckLock:
                break;
            case THubChangeKind::hckInputLabel:
            case THubChangeKind::hckOutputLabel:
                aboutNames = true;
                break;
            case THubChangeKind::hckPortAdded:
            case THubChangeKind::hckPortRemoved:
                aboutNames = aboutDevice = true;
                break;
            default:
                aboutDevice = true;
                break;
            }
        }
        if (aboutDevice)
            ++fDeviceVersion;
        if (aboutNames)
            ++fLabelsVersion;
        emit Changed(changes);
    }
    if (fIdentityNews) {
        fIdentityNews = false;
        emit IdentityChanged(fIdentity);
    }
}

void TVideoHub::UpdateID() {
    const auto it = fdeviceInfo.constFind(kUniqueIDKey);
    const QString id = it == fdeviceInfo.constEnd() ? QString() : TrimLowChars(it.value());
    if (id != fID)
        fID = id;
}

void TVideoHub::SetDeviceProperty(const QString& key, const QString& value) {
    auto it = fdeviceInfo.find(key);
    if (it == fdeviceInfo.end()) {
        if (fdeviceInfo.size() >= DevicePropertyLimit)
            return; // a peer naming ever new keys cannot grow the table without end
        fdeviceInfo.insert(key, value);
        Record(THubChangeKind::hckDeviceProperty, TVideoHubIOKind::vhkInput, key, QString(), value);
    } else if (it.value() != value) {
        Record(THubChangeKind::hckDeviceProperty, TVideoHubIOKind::vhkInput, key, it.value(), value);
        it.value() = value;
    }
}

TVideoHubIO* TVideoHub::FindOrAdd(TVideoHubIOTable& table, const QString& portid, const QString& label,
                                  TVideoHubIOKind kind) {
    const auto it = table.constFind(portid);
    if (it != table.constEnd())
        return it.value();
    if (table.size() >= PortRecordLimit)
        return nullptr; // a peer naming ever new ports cannot grow the table without end
    fRecords.push_back(std::make_unique<TVideoHubIO>(portid, label, kind));
    TVideoHubIO* record = fRecords.back().get();
    table.insert(portid, record);
    Record(THubChangeKind::hckPortAdded, kind, portid, QString(), label);
    return record;
}

// Makes the records 0 .. count - 1 that do not exist yet; never removes or
// changes one.
void TVideoHub::CompleteFromCount(const QString& key, TVideoHubIOTable& table, TVideoHubIOKind kind) {
    const auto it = fdeviceInfo.constFind(key);
    if (it == fdeviceInfo.constEnd())
        return;
    const int count = std::min(ParseCount(it.value()), PortCountLimit);
    for (int p = 0; p < count; ++p) {
        const QString portid = QString::number(p);
        FindOrAdd(table, portid, portid, kind);
    }
}

void TVideoHub::ProcessResponse(const TTextProtocolMessage& msg) {
    const quint64 before = fRecorded;
    if (msg.tag == LinkUpMark) {
        LinkStarted(msg.msg);
    } else if (msg.tag == LinkDownMark) {
        LinkEnded();
    } else {
        fHeardOnLink = true;
        const TStatusBlock block = ParseStatusBlock(msg.msg);
        const quint64 skippedBefore = fSkippedLines;
        fSkippedLines += quint64(block.skippedLines);
        ApplyBlock(block);
        // Counted, never quoted: a skipped line may hold anything the peer likes.
        if (fSkippedLines != skippedBefore)
            qCDebug(lcHub, "Skipped %llu bad line(s) of a status block (kind %d, level %s)",
                    static_cast<unsigned long long>(fSkippedLines - skippedBefore), int(block.kind),
                    qUtf8Printable(PortLevelWord(block.level)));
    }
    if (fRecorded != before)
        ++fModelVersion;
}

void TVideoHub::ApplyBlock(const TStatusBlock& block) {
    using K = TStatusBlockKind;
    // Room for a change per item at once, rather than growing the list change by change.
    if (block.items.size() > 1)
        fChanges.reserve(fChanges.size() + block.items.size());
    switch (block.kind) {
    case K::sbkOther:
        return;
    case K::sbkAck:
    case K::sbkNak:
        Answered(block.kind == K::sbkAck);
        return;
    case K::sbkPreamble:
        if (block.hasItemLines && block.version != fProtocolVersion) {
            Record(THubChangeKind::hckProtocolVersion, TVideoHubIOKind::vhkInput, QString(), fProtocolVersion,
                   block.version);
            fProtocolVersion = block.version;
        }
        return;
    case K::sbkDevice:
        if (!block.hasItemLines)
            return;
        for (const TStatusItem& item : block.items)
            SetDeviceProperty(item.key, item.value);
        UpdateID();
        CompleteFromCount(kVideoInputsKey, fInputs, TVideoHubIOKind::vhkInput);
        CompleteFromCount(kVideoOutputsKey, fOutputs, TVideoHubIOKind::vhkOutput);
        ApplyCounts();
        DeviceDescribed();
        return;
    case K::sbkInputLabels:
    case K::sbkOutputLabels: {
        const bool inputs = block.kind == K::sbkInputLabels;
        const TVideoHubIOKind kind = inputs ? TVideoHubIOKind::vhkInput : TVideoHubIOKind::vhkOutput;
        const THubChangeKind change = inputs ? THubChangeKind::hckInputLabel : THubChangeKind::hckOutputLabel;
        for (const TStatusItem& item : block.items) {
            TVideoHubIO* r = FindOrAdd(inputs ? fInputs : fOutputs, item.key, item.value, kind);
            if (r && r->xlabel != item.value) {
                Record(change, kind, item.key, r->xlabel, item.value);
                r->xlabel = item.value;
            }
        }
        return;
    }
    case K::sbkRouting:
        for (const TStatusItem& item : block.items) {
            TVideoHubIO* r = FindOrAdd(fOutputs, item.key, item.key, TVideoHubIOKind::vhkOutput);
            if (r && r->route != item.value) {
                Record(THubChangeKind::hckRoute, TVideoHubIOKind::vhkOutput, item.key, r->route, item.value);
                r->route = item.value;
            }
        }
        return;
    case K::sbkLocks:
        for (const TStatusItem& item : block.items) {
            TVideoHubIO* r = FindOrAdd(fOutputs, item.key, item.key, TVideoHubIOKind::vhkOutput);
            const TVideoHubIOLock lock = TVideoHubIO::StrToLock(item.value);
            if (r && r->lock != lock) {
                Record(THubChangeKind::hckLock, TVideoHubIOKind::vhkOutput, item.key, LockLetter(r->lock),
                       LockLetter(lock));
                r->lock = lock;
            }
        }
        return;
    case K::sbkInputStatus:
    case K::sbkOutputStatus:
        fSkippedLines += quint64(ApplyVideoStatus(block));
        return;
    case K::sbkTakeMode:
        fSkippedLines += quint64(ApplyTakeModes(block));
        return;
    case K::sbkNetwork: // the hub's own network settings: not ours to keep or log
        return;
    case K::sbkLevelLabels:
    case K::sbkLevelRouting:
    case K::sbkLevelLocks:
    case K::sbkSerialDirections:
    case K::sbkSerialStatus:
    case K::sbkAlarms:
    case K::sbkConfiguration:
    case K::sbkEndPrelude: {
        const qsizetype recorded = fChanges.size();
        fSkippedLines += quint64(fLevels.Apply(block, fChanges));
        fRecorded += quint64(fChanges.size() - recorded);
        return;
    }
    }
}

// The counts of the levels beyond video; a count the device table lacks is 0.
void TVideoHub::ApplyCounts() {
    const auto count = [this](const QString& key) {
        const auto it = fdeviceInfo.constFind(key);
        return it == fdeviceInfo.constEnd() ? 0 : ParseCount(it.value());
    };
    const qsizetype recorded = fChanges.size();
    fLevels.SetCounts(count(kMonitoringOutputsKey), count(kSerialPortsKey), count(kProcessingUnitsKey),
                      fChanges);
    fRecorded += quint64(fChanges.size() - recorded);
}

// Status lines of the video ports the model has; a line for another port, or with a word the hub
// does not use for video ports, is skipped.
int TVideoHub::ApplyVideoStatus(const TStatusBlock& block) {
    const bool inputs = block.kind == TStatusBlockKind::sbkInputStatus;
    const TVideoHubIOKind kind = inputs ? TVideoHubIOKind::vhkInput : TVideoHubIOKind::vhkOutput;
    int skipped = 0;
    for (const TStatusItem& item : block.items) {
        TVideoHubIO* r = (inputs ? fInputs : fOutputs).value(item.key);
        const std::optional<THubPortStatus> status = PortStatusFromWord(item.value);
        if (!r || !status || status == THubPortStatus::hpsRS422) {
            ++skipped;
            continue;
        }
        if (r->status != *status) {
            Record(THubChangeKind::hckPortStatus, kind, item.key, PortStatusWord(r->status),
                   PortStatusWord(*status));
            r->status = *status;
        }
    }
    return skipped;
}

int TVideoHub::ApplyTakeModes(const TStatusBlock& block) {
    const auto word = [](std::optional<bool> on) {
        return on ? (*on ? QStringLiteral("true") : QStringLiteral("false")) : QString();
    };
    int skipped = 0;
    for (const TStatusItem& item : block.items) {
        TVideoHubIO* r = fOutputs.value(item.key);
        if (!r || (item.value != u"true" && item.value != u"false")) {
            ++skipped;
            continue;
        }
        const bool on = item.value == u"true";
        if (r->takeMode != on) {
            Record(THubChangeKind::hckTakeMode, TVideoHubIOKind::vhkOutput, item.key, word(r->takeMode),
                   item.value);
            r->takeMode = on;
        }
    }
    return skipped;
}

TDevicePresence TVideoHub::DevicePresence() const {
    const auto it = fdeviceInfo.constFind(kDevicePresentKey);
    return it == fdeviceInfo.constEnd() ? TDevicePresence::dpUnknown : DevicePresenceFromValue(it.value());
}

// ------------------------------------------------------------------- commands

quint64 TVideoHub::QueueCommand(const QString& text) {
    TTextProtocolMessage message(text);
    message.tag = fNextTag;
    if (fOffline) {
        if (fOfflineSent.size() >= size_t(TTextProtocol::WaitingCommandLimit))
            throw EQuarvelError(
                QStringLiteral(
                    "The hub is not taking commands: %1 are waiting already. This one was not sent.")
                    .arg(fOfflineSent.size()));
        fOfflineSent.push_back(std::move(message));
        emit Activity(); // answered at the next step, which this wakes
        return fNextTag++;
    }
    if (!fproto->sendCommand(message))
        throw EQuarvelError(
            QStringLiteral("The hub is not taking commands: %1 are waiting already. This one was not sent.")
                .arg(fproto->QueueLen()));
    emit Activity();
    return fNextTag++;
}

quint64 TVideoHub::SetRoute(TVideoHubIO* Output, TVideoHubIO* route) {
    if (!Output || !route)
        return 0;
    if (Output->route == route->id)
        return 0; // already in force
    return SetRoute(Output->id, route->id);
}

quint64 TVideoHub::SetRoute(const QString& Output, const QString& route) {
    return QueueCommand(RoutingCommand({{Output, route}}));
}

TVideoHubRoutes TVideoHub::RoutesThatChange(const TVideoHubRoutes& routes) const {
    TVideoHubRoutes result;
    result.reserve(routes.size());
    for (auto it = routes.constBegin(); it != routes.constEnd(); ++it) {
        const auto out = fOutputs.constFind(it.key());
        if (out == fOutputs.constEnd() || !fInputs.contains(it.value()))
            continue;
        if (out.value()->route == it.value())
            continue;
        result.insert(it.key(), it.value());
    }
    return result;
}

quint64 TVideoHub::SetRoutes(const TVideoHubRoutes& routes, TVideoHubRoutes* sent) {
    TVideoHubRoutes changing = RoutesThatChange(routes);
    if (sent)
        sent->clear();
    if (changing.isEmpty())
        return 0;
    const quint64 tag = QueueCommand(RoutingCommand(RouteLinesInOrder(changing)));
    if (sent)
        *sent = std::move(changing);
    return tag;
}

quint64 TVideoHub::SetInputLabel(TVideoHubIO* Input, const QString& xlabel) {
    return Input ? QueueCommand(InputLabelCommand(Input->id, xlabel)) : 0;
}

quint64 TVideoHub::SetOutputLabel(TVideoHubIO* Output, const QString& xlabel) {
    return Output ? QueueCommand(OutputLabelCommand(Output->id, xlabel)) : 0;
}

quint64 TVideoHub::SetOutputLock(TVideoHubIO* Output, TVideoHubIOLockOperation op) {
    return Output ? QueueCommand(LockCommand(Output->id, op)) : 0;
}

quint64 TVideoHub::SendRawCommand(const QStringList& sl) {
    return QueueCommand(RawCommand(sl));
}

TVideoHubRoutes TVideoHub::LevelRoutesThatChange(TPortLevel level, const TVideoHubRoutes& routes) const {
    if (level == TPortLevel::plVideo)
        return RoutesThatChange(routes);
    TVideoHubRoutes result;
    for (auto it = routes.constBegin(); it != routes.constEnd(); ++it) {
        const THubLevelPort* port = fLevels.Port({level, it.key()});
        if (!port)
            continue;
        const QString source = SourceFor({level, it.key()}, it.value());
        if (!source.isEmpty() && port->route != source)
            result.insert(port->number, source);
    }
    return result;
}

QString TVideoHub::SourceFor(const TPortKey& destination, const QString& source) const {
    switch (destination.level) {
    case TPortLevel::plVideo:
    case TPortLevel::plMonitoring:
    case TPortLevel::plProcessing:
        return fInputs.contains(source) ? source : QString();
    case TPortLevel::plSerial:
        if (source == SerialNotLinked)
            return source;
        if (const THubLevelPort* partner = fLevels.Port({destination.level, source});
            partner && partner != fLevels.Port(destination))
            return partner->number;
        return QString();
    case TPortLevel::plFrameBuffer:
        if (const int n = LevelPortNumber(source); n >= 0)
            return QString::number(n);
        return QString();
    }
    return QString();
}

TVideoHub::TPortState TVideoHub::PortState(const TPortKey& port) const {
    TPortState state;
    if (port.level == TPortLevel::plVideo) {
        if (const TVideoHubIO* record = fOutputs.value(port.number)) {
            state = {true, record->route, record->lock, record->xlabel};
        }
    } else if (const THubLevelPort* record = fLevels.Port(port)) {
        state = {true, record->route, record->lock, record->label};
    }
    return state;
}

quint64 TVideoHub::SetLevelRoutes(TPortLevel level, const TVideoHubRoutes& routes, TVideoHubRoutes* sent) {
    if (level == TPortLevel::plVideo)
        return SetRoutes(routes, sent);
    TVideoHubRoutes changing = LevelRoutesThatChange(level, routes);
    if (sent)
        sent->clear();
    if (changing.isEmpty())
        return 0;
    const quint64 tag = QueueCommand(LevelRoutingCommand(level, RouteLinesInOrder(changing)));
    if (sent)
        *sent = std::move(changing);
    return tag;
}

quint64 TVideoHub::SetLevelLabel(const TPortKey& port, const QString& xlabel) {
    if (port.level == TPortLevel::plVideo)
        return SetOutputLabel(fOutputs.value(port.number), xlabel);
    const THubLevelPort* record = fLevels.Port(port);
    const QString text = record ? LevelLabelCommand(port.level, record->number, xlabel) : QString();
    return text.isEmpty() ? 0 : QueueCommand(text);
}

quint64 TVideoHub::SetLevelLock(const TPortKey& port, TVideoHubIOLockOperation op) {
    if (port.level == TPortLevel::plVideo)
        return SetOutputLock(fOutputs.value(port.number), op);
    const THubLevelPort* record = fLevels.Port(port);
    return record ? QueueCommand(LevelLockCommand(port.level, record->number, op)) : 0;
}

quint64 TVideoHub::SetSerialDirection(const QString& port, TSerialDirection direction) {
    const THubLevelPort* record = fLevels.Port({TPortLevel::plSerial, port});
    const QString text = record ? SerialDirectionCommand(record->number, direction) : QString();
    return text.isEmpty() ? 0 : QueueCommand(text);
}

quint64 TVideoHub::RequestDump(const QString& header) {
    const QString text = DumpRequestCommand(header);
    return text.isEmpty() ? 0 : QueueCommand(text);
}

// ------------------------------------------------------------ plain tables

QHash<QString, QString> RouteTable(const TVideoHubIOTable& outputs) {
    QHash<QString, QString> table;
    table.reserve(outputs.size());
    for (auto it = outputs.cbegin(); it != outputs.cend(); ++it)
        table.insert(it.key(), it.value()->route);
    return table;
}

QHash<QString, QString> LabelTable(const TVideoHubIOTable& ports) {
    QHash<QString, QString> table;
    table.reserve(ports.size());
    for (auto it = ports.cbegin(); it != ports.cend(); ++it)
        table.insert(it.key(), it.value()->xlabel);
    return table;
}

QString LockLetter(TVideoHubIOLock lock) {
    switch (lock) {
    case TVideoHubIOLock::vhlOwned:
        return QStringLiteral("O");
    case TVideoHubIOLock::vhlLocked:
        return QStringLiteral("L");
    case TVideoHubIOLock::vhlUnlocked:
        break;
    }
    return QStringLiteral("U");
}
