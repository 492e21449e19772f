#include "hub/uVideoHubProtocol.h"

#include "transport/tbytesutilsu.h"
#include "transport/uQuarvelError.h"
#include "transport/uQueue.h"
#include "transport/uTextProtocol.h"

#include <QVarLengthArray>
#include <algorithm>
#include <limits>

namespace {

const QString kDefaultPort = QStringLiteral("9990");
const QString kUniqueIDKey = QStringLiteral("Unique ID");
const QString kVideoInputsKey = QStringLiteral("Video inputs");
const QString kVideoOutputsKey = QStringLiteral("Video outputs");
const QString kInvalidUtf8Message =
    QStringLiteral("No mapping for the Unicode character exists in the target multi-byte code page");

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

// The lines of a block's text: a line ends at CR, LF or CR LF; a line end at the
// very end starts no further line.
void SplitLines(QStringView text, QVarLengthArray<QStringView, 64>& lines) {
    const qsizetype n = text.size();
    qsizetype start = 0, i = 0;
    while (i < n) {
        const char16_t c = text[i].unicode();
        if (c != u'\r' && c != u'\n') {
            ++i;
            continue;
        }
        lines.append(text.mid(start, i - start));
        i += (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') ? 2 : 1;
        start = i;
    }
    if (start < n)
        lines.append(text.mid(start));
}

QString WithoutLineEnds(QString s) {
    for (QChar& c : s)
        if (c == u'\r' || c == u'\n')
            c = u' ';
    return s;
}

} // namespace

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
}

TVideoHub::~TVideoHub() {
    // The connection must not call back into a half-destroyed hub.
    fproto->SetOnConnectionChange(nullptr);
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
    return fproto->IsConnected();
}
bool TVideoHub::ShouldBeConnected() const {
    return fproto->ShouldBeConnected();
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
    return fproto->QueueLen();
}
QString TVideoHub::ConnectionError() const {
    return fproto->LastError();
}
quint64 TVideoHub::ModelVersion() const {
    return fModelVersion;
}

void TVideoHub::Connect() {
    fproto->Connect();
}

void TVideoHub::Disconnect() {
    fproto->Disconnect();
    if (!fdeviceInfo.isEmpty() || !fProtocolVersion.isEmpty())
        ++fModelVersion;
    fdeviceInfo.clear();
    fProtocolVersion.clear();
    UpdateID();
}

// An unfinished block from an earlier connection must never be joined to the
// first bytes of a new one.
void TVideoHub::ConnectionChanged() {
    if (!fproto->IsConnected())
        return;
    fbuffer.clear();
    fScanPos = 0;
    fScanAfterLineEnd = false;
    fSkipLF = false;
}

void TVideoHub::Maintain() {
    fproto->Maintain();
    TTextProtocolMessage piece;
    while (fproto->TryPopResponse(piece))
        AppendReceived(piece.msg);
    ApplyQueuedBlocks();
}

void TVideoHub::AppendReceived(const QByteArray& piece) {
    fbuffer.append(piece);
    processBuffer();
    if (fbuffer.size() > BlockBufferLimit) {
        // A peer that never ends its block: drop what it sent so far; the next
        // block end realigns the framing (the rest of the overlong block makes a
        // block with a header nobody knows, which the parser ignores).
        fbuffer.clear();
        fScanPos = 0;
        fScanAfterLineEnd = false;
        fSkipLF = false;
    }
}

void TVideoHub::ApplyQueuedBlocks() {
    TTextProtocolMessage block;
    // The block is taken off the queue before it is parsed: a block that fails
    // is dropped, the blocks behind it stay for the next call.
    while (fResponses->TryDequeue(block))
        ProcessResponse(block);
}

