#pragma once
// A port as the program keys it: the hub's level (video, monitoring, serial, processing, frame
// buffer) and the hub's own port number on that level (zero-based decimal text, exactly as the
// protocol lines carry it). Output 3 of the video level and monitoring output 3 are different keys,
// so nothing that is keyed by port (routes, labels, locks, requests, history, undo, protection) can
// confuse the two.
//
// The key names a destination (or, for labels, any port); a route's source is a plain number whose
// level follows from the destination's: video inputs for video, monitoring and processing outputs,
// serial ports for serial ports, and a number shown as it is for frame buffers.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>
#include <compare>
#include <cstdint>
#include <optional>

enum class TPortLevel : std::uint8_t {
    plVideo,      // video outputs fed from video inputs (and the video inputs themselves)
    plMonitoring, // monitoring outputs fed from video inputs
    plSerial,     // serial (RS-422) ports, linked point to point
    plProcessing, // processing units fed from video inputs
    plFrameBuffer // frame buffers
};

inline constexpr int PortLevelCount = 5;
// Every level, in the order of the enumeration.
inline constexpr TPortLevel AllPortLevels[] = {TPortLevel::plVideo, TPortLevel::plMonitoring, TPortLevel::plSerial,
                                              TPortLevel::plProcessing, TPortLevel::plFrameBuffer};

struct TPortKey {
    TPortLevel level = TPortLevel::plVideo;
    QString number; // the hub's zero-based port number text

    TPortKey() = default;
    TPortKey(TPortLevel alevel, QString anumber) : level(alevel), number(std::move(anumber)) {}
    // A video port (the level every file format and most commands speak of).
    static TPortKey Video(QString anumber) { return {TPortLevel::plVideo, std::move(anumber)}; }

    bool operator==(const TPortKey&) const = default;
};

inline size_t qHash(const TPortKey& key, size_t seed = 0) noexcept {
    return qHashMulti(seed, std::uint8_t(key.level), key.number);
}

// Routes keyed by destination port: destination key -> the source's port number on the same level
// (serial: the partner, "-1" unlinks). One set of routes may span levels; what sends it sends one
// block per level.
using TPortRoutes = QHash<TPortKey, QString>;

// The video routes (output -> input) as port routes, and the routes of one level as the hub's
// routing blocks take them (port number -> source).
TPortRoutes VideoPortRoutes(const QHash<QString, QString>& routes);
QHash<QString, QString> RoutesOfLevel(const TPortRoutes& routes, TPortLevel level);
// The levels that routes speak of, in the order of the enumeration.
QList<TPortLevel> LevelsOf(const TPortRoutes& routes);
// The keys of routes (or of any keyed hash), in PortKeyLess order.
QList<TPortKey> SortedKeys(const TPortRoutes& routes);

// A key as settings and texts keep it: the number alone for video (so what was saved before port
// keys existed still reads), "LEVEL NUMBER" otherwise ("monitoring 3"); and back (nothing for text
// that is neither).
QString PortKeyText(const TPortKey& key);
std::optional<TPortKey> PortKeyFromText(QStringView text);

// Level first (in the order of the enumeration), then the port number as PortNumberLess
// (common/uProfileFiles.h), the one port-number ordering.
bool PortKeyLess(const TPortKey& a, const TPortKey& b);

// The level's word in files, the command line and JSON: "video", "monitoring", "serial",
// "processing", "frames".
QString PortLevelWord(TPortLevel level);
// The level's name as the window shows it: "Video", "Monitoring", "Serial", "Processing",
// "Frame buffers".
QString PortLevelName(TPortLevel level);
// A port of the level in words, as in "serial port 3": "output", "monitoring output", "serial port",
// "processing unit", "frame buffer".
QString PortLevelPortWord(TPortLevel level);
// The level of a word (PortLevelWord, any letter case; "mon" and "frame" too); nothing for other text.
std::optional<TPortLevel> PortLevelFromWord(QStringView word);
