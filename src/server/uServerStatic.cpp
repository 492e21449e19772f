/*
 * Maps a request path to a panel file compiled into the resources. WebPanelFile checks the path's
 * shape and characters, asks WebContentType for a type by extension, and only then opens
 * ":/web/NAME" and reads it whole. It stops at the first failed check, so a name with an unknown
 * extension is never looked up in the resources.
 */
#include "server/uServerStatic.h"

#include <QFile>

namespace {

bool IsFileNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

} // namespace

QByteArray WebContentType(const QString& fileName) {
    static const struct {
        const char* extension;
        const char* type;
    } kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".json", "application/json"},
        {".woff2", "font/woff2"},
    };
    // The first suffix in table order wins, and the match is case-sensitive, so "APP.JS" gets no
    // type.
    for (const auto& entry : kTypes)
        if (fileName.endsWith(QLatin1String(entry.extension)))
            return entry.type;
    return QByteArray();
}

std::optional<TStaticFile> WebPanelFile(const QByteArray& path) {
    if (!path.startsWith('/'))
        return std::nullopt;
    const QByteArray name = path == "/" ? QByteArrayLiteral("index.html") : path.mid(1);
    if (name.isEmpty() || name.startsWith('.') || name.size() > 128)
        return std::nullopt;
    for (char c : name)
        if (!IsFileNameChar(c))
            return std::nullopt;
    const QString fileName = QString::fromLatin1(name);
    const QByteArray type = WebContentType(fileName);
    if (type.isEmpty())
        return std::nullopt;
    QFile file(QStringLiteral(":/web/") + fileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return TStaticFile{type, file.readAll()};
}
