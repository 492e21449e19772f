/*
 * Builds a HubConfig from the simulator's command line and checks each value on the way in. An
 * optional snapshot is applied first, then the option values, then CompleteConfig sizes every
 * label, route, direction and unfitted list to its count. Only after that are the labels file, the
 * --unfitted ranges and the alarms laid over it, because those steps index into lists that
 * CompleteConfig has sized. The byte-level helpers (IsValidUtf8, IsWireSafeLabel, SingleLineText)
 * decide which text may later be sent on a line-based protocol. Errors come back as strings or as
 * a ParseResult with an Error outcome, and the config is then not meant to be used.
 */
#include "hubconfig.h"

#include "snapshot.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QStringDecoder>

#include <cmath>
#include <optional>

namespace hubsim {

namespace {

// Accepts only 1 to 12 ASCII digits, so signs, blanks, decimal points and empty text all give
// nullopt: "0042" gives 42, while "-1", "+5" and "" give nothing.
std::optional<long long> ParseWholeNumber(const QString& text) {
    // Twelve digits keep the value below 10^12, so toLongLong cannot overflow and callers can
    // compare against their limits without any wrap-around.
    if (text.isEmpty() || text.size() > 12)
        return std::nullopt;
    for (QChar ch : text) {
        if (ch < u'0' || ch > u'9')
            return std::nullopt;
    }
    return text.toLongLong();
}

// Splits text into lines at CR LF, LF or CR; a final line end adds no empty line.
QStringList SplitLines(const QString& text) {
    QStringList lines;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (ch == u'\r' || ch == u'\n') {
            lines.append(current);
            current.clear();
            // A CR that is directly followed by LF counts as a single break, so "a\r\nb" gives
            // ["a","b"], while "a\n\nb" gives ["a","","b"]. The empty entry is kept because
            // ApplyLabelsText treats empty lines as section ends.
            if (ch == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
        } else {
            current.append(ch);
        }
    }
    // Only an unfinished, non-empty fragment is appended, so empty text gives an empty list and
    // "a\n" gives just ["a"].
    if (!current.isEmpty())
        lines.append(current);
    return lines;
}

// Splits at the last colon so that a bracketed IPv6 host survives: "[::1]:0" gives host "[::1]"
// and port 0. The config is written only after both parts are valid.
bool ParseListen(const QString& value, HubConfig& config) {
    const qsizetype colon = value.lastIndexOf(u':');
    // A result of -1 (no colon) or 0 (empty host, as in ":9990") is rejected.
    if (colon <= 0)
        return false;
    QString host = value.left(colon);
    const auto port = ParseWholeNumber(value.mid(colon + 1));
    if (!port || *port > 65535)
        return false;
    // The brackets are stripped because setAddress expects a bare IPv6 literal such as "::1".
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    QHostAddress address;
    // QHostAddress::setAddress parses only literal addresses, so the two words "localhost" and "*"
    // are mapped to the special addresses by hand.
    if (host == u"localhost")
        address = QHostAddress(QHostAddress::LocalHost);
    else if (host == u"*")
        address = QHostAddress(QHostAddress::Any);
    else if (!address.setAddress(host))
        return false;
    config.listenAddress = address;
    config.listenPort = static_cast<quint16>(*port);
    return true;
}

// Always returns the UTF-8 bytes, even when *ok comes back false, so callers must check ok before
// they trust the result. The check rejects CR, LF and NUL, which would break or cut short a
// protocol line.
QByteArray SingleLineText(const QString& value, bool* ok) {
    *ok = !value.contains(u'\r') && !value.contains(u'\n') && !value.contains(QChar(0));
    return value.toUtf8();
}

} // namespace

// Strict decoder that walks one sequence at a time. It rejects stray continuation bytes, lead
// bytes 0xF8 and above, truncated sequences, overlong forms, surrogates and values above U+10FFFF.
// For example, C0 80 decodes to 0, which is below the 0x80 minimum for two bytes, so it is
// refused.
bool IsValidUtf8(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
            min = 0x10000;
        } else {
            // This branch catches continuation bytes (10xxxxxx) found in lead position, and the
            // lead bytes F8 to FF.
            return false;
        }
        // The lead byte at i needs extra more bytes after it. With n=2, i=0 and lead E2 (extra 2),
        // 2 - 0 <= 2 holds, so the truncated sequence is rejected before any read past the end.
        if (n - i <= extra)
            return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char cc = p[i + k];
            if ((cc & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six payload bits: E2 82 AC builds 0x2 << 12 | 0x02 << 6
            // | 0x2C, which is U+20AC.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // ED A0 80 decodes to 0xD800, a surrogate, and F4 90 80 80 decodes to 0x110000, past the
        // top, so both fail here, as do overlong forms below min.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Byte-level version of the SingleLineText check with UTF-8 validation added; used for labels read
// from a labels file, where the bytes come from outside.
bool IsWireSafeLabel(const QByteArray& label) {
    return !label.contains('\r') && !label.contains('\n') && !label.contains('\0') && IsValidUtf8(label);
}

// The serial count comes from the Serial level, and the statement after the switch also covers any
// value outside the three named kinds.
int HubConfig::HardwareCountOf(Hardware kind) const {
    switch (kind) {
    case Hardware::Inputs:
        return inputs;
    case Hardware::Outputs:
        return outputs();
    case Hardware::Serial:
        break;
    }
    return level(Level::Serial).count;
}

// Only a 12x12 hub gets the fixed named set; any other shape gets "Input 1" to "Input N". The
// outputs argument only chooses between the two cases.
QList<QByteArray> DefaultInputLabels(int inputs, int outputs) {
    if (inputs == 12 && outputs == 12) {
        return {"Camera 1",      "Camera 2",     "Camera 3",    "Camera 4", "Playout A", "Playout B",
                "Graphics Fill", "Graphics Key", "Remote Feed", "Replay",   "Bars",      "Black"};
    }
    QList<QByteArray> labels;
    labels.reserve(inputs);
    for (int i = 0; i < inputs; ++i)
        labels.append("Input " + QByteArray::number(i + 1));
    return labels;
}

// For 12 inputs and 12 outputs this returns the named set; otherwise "Output 1" to "Output M",
// with M taken from outputs.
QList<QByteArray> DefaultOutputLabels(int inputs, int outputs) {
    if (inputs == 12 && outputs == 12) {
        return {"Program Monitor", "Preview Monitor", "Recorder 1",    "Recorder 2",
                "Stream Encoder",  "Multiview 1",     "Multiview 2",   "Studio Monitor",
                "Confidence",      "Transmission",    "Floor Monitor", "Test Out"};
    }
    QList<QByteArray> labels;
    labels.reserve(outputs);
    for (int i = 0; i < outputs; ++i)
        labels.append("Output " + QByteArray::number(i + 1));
    return labels;
}

// Video and Processing give an empty list: CompleteConfig takes video labels from
// DefaultOutputLabels and clears processing labels. Serial with count 3 gives "Serial 1", "Serial
// 2", "Serial 3".
QList<QByteArray> DefaultLevelLabels(Level level, int count) {
    QByteArray word;
    switch (level) {
    case Level::Monitoring:
        word = "Monitor ";
        break;
    case Level::Serial:
        word = "Serial ";
        break;
    case Level::Frames:
        word = "Frame ";
        break;
    case Level::Video:
    case Level::Processing:
        return {};
    }
    QList<QByteArray> labels;
    labels.reserve(count);
    for (int i = 0; i < count; ++i)
        labels.append(word + QByteArray::number(i + 1));
    return labels;
}

// Serial ports start unlinked (-1). Every other level is routed round-robin over the inputs: 5
// destinations over 3 inputs give 0, 1, 2, 0, 1. For the modulo, inputs must be at least 1.
QList<int> DefaultRoutes(Level level, int count, int inputs) {
    QList<int> routes;
    routes.reserve(count);
    for (int i = 0; i < count; ++i)
        routes.append(level == Level::Serial ? -1 : i % inputs);
    return routes;
}

// Any list whose size differs from its count is replaced whole by defaults, not padded or cut,
// while lists that already match are left as they are. It must run after every count is final and
// before anything indexes these lists.
void CompleteConfig(HubConfig& config) {
    // A single missing entry replaces every label: 12 labels with --inputs 16 become "Input 1" to
    // "Input 16".
    if (config.inputLabels.size() != config.inputs)
        config.inputLabels = DefaultInputLabels(config.inputs, config.outputs());
    for (int l = 0; l < LevelCount; ++l) {
        const auto level = static_cast<Level>(l);
        LevelConfig& lc = config.levels[l];
        // Processing units never carry labels, so their list is cleared whatever its size.
        if (level == Level::Processing) {
            lc.labels.clear();
        } else if (lc.labels.size() != lc.count) {
            // The video level passes lc.count as the outputs argument, so the named 12x12 set
            // appears only when inputs and that count are both 12.
            lc.labels = level == Level::Video ? DefaultOutputLabels(config.inputs, lc.count)
                                              : DefaultLevelLabels(level, lc.count);
        }
        if (lc.routes.size() != lc.count)
            lc.routes = DefaultRoutes(level, lc.count, config.inputs);
    }
    const int serial = config.level(Level::Serial).count;
    // Each serial port starts with direction "auto" when the list does not match the serial count.
    if (config.serialDirections.size() != serial)
        config.serialDirections = QList<QByteArray>(serial, QByteArrayLiteral("auto"));
    // The unfitted flags for each hardware kind are sized to HardwareCountOf for that kind and
    // start false, which means the card is fitted.
    for (int k = 0; k < HardwareCount; ++k) {
        const int count = config.HardwareCountOf(static_cast<Hardware>(k));
        if (config.unfitted[k].size() != count)
            config.unfitted[k] = QList<bool>(count, false);
    }
    // The model name is derived only when none was given: 16 inputs and 8 outputs give "Hub
    // Simulator 16x8".
    if (config.modelName.isEmpty()) {
        config.modelName = QByteArray("Hub Simulator ") + QByteArray::number(config.inputs) + 'x' +
                           QByteArray::number(config.outputs());
    }
}

// The match is case-sensitive, and *kind is left untouched when the word is not one of the three.
bool ParseHardwareWord(const QString& word, Hardware* kind) {
    if (word == u"in")
        *kind = Hardware::Inputs;
    else if (word == u"out")
        *kind = Hardware::Outputs;
    else if (word == u"serial")
        *kind = Hardware::Serial;
    else
        return false;
    return true;
}

// Turns a comma list of "N" or "A-B", counted from 1, into 0-based ports: "2,5,9-10" with count 12
// gives 1, 4, 8, 9. Overlaps and duplicates are kept. Every piece either adds a port or fails, so
// an empty result always means *error was set.
QList<int> ParsePortRanges(const QString& text, int count, QString* error) {
    QList<int> ports;
    const QStringList pieces = text.split(u',');
    for (const QString& piece : pieces) {
        const qsizetype dash = piece.indexOf(u'-');
        const auto first = ParseWholeNumber(dash < 0 ? piece : piece.left(dash));
        // A lone number is a range of one. "3-" leaves last empty and "3,,4" gives an empty piece,
        // and both are rejected.
        const auto last = dash < 0 ? first : ParseWholeNumber(piece.mid(dash + 1));
        if (!first || !last) {
            *error = QStringLiteral("\"%1\" is not a port number or a range such as 3-5").arg(piece);
            return {};
        }
        // Descending ranges such as "5-3", port 0 and ports past count are refused; with count 0
        // every piece fails.
        if (*first < 1 || *last < *first || *last > count) {
            *error = QStringLiteral("\"%1\" is not a range of ports from 1 to %2").arg(piece).arg(count);
            return {};
        }
        for (long long p = *first; p <= *last; ++p)
            ports.append(static_cast<int>(p - 1));
    }
    return ports;
}

// Splits at the first '=', so the value may itself contain '='. Name and value are trimmed: " Fan
// 1 = ok " gives "Fan 1" and "ok". An empty value is allowed. *name and *value are written even
// when the call fails.
bool ParseAlarm(const QString& text, QByteArray* name, QByteArray* value, QString* error) {
    const qsizetype equals = text.indexOf(u'=');
    const QString n = equals < 0 ? QString() : text.left(equals).trimmed();
    const QString v = equals < 0 ? QString() : text.mid(equals + 1).trimmed();
    bool ok = true;
    *name = SingleLineText(n, &ok);
    bool ok2 = true;
    *value = SingleLineText(v, &ok2);
    // A colon in the name is refused because alarms are reported as "NAME: VALUE".
    if (equals < 0 || n.isEmpty() || n.contains(u':') || !ok || !ok2) {
        *error =
            QStringLiteral("an alarm is NAME=VALUE, with a name that holds no colon (got \"%1\")").arg(text);
        return false;
    }
    return true;
}

// Picks the decoding from the byte-order mark (UTF-8, UTF-16 LE, UTF-16 BE) or, with no mark,
// requires strict UTF-8. It then reads "OUTPUT LABELS:" and "INPUT LABELS:" sections into copies,
// so any error leaves config untouched. It returns an empty string on success, or a message naming
// the file and the 1-based line.
QString ApplyLabelsText(const QByteArray& bytes, const QString& name, HubConfig& config) {
    QString text;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        const QByteArray body = bytes.mid(3);
        if (!IsValidUtf8(body))
            return QStringLiteral("%1: not valid UTF-8").arg(name);
        text = QString::fromUtf8(body);
    } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE
                                                            : QStringConverter::Utf16BE);
        text = decoder(bytes.mid(2));
        if (decoder.hasError())
            return QStringLiteral("%1: not valid UTF-16").arg(name);
    } else {
        if (!IsValidUtf8(bytes))
            return QStringLiteral("%1: not valid UTF-8").arg(name);
        text = QString::fromUtf8(bytes);
    }

