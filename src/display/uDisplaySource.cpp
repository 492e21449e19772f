/*
 * Adapts a TVideoHub to the display engine's TDisplaySource. Reads of routes and labels go
 * straight to the hub's video outputs, its inputs and its level ports, and each Changed batch from
 * the hub becomes per-port signals. Liveness is cached in fLive. Apply and Poll both compare a
 * fresh IsLive against it and emit Reset only when it flips, so the engine rereads everything once
 * per flip.
 */
#include "display/uDisplaySource.h"

#include "common/uTextHelpers.h"
#include "hub/uDeviceKeys.h"
#include "hub/uVideoHubProtocol.h"

TVideoHubDisplaySource::TVideoHubDisplaySource(TVideoHub& hub, QObject* parent)
    : TDisplaySource(parent), fHub(hub), fLive(IsLive()) {
    connect(&fHub, &TVideoHub::Changed, this, &TVideoHubDisplaySource::Apply);
}

bool TVideoHubDisplaySource::IsLive() const {
    if (!fHub.IsConnected() || fHub.HoldingCommands() || fHub.DeviceInfo().isEmpty())
        return false;
    // Device lines keep the blank after the colon.
    const QString present = TrimLowChars(fHub.DeviceInfo().value(kDevicePresentKey));
    // A blank or missing present value counts as present; only some other value (true matched in
    // any case) makes the hub not live.
    return present.isEmpty() || present.compare(u"true", Qt::CaseInsensitive) == 0;
}

QString TVideoHubDisplaySource::HubName() const {
    return TrimLowChars(fHub.DeviceInfo().value(kFriendlyNameKey));
}

QString TVideoHubDisplaySource::Route(const TPortKey& output) const {
    if (output.level == TPortLevel::plMonitoring) {
        const THubLevelPort* o = fHub.Levels().Port(output);
        return o ? o->route : QString();
    }
    if (output.level != TPortLevel::plVideo)
        return QString();
    const TVideoHubIO* o = fHub.Outputs().value(output.number);
    return o ? o->route : QString();
}

QString TVideoHubDisplaySource::InputLabel(const QString& input) const {
    const TVideoHubIO* i = fHub.Inputs().value(input);
    return i ? i->xlabel : QString();
}

// Video outputs give their xlabel and monitoring ports their label; any other level reads as
// unknown.
QString TVideoHubDisplaySource::OutputLabel(const TPortKey& output) const {
    if (output.level == TPortLevel::plMonitoring) {
        const THubLevelPort* o = fHub.Levels().Port(output);
        return o ? o->label : QString();
    }
    if (output.level != TPortLevel::plVideo)
        return QString();
    const TVideoHubIO* o = fHub.Outputs().value(output.number);
    return o ? o->xlabel : QString();
}

// Catches changes of IsLive that no Changed batch reported; Reset fires only when the value flips.
void TVideoHubDisplaySource::Poll() {
    const bool live = IsLive();
    if (live != fLive) {
        fLive = live;
        emit Reset();
    }
}

void TVideoHubDisplaySource::Apply(const THubChanges& changes) {
    bool reset = false;
    for (const THubChange& c : changes) {
        // Displays show video and monitoring outputs; the other levels' records are not theirs.
        if (c.level != TPortLevel::plVideo && c.level != TPortLevel::plMonitoring)
            continue;
        const TPortKey port(c.level, c.key);
        switch (c.kind) {
        case THubChangeKind::hckRoute:
            emit RouteChanged(port);
            break;
        case THubChangeKind::hckInputLabel:
            emit InputLabelChanged(c.key);
            break;
        case THubChangeKind::hckOutputLabel:
            emit OutputLabelChanged(port);
            break;
        case THubChangeKind::hckPortAdded:
        case THubChangeKind::hckPortRemoved:
            // A video input that appears or goes changes what its label reads; any other port
            // changes what a route reads.
            if (c.level == TPortLevel::plVideo && c.portKind == TVideoHubIOKind::vhkInput)
                emit InputLabelChanged(c.key);
            else
                emit RouteChanged(port);
            break;
        case THubChangeKind::hckDeviceProperty:
        case THubChangeKind::hckDeviceCleared:
            reset = true; // the name, presence or device: rare, and read whole
            break;
        case THubChangeKind::hckLock:
        case THubChangeKind::hckProtocolVersion:
        case THubChangeKind::hckSerialDirection:
        case THubChangeKind::hckPortStatus:
        case THubChangeKind::hckAlarm:
        case THubChangeKind::hckConfiguration:
        case THubChangeKind::hckTakeMode:
        case THubChangeKind::hckDumpEnded:
            break;
        }
    }
    // Liveness is checked after the whole batch, so a batch that both changes ports and flips
    // liveness emits its port signals first and then one Reset.
    if (const bool live = IsLive(); live != fLive) {
        fLive = live;
        reset = true;
    }
    if (reset)
        emit Reset();
}
