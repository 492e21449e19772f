/*
 * Reads, checks and writes the display rules file, an INI file with one [hub] section and
 * [display_NAME], [tally_NAME] and [camera_NAME] sections. Reading takes two passes over the same
 * bytes: ScanLines checks structure and keys and records their line numbers, then QSettings, run
 * on a private copy, supplies the values, which are converted and passed through the CheckRule
 * overloads. Every fault is thrown as an EQuarvelError, with "Line N:" where a line is known.
 * CheckDisplayRules repeats the semantic checks on rules built in code, and WriteDisplayRules
 * writes through QSettings into a temporary file whose bytes then replace the target. Target URLs
 * and text patterns are parsed here as well.
 */
#include "display/uDisplayRules.h"

#include "common/uQuarvelError.h"
#include "hub/uVideoHubProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSaveFile>
#include <QSettings>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <QSet>

#include <algorithm>
#include <functional>

namespace {

enum class TSectionKind : std::uint8_t { skHub, skDisplay, skTally, skCamera };

// The keys each kind of section may hold; ScanLines rejects any other key, so later code can treat
// every key that is not one of the others as the remaining one.
const QStringList& KeysOf(TSectionKind kind) {
    static const QStringList hub{QStringLiteral("address"), QStringLiteral("repeat_ms")};
    static const QStringList display{QStringLiteral("output"),    QStringLiteral("level"),
                                     QStringLiteral("target"),    QStringLiteral("screen"),
                                     QStringLiteral("index"),     QStringLiteral("text"),
                                     QStringLiteral("idle_text"), QStringLiteral("brightness")};
    static const QStringList tally{QStringLiteral("output"), QStringLiteral("level"), QStringLiteral("lamp")};
    static const QStringList camera{QStringLiteral("input"),     QStringLiteral("target"),
                                    QStringLiteral("screen"),    QStringLiteral("index"),
                                    QStringLiteral("text"),      QStringLiteral("idle_text"),
                                    QStringLiteral("brightness")};
    switch (kind) {
    case TSectionKind::skHub:
        return hub;
    case TSectionKind::skDisplay:
        return display;
    case TSectionKind::skTally:
        return tally;
    case TSectionKind::skCamera:
        break;
    }
    return camera;
}

// The hub has no prefix and gets an empty string.
QString Prefix(TSectionKind kind) {
    switch (kind) {
    case TSectionKind::skDisplay:
        return QStringLiteral("display_");
    case TSectionKind::skTally:
        return QStringLiteral("tally_");
    case TSectionKind::skCamera:
        return QStringLiteral("camera_");
    case TSectionKind::skHub:
        break;
    }
    return QString();
}

// (skTally, "program") gives "[tally_program]"; the hub is always "[hub]".
QString SectionName(TSectionKind kind, const QString& name) {
    return kind == TSectionKind::skHub ? QStringLiteral("[hub]") : u'[' + Prefix(kind) + name + u']';
}

// Letters, digits, "_" and "-": what a section name may hold (QSettings would unescape "%" and
// split at "/"; neither may change what the file means).
bool IsName(QStringView s) {
    if (s.isEmpty())
        return false;
    // isLetterOrNumber alone would accept non-ASCII letters, so the code is also held below 0x80:
    // "mon_7" and "a-b" pass, "é" does not.
    for (const QChar c : s)
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'_' && c != u'-')
            return false;
    return true;
}

// The same test as IsName, but "-" is not allowed.
bool IsKeyName(QStringView s) {
    if (s.isEmpty())
        return false;
    for (const QChar c : s)
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'_')
            return false;
    return true;
}

