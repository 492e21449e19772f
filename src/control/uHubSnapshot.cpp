/*
 * Turns a hub's state into a text file of blocks in the hub's own status-block format, and reads
 * such a file back. SnapshotOfHub copies the hub object's device properties, video inputs and
 * outputs and other levels into a THubSnapshot, and EmptySnapshot builds one from counts alone.
 * SnapshotBytes lays the snapshot out through TSnapshotWriter as UTF-8 lines ending in CR LF, from
 * the snapshot header to "END PRELUDE:". Reading goes through TSnapshotReader: it splits the bytes
 * into lines and blocks, reads the header and the device block first because the device block's
 * counts bound every port block, then hands each other block to ParseStatusBlock. Bad lines become
 * problems listed by line number; only a broken header, device count or encoding throws
 * EQuarvelError. A serial link reported from only one end is dropped both when reading and when
 * taking from a hub, so the two paths give equal snapshots.
 */
#include "control/uHubSnapshot.h"

#include "common/uQuarvelError.h"
#include "common/uTextFiles.h"
#include "hub/uDeviceKeys.h"
#include "hub/uHubCommands.h"
#include "hub/uStatusParser.h"

#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

// The hub object's own bound on port counts: a count above it in the device block fails the read,
// and EmptySnapshot and SnapshotOfHub clamp to it.
constexpr int PortLimit = TVideoHub::PortCountLimit;

// The two keys of the snapshot's own header block; they are compared after the key is trimmed.
const QString kVersionKey = QStringLiteral("Version");
const QString kTakenKey = QStringLiteral("Taken");

// The device block's leading properties, in the order a hub sends them; the rest follow by name.
const QStringList kDeviceOrder = {kDevicePresentKey, kModelNameKey, kFriendlyNameKey, kUniqueIDKey};

// The levels in the order of the file, and the inputs' count key first among the counts.
bool IsCountKey(const QString& key) {
    // Count keys are kept out of the device property list because SnapshotBytes writes them from
    // the port vectors. Frame buffers have an empty count key, so the isEmpty test keeps an empty
    // name from matching that level.
    if (key == SnapshotInputCountKey)
        return true;
    for (const TPortLevel level : AllPortLevels)
        if (!SnapshotCountKey(level).isEmpty() && key == SnapshotCountKey(level))
            return true;
    return false;
}

// The device block's properties in their fixed order: those a hub sends first, then the others by
// name. Snapshots read from a file and taken from a hub object keep them so, and compare equal.
void SortDeviceProperties(QList<THubProperty>& properties) {
    // A leading property ranks before any other, and two leading ones rank by their place in
    // kDeviceOrder; two others rank by name. For example, [X, friendly name, device present] sorts
    // to [device present, friendly name, X].
    std::stable_sort(properties.begin(), properties.end(), [](const THubProperty& a, const THubProperty& b) {
        const qsizetype ia = kDeviceOrder.indexOf(a.name), ib = kDeviceOrder.indexOf(b.name);
        if (ia >= 0 || ib >= 0)
            return ia >= 0 && (ib < 0 || ia < ib);
        return a.name < b.name;
    });
}

// A property line's value: the blanks after the colon are not part of it.
QString PropertyValue(QStringView value) {
    // Only leading blanks are dropped, so a value that ends in blanks keeps them. For example, "
    // abc " gives "abc ".
    qsizetype i = 0;
    while (i < value.size() && value.at(i) == u' ')
        ++i;
    return value.sliced(i).toString();
}

QString TakenText(const QDateTime& taken) {
    const QDateTime utc = taken.toUTC();
    return utc.toString(utc.time().msec() != 0 ? Qt::ISODateWithMs : Qt::ISODate);
}

