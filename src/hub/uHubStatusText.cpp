#include "hub/uHubStatusText.h"

QString DeviceInfoText(const QHash<QString, QString>& info) {
    static const struct {
        QString key, label;
        bool lineEnd;
    } entries[] = {
        {QStringLiteral("Model name"), QStringLiteral("Device: "), false},
        {QStringLiteral("Unique ID"), QStringLiteral("ID: "), true},
        {QStringLiteral("Video inputs"), QStringLiteral("Video Inputs: "), false},
        {QStringLiteral("Video outputs"), QStringLiteral("Video Outputs: "), false},
        {QStringLiteral("Serial ports"), QStringLiteral("Serial ports: "), true},
        {QStringLiteral("Video processing units"), QStringLiteral("Video processing units: "), false},
        {QStringLiteral("Video monitoring outputs"), QStringLiteral("Video monitoring outputs: "), false},
    };
    QString s;
    s.reserve(256);
    for (const auto& e : entries) {
        s += e.label;
        s += info.value(e.key);
        s += u' ';
        if (e.lineEnd)
            s += QStringLiteral("\r\n");
    }
    return s;
}
