#pragma once
// quarvel-server's hubs: one hub session (THubSession: connection, model, requests, history, undo,
// protection) per configured hub, whatever the number of users, and what the API asks of them.
//
// IServerHubs is the seam between the HTTP side and the hubs. The changing calls (routes, labels,
// locks, salvo takes) send through the session's one sending path and answer once, through the
// callback, when every item has settled: confirmed (also when it was in force already), refused (the
// hub said NAK), not confirmed (no change in time), not sent (dropped before it reached the hub), or
// replaced (a newer request for the same port came first). The answer never waits longer than
// AnswerLimitMs after the send: what is still open then is answered "no answer yet". A hub whose link
// is down sends nothing and answers 503 at once (a queued request would be carried out at a time the
// caller no longer expects).
//
// Who asked: every item sent is noted with its requester ("alice (web)", "alice (api)"), so that the
// history rows and the events of the changes the hub confirms for it name that user. Notes go once
// they are used or after NoteLimitMs. Every item is also a line in the audit log (when one is given),
// with its outcome.
//
// Port numbers here are the operator's (from 1); the hub's are one less. Every level is served:
// routes, labels and locks carry their level.

#include "server/uServerConfig.h"
#include "server/uServerRequest.h"

#include "control/uWakeTimer.h"
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QStringList>

#include <QTimer>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QSettings;
class QTemporaryDir;
class TAuditLog;
class THubSession;
class TSalvoTake;
class THubBackups;
class TUndo;
class TVideoHub;
struct THubChange;
enum class TChangeOrigin : std::uint8_t;

// Who asks for a change: the user (or API token) name, whether it came with an API token, and the
// client's address.
struct TServerRequester {
    QString user;
    bool apiToken = false;
    QString peer;
    // "alice (web)" or "robot (api)".
    QString OriginText() const;
};

// The answer to a changing call: an HTTP status and its JSON body.
struct THubReply {
    int status = 200;
    QJsonObject body;
};
using THubDone = std::function<void(const THubReply&)>;

// The video level's port counts of a hub.
// The ports a changing request of one level may name, counted from 1: destinations ("outputs": the
// level's ports) and the sources they take ("inputs": video inputs for video, monitoring and
// processing; the serial ports for serial; any frame number for frame buffers).
struct THubPortCounts {
    int inputs = 0;
    int outputs = 0;
};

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
    // The video level's counts; nothing for an unknown name.
    virtual std::optional<THubPortCounts> PortCounts(const QString& name,
                                                     TPortLevel level = TPortLevel::plVideo) const = 0;
    // The protected ("on air") outputs among outputs whose route would change (output -> input, both
    // counted from 1), in ascending order.
    virtual QList<int> ProtectedAmong(const QString& name, const QList<TRouteBodyItem>& routes,
                                      TPortLevel level = TPortLevel::plVideo) const = 0;
    // The changing calls (hub known, body decoded and authorised by the caller). done is called once,
    // now or later, never after the hubs are gone.
    virtual void SendRoutes(const QString& name, const TServerRequester& who, const TRoutesBody& body,
                            THubDone done) = 0;
    virtual void SetLabels(const QString& name, const TServerRequester& who, const TLabelsBody& body,
                           THubDone done) = 0;
    virtual void SetLocks(const QString& name, const TServerRequester& who, const TLocksBody& body,
                          THubDone done) = 0;
    // The salvo files' names (without ".vhpref"), sorted; nothing for an unknown hub.
    virtual std::optional<QStringList> Salvos(const QString& name) const = 0;
    // The routes of a salvo as output -> input counted from 1; nothing when there is no such salvo,
    // and error says why when it exists but cannot be read.
    virtual std::optional<QList<TRouteBodyItem>> SalvoRoutes(const QString& name, const QString& salvo,
                                                             QString& error) const = 0;
    virtual void TakeSalvo(const QString& name, const TServerRequester& who, const QString& salvo,
                           bool confirmProtected, THubDone done) = 0;
    // Undo (redo true: redo) of the caller's own latest route change or salvo take on the hub: each
    // user has undo steps of their own, and what anybody else changed since is left as it is (named
    // under "left"). 409 when there is nothing to undo, when the step still waits for the hub, or
    // when it would switch a protected output and confirmProtected is false.
    virtual void UndoLast(const QString& name, const TServerRequester& who, bool redo, bool confirmProtected,
                          THubDone done) = 0;
    // The newest changes, newest first, at most limit; nothing for an unknown hub.
    virtual std::optional<QJsonArray> History(const QString& name, int limit) const = 0;
};

// One hub: its session, connected from Start until Stop, stepped when it has work: on the session's
// activity and at the earliest due time of what is pending (the session's deadlines, the callers'
// answer limits), at most every TickMs (BusyTickMs while a caller waits). Idle, it sleeps.
class TServerHub : public QObject {
    Q_OBJECT
public:
    static constexpr int TickMs = 10;
    static constexpr int BusyTickMs = 1;        // while a caller waits for the hub
    static constexpr int AnswerLimitMs = 14000; // the hub's answer and confirmation waits, and a margin
    static constexpr int NoteLimitMs = 30000;
    static constexpr int OperationLimit = 1000; // changing calls open at once

    // salvos: the folder of this hub's salvo files ("" for none). settings: where the session keeps
    // its marks (outlives the hub). audit may be null.
    TServerHub(const TServerHubConfig& config, const QString& salvos, QSettings& settings, TAuditLog* audit,
               std::function<void(const QString&)> log);
    ~TServerHub() override;