bool HasControl(QStringView s) {
    // Characters below 0x20 and 0x7F count as control characters.
    return std::any_of(s.begin(), s.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

// A decimal number of at most 9 digits (no sign, no blanks) within [low, high].
std::optional<int> NumberIn(QStringView s, int low, int high) {
    // Nine digits keep value below 1,000,000,000, which int holds, so the loop cannot overflow.
    // Leading zeros are accepted here ("0080" gives 80); callers that need the canonical form
    // check it themselves.
    if (s.isEmpty() || s.size() > 9)
        return std::nullopt;
    int value = 0;
    for (const QChar c : s) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

// HOST:PORT (port required) or HOST[:PORT] (optional); IPv6 in brackets when a port follows.
bool SplitHostPort(const QString& text, bool portRequired, QString& host, int& port, QString* error) {
    QString portText;
    // "[::1]:9910" gives host ::1 and port 9910; "[::1]" gives a host and no port. The bracketed
    // text must parse as an IPv6 address.
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0) {
            *error = QStringLiteral("\"%1\" has no closing ]").arg(text);
            return false;
        }
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(u':')) {
            *error = QStringLiteral("\"%1\" has text after ]").arg(text);
            return false;
        }
        portText = rest.mid(1);
        if (QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol) {
            *error = QStringLiteral("\"%1\" is not an IPv6 address").arg(host);
            return false;
        }
        if (rest.isEmpty())
            portText.clear();
    } else {
        const qsizetype colon = text.lastIndexOf(u':');
        // More than one colon without brackets is taken as an IPv6 address missing its brackets,
        // so "::1" is refused, not split at its last colon.
        if (colon >= 0 && text.indexOf(u':') != colon) {
            *error = QStringLiteral("write an IPv6 address in brackets: [%1]").arg(text);
            return false;
        }
        host = colon >= 0 ? text.left(colon) : text;
        portText = colon >= 0 ? text.mid(colon + 1) : QString();
        if (colon >= 0 && portText.isEmpty()) {
            *error = QStringLiteral("\"%1\" has no port after the colon").arg(text);
            return false;
        }
    }
    // Characters that would make the host part of a path, user, query or list are refused, along
    // with control characters.
    static const QString notInHost = QStringLiteral(" /\\@?#[]{}\"'%,;=");
    if (host.isEmpty() || HasControl(host) ||
        std::any_of(host.begin(), host.end(), [](QChar c) { return notInHost.contains(c); })) {
        *error = QStringLiteral("\"%1\" is not a host name or address").arg(host);
        return false;
    }
    // No port leaves port at 0, which is accepted only where the port is optional (the hub
    // address).
    if (portText.isEmpty()) {
        port = 0;
        if (portRequired) {
            *error = QStringLiteral("\"%1\" has no port").arg(text);
            return false;
        }
        return true;
    }
    const std::optional<int> p = NumberIn(portText, 1, 65535);
    if (!p) {
        *error = QStringLiteral("port \"%1\" is not a number from 1 to 65535").arg(portText);
        return false;
    }
    port = *p;
    return true;
}

// A fault of a rule: the key at fault ("" for the rule as a whole) and what is wrong.
struct TRuleFault {
    // key names the key at fault so the error can point at that key's line; "" falls back to the
    // section's header line.
    QString key;
    QString message;
};

std::optional<TRuleFault> CheckDisplay(const TUmdDisplayAddress& d) {
    // A target needs a host and a non-zero port; a 3.1 target takes no screen and an index no
    // higher than Tsl31AddressLimit.
    if (d.target.host.isEmpty() || d.target.port == 0)
        return TRuleFault{QStringLiteral("target"), QStringLiteral("no target")};
    if (d.target.IsTsl31()) {
        if (d.screen != 0)
            return TRuleFault{QStringLiteral("screen"), QStringLiteral("a 3.1 target has no screen")};
        if (d.index > Tsl31AddressLimit)
            return TRuleFault{QStringLiteral("index"),
                              QStringLiteral("index %1 is beyond 126, the last 3.1 address").arg(d.index)};
    }
    return std::nullopt;
}

std::optional<TRuleFault> CheckTexts(const QString& text, const QString& idleText, int brightness,
                                     bool outputFields) {
    QString error;
    // The text is checked by the same parser the engine uses, with the output fields only where
    // the rule has an output.
    if (!TTextPattern::Parse(text, outputFields, &error))
        return TRuleFault{QStringLiteral("text"), error};
    if (HasControl(idleText))
        return TRuleFault{QStringLiteral("idle_text"), QStringLiteral("idle_text holds a control character")};
    if (brightness < 0 || brightness > 3)
        return TRuleFault{QStringLiteral("brightness"), QStringLiteral("brightness is not 0, 1, 2 or 3")};
    return std::nullopt;
}

std::optional<TRuleFault> CheckOutput(const TPortKey& output) {
    // Only the video and monitoring levels are accepted. The number is the hub's own, counted from
    // 0, and must be written canonically: "07" fails, since QString::number(7) is "7".
    if (output.level != TPortLevel::plVideo && output.level != TPortLevel::plMonitoring)
        return TRuleFault{
            QStringLiteral("level"),
            QStringLiteral("level \"%1\" is not video or monitoring").arg(PortLevelWord(output.level))};
    if (!NumberIn(output.number, 0, TVideoHub::PortCountLimit - 1) ||
        output.number != QString::number(output.number.toInt()))
        return TRuleFault{QStringLiteral("output"), QStringLiteral("no output")};
    return std::nullopt;
}

std::optional<TRuleFault> CheckRule(const TDisplayRule& r) {
    if (auto f = CheckOutput(r.output))
        return f;
    if (auto f = CheckDisplay(r.display))
        return f;
    return CheckTexts(r.text, r.idleText, r.brightness, true);
}

std::optional<TRuleFault> CheckRule(const TTallyRule& r) {
    if (auto f = CheckOutput(r.output))
        return f;
    if (r.lamp == TTallyColour::tcOff)
        return TRuleFault{QStringLiteral("lamp"), QStringLiteral("no lamp")};
    return std::nullopt;
}

std::optional<TRuleFault> CheckRule(const TCameraRule& r) {
    // A camera's input gets the same range and canonical-form check as an output number.
    if (!NumberIn(r.input, 0, TVideoHub::PortCountLimit - 1) || r.input != QString::number(r.input.toInt()))
        return TRuleFault{QStringLiteral("input"), QStringLiteral("no input")};
    if (auto f = CheckDisplay(r.display))
        return f;
    return CheckTexts(r.text, r.idleText, r.brightness, false);
}

