/*
 * Turns arguments into command text for the hub and splits a message back into the blocks the hub
 * would read. The single-port commands share OneLineBlock; the Level* variants take their header
 * from LevelHeaders, and the video forms call them with plVideo. CommandBlocks reuses
 * TBlockFramer, so commands are split by the same rule as status blocks.
 */
#include "hub/uHubCommands.h"

#include "hub/uBlockFramer.h"
#include "hub/uHubLevels.h"
#include "hub/uVideoHubProtocol.h"

// Works on its own copy and keeps the length: "A\r\nB" becomes "A  B", so a string is empty
// afterwards only if it was empty before.
QString WithoutLineEnds(QString s) {
    for (QChar& c : s)
        if (c == u'\r' || c == u'\n')
            c = u' ';
    return s;
}

namespace {

QString OneLineBlock(QStringView header, const QString& port, const QString& value) {
    QString text;
    // The 4 covers the LF after the header, the blank between port and value, and the two closing
    // LFs.
    text.reserve(header.size() + port.size() + value.size() + 4);
    text += header;
    text += u'\n';
    text += port;
    text += u' ';
    text += value;
    text += QStringLiteral("\n\n");
    return text;
}

} // namespace

QString RoutingCommand(const QList<QPair<QString, QString>>& routes) {
    return LevelRoutingCommand(TPortLevel::plVideo, routes);
}

// With no routes the text is just the header and the empty line.
QString LevelRoutingCommand(TPortLevel level, const QList<QPair<QString, QString>>& routes) {
    QString text = LevelHeaders(level).routing.toString();
    text += u'\n';
    for (const auto& [output, input] : routes) {
        text += output;
        text += u' ';
        text += input;
        text += u'\n';
    }
    text += u'\n';
    return text;
}

QString InputLabelCommand(const QString& input, const QString& label) {
    return OneLineBlock(u"INPUT LABELS:", input, WithoutLineEnds(label));
}

QString OutputLabelCommand(const QString& output, const QString& label) {
    return OneLineBlock(u"OUTPUT LABELS:", output, WithoutLineEnds(label));
}

QString LockCommand(const QString& output, TVideoHubIOLockOperation op) {
    return LevelLockCommand(TPortLevel::plVideo, output, op);
}

QString LevelLabelCommand(TPortLevel level, const QString& port, const QString& label) {
    const QStringView header = LevelHeaders(level).labels;
    // Processing units have an empty labels header, so no block is built for them.
    return header.isEmpty() ? QString() : OneLineBlock(header, port, WithoutLineEnds(label));
}

QString LevelLockCommand(TPortLevel level, const QString& port, TVideoHubIOLockOperation op) {
    // An op outside the three cases leaves the letter empty, giving an item line of the port and a
    // blank.
    QString letter;
    switch (op) {
    case TVideoHubIOLockOperation::vhloLock:
        letter = QStringLiteral("O");
        break;
    case TVideoHubIOLockOperation::vhloUnlock:
        letter = QStringLiteral("U");
        break;
    case TVideoHubIOLockOperation::vhloForceUnlock:
        letter = QStringLiteral("F");
        break;
    }
    return OneLineBlock(LevelHeaders(level).locks, port, letter);
}

QString SerialUnlinkCommand(const QString& port) {
    return OneLineBlock(LevelHeaders(TPortLevel::plSerial).routing, port, SerialNotLinked.toString());
}

QString SerialDirectionCommand(const QString& port, TSerialDirection direction) {
    const QString word = SerialDirectionWord(direction);
    // sdUnknown has no word, so nothing is sent for it.
    return word.isEmpty() ? QString() : OneLineBlock(SerialDirectionsHeader, port, word);
}

QString DumpRequestCommand(const QString& header) {
    const QString line = WithoutLineEnds(header);
    return line.isEmpty() ? QString() : line + QStringLiteral("\n\n");
}

QString RawCommand(const QStringList& lines) {
    QString text;
    for (const QString& line : lines) {
        text += line;
        text += u'\n';
    }
    return text;
}

// A fresh framer is used on each call, so a tail that no empty line closes stays pending and is
// dropped. For "\nA\n\n" the framer cuts "\nA\n\n", which stripping turns into "A\n\n". A lone
// extra LF after a block comes out as a block of its own and is skipped as empty.
QList<QByteArray> CommandBlocks(const QByteArray& message) {
    QList<QByteArray> blocks;
    TBlockFramer framer;
    for (QByteArray block : framer.Push(message)) {
        qsizetype start = 0;
        while (start < block.size() && (block[start] == '\n' || block[start] == '\r'))
            ++start;
        // A framed block of line ends alone is empty lines between blocks.
        if (start < block.size())
            blocks.append(block.sliced(start));
    }
    return blocks;
}
