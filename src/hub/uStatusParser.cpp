/*
 * Turns one block's bytes into a TStatusBlock. It rejects invalid UTF-8, decodes, cuts the text at
 * a NUL, drops leading line ends and splits the rest into lines. The first line is the header, and
 * KindOf classifies it: fixed headers first, then the headers of each level beyond video, then the
 * other known headers. For kinds that carry items, each later line splits at its first separator
 * into key and value: a colon in property blocks, a blank elsewhere. A non-empty line without one
 * is counted in skippedLines, which OfflineAnswer uses to refuse a block.
 */
#include "hub/uStatusParser.h"

#include "common/uQuarvelError.h"
#include "hub/uHubLevels.h"

#include <QByteArrayView>
#include <QStringView>
#include <QVarLengthArray>

namespace {

const QString kInvalidUtf8Message =
    QStringLiteral("No mapping for the Unicode character exists in the target multi-byte code page");

// The lines of a block's text: a line ends at CR, LF or CR LF; a line end at the very end starts no
// further line.
void SplitLines(QStringView text, QVarLengthArray<QStringView, 64>& lines) {
    const qsizetype n = text.size();
    qsizetype start = 0, i = 0;
    // "A\r\nB\n\n" gives "A", "B" and "" (the block's closing empty line); "A\rB" gives "A" and
    // "B".
    while (i < n) {
        const char16_t c = text[i].unicode();
        if (c != u'\r' && c != u'\n') {
            ++i;
            continue;
        }
        lines.append(text.mid(start, i - start));
        // CR LF counts as one line end, so it never yields an extra empty line.
        i += (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') ? 2 : 1;
        start = i;
    }
    if (start < n)
        lines.append(text.mid(start));
}

// The blocks of the levels beyond video and the hub's other status blocks.
TStatusBlockKind OtherKindOf(QStringView header, TPortLevel& level) {
    // Starts at 1 because KindOf's fixed headers cover video. The level is set before each test,
    // so a match returns with its level; it falls back to video when no level header matches.
    for (int l = 1; l < PortLevelCount; ++l) {
        const TLevelHeaders& headers = LevelHeaders(TPortLevel(l));
        level = TPortLevel(l);
        if (header == headers.routing)
            return TStatusBlockKind::sbkLevelRouting;
        if (header == headers.locks)
            return TStatusBlockKind::sbkLevelLocks;
        // Only a level that has a labels header can yield a labels block.
        if (!headers.labels.isEmpty() && header == headers.labels)
            return TStatusBlockKind::sbkLevelLabels;
    }
    level = TPortLevel::plVideo;
    static constexpr struct {
        QStringView header;
        TStatusBlockKind kind;
    } kOthers[] = {
        {SerialDirectionsHeader, TStatusBlockKind::sbkSerialDirections},
        {InputStatusHeader, TStatusBlockKind::sbkInputStatus},
        {OutputStatusHeader, TStatusBlockKind::sbkOutputStatus},
        {SerialStatusHeader, TStatusBlockKind::sbkSerialStatus},
        {AlarmStatusHeader, TStatusBlockKind::sbkAlarms},
        {ConfigurationHeader, TStatusBlockKind::sbkConfiguration},
        {TakeModeHeader, TStatusBlockKind::sbkTakeMode},
        {EndPreludeHeader, TStatusBlockKind::sbkEndPrelude},
    };
    for (const auto& other : kOthers)
        if (header == other.header)
            return other.kind;
    // The hub's own network settings: "NETWORK:" and "NETWORK INTERFACE <n>:".
    if (header == u"NETWORK:" || (header.startsWith(u"NETWORK INTERFACE ") && header.endsWith(u':')))
        return TStatusBlockKind::sbkNetwork;
    return TStatusBlockKind::sbkOther;
}

TStatusBlockKind KindOf(QStringView header, TPortLevel& level) {
    // Comparisons are exact and case-sensitive, trailing colon included.
    if (header == u"PROTOCOL PREAMBLE:")
        return TStatusBlockKind::sbkPreamble;
    if (header == u"VIDEOHUB DEVICE:")
        return TStatusBlockKind::sbkDevice;
    if (header == u"INPUT LABELS:")
        return TStatusBlockKind::sbkInputLabels;
    if (header == u"OUTPUT LABELS:")
        return TStatusBlockKind::sbkOutputLabels;
    if (header == u"VIDEO OUTPUT ROUTING:")
        return TStatusBlockKind::sbkRouting;
    if (header == u"VIDEO OUTPUT LOCKS:")
        return TStatusBlockKind::sbkLocks;
    if (header == u"ACK")
        return TStatusBlockKind::sbkAck;
    if (header == u"NAK")
        return TStatusBlockKind::sbkNak;
    return OtherKindOf(header, level);
}

} // namespace

TStatusBlock ParseStatusBlock(const QByteArray& bytes) {
    if (!QByteArrayView(bytes).isValidUtf8())
        throw EQuarvelError(kInvalidUtf8Message);
    QString text = QString::fromUtf8(bytes);
    // Text after a NUL is dropped, even if further lines follow.
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    if (nul >= 0)
        text.truncate(nul); // a NUL ends the text
    qsizetype start = 0;
    // Leading blank lines are skipped so that the header is the first line with text.
    while (start < text.size() && (text[start] == u'\r' || text[start] == u'\n'))
        ++start;
    QVarLengthArray<QStringView, 64> lines;
    SplitLines(QStringView(text).sliced(start), lines);

    TStatusBlock block;
    // Text with no lines gives the block as default-constructed, with no items.
    if (lines.isEmpty())
        return block;
    block.kind = KindOf(lines[0], block.level);
    // The closing empty line alone makes this true: "INPUT LABELS:\n\n" has two lines.
    block.hasItemLines = lines.size() >= 2;
    switch (block.kind) {
    case TStatusBlockKind::sbkOther:
    case TStatusBlockKind::sbkAck:
    case TStatusBlockKind::sbkNak:
    case TStatusBlockKind::sbkNetwork: // never kept, so never logged
    case TStatusBlockKind::sbkEndPrelude:
        break;
    case TStatusBlockKind::sbkPreamble:
        if (block.hasItemLines) {
            block.version = lines[1].toString();
            // "Version: X" gives "X", in any letter case.
            block.version.remove(QStringLiteral("Version: "), Qt::CaseInsensitive);
        }
        break;
    default: {
        const bool properties = block.kind == TStatusBlockKind::sbkDevice ||
                                block.kind == TStatusBlockKind::sbkAlarms ||
                                block.kind == TStatusBlockKind::sbkConfiguration;
        // Only the first separator splits. "Model name: M" gives key "Model name" and value " M",
        // keeping the blank; "0 Camera one" gives key "0" and value "Camera one".
        const QChar split = properties ? u':' : u' ';
        block.items.reserve(lines.size() - 1);
        for (qsizetype k = 1; k < lines.size(); ++k) {
            const QStringView line = lines[k];
            const qsizetype at = line.indexOf(split);
            if (at < 0) {
                // The empty line is not counted, but a line with text and no separator is, which
                // makes OfflineAnswer refuse the whole block.
                if (!line.isEmpty()) // the block's closing empty line is no item line
                    ++block.skippedLines;
                continue;
            }
            block.items.append({line.first(at).toString(), line.sliced(at + 1).toString()});
        }
        break;
    }
    }
    return block;
}
