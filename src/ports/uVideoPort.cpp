#include "ports/uVideoPort.h"

#include "hub/uVideoHubProtocol.h"

// ----------------------------------------------------------------- TVideoPort

TVideoPort::TVideoPort(const QString& aid) : fid(aid) {}

bool TVideoPort::HasRoute(const QString& aID) const {
    return Route() == aID;
}

bool TVideoPort::IsRouted(const QString&) const {
    return false;
}

TVideoPortKind TVideoPort::fGetKind() const {
    return TVideoPortKind::vpkNone;
}

// ------------------------------------------------------ TVideoPortVideoHubPhy

TVideoPortVideoHubPhy::TVideoPortVideoHubPhy(const QString& aid, TVideoHub* ahub, TVideoHubIO* aport)
    : TVideoPort(aid), fport(aport), fhub(ahub) {}

// An output whose route the hub has not reported yet has no route: it must not
// look routed from input 0 (whose port ID an empty port number would give).
QString TVideoPortVideoHubPhy::fGetRoute() const {
    if (!fport || !fhub || fport->route.isEmpty())
        return QString();
    return TVideoHubIO::calculateID(fhub->ID(), fport->route, TVideoHubIOKind::vhkInput);
}

bool TVideoPortVideoHubPhy::HasRoute(const QString& aID) const {
    if (!fport || !fhub || fport->route.isEmpty())
        return aID.isEmpty();
    return TVideoHubIO::IDEquals(aID, fhub->ID(), fport->route, TVideoHubIOKind::vhkInput);
}

TVideoHubIO* TVideoPortVideoHubPhy::InputForRoute(const QString& route) const {
    if (!fport || !fhub || fport->kind != TVideoHubIOKind::vhkOutput)
        return nullptr;
    const QString hubID = fhub->ID();
    TVideoHubIO* chosen = nullptr;
    const TVideoHubIOTable& inputs = fhub->Inputs();
    for (auto it = inputs.constBegin(); it != inputs.constEnd(); ++it) {
        TVideoHubIO* input = it.value();
        // Several records may give the same ID ("5" and "005"): the last one met wins.
        if (TVideoHubIO::IDEquals(route, hubID, input->id, input->kind))
            chosen = input;
    }
    return chosen;
}

void TVideoPortVideoHubPhy::fSetRoute(const QString& route) {
    if (TVideoHubIO* chosen = InputForRoute(route))
        fhub->SetRoute(fport, chosen);
}

QString TVideoPortVideoHubPhy::fGetLabel() const {
    if (!fLabelOverride.isEmpty())
        return fLabelOverride;
    return fport ? fport->xlabel : QString();
}

void TVideoPortVideoHubPhy::fSetLabel(const QString& alabel) {
    if (!fport || !fhub)
        return;
    if (fport->kind == TVideoHubIOKind::vhkInput)
        fhub->SetInputLabel(fport, alabel);
    else if (fport->kind == TVideoHubIOKind::vhkOutput)
        fhub->SetOutputLabel(fport, alabel);
}

TVideoPortKind TVideoPortVideoHubPhy::fGetKind() const {
    if (!fport)
        return TVideoPortKind::vpkNone;
    return fport->kind == TVideoHubIOKind::vhkInput ? TVideoPortKind::vpkInput : TVideoPortKind::vpkOutput;
}

// ------------------------------------------------------------------ port order

int ComparePortOrder(const TVideoPort& a, const TVideoPort& b) {
    // Case-sensitive QString comparison is ordinal over UTF-16 code units.
    const int c = QString::compare(a.ID(), b.ID(), Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
