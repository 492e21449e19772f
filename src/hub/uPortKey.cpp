#include "hub/uPortKey.h"

#include "common/uProfileFiles.h"

bool PortKeyLess(const TPortKey& a, const TPortKey& b) {
    if (a.level != b.level)
        return a.level < b.level;
    return PortNumberLess(a.number, b.number);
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