    // The indexing below relies on these copies already having been sized by CompleteConfig.
    QList<QByteArray> inputs = config.inputLabels;
    QList<QByteArray> outputs = config.level(Level::Video).labels;
    QList<QByteArray>* current = nullptr;
    int currentCount = 0;
    const QStringList lines = SplitLines(text);
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QString& line = lines.at(n);
        const QString where = QStringLiteral("%1, line %2").arg(name).arg(n + 1);
        // An empty line closes the current section, so the next non-empty line must be a section
        // header again.
        if (line.isEmpty()) {
            current = nullptr;
            continue;
        }
        if (current == nullptr) {
            if (line == u"OUTPUT LABELS:") {
                current = &outputs;
                currentCount = config.outputs();
            } else if (line == u"INPUT LABELS:") {
                current = &inputs;
                currentCount = config.inputs;
            } else {
                return QStringLiteral("%1: expected \"OUTPUT LABELS:\" or \"INPUT LABELS:\"").arg(where);
            }
            continue;
        }
        // Only the first blank separates the port from the label, so labels may hold further
        // blanks; "3 " gives an empty label. Port numbers here count from 0, unlike the command
        // line.
        const qsizetype blank = line.indexOf(u' ');
        if (blank < 0)
            return QStringLiteral("%1: expected a port number, a blank and a label").arg(where);
        const auto port = ParseWholeNumber(line.left(blank));
        if (!port)
            return QStringLiteral("%1: \"%2\" is not a port number").arg(where, line.left(blank));
        // On a hub with 12 inputs, "12 Spare" under INPUT LABELS: is refused, because the valid
        // ports are 0 to 11.
        if (*port >= currentCount) {
            return QStringLiteral("%1: port %2 does not exist on a hub with %3 ports on that side")
                .arg(where)
                .arg(*port)
                .arg(currentCount);
        }
        // When a port appears twice, the later line's label replaces the earlier one.
        const QByteArray label = line.mid(blank + 1).toUtf8();
        if (!IsWireSafeLabel(label))
            return QStringLiteral("%1: the label holds a character that cannot be sent").arg(where);
        (*current)[static_cast<qsizetype>(*port)] = label;
    }
    // Both lists are written back only after every line has passed.
    config.inputLabels = inputs;
    config.level(Level::Video).labels = outputs;
    return {};
}

