#pragma once
// quarvel-server's request decoding: the API's paths, the credentials a request carries, the Origin
// check and the JSON bodies. Pure functions over bytes: they never throw, never allocate more than
// a bounded multiple of their input, and say in words what is wrong with what they refuse.

#include "hub/uPortKey.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

inline constexpr qsizetype RequestBodyLimit = 64 * 1024;
inline constexpr qsizetype RequestPathLimit = 2048;

using THeaderList = QList<QPair<QByteArray, QByteArray>>;

// The first header of that name (any letter case), trimmed; empty when there is none.
QByteArray HeaderValue(const THeaderList& headers, const QByteArray& name);

// The segments of a path under /api/v1 ("/api/v1/hubs/studio-a" -> "hubs", "studio-a"), each
// percent-decoded; a trailing slash is ignored. Nothing for other paths, for longer than
// RequestPathLimit, for empty, "." or ".." segments and for segments that are not valid UTF-8.
std::optional<QStringList> ApiPathSegments(const QByteArray& encodedPath);

// The session cookie's name, and its value in a Cookie header ("" when absent).
inline constexpr char SessionCookieName[] = "quarvel_session";
QByteArray CookieValue(const QByteArray& cookieHeader, const QByteArray& name);
// The token of "Bearer TOKEN" (the word in any letter case); empty for anything else.
QByteArray BearerToken(const QByteArray& authorization);

// Whether the Origin header names this server: "http://HOST" (https under TLS) with HOST exactly as
// the Host header says (letter case aside). "null" and an absent Host never match.
bool IsSameOrigin(const QByteArray& origin, const QByteArray& host, bool tls);

// POST /api/v1/login: {"user": text, "password": text}.
struct TLoginBody {
    QString user;
    QByteArray password; // UTF-8
};
inline constexpr qsizetype LoginPasswordLimit = 1024;
std::optional<TLoginBody> DecodeLoginBody(const QByteArray& body, QString& error);

// POST /api/v1/hubs/NAME/routes: {"level": "video", "routes": [{"output": 3, "input": 7}, ...],
// "confirm_protected": false}. Numbers as operators count them (from 1), each within the hub's
// counts; no output twice; at most RoutesPerRequestLimit routes. (Decoded here so that the endpoint
// and the fuzz target share one decoder.)
struct TRouteBodyItem {
    int output = 0;
    int input = 0;
};
struct TRoutesBody {
    TPortLevel level = TPortLevel::plVideo;
    QList<TRouteBodyItem> routes;
    bool confirmProtected = false;
};
inline constexpr int RoutesPerRequestLimit = 4096;
std::optional<TRoutesBody> DecodeRoutesBody(const QByteArray& body, int outputCount, int inputCount,
                                            QString& error);

// The level a changing request names ("level", video when absent); the other levels are read but
// not served yet, so the endpoints refuse them with 400.
std::optional<TPortLevel> DecodeBodyLevel(const QByteArray& body, QString& error);

// POST /api/v1/hubs/NAME/labels: {"labels": [{"kind": "input"|"output", "number": 3, "label": "..."}]}.
// Numbers from 1 within the hub's counts; a label of at most LabelTextLimit characters without
// control characters; no port twice; at most LabelsPerRequestLimit labels.
struct TLabelBodyItem {
    bool input = false;
    int number = 0;
    QString label;
};
struct TLabelsBody {
    TPortLevel level = TPortLevel::plVideo;
    QList<TLabelBodyItem> labels;
};
inline constexpr int LabelsPerRequestLimit = 4096;
inline constexpr int LabelTextLimit = 256;
std::optional<TLabelsBody> DecodeLabelsBody(const QByteArray& body, int outputCount, int inputCount,
                                            QString& error);

// POST /api/v1/hubs/NAME/locks: {"locks": [{"output": 3, "operation": "lock"|"unlock"|"force_unlock"}]}.
enum class TLockBodyOperation : std::uint8_t { lboLock, lboUnlock, lboForceUnlock };
struct TLockBodyItem {
    int output = 0;
    TLockBodyOperation operation = TLockBodyOperation::lboLock;
};
struct TLocksBody {
    TPortLevel level = TPortLevel::plVideo;
    QList<TLockBodyItem> locks;
};
std::optional<TLocksBody> DecodeLocksBody(const QByteArray& body, int outputCount, QString& error);

// A salvo's name as a path segment names it: 1 to 128 characters, no "/" or "\", no control
// characters, not starting with "."; the file is NAME.vhpref in the hub's salvo folder.
bool IsSalvoName(const QString& name);

// "limit" of a query ("limit=50"): default when absent; nothing when not a whole number from 1 to max.
std::optional<int> QueryLimit(const QByteArray& query, int fallback, int max);

// POST .../salvos/SALVO/take: an empty body, or {"confirm_protected": true|false}. The flag.
std::optional<bool> DecodeTakeBody(const QByteArray& body, QString& error);
