// quarvel-server's request decoding: the input cut at NUL into a path, a JSON body, an output range
// text and a header value, each through the decoder that takes it (ApiPathSegments, DecodeLoginBody,
// DecodeRoutesBody, DecodeLabelsBody, DecodeLocksBody, DecodeTakeBody, IsSalvoName, QueryLimit,
// TOutputRanges::Parse, CookieValue, BearerToken, IsSameOrigin, ApiTokenId).
// Checks: a path's segments are never empty, "." or "..", and encoded again they decode the same;
// a routes body that is taken holds only numbers within the hub's counts, each output once, within
// the bound; ranges are sorted, apart, within their bounds, and their text reads back the same; every
// refusal says why.

#include "fuzz_support.h"

#include "server/uServerRequest.h"
#include "server/uServerUsers.h"

#include <QSet>

namespace {

void CheckPath(const QByteArray& path) {
    const std::optional<QStringList> segments = ApiPathSegments(path);
    if (!segments)
        return;
    QByteArray encoded = "/api/v1";
    for (const QString& segment : *segments) {
        FUZZ_CHECK(!segment.isEmpty() && segment != QLatin1String(".") && segment != QLatin1String(".."));
        encoded += '/' + segment.toUtf8().toPercentEncoding();
    }
    if (encoded.size() <= RequestPathLimit) {
        const std::optional<QStringList> again = ApiPathSegments(encoded);
        FUZZ_CHECK(again && *again == *segments);
    }
}

// Labels and locks bodies, the salvo take's body, a salvo name and a query limit.
void CheckLabelsAndLocks(const QByteArray& body, int outputs, int inputs) {
    QString error;
    const std::optional<TLabelsBody> labels = DecodeLabelsBody(body, outputs, inputs, error);
    FUZZ_CHECK(labels.has_value() == error.isEmpty());
    if (labels) {
        QSet<QPair<bool, int>> seen;
        for (const TLabelBodyItem& item : labels->labels) {
            FUZZ_CHECK(item.number >= 1 && item.number <= (item.input ? inputs : outputs));
            FUZZ_CHECK(item.label.size() <= LabelTextLimit && !item.label.contains(u'\n') &&
                       !item.label.contains(u'\r'));
            FUZZ_CHECK(!seen.contains({item.input, item.number}));
            seen.insert({item.input, item.number});
        }
    }
    error.clear();
    const std::optional<TLocksBody> locks = DecodeLocksBody(body, outputs, error);
    FUZZ_CHECK(locks.has_value() == error.isEmpty());
    if (locks)
        for (const TLockBodyItem& item : locks->locks)
            FUZZ_CHECK(item.output >= 1 && item.output <= outputs);
    error.clear();
    const std::optional<bool> take = DecodeTakeBody(body, error);
    FUZZ_CHECK(take.has_value() == error.isEmpty());
    const QString name = QString::fromUtf8(body.left(200));
    if (IsSalvoName(name))
        FUZZ_CHECK(!name.contains(u'/') && !name.contains(u'\\') && !name.startsWith(u'.'));
    const std::optional<int> limit = QueryLimit(body.left(200), 100, 1000);
    FUZZ_CHECK(!limit || (*limit >= 1 && *limit <= 1000));
}

void CheckBodies(const QByteArray& body, int outputs, int inputs) {
    QString error;
    const std::optional<TLoginBody> login = DecodeLoginBody(body, error);
    FUZZ_CHECK(login.has_value() == error.isEmpty());
    if (login)
        FUZZ_CHECK(login->password.size() <= LoginPasswordLimit);
    error.clear();
    CheckLabelsAndLocks(body, outputs, inputs);
    const std::optional<TRoutesBody> routes = DecodeRoutesBody(body, outputs, inputs, error);
    FUZZ_CHECK(routes.has_value() == error.isEmpty());
    if (!routes)
        return;
    FUZZ_CHECK(!routes->routes.isEmpty() && routes->routes.size() <= RoutesPerRequestLimit);
    QSet<int> seen;
    for (const TRouteBodyItem& item : routes->routes) {
        FUZZ_CHECK(item.output >= 1 && item.output <= outputs);
        FUZZ_CHECK(item.input >= 1 && item.input <= inputs);
        FUZZ_CHECK(!seen.contains(item.output));
        seen.insert(item.output);
    }
}

void CheckRanges(const QString& text) {
    QString error;
    const std::optional<TOutputRanges> ranges = TOutputRanges::Parse(text, &error);
    FUZZ_CHECK(ranges.has_value() == error.isEmpty());
    if (!ranges)
        return;
    int previous = -1;
    for (const auto& range : ranges->Ranges()) {
        FUZZ_CHECK(range.first >= 1 && range.first <= range.second &&
                   range.second <= TOutputRanges::NumberLimit);
        FUZZ_CHECK(range.first > previous + 1); // sorted, apart, not adjacent
        previous = range.second;
        FUZZ_CHECK(ranges->Contains(range.first) && ranges->Contains(range.second));
        FUZZ_CHECK(!ranges->Contains(range.first - 1) || range.first == 1);
    }
    FUZZ_CHECK(ranges->Ranges().size() <= TOutputRanges::RangeLimit);
    const std::optional<TOutputRanges> again = TOutputRanges::Parse(ranges->Text());
    FUZZ_CHECK(again && again->Text() == ranges->Text());
}

void CheckHeader(const QByteArray& value) {
    const QByteArray token = BearerToken(value);
    FUZZ_CHECK(token == token.trimmed());
    const QByteArray cookie = CookieValue(value, SessionCookieName);
    FUZZ_CHECK(!cookie.contains(';'));
    const QByteArray id = ApiTokenId(value);
    FUZZ_CHECK(id.isEmpty() || (id.size() == 16 && value.contains(id)));
    // Only the exact origin of the host matches.
    FUZZ_CHECK(IsSameOrigin("http://" + value, value, false) == !value.isEmpty());
    FUZZ_CHECK(!IsSameOrigin(value, "", false));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::InitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<QByteArray> parts = bytes.split('\0');
    CheckPath(parts.value(0));
    // The counts come from the input too, so both ends of each bound are reached.
    const QByteArray counts = parts.value(4) + QByteArray("\x0b\x0b");
    const int outputs = 1 + int(uchar(counts.at(0)));
    const int inputs = 1 + int(uchar(counts.at(1)));
    CheckBodies(parts.value(1), outputs, inputs);
    CheckRanges(QString::fromUtf8(parts.value(2)));
    CheckHeader(parts.value(3));
    return 0;
}