// The whole file is read at once; an open failure is reported with Qt's error text.
QString ApplyLabelsFile(const QString& path, HubConfig& config) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot open labels file \"%1\": %2").arg(path, file.errorString());
    return ApplyLabelsText(file.readAll(), path, config);
}

// Returns Help with the help text, Error with a message, or Run with a completed config. Each step
// validates one option and stops at the first problem.
ParseResult ParseCommandLine(const QStringList& args) {
    ParseResult result;
    HubConfig& config = result.config;
    // Sets the default output count of 12 before any option is read; --outputs replaces it, or a
    // snapshot leaves it alone.
    config.level(Level::Video).count = 12;

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A hub simulator: it speaks the hub's text protocol over TCP to any number of\n"
        "clients, for demonstrations, tests and fault drills. It stops cleanly on\n"
        "Ctrl+C (SIGINT) or SIGTERM.\n"
        "\n"
        "Ports on the command line and in control lines count from 1, as operators count;\n"
        "the protocol counts from 0.\n"
        "\n"
        "Locks: a lock belongs to the client's network address, so a client that connects\n"
        "again from the same address finds its locks as \"O\" and everybody else sees \"L\".\n"
        "Locks stay when the connection closes, until unlocked or forced (see\n"
        "--release-locks-on-close and --lock-owner).\n"
        "\n"
        "Requests that route or lock a port reported \"None\" (see --unfitted) are answered\n"
        "NAK; labels of such ports may still be changed. A dump request (a header and an\n"
        "empty line) is answered ACK and the whole block; for a block this hub does not\n"
        "send (a level with no ports, hardware status or alarms not reported, the\n"
        "configuration under protocol 2.3) it is answered NAK.\n"
        "\n"
        "Control lines, read from standard input while it runs (Unix only), one a line;\n"
        "each change is sent to every client as a status block:\n"
        "  alarm NAME VALUE          set an alarm (the last word is the value), or add it;\n"
        "                            \"alarm NAME=VALUE\" works too\n"
        "  unfit KIND RANGES         pull the cards of ports: KIND is in, out or serial,\n"
        "                            RANGES as for --unfitted (\"unfit in 3-5\")\n"
        "  fit KIND RANGES           plug them in again (\"fit out 7\")\n"
        "  route [LEVEL] DEST SOURCE route as another client would (locks are respected);\n"
        "                            LEVEL is video (the default), monitoring, serial,\n"
        "                            processing or frames; for serial, SOURCE \"none\" unlinks\n"
        "  label LEVEL PORT TEXT     rename a port: LEVEL is input, video, monitoring, serial\n"
        "                            or frames\n"
        "  help                      list these lines on standard error\n"
        "Each control line is answered on standard error with a line that begins with\n"
        "\"hubsim: control:\". The end of standard input only ends the control lines."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption listen(
        QStringLiteral("listen"),
        QStringLiteral("Address and port to listen on (default 127.0.0.1:9990). With port 0 a free port is "
                       "chosen. The port listened on is always the first line written to standard output."),
        QStringLiteral("ADDR:PORT"));
    const QCommandLineOption inputs(QStringLiteral("inputs"),
                                    QStringLiteral("Number of video inputs, 1 to 4096 (default 12)."),
                                    QStringLiteral("N"));
    const QCommandLineOption outputs(QStringLiteral("outputs"),
                                     QStringLiteral("Number of video outputs, 1 to 4096 (default 12)."),
                                     QStringLiteral("M"));
    const QCommandLineOption monitoring(
        QStringLiteral("monitoring"),
        QStringLiteral("Number of video monitoring outputs, 0 to 4096 (default 0). They take video inputs."),
        QStringLiteral("N"));
    const QCommandLineOption serial(
        QStringLiteral("serial"),
        QStringLiteral("Number of serial (RS-422) ports, 0 to 4096 (default 0). Serial routing is point to "
                       "point: linking A to B breaks any link either had, and the hub reports both ends "
                       "and the old partners (\"<port> -1\"). \"<port> -1\" unlinks. Directions start as "
                       "\"auto\" and may be changed with a SERIAL PORT DIRECTIONS: block."),
        QStringLiteral("N"));
    const QCommandLineOption processing(
        QStringLiteral("processing"),
        QStringLiteral("Number of video processing units, 0 to 4096 (default 0). They take video inputs and "
                       "have no labels."),
        QStringLiteral("N"));
    const QCommandLineOption frames(
        QStringLiteral("frames"),
        QStringLiteral("Number of frame buffers, 0 to 4096 (default 0). The device block has no count for "
                       "them: clients count the FRAME LABELS: lines. Each is routed to a video input "
                       "number."),
        QStringLiteral("N"));
    const QCommandLineOption unfitted(
        QStringLiteral("unfitted"),
        QStringLiteral("Report ports as \"None\" (no card fitted) in VIDEO INPUT STATUS:, VIDEO OUTPUT "
                       "STATUS: and SERIAL PORT STATUS:, for example \"in:145-288,out:145-288,serial:1-10\" "
                       "or \"out:2,5,9-12\": KIND:RANGES, with KIND in, out or serial and ports counted "
                       "from 1. Repeatable. With it the hub sends the hardware status blocks; fitted "
                       "ports are \"BNC\" (video) or \"RS422\" (serial)."),
        QStringLiteral("RANGES"));
    const QCommandLineOption hardwareStatus(
        QStringLiteral("hardware-status"),
        QStringLiteral("Send the hardware status blocks even when every card is fitted (also turned on "
                       "by --unfitted and by the fit and unfit control lines)."));
    const QCommandLineOption alarm(
        QStringLiteral("alarm"),
        QStringLiteral("Report an alarm in ALARM STATUS: as \"NAME: VALUE\", for example \"Fan 1=ok\" or "
                       "\"Power supply 2=failed\". Repeatable; a name given twice keeps the last value. "
                       "Without any alarm the hub sends no ALARM STATUS: block."),
        QStringLiteral("NAME=VALUE"));
    const QCommandLineOption protocol(
        QStringLiteral("protocol"),
        QStringLiteral("Protocol version, 2.8 (default) or 2.3. A 2.3 hub sends no Unique ID, no "
                       "CONFIGURATION: block and no END PRELUDE:."),
        QStringLiteral("VERSION"));
    const QCommandLineOption lockOwner(
        QStringLiteral("lock-owner"),
        QStringLiteral("Who holds a lock: \"address\" (default; every connection from the client's "
                       "address, as the protocol defines it) or \"connection\" (each connection on its "
                       "own, so that several clients on one machine act as separate stations)."),
        QStringLiteral("WHO"));
    const QCommandLineOption releaseLocks(
        QStringLiteral("release-locks-on-close"),
        QStringLiteral("Release the locks a connection took when it closes, as some hubs may. Without "
                       "it a lock lasts until it is unlocked or forced."));
    const QCommandLineOption snapshot(
        QStringLiteral("snapshot"),
        QStringLiteral("Start in the state of a hub snapshot file (a QUARVEL SNAPSHOT: header, then the "
                       "blocks a hub sends): its ID, names, counts, labels, routes, serial directions, "
                       "hardware status, alarms and take mode. Locks start unlocked. Cannot be combined "
                       "with the options that set counts, names, the ID or labels."),
        QStringLiteral("FILE"));
    // The default shown in the help is read from the freshly built config, so the help text
    // matches the real default.
    const QCommandLineOption id(QStringLiteral("id"),
                                QStringLiteral("Unique ID: 12 upper-case hexadecimal digits (default %1).")
                                    .arg(QString::fromLatin1(config.uniqueId)),
                                QStringLiteral("HEX"));
    const QCommandLineOption model(
        QStringLiteral("model"),
        QStringLiteral("Model name (default \"Hub Simulator NxM\" with the port counts)."),
        QStringLiteral("TEXT"));
    const QCommandLineOption name(
        QStringLiteral("name"),
        QStringLiteral("Friendly name (default \"%1\").").arg(QString::fromUtf8(config.friendlyName)),
        QStringLiteral("TEXT"));
    const QCommandLineOption labels(
        QStringLiteral("labels"),
        QStringLiteral("Start with the labels of FILE, a labels file as Quarvel saves it."),
        QStringLiteral("FILE"));
    const QCommandLineOption churn(
        QStringLiteral("churn"),
        QStringLiteral("Make R random route changes a second, as if another client made them "
                       "(0 to 10000)."),
        QStringLiteral("R"));
    const QCommandLineOption churnLevels(
        QStringLiteral("churn-levels"),
        QStringLiteral("Spread the --churn changes over every level the hub has (video, monitoring, "
                       "serial, processing, frames), in turn, instead of video outputs alone."));
    const QCommandLineOption verbose(
        QStringLiteral("verbose"), QStringLiteral("Write every block received and sent to standard error."));
    const QCommandLineOption crlf(QStringLiteral("crlf"),
                                  QStringLiteral("Drill: end every line sent with CR LF instead of LF."));
    const QCommandLineOption dribble(
        QStringLiteral("dribble"),
        QStringLiteral("Drill: send every byte on its own, MS milliseconds apart (0 to 10000)."),
        QStringLiteral("MS"));
    const QCommandLineOption dropAfter(
        QStringLiteral("drop-after"),
        QStringLiteral("Drill: close each connection after its K-th command block has been answered."),
        QStringLiteral("K"));
    const QCommandLineOption resetAfter(
        QStringLiteral("reset-after"),
        QStringLiteral("Drill: reset each connection (TCP RST) after its K-th command block."),
        QStringLiteral("K"));
    const QCommandLineOption stallAfter(
        QStringLiteral("stall-after"),
        QStringLiteral("Drill: after a connection's K-th command block, stop reading from it and writing "
                       "to it, but keep it open."),
        QStringLiteral("K"));
    const QCommandLineOption badUtf8(
        QStringLiteral("bad-utf8"),
        QStringLiteral(
            "Drill: after the prelude, send each client one label block that is not valid UTF-8."));
    parser.addOptions({help,     listen,   inputs,         outputs,   monitoring, serial,     processing,
                       frames,   unfitted, hardwareStatus, alarm,     protocol,   lockOwner,  releaseLocks,
                       snapshot, id,       model,          name,      labels,     churn,      churnLevels,
                       verbose,  crlf,     dribble,        dropAfter, resetAfter, stallAfter, badUtf8});

    // Captures result by reference and returns a copy marked Error; the partly filled config goes
    // with it but is not meant to be used.
    auto fail = [&result](const QString& message) {
        result.outcome = ParseOutcome::Error;
        result.text = message;
        return result;
    };

    if (!parser.parse(args))
        return fail(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
    // The help flag is honoured before any value is checked, so -h with bad values still prints
    // help, but a stray positional argument fails first.
    if (parser.isSet(help)) {
        result.outcome = ParseOutcome::Help;
        result.text = parser.helpText();
        return result;
    }

    // The last occurrence of an option wins, as usual for command lines.
    auto value = [&parser](const QCommandLineOption& option) { return parser.values(option).constLast(); };
    // Range-checks a digits-only value: "--inputs 0" fails the low bound of 1, and "--inputs 5.0"
    // fails parsing.
    auto countOption = [&](const QCommandLineOption& option, long long low, long long high,
                           long long* out) -> bool {
        const auto n = ParseWholeNumber(value(option));
        if (!n || *n < low || *n > high)
            return false;
        *out = *n;
        return true;
    };

    if (parser.isSet(listen) && !ParseListen(value(listen), config))
        return fail(
            QStringLiteral("--listen wants ADDR:PORT, for example 127.0.0.1:9990 or [::1]:0 (got \"%1\")")
                .arg(value(listen)));

    // Because the count, name, ID and label options are refused alongside a snapshot, the loop
    // below can never override what the snapshot set.
    if (parser.isSet(snapshot)) {
        // The snapshot is the hub: options that would describe another hub are refused, not mixed in.
        for (const QCommandLineOption* option :
             {&inputs, &outputs, &monitoring, &serial, &processing, &frames, &id, &model, &name, &labels}) {
            if (parser.isSet(*option)) {
                return fail(QStringLiteral("--%1 cannot be combined with --snapshot")
                                .arg(option->names().constFirst()));
            }
        }
        const QString error = ApplySnapshotFile(value(snapshot), config);
        if (!error.isEmpty())
            return fail(error);
    }

    long long n = 0;
    // References tie each option to the config field it fills, so one loop checks all six counts;
    // the low bound is 1 for inputs and outputs and 0 for the others.
    const struct {
        const QCommandLineOption& option;
        int low;
        int& target;
    } counts[] = {{inputs, 1, config.inputs},
                  {outputs, 1, config.level(Level::Video).count},
                  {monitoring, 0, config.level(Level::Monitoring).count},
                  {serial, 0, config.level(Level::Serial).count},
                  {processing, 0, config.level(Level::Processing).count},
                  {frames, 0, config.level(Level::Frames).count}};
    for (const auto& count : counts) {
        if (!parser.isSet(count.option))
            continue;
        if (!countOption(count.option, count.low, PortCountLimit, &n))
            return fail(QStringLiteral("--%1 must be a whole number from %2 to %3 (got \"%4\")")
                            .arg(count.option.names().constFirst())
                            .arg(count.low)
                            .arg(PortCountLimit)
                            .arg(value(count.option)));
        count.target = static_cast<int>(n);
    }
    if (parser.isSet(id)) {
        const QString text = value(id);
        // Lower-case hex is refused, and any length other than 12 makes good false before the
        // loop.
        bool good = text.size() == 12;
        for (QChar ch : text)
            good = good && ((ch >= u'0' && ch <= u'9') || (ch >= u'A' && ch <= u'F'));
        if (!good)
            return fail(
                QStringLiteral("--id must be 12 upper-case hexadecimal digits (got \"%1\")").arg(text));
        config.uniqueId = text.toLatin1();
    }
    if (parser.isSet(protocol)) {
        if (value(protocol) == u"2.3")
            config.protocol = Protocol::V2_3;
        else if (value(protocol) == u"2.8")
            config.protocol = Protocol::V2_8;
        else
            return fail(QStringLiteral("--protocol must be 2.3 or 2.8 (got \"%1\")").arg(value(protocol)));
    }
    // This runs after both options are read, so their order on the command line does not matter.
    if (config.protocol == Protocol::V2_3 && parser.isSet(id))
        return fail(QStringLiteral("--id cannot be combined with --protocol 2.3: such a hub sends no ID"));
    if (parser.isSet(lockOwner)) {
        if (value(lockOwner) == u"address")
            config.lockOwner = LockOwner::Address;
        else if (value(lockOwner) == u"connection")
            config.lockOwner = LockOwner::Connection;
        else
            return fail(QStringLiteral("--lock-owner must be address or connection (got \"%1\")")
                            .arg(value(lockOwner)));
    }
    // These flags are assigned on every run and become false when their option is absent.
    config.releaseLocksOnClose = parser.isSet(releaseLocks);
    // One ok is shared by --model and --name; each SingleLineText call overwrites it before it is
    // read.
    bool ok = true;
    if (parser.isSet(model)) {
        config.modelName = SingleLineText(value(model), &ok);
        if (!ok)
            return fail(QStringLiteral("--model must be a single line of text"));
    }
    if (parser.isSet(name)) {
        config.friendlyName = SingleLineText(value(name), &ok);
        if (!ok)
            return fail(QStringLiteral("--name must be a single line of text"));
    }
    if (parser.isSet(churn)) {
        bool good = false;
        const double r = value(churn).toDouble(&good);
        if (!good || !std::isfinite(r) || r < 0 || r > 10000)
            return fail(
                QStringLiteral("--churn must be a number from 0 to 10000 (got \"%1\")").arg(value(churn)));
        config.churnPerSecond = r;
    }
    config.churnAllLevels = parser.isSet(churnLevels);
    config.verbose = parser.isSet(verbose);
    config.crlf = parser.isSet(crlf);
    config.badUtf8 = parser.isSet(badUtf8);
    if (parser.isSet(dribble)) {
        if (!countOption(dribble, 0, 10000, &n))
            return fail(QStringLiteral(
                            "--dribble must be a whole number of milliseconds from 0 to 10000 (got \"%1\")")
                            .arg(value(dribble)));
        config.dribbleMs = static_cast<int>(n);
    }
    const struct {
        const QCommandLineOption& option;
        int& target;
    } drills[] = {
        {dropAfter, config.dropAfter}, {resetAfter, config.resetAfter}, {stallAfter, config.stallAfter}};
    for (const auto& drill : drills) {
        if (!parser.isSet(drill.option))
            continue;
        // The upper bound of 10^9 keeps the value within int for the cast below.
        if (!countOption(drill.option, 0, 1000000000, &n))
            return fail(
                QStringLiteral("--%1 must be a whole number of command blocks, 0 or more (got \"%2\")")
                    .arg(drill.option.names().constFirst(), value(drill.option)));
        drill.target = static_cast<int>(n);
    }

    // Runs before the labels file and the --unfitted ranges because both index into the lists it
    // sizes.
    CompleteConfig(config);
    if (parser.isSet(labels)) {
        const QString error = ApplyLabelsFile(value(labels), config);
        if (!error.isEmpty())
            return fail(error);
    }
    // Each --unfitted value is all-or-nothing, and marks add up across repeated values.
    for (const QString& text : parser.values(unfitted)) {
        const QString error = ApplyUnfitted(text, config);
        if (!error.isEmpty())
            return fail(QStringLiteral("--unfitted: %1").arg(error));
    }
    // The hardware status flag is only ever switched on here, never off.
    if (parser.isSet(unfitted) || parser.isSet(hardwareStatus))
        config.hardwareStatus = true;
    for (const QString& text : parser.values(alarm)) {
        QByteArray alarmName;
        QByteArray alarmValue;
        QString error;
        if (!ParseAlarm(text, &alarmName, &alarmValue, &error))
            return fail(QStringLiteral("--alarm: %1").arg(error));
        // Alarms keep the order they were first given; repeating a name updates its value in
        // place.
        SetAlarm(config.alarms, alarmName, alarmValue);
    }
    result.outcome = ParseOutcome::Run;
    return result;
}

// A kind prefix carries over the commas that follow it: "out:2,5,9-12" marks four output ranges.
// On a 4x4 hub, "in:1-2,out:3" flags inputs 0 and 1 and output 2. Marks go to a copy that is
// committed only when every piece parses, and this only sets flags, never clears them.
QString ApplyUnfitted(const QString& text, HubConfig& config) {
    // "in:1-4,7,out:2": a KIND: prefix switches the kind for the pieces after it.
    std::optional<Hardware> kind;
    auto marked = config.unfitted; // applied only when every piece is sound
    for (const QString& piece : text.split(u',')) {
        QString ranges = piece;
        // "in:" with nothing after it leaves empty ranges, which ParsePortRanges rejects.
        const qsizetype colon = piece.indexOf(u':');
        if (colon >= 0) {
            Hardware named{};
            if (!ParseHardwareWord(piece.left(colon), &named))
                return QStringLiteral("\"%1\" is not in, out or serial").arg(piece.left(colon));
            kind = named;
            ranges = piece.mid(colon + 1);
        }
        if (!kind)
            return QStringLiteral("\"%1\" names no kind of port: write in:, out: or serial: before it")
                .arg(text);
        QString error;
        const QList<int> ports = ParsePortRanges(ranges, config.HardwareCountOf(*kind), &error);
        // An empty list comes only with an error set, as ParsePortRanges never returns an empty
        // list on success.
        if (ports.isEmpty())
            return error;
        // Indexing by p needs CompleteConfig to have sized this list to the same HardwareCountOf
        // count that bounded the ranges.
        QList<bool>& marks = marked[HardwareIndex(*kind)];
        for (int p : ports)
            marks[p] = true;
    }
    config.unfitted = marked;
    return {};
}

// Returns true when the alarm is new or its value differs, and false when the same value is set
// again. An existing alarm keeps its position, and names match byte for byte.
bool SetAlarm(QList<std::pair<QByteArray, QByteArray>>& alarms, const QByteArray& name,
              const QByteArray& value) {
    for (auto& [known, current] : alarms) {
        if (known == name) {
            const bool changed = current != value;
            current = value;
            return changed;
        }
    }
    alarms.append({name, value});
    return true;
}

} // namespace hubsim
