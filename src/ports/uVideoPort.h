#pragma once
// The port model: the ports the window lists and draws. A port has an ID, a
// label, a route and a kind, read and written through virtual accessors, so the
// window works on ports without knowing what stands behind them.
//
// A hub-backed port keeps nothing of the hub's state: every read asks the hub
// model at that moment, and every write is a request that queues a command
// block and changes nothing locally.

#include <QString>
#include <QStringView>
#include <cstdint>
#include <memory>
#include <vector>

class TVideoHub;
class TVideoHubIO;

enum class TVideoPortKind : std::uint8_t { vpkInput, vpkOutput, vpkNone, vpkVirtual };

// One user-facing port. Abstract: the route and label accessors have no body.
class TVideoPort {
public:
    explicit TVideoPort(const QString& aid);
    virtual ~TVideoPort() = default;
    TVideoPort(const TVideoPort&) = delete;
    TVideoPort& operator=(const TVideoPort&) = delete;

    const QString& ID() const { return fid; }
    QString xLabel() const { return fGetLabel(); }
    void SetxLabel(const QString& value) { fSetLabel(value); } // asks for a rename
    // For an output: the ID of the input routed to it ("" when none is known).
    QString Route() const { return fGetRoute(); }
    void SetRoute(const QString& value) { fSetRoute(value); } // asks for a route
    TVideoPortKind Kind() const { return fGetKind(); }

    // Whether Route equals aID exactly.
    virtual bool HasRoute(const QString& aID) const;
    // False for every port of this system.
    virtual bool IsRouted(const QString& aID) const;

protected:
    virtual QString fGetRoute() const = 0;
    virtual void fSetRoute(const QString& route) = 0;
    virtual QString fGetLabel() const = 0;
    virtual void fSetLabel(const QString& alabel) = 0;
    virtual TVideoPortKind fGetKind() const; // vpkNone

    QString fid;
};

// A port backed by one record of the hub object. Owns neither the hub object
// nor the record; both outlive the port (the hub never removes records).
class TVideoPortVideoHubPhy : public TVideoPort {
public:
    TVideoPortVideoHubPhy(const QString& aid, TVideoHub* ahub, TVideoHubIO* aport);

    // A label shown instead of the hub's while it is not empty. Plain storage.
    QString LabelOverride() const { return fLabelOverride; }
    void SetLabelOverride(const QString& value) { fLabelOverride = value; }
    TVideoHubIO* Record() const { return fport; } // the record it stands for (read-only use)
    TVideoHub* Hub() const { return fhub; }
    // The input record a write of Route with this input ID asks for (the last whose port ID
    // matches, in the input table's order); nullptr when none, or when this is no output port.
    TVideoHubIO* InputForRoute(const QString& route) const;

    // Same answer as the base (Route == aID), without building the route ID.
    bool HasRoute(const QString& aID) const override;

protected:
    // The ID of the input whose port number is the record's route, built with
    // the hub's current ID; "" when there is no record or no hub, or when the
    // hub has not reported a route for this output yet.
    QString fGetRoute() const override;
    // Output ports only: picks the input whose port ID equals route (the last
    // match met in the input table) and asks the hub for that route.
    void fSetRoute(const QString& route) override;
    QString fGetLabel() const override;
    void fSetLabel(const QString& alabel) override;
    TVideoPortKind fGetKind() const override;

private:
    TVideoHubIO* fport;
    TVideoHub* fhub;
    QString fLabelOverride;
};

// The port order: ordinal comparison of IDs (UTF-16 code units, the shorter
// first where one is a leading part of the other); -1, 0 or +1.
int ComparePortOrder(const TVideoPort& a, const TVideoPort& b);

// A list that keeps its order and owns its ports.
using TVideoPortList = std::vector<std::unique_ptr<TVideoPort>>;
