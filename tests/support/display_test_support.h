#pragma once
// What the display tests share: a source whose routes and labels a test sets, a sender that records
// packets instead of sending them, and readers of the two packet formats (the reverse of the
// builders, written from the format description, so a test checks what a display would show).

#include "display/uDisplayEngine.h"
#include "display/uDisplaySource.h"
#include "display/uUmdPackets.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QtEndian>

class TFakeDisplaySource : public TDisplaySource {
public:
    bool live = true;
    QString name = QStringLiteral("Studio A");
    QHash<TPortKey, QString> routes;
    QHash<QString, QString> inputLabels;
    QHash<TPortKey, QString> outputLabels;

    int polls = 0; // the engine's calls of Poll

    bool IsLive() const override { return live; }
    void Poll() override { ++polls; }
    QString HubName() const override { return name; }
    QString Route(const TPortKey& output) const override { return routes.value(output); }
    QString InputLabel(const QString& input) const override { return inputLabels.value(input); }
    QString OutputLabel(const TPortKey& output) const override { return outputLabels.value(output); }

    // Operators' numbers (from 1), as the tests speak of ports.
    void Route(int output, int input, TPortLevel level = TPortLevel::plVideo) {
        const TPortKey key(level, QString::number(output - 1));
        routes[key] = input > 0 ? QString::number(input - 1) : QString();
        emit RouteChanged(key);
    }
    void LabelInput(int input, const QString& label) {
        inputLabels[QString::number(input - 1)] = label;
        emit InputLabelChanged(QString::number(input - 1));
    }
    void LabelOutput(int output, const QString& label) {
        const TPortKey key = TPortKey::Video(QString::number(output - 1));
        outputLabels[key] = label;
        emit OutputLabelChanged(key);
    }
    void SetLive(bool on) {
        live = on;
        emit Reset();
    }
};

// Packets by target URL, in the order sent.
using TPacketLog = QHash<QString, QList<QByteArray>>;

class TRecordingSender : public TUmdSender {
public:
    TRecordingSender(const TUmdTarget& target, TPacketLog& log) : TUmdSender(target), fLog(log) {}
    bool ready = true;
    void Start() override {}
    bool Send(const QByteArray& packet) override {
        if (!ready)
            return false;
        fLog[Target().Url()].append(packet);
        NoteSent();
        return true;
    }
    bool IsReady() const override { return ready; }
    void BecomeReady() {
        ready = true;
        emit Ready();
    }
    void Fail(const QString& message) { NoteError(message); }

private:
    TPacketLog& fLog;
};

// A display as a packet sets it.
struct TShown {
    int screen = 0;
    int index = 0;
    QString text;
    int control = 0; // 5.0: CONTROL; 3.1: the control byte
    bool operator==(const TShown&) const = default;
};

inline QList<TShown> ReadTsl5(const QByteArray& p) {
    QList<TShown> out;
    const auto u16 = [&](qsizetype at) { return int(qFromLittleEndian<quint16>(p.constData() + at)); };
    if (p.size() < 6 || u16(0) != p.size() - 2)
        return {{-1, -1, QStringLiteral("bad PBC"), 0}};
    const bool utf16 = (p[3] & 1) != 0;
    const int screen = u16(4);
    for (qsizetype at = 6; at + 6 <= p.size();) {
        const int length = u16(at + 4);
        const QByteArray text = p.mid(at + 6, length);
        out.append({screen, u16(at),
                    utf16
                        ? QString::fromUtf16(reinterpret_cast<const char16_t*>(text.constData()), length / 2)
                        : QString::fromLatin1(text),
                    u16(at + 2)});
        at += 6 + length;
    }
    return out;
}

inline TShown ReadTsl31(const QByteArray& p) {
    return {0, (quint8(p[0]) & 0x7F), QString::fromLatin1(p.mid(2)).trimmed(), quint8(p[1])};
}

// The 5.0 text tally of a CONTROL word.
inline int TextTally(int control) {
    return (control >> 2) & 3;
}