std::optional<QString> CheckHubAddress(const QString& address) {
    // The hub address takes an optional port; an empty address is refused before it is split.
    QString host, error;
    int port = 0;
    if (address.isEmpty())
        return QStringLiteral("[hub] has no address");
    if (!SplitHostPort(address, false, host, port, &error))
        return QStringLiteral("address: ") + error;
    return std::nullopt;
}

// ---- the file's lines, scanned for positions (QSettings reads the values)

struct TScannedKey {
    // raw is the text after "=" exactly as it stands in the file, checked by CheckRawValue before
    // QSettings reads it.
    QString key;
    QString raw;
    int line = 0;
};

struct TScannedSection {
    TSectionKind kind = TSectionKind::skHub;
    QString name; // after the prefix
    int line = 0;
    QList<TScannedKey> keys;
    // A key not in the section (one that is missing, or "" for the whole rule) reports the section
    // header's line.
    int LineOf(const QString& key) const {
        for (const TScannedKey& k : keys)
            if (k.key == key)
                return k.line;
        return line;
    }
};

[[noreturn]] void Fail(int line, const QString& message) {
    throw EQuarvelError(line > 0 ? QStringLiteral("Line %1: %2").arg(line).arg(message) : message);
}

// What QSettings would read as anything but plain text: a continued line, a \x or octal escape (which
// could spell any character), or an element beginning with a single @ (@Variant and friends).
void CheckRawValue(const QString& raw, const QString& key, int line) {
    // A trailing backslash is refused because it would join the next line.
    if (raw.endsWith(u'\\'))
        Fail(line,
             QStringLiteral("the value of \"%1\" ends with \\, which would join the next line").arg(key));
    // elementStart marks that the next character begins a comma-separated element, the only place
    // where @ has a meaning of its own.
    bool elementStart = true;
    bool quoted = false;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        // \x and octal escapes are refused; any other escape skips the escaped character, so an
        // escaped quote, comma or ; does not change the state.
        if (c == u'\\' && i + 1 < raw.size()) {
            const QChar e = raw[i + 1];
            if (e == u'x' || e == u'X' || (e >= u'0' && e <= u'7'))
                Fail(line, QStringLiteral("the value of \"%1\" holds the escape \\%2, which is not allowed")
                               .arg(key, e));
            ++i;
            elementStart = false;
            continue;
        }
        if (c == u'"') {
            quoted = !quoted;
            continue;
        }
        // An unquoted ; ends the value, so nothing after it is checked.
        if (!quoted && c == u';')
            break; // a comment
        if (!quoted && c == u',') {
            elementStart = true;
            continue;
        }
        if (elementStart && !quoted && (c == u' ' || c == u'\t'))
            continue; // QSettings drops blanks before an unquoted element
        // "@@x" is accepted as text starting with one @; "@x" fails.
        if (elementStart && c == u'@') {
            if (!(i + 1 < raw.size() && raw[i + 1] == u'@'))
                Fail(line, QStringLiteral("the value of \"%1\" begins with @: write @@ for one @").arg(key));
            ++i;
        }
        elementStart = false;
    }
}

