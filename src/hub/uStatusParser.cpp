#include "hub/uStatusParser.h"

#include "common/uQuarvelError.h"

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

TStatusBlockKind KindOf(QStringView header) {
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
    return TStatusBlockKind::sbkOther;
}

} // namespace

TStatusBlock ParseStatusBlock(const QByteArray& bytes) {
    if (!QByteArrayView(bytes).isValidUtf8())
        throw EQuarvelError(kInvalidUtf8Message);
    QString text = QString::fromUtf8(bytes);
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    if (nul >= 0)
        text.truncate(nul); // a NUL ends the text
    qsizetype start = 0;
    while (start < text.size() && (text[start] == u'\r' || text[start] == u'\n'))
        ++start;
    QVarLengthArray<QStringView, 64> lines;
    SplitLines(QStringView(text).sliced(start), lines);

    TStatusBlock block;
    if (lines.isEmpty())
        return block;
    block.kind = KindOf(lines[0]);
    block.hasItemLines = lines.size() >= 2;
    switch (block.kind) {
    case TStatusBlockKind::sbkOther:
    case TStatusBlockKind::sbkAck:
    case TStatusBlockKind::sbkNak:
        break;
    case TStatusBlockKind::sbkPreamble:
        if (block.hasItemLines) {
            block.version = lines[1].toString();
            block.version.remove(QStringLiteral("Version: "), Qt::CaseInsensitive);
        }
        break;
    default: {
        const QChar split = block.kind == TStatusBlockKind::sbkDevice ? u':' : u' ';
        block.items.reserve(lines.size() - 1);
        for (qsizetype k = 1; k < lines.size(); ++k) {
            const QStringView line = lines[k];
            const qsizetype at = line.indexOf(split);
            if (at < 0)
                continue;
            block.items.append({line.first(at).toString(), line.sliced(at + 1).toString()});
        }
        break;
    }
    }
    return block;
}
