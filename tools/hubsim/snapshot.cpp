/*
 * Turns a hub snapshot, a text dump of blocks separated by empty lines, into a HubConfig.
 * ApplySnapshotFile reads a bounded number of bytes and hands them to ApplySnapshotText, which
 * runs a SnapshotReader on a copy of the caller's config and writes the copy back only when
 * reading succeeds. Read splits the text into blocks and checks the header block. It then reads
 * the device block first, because its counts bound every port number, and adds the frame buffer
 * count taken from FRAME LABELS. Each remaining block goes by its header to ReadAlarms,
 * ReadConfiguration or ReadIndexed, and CheckSerialLinks runs last over the serial routes those
 * left behind.
 */
#include "snapshot.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QSet>

#include <optional>

namespace hubsim {

namespace {

// One non-empty line of a block, kept with its place in the file so errors can point at it.
struct Line {
    QByteArray text;
    int number = 0; // counted from 1, for messages
};

// A header line and the non-empty lines after it, up to the next empty line or the end of the
// text.
struct SnapshotBlock {
    QByteArray header;
    int headerLine = 0;
    QList<Line> lines;
};

// What a block with numbered lines carries.
enum class Content : std::uint8_t { Labels, Routes, Locks, Directions, Status };

// Ties one header to the state it fills; ReadIndexed uses content, level, hardware and inputs both
// to pick the port count and to pick where each value goes.
struct IndexedBlock {
    const char* header;
    Content content;
    Level level;       // for labels, routes and locks
    Hardware hardware; // for status
    bool inputs;       // INPUT LABELS: the labels of video inputs
};

// Every numbered block the snapshot may hold, with the exact headers a hub sends.
const IndexedBlock IndexedBlocks[] = {
    {"INPUT LABELS:", Content::Labels, Level::Video, Hardware::Inputs, true},
    {"OUTPUT LABELS:", Content::Labels, Level::Video, Hardware::Outputs, false},
    {"VIDEO OUTPUT ROUTING:", Content::Routes, Level::Video, Hardware::Outputs, false},
    {"VIDEO OUTPUT LOCKS:", Content::Locks, Level::Video, Hardware::Outputs, false},
    {"MONITORING OUTPUT LABELS:", Content::Labels, Level::Monitoring, Hardware::Outputs, false},
    {"VIDEO MONITORING OUTPUT ROUTING:", Content::Routes, Level::Monitoring, Hardware::Outputs, false},
    {"MONITORING OUTPUT LOCKS:", Content::Locks, Level::Monitoring, Hardware::Outputs, false},
    {"SERIAL PORT LABELS:", Content::Labels, Level::Serial, Hardware::Serial, false},
    {"SERIAL PORT ROUTING:", Content::Routes, Level::Serial, Hardware::Serial, false},
    {"SERIAL PORT LOCKS:", Content::Locks, Level::Serial, Hardware::Serial, false},
    {"SERIAL PORT DIRECTIONS:", Content::Directions, Level::Serial, Hardware::Serial, false},
    {"PROCESSING UNIT ROUTING:", Content::Routes, Level::Processing, Hardware::Outputs, false},
    {"PROCESSING UNIT LOCKS:", Content::Locks, Level::Processing, Hardware::Outputs, false},
    {"FRAME LABELS:", Content::Labels, Level::Frames, Hardware::Outputs, false},
    {"FRAME BUFFER ROUTING:", Content::Routes, Level::Frames, Hardware::Outputs, false},
    {"FRAME BUFFER LOCKS:", Content::Locks, Level::Frames, Hardware::Outputs, false},
    {"VIDEO INPUT STATUS:", Content::Status, Level::Video, Hardware::Inputs, false},
    {"VIDEO OUTPUT STATUS:", Content::Status, Level::Video, Hardware::Outputs, false},
    {"SERIAL PORT STATUS:", Content::Status, Level::Serial, Hardware::Serial, false},
};

// Digits only, no sign or blanks, and at most nine of them, so value * 10 cannot overflow an int
// (999999999 fits). "042" gives 42; "-1" and "" give nothing, which is why serial routes test for
// "-1" on their own.
std::optional<int> WholeNumber(const QByteArray& text) {
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "Key: value" as the device and configuration blocks write it; the value without its blanks.
bool SplitProperty(const QByteArray& line, QByteArray* key, QByteArray* value) {
    // A colon at position 0 (an empty key) or no colon at all is refused. The key keeps any blanks
    // it has, so "Version :" does not match "Version".
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return false;
    *key = line.left(colon);
    *value = line.mid(colon + 1).trimmed();
    return true;
}

// Either letter case is accepted, and the ID is stored as written.
bool IsHexId(const QByteArray& id) {
    if (id.size() != 12 && id.size() != 32)
        return false;
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

class SnapshotReader {
public:
    // Starts from the caller's config, so anything the snapshot never sets keeps its starting
    // value, for example the friendly name and take mode.
    SnapshotReader(const QString& name, const HubConfig& start) : fName(name), fConfig(start) {}

    // Returns the error, or an empty string with Config() holding the hub.
    QString Read(const QByteArray& bytes);
    const HubConfig& Config() const { return fConfig; }

private:
    // Messages read "name, line N: what"; Whole is the same without a line, for faults of the file
    // as a whole.
    QString At(int line, const QString& what) const {
        return QStringLiteral("%1, line %2: %3").arg(fName).arg(line).arg(what);
    }
    QString Whole(const QString& what) const { return QStringLiteral("%1: %2").arg(fName, what); }

    QString ReadHeader(const SnapshotBlock& block);
    QString ReadDevice(const SnapshotBlock& block);
    QString ReadIndexed(const SnapshotBlock& block, const IndexedBlock& kind);
    QString ReadAlarms(const SnapshotBlock& block);
    QString ReadConfiguration(const SnapshotBlock& block);
    QString CheckSerialLinks() const;

    QString fName;
    HubConfig fConfig;
    // Holds every header read except the first block and the device block, which are handled
    // apart.
    QSet<QByteArray> fSeen;     // headers read, each only once
    QList<int> fSerialLinkLine; // where each serial link was read, for messages
};

QString SnapshotReader::Read(const QByteArray& raw) {
    QByteArray bytes = raw;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // Lines and blocks; a final line end adds no empty line.
    QList<SnapshotBlock> blocks;
    SnapshotBlock current;
    int number = 0;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        QByteArray text = bytes.mid(start, end - start);
        start = end + 1;
        ++number;
        if (text.endsWith('\r'))
            text.chop(1);
        if (!IsValidUtf8(text))
            return At(number, QStringLiteral("not UTF-8 text"));
        if (text.contains('\r') || text.contains('\0'))
            return At(number, QStringLiteral("a CR or NUL inside a line"));
        // An empty line closes the current block. Several empty lines in a row only reset an
        // already empty block and add nothing.
        if (text.isEmpty()) {
            if (!current.header.isEmpty())
                blocks.append(std::move(current));
            current = SnapshotBlock();
        } else if (current.header.isEmpty()) {
            current.header = text;
            current.headerLine = number;
        } else {
            current.lines.append({text, number});
        }
    }
    if (!current.header.isEmpty())
        blocks.append(std::move(current));

    // The snapshot header must be the very first line, so even one empty line above it makes the
    // file unreadable.
    if (blocks.isEmpty() || blocks.first().header != "QUARVEL SNAPSHOT:" || blocks.first().headerLine != 1)
        return Whole(QStringLiteral("not a hub snapshot (it does not begin with \"QUARVEL SNAPSHOT:\")"));
    QString error = ReadHeader(blocks.first());
    if (!error.isEmpty())
        return error;

    // The device block first: it gives the counts every other block is read against.
    const SnapshotBlock* device = nullptr;
    // Every block is scanned, so a second device block is refused before anything is read from the
    // first.
    for (const SnapshotBlock& block : blocks) {
        if (block.header != "VIDEOHUB DEVICE:")
            continue;
        if (device != nullptr)
            return At(block.headerLine, QStringLiteral("a second \"VIDEOHUB DEVICE:\" block"));
        device = &block;
    }
    if (device == nullptr)
        return Whole(QStringLiteral("the snapshot holds no \"VIDEOHUB DEVICE:\" block"));
    error = ReadDevice(*device);
    if (!error.isEmpty())
        return error;
    // Frame buffers have no count: it is the number of label lines.
    for (const SnapshotBlock& block : blocks) {
        // ReadDevice has reset every level, so the frame count starts from zero and becomes the
        // number of label lines.
        if (block.header == "FRAME LABELS:")
            fConfig.level(Level::Frames).count += static_cast<int>(block.lines.size());
    }
    if (fConfig.level(Level::Frames).count > PortCountLimit)
        return Whole(QStringLiteral("more than %1 frame buffers").arg(PortCountLimit));
    // Runs only once every count is known, and before any block whose port numbers are checked
    // against those counts.
    CompleteConfig(fConfig);
    // One entry per serial port; an entry stays 0 until that port's routing line is read.
    fSerialLinkLine = QList<int>(fConfig.level(Level::Serial).count, 0);

    // The header block was read above and the device block before this loop, so both are skipped
    // here.
    for (const SnapshotBlock& block : blocks.mid(1)) {
        if (block.header == "VIDEOHUB DEVICE:")
            continue;
        if (fSeen.contains(block.header))
            return At(block.headerLine,
                      QStringLiteral("a second \"%1\" block").arg(QString::fromUtf8(block.header)));
        fSeen.insert(block.header);
        // The error from each reader is checked after the branch; a block that matches nothing
        // leaves error empty.
        if (block.header == "ALARM STATUS:") {
            error = ReadAlarms(block);
        } else if (block.header == "CONFIGURATION:") {
            error = ReadConfiguration(block);
        } else {
            for (const IndexedBlock& kind : IndexedBlocks) {
                if (block.header == kind.header) {
                    error = ReadIndexed(block, kind);
                    break;
                }
            }
            // Any other block (the preamble, the end of the dump, blocks of other hubs) is not the
            // hub's state here and is passed over, as a client passes over blocks it does not know.
        }
        if (!error.isEmpty())
            return error;
    }
    return CheckSerialLinks();
}

// Lines with other keys are allowed and ignored. Both required keys are checked on every
// occurrence, and each only sets its flag.
QString SnapshotReader::ReadHeader(const SnapshotBlock& block) {
    bool version = false;
    bool taken = false;
    for (const Line& line : block.lines) {
        QByteArray key;
        QByteArray value;
        if (!SplitProperty(line.text, &key, &value))
            return At(line.number, QStringLiteral("expected \"Key: value\""));
        if (key == "Version") {
            if (value != "1")
                return At(line.number, QStringLiteral("snapshot version %1 cannot be read here (only 1)")
                                           .arg(QString::fromUtf8(value)));
            version = true;
        } else if (key == "Taken") {
            if (!QDateTime::fromString(QString::fromUtf8(value), Qt::ISODate).isValid())
                return At(line.number, QStringLiteral("\"%1\" is not a time such as 2026-12-13T14:05:00Z")
                                           .arg(QString::fromUtf8(value)));
            taken = true;
        }
    }
    if (!version || !taken)
        return At(block.headerLine,
                  QStringLiteral("the header block needs a \"Version:\" and a \"Taken:\" line"));
    return {};
}

// The counts, the ID, the model name and the input labels are cleared first, so the snapshot
// replaces them completely and a missing count line means 0. The frame level is cleared here too,
// and Read refills it afterwards.
QString SnapshotReader::ReadDevice(const SnapshotBlock& block) {
    fConfig.inputs = 0;
    for (LevelConfig& level : fConfig.levels)
        level = LevelConfig();
    fConfig.uniqueId.clear();
    fConfig.modelName.clear();
    fConfig.inputLabels.clear();
    const struct {
        const char* key;
        int low;
        int* target;
    } counts[] = {{"Video inputs", 1, &fConfig.inputs},
                  {"Video outputs", 1, &fConfig.level(Level::Video).count},
                  {"Video monitoring outputs", 0, &fConfig.level(Level::Monitoring).count},
                  {"Serial ports", 0, &fConfig.level(Level::Serial).count},
                  {"Video processing units", 0, &fConfig.level(Level::Processing).count}};
    for (const Line& line : block.lines) {
        QByteArray key;
        QByteArray value;
        if (!SplitProperty(line.text, &key, &value))
            return At(line.number, QStringLiteral("expected \"Key: value\""));
        bool known = false;
        // There is no break: once a key matches, the remaining entries simply fail the comparison.
        // A key given twice keeps its last value.
        for (const auto& count : counts) {
            if (key != count.key)
                continue;
            known = true;
            const auto n = WholeNumber(value);
            if (!n || *n > PortCountLimit)
                return At(line.number, QStringLiteral("\"%1\" must be a whole number from 0 to %2")
                                           .arg(QString::fromUtf8(key))
                                           .arg(PortCountLimit));
            *count.target = *n;
        }
        if (known)
            continue;
        // Only a value other than "true" is refused; a device block with no "Device present" line
        // is accepted.
        if (key == "Device present" && value != "true") {
            return At(line.number, QStringLiteral("the hub had no working device (\"Device present: %1\")")
                                       .arg(QString::fromUtf8(value)));
        } else if (key == "Model name") {
            fConfig.modelName = value;
        } else if (key == "Friendly name") {
            fConfig.friendlyName = value;
        } else if (key == "Unique ID") {
            if (!IsHexId(value))
                return At(line.number, QStringLiteral("a Unique ID is 12 or 32 hexadecimal digits"));
            fConfig.uniqueId = value;
        }
    }
    // The per-key checks allow 0, so the need for at least one input and one output is checked
    // here, after every line.
    if (fConfig.inputs < 1 || fConfig.outputs() < 1)
        return At(block.headerLine, QStringLiteral("the device block needs at least one video input and "
                                                   "one video output"));
    return {};
}

QString SnapshotReader::ReadIndexed(const SnapshotBlock& block, const IndexedBlock& kind) {
    // Status blocks count hardware, INPUT LABELS counts inputs, and every other block counts the
    // ports of its level. With 8 inputs and 12 outputs, VIDEO OUTPUT ROUTING accepts ports 0 to
    // 11.
    const int count = kind.content == Content::Status ? fConfig.HardwareCountOf(kind.hardware)
                      : kind.inputs                   ? fConfig.inputs
                                                      : fConfig.level(kind.level).count;
    LevelConfig& level = fConfig.level(kind.level);
    QList<bool> seen(count, false);
    for (const Line& line : block.lines) {
        // The port ends at the first blank, and the value is everything after it, blanks included.
        // "3 " therefore gives port 3 an empty label.
        const qsizetype blank = line.text.indexOf(' ');
        const auto port = WholeNumber(blank < 0 ? line.text : line.text.left(blank));
        if (blank < 0 || !port)
            return At(line.number, QStringLiteral("expected a port number, a blank and a value"));
        if (*port >= count)
            return At(line.number, QStringLiteral("port %1 is beyond the %2 ports of this hub in \"%3\"")
                                       .arg(*port)
                                       .arg(count)
                                       .arg(QString::fromUtf8(block.header)));
        // This only catches a repeated port inside one block; a repeated block is caught in Read.
        if (seen[*port])
            return At(line.number, QStringLiteral("a second line for port %1").arg(*port));
        seen[*port] = true;
        const QByteArray value = line.text.mid(blank + 1);
        switch (kind.content) {
        case Content::Labels:
            (kind.inputs ? fConfig.inputLabels : level.labels)[*port] = value;
            break;
        case Content::Routes: {
            // Video-type routes name a video input. Serial routes name another serial port or -1
            // for no link, and a port linked to itself is refused. With 8 inputs, "3 7" routes
            // output 3 from input 7, while "3 8" is an error.
            const bool serial = kind.level == Level::Serial;
            const int sources = serial ? count : fConfig.inputs;
            const auto source = WholeNumber(value);
            if (serial && value == "-1") {
                level.routes[*port] = -1;
            } else if (!source || *source >= sources || (serial && *source == *port)) {
                return At(line.number,
                          QStringLiteral("\"%1\" is not a %2 of this hub")
                              .arg(QString::fromUtf8(value), serial ? QStringLiteral("serial port or -1")
                                                                    : QStringLiteral("video input")));
            } else {
                level.routes[*port] = *source;
            }
            // The line is recorded for -1 too, so CheckSerialLinks can point at either end of a
            // link.
            if (serial)
                fSerialLinkLine[*port] = line.number;
            break;
        }
        case Content::Locks:
            // Information only: the simulated hub starts unlocked. The letter must still be one.
            if (value != "O" && value != "L" && value != "U")
                return At(line.number, QStringLiteral("a lock is O, L or U"));
            break;
        case Content::Directions:
            if (value != "control" && value != "slave" && value != "auto")
                return At(line.number, QStringLiteral("a direction is control, slave or auto"));
            fConfig.serialDirections[*port] = value;
            break;
        case Content::Status:
            // "None" is a missing card; any other value is fitted hardware.
            fConfig.unfitted[HardwareIndex(kind.hardware)][*port] = value == "None";
            // The flag is set by the first status line read; a status block with no lines leaves
            // it as it was.
            fConfig.hardwareStatus = true;
            break;
        }
    }
    return {};
}

// An ALARM STATUS block replaces the starting alarms completely; without such a block they stay as
// given.
QString SnapshotReader::ReadAlarms(const SnapshotBlock& block) {
    fConfig.alarms.clear();
    for (const Line& line : block.lines) {
        QByteArray name;
        QByteArray value;
        if (!SplitProperty(line.text, &name, &value))
            return At(line.number, QStringLiteral("an alarm line is \"NAME: VALUE\""));
        SetAlarm(fConfig.alarms, name, value);
    }
    return {};
}

// Only "Take Mode" is read, and any other line, even one without a colon, is passed over.
QString SnapshotReader::ReadConfiguration(const SnapshotBlock& block) {
    for (const Line& line : block.lines) {
        QByteArray key;
        QByteArray value;
        if (SplitProperty(line.text, &key, &value) && key == "Take Mode") {
            if (value != "true" && value != "false")
                return At(line.number, QStringLiteral("\"Take Mode\" is true or false"));
            fConfig.takeMode = value == "true";
        }
    }
    return {};
}

// For example, routes [2, -1, 0] pass, while [2, -1, -1] fail at port 0, since 2 does not name 0
// back. Indexing routes[partner] stays in range because ReadIndexed refused any source at or
// beyond the count.
QString SnapshotReader::CheckSerialLinks() const {
    // A link is reported from both ends; a file where the ends disagree does not describe a hub.
    const QList<int>& routes = fConfig.level(Level::Serial).routes;
    for (int p = 0; p < routes.size(); ++p) {
        const int partner = routes[p];
        if (partner >= 0 && routes[partner] != p) {
            return At(fSerialLinkLine[p], QStringLiteral("serial port %1 is linked to %2, but %2 is not "
                                                         "linked to %1")
                                              .arg(p)
                                              .arg(partner));
        }
    }
    return {};
}

} // namespace

// On any error the caller's config is left exactly as it was, since only the reader's copy was
// changed.
QString ApplySnapshotText(const QByteArray& bytes, const QString& name, HubConfig& config) {
    SnapshotReader reader(name, config);
    const QString error = reader.Read(bytes);
    if (error.isEmpty())
        config = reader.Config();
    return error;
}

QString ApplySnapshotFile(const QString& path, HubConfig& config) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot open snapshot \"%1\": %2").arg(path, file.errorString());
    // Read one byte past the bound, so that a file that grows while read is refused as well.
    const QByteArray bytes = file.read(SnapshotSizeLimit + 1);
    if (bytes.size() > SnapshotSizeLimit)
        return QStringLiteral("%1: larger than %2 MiB, too large for a snapshot")
            .arg(path)
            .arg(SnapshotSizeLimit / (1024 * 1024));
    // A read error is checked after the size check, so an oversized file is reported as too large
    // even if the read also failed.
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("cannot read snapshot \"%1\": %2").arg(path, file.errorString());
    return ApplySnapshotText(bytes, path, config);
}

} // namespace hubsim
