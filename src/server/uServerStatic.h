#pragma once
// The web panel's files, served by quarvel-server from the resources compiled into it (web/web.qrc,
// under ":/web"). Only the files listed there can be served: a request path is never mapped onto the
// file system, and nothing is loaded from anywhere else.

#include <QByteArray>
#include <QString>
#include <optional>

struct TStaticFile {
    QByteArray contentType;
    QByteArray body;
};

// The panel's file for a request path (percent-encoded, without the query): "/" is index.html, and
// "/NAME" the file of that exact name ("/app.js"). Nothing for any other path: one with more than
// one segment, a name that begins with a dot, a percent escape or a character outside
// A-Z a-z 0-9 . _ -, a name not in the resources, or an extension WebContentType does not know.
std::optional<TStaticFile> WebPanelFile(const QByteArray& path);

// The content type of a panel file by its extension ("text/javascript; charset=utf-8" for .js);
// empty for extensions that are not served.
QByteArray WebContentType(const QString& fileName);