// Splits at \n, \r or \r\n, counting each as one line, so "a\r\nb" is two lines and the reported
// numbers match an editor's.
QList<TScannedSection> ScanLines(const QString& text) {
    QList<TScannedSection> sections;
    QHash<QString, int> sectionLines;
    int lineNumber = 0;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        const QString line = text.mid(start, end - start);
        start = end + ((end + 1 < text.size() && text[end] == u'\r' && text[end + 1] == u'\n') ? 2 : 1);
        ++lineNumber;

        const QString t = line.trimmed();
        // Blank lines and lines starting with ; are skipped without counting as keys.
        if (t.isEmpty() || t.startsWith(u';'))
            continue;
        if (t.startsWith(u'[')) {
            if (!t.endsWith(u']'))
                Fail(lineNumber, QStringLiteral("\"%1\" is not a section header [name]").arg(t));
            const QString whole = t.mid(1, t.size() - 2);
            if (!IsName(whole))
                Fail(lineNumber,
                     QStringLiteral("\"%1\" is not a section name of letters, digits, _ and -").arg(t));
            TScannedSection s;
            s.line = lineNumber;
            if (whole == u"hub") {
                s.kind = TSectionKind::skHub;
            } else {
                bool known = false;
                for (TSectionKind kind :
                     {TSectionKind::skDisplay, TSectionKind::skTally, TSectionKind::skCamera}) {
                    const QString prefix = Prefix(kind);
                    // A prefix alone is no name: "[display_]" is an unknown section.
                    if (whole.startsWith(prefix) && whole.size() > prefix.size()) {
                        s.kind = kind;
                        s.name = whole.mid(prefix.size());
                        known = true;
                    }
                }
                if (!known)
                    Fail(lineNumber,
                         QStringLiteral("unknown section [%1]: sections are [hub], [display_NAME], "
                                        "[tally_NAME] and [camera_NAME]")
                             .arg(whole));
            }
            if (const auto seen = sectionLines.constFind(whole); seen != sectionLines.cend())
                Fail(lineNumber,
                     QStringLiteral("section [%1] is given twice (first on line %2)").arg(whole).arg(*seen));
            // At most DisplayRuleLimit + 1 sections are allowed: the [hub] plus DisplayRuleLimit
            // rules.
            if (sections.size() >= DisplayRuleLimit + 1)
                Fail(lineNumber, QStringLiteral("more than %1 rules").arg(DisplayRuleLimit));
            sectionLines.insert(whole, lineNumber);
            sections.append(s);
            continue;
        }
        const qsizetype eq = t.indexOf(u'=');
        if (eq < 0)
            Fail(lineNumber, QStringLiteral("\"%1\" is not a [section], a ; comment or key=value").arg(t));
        const QString key = t.left(eq).trimmed();
        if (!IsKeyName(key))
            Fail(lineNumber, QStringLiteral("\"%1\" is not a key (letters, digits and _)").arg(key));
        // A key before the first header would belong to no rule.
        if (sections.isEmpty())
            Fail(lineNumber, QStringLiteral("key \"%1\" comes before any section").arg(key));
        TScannedSection& s = sections.last();
        if (!KeysOf(s.kind).contains(key))
            Fail(lineNumber,
                 QStringLiteral("unknown key \"%1\" in %2").arg(key, SectionName(s.kind, s.name)));
        // A repeated key is refused so the value QSettings returns is never in doubt.
        for (const TScannedKey& k : std::as_const(s.keys))
            if (k.key == key)
                Fail(lineNumber, QStringLiteral("key \"%1\" is given twice in %2 (first on line %3)")
                                     .arg(key, SectionName(s.kind, s.name))
                                     .arg(k.line));
        const QString raw = t.mid(eq + 1);
        CheckRawValue(raw, key, lineNumber);
        s.keys.append({key, raw, lineNumber});
    }
    return sections;
}

QString DecodeRulesText(const QByteArray& bytes) {
    // Callers pass at most DisplayRulesFileLimit + 1 bytes, so a file larger than the limit is
    // still seen here.
    if (bytes.size() > DisplayRulesFileLimit)
        Fail(0, QStringLiteral("File larger than %1 KiB").arg(DisplayRulesFileLimit / 1024));
    if (bytes.contains('\0'))
        Fail(0, QStringLiteral("Not a text file (it holds a NUL byte)"));
    QByteArray body = bytes;
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    // A stateless decoder's hasError reports any invalid UTF-8 in the whole body.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(body);
    if (decoder.hasError())
        Fail(0, QStringLiteral("Not UTF-8 text"));
    return text;
}

// ---- values

int Number(const TScannedKey& k, const QString& value, int low, int high, const QString& what) {
    // Blanks around the number are allowed; the message quotes the value untrimmed.
    const std::optional<int> n = NumberIn(value.trimmed(), low, high);
    if (!n)
        Fail(k.line,
             QStringLiteral("%1 \"%2\" is not a number from %3 to %4").arg(what, value).arg(low).arg(high));
    return *n;
}

QString PortNumber(const TScannedKey& k, const QString& value) {
    // The file counts ports from 1 and the hub from 0: "1" is stored as "0", and PortCountLimit as
    // PortCountLimit - 1.
    return QString::number(Number(k, value, 1, TVideoHub::PortCountLimit, k.key) - 1);
}

TPortLevel Level(const TScannedKey& k, const QString& value) {
    const std::optional<TPortLevel> level = PortLevelFromWord(value.trimmed());
    if (!level || (*level != TPortLevel::plVideo && *level != TPortLevel::plMonitoring))
        Fail(k.line, QStringLiteral("level \"%1\" is not video or monitoring").arg(value));
    return *level;
}

TUmdTarget Target(const TScannedKey& k, const QString& value) {
    QString error;
    const std::optional<TUmdTarget> target = TUmdTarget::Parse(value.trimmed(), &error);
    if (!target)
        Fail(k.line, QStringLiteral("target: ") + error);
    return *target;
}

TTallyColour Lamp(const TScannedKey& k, const QString& value) {
    // Case is ignored, and off is not among the choices: a tally always has a lamp.
    const QString v = value.trimmed().toLower();
    for (TTallyColour c : {TTallyColour::tcRed, TTallyColour::tcGreen, TTallyColour::tcAmber})
        if (v == TallyColourWord(c))
            return c;
    // Fail never returns, so no value is needed after it.
    Fail(k.line, QStringLiteral("lamp \"%1\" is not red, green or amber").arg(value));
}

