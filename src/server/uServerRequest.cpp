/*
 * Decodes the parts of an HTTP request that the API server reads: header and cookie lookups,
 * bearer tokens, the Origin check, the /api/v1 path split into percent-decoded segments, and the
 * JSON bodies of the login, routes, labels, locks and take requests. Each body decoder first
 * passes the raw bytes through JsonObjectBody, which caps the size and requires a top-level JSON
 * object, then checks members one at a time with shared helpers such as PortNumber, LevelOf and
 * ObjectList. A decoder stops at the first problem, returns an empty optional and writes a
 * sentence about it into the caller's error string; on success that string is left as it was. No
 * state is kept between calls.
 */
#include "server/uServerRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>
#include <algorithm>
#include <cmath>

namespace {

// Every API path must begin with these bytes; ApiPathSegments strips them before splitting, and
// then requires a slash or nothing, so "/api/v1x" is refused.
const QByteArray kApiPrefix = QByteArrayLiteral("/api/v1");

std::optional<QJsonObject> JsonObjectBody(const QByteArray& body, QString& error) {
    // The size cap is checked before parsing, so an oversized body never reaches the JSON parser.
    if (body.size() > RequestBodyLimit) {
        error = QStringLiteral("The body is larger than 64 KiB");
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // The message carries Qt's own description and the byte offset where parsing stopped.
    if (parseError.error != QJsonParseError::NoError) {
        error = QStringLiteral("The body is not JSON: %1 at byte %2")
                    .arg(parseError.errorString())
                    .arg(parseError.offset);
        return std::nullopt;
    }
    // Valid JSON whose top level is an array, string or number is refused here, since every body
    // decoded in this file is an object.
    if (!document.isObject()) {
        error = QStringLiteral("The body must be a JSON object");
        return std::nullopt;
    }
    return document.object();
}

// A whole number from 1 to limit, or nothing.
std::optional<int> PortNumber(const QJsonValue& value, int limit) {
    // Only JSON numbers qualify: the string "3" or a boolean gives nothing.
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Written as a negated range test, so a NaN also fails. The floor comparison refuses
    // fractions: 3.5 floors to 3, differs, and is refused, while 3.0 passes as 3. With limit 0 no
    // value passes.
    if (!(number >= 1 && number <= limit) || std::floor(number) != number)
        return std::nullopt;
    return int(number);
}

// Strict UTF-8, a leading byte-order mark kept as a character (QString::fromUtf8 drops it, which
// would make "%EF%BB%BF.." read as "..").
std::optional<QString> Utf8Text(const QByteArray& bytes) {
    // Stateless starts each call fresh, so nothing carries over from one segment to the next;
    // hasError then reports any invalid byte sequence instead of letting it become a replacement
    // character.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

// Scans in list order, so among repeated headers the earliest one wins. An empty result does not
// tell an absent header from one whose value is empty.
QByteArray HeaderValue(const THeaderList& headers, const QByteArray& name) {
    for (const auto& header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second.trimmed();
    return QByteArray();
}

std::optional<QStringList> ApiPathSegments(const QByteArray& encodedPath) {
    // The length limit applies to the still-encoded bytes, before any decoding.
    if (encodedPath.size() > RequestPathLimit || !encodedPath.startsWith(kApiPrefix))
        return std::nullopt;
    QByteArray rest = encodedPath.mid(kApiPrefix.size());
    // Refuses a path where the prefix matches but is not a whole segment, such as "/api/v1x/hubs".
    if (!rest.isEmpty() && !rest.startsWith('/'))
        return std::nullopt;
    // Only one trailing slash is dropped: "/api/v1/hubs//" leaves "/hubs/", which splits into
    // "hubs" and an empty last segment, and is then refused.
    if (rest.endsWith('/'))
        rest.chop(1);
    QStringList segments;
    // "/api/v1" and "/api/v1/" both give an empty list, not nothing.
    if (rest.isEmpty())
        return segments;
    // The split happens before percent-decoding, so an encoded "%2F" stays inside its segment
    // instead of starting a new one.
    const QList<QByteArray> parts = rest.mid(1).split('/');
    for (const QByteArray& part : parts) {
        const std::optional<QString> segment = Utf8Text(QByteArray::fromPercentEncoding(part));
        // Checked after decoding, so "%2E%2E" is refused just like ".."; an empty part from "a//b"
        // and a segment with invalid UTF-8 are refused as well.
        if (!segment || segment->isEmpty() || *segment == QLatin1String(".") ||
            *segment == QLatin1String(".."))
            return std::nullopt;
        segments.append(*segment);
    }
    return segments;
}

QByteArray CookieValue(const QByteArray& cookieHeader, const QByteArray& name) {
    // Pairs without "=" are skipped. The name comparison is exact and case-sensitive after
    // trimming, and the first match wins: "a=1; quarvel_session=xyz" gives "xyz" for that name.
    for (const QByteArray& pair : cookieHeader.split(';')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals < 0)
            continue;
        if (pair.left(equals).trimmed() == name)
            return pair.mid(equals + 1).trimmed();
    }
    return QByteArray();
}

QByteArray BearerToken(const QByteArray& authorization) {
    const QByteArray text = authorization.trimmed();
    // At least eight bytes are needed so that one byte can follow "bearer ". "Bearer " alone trims
    // to six bytes and is refused.
    if (text.size() < 8 || text.left(7).compare("bearer ", Qt::CaseInsensitive) != 0)
        return QByteArray();
    // Spaces between the word and the token are dropped: "Bearer   abc" gives "abc".
    return text.mid(7).trimmed();
}

bool IsSameOrigin(const QByteArray& origin, const QByteArray& host, bool tls) {
    if (host.isEmpty() || origin.isEmpty())
        return false;
    const QByteArray own = (tls ? QByteArrayLiteral("https://") : QByteArrayLiteral("http://")) + host;
    return origin.compare(own, Qt::CaseInsensitive) == 0;
}

std::optional<TLoginBody> DecodeLoginBody(const QByteArray& body, QString& error) {
    const std::optional<QJsonObject> object = JsonObjectBody(body, error);
    if (!object)
        return std::nullopt;
    const QJsonValue user = object->value(QLatin1String("user"));
    const QJsonValue password = object->value(QLatin1String("password"));
    // A missing member is undefined and fails isString, so both members must be present.
    if (!user.isString() || !password.isString()) {
        error = QStringLiteral("\"user\" and \"password\" must be texts");
        return std::nullopt;
    }
    // The password is stored as UTF-8 and its limit applies to the encoded length: 400 characters
    // of three bytes each make 1200 bytes and are refused.
    TLoginBody result{user.toString(), password.toString().toUtf8()};
    if (result.password.size() > LoginPasswordLimit) {
        error = QStringLiteral("The password is longer than %1 bytes").arg(LoginPasswordLimit);
        return std::nullopt;
    }
    return result;
}

std::optional<TRoutesBody> DecodeRoutesBody(const QByteArray& body, int outputCount, int inputCount,
                                            QString& error) {
    const std::optional<QJsonObject> object = JsonObjectBody(body, error);
    if (!object)
        return std::nullopt;
    TRoutesBody result;
    // The level is read before the routes because the serial case below changes how "input" is
    // checked.
    const QJsonValue level = object->value(QLatin1String("level"));
    // An absent level keeps the struct's video default; a present one must be a string that
    // PortLevelFromWord accepts.
    if (!level.isUndefined()) {
        const std::optional<TPortLevel> parsed =
            level.isString() ? PortLevelFromWord(level.toString()) : std::optional<TPortLevel>();
        if (!parsed) {
            error = QStringLiteral("\"level\" must be one of video, monitoring, serial, processing, frames");
            return std::nullopt;
        }
        result.level = *parsed;
    }
    const QJsonValue confirm = object->value(QLatin1String("confirm_protected"));
    if (!confirm.isUndefined() && !confirm.isBool()) {
        error = QStringLiteral("\"confirm_protected\" must be true or false");
        return std::nullopt;
    }
    // Gives false when the member is absent; a present member has already been checked to be a
    // bool.
    result.confirmProtected = confirm.toBool(false);
    const QJsonValue routes = object->value(QLatin1String("routes"));
    if (!routes.isArray() || routes.toArray().isEmpty()) {
        error = QStringLiteral("\"routes\" must be a list of {\"output\": N, \"input\": N}");
        return std::nullopt;
    }
    const QJsonArray list = routes.toArray();
    if (list.size() > RoutesPerRequestLimit) {
        error = QStringLiteral("At most %1 routes in one request").arg(RoutesPerRequestLimit);
        return std::nullopt;
    }
    // Records each output accepted so far, so that a second route to the same output is refused.
    QSet<int> outputs;
    for (const QJsonValue& entry : list) {
        if (!entry.isObject()) {
            error = QStringLiteral("Each route must be {\"output\": N, \"input\": N}");
            return std::nullopt;
        }
        const std::optional<int> output =
            PortNumber(entry.toObject().value(QLatin1String("output")), outputCount);
        // A serial port's partner null: the port is unlinked (input 0).
        const QJsonValue inputValue = entry.toObject().value(QLatin1String("input"));
        // At serial level, a null input becomes 0 before the range check, which would otherwise
        // refuse 0; at other levels null fails PortNumber. The output error is reported first when
        // both values are wrong.
        const std::optional<int> input = result.level == TPortLevel::plSerial && inputValue.isNull()
                                             ? std::optional<int>(0)
                                             : PortNumber(inputValue, inputCount);
        if (!output) {
            error = QStringLiteral("\"output\" must be a whole number from 1 to %1").arg(outputCount);
            return std::nullopt;
        }
        if (!input) {
            error = QStringLiteral("\"input\" must be a whole number from 1 to %1").arg(inputCount);
            return std::nullopt;
        }
        if (outputs.contains(*output)) {
            error = QStringLiteral("Output %1 is routed twice in one request").arg(*output);
            return std::nullopt;
        }
        // Applies only at serial level; at video level, output 3 fed from input 3 is an ordinary
        // route.
        if (result.level == TPortLevel::plSerial && *input == *output) {
            error = QStringLiteral("Serial port %1 cannot be linked to itself").arg(*output);
            return std::nullopt;
        }
        outputs.insert(*output);
        // Routes keep the order of the request.
        result.routes.append({*output, *input});
    }
    return result;
}

namespace {

// The "level" member: video when absent.
std::optional<TPortLevel> LevelOf(const QJsonObject& object, QString& error) {
    // Unlike DecodeRoutesBody, which relies on the struct default, this returns video explicitly
    // when the member is absent; on a bad value it sets the error and returns the empty result.
    const QJsonValue level = object.value(QLatin1String("level"));
    if (level.isUndefined())
        return TPortLevel::plVideo;
    const std::optional<TPortLevel> parsed =
        level.isString() ? PortLevelFromWord(level.toString()) : std::optional<TPortLevel>();
    if (!parsed)
        error = QStringLiteral("\"level\" must be one of video, monitoring, serial, processing, frames");
    return parsed;
}

// The list member name of the object: a non-empty array of objects of at most limit entries.
std::optional<QJsonArray> ObjectList(const QJsonObject& object, QLatin1String name, int limit,
                                     const QString& shape, QString& error) {
    // Every entry is checked to be an object before any is returned, so callers can call toObject
    // on each entry without further checks. The error text names the member and the caller's shape
    // description.
    const QJsonValue value = object.value(name);
    if (!value.isArray() || value.toArray().isEmpty()) {
        error = QStringLiteral("\"%1\" must be a list of %2").arg(name, shape);
        return std::nullopt;
    }
    const QJsonArray list = value.toArray();
    if (list.size() > limit) {
        error = QStringLiteral("At most %1 entries in \"%2\"").arg(limit).arg(name);
        return std::nullopt;
    }
    for (const QJsonValue& entry : list)
        if (!entry.isObject()) {
            error = QStringLiteral("Each entry of \"%1\" must be %2").arg(name, shape);
            return std::nullopt;
        }
    return list;
}

} // namespace

std::optional<TPortLevel> DecodeBodyLevel(const QByteArray& body, QString& error) {
    // Only the level is examined; other members of the body are not checked here.
    const std::optional<QJsonObject> object = JsonObjectBody(body, error);
    if (!object)
        return std::nullopt;
    return LevelOf(*object, error);
}

std::optional<TLabelsBody> DecodeLabelsBody(const QByteArray& body, int outputCount, int inputCount,
                                            QString& error) {
    const std::optional<QJsonObject> object = JsonObjectBody(body, error);
    if (!object)
        return std::nullopt;
    TLabelsBody result;
    const std::optional<TPortLevel> level = LevelOf(*object, error);
    if (!level)
        return std::nullopt;
    result.level = *level;
    const QString shape =
        QStringLiteral("{\"kind\": \"input\" or \"output\", \"number\": N, \"label\": text}");
    const std::optional<QJsonArray> list =
        ObjectList(*object, QLatin1String("labels"), LabelsPerRequestLimit, shape, error);
    if (!list)
        return std::nullopt;
    // Keyed by kind and number, so input 3 and output 3 may both be renamed in one request, but
    // output 3 twice is refused.
    QSet<QPair<bool, int>> seen;
    for (const QJsonValue& entry : *list) {
        const QJsonObject item = entry.toObject();
        const QJsonValue kind = item.value(QLatin1String("kind"));
        // Comparing whole QJsonValues also refuses a kind that is not a string, or one written in
        // another letter case.
        if (kind != QJsonValue(QStringLiteral("input")) && kind != QJsonValue(QStringLiteral("output"))) {
            error = QStringLiteral("\"kind\" must be \"input\" or \"output\"");
            return std::nullopt;
        }
        const bool input = kind.toString() == QLatin1String("input");
        // The input check comes before the processing check, so at processing level an input entry
        // reports the video-only message and an output entry reports the processing one.
        if (input && result.level != TPortLevel::plVideo) {
            error = QStringLiteral("Only the video level has input labels");
            return std::nullopt;
        }
        if (result.level == TPortLevel::plProcessing) {
            error = QStringLiteral("Processing units have no labels");
            return std::nullopt;
        }
        // The number is checked against the count of its own kind, inputs or outputs.
        const int limit = input ? inputCount : outputCount;
        const std::optional<int> number = PortNumber(item.value(QLatin1String("number")), limit);
        if (!number) {
            error = QStringLiteral("\"number\" must be a whole number from 1 to %1").arg(limit);
            return std::nullopt;
        }
        const QJsonValue label = item.value(QLatin1String("label"));
        if (!label.isString()) {
            error = QStringLiteral("\"label\" must be a text");
            return std::nullopt;
        }
        const QString text = label.toString();
        // The limit counts UTF-16 code units, so a character outside the basic plane counts as
        // two.
        if (text.size() > LabelTextLimit) {
            error = QStringLiteral("A label has at most %1 characters").arg(LabelTextLimit);
            return std::nullopt;
        }
        // The hub's protocol is made of lines: a line end or another control character would change
        // what the block says.
        if (std::any_of(text.cbegin(), text.cend(),
                        [](QChar c) { return c.category() == QChar::Other_Control; })) {
            error = QStringLiteral("A label may not hold line ends or other control characters");
            return std::nullopt;
        }
        if (seen.contains({input, *number})) {
            error = QStringLiteral("%1 %2 is renamed twice in one request")
                        .arg(input ? QStringLiteral("Input") : QStringLiteral("Output"))
                        .arg(*number);
            return std::nullopt;
        }
        seen.insert({input, *number});
        result.labels.append({input, *number, text});
    }
    return result;
}

std::optional<TLocksBody> DecodeLocksBody(const QByteArray& body, int outputCount, QString& error) {
    const std::optional<QJsonObject> object = JsonObjectBody(body, error);
    if (!object)
        return std::nullopt;
    TLocksBody result;
    const std::optional<TPortLevel> level = LevelOf(*object, error);
    if (!level)
        return std::nullopt;
    result.level = *level;
    const QString shape =
        QStringLiteral("{\"output\": N, \"operation\": \"lock\", \"unlock\" or \"force_unlock\"}");
    const std::optional<QJsonArray> list =
        ObjectList(*object, QLatin1String("locks"), RoutesPerRequestLimit, shape, error);
    if (!list)
        return std::nullopt;
    QSet<int> seen;
    for (const QJsonValue& entry : *list) {
        const QJsonObject item = entry.toObject();
        const std::optional<int> output = PortNumber(item.value(QLatin1String("output")), outputCount);
        if (!output) {
            error = QStringLiteral("\"output\" must be a whole number from 1 to %1").arg(outputCount);
            return std::nullopt;
        }
        // A missing or non-string operation reads as empty text and falls through to the error
        // branch.
        const QString operation = item.value(QLatin1String("operation")).toString();
        TLockBodyOperation op;
        if (operation == QLatin1String("lock"))
            op = TLockBodyOperation::lboLock;
        else if (operation == QLatin1String("unlock"))
            op = TLockBodyOperation::lboUnlock;
        else if (operation == QLatin1String("force_unlock"))
            op = TLockBodyOperation::lboForceUnlock;
        else {
            error = QStringLiteral("\"operation\" must be \"lock\", \"unlock\" or \"force_unlock\"");
            return std::nullopt;
        }
        // Checked after the operation, so an entry with both a bad operation and a repeated output
        // reports the operation.
        if (seen.contains(*output)) {
            error = QStringLiteral("Output %1 appears twice in one request").arg(*output);
            return std::nullopt;
        }
        seen.insert(*output);
        result.locks.append({*output, op});
    }
    return result;
}

bool IsSalvoName(const QString& name) {
    // The length is in UTF-16 code units. A leading dot refuses "." and ".." along with hidden
    // names, and refusing slashes and backslashes keeps the name a single file name component.
    if (name.isEmpty() || name.size() > 128 || name.startsWith(u'.'))
        return false;
    return std::none_of(name.cbegin(), name.cend(), [](QChar c) {
        return c == u'/' || c == u'\\' || c.category() == QChar::Other_Control;
    });
}

// Every pair starting with "limit=" is checked: a later valid one replaces an earlier one, and any
// invalid one refuses the whole query. With max 100, "page=2&limit=50" gives 50, "limit=0" gives
// nothing, and a query without a limit gives the fallback without checking it against max.
std::optional<int> QueryLimit(const QByteArray& query, int fallback, int max) {
    std::optional<int> result = fallback;
    for (const QByteArray& pair : query.split('&')) {
        if (!pair.startsWith("limit="))
            continue;
        bool ok = false;
        const int value = pair.mid(6).toInt(&ok);
        if (!ok || value < 1 || value > max)
            return std::nullopt;
        result = value;
    }
    return result;
}

std::optional<bool> DecodeTakeBody(const QByteArray& body, QString& error) {
    // A body of only whitespace counts as empty, means false and sets no error; any other body
    // follows the same confirm_protected rule as the routes body.
    if (body.trimmed().isEmpty())
        return false;
    const std::optional<QJsonObject> object = JsonObjectBody(body, error);
    if (!object)
        return std::nullopt;
    const QJsonValue confirm = object->value(QLatin1String("confirm_protected"));
    if (!confirm.isUndefined() && !confirm.isBool()) {
        error = QStringLiteral("\"confirm_protected\" must be true or false");
        return std::nullopt;
    }
    return confirm.toBool(false);
}
