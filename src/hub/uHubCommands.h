#pragma once
// The command builders: arguments in, command block text out. Pure functions; the hub object
// decides what to send and queues the text.
//
// Every block is a header line, one item line per port (port number, one blank, value) and an empty
// line; every line ends with LF alone. Labels have every CR and LF replaced by a blank, so a label
// can never add protocol lines; nothing else is trimmed, escaped or validated.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <cstdint>

enum class TVideoHubIOLockOperation : std::uint8_t;

// "VIDEO OUTPUT ROUTING:" with one line per (output, input) pair, in the order given.
QString RoutingCommand(const QList<QPair<QString, QString>>& routes);
// "INPUT LABELS:" / "OUTPUT LABELS:" with one line.
QString InputLabelCommand(const QString& input, const QString& label);
QString OutputLabelCommand(const QString& output, const QString& label);
// "VIDEO OUTPUT LOCKS:" with the letter of op: lock "O", unlock "U", force unlock "F".
QString LockCommand(const QString& output, TVideoHubIOLockOperation op);
// A label as the label commands send it: every CR and LF replaced by a blank.
QString WithoutLineEnds(QString s);
// Each line followed by LF; nothing added.
QString RawCommand(const QStringList& lines);

// The command blocks in a message as the hub reads them, in order, each without the line ends
// before its first line: a block is a run of non-empty lines closed by an empty line, and empty
// lines between blocks (or before the first) carry nothing. The hub answers each block with one
// "ACK" or "NAK"; a last block that no empty line closes yet is not counted.
QList<QByteArray> CommandBlocks(const QByteArray& message);