// Reads a display's own keys; false for others.
bool DisplayKey(TUmdDisplayAddress& d, QString& text, QString& idleText, int& brightness,
                const TScannedKey& k, const QString& value) {
    // Keys shared by display and camera sections; ScanLines has already limited each section to
    // its own keys.
    if (k.key == u"target")
        d.target = Target(k, value);
    else if (k.key == u"screen")
        d.screen = quint16(Number(k, value, 0, 65535, k.key));
    else if (k.key == u"index")
        d.index = quint16(Number(k, value, 0, 65535, k.key));
    else if (k.key == u"text")
        text = value;
    else if (k.key == u"idle_text")
        idleText = value;
    else if (k.key == u"brightness")
        brightness = Number(k, value, 0, 3, k.key);
    else
        return false;
    return true;
}

void Require(const TScannedSection& s, const QStringList& keys) {
    // A missing key fails on its section's header line.
    for (const QString& key : keys)
        if (std::none_of(s.keys.cbegin(), s.keys.cend(), [&](const TScannedKey& k) { return k.key == key; }))
            Fail(s.line, QStringLiteral("%1 has no %2").arg(SectionName(s.kind, s.name), key));
}

void FailOn(const TScannedSection& s, const std::optional<TRuleFault>& fault) {
    if (fault)
        Fail(s.LineOf(fault->key), fault->message);
}

// Sorting by name fixes the order of rules of one kind whatever their order in the file; names
// within a kind are unique, so no two compare equal.
template <typename Rule> void SortByName(QList<Rule>& rules) {
    std::sort(rules.begin(), rules.end(), [](const Rule& a, const Rule& b) { return a.name < b.name; });
}

// Two rules may not send to the same display: the second would overwrite the first's every send.
void CheckDisplaysUnique(const TDisplayRules& rules, const std::function<int(const QString&)>& lineOf) {
    // lineOf maps a section header to its line; CheckDisplayRules passes one that always returns
    // 0.
    QHash<TUmdDisplayAddress, QString> users;
    const auto use = [&](const TUmdDisplayAddress& d, const QString& section) {
        const auto it = users.constFind(d);
        if (it != users.cend())
            Fail(lineOf(section), QStringLiteral("%1 sends to the same display as %2").arg(section, *it));
        users.insert(d, section);
    };
    for (const TDisplayRule& r : rules.displays)
        use(r.display, SectionName(TSectionKind::skDisplay, r.name));
    for (const TCameraRule& r : rules.cameras)
        use(r.display, SectionName(TSectionKind::skCamera, r.name));
}

} // namespace

// ---- targets

QString UmdProtocolScheme(TUmdProtocol protocol) {
    switch (protocol) {
    case TUmdProtocol::upTsl31Udp:
        return QStringLiteral("tsl31-udp");
    case TUmdProtocol::upTsl5Tcp:
        return QStringLiteral("tsl5-tcp");
    case TUmdProtocol::upTsl5Udp:
        break;
    }
    return QStringLiteral("tsl5-udp");
}

QString TUmdTarget::Url() const {
    // A host holding a colon is an IPv6 address and is bracketed, so Parse can split the URL
    // again.
    const QString h = host.contains(u':') ? u'[' + host + u']' : host;
    return UmdProtocolScheme(protocol) + QStringLiteral("://") + h + u':' + QString::number(port);
}

std::optional<TUmdTarget> TUmdTarget::Parse(const QString& url, QString* error) {
    // Errors go to a local string when the caller wants none.
    QString dummy;
    QString& err = error ? *error : dummy;
    const qsizetype sep = url.indexOf(QStringLiteral("://"));
    // The scheme is compared in lower case; with no "://" it is empty and matches no protocol.
    const QString scheme = sep < 0 ? QString() : url.left(sep).toLower();
    TUmdTarget t;
    bool known = false;
    for (TUmdProtocol p : {TUmdProtocol::upTsl31Udp, TUmdProtocol::upTsl5Udp, TUmdProtocol::upTsl5Tcp})
        if (scheme == UmdProtocolScheme(p)) {
            t.protocol = p;
            known = true;
        }
    if (!known) {
        err = QStringLiteral("\"%1\" does not begin with tsl31-udp://, tsl5-udp:// or tsl5-tcp://").arg(url);
        return std::nullopt;
    }
    int port = 0;
    // The part after "://" must carry a port.
    if (!SplitHostPort(url.mid(sep + 3), true, t.host, port, &err))
        return std::nullopt;
    t.port = quint16(port);
    return t;
}

// ---- patterns