// Block framing.
//
// The rule: a line end is CR LF (one line end), LF, or a CR that no LF follows.
// A block ends with a line end that directly follows another line end (the
// empty line); the block is every byte from its start through that second line
// end. The scan then goes on from the second line end itself, so a third line
// end in a row again directly follows a line end and is cut off as a block of
// its own (a block whose first line is empty, which the parser ignores).
//
// For a peer that ends its lines with LF only, every line end is one LF byte,
// and this is exactly: a block ends at the first two adjacent line-end bytes,
// the bytes through the second form the block, and the scan goes on at the
// second byte (so LF LF LF gives the block and then a one-byte block). For a
// peer that ends its lines with CR LF a block is header CR LF, items CR LF each,
// and the CR LF of the empty line.
//
// Across pieces, each call frames as if fbuffer (the bytes of the unfinished
// block) were scanned from its start with no line end before it; a line end
// left over after a block end therefore starts the next block with an empty
// line, as it does for LF peers. Instead of scanning fbuffer again, the scan
// resumes at fScanPos with the state (fScanAfterLineEnd) that the scan from the
// start reaches there: the bytes of fbuffer before fScanPos never end a block.
// A CR as the last byte may still be joined by an LF:
// - when it does not end a block, the scan resumes at that CR next time;
// - when it ends a block, the block is cut at once (a peer ending its lines with
//   CR alone gets its block without waiting) and fSkipLF drops an LF that comes
//   as the very next byte, since it belongs to that finished CR LF.
void TVideoHub::processBuffer() {
    const char* d = fbuffer.constData();
    const qsizetype n = fbuffer.size();
    qsizetype s = 0; // start of the next block
    qsizetype i = fScanPos;
    bool afterLineEnd = fScanAfterLineEnd;
    if (fSkipLF && n > 0) {
        fSkipLF = false;
        if (d[0] == '\n') {
            s = 1;
            i = 1;
            afterLineEnd = false;
        }
    }
    qsizetype resumeAt = -1; // a trailing CR that did not end a block
    while (i < n) {
        const char c = d[i];
        if (c != '\n' && c != '\r') {
            afterLineEnd = false;
            ++i;
            continue;
        }
        const bool trailingCR = c == '\r' && i + 1 == n;
        const qsizetype end = (c == '\r' && !trailingCR && d[i + 1] == '\n') ? i + 2 : i + 1;
        if (afterLineEnd) {
            fResponses->Enqueue(TTextProtocolMessage(fbuffer.mid(s, end - s)));
            s = end;
            if (trailingCR)
                fSkipLF = true;
        } else if (trailingCR) {
            resumeAt = i;
            break;
        }
        afterLineEnd = true;
        i = end;
    }
    if (s > 0)
        fbuffer.remove(0, s);
    if (fbuffer.isEmpty()) {
        fScanPos = 0;
        fScanAfterLineEnd = false;
    } else if (resumeAt >= 0) {
        fScanPos = resumeAt - s;
        fScanAfterLineEnd = false;
    } else {
        fScanPos = n - s;
        fScanAfterLineEnd = afterLineEnd;
    }
}

void TVideoHub::UpdateID() {
    const auto it = fdeviceInfo.constFind(kUniqueIDKey);
    const QString id = it == fdeviceInfo.constEnd() ? QString() : TrimLowChars(it.value());
    if (id != fID)
        fID = id;
}

void TVideoHub::SetDeviceProperty(const QString& key, const QString& value, bool& changed) {
    auto it = fdeviceInfo.find(key);
    if (it == fdeviceInfo.end()) {
        if (fdeviceInfo.size() >= DevicePropertyLimit)
            return; // a peer naming ever new keys cannot grow the table without end
        fdeviceInfo.insert(key, value);
        changed = true;
    } else if (it.value() != value) {
        it.value() = value;
        changed = true;
    }
}

