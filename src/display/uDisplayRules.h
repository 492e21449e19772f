#pragma once
// The display and tally rules of one hub, and their file: an INI file in QSettings' format.
//
//     [hub]                      address=HOST[:PORT], repeat_ms=2000 (optional, 100..60000)
//     [display_NAME]             output=N, level=video|monitoring, target=URL, screen=S, index=I,
//                                text=PATTERN, idle_text=TEXT, brightness=0..3
//     [tally_NAME]               output=N, level=video|monitoring, lamp=red|green|amber
//     [camera_NAME]              input=N, target=URL, screen=S, index=I, text=PATTERN,
//                                idle_text=TEXT, brightness=0..3
//
// Port numbers count from 1, as operators count them (the rules keep the hub's zero-based numbers).
// Targets are tsl31-udp://HOST:PORT, tsl5-udp://HOST:PORT or tsl5-tcp://HOST:PORT. Patterns hold
// the fields {input_label}, {input_number}, {output_label}, {output_number} and {hub_name} (a camera
// has no output fields), and {{ and }} for braces. A display shows idle_text (default empty, lamps
// off) while its output is routed to nothing or the hub is not connected.
//
// Reading refuses, with the line number and the name at fault, any line that is not a section
// header, a comment (;) or key=value, an unknown section or key, a key or section given twice, a
// value out of range, a missing required key, and two rules sending to the same display. Values
// that QSettings would read as something other than text (@-prefixed, \x and octal escapes) and
// lists (an unquoted comma) are refused before they reach it. Nothing is sent before a file reads.

#include "common/uBounds.h"
#include "display/uUmdPackets.h"
#include "hub/uPortKey.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

enum class TUmdProtocol : std::uint8_t { upTsl31Udp, upTsl5Udp, upTsl5Tcp };

// "tsl31-udp", "tsl5-udp", "tsl5-tcp".
QString UmdProtocolScheme(TUmdProtocol protocol);

// Where packets go: the protocol and its transport, host and port. The sender of a target is shared
// by every display with the same target.
struct TUmdTarget {
    TUmdProtocol protocol = TUmdProtocol::upTsl5Udp;
    QString host; // a host name or an IP address (IPv6 without brackets)
    quint16 port = 0;

    bool operator==(const TUmdTarget&) const = default;
    bool IsTsl31() const { return protocol == TUmdProtocol::upTsl31Udp; }
    // The URL as a rule file writes it: "tsl5-udp://127.0.0.1:9800", IPv6 in brackets.
    QString Url() const;
    // The target of a URL as above (the scheme in any letter case); nothing, and a reason in error,
    // for other text.
    static std::optional<TUmdTarget> Parse(const QString& url, QString* error);
};

inline size_t qHash(const TUmdTarget& t, size_t seed = 0) noexcept {
    return qHashMulti(seed, std::uint8_t(t.protocol), t.host, t.port);
}

// One display: its target, the screen (5.0 only; 0 for 3.1) and the display's index (its address
// for 3.1: 0..126).
struct TUmdDisplayAddress {
    TUmdTarget target;
    quint16 screen = 0;
    quint16 index = 0;

    bool operator==(const TUmdDisplayAddress&) const = default;
};

inline size_t qHash(const TUmdDisplayAddress& a, size_t seed = 0) noexcept {
    return qHashMulti(seed, a.target, a.screen, a.index);
}

// The fields of a text pattern.
enum class TTextField : std::uint8_t {
    tfInputLabel,
    tfInputNumber,
    tfOutputLabel,
    tfOutputNumber,
    tfHubName
};

// What a pattern's fields stand for at one moment.
struct TTextValues {
    QString inputLabel, inputNumber, outputLabel, outputNumber, hubName;
};

// A text pattern, parsed once. Render costs one pass over its pieces.
class TTextPattern {
public:
    TTextPattern() = default;
    // The pattern of text; nothing, and the reason in error, for an unknown field, an unclosed or
    // stray brace, a control character, or an output field when outputFields is false.
    static std::optional<TTextPattern> Parse(const QString& text, bool outputFields, QString* error);
    QString Render(const TTextValues& values) const;
    bool Uses(TTextField field) const { return (fFields & (1u << unsigned(field))) != 0; }

private:
    struct TPiece {
        bool isField = false;
        TTextField field = TTextField::tfInputLabel;
        QString literal;
    };
    QList<TPiece> fPieces;
    unsigned fFields = 0;
};

struct TDisplayRule {
    QString name;    // the section's name after "display_"
    TPortKey output; // on the video or monitoring level
    TUmdDisplayAddress display;
    QString text = QStringLiteral("{input_label}");
    QString idleText;
    int brightness = 3;

    bool operator==(const TDisplayRule&) const = default;
};

struct TTallyRule {
    QString name;    // after "tally_"
    TPortKey output; // on the video or monitoring level
    TTallyColour lamp = TTallyColour::tcRed;

    bool operator==(const TTallyRule&) const = default;
};

struct TCameraRule {
    QString name;  // after "camera_"
    QString input; // the hub's zero-based video input number
    TUmdDisplayAddress display;
    QString text = QStringLiteral("{input_label}");
    QString idleText;
    int brightness = 3;

    bool operator==(const TCameraRule&) const = default;
};

struct TDisplayRules {
    QString hubAddress; // HOST or HOST:PORT as written
    int repeatMs = 2000;
    // Each list in the order of the rules' names.
    QList<TDisplayRule> displays;
    QList<TTallyRule> tallies;
    QList<TCameraRule> cameras;

    bool operator==(const TDisplayRules&) const = default;
};

inline constexpr qsizetype DisplayRulesFileLimit = QUARVEL_BOUND(1024 * 1024, 4096);
inline constexpr qsizetype DisplayRuleLimit = QUARVEL_BOUND(8192, 32); // sections in one file
inline constexpr int DefaultRepeatMs = 2000;
inline constexpr int RepeatMsMin = 100;
inline constexpr int RepeatMsMax = 60000;

// The rules in a file's bytes. Throws EQuarvelError "Line N: <what is wrong>" (or, for what has no
// line, just what is wrong) for the first fault found.
TDisplayRules ParseDisplayRules(const QByteArray& bytes);

// The rules in a file. Throws EQuarvelError "Cannot use rules file "<full path>". <reason>" when it
// cannot be read or does not read (ParseDisplayRules's reason). Reads at most DisplayRulesFileLimit.
TDisplayRules ReadDisplayRules(const QString& fileName);

// Checks what ParseDisplayRules checks beyond a single value: names, patterns, texts, ranges and
// that no two rules send to the same display. Throws EQuarvelError saying which rule is at fault.
void CheckDisplayRules(const TDisplayRules& rules);

// Writes the rules with QSettings (INI format), replacing the file's whole content. Checks them
// first (CheckDisplayRules). Throws EQuarvelError "Cannot create file "<full path>". <reason>".
void WriteDisplayRules(const QString& fileName, const TDisplayRules& rules);