std::optional<TTextPattern> TTextPattern::Parse(const QString& text, bool outputFields, QString* error) {
    static const QList<QPair<QString, TTextField>> fields{
        {QStringLiteral("input_label"), TTextField::tfInputLabel},
        {QStringLiteral("input_number"), TTextField::tfInputNumber},
        {QStringLiteral("output_label"), TTextField::tfOutputLabel},
        {QStringLiteral("output_number"), TTextField::tfOutputNumber},
        {QStringLiteral("hub_name"), TTextField::tfHubName}};
    QString dummy;
    QString& err = error ? *error : dummy;
    if (HasControl(text)) {
        err = QStringLiteral("text holds a control character");
        return std::nullopt;
    }
    TTextPattern p;
    QString literal;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A doubled brace is one literal brace: "{{" gives "{".
        if ((c == u'{' || c == u'}') && i + 1 < text.size() && text[i + 1] == c) {
            literal += c;
            ++i;
            continue;
        }
        if (c == u'}') {
            err = QStringLiteral("text has a } without {: write }} for one }");
            return std::nullopt;
        }
        if (c != u'{') {
            literal += c;
            continue;
        }
        // A field runs from { to the next }: "Cam {input_number}" gives the literal "Cam " and
        // then the input number field.
        const qsizetype close = text.indexOf(u'}', i);
        if (close < 0) {
            err = QStringLiteral("text has a { without }: write {{ for one {");
            return std::nullopt;
        }
        const QString name = text.mid(i + 1, close - i - 1);
        const auto it =
            std::find_if(fields.cbegin(), fields.cend(), [&](const auto& f) { return f.first == name; });
        if (it == fields.cend()) {
            err = QStringLiteral("unknown field {%1} in text: fields are {input_label}, {input_number}, "
                                 "{output_label}, {output_number} and {hub_name}")
                      .arg(name);
            return std::nullopt;
        }
        // Output fields are refused where there is no output (a camera's text).
        if (!outputFields &&
            (it->second == TTextField::tfOutputLabel || it->second == TTextField::tfOutputNumber)) {
            err = QStringLiteral("a camera's text has no field {%1}").arg(name);
            return std::nullopt;
        }
        // Pending literal text becomes its own piece before each field, so pieces alternate in
        // text order.
        if (!literal.isEmpty())
            p.fPieces.append({false, TTextField::tfInputLabel, literal});
        literal.clear();
        p.fPieces.append({true, it->second, QString()});
        // Each field used sets the bit at its enum value in fFields.
        p.fFields |= 1u << unsigned(it->second);
        i = close;
    }
    if (!literal.isEmpty())
        p.fPieces.append({false, TTextField::tfInputLabel, literal});
    return p;
}

QString TTextPattern::Render(const TTextValues& values) const {
    // A pattern that is only {input_label} returns the label as it is, without building a new
    // string.
    if (fPieces.size() == 1 && fPieces[0].isField && fPieces[0].field == TTextField::tfInputLabel)
        return values.inputLabel; // the default pattern: no copy
    QString out;
    for (const TPiece& piece : fPieces) {
        if (!piece.isField) {
            out += piece.literal;
            continue;
        }
        switch (piece.field) {
        case TTextField::tfInputLabel:
            out += values.inputLabel;
            break;
        case TTextField::tfInputNumber:
            out += values.inputNumber;
            break;
        case TTextField::tfOutputLabel:
            out += values.outputLabel;
            break;
        case TTextField::tfOutputNumber:
            out += values.outputNumber;
            break;
        case TTextField::tfHubName:
            out += values.hubName;
            break;
        }
    }
    return out;
}

// ---- the file