TVideoHubIO* TVideoHub::FindOrAdd(TVideoHubIOTable& table, const QString& portid, const QString& label,
                                  TVideoHubIOKind kind, bool& changed) {
    const auto it = table.constFind(portid);
    if (it != table.constEnd())
        return it.value();
    if (table.size() >= PortRecordLimit)
        return nullptr; // a peer naming ever new ports cannot grow the table without end
    fRecords.push_back(std::make_unique<TVideoHubIO>(portid, label, kind));
    TVideoHubIO* record = fRecords.back().get();
    table.insert(portid, record);
    changed = true;
    return record;
}

// Makes the records 0 .. count - 1 that do not exist yet; never removes or
// changes one. Returns whether a record was added.
bool TVideoHub::CompleteFromCount(const QString& key, TVideoHubIOTable& table, TVideoHubIOKind kind) {
    const auto it = fdeviceInfo.constFind(key);
    if (it == fdeviceInfo.constEnd())
        return false;
    const int count = std::min(ParseCount(it.value()), PortCountLimit);
    bool changed = false;
    for (int p = 0; p < count; ++p) {
        const QString portid = QString::number(p);
        FindOrAdd(table, portid, portid, kind, changed);
    }
    return changed;
}

void TVideoHub::ProcessResponse(const TTextProtocolMessage& msg) {
    if (!IsValidUtf8(msg.msg))
        throw EQuarvelError(kInvalidUtf8Message);
    QString text = QString::fromUtf8(msg.msg);
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    if (nul >= 0)
        text.truncate(nul); // a NUL ends the text
    QVarLengthArray<QStringView, 64> lines;
    SplitLines(text, lines);
    if (lines.isEmpty())
        return;

    const QStringView header = lines[0];
    bool changed = false;

    if (header == u"PROTOCOL PREAMBLE:") {
        if (lines.size() >= 2) {
            QString version = lines[1].toString();
            version.remove(QStringLiteral("Version: "), Qt::CaseInsensitive);
            if (version != fProtocolVersion) {
                fProtocolVersion = version;
                changed = true;
            }
        }
    } else if (header == u"VIDEOHUB DEVICE:") {
        if (lines.size() >= 2) {
            bool idTouched = false;
            for (qsizetype k = 1; k < lines.size(); ++k) {
                const QStringView line = lines[k];
                const qsizetype colon = line.indexOf(u':');
                if (colon < 0)
                    continue;
                const QString key = line.first(colon).toString();
                SetDeviceProperty(key, line.sliced(colon + 1).toString(), changed);
                idTouched = idTouched || key == kUniqueIDKey;
            }
            if (idTouched)
                UpdateID();
            if (CompleteFromCount(kVideoInputsKey, fInputs, TVideoHubIOKind::vhkInput))
                changed = true;
            if (CompleteFromCount(kVideoOutputsKey, fOutputs, TVideoHubIOKind::vhkOutput))
                changed = true;
        }
    } else {
        enum class What { InputLabels, OutputLabels, Routing, Locks } what;
        if (header == u"INPUT LABELS:")
            what = What::InputLabels;
        else if (header == u"OUTPUT LABELS:")
            what = What::OutputLabels;
        else if (header == u"VIDEO OUTPUT ROUTING:")
            what = What::Routing;
        else if (header == u"VIDEO OUTPUT LOCKS:")
            what = What::Locks;
        else
            return; // a block this model does not use
        for (qsizetype k = 1; k < lines.size(); ++k) {
            const QStringView line = lines[k];
            const qsizetype blank = line.indexOf(u' ');
            if (blank < 0)
                continue;
            const QString portid = line.first(blank).toString();
            const QString rest = line.sliced(blank + 1).toString();
            switch (what) {
            case What::InputLabels:
            case What::OutputLabels: {
                const bool inputs = what == What::InputLabels;
                TVideoHubIO* r =
                    FindOrAdd(inputs ? fInputs : fOutputs, portid, rest,
                              inputs ? TVideoHubIOKind::vhkInput : TVideoHubIOKind::vhkOutput, changed);
                if (r && r->xlabel != rest) {
                    r->xlabel = rest;
                    changed = true;
                }
                break;
            }
            case What::Routing: {
                TVideoHubIO* r = FindOrAdd(fOutputs, portid, portid, TVideoHubIOKind::vhkOutput, changed);
                if (r && r->route != rest) {
                    r->route = rest;
                    changed = true;
                }
                break;
            }
            case What::Locks: {
                TVideoHubIO* r = FindOrAdd(fOutputs, portid, portid, TVideoHubIOKind::vhkOutput, changed);
                const TVideoHubIOLock lock = TVideoHubIO::StrToLock(rest);
                if (r && r->lock != lock) {
                    r->lock = lock;
                    changed = true;
                }
                break;
            }
            }
        }
    }
    if (changed)
        ++fModelVersion;
}

