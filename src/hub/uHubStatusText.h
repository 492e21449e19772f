#pragma once
// The device information text the window shows under the hub's picture, built from the hub's device
// property table.

#include <QHash>
#include <QString>
#include <cstdint>

// Three lines: "Device: " model, "ID: " ID; "Video Inputs: ", "Video Outputs: ", "Serial ports: "
// counts; "Video processing units: ", "Video monitoring outputs: ". Every value is inserted exactly
// as the hub sent it (with the blank after its colon), followed by one space; the first two lines
// end in CR LF. A key the table lacks gives an empty value.
QString DeviceInfoText(const QHash<QString, QString>& info);

class TVideoHub;

// What the link is doing, in plain words, for the status bar: "Disconnected", "Connecting to
// ADDRESS:PORT…", "Connected to ADDRESS:PORT; waiting for the hub to describe itself…" (until it
// sends anything on the link), "Connected to MODEL at ADDRESS:PORT", "Cannot connect to ADDRESS:PORT: REASON.
// Retrying…", "Link to ADDRESS:PORT lost (REASON). Reconnecting…" (closed by the hub, no answer for
// 10 s, or the system's reason); for an offline hub "Offline hub: changes stay in this program until
// saved or pushed to a hub".
QString LinkStatusText(const TVideoHub& hub);

// Everything LinkStatusText reads from the hub: equal keys give equal texts, so a view that shows
// the text on every step makes it again only when its key changed.
struct TLinkStatusKey {
    bool offline = false;
    bool connected = false;
    bool heard = false;
    bool shouldBeConnected = false;
    int linkBreak = -1;
    quint64 deviceVersion = ~quint64(0); // the model name is part of the device block
    QString addr;
    QString port;
    QString error;
    bool operator==(const TLinkStatusKey&) const = default;
};
TLinkStatusKey LinkStatusKey(const TVideoHub& hub);

// The link's state in one word or two, as the hub bar shows it beside the hub's name, with a shape
// of its own for each (never colour alone). A link on which the hub has said nothing yet is still
// connecting.
enum class THubLinkState : std::uint8_t {
    hlsConnected,
    hlsConnecting,
    hlsLinkLost,
    hlsCannotConnect,
    hlsDisconnected
};
THubLinkState HubLinkState(const TVideoHub& hub);
// "connected", "connecting", "link lost", "cannot connect", "disconnected".
QString HubLinkStateWord(THubLinkState state);
// The state's shape: a filled disc, a half disc, a triangle, a cross, an empty circle.
QString HubLinkStateShape(THubLinkState state);

// "3 commands waiting" ("1 command waiting"); "" when none waits.
QString WaitingCommandsText(int count);