TDisplayRules ParseDisplayRules(const QByteArray& bytes) {
    // Decoding and the structure scan run before QSettings sees anything, so faults of form are
    // reported with their lines.
    const QString text = DecodeRulesText(bytes);
    const QList<TScannedSection> sections = ScanLines(text);

    // QSettings reads the values from the very bytes scanned (a private copy: no other process's
    // change between the two, and no cached older content of the same path).
    QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/quarvel-rules-XXXXXX.ini"));
    // The copy is written from the same bytes that were scanned and flushed before QSettings opens
    // it by name; QTemporaryFile removes it when it goes out of scope.
    if (!copy.open() || copy.write(bytes) != bytes.size() || !copy.flush())
        Fail(0, QStringLiteral("Cannot read the rules: no room for a temporary copy (%1)")
                    .arg(copy.errorString()));
    QSettings settings(copy.fileName(), QSettings::IniFormat);
    qsizetype keyCount = 0;
    for (const TScannedSection& s : sections)
        keyCount += s.keys.size();
    // QSettings must see exactly the keys the scan found; any other count means it read the file
    // in some other way than the scan did.
    if (settings.status() != QSettings::NoError || settings.allKeys().size() != keyCount)
        Fail(0, QStringLiteral("The file is not in the INI format"));

    TDisplayRules rules;
    bool hubSeen = false;
    int hubLine = 0;
    QHash<QString, int> sectionLines;
    for (const TScannedSection& s : sections) {
        const QString group = s.kind == TSectionKind::skHub ? QStringLiteral("hub") : Prefix(s.kind) + s.name;
        // Each section's line is kept for CheckDisplaysUnique, which reports by section name.
        sectionLines.insert(SectionName(s.kind, s.name), s.line);
        const auto valueOf = [&](const TScannedKey& k) {
            const QVariant v = settings.value(group + u'/' + k.key);
            // An unquoted comma makes QSettings return a list; the rule asks for quotes, not a
            // silent join.
            if (v.typeId() == QMetaType::QStringList)
                Fail(k.line,
                     QStringLiteral("the value of \"%1\" holds a comma: put it in double quotes").arg(k.key));
            if (v.typeId() != QMetaType::QString)
                Fail(k.line, QStringLiteral("the value of \"%1\" is not text").arg(k.key));
            return v.toString();
        };
        switch (s.kind) {
        case TSectionKind::skHub: {
            hubSeen = true;
            hubLine = s.line;
            for (const TScannedKey& k : s.keys) {
                const QString value = valueOf(k);
                if (k.key == u"address") {
                    rules.hubAddress = value.trimmed();
                    if (const auto fault = CheckHubAddress(rules.hubAddress))
                        Fail(k.line, *fault);
                } else {
                    // repeat_ms is the only other key KeysOf allows in [hub].
                    rules.repeatMs = Number(k, value, RepeatMsMin, RepeatMsMax, k.key);
                }
            }
            break;
        }
        case TSectionKind::skDisplay: {
            TDisplayRule r;
            r.name = s.name;
            for (const TScannedKey& k : s.keys) {
                const QString value = valueOf(k);
                if (k.key == u"output")
                    r.output.number = PortNumber(k, value);
                else if (k.key == u"level")
                    r.output.level = Level(k, value);
                else
                    DisplayKey(r.display, r.text, r.idleText, r.brightness, k, value);
            }
            // Required keys are checked after the values are read, and rule faults are reported on
            // the line of the key at fault.
            Require(s, {QStringLiteral("output"), QStringLiteral("target"), QStringLiteral("index")});
            FailOn(s, CheckRule(r));
            rules.displays.append(r);
            break;
        }
        case TSectionKind::skTally: {
            TTallyRule r;
            r.name = s.name;
            for (const TScannedKey& k : s.keys) {
                const QString value = valueOf(k);
                if (k.key == u"output")
                    r.output.number = PortNumber(k, value);
                else if (k.key == u"level")
                    r.output.level = Level(k, value);
                else
                    r.lamp = Lamp(k, value);
            }
            Require(s, {QStringLiteral("output"), QStringLiteral("lamp")});
            FailOn(s, CheckRule(r));
            rules.tallies.append(r);
            break;
        }
        case TSectionKind::skCamera: {
            TCameraRule r;
            r.name = s.name;
            for (const TScannedKey& k : s.keys) {
                const QString value = valueOf(k);
                if (k.key == u"input")
                    r.input = PortNumber(k, value);
                else
                    DisplayKey(r.display, r.text, r.idleText, r.brightness, k, value);
            }
            Require(s, {QStringLiteral("input"), QStringLiteral("target"), QStringLiteral("index")});
            FailOn(s, CheckRule(r));
            rules.cameras.append(r);
            break;
        }
        }
    }
    if (!hubSeen)
        Fail(0, QStringLiteral("The file has no [hub] section"));
    // A [hub] without an address key leaves the address empty and fails on the header's line.
    if (rules.hubAddress.isEmpty())
        Fail(hubLine, QStringLiteral("[hub] has no address"));
    CheckDisplaysUnique(rules, [&](const QString& section) { return sectionLines.value(section); });
    SortByName(rules.displays);
    SortByName(rules.tallies);
    SortByName(rules.cameras);
    return rules;
}

TDisplayRules ReadDisplayRules(const QString& fileName) {
    const QString path = QFileInfo(fileName).absoluteFilePath();
    const auto fail = [&](const QString& reason) -> EQuarvelError {
        return EQuarvelError(
            QStringLiteral("Cannot use rules file \"%1\". %2").arg(QDir::toNativeSeparators(path), reason));
    };
    QFile file(fileName);
    // Something that exists but is not a regular file (a directory) fails here; a missing file
    // fails at open, with its error text.
    if (!QFileInfo(fileName).isFile() && QFileInfo::exists(fileName))
        throw fail(QStringLiteral("Not a regular file"));
    if (!file.open(QIODevice::ReadOnly))
        throw fail(file.errorString());
    // One byte more than the bound tells a file at the bound from a larger one, without reading more.
    const QByteArray bytes = file.read(DisplayRulesFileLimit + 1);
    if (file.error() != QFileDevice::NoError)
        throw fail(file.errorString());
    // Faults from parsing are thrown again with the file's path in front.
    try {
        return ParseDisplayRules(bytes);
    } catch (const EQuarvelError& e) {
        throw fail(e.Message());
    }
}

