#pragma once
// quarvel-server's hubs: one connection per configured hub, whatever the number of users, and what
// the API asks of them.
//
// TServerHubs is the seam between the HTTP side and the hubs. Today each hub is the hub model
// (TVideoHub) with its polling tick; the hub session (one per hub: connection, model, requests,
// history, undo, protection) takes its place behind the same interface, and the changing endpoints
// (routes, labels, locks, salvos, history) are added to it then.

#include "server/uServerConfig.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TVideoHub;

// What the API reads of the hubs.
class IServerHubs {
public:
    virtual ~IServerHubs() = default;
    // The configured hubs' names, sorted.
    virtual QStringList HubNames() const = 0;
    // name, state (in words), connected, model, id, levels (each with its counts); nothing for an
    // unknown name.
    virtual std::optional<QJsonObject> HubSummary(const QString& name) const = 0;
    // The whole state, as quarvel-cli dump --json writes it; nothing for an unknown name.
    virtual std::optional<QJsonObject> HubState(const QString& name) const = 0;
};

// One hub: its model, connected from Start until Stop, stepped by a timer.
class TServerHub : public QObject {
    Q_OBJECT
public:
    static constexpr int TickMs = 10;

    TServerHub(const TServerHubConfig& config, std::function<void(const QString&)> log);
    ~TServerHub() override;

    QString Name() const { return fConfig.name; }
    void Start();
    void Stop();
    QJsonObject Summary() const;
    QJsonObject State() const;
    const TVideoHub& Hub() const { return *fHub; }

signals:
    // The change records of one step, as JSON (control/uHubJson.h ChangeJson), in the order applied.
    void Changes(const QString& hub, const QJsonArray& changes);

private:
    void Tick();

    TServerHubConfig fConfig;
    std::function<void(const QString&)> fLog;
    std::unique_ptr<TVideoHub> fHub;
    QTimer fTimer;
};

class TServerHubs : public QObject, public IServerHubs {
    Q_OBJECT
public:
    TServerHubs(const QList<TServerHubConfig>& hubs, std::function<void(const QString&)> log);
    ~TServerHubs() override;

    void Start();
    void Stop();

    QStringList HubNames() const override;
    std::optional<QJsonObject> HubSummary(const QString& name) const override;
    std::optional<QJsonObject> HubState(const QString& name) const override;

signals:
    void Changes(const QString& hub, const QJsonArray& changes);

private:
    const TServerHub* Find(const QString& name) const;

    std::vector<std::unique_ptr<TServerHub>> fHubs; // sorted by name
};