// ------------------------------------------------------------------- commands

void TVideoHub::QueueCommand(const QString& text) {
    fproto->sendCommand(TTextProtocolMessage(text));
}

void TVideoHub::SetRoute(TVideoHubIO* Output, TVideoHubIO* route) {
    if (!Output || !route)
        return;
    if (Output->route == route->id)
        return; // already in force
    SetRoute(Output->id, route->id);
}

void TVideoHub::SetRoute(const QString& Output, const QString& route) {
    QString text = QStringLiteral("VIDEO OUTPUT ROUTING:\n");
    text += Output;
    text += u' ';
    text += route;
    text += QStringLiteral("\n\n");
    QueueCommand(text);
}

void TVideoHub::SetRoutes(const TVideoHubRoutes& routes) {
    QStringList outputs;
    for (auto it = routes.constBegin(); it != routes.constEnd(); ++it) {
        const auto out = fOutputs.constFind(it.key());
        if (out == fOutputs.constEnd() || !fInputs.contains(it.value()))
            continue;
        if (out.value()->route == it.value())
            continue;
        outputs.append(it.key());
    }
    if (outputs.isEmpty())
        return;
    // Port number order (shorter numbers first), so the block reads naturally.
    std::sort(outputs.begin(), outputs.end(), [](const QString& a, const QString& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    QString text = QStringLiteral("VIDEO OUTPUT ROUTING:\n");
    for (const QString& out : outputs) {
        text += out;
        text += u' ';
        text += routes.value(out);
        text += u'\n';
    }
    text += u'\n';
    QueueCommand(text);
}

void TVideoHub::SetInputLabel(TVideoHubIO* Input, const QString& xlabel) {
    if (!Input)
        return;
    QueueCommand(QStringLiteral("INPUT LABELS:\n") + Input->id + u' ' + WithoutLineEnds(xlabel) +
                 QStringLiteral("\n\n"));
}

void TVideoHub::SetOutputLabel(TVideoHubIO* Output, const QString& xlabel) {
    if (!Output)
        return;
    QueueCommand(QStringLiteral("OUTPUT LABELS:\n") + Output->id + u' ' + WithoutLineEnds(xlabel) +
                 QStringLiteral("\n\n"));
}

void TVideoHub::SetOutputLock(TVideoHubIO* Output, TVideoHubIOLockOperation op) {
    if (!Output)
        return;
    QChar letter;
    switch (op) {
    case TVideoHubIOLockOperation::vhloLock:
        letter = u'O';
        break;
    case TVideoHubIOLockOperation::vhloUnlock:
        letter = u'U';
        break;
    case TVideoHubIOLockOperation::vhloForceUnlock:
        letter = u'F';
        break;
    }
    QueueCommand(QStringLiteral("VIDEO OUTPUT LOCKS:\n") + Output->id + u' ' + letter +
                 QStringLiteral("\n\n"));
}

void TVideoHub::SendRawCommand(const QStringList& sl) {
    QString text;
    for (const QString& line : sl) {
        text += line;
        text += u'\n';
    }
    QueueCommand(text);
}
