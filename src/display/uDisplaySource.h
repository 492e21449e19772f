#pragma once
// What the display engine reads of a hub, and the one adapter that reads it from the hub object.
//
// The engine asks a TDisplaySource for routes, labels, the hub's name and whether the hub's state is
// live, and listens to its change signals; it never touches the hub object itself. A source for a
// hub session (and monitoring outputs, by TPortKey) is another small subclass.

#include "hub/uPortKey.h"

#include <QObject>
#include <QString>

class TVideoHub;
struct THubChange;
using THubChanges = QList<THubChange>;

class TDisplaySource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // True when the hub is connected and has described itself: its routes and labels are its own now.
    virtual bool IsLive() const = 0;
    // The name the owner gave the hub ("Friendly name"), "" when it has none.
    virtual QString HubName() const = 0;
    // The hub's number of the input routed to output, "" when none or unknown.
    virtual QString Route(const TPortKey& output) const = 0;
    // The labels of a video input (hub's number) and of an output; "" when unknown.
    virtual QString InputLabel(const QString& input) const = 0;
    virtual QString OutputLabel(const TPortKey& output) const = 0;
    // Called at each of the engine's ticks for what the source cannot signal by itself.
    virtual void Poll() {}

signals:
    void RouteChanged(const TPortKey& output);
    void InputLabelChanged(const QString& input);
    void OutputLabelChanged(const TPortKey& output);
    // Anything may have changed (liveness, the hub's name, the device): the engine reads everything.
    void Reset();
};

// The source of a hub object: video and monitoring outputs (other levels read as routed to
// nothing). Live while connected and not awaiting the device block after a connect,
// and while the hub says its device is present. Liveness and the hub's name are polled; changes
// come from the hub's change records.
class TVideoHubDisplaySource : public TDisplaySource {
    Q_OBJECT
public:
    explicit TVideoHubDisplaySource(TVideoHub& hub, QObject* parent = nullptr);
    bool IsLive() const override;
    QString HubName() const override;
    QString Route(const TPortKey& output) const override;
    QString InputLabel(const QString& input) const override;
    QString OutputLabel(const TPortKey& output) const override;
    void Poll() override;

private:
    void Apply(const THubChanges& changes);
    TVideoHub& fHub;
    bool fLive = false;
};
