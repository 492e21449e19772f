#include "hubconfig.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QStringDecoder>

#include <cmath>
#include <optional>

namespace hubsim {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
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
            return false;
        }
        if (n - i <= extra)
            return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char cc = p[i + k];
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::optional<long long> ParseWholeNumber(const QString& text) {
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
            if (ch == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
        } else {
            current.append(ch);
        }
    }
    if (!current.isEmpty())
        lines.append(current);
    return lines;
}

bool ParseListen(const QString& value, HubConfig& config) {
    const qsizetype colon = value.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    QString host = value.left(colon);
    const auto port = ParseWholeNumber(value.mid(colon + 1));
    if (!port || *port > 65535)
        return false;
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    QHostAddress address;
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

QByteArray SingleLineText(const QString& value, bool* ok) {
    *ok = !value.contains(u'\r') && !value.contains(u'\n') && !value.contains(QChar(0));
    return value.toUtf8();
}

} // namespace

bool IsWireSafeLabel(const QByteArray& label) {
    return !label.contains('\r') && !label.contains('\n') && !label.contains('\0') && IsValidUtf8(label);
}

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

    QList<QByteArray> inputs = config.inputLabels;
    QList<QByteArray> outputs = config.outputLabels;
    QList<QByteArray>* current = nullptr;
    int currentCount = 0;
    const QStringList lines = SplitLines(text);
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QString& line = lines.at(n);
        const QString where = QStringLiteral("%1, line %2").arg(name).arg(n + 1);
        if (line.isEmpty()) {
            current = nullptr;
            continue;
        }
        if (current == nullptr) {
            if (line == u"OUTPUT LABELS:") {
                current = &outputs;
                currentCount = config.outputs;
            } else if (line == u"INPUT LABELS:") {
                current = &inputs;
                currentCount = config.inputs;
            } else {
                return QStringLiteral("%1: expected \"OUTPUT LABELS:\" or \"INPUT LABELS:\"").arg(where);
            }
            continue;
        }
        const qsizetype blank = line.indexOf(u' ');
        if (blank < 0)
            return QStringLiteral("%1: expected a port number, a blank and a label").arg(where);
        const auto port = ParseWholeNumber(line.left(blank));
        if (!port)
            return QStringLiteral("%1: \"%2\" is not a port number").arg(where, line.left(blank));
        if (*port >= currentCount) {
            return QStringLiteral("%1: port %2 does not exist on a hub with %3 ports on that side")
                .arg(where)
                .arg(*port)
                .arg(currentCount);
        }
        const QByteArray label = line.mid(blank + 1).toUtf8();
        if (!IsWireSafeLabel(label))
            return QStringLiteral("%1: the label holds a character that cannot be sent").arg(where);
        (*current)[static_cast<qsizetype>(*port)] = label;
    }
    config.inputLabels = inputs;
    config.outputLabels = outputs;
    return {};
}

QString ApplyLabelsFile(const QString& path, HubConfig& config) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot open labels file \"%1\": %2").arg(path, file.errorString());
    return ApplyLabelsText(file.readAll(), path, config);
}

ParseResult ParseCommandLine(const QStringList& args) {
    ParseResult result;
    HubConfig& config = result.config;

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A hub simulator: it speaks the hub's text protocol over TCP to any number of\n"
                       "clients, for demonstrations, tests and fault drills. It stops cleanly on\n"
                       "Ctrl+C (SIGINT) or SIGTERM."));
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
    parser.addOptions({help, listen, inputs, outputs, id, model, name, labels, churn, verbose, crlf, dribble,
                       dropAfter, resetAfter, stallAfter, badUtf8});

    auto fail = [&result](const QString& message) {
        result.outcome = ParseOutcome::Error;
        result.text = message;
        return result;
    };

    if (!parser.parse(args))
        return fail(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
    if (parser.isSet(help)) {
        result.outcome = ParseOutcome::Help;
        result.text = parser.helpText();
        return result;
    }

    // The last occurrence of an option wins, as usual for command lines.
    auto value = [&parser](const QCommandLineOption& option) { return parser.values(option).constLast(); };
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
    long long n = 0;
    if (parser.isSet(inputs)) {
        if (!countOption(inputs, 1, PortCountLimit, &n))
            return fail(QStringLiteral("--inputs must be a whole number from 1 to %1 (got \"%2\")")
                            .arg(PortCountLimit)
                            .arg(value(inputs)));
        config.inputs = static_cast<int>(n);
    }
    if (parser.isSet(outputs)) {
        if (!countOption(outputs, 1, PortCountLimit, &n))
            return fail(QStringLiteral("--outputs must be a whole number from 1 to %1 (got \"%2\")")
                            .arg(PortCountLimit)
                            .arg(value(outputs)));
        config.outputs = static_cast<int>(n);
    }
    if (parser.isSet(id)) {
        const QString text = value(id);
        bool good = text.size() == 12;
        for (QChar ch : text)
            good = good && ((ch >= u'0' && ch <= u'9') || (ch >= u'A' && ch <= u'F'));
        if (!good)
            return fail(
                QStringLiteral("--id must be 12 upper-case hexadecimal digits (got \"%1\")").arg(text));
        config.uniqueId = text.toLatin1();
    }
    bool ok = true;
    config.modelName = parser.isSet(model)
                           ? SingleLineText(value(model), &ok)
                           : QByteArray("Hub Simulator ") + QByteArray::number(config.inputs) + 'x' +
                                 QByteArray::number(config.outputs);
    if (!ok)
        return fail(QStringLiteral("--model must be a single line of text"));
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
        if (!countOption(drill.option, 0, 1000000000, &n))
            return fail(
                QStringLiteral("--%1 must be a whole number of command blocks, 0 or more (got \"%2\")")
                    .arg(drill.option.names().constFirst(), value(drill.option)));
        drill.target = static_cast<int>(n);
    }

    config.inputLabels = DefaultInputLabels(config.inputs, config.outputs);
    config.outputLabels = DefaultOutputLabels(config.inputs, config.outputs);
    if (parser.isSet(labels)) {
        const QString error = ApplyLabelsFile(value(labels), config);
        if (!error.isEmpty())
            return fail(error);
    }
    result.outcome = ParseOutcome::Run;
    return result;
}

} // namespace hubsim
