#pragma once
// The command builders: arguments in, command block text out. Pure functions; the hub object
// decides what to send and queues the text.
//
// Every block is a header line, one item line per port (port number, one blank, value) and an empty
// line; every line ends with LF alone. Labels have every CR and LF replaced by a blank, so a label
// can never add protocol lines; nothing else is trimmed, escaped or validated.

#include "hub/uPortKey.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <cstdint>

enum class TVideoHubIOLockOperation : std::uint8_t;
enum class TSerialDirection : std::uint8_t;

// "VIDEO OUTPUT ROUTING:" with one line per (output, input) pair, in the order given.
QString RoutingCommand(const QList<QPair<QString, QString>>& routes);
// "INPUT LABELS:" / "OUTPUT LABELS:" with one line.
QString InputLabelCommand(const QString& input, const QString& label);
QString OutputLabelCommand(const QString& output, const QString& label);
// "VIDEO OUTPUT LOCKS:" with the letter of op: lock "O", unlock "U", force unlock "F".
QString LockCommand(const QString& output, TVideoHubIOLockOperation op);

// The same on every level, with the level's header (LevelHeaders, uHubLevels.h); video is the
// commands above (its label block is "OUTPUT LABELS:"). Processing units have no label block:
// LevelLabelCommand gives "" for them. A serial route's source is the other port, or "-1".
QString LevelRoutingCommand(TPortLevel level, const QList<QPair<QString, QString>>& routes);
QString LevelLabelCommand(TPortLevel level, const QString& port, const QString& label);
QString LevelLockCommand(TPortLevel level, const QString& port, TVideoHubIOLockOperation op);
// "SERIAL PORT ROUTING:" with "<port> -1": the port's link is broken.
QString SerialUnlinkCommand(const QString& port);
// "SERIAL PORT DIRECTIONS:" with "<port> control", "slave" or "auto" ("" for sdUnknown).
QString SerialDirectionCommand(const QString& port, TSerialDirection direction);
// A header followed at once by the empty line, asking the hub for that block ("" for an empty
// header); CR and LF in it are sent as blanks.
QString DumpRequestCommand(const QString& header);
// A label as the label commands send it: every CR and LF replaced by a blank.
QString WithoutLineEnds(QString s);
// Each line followed by LF; nothing added.
QString RawCommand(const QStringList& lines);

// The command blocks in a message as the hub reads them, in order, each without the line ends
// before its first line: a block is a run of non-empty lines closed by an empty line, and empty
// lines between blocks (or before the first) carry nothing. The hub answers each block with one
// "ACK" or "NAK"; a last block that no empty line closes yet is not counted.
QList<QByteArray> CommandBlocks(const QByteArray& message);
