// The simulator's settings: the command line, the default labels, the labels file and the port
// ranges of --unfitted and the control lines. Nothing here touches the network; everything is
// validated before the server starts.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <utility>

namespace hubsim {

// The largest count of ports on any level the simulator accepts.
constexpr int PortCountLimit = 4096;

// The levels a hub routes: each is a set of destinations with routes and locks (and labels, but
// processing units have none). Video inputs are the sources of every level but serial.
enum class Level : std::uint8_t { Video, Monitoring, Serial, Processing, Frames };
constexpr int LevelCount = 5;
constexpr int LevelIndex(Level level) {
    return static_cast<int>(level);
}

// The ports whose fitted hardware the hub reports.
enum class Hardware : std::uint8_t { Inputs, Outputs, Serial };
constexpr int HardwareCount = 3;
constexpr int HardwareIndex(Hardware kind) {
    return static_cast<int>(kind);
}

enum class Protocol : std::uint8_t { V2_3, V2_8 };

// Who holds a lock: every connection from one network address (as the hub judges it), or each
// connection on its own (several clients on one machine act as separate stations).
enum class LockOwner : std::uint8_t { Address, Connection };

// One level's state at start. Serial routes hold the partner port or -1.
struct LevelConfig {
    int count = 0;
    QList<QByteArray> labels; // `count` entries; empty for processing units
    QList<int> routes;        // `count` entries once parsed
};

// Everything the simulator needs to run, already checked. Labels are kept as the UTF-8 bytes
// they go out as on the wire; ports count from 0 as on the wire.
struct HubConfig {
    QHostAddress listenAddress{QHostAddress::LocalHost};
    quint16 listenPort = 9990;
    int inputs = 12;
    QByteArray uniqueId = "5D3A91C07E2B"; // empty: the device block has no "Unique ID" line
    QByteArray modelName;                 // filled from the counts when not given
    QByteArray friendlyName = "Simulated Hub";
    QList<QByteArray> inputLabels; // exactly `inputs` entries once parsed
    std::array<LevelConfig, LevelCount> levels;
    QList<QByteArray> serialDirections; // "control", "slave" or "auto" per serial port
    // Ports reported "None"; the status blocks are sent only when hardwareStatus is on.
    bool hardwareStatus = false;
    std::array<QList<bool>, HardwareCount> unfitted;
    QList<std::pair<QByteArray, QByteArray>> alarms; // name and value, in the order given
    Protocol protocol = Protocol::V2_8;
    bool takeMode = false;
    LockOwner lockOwner = LockOwner::Address;
    bool releaseLocksOnClose = false;
    double churnPerSecond = 0; // random route changes a second, 0 for none
    bool churnAllLevels = false; // the churn spread over every level with ports, not video alone
    bool verbose = false;
    // Fault drills; a negative count or delay means the drill is off.
    bool crlf = false;
    int dribbleMs = -1;
    int dropAfter = -1;
    int resetAfter = -1;
    int stallAfter = -1;
    bool badUtf8 = false;

    int outputs() const { return levels[LevelIndex(Level::Video)].count; }
    LevelConfig& level(Level l) { return levels[LevelIndex(l)]; }
    const LevelConfig& level(Level l) const { return levels[LevelIndex(l)]; }
    // The number of ports of a hardware kind.
    int HardwareCountOf(Hardware kind) const;
};

enum class ParseOutcome { Run, Help, Error };

struct ParseResult {
    ParseOutcome outcome = ParseOutcome::Error;
    QString text; // the help text, or the error message
    HubConfig config;
};

// Parses the arguments (args[0] is the program). Never exits and never prints.
ParseResult ParseCommandLine(const QStringList& args);

// The labels a fresh simulator starts with: a studio's worth for 12 x 12, "Input 1"... otherwise.
QList<QByteArray> DefaultInputLabels(int inputs, int outputs);
QList<QByteArray> DefaultOutputLabels(int inputs, int outputs);
// "Monitor 1", "Serial 1", "Frame 1"...; nothing for processing units or video outputs.
QList<QByteArray> DefaultLevelLabels(Level level, int count);
// Monitoring outputs, processing units and frame buffers take inputs in turn; serial ports are
// unlinked (-1); video outputs take input o mod inputs.
QList<int> DefaultRoutes(Level level, int count, int inputs);

// Fills everything left empty in config (labels, routes, directions, fitted hardware, model name)
// from the counts. Keeps what is already there when its size matches.
void CompleteConfig(HubConfig& config);

// Applies a labels file (an "OUTPUT LABELS:" and an "INPUT LABELS:" block, UTF-8 with or without a
// byte-order mark, or UTF-16 with one; CR LF, LF or CR line ends) to the label lists of config.
// Returns an empty string on success, otherwise the reason; config is then left unchanged.
QString ApplyLabelsFile(const QString& path, HubConfig& config);

// Same, from the file's bytes; `name` only appears in messages.
QString ApplyLabelsText(const QByteArray& bytes, const QString& name, HubConfig& config);

// True for valid UTF-8 that holds no CR, LF or NUL: bytes that can stand as one label on the wire.
bool IsWireSafeLabel(const QByteArray& label);
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const QByteArray& bytes);

// The hardware kind named by a word: "in", "out" or "serial". False for anything else.
bool ParseHardwareWord(const QString& word, Hardware* kind);
// Port numbers as operators count them (from 1), as "3", "3-5" or "1,4,7-9", each at most
// `count`. Returns the ports counted from 0, or an empty list with *error set.
QList<int> ParsePortRanges(const QString& text, int count, QString* error);

// Splits "NAME=VALUE" (the first "=") into an alarm: the name must be non-empty and hold no colon,
// neither may hold a line end. False with *error set otherwise.
bool ParseAlarm(const QString& text, QByteArray* name, QByteArray* value, QString* error);

// Marks the ports of "KIND:RANGES[,RANGES...][,KIND:RANGES...]" as unfitted (KIND is in, out or
// serial). Returns an empty string, or the reason with config unchanged.
QString ApplyUnfitted(const QString& text, HubConfig& config);

// Sets an alarm's value, adding the alarm at the end when the name is new. True when it changed.
bool SetAlarm(QList<std::pair<QByteArray, QByteArray>>& alarms, const QByteArray& name,
              const QByteArray& value);

} // namespace hubsim