void CheckDisplayRules(const TDisplayRules& rules) {
    if (const auto fault = CheckHubAddress(rules.hubAddress))
        Fail(0, *fault);
    if (rules.repeatMs < RepeatMsMin || rules.repeatMs > RepeatMsMax)
        Fail(0, QStringLiteral("repeat_ms is not a number from %1 to %2").arg(RepeatMsMin).arg(RepeatMsMax));
    if (rules.displays.size() + rules.tallies.size() + rules.cameras.size() > DisplayRuleLimit)
        Fail(0, QStringLiteral("more than %1 rules").arg(DisplayRuleLimit));
    QSet<QString> names;
    const auto check = [&](TSectionKind kind, const QString& name, const std::optional<TRuleFault>& fault) {
        const QString section = SectionName(kind, name);
        if (!IsName(name))
            Fail(0, QStringLiteral("\"%1\" is not a rule name of letters, digits, _ and -").arg(name));
        // Names are compared as whole section names, so "display_a" and "tally_a" may both exist.
        if (names.contains(section))
            Fail(0, QStringLiteral("%1 is given twice").arg(section));
        names.insert(section);
        if (fault)
            Fail(0, section + QStringLiteral(": ") + fault->message);
    };
    for (const TDisplayRule& r : rules.displays)
        check(TSectionKind::skDisplay, r.name, CheckRule(r));
    for (const TTallyRule& r : rules.tallies)
        check(TSectionKind::skTally, r.name, CheckRule(r));
    for (const TCameraRule& r : rules.cameras)
        check(TSectionKind::skCamera, r.name, CheckRule(r));
    CheckDisplaysUnique(rules, [](const QString&) { return 0; });
}

void WriteDisplayRules(const QString& fileName, const TDisplayRules& rules) {
    // Unsound rules throw before anything is written.
    CheckDisplayRules(rules);
    const QString path = QFileInfo(fileName).absoluteFilePath();
    const auto fail = [&](const QString& reason) {
        return EQuarvelError(
            QStringLiteral("Cannot create file \"%1\". %2").arg(QDir::toNativeSeparators(path), reason));
    };
    // A missing file is fine; anything else that exists must be a regular file.
    if (QFileInfo::exists(fileName) && !QFileInfo(fileName).isFile())
        throw fail(QStringLiteral("Not a regular file"));
    // QSettings writes a fresh private file (it never parses the old one, which may hold anything),
    // whose bytes then replace the target atomically: a failed save leaves the old file in place.
    QTemporaryFile fresh(QDir::tempPath() + QStringLiteral("/quarvel-rules-XXXXXX.ini"));
    if (!fresh.open())
        throw fail(fresh.errorString());
    // Closed so that QSettings opens the file by name.
    fresh.close();
    QSettings s(fresh.fileName(), QSettings::IniFormat);
    s.beginGroup(QStringLiteral("hub"));
    s.setValue(QStringLiteral("address"), rules.hubAddress);
    // The default repeat is left out, so the file holds only what differs from it.
    if (rules.repeatMs != DefaultRepeatMs)
        s.setValue(QStringLiteral("repeat_ms"), QString::number(rules.repeatMs));
    s.endGroup();
    const auto writeDisplay = [&](const TUmdDisplayAddress& d, const QString& text, const QString& idleText,
                                  int brightness) {
        s.setValue(QStringLiteral("target"), d.target.Url());
        // A 3.1 target is written without a screen, as CheckDisplay demands screen 0 for it.
        if (!d.target.IsTsl31())
            s.setValue(QStringLiteral("screen"), QString::number(d.screen));
        s.setValue(QStringLiteral("index"), QString::number(d.index));
        s.setValue(QStringLiteral("text"), text);
        if (!idleText.isEmpty())
            s.setValue(QStringLiteral("idle_text"), idleText);
        if (brightness != 3)
            s.setValue(QStringLiteral("brightness"), QString::number(brightness));
    };
    const auto writeOutput = [&](const TPortKey& output) {
        // Back to counting from 1: hub output "0" is written as "1", the form PortNumber reads.
        s.setValue(QStringLiteral("output"), QString::number(output.number.toInt() + 1));
        if (output.level != TPortLevel::plVideo)
            s.setValue(QStringLiteral("level"), PortLevelWord(output.level));
    };
    for (const TDisplayRule& r : rules.displays) {
        s.beginGroup(Prefix(TSectionKind::skDisplay) + r.name);
        writeOutput(r.output);
        writeDisplay(r.display, r.text, r.idleText, r.brightness);
        s.endGroup();
    }
    for (const TTallyRule& r : rules.tallies) {
        s.beginGroup(Prefix(TSectionKind::skTally) + r.name);
        writeOutput(r.output);
        s.setValue(QStringLiteral("lamp"), TallyColourWord(r.lamp));
        s.endGroup();
    }
    for (const TCameraRule& r : rules.cameras) {
        s.beginGroup(Prefix(TSectionKind::skCamera) + r.name);
        s.setValue(QStringLiteral("input"), QString::number(r.input.toInt() + 1));
        writeDisplay(r.display, r.text, r.idleText, r.brightness);
        s.endGroup();
    }
    // sync writes the groups to the temporary file; its status tells whether that worked.
    s.sync();
    if (s.status() != QSettings::NoError)
        throw fail(QStringLiteral("The rules could not be written"));
    QFile written(fresh.fileName());
    if (!written.open(QIODevice::ReadOnly))
        throw fail(written.errorString());
    // The written bytes are read back and saved through QSaveFile, whose commit replaces the
    // target at once or leaves the old file as it was.
    const QByteArray bytes = written.readAll();
    QSaveFile target(fileName);
    if (!target.open(QIODevice::WriteOnly) || target.write(bytes) != bytes.size() || !target.commit())
        throw fail(target.errorString());
}