    QString Name() const { return fConfig.name; }
    void Start();
    void Stop();
    QJsonObject Summary() const;
    QJsonObject State() const;
    const TVideoHub& Hub() const;
    THubSession& Session() const { return *fSession; }
    THubPortCounts PortCounts(TPortLevel level) const;
    QList<int> ProtectedAmong(const QList<TRouteBodyItem>& routes, TPortLevel level) const;

    void SendRoutes(const TServerRequester& who, const TRoutesBody& body, THubDone done);
    void SetLabels(const TServerRequester& who, const TLabelsBody& body, THubDone done);
    void SetLocks(const TServerRequester& who, const TLocksBody& body, THubDone done);
    QStringList Salvos() const;
    std::optional<QList<TRouteBodyItem>> SalvoRoutes(const QString& salvo, QString& error) const;
    void TakeSalvo(const TServerRequester& who, const QString& salvo, bool confirmProtected, THubDone done);
    void UndoLast(const TServerRequester& who, bool redo, bool confirmProtected, THubDone done);
    QJsonArray History(int limit) const;

signals:
    // The change records of one batch, as JSON (control/uHubJson.h ChangeJson, with "origin" where
    // known), in the order applied.
    void Changes(const QString& hub, const QJsonArray& changes);

private:
    // One item of a changing call, followed until it settles.
    struct TItem {
        int kind = 0; // THubChangeKind
        TPortLevel level = TPortLevel::plVideo;
        QString port;    // the hub's port number
        QString value;   // what the hub will report: the input, the label, the lock letter
        quint64 tag = 0; // labels and locks: the block's tag
        QJsonObject json;
        QString what;    // for the audit log
        QString outcome; // "" while open
    };
    struct TOperation {
        TServerRequester who;
        QString kind; // "routes", "labels", "locks", "salvo"
        QList<TItem> items;
        THubDone done;
        QJsonArray left; // undo and redo: the outputs left as they are
        qint64 deadline = 0;
        std::unique_ptr<TSalvoTake> salvo;
    };
    struct TNote {
        int kind = 0;
        TPortLevel level = TPortLevel::plVideo;
        QString port;
        QString value;
        QString origin;
        qint64 until = 0;
    };

    void Tick();
    void TickOperations();
    bool Refused(THubDone& done);
    void Note(const TServerRequester& who, const TItem& item);
    void Open(std::unique_ptr<TOperation> operation);
    void Finish();
    void Classified(const QList<THubChange>& changes, const QList<TChangeOrigin>& origins);
    void RouteSettled(const TPortKey& output, const QString& input, int outcome);
    // The undo steps of one user (made at first use; as many as the users file has users).
    TUndo& UserUndo(const QString& user);
    static TItem RouteItem(TPortLevel level, int output, int input);
    void TrackForUser(const QString& user, const TPortRoutes& sent);
    void Answered(quint64 tag, bool acknowledged);
    void Dropped(const QList<quint64>& tags);
    QString PortText(bool input, const QString& port) const;

    TServerHubConfig fConfig;
    QString fSalvos;
    TAuditLog* fAudit;
    std::function<void(const QString&)> fLog;
    std::unique_ptr<THubSession> fSession;
    // After the session: released before what they listen to.
    std::unordered_map<QString, std::unique_ptr<TUndo>> fUndoByUser;
    // Automatic backups of the hub (a snapshot on each connection, then hourly while it changes).
    std::unique_ptr<THubBackups> fBackups;
    TWakeTimer fWake{TickMs};
    bool fRunning = false;
    std::list<std::unique_ptr<TOperation>> fOperations;
    QList<TNote> fNotes;
    QHash<quint64, QString> fHistoryOrigins; // history serial -> requester, for this server's changes
    quint64 fHistorySeen = 0;                // the history's total when the latest batch was looked at
};

class TServerHubs : public QObject, public IServerHubs {
    Q_OBJECT
public:
    TServerHubs(const TServerConfig& config, TAuditLog* audit, std::function<void(const QString&)> log);
    ~TServerHubs() override;

    void Start();
    void Stop();

    QStringList HubNames() const override;
    std::optional<QJsonObject> HubSummary(const QString& name) const override;
    std::optional<QJsonObject> HubState(const QString& name) const override;
    std::optional<THubPortCounts> PortCounts(const QString& name, TPortLevel level) const override;
    QList<int> ProtectedAmong(const QString& name, const QList<TRouteBodyItem>& routes,
                              TPortLevel level) const override;
    void SendRoutes(const QString& name, const TServerRequester& who, const TRoutesBody& body,
                    THubDone done) override;
    void SetLabels(const QString& name, const TServerRequester& who, const TLabelsBody& body,
                   THubDone done) override;
    void SetLocks(const QString& name, const TServerRequester& who, const TLocksBody& body,
                  THubDone done) override;
    std::optional<QStringList> Salvos(const QString& name) const override;
    std::optional<QList<TRouteBodyItem>> SalvoRoutes(const QString& name, const QString& salvo,
                                                     QString& error) const override;
    void TakeSalvo(const QString& name, const TServerRequester& who, const QString& salvo,
                   bool confirmProtected, THubDone done) override;
    void UndoLast(const QString& name, const TServerRequester& who, bool redo, bool confirmProtected,
                  THubDone done) override;
    std::optional<QJsonArray> History(const QString& name, int limit) const override;

signals:
    void Changes(const QString& hub, const QJsonArray& changes);

private:
    TServerHub* Find(const QString& name) const;

    std::unique_ptr<QTemporaryDir> fSettingsDir;
    std::unique_ptr<QSettings> fSettings;
    std::vector<std::unique_ptr<TServerHub>> fHubs; // sorted by name
};