// The words of the take-mode block; ReadBlock accepts exactly these two.
QString TakeModeWord(bool on) {
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

// The noun used in problem texts. Inputs are video inputs whatever the level; a level outside the
// switch gives a null string.
QString LevelNoun(TPortLevel level, bool inputs) {
    if (inputs)
        return QStringLiteral("video inputs");
    switch (level) {
    case TPortLevel::plVideo:
        return QStringLiteral("video outputs");
    case TPortLevel::plMonitoring:
        return QStringLiteral("monitoring outputs");
    case TPortLevel::plSerial:
        return QStringLiteral("serial ports");
    case TPortLevel::plProcessing:
        return QStringLiteral("processing units");
    case TPortLevel::plFrameBuffer:
        return QStringLiteral("frame buffers");
    }
    return QString();
}

// ------------------------------------------------------------------------------------- writing

// The file's bytes, line by line: UTF-8, CR LF after every line. Built straight into one buffer: a
// 4096-port hub with every level has some sixty thousand lines.
class TSnapshotWriter {
public:
    // The reserve is SnapshotBytes' estimate, so the buffer rarely has to grow while a large hub
    // is written.
    explicit TSnapshotWriter(qsizetype reserve) { fBytes.reserve(reserve); }
    // Moves the bytes out; the writer is left empty.
    QByteArray Take() { return std::move(fBytes); }

    void Line(QStringView line) {
        fBytes += line.toUtf8();
        fBytes += "\r\n";
    }
    // A block with no items writes nothing, not even its header. Otherwise the empty line after
    // the items closes the block for the reader.
    void Block(QStringView header, const QStringList& items) {
        if (items.isEmpty())
            return;
        Line(header);
        for (const QString& item : items)
            Line(item);
        fBytes += "\r\n";
    }
    // Port lines "<n> <value>" of the ports for which value gives text (nothing when it gives a
    // null); no block at all when none does.
    template <typename F>
    void PortBlock(QStringView header, const std::vector<THubSnapshotPort>& ports, F value) {
        // The header is written before it is known whether any port has a value. When none has,
        // the buffer is cut back to start, which saves a first pass over the ports. The port
        // number written is the port's index in the vector, formatted with to_chars.
        const qsizetype start = fBytes.size();
        Line(header);
        bool any = false;
        for (size_t n = 0; n < ports.size(); ++n) {
            const QString v = value(ports[n]);
            // Only a null string leaves a port out. An empty but non-null value still writes "<n>
            // " with nothing after the blank.
            if (v.isNull())
                continue;
            any = true;
            char digits[16];
            const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
            fBytes.append(digits, end - digits);
            fBytes += ' ';
            fBytes += v.toUtf8();
            fBytes += "\r\n";
        }
        if (any)
            fBytes += "\r\n";
        else
            fBytes.truncate(start);
    }

private:
    QByteArray fBytes;
};

// "name: value" lines for the alarm and configuration blocks, written as the properties stand.
QStringList PropertyLines(const QList<THubProperty>& properties) {
    QStringList items;
    for (const THubProperty& p : properties)
        items.append(p.name + QStringLiteral(": ") + p.value);
    return items;
}

// ------------------------------------------------------------------------------------- reading

// One line of the file: where it is in the bytes, and its number (from 1).
struct TFileLine {
    qsizetype start = 0;
    qsizetype length = 0;
    int number = 0;
};

// A block of the file: its lines, the header first; closed when an empty line followed it.
struct TFileBlock {
    // An index into fLines, not a line number.
    qsizetype first = 0; // index of the header in the line list
    qsizetype count = 0; // lines, the header included
    // True when an empty line followed the block; the file's last block may end without one.
    bool closed = false;
};

// Reads one snapshot from bytes it does not own: the caller's array must outlive the reader, which
// ReadSnapshotBytes ensures by building a temporary and reading it in one expression.
class TSnapshotReader {
public:
    TSnapshotReader(const QByteArray& bytes, const QString& name) : fBytes(bytes), fName(name) {}
    TSnapshotRead Read();

private:
    // Fatal problems end the read at once, prefixed with the file's name when there is one.
    [[noreturn]] void Fail(const QString& reason) const {
        throw EQuarvelError(fName.isEmpty() ? reason : fName + QStringLiteral(": ") + reason);
    }
    // Other problems are collected with their line number and sorted only at the end of Read.
    void Problem(int line, const QString& what) { fProblems.append({line, what}); }
    void SplitLines();
    void ReadHeader(const TFileBlock& block);
    void ReadDevice(const TFileBlock& block);
    void ReadBlock(const TFileBlock& block);
    // The item lines' numbers of a parsed block (lines without the split character are problems).
    QList<int> ItemLines(const TFileBlock& block, QChar split);
    // The port of a port line: a plain decimal below count, seen once per block kind; null otherwise
    // (and the problem said).
    int Port(const QString& key, int count, int line, const QString& noun, std::vector<bool>& seen);
    void CheckSerialLinks();

    // A reference, so lines are offsets into the caller's bytes and nothing is copied.
    const QByteArray& fBytes;
    QString fName;
    std::vector<TFileLine> fLines;
    // A line's text, decoded when asked for (most lines are only read by the status parser).
    QString Text(qsizetype k) const {
        const TFileLine& line = fLines[size_t(k)];
        return QString::fromUtf8(fBytes.constData() + line.start, line.length);
    }
    // Searches the raw bytes without decoding the line. That is enough for ':' and ' ', because an
    // ASCII byte never occurs inside a UTF-8 multibyte sequence.
    bool LineHas(qsizetype k, char c) const {
        const TFileLine& line = fLines[size_t(k)];
        return std::memchr(fBytes.constData() + line.start, c, size_t(line.length)) != nullptr;
    }
    QList<TFileBlock> fBlocks;
    QList<QPair<int, QString>> fProblems;
    THubSnapshot fSnapshot;
    // The preamble is recorded under its header alone, property lines under header plus name, so
    // the same name may appear once in the alarms and once in the configuration.
    QSet<QString> fSeen; // "<block header>\n<name>" read once (property blocks, the preamble)
    // Keyed by header text, so ports repeated across two blocks with the same header are also
    // reported as second lines.
    QHash<QString, std::vector<bool>> fSeenPorts; // block header -> the ports read once
    // Filled as serial routing lines are read, so CheckSerialLinks can name the line it drops.
    QHash<int, int> fSerialLine;                  // serial port -> the line its route came from
    // Set by "END PRELUDE:"; every later block is skipped with a problem.
    bool fEnded = false;
};

void TSnapshotReader::SplitLines() {
    const qsizetype n = fBytes.size();
    const char* data = fBytes.constData();
    qsizetype i = fBytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    qsizetype start = i;
    int number = 0;
    // A line ends at CR LF, a lone CR or a lone LF, each counted as one ending; LF followed by CR
    // counts as two, with an empty line between. For example, "A\r\nB\nC" gives lines A (1), B (2)
    // and C (3).
    while (i < n) {
        const char c = data[i];
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        fLines.push_back({start, i - start, ++number});
        i += (c == '\r' && i + 1 < n && data[i + 1] == '\n') ? 2 : 1;
        start = i;
    }
    // A last line with no line ending is still a line.
    if (start < n)
        fLines.push_back({start, n - start, ++number});
    // The whole buffer is checked first, and each line only when that check fails, to name the
    // line that holds the bad bytes.
    if (!QByteArrayView(fBytes).isValidUtf8())
        for (const TFileLine& line : fLines)
            if (!QByteArrayView(data + line.start, line.length).isValidUtf8())
                Fail(QStringLiteral("line %1 is not UTF-8 text; a snapshot is UTF-8").arg(line.number));
    // Blocks: runs of non-empty lines, each closed by an empty line.
    TFileBlock current{0, 0, false};
    // An empty line closes the current run and starts the next block on the line after it. A run
    // of several empty lines adds no empty block, because a block of count 0 is never appended.
    // For example, lines "H", "a", "", "", "G", "b" give the blocks {0, 2} and {4, 2}.
    for (qsizetype k = 0; k < qsizetype(fLines.size()); ++k) {
        if (fLines[size_t(k)].length == 0) {
            if (current.count > 0) {
                current.closed = true;
                fBlocks.append(current);
            }
            current = {k + 1, 0, false};
        } else {
            ++current.count;
        }
    }
    // The final run is kept even without an empty line after it, and is left not closed.
    if (current.count > 0)
        fBlocks.append(current);
}

// Gives the line numbers of the item lines that hold the split character, in order. Callers pair
// index i with the parser's i-th item; QList::value gives 0 for an index past the end.
QList<int> TSnapshotReader::ItemLines(const TFileBlock& block, QChar split) {
    QList<int> numbers;
    // The header is not an item, hence count - 1.
    numbers.reserve(block.count - 1);
    for (qsizetype k = block.first + 1; k < block.first + block.count; ++k) {
        const TFileLine& line = fLines[size_t(k)];
        if (LineHas(k, char(split.unicode())))
            numbers.append(line.number);
        else
            Problem(line.number, split == u':'
                                     ? QStringLiteral("expected \"NAME: VALUE\"; the line was skipped")
                                     : QStringLiteral("expected a port number, a blank and a value; "
                                                      "the line was skipped"));
    }
    return numbers;
}

// For example, with count 4 and the keys "2", "2" and "7": port 2 is taken, the second "2" is
// reported as a second line, and "7" is reported as beyond the 4 video outputs. The seen vector
// grows to count the first time it is used for a header.
int TSnapshotReader::Port(const QString& key, int count, int line, const QString& noun,
                          std::vector<bool>& seen) {
    const int n = LevelPortNumber(key);
    if (n < 0) {
        Problem(line, QStringLiteral("\"%1\" is not a port number; the line was skipped").arg(key));
        return -1;
    }
    if (n >= count) {
        Problem(line, QStringLiteral("port %1 is beyond the %2 %3 of this snapshot; the line was skipped")
                          .arg(n)
                          .arg(count)
                          .arg(noun));
        return -1;
    }
    if (seen.size() < size_t(count))
        seen.resize(size_t(count));
    if (seen[size_t(n)]) {
        Problem(line, QStringLiteral("a second line for port %1; the line was skipped").arg(n));
        return -1;
    }
    seen[size_t(n)] = true;
    return n;
}

// Both Version and Taken are required. The version must equal SnapshotVersion as text after
// trimming, so a different version fails the read rather than being read wrongly. Unknown keys are
// only problems, and a repeated key is simply read again.
void TSnapshotReader::ReadHeader(const TFileBlock& block) {
    bool version = false;
    bool taken = false;
    for (qsizetype k = block.first + 1; k < block.first + block.count; ++k) {
        const QString& text = Text(k);
        const int number = fLines[size_t(k)].number;
        const qsizetype colon = text.indexOf(u':');
        if (colon < 0) {
            Problem(number, QStringLiteral("expected \"NAME: VALUE\"; the line was skipped"));
            continue;
        }
        const QString key = text.left(colon).trimmed();
        const QString value = text.mid(colon + 1).trimmed();
        if (key == kVersionKey) {
            if (value != QString::number(SnapshotVersion))
                Fail(QStringLiteral("line %1: snapshot version %2 cannot be read by this Quarvel (it reads "
                                    "version %3)")
                         .arg(number)
                         .arg(value)
                         .arg(SnapshotVersion));
            version = true;
        } else if (key == kTakenKey) {
            // The time is converted to UTC below, whatever offset was written.
            const QDateTime time = QDateTime::fromString(value, Qt::ISODateWithMs);
            if (!time.isValid())
                Fail(QStringLiteral("line %1: \"%2\" is not a time such as 2026-12-13T14:05:00Z")
                         .arg(number)
                         .arg(value));
            fSnapshot.taken = time.toUTC();
            taken = true;
        } else {
            Problem(
                number,
                QStringLiteral("\"%1\" is not part of a snapshot's header; the line was skipped").arg(key));
        }
    }
    if (!version || !taken)
        Fail(QStringLiteral("line %1: the snapshot's header needs a \"Version:\" and a \"Taken:\" line")
                 .arg(fLines[size_t(block.first)].number));
}

// Walks the block with the same colon test as ItemLines, so k stays in step with the numbers
// ItemLines gave. Names are trimmed and values lose their leading blanks. A repeated name is a
// problem. Ordinary properties are kept up to the hub object's limit, while count values outside 0
// to PortLimit fail the read, because every port block is read against them.
void TSnapshotReader::ReadDevice(const TFileBlock& block) {
    const QList<int> lines = ItemLines(block, u':');
    int counts[PortLevelCount] = {};
    int inputs = 0;
    QSet<QString> names;
    qsizetype k = 0;
    for (qsizetype i = block.first + 1; i < block.first + block.count; ++i) {
        const QString& text = Text(i);
        const qsizetype colon = text.indexOf(u':');
        if (colon < 0)
            continue; // said by ItemLines
        const int number = lines[k++];
        const QString name = text.left(colon).trimmed();
        const QString value = PropertyValue(QStringView(text).sliced(colon + 1));
        if (name.isEmpty()) {
            Problem(number, QStringLiteral("a property without a name; the line was skipped"));
            continue;
        }
        if (names.contains(name)) {
            Problem(number, QStringLiteral("a second \"%1\" line; the line was skipped").arg(name));
            continue;
        }
        if (!IsCountKey(name)) {
            // As many as the hub object keeps beside the five counts.
            if (fSnapshot.device.size() >= TVideoHub::DevicePropertyLimit - 5) {
                Problem(number,
                        QStringLiteral("more device properties than a hub has; the line was skipped"));
                continue;
            }
            names.insert(name);
            fSnapshot.device.append({name, value});
            continue;
        }
        names.insert(name);
        // PropertyValue has already dropped the leading blanks; trimming here also removes
        // trailing ones before the number is parsed.
        const int n = LevelPortNumber(value.trimmed());
        if (n < 0 || n > PortLimit)
            Fail(QStringLiteral("line %1: \"%2\" must be a whole number from 0 to %3")
                     .arg(number)
                     .arg(name)
                     .arg(PortLimit));
        if (name == SnapshotInputCountKey)
            inputs = n;
        // Frame buffers never match: their count key is empty, and empty names were skipped above.
        for (const TPortLevel level : AllPortLevels)
            if (name == SnapshotCountKey(level))
                counts[size_t(level)] = n;
    }
    // Sorted so that the order of lines in the file does not affect comparison with a snapshot
    // taken from a hub.
    SortDeviceProperties(fSnapshot.device);
    fSnapshot.inputs.resize(size_t(inputs));
    // Ports start out labelled with their own number, so a port with no label line reads back as
    // "0", "1" and so on. A missing count key leaves its level with no ports.
    for (int n = 0; n < inputs; ++n)
        fSnapshot.inputs[size_t(n)].label = QString::number(n);
    for (const TPortLevel level : AllPortLevels) {
        // Frame buffers have no count and are sized from their label lines in Read.
        if (level == TPortLevel::plFrameBuffer)
            continue;
        auto& ports = fSnapshot.Level(level);
        ports.resize(size_t(counts[size_t(level)]));
        for (size_t n = 0; n < ports.size(); ++n) {
            if (level != TPortLevel::plProcessing)
                ports[n].label = QString::number(n);
        }
    }
}

// The order matters: the header must come first, the device block is read before any port block,
// and the frame buffers are sized next. After that every other block is read in file order, and
// the problems are sorted and worded last.
TSnapshotRead TSnapshotReader::Read() {
    // Checked here as well as in ReadSnapshotFile, since bytes may also come from somewhere other
    // than a file.
    if (fBytes.size() > SnapshotSizeLimit)
        Fail(QStringLiteral("larger than %1 MiB, too large for a snapshot")
                 .arg(SnapshotSizeLimit / (1024 * 1024)));
    if (fBytes.contains('\0'))
        Fail(QStringLiteral("not a text file (it holds NUL bytes)"));
    SplitLines();
    const auto isHeader = [this](const TFileBlock& b) { return Text(b.first) == SnapshotHeader; };
    if (fBlocks.isEmpty() || !isHeader(fBlocks.first()) || fLines[size_t(fBlocks.first().first)].number != 1)
        Fail(QStringLiteral("not a hub snapshot (it does not begin with \"QUARVEL SNAPSHOT:\")"));
    ReadHeader(fBlocks.first());

    // The device block gives the counts every other block is read against; frame buffers are
    // counted by their label lines.
    const TFileBlock* device = nullptr;
    // The first device block wins, wherever it stands. The pointer stays valid because fBlocks is
    // not changed after SplitLines.
    for (const TFileBlock& block : fBlocks) {
        if (Text(block.first) != u"VIDEOHUB DEVICE:")
            continue;
        if (device)
            continue; // said when the blocks are read
        device = &block;
    }
    if (!device)
        Fail(QStringLiteral("the snapshot holds no \"VIDEOHUB DEVICE:\" block"));
    ReadDevice(*device);
    // Frame buffers are counted as one past the highest port number on a label line, in every
    // block with that header, wherever it stands. For example, the lines "0 A" and "5 B" give six
    // frame buffers; ports 1 to 4 keep their numbers as labels.
    const QString frameLabels = LevelHeaders(TPortLevel::plFrameBuffer).labels.toString();
    int frames = 0;
    for (const TFileBlock& block : fBlocks) {
        if (Text(block.first) != frameLabels)
            continue;
        for (qsizetype k = block.first + 1; k < block.first + block.count; ++k) {
            const QString& text = Text(k);
            const int n =
                LevelPortNumber(QStringView(text).first(std::max<qsizetype>(0, text.indexOf(u' '))));
            if (text.contains(u' ') && n >= 0 && n < PortLimit)
                frames = std::max(frames, n + 1);
        }
    }
    auto& frameBuffers = fSnapshot.Level(TPortLevel::plFrameBuffer);
    frameBuffers.resize(size_t(frames));
    for (size_t n = 0; n < frameBuffers.size(); ++n)
        frameBuffers[n].label = QString::number(n);

    // Starts at 1 to pass over the header block, which is already read; the device block is passed
    // over by address.
    for (qsizetype b = 1; b < fBlocks.size(); ++b) {
        const TFileBlock& block = fBlocks[b];
        if (&block == device)
            continue;
        const int header = fLines[size_t(block.first)].number;
        if (fEnded) {
            Problem(header,
                    QStringLiteral("a block after \"END PRELUDE:\", which ends a snapshot; the block was "
                                   "skipped"));
            continue;
        }
        ReadBlock(block);
    }
    // A file without its end marker still gives a snapshot, with one problem on its last line.
    if (!fEnded) {
        const int last = fLines.empty() ? 1 : fLines.back().number;
        Problem(last,
                QStringLiteral("the snapshot ends without \"END PRELUDE:\": it may have been cut short"));
    }
    // Run only after every block has been read, because each link is checked against the route
    // read for its partner.
    CheckSerialLinks();

    // A stable sort keeps the problems of one line in the order they were found.
    std::stable_sort(fProblems.begin(), fProblems.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    TSnapshotRead result;
    result.snapshot = std::move(fSnapshot);
    for (const auto& [line, what] : fProblems)
        result.problems.append(QStringLiteral("Line %1: %2").arg(line).arg(what));
    return result;
}

// ParseStatusBlock gets the bytes from the header through the block's last line, without the last
// line's ending. Its kind, taken from the header, chooses how the block is read. The items it
// returns are paired by position with ItemLines' line numbers, which is how each problem gets a
// line.
void TSnapshotReader::ReadBlock(const TFileBlock& block) {
    using K = TStatusBlockKind;
    const QString& headerText = Text(block.first);
    const int header = fLines[size_t(block.first)].number;
    // The hub's own parser reads the block: the bytes from its header through its last line.
    const TFileLine& last = fLines[size_t(block.first + block.count - 1)];
    const qsizetype from = fLines[size_t(block.first)].start;
    const TStatusBlock parsed = ParseStatusBlock(fBytes.mid(from, last.start + last.length - from));

    const auto skipBlock = [&](const QString& why) {
        Problem(header, why + QStringLiteral("; the block was skipped"));
    };
    switch (parsed.kind) {
    case K::sbkOther:
        if (headerText == SnapshotHeader)
            skipBlock(QStringLiteral("a second snapshot header"));
        else
            skipBlock(QStringLiteral("\"%1\" is no block of a hub snapshot").arg(headerText));
        return;
    case K::sbkAck:
    case K::sbkNak:
        skipBlock(QStringLiteral("\"%1\" is a hub's answer, no block of a snapshot").arg(headerText));
        return;
    case K::sbkNetwork:
        skipBlock(QStringLiteral("the hub's network settings are not kept in a snapshot"));
        return;
    // The block still ends the snapshot; the lines it should not have are reported once, on the
    // first of them.
    case K::sbkEndPrelude:
        fEnded = true;
        if (block.count > 1)
            Problem(fLines[size_t(block.first + 1)].number,
                    QStringLiteral("\"END PRELUDE:\" has no lines; the lines were skipped"));
        return;
    case K::sbkPreamble:
        // fSeen also catches a second preamble when the first one gave no version.
        if (!fSnapshot.protocolVersion.isEmpty() || fSeen.contains(headerText)) {
            skipBlock(QStringLiteral("a second \"PROTOCOL PREAMBLE:\" block"));
            return;
        }
        fSeen.insert(headerText);
        // "Version: 2.8"; read here rather than from the parser, which removes every "Version: " in
        // the line and so could not give back what was written.
        if (block.count > 1) {
            const QString& line = Text(block.first + 1);
            const qsizetype colon = line.indexOf(u':');
            if (colon < 0 || line.left(colon).trimmed().compare(kVersionKey, Qt::CaseInsensitive) != 0)
                Problem(fLines[size_t(block.first + 1)].number,
                        QStringLiteral("expected \"Version: NUMBER\"; the line was skipped"));
            else
                fSnapshot.protocolVersion = line.mid(colon + 1).trimmed();
        }
        return;
    case K::sbkDevice:
        skipBlock(QStringLiteral("a second \"VIDEOHUB DEVICE:\" block"));
        return;
    case K::sbkAlarms:
    // The name is the trimmed key, and the value loses its leading blanks, as in the device block.
    // A repeated name within the same block kind is a problem, and each list is capped at the
    // hub's own limit.
    case K::sbkConfiguration: {
        QList<THubProperty>& list = parsed.kind == K::sbkAlarms ? fSnapshot.alarms : fSnapshot.configuration;
        const QList<int> lines = ItemLines(block, u':');
        for (qsizetype i = 0; i < parsed.items.size(); ++i) {
            const QString name = parsed.items[i].key.trimmed();
            if (name.isEmpty()) {
                Problem(lines.value(i), QStringLiteral("a property without a name; the line was skipped"));
                continue;
            }
            const QString id = headerText + u'\n' + name;
            if (fSeen.contains(id)) {
                Problem(lines.value(i),
                        QStringLiteral("a second \"%1\" line; the line was skipped").arg(name));
                continue;
            }
            if (list.size() >=
                (parsed.kind == K::sbkAlarms ? THubLevels::AlarmLimit : THubLevels::PropertyLimit)) {
                Problem(lines.value(i),
                        QStringLiteral("more properties than a hub has; the line was skipped"));
                continue;
            }
            fSeen.insert(id);
            list.append({name, PropertyValue(parsed.items[i].value)});
        }
        return;
    }
    default:
        break;
    }

    // Port blocks.
    const QList<int> lines = ItemLines(block, u' ');
    // Input label and input status blocks fill the inputs. Level blocks give their level, serial
    // direction and status blocks mean serial, and the rest (output labels, routing, locks, output
    // status and take mode) mean video outputs.
    const bool inputs = parsed.kind == K::sbkInputLabels || parsed.kind == K::sbkInputStatus;
    TPortLevel level = TPortLevel::plVideo;
    if (parsed.kind == K::sbkLevelLabels || parsed.kind == K::sbkLevelRouting ||
        parsed.kind == K::sbkLevelLocks)
        level = parsed.level;
    else if (parsed.kind == K::sbkSerialDirections || parsed.kind == K::sbkSerialStatus)
        level = TPortLevel::plSerial;
    std::vector<THubSnapshotPort>& ports = inputs ? fSnapshot.inputs : fSnapshot.Level(level);
    const int count = int(ports.size());
    const QString noun = LevelNoun(level, inputs);
    // A block for a level with no ports gives one problem, not one per line. An empty block passes
    // through harmlessly.
    if (count == 0 && !parsed.items.isEmpty()) {
        skipBlock(QStringLiteral("the snapshot has no %1").arg(noun));
        return;
    }
    // operator[] creates the per-header vector on first use.
    std::vector<bool>& seen = fSeenPorts[headerText];
    for (qsizetype i = 0; i < parsed.items.size(); ++i) {
        const TStatusItem& item = parsed.items[i];
        const int line = lines.value(i);
        const int n = Port(item.key, count, line, noun, seen);
        if (n < 0)
            continue;
        THubSnapshotPort& port = ports[size_t(n)];
        const QString& value = item.value;
        const auto bad = [&](const QString& expected) {
            Problem(line, QStringLiteral("\"%1\" is not %2; the line was skipped").arg(value, expected));
        };
        switch (parsed.kind) {
        case K::sbkInputLabels:
        case K::sbkOutputLabels:
        case K::sbkLevelLabels:
            port.label = value;
            break;
        case K::sbkRouting:
        case K::sbkLevelRouting: {
            const int source = LevelPortNumber(value);
            // A serial route is either the not-linked word or another serial port of the snapshot,
            // never the port itself, and is stored rewritten through QString::number.
            if (level == TPortLevel::plSerial) {
                if (value == SerialNotLinked) {
                    port.route = value;
                } else if (source < 0 || source >= count || source == n) {
                    bad(QStringLiteral("another serial port of this snapshot, or -1"));
                    continue;
                } else {
                    port.route = QString::number(source);
                }
                // Kept for linked and unlinked ports alike, so CheckSerialLinks can cite the line
                // of either end.
                fSerialLine.insert(n, line);
            } else if (level == TPortLevel::plFrameBuffer) {
                // Frame buffer routes only need to be non-negative; they are not checked against
                // the inputs.
                if (source < 0) {
                    bad(QStringLiteral("a number"));
                    continue;
                }
                port.route = QString::number(source);
            } else {
                // Video, monitoring and processing routes must name an input of this snapshot.
                if (source < 0 || source >= fSnapshot.InputCount()) {
                    bad(QStringLiteral("a video input of this snapshot"));
                    continue;
                }
                port.route = QString::number(source);
            }
            break;
        }
        case K::sbkLocks:
        case K::sbkLevelLocks:
            // Exactly one of the three letters, in upper case.
            if (value != u"U" && value != u"O" && value != u"L") {
                bad(QStringLiteral("a lock (O, L or U)"));
                continue;
            }
            port.lock = TVideoHubIO::StrToLock(value);
            break;
        case K::sbkSerialDirections: {
            const std::optional<TSerialDirection> d = SerialDirectionFromWord(value);
            if (!d) {
                bad(QStringLiteral("a direction (control, slave or auto)"));
                continue;
            }
            port.direction = *d;
            break;
        }
        case K::sbkInputStatus:
        case K::sbkOutputStatus:
        case K::sbkSerialStatus: {
            const std::optional<THubPortStatus> s = PortStatusFromWord(value);
            const bool serial = parsed.kind == K::sbkSerialStatus;
            // Serial ports accept only RS422 or None, and video ports accept any parsed status
            // except RS422.
            if (!s || (serial ? (*s != THubPortStatus::hpsRS422 && *s != THubPortStatus::hpsNone)
                              : *s == THubPortStatus::hpsRS422)) {
                bad(serial ? QStringLiteral("a serial port's hardware (RS422 or None)")
                           : QStringLiteral("a video port's hardware (BNC, Optical or None)"));
                continue;
            }
            port.status = *s;
            break;
        }
        case K::sbkTakeMode:
            if (value != u"true" && value != u"false") {
                bad(QStringLiteral("true or false"));
                continue;
            }
            // Stored as an optional, so a port without a take-mode line stays unset and writes no
            // line.
            port.takeMode = value == u"true";
            break;
        default:
            break;
        }
    }
}

// A serial link is reported from both ends; a link only one end reports describes no hub.
void TSnapshotReader::CheckSerialLinks() {
    auto& serial = fSnapshot.Level(TPortLevel::plSerial);
    QList<int> broken;
    for (int p = 0; p < int(serial.size()); ++p) {
        const int partner = LevelPortNumber(serial[size_t(p)].route);
        if (partner >= 0 && serial[size_t(partner)].route != QString::number(p))
            broken.append(p);
    }
    for (const int p : broken) {
        Problem(fSerialLine.value(p),
                QStringLiteral("serial port %1 is linked to %2, but %2 is not linked to %1; "
                               "the line was skipped")
                    .arg(p)
                    .arg(serial[size_t(p)].route));
        serial[size_t(p)].route.clear();
    }
}

// The message names the file by its absolute path.
[[noreturn]] void ThrowFile(const QString& text, const QString& fileName) {
    throw EQuarvelError(QStringLiteral("%1: \"%2\"").arg(text, QFileInfo(fileName).absoluteFilePath()));
}

} // namespace

// ------------------------------------------------------------------------------------- snapshot

QString THubSnapshot::DeviceValue(const QString& name) const {
    for (const THubProperty& p : device)
        if (p.name == name)
            return p.value;
    return QString();
}

// Falls back to the model name when the friendly name is blank after trimming; the result may be
// empty.
QString THubSnapshot::Name() const {
    const QString friendly = DeviceValue(kFriendlyNameKey).trimmed();
    return friendly.isEmpty() ? DeviceValue(kModelNameKey).trimmed() : friendly;
}

// Frame buffers have no count key: SnapshotBytes writes no count for them, and reading counts them
// from their label lines.
QString SnapshotCountKey(TPortLevel level) {
    switch (level) {
    case TPortLevel::plVideo:
        return kVideoOutputsKey;
    case TPortLevel::plMonitoring:
        return kMonitoringOutputsKey;
    case TPortLevel::plSerial:
        return QStringLiteral("Serial ports");
    case TPortLevel::plProcessing:
        return QStringLiteral("Video processing units");
    case TPortLevel::plFrameBuffer:
        break;
    }
    return QString();
}

// Counts are clamped to 0 to PortLimit. Labels count from 1 ("Input 1", "Output 1") while port
// numbers count from 0. Every serial port starts unlinked, and "Device present" is the only device
// property.
THubSnapshot EmptySnapshot(int inputs, const std::array<int, PortLevelCount>& counts,
                           const QDateTime& taken) {
    THubSnapshot s;
    s.taken = taken.toUTC();
    s.device = {{kDevicePresentKey, QStringLiteral("true")}};
    s.inputs.resize(size_t(std::clamp(inputs, 0, PortLimit)));
    for (size_t n = 0; n < s.inputs.size(); ++n)
        s.inputs[n].label = QStringLiteral("Input %1").arg(n + 1);
    // Indexed by the level's value, in the same order as the levels; the empty entry belongs to
    // processing units, which get no label.
    const QString prefix[PortLevelCount] = {QStringLiteral("Output"), QStringLiteral("Monitor"),
                                            QStringLiteral("Serial"), QString(), QStringLiteral("Frame")};
    for (const TPortLevel level : AllPortLevels) {
        auto& ports = s.Level(level);
        ports.resize(size_t(std::clamp(counts[size_t(level)], 0, PortLimit)));
        for (size_t n = 0; n < ports.size(); ++n) {
            if (level != TPortLevel::plProcessing)
                ports[n].label = QStringLiteral("%1 %2").arg(prefix[size_t(level)]).arg(n + 1);
            if (level == TPortLevel::plSerial)
                ports[n].route = SerialNotLinked.toString();
        }
    }
    return s;
}

THubSnapshot SnapshotOfHub(const TVideoHub& hub, const QDateTime& taken) {
    THubSnapshot s;
    QDateTime t = taken.toUTC();
    // Cut to whole seconds, so TakenText writes the time without milliseconds.
    t.setTime(QTime(t.time().hour(), t.time().minute(), t.time().second()));
    s.taken = t;
    s.protocolVersion = hub.ProtocolVersion().trimmed();
    const QHash<QString, QString>& info = hub.DeviceInfo();
    // The device block in a fixed order: the leading properties, then the others by name.
    QStringList names;
    // Names are trimmed, and empty names and count keys are left out. When two keys trim to the
    // same name, the value kept is the first one found in the hash's iteration order.
    for (auto it = info.cbegin(); it != info.cend(); ++it) {
        const QString name = it.key().trimmed();
        if (!name.isEmpty() && !IsCountKey(name) && !names.contains(name))
            names.append(name);
    }
    for (const QString& name : names) {
        QString value;
        for (auto it = info.cbegin(); it != info.cend(); ++it)
            if (it.key().trimmed() == name) {
                // Line ends and leading blanks are removed, as a written and re-read value would
                // lose them, so the two snapshots compare equal.
                value = PropertyValue(WithoutLineEnds(it.value()));
                break;
            }
        s.device.append({name, value});
    }
    SortDeviceProperties(s.device);
    // Video counts from the device block; without one, from the plain port numbers reported.
    const auto videoCount = [&](const QString& key, const TVideoHubIOTable& table) {
        const int n = LevelPortNumber(info.value(key).trimmed());
        if (info.contains(key) && n >= 0)
            return std::min(n, PortLimit);
        int highest = 0;
        for (auto it = table.cbegin(); it != table.cend(); ++it)
            if (const int p = LevelPortNumber(it.key()); p >= 0 && p < PortLimit)
                highest = std::max(highest, p + 1);
        return highest;
    };
    const int inputs = videoCount(SnapshotInputCountKey, hub.Inputs());
    const int outputs = videoCount(SnapshotCountKey(TPortLevel::plVideo), hub.Outputs());
    s.inputs.resize(size_t(inputs));
    for (int n = 0; n < inputs; ++n) {
        const TVideoHubIO* r = hub.Inputs().value(QString::number(n));
        s.inputs[size_t(n)].label = r ? WithoutLineEnds(r->xlabel) : QString::number(n);
        // An RS422 status on a video port is kept as unknown, since reading refuses RS422 for
        // video ports.
        s.inputs[size_t(n)].status =
            r && r->status != THubPortStatus::hpsRS422 ? r->status : THubPortStatus::hpsUnknown;
    }
    // A route is kept only when it names an input of the snapshot; otherwise it is left empty, and
    // no routing line is written for it.
    const auto sourceOf = [inputs](const QString& route) {
        const int n = LevelPortNumber(route);
        return n >= 0 && n < inputs ? QString::number(n) : QString();
    };
    auto& video = s.Level(TPortLevel::plVideo);
    video.resize(size_t(outputs));
    for (int n = 0; n < outputs; ++n) {
        THubSnapshotPort& port = video[size_t(n)];
        const TVideoHubIO* r = hub.Outputs().value(QString::number(n));
        port.label = r ? WithoutLineEnds(r->xlabel) : QString::number(n);
        // An output the hub object does not know keeps only its number as a label.
        if (!r)
            continue;
        port.route = sourceOf(r->route);
        port.lock = r->lock;
        port.status = r->status != THubPortStatus::hpsRS422 ? r->status : THubPortStatus::hpsUnknown;
        port.takeMode = r->takeMode;
    }
    const THubLevels& levels = hub.Levels();
    for (const TPortLevel level : AllPortLevels) {
        if (level == TPortLevel::plVideo)
            continue;
        const THubLevelTable& table = levels.Level(level);
        auto& ports = s.Level(level);
        ports.resize(size_t(table.Count()));
        for (int n = 0; n < table.Count(); ++n) {
            const THubLevelPort& from = table.At(n);
            THubSnapshotPort& port = ports[size_t(n)];
            // Processing units get a null label; the writer writes no label block for a level
            // without a labels header.
            port.label = level == TPortLevel::plProcessing ? QString() : WithoutLineEnds(from.label);
            port.lock = from.lock;
            switch (level) {
            case TPortLevel::plMonitoring:
            case TPortLevel::plProcessing:
                port.route = sourceOf(from.route);
                break;
            case TPortLevel::plSerial:
                port.route = from.route; // "-1" or another port, as the levels model keeps it
                port.direction = from.direction;
                port.status = from.status;
                break;
            case TPortLevel::plFrameBuffer:
            case TPortLevel::plVideo:
                port.route = from.route;
                break;
            }
        }
    }
    // A serial link the hub has reported from one end only (the other end's line still to come)
    // is left out, as reading leaves it out.
    auto& serial = s.Level(TPortLevel::plSerial);
    for (int p = 0; p < int(serial.size()); ++p) {
        const int partner = LevelPortNumber(serial[size_t(p)].route);
        // Here the partner is also checked against the table's size, since the hub object's routes
        // were not bounded as the reader's were.
        if (partner >= 0 &&
            (partner >= int(serial.size()) || serial[size_t(partner)].route != QString::number(p)))
            serial[size_t(p)].route.clear();
    }
    // Copies up to the limit, trimming the names and stripping the values as reading does.
    const auto properties = [](const QList<THubProperty>& from, qsizetype limit) {
        QList<THubProperty> to;
        for (const THubProperty& p : from)
            if (to.size() < limit)
                to.append({WithoutLineEnds(p.name).trimmed(), PropertyValue(WithoutLineEnds(p.value))});
        return to;
    };
    s.alarms = properties(levels.Alarms(), THubLevels::AlarmLimit);
    s.configuration = properties(levels.Configuration(), THubLevels::PropertyLimit);
    return s;
}

QByteArray SnapshotBytes(const THubSnapshot& s) {
    // The buffer estimate: two lines per input and five per port of each level, at 24 bytes a
    // line, plus 4096 bytes for the fixed blocks. For example, 40 inputs and 40 video outputs give
    // (80 + 200) × 24 + 4096 = 10816 bytes.
    qsizetype total = s.InputCount() * 2;
    for (const auto& level : s.levels)
        total += qsizetype(level.size()) * 5;
    TSnapshotWriter w(total * 24 + 4096);
    w.Block(SnapshotHeader, {QStringLiteral("Version: %1").arg(SnapshotVersion),
                             QStringLiteral("Taken: ") + TakenText(s.taken)});
    // The preamble block is written only when the protocol version is known.
    if (!s.protocolVersion.isEmpty())
        w.Block(u"PROTOCOL PREAMBLE:", {QStringLiteral("Version: ") + WithoutLineEnds(s.protocolVersion)});

    QStringList device;
    for (const THubProperty& p : s.device)
        device.append(WithoutLineEnds(p.name) + QStringLiteral(": ") + WithoutLineEnds(p.value));
    // The counts are written after the properties: inputs first, then processing units, video
    // outputs, monitoring outputs and serial ports. Frame buffers get no count line.
    device.append(SnapshotInputCountKey + QStringLiteral(": ") + QString::number(s.InputCount()));
    for (const TPortLevel level :
         {TPortLevel::plProcessing, TPortLevel::plVideo, TPortLevel::plMonitoring, TPortLevel::plSerial})
        device.append(SnapshotCountKey(level) + QStringLiteral(": ") + QString::number(s.Count(level)));
    w.Block(u"VIDEOHUB DEVICE:", device);

    // A null label is written as an empty one, so every port still gets a label line, and line
    // ends are removed so that a label cannot break the block.
    const auto label = [](const THubSnapshotPort& p) {
        return p.label.contains(u'\r') || p.label.contains(u'\n') ? WithoutLineEnds(p.label)
               : p.label.isNull()                                 ? QStringLiteral("")
                                                                  : p.label;
    };
    // An empty route becomes null, so unrouted ports write no routing line. The serial not-linked
    // word is not empty and is written.
    const auto route = [](const THubSnapshotPort& p) { return p.route.isEmpty() ? QString() : p.route; };
    const auto lock = [](const THubSnapshotPort& p) { return LockLetter(p.lock); };
    w.PortBlock(u"INPUT LABELS:", s.inputs, label);
    for (const TPortLevel level : AllPortLevels) {
        const TLevelHeaders& headers = LevelHeaders(level);
        // A level whose headers have no labels header (processing units) writes no label block.
        if (!headers.labels.isEmpty())
            w.PortBlock(headers.labels, s.Level(level), label);
        w.PortBlock(headers.routing, s.Level(level), route);
        w.PortBlock(headers.locks, s.Level(level), lock);
    }
    const auto& serial = s.Level(TPortLevel::plSerial);
    w.PortBlock(SerialDirectionsHeader, serial, [](const THubSnapshotPort& p) {
        return p.direction == TSerialDirection::sdUnknown ? QString() : SerialDirectionWord(p.direction);
    });
    const auto status = [](const THubSnapshotPort& p) {
        return p.status == THubPortStatus::hpsUnknown ? QString() : PortStatusWord(p.status);
    };
    w.PortBlock(InputStatusHeader, s.inputs, status);
    w.PortBlock(OutputStatusHeader, s.Level(TPortLevel::plVideo), status);
    w.PortBlock(SerialStatusHeader, serial, status);
    w.PortBlock(TakeModeHeader, s.Level(TPortLevel::plVideo),
                [](const THubSnapshotPort& p) { return p.takeMode ? TakeModeWord(*p.takeMode) : QString(); });
    w.Block(AlarmStatusHeader, PropertyLines(s.alarms));
    w.Block(ConfigurationHeader, PropertyLines(s.configuration));
    // The end marker is followed by an empty line, which closes its block when the file is read
    // back.
    w.Line(EndPreludeHeader);
    w.Line(QStringView());
    return w.Take();
}

void WriteSnapshotFile(const QString& fileName, const THubSnapshot& snapshot) {
    WriteTextFileBytes(fileName, SnapshotBytes(snapshot));
}

// The name is used only as the prefix of fatal messages.
TSnapshotRead ReadSnapshotBytes(const QByteArray& bytes, const QString& name) {
    return TSnapshotReader(bytes, name).Read();
}

TSnapshotRead ReadSnapshotFile(const QString& fileName) {
    const QFileInfo info(fileName);
    // A pipe, device or socket is no snapshot, and opening a pipe would wait for a writer.
    if (info.exists() && !info.isFile() && !info.isDir())
        ThrowFile(QStringLiteral("Not a text file"), fileName);
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EQuarvelError(
            QStringLiteral("Cannot open file \"%1\". %2").arg(info.absoluteFilePath(), file.errorString()));
    const QString tooLarge = QStringLiteral("File larger than %1 MiB").arg(SnapshotSizeLimit / (1024 * 1024));
    if (file.size() > SnapshotSizeLimit)
        ThrowFile(tooLarge, fileName);
    // Bounded: a file that grows while it is read is refused as well.
    const QByteArray bytes = file.read(SnapshotSizeLimit + 1);
    if (file.error() != QFileDevice::NoError)
        throw EQuarvelError(
            QStringLiteral("Cannot open file \"%1\". %2").arg(info.absoluteFilePath(), file.errorString()));
    if (bytes.size() > SnapshotSizeLimit)
        ThrowFile(tooLarge, fileName);
    // Checked here as well, so the message names the file by its path rather than by the reader's
    // wording.
    if (bytes.contains('\0'))
        ThrowFile(QStringLiteral("Not a text file"), fileName);
    return ReadSnapshotBytes(bytes, info.absoluteFilePath());
}
