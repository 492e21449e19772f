#pragma once
// The status block parser: one framed block's bytes in, its kind and item lines out. It knows the
// protocol's block forms but nothing of the model; the hub object applies what it returns.
//
// The bytes are decoded as UTF-8; a NUL ends the text; line-end bytes at the very start are skipped
// (a stray line end the hub sent after the block before, wherever the network cut the stream); a
// line ends at CR, LF or CR LF, and a line end at the very end starts no further line. The first
// line is the header, compared exactly
// (case-sensitive, whole line) with the headers below; any other header, or no line at all, gives
// sbkOther. Item lines are split at their first ":" (device, alarm and configuration blocks:
// property lines) or at their first blank (every other block: port lines); a line without its split
// character is skipped (and counted in skippedLines), and nothing else is validated or trimmed.
// The hub's network blocks ("NETWORK:", "NETWORK INTERFACE <n>:") give sbkNetwork and no items:
// their values are never kept, so nothing can log them.

#include "hub/uPortKey.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

enum class TStatusBlockKind : std::uint8_t {
    sbkOther,        // a block this model does not use, or an empty one
    sbkPreamble,     // "PROTOCOL PREAMBLE:"
    sbkDevice,       // "VIDEOHUB DEVICE:"
    sbkInputLabels,  // "INPUT LABELS:"
    sbkOutputLabels, // "OUTPUT LABELS:"
    sbkRouting,      // "VIDEO OUTPUT ROUTING:"
    sbkLocks,        // "VIDEO OUTPUT LOCKS:"
    sbkAck,          // "ACK": the hub took the command block it answers
    sbkNak,          // "NAK": the hub refused it
    // The other levels (level says which; TLevelHeaders in uHubLevels.h has their headers):
    sbkLevelLabels,      // "MONITORING OUTPUT LABELS:", "SERIAL PORT LABELS:", "FRAME LABELS:"
    sbkLevelRouting,     // "VIDEO MONITORING OUTPUT ROUTING:", "SERIAL PORT ROUTING:", ...
    sbkLevelLocks,       // "MONITORING OUTPUT LOCKS:", "SERIAL PORT LOCKS:", ...
    sbkSerialDirections, // "SERIAL PORT DIRECTIONS:"
    sbkInputStatus,      // "VIDEO INPUT STATUS:"
    sbkOutputStatus,     // "VIDEO OUTPUT STATUS:"
    sbkSerialStatus,     // "SERIAL PORT STATUS:"
    sbkAlarms,           // "ALARM STATUS:" (property lines)
    sbkConfiguration,    // "CONFIGURATION:" (property lines)
    sbkTakeMode,         // "TAKE MODE:"
    sbkNetwork,          // "NETWORK:", "NETWORK INTERFACE <n>:" (no items, ever)
    sbkEndPrelude        // "END PRELUDE:": the connection dump is complete
};

// One item line: a property's key and value, or a port number and the rest of the line.
struct TStatusItem {
    QString key;
    QString value;
};

struct TStatusBlock {
    TStatusBlockKind kind = TStatusBlockKind::sbkOther;
    // The block has a line after its header (a preamble or device block without one changes
    // nothing).
    bool hasItemLines = false;
    // Preamble: the second line with every "Version: " removed, letter case ignored.
    QString version;
    // Device, label, routing and lock blocks: the item lines that have their split character, in
    // order.
    QList<TStatusItem> items;
    // sbkLevelLabels, sbkLevelRouting, sbkLevelLocks: the level the block is about.
    TPortLevel level = TPortLevel::plVideo;
    // Item lines skipped for lack of their split character.
    int skippedLines = 0;
};

// Parses one block. Throws EQuarvelError with the text "No mapping for the Unicode character exists
// in the target multi-byte code page" when the bytes are not valid UTF-8.
TStatusBlock ParseStatusBlock(const QByteArray& bytes);
