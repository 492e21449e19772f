/*
 * Orders, converts and names port keys. Two helpers convert between flat video routes and
 * level-keyed routes. Others list the levels present and the keys in a stable order. The rest turn
 * a key into settings text and back, and a level into its file word, window name and port noun, or
 * back from a typed word. The functions keep no state.
 */
#include "hub/uPortKey.h"

#include "common/uProfileFiles.h"

#include <algorithm>

bool PortKeyLess(const TPortKey& a, const TPortKey& b) {
    // Levels compare by their enumeration values, so every video key sorts before every monitoring
    // key, and so on.
    if (a.level != b.level)
        return a.level < b.level;
    return PortNumberLess(a.number, b.number);
}

TPortRoutes VideoPortRoutes(const QHash<QString, QString>& routes) {
    TPortRoutes keyed;
    keyed.reserve(routes.size());
    for (auto it = routes.cbegin(); it != routes.cend(); ++it)
        keyed.insert(TPortKey::Video(it.key()), it.value());
    return keyed;
}

QHash<QString, QString> RoutesOfLevel(const TPortRoutes& routes, TPortLevel level) {
    QHash<QString, QString> ofLevel;
    for (auto it = routes.cbegin(); it != routes.cend(); ++it)
        if (it.key().level == level)
            ofLevel.insert(it.key().number, it.value());
    return ofLevel;
}

QList<TPortLevel> LevelsOf(const TPortRoutes& routes) {
    // Indexed by the level's value, so every level value must stay below PortLevelCount. The
    // result lists each level once, in enumeration order, whatever the hash order.
    bool present[PortLevelCount] = {};
    for (auto it = routes.cbegin(); it != routes.cend(); ++it)
        present[int(it.key().level)] = true;
    QList<TPortLevel> levels;
    for (int i = 0; i < PortLevelCount; ++i)
        if (present[i])
            levels.append(TPortLevel(i));
    return levels;
}

QList<TPortKey> SortedKeys(const TPortRoutes& routes) {
    QList<TPortKey> keys = routes.keys();
    // Hash order is unspecified, so sorting gives callers the same order on every run.
    std::sort(keys.begin(), keys.end(), PortKeyLess);
    return keys;
}

QString PortKeyText(const TPortKey& key) {
    if (key.level == TPortLevel::plVideo)
        return key.number;
    // Video "3" gives "3"; monitoring "3" gives "monitoring 3", which PortKeyFromText reads back.
    return PortLevelWord(key.level) + u' ' + key.number;
}

std::optional<TPortKey> PortKeyFromText(QStringView text) {
    const qsizetype space = text.indexOf(u' ');
    if (space < 0)
        return text.isEmpty() ? std::nullopt : std::optional<TPortKey>(TPortKey::Video(text.toString()));
    const std::optional<TPortLevel> level = PortLevelFromWord(text.left(space));
    const QStringView number = text.mid(space + 1);
    // Only the first blank splits, so "mon 3" gives monitoring "3", "video 3" gives the same key
    // as "3", and "3 4" gives nothing because "3" is no level word.
    if (!level || number.isEmpty())
        return std::nullopt;
    return TPortKey(*level, number.toString());
}

QString PortLevelWord(TPortLevel level) {
    switch (level) {
    case TPortLevel::plVideo:
        return QStringLiteral("video");
    case TPortLevel::plMonitoring:
        return QStringLiteral("monitoring");
    case TPortLevel::plSerial:
        return QStringLiteral("serial");
    case TPortLevel::plProcessing:
        return QStringLiteral("processing");
    case TPortLevel::plFrameBuffer:
        return QStringLiteral("frames");
    }
    // Reached only by a value outside the enumeration; an empty string.
    return QString();
}

QString PortLevelName(TPortLevel level) {
    switch (level) {
    case TPortLevel::plVideo:
        return QStringLiteral("Video");
    case TPortLevel::plMonitoring:
        return QStringLiteral("Monitoring");
    case TPortLevel::plSerial:
        return QStringLiteral("Serial");
    case TPortLevel::plProcessing:
        return QStringLiteral("Processing");
    case TPortLevel::plFrameBuffer:
        return QStringLiteral("Frame buffers");
    }
    return QString();
}

QString PortLevelPortWord(TPortLevel level) {
    switch (level) {
    case TPortLevel::plVideo:
        return QStringLiteral("output");
    case TPortLevel::plMonitoring:
        return QStringLiteral("monitoring output");
    case TPortLevel::plSerial:
        return QStringLiteral("serial port");
    case TPortLevel::plProcessing:
        return QStringLiteral("processing unit");
    case TPortLevel::plFrameBuffer:
        return QStringLiteral("frame buffer");
    }
    return QString();
}

std::optional<TPortLevel> PortLevelFromWord(QStringView word) {
    // Blanks at the ends are dropped and letter case is ignored, so " Frame " gives the frame
    // buffer level.
    const QString w = word.trimmed().toString().toLower();
    if (w == u"video")
        return TPortLevel::plVideo;
    if (w == u"monitoring" || w == u"mon")
        return TPortLevel::plMonitoring;
    if (w == u"serial")
        return TPortLevel::plSerial;
    if (w == u"processing")
        return TPortLevel::plProcessing;
    if (w == u"frames" || w == u"frame")
        return TPortLevel::plFrameBuffer;
    return std::nullopt;
}
