/*
 * Builds the hub's display texts: the device information text from its property table, the
 * status-bar sentence about the link, a short link state with its word and shape, and the
 * waiting-command count. LinkStatusText and HubLinkState read the hub's flags in nearly the same
 * order. They test the connection first, then whether a connection is wanted, then the reason the
 * link broke, then the last connection error. LinkStatusText tests the offline flag before all of
 * these. LinkStatusKey copies every value LinkStatusText reads, so a caller can compare keys and
 * rebuild the text only when one differs.
 */
#include "hub/uHubStatusText.h"

#include "hub/uDeviceKeys.h"
#include "hub/uVideoHubProtocol.h"
#include "transport/uTextProtocol.h"

#include <QRegularExpression>

QString DeviceInfoText(const QHash<QString, QString>& info) {
    // The table's order fixes the text's order; lineEnd marks the entries after which CR LF ends a
    // line. With model " M" and ID " 7" the first line is "Device:  M ID:  7 \r\n". The last entry
    // has no lineEnd, so the third line ends without CR LF.
    static const struct {
        QString key, label;
        bool lineEnd;
    } entries[] = {
        {kModelNameKey, QStringLiteral("Device: "), false},
        {kUniqueIDKey, QStringLiteral("ID: "), true},
        {kVideoInputsKey, QStringLiteral("Video Inputs: "), false},
        {kVideoOutputsKey, QStringLiteral("Video Outputs: "), false},
        {kSerialPortsKey, QStringLiteral("Serial ports: "), true},
        {kProcessingUnitsKey, QStringLiteral("Video processing units: "), false},
        {kMonitoringOutputsKey, QStringLiteral("Video monitoring outputs: "), false},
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

namespace {

// The connection's error texts end in " (code)"; the status bar shows the words only.
QString WithoutCode(const QString& error) {
    // Built once and shared by every call. It matches only a trailing blank, then parentheses
    // around an optional minus and digits, so "Connection refused (-1)" becomes "Connection
    // refused". A text without such an ending is returned unchanged.
    static const QRegularExpression code(QStringLiteral(" \\(-?\\d+\\)$"));
    return QString(error).remove(code);
}

} // namespace

QString LinkStatusText(const TVideoHub& hub) {
    // Tested before every link flag, so an offline hub shows this text whatever its other flags
    // say.
    if (hub.IsOffline())
        return QStringLiteral("Offline hub: changes stay in this program until saved or pushed to a hub");
    const QString where = hub.LinkAddr() + u':' + hub.LinkPort();
    if (hub.IsConnected()) {
        if (!hub.HeardOnLink())
            return QStringLiteral("Connected to %1; waiting for the hub to describe itself…").arg(where);
        // A model that is empty or only blanks falls back to the sentence without a model.
        const QString model = hub.DeviceInfo().value(kModelNameKey).trimmed();
        return model.isEmpty() ? QStringLiteral("Connected to %1").arg(where)
                               : QStringLiteral("Connected to %1 at %2").arg(model, where);
    }
    // When no connection is wanted, a recorded break or error is not shown.
    if (!hub.ShouldBeConnected())
        return QStringLiteral("Disconnected");
    switch (hub.LinkBreak()) {
    case TLinkBreak::tlbClosedByPeer:
        return QStringLiteral("Link to %1 lost (closed by the hub). Reconnecting…").arg(where);
    case TLinkBreak::tlbNoAnswer:
        return QStringLiteral("Link to %1 lost (no answer for %2 s). Reconnecting…")
            .arg(where)
            .arg((TTextProtocol::ProbeIdleMs + TTextProtocol::ProbeAnswerMs) / 1000);
    case TLinkBreak::tlbError:
        return QStringLiteral("Link to %1 lost (%2). Reconnecting…")
            .arg(where, WithoutCode(hub.ConnectionError()));
    case TLinkBreak::tlbNone:
        // No break recorded: an error now means the connection attempt itself failed, not a lost
        // link.
        break;
    }
    if (!hub.ConnectionError().isEmpty())
        return QStringLiteral("Cannot connect to %1: %2. Retrying…")
            .arg(where, WithoutCode(hub.ConnectionError()));
    return QStringLiteral("Connecting to %1…").arg(where);
}

TLinkStatusKey LinkStatusKey(const TVideoHub& hub) {
    TLinkStatusKey key;
    key.offline = hub.IsOffline();
    key.connected = hub.IsConnected();
    key.heard = hub.HeardOnLink();
    key.shouldBeConnected = hub.ShouldBeConnected();
    key.linkBreak = int(hub.LinkBreak());
    // The device version is part of the key because the model name in the text comes from the
    // device block.
    key.deviceVersion = hub.DeviceVersion();
    key.addr = hub.LinkAddr();
    key.port = hub.LinkPort();
    key.error = hub.ConnectionError();
    return key;
}

THubLinkState HubLinkState(const TVideoHub& hub) {
    // An offline hub counts as connected without having heard anything; a live link counts only
    // once the hub has sent something.
    if (hub.IsConnected())
        return hub.IsOffline() || hub.HeardOnLink() ? THubLinkState::hlsConnected
                                                    : THubLinkState::hlsConnecting;
    if (!hub.ShouldBeConnected())
        return THubLinkState::hlsDisconnected;
    // Any break reason ranks above a connection error, as in LinkStatusText.
    if (hub.LinkBreak() != TLinkBreak::tlbNone)
        return THubLinkState::hlsLinkLost;
    if (!hub.ConnectionError().isEmpty())
        return THubLinkState::hlsCannotConnect;
    return THubLinkState::hlsConnecting;
}

QString HubLinkStateWord(THubLinkState state) {
    switch (state) {
    case THubLinkState::hlsConnected:
        return QStringLiteral("connected");
    case THubLinkState::hlsConnecting:
        return QStringLiteral("connecting");
    case THubLinkState::hlsLinkLost:
        return QStringLiteral("link lost");
    case THubLinkState::hlsCannotConnect:
        return QStringLiteral("cannot connect");
    case THubLinkState::hlsDisconnected:
        // Breaking here falls through to the return after the switch, which also answers any value
        // outside the enumeration.
        break;
    }
    return QStringLiteral("disconnected");
}

QString HubLinkStateShape(THubLinkState state) {
    switch (state) {
    case THubLinkState::hlsConnected:
        return QStringLiteral("\u25CF"); // ●
    case THubLinkState::hlsConnecting:
        return QStringLiteral("\u25D0"); // ◐
    case THubLinkState::hlsLinkLost:
        return QStringLiteral("\u25B2"); // ▲
    case THubLinkState::hlsCannotConnect:
        return QStringLiteral("\u2715"); // ✕
    case THubLinkState::hlsDisconnected:
        break;
    }
    return QStringLiteral("\u25CB"); // ○
}

QString WaitingCommandsText(int count) {
    // Zero or a negative count gives an empty string, so the caller can hide the text.
    if (count <= 0)
        return QString();
    return count == 1 ? QStringLiteral("1 command waiting")
                      : QStringLiteral("%1 commands waiting").arg(count);
}
