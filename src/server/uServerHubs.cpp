/*
 * Runs one hub session per configured hub and turns web requests (routes, labels, locks, salvo
 * takes, undo and redo) into hub commands. Each request becomes an operation whose items wait for
 * an outcome word; route items learn theirs from the session's Settled signal, label and lock
 * items from classified changes, refusals, drops or polling of the session's open port requests,
 * salvo items from their TSalvoTake, and any item still open at its deadline. Once every item of
 * an operation has a word, Finish writes the audit lines and calls the operation's callback with
 * one JSON reply. Notes remember which requester sent a value, so that Classified can name them on
 * the published changes and in the history. TServerHubs holds the hubs sorted by name, shares one
 * run-only settings file among them, forwards their Changes and answers 404 for an unknown name.
 */
#include "server/uServerHubs.h"

#include "common/uQuarvelError.h"
#include "control/uHubBackups.h"
#include "control/uHubJson.h"
#include "control/uHubSession.h"
#include "control/uSalvos.h"
#include "hub/uHubStatusText.h"
#include "hub/uPortKey.h"
#include "hub/uVideoHubProtocol.h"
#include "server/uServerAudit.h"
#include "server/uServerUsers.h"
#include "transport/uHubAddress.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>

namespace {

// The device properties that count each level's ports.
struct TLevelCounts {
    TPortLevel level;
    const char* inputs; // nullptr: the level has no inputs of its own
    const char* outputs;
};
// Summary walks these rows in this order; frame buffers have no row, so they never appear among a
// summary's levels.
const TLevelCounts kLevelCounts[] = {
    {TPortLevel::plVideo, "Video inputs", "Video outputs"},
    {TPortLevel::plMonitoring, nullptr, "Video monitoring outputs"},
    {TPortLevel::plSerial, nullptr, "Serial ports"},
    {TPortLevel::plProcessing, nullptr, "Video processing units"},
};

// A count property as a number (the hub writes "Video inputs: 40"); nothing when absent or not one.
std::optional<int> CountOf(const TVideoHub& hub, const char* key) {
    // The device table's keys keep the hub's letter case; the counts are matched without it.
    for (auto it = hub.DeviceInfo().cbegin(); it != hub.DeviceInfo().cend(); ++it)
        if (it.key().compare(QLatin1String(key), Qt::CaseInsensitive) == 0) {
            // The key passed on is the hub's own spelling, found by the case-blind match; a value
            // that is negative or not a number does not end the search, so a later key differing
            // only in case can still supply the count.
            bool ok = false;
            const int count = HubDeviceValue(hub, it.key()).toInt(&ok);
            if (ok && count >= 0)
                return count;
        }
    // Reached when no key matches or no matching key holds a count of 0 or more.
    return std::nullopt;
}

// The hub's port number of an operator's number, and back.
QString HubPort(int number) {
    // Operator numbers start at 1 and hub ports at 0: operator output 3 is hub port "2".
    return QString::number(number - 1);
}
int OperatorNumber(const QString& port) {
    // Back again: "2" gives 3. Text that is not a number gives 0, which SalvoRoutes drops and
    // which RouteItem reads as unlink for serial ports.
    bool ok = false;
    const int n = port.toInt(&ok);
    return ok ? n + 1 : 0;
}

// A route's source as the hub writes it: the port counted from 0; for serial ports, 0 (no partner)
// unlinks.
QString HubSource(TPortLevel level, int input) {
    // Only the serial level turns input 0 into SerialNotLinked; for every other level the input
    // goes through HubPort like any other number.
    return level == TPortLevel::plSerial && input == 0 ? SerialNotLinked.toString() : HubPort(input);
}

// "output 3", "monitoring output 3", "serial port 3" for the audit log.
QString DestinationText(TPortLevel level, int number) {
    // For example, serial level and 3 give "serial port 3".
    return PortLevelPortWord(level) + u' ' + QString::number(number);
}

// Shared outcome words: Finish counts an item as confirmed by comparing its word with kConfirmed,
// so both mappings below must return these same strings.
const QString kConfirmed = QStringLiteral("confirmed");
const QString kRefused = QStringLiteral("refused");
const QString kNotConfirmed = QStringLiteral("not_confirmed");
const QString kNotSent = QStringLiteral("not_sent");
const QString kReplaced = QStringLiteral("replaced");
const QString kNoAnswerYet = QStringLiteral("no_answer_yet");

// A route dropped before it was sent is reported as not_sent; the trailing return covers a value
// outside the enum.
QString RouteOutcomeWord(TRouteOutcome outcome) {
    switch (outcome) {
    case TRouteOutcome::rroConfirmed:
        return kConfirmed;
    case TRouteOutcome::rroRefused:
        return kRefused;
    case TRouteOutcome::rroNotConfirmed:
        return kNotConfirmed;
    case TRouteOutcome::rroDropped:
        return kNotSent;
    case TRouteOutcome::rroReplaced:
        return kReplaced;
    }
    return kNotConfirmed;
}

// Already in force counts as confirmed, so a salvo's "confirmed" total includes crosspoints that
// needed no command.
QString SalvoOutcomeWord(TSalvoOutcome outcome) {
    switch (outcome) {
    case TSalvoOutcome::soPending:
        return kNoAnswerYet;
    case TSalvoOutcome::soConfirmed:
    case TSalvoOutcome::soAlreadyInForce:
        return kConfirmed;
    case TSalvoOutcome::soRefused:
        return kRefused;
    case TSalvoOutcome::soNotConfirmed:
        return kNotConfirmed;
    case TSalvoOutcome::soNotSent:
        return kNotSent;
    case TSalvoOutcome::soReplaced:
        return kReplaced;
    case TSalvoOutcome::soSkippedLocked:
        return QStringLiteral("skipped_locked");
    case TSalvoOutcome::soUnknownPort:
        return QStringLiteral("unknown_port");
    }
    return kNotConfirmed;
}

// The error used whenever the session is not connected: status 503, and the request is refused
// before anything is queued.
THubReply LinkDown(const QString& hub) {
    return {
        503,
        {{QStringLiteral("error"), QStringLiteral("The link to hub %1 is down: nothing was sent").arg(hub)}}};
}

} // namespace

// The requester's name with its channel, e.g. a user "ops" through an API token gives "ops (api)";
// this text goes into notes, change origins and audit lines.
QString TServerRequester::OriginText() const {
    return user + (apiToken ? QStringLiteral(" (api)") : QStringLiteral(" (web)"));
}

TServerHub::TServerHub(const TServerHubConfig& config, const QString& salvos, QSettings& settings,
                       TAuditLog* audit, std::function<void(const QString&)> log)
    : fConfig(config), fSalvos(salvos), fAudit(audit), fLog(std::move(log)),
      fSession(std::make_unique<THubSession>(settings)) {
    // Named before the backups are built over this session.
    fSession->SetName(config.name);
    // Backup failures reach the server log prefixed with the hub's name, like the session's
    // notices below.
    fBackups = std::make_unique<THubBackups>(*fSession, DefaultBackupsRoot());
    connect(fBackups.get(), &THubBackups::BackupFailed, this,
            [this](const QString& text) { fLog(QStringLiteral("Hub %1: %2").arg(fConfig.name, text)); });
    // The address and port are set here; nothing connects until Start.
    TVideoHub& hub = fSession->Hub();
    hub.SetAddr(config.address);
    hub.SetPort(config.port);
    // The configured marks hold for whichever hub answers there (the session loads a hub's own marks
    // when it describes itself: they are put back each time).
    TProtectedOutputs& marks = fSession->Protected();
    // Rebuilds the protected marks from the configuration: the wanted hub ports come from the
    // configured ranges (capped at PortCountLimit), any mark that is not a wanted video output is
    // cleared, and each wanted port not yet marked is set. For example, a range 1 to 3 wants hub
    // ports "0", "1" and "2".
    const auto applyMarks = [this, &marks] {
        QStringList wanted;
        for (const auto& range : fConfig.protectedOutputs)
            for (int n = range.first; n <= range.second && n <= TVideoHub::PortCountLimit; ++n)
                wanted.append(HubPort(n));
        for (const TPortKey& output : marks.Protected())
            if (output.level != TPortLevel::plVideo || !wanted.contains(output.number))
                marks.SetProtected(output, false);
        for (const QString& output : wanted)
            if (!marks.IsProtected(output))
                marks.SetProtected(output, true);
    };
    applyMarks();
    // Rerun whenever the marks change, so marks the session loads for a hub are replaced by the
    // configured ones.
    connect(&marks, &TProtectedOutputs::ProtectedChanged, this, applyMarks);
    // Connected after the session's own listeners: the history has recorded a batch when it comes.
    connect(&fSession->Classifier(), &TChangeOrigins::Classified, this, &TServerHub::Classified);
    // The outcome goes on as an int and is turned back into a word in RouteSettled.
    connect(&fSession->Requests(), &TRouteRequests::Settled, this,
            [this](const TPortKey& output, const QString& input, TRouteOutcome outcome) {
                RouteSettled(output, input, int(outcome));
            });
    // Only negative answers are used (see Answered); positive ones are confirmed by the changes
    // the hub reports.
    connect(&hub, &TVideoHub::CommandAnswered, this, &TServerHub::Answered);
    connect(&hub, &TVideoHub::CommandsDropped, this,
            [this](int, THubDropReason, const QList<quint64>& tags) { Dropped(tags); });
    connect(fSession.get(), &THubSession::Notice, this,
            [this](const QString& text) { fLog(QStringLiteral("Hub %1: %2").arg(fConfig.name, text)); });
    // The wake timer is the only thing that calls Tick.
    connect(&fWake, &TWakeTimer::Due, this, &TServerHub::Tick);
    // Hub activity wakes the timer only while running, so a stopped hub is not stepped.
    connect(fSession.get(), &THubSession::Activity, this, [this] {
        if (fRunning)
            fWake.Wake();
    });
}

// Every item still open gets no_answer_yet first, so Finish answers each waiting caller instead of
// dropping its callback.
TServerHub::~TServerHub() {
    // Callers still waiting are answered before the session goes.
    for (auto& operation : fOperations)
        for (TItem& item : operation->items)
            if (item.outcome.isEmpty())
                item.outcome = kNoAnswerYet;
    Finish();
    // The session's signals are cut from this object so that none arrives while the members are
    // being destroyed.
    fSession->disconnect(this);
}

const TVideoHub& TServerHub::Hub() const {
    return fSession->Hub();
}

void TServerHub::Start() {
    // Set before connecting so that the Activity signal can already wake the timer.
    fRunning = true;
    fSession->Hub().Connect();
    // Wakes once so the first Tick runs and schedules the next.
    fWake.Wake();
}

void TServerHub::Stop() {
    // Cleared first: Tick and the Activity handler both stop scheduling wakes once this is false.
    fRunning = false;
    fWake.Stop();
    fSession->Hub().Disconnect();
}

void TServerHub::Tick() {
    try {
        // A block the session could not read is logged and skipped; the rest of the tick still
        // runs.
        fSession->Maintain();
    } catch (const EQuarvelError& e) {
        fLog(QStringLiteral("Hub %1 sent a block that was skipped: %2").arg(fConfig.name, e.Message()));
    }
    TickOperations();
    fBackups->Tick();
    // The faster gap that Open sets while callers wait is dropped once no operation is left.
    if (fOperations.empty())
        fWake.SetMinGapMs(TickMs);
    // A stopped hub runs this one tick but schedules no next one.
    if (!fRunning)
        return;
    // The next wake is the earliest of the session's due time, the backups' due time and each
    // waiting operation's time left to its deadline (0 when past). For example, a deadline 1200 ms
    // away beats a session due in 5000 ms.
    qint64 due = EarlierDue(fSession->NextDueMs(), fBackups->NextDueMs());
    const qint64 now = SteadyClock()();
    for (const auto& operation : fOperations)
        due = EarlierDue(due, std::max<qint64>(0, operation->deadline - now));
    fWake.WakeIn(due);
}

void TServerHub::TickOperations() {
    // Nothing waits and nothing is remembered: no work.
    if (fOperations.empty() && fNotes.isEmpty())
        return;
    const qint64 now = SteadyClock()();
    // Notes not confirmed by a change within NoteLimitMs are forgotten.
    fNotes.removeIf([now](const TNote& note) { return note.until <= now; });
    // Labels and locks: the session follows each until the hub has answered; one it no longer
    // follows and that nothing here settled was not confirmed.
    const QList<TPortRequest>& open = fSession->PortRequests();
    // Only labels and locks are followed through the session's open port requests; routes and
    // salvos get their words elsewhere.
    for (auto& operation : fOperations) {
        if (operation->kind != QLatin1String("labels") && operation->kind != QLatin1String("locks"))
            continue;
        for (TItem& item : operation->items) {
            // Settled items are skipped; items never sent already hold not_sent, so only items
            // with a real tag reach the match below.
            if (!item.outcome.isEmpty())
                continue;
            // Still followed means the same kind, level, port and tag are among the session's open
            // requests: the hub has not answered yet.
            const bool followed = std::any_of(open.cbegin(), open.cend(), [&](const TPortRequest& r) {
                return int(r.kind) == item.kind && r.level == item.level && r.port == item.port &&
                       r.tag == item.tag;
            });
            if (!followed) {
                // A request for the same port with another tag took this one's place, so the item
                // is replaced; with none at all the hub answered without the change, so it is not
                // confirmed.
                const bool newer = std::any_of(open.cbegin(), open.cend(), [&](const TPortRequest& r) {
                    return int(r.kind) == item.kind && r.level == item.level && r.port == item.port;
                });
                item.outcome = newer ? kReplaced : kNotConfirmed;
            }
        }
    }
    // Past the deadline, whatever is still open is answered as no_answer_yet.
    for (auto& operation : fOperations)
        if (now >= operation->deadline)
            for (TItem& item : operation->items)
                if (item.outcome.isEmpty())
                    item.outcome = kNoAnswerYet;
    Finish();
}

// Answers (and forgets) every operation whose items have all settled.
void TServerHub::Finish() {
    // The iterator is advanced by hand because finished operations are erased during the walk.
    for (auto it = fOperations.begin(); it != fOperations.end();) {
        TOperation& operation = **it;
        // Salvo items follow the take's results by position (TakeSalvo builds them in the results'
        // order); a word is taken only for items still open and results no longer pending.
        if (operation.salvo) {
            const QList<TSalvoCrosspoint> results = operation.salvo->Results();
            for (qsizetype i = 0; i < results.size() && i < operation.items.size(); ++i)
                if (operation.items[i].outcome.isEmpty() && results[i].outcome != TSalvoOutcome::soPending)
                    operation.items[i].outcome = SalvoOutcomeWord(results[i].outcome);
        }
        // An operation is kept while any of its items has no outcome word yet.
        const bool open = std::any_of(operation.items.cbegin(), operation.items.cend(),
                                      [](const TItem& item) { return item.outcome.isEmpty(); });
        if (open) {
            ++it;
            continue;
        }
        QJsonArray list;
        int confirmed = 0;
        // Each item gets its outcome in its JSON, counts toward "confirmed" when confirmed, and
        // writes one audit line.
        for (TItem& item : operation.items) {
            item.json.insert(QStringLiteral("outcome"), item.outcome);
            list.append(item.json);
            confirmed += item.outcome == kConfirmed ? 1 : 0;
            if (fAudit)
                fAudit->Write(operation.who.OriginText(), operation.who.peer, fConfig.name, item.what,
                              item.outcome);
        }
        // The reply's list is named after the kind ("routes", "labels", "locks"), except that a
        // salvo's is "crosspoints"; e.g. {"hub": NAME, "routes": [...], "confirmed": 2, "total":
        // 3}.
        const QString key =
            operation.kind == QLatin1String("salvo") ? QStringLiteral("crosspoints") : operation.kind;
        THubReply reply{200,
                        {{QStringLiteral("hub"), fConfig.name},
                         {key, list},
                         {QStringLiteral("confirmed"), confirmed},
                         {QStringLiteral("total"), int(operation.items.size())}}};
        // Only undo and redo fill "left".
        if (!operation.left.isEmpty())
            reply.body.insert(QStringLiteral("left"), operation.left);
        // The callback is moved out before the erase, since erasing destroys the operation that
        // holds it; it is called last.
        const THubDone done = std::move(operation.done);
        it = fOperations.erase(it);
        done(reply);
    }
}

// True when the caller has been answered already: 503 when the link is down, checked first, or
// when OperationLimit operations already wait. The caller must then return without queuing
// anything.
bool TServerHub::Refused(THubDone& done) {
    if (!fSession->IsConnected()) {
        done(LinkDown(fConfig.name));
        return true;
    }
    if (int(fOperations.size()) >= OperationLimit) {
        done({503,
              {{QStringLiteral("error"), QStringLiteral("Too many requests are waiting for hub %1; "
                                                        "try again shortly")
                                             .arg(fConfig.name)}}});
        return true;
    }
    return false;
}

// Remembers who sent this value to this port until NoteLimitMs from now; Classified uses the first
// matching note to name the change's origin and then removes it.
void TServerHub::Note(const TServerRequester& who, const TItem& item) {
    fNotes.append(
        {item.kind, item.level, item.port, item.value, who.OriginText(), SteadyClock()() + NoteLimitMs});
}

void TServerHub::Open(std::unique_ptr<TOperation> operation) {
    // Every operation gets AnswerLimitMs from now; TickOperations answers what is still open after
    // that.
    operation->deadline = SteadyClock()() + AnswerLimitMs;
    fOperations.push_back(std::move(operation));
    Finish(); // everything may have settled already (in force, refused at once)
    if (!fOperations.empty() && fRunning) {
        // Somebody waits for the hub: it is stepped sooner until every answer is out, and at once,
        // so that the block leaves now rather than at the next tick.
        fWake.SetMinGapMs(BusyTickMs);
        fWake.WakeIn(0);
    }
}

// For example, an input at hub port "4" reads "input 5".
QString TServerHub::PortText(bool input, const QString& port) const {
    return QStringLiteral("%1 %2")
        .arg(input ? QStringLiteral("input") : QStringLiteral("output"))
        .arg(OperatorNumber(port));
}

// Pairs of source and destination counts per level: monitoring and processing outputs take the
// video inputs as sources, serial ports are counted the same on both sides, and frame buffers
// allow sources up to PortCountLimit.
THubPortCounts TServerHub::PortCounts(TPortLevel level) const {
    const int inputs = int(Hub().Inputs().size());
    switch (level) {
    case TPortLevel::plVideo:
        return {inputs, int(Hub().Outputs().size())};
    case TPortLevel::plMonitoring:
    case TPortLevel::plProcessing:
        return {inputs, Hub().Levels().Count(level)};
    case TPortLevel::plSerial:
        return {Hub().Levels().Count(level), Hub().Levels().Count(level)};
    case TPortLevel::plFrameBuffer:
        return {TVideoHub::PortCountLimit, Hub().Levels().Count(level)};
    }
    // A level outside the switch gets an empty count.
    return {};
}

// Translates the requested routes to hub ports and sources, asks the protected marks which of them
// need confirmation, and returns those outputs as sorted operator numbers. For example, a video
// route to output 5 whose hub port "4" is marked gives [5].
QList<int> TServerHub::ProtectedAmong(const QList<TRouteBodyItem>& routes, TPortLevel level) const {
    TPortRoutes asked;
    for (const TRouteBodyItem& route : routes)
        asked.insert({level, HubPort(route.output)}, HubSource(level, route.input));
    QList<int> result;
    for (const TPortKey& output : fSession->Protected().NeedConfirmation(asked))
        result.append(OperatorNumber(output.number));
    std::sort(result.begin(), result.end());
    return result;
}

namespace {

// The session's consent, answered from the request.
class TRequestConsent : public IProtectedConsent {
public:
    // Every question of the session gets the same answer: the request's confirm_protected flag.
    explicit TRequestConsent(bool confirmed) : fConfirmed(confirmed) {}
    bool ConfirmProtected(const QString&) override { return fConfirmed; }

private:
    bool fConfirmed;
};

} // namespace

// Sends the requested routes, marks at once those not sent, and waits for the rest through
// RouteSettled before Finish answers.
void TServerHub::SendRoutes(const TServerRequester& who, const TRoutesBody& body, THubDone done) {
    if (Refused(done))
        return;
    auto operation = std::make_unique<TOperation>();
    operation->who = who;
    operation->kind = QStringLiteral("routes");
    operation->done = std::move(done);
    TVideoHubRoutes asked;
    const TPortLevel level = body.level;
    for (const TRouteBodyItem& route : body.routes) {
        // Keyed by hub port, so a later item for the same output replaces an earlier one in what
        // is sent, while both stay in the reply.
        const TItem item = RouteItem(level, route.output, route.input);
        operation->items.append(item);
        asked.insert(item.port, item.value);
    }
    // The consent lives on this stack frame; it is cleared on both paths below before returning,
    // so the session never keeps a pointer to it.
    TRequestConsent consent(body.confirmProtected);
    fSession->SetConsent(&consent);
    TVideoHubRoutes sent;
    try {
        // The session returns what it actually sent; outputs it held back are missing from sent.
        sent = fSession->SendRoutes(level, asked);
        TPortRoutes keyed;
        for (auto it = sent.cbegin(); it != sent.cend(); ++it)
            keyed.insert({level, it.key()}, it.value());
        // Only what was sent goes into the user's undo steps.
        TrackForUser(who.user, keyed);
    } catch (const EQuarvelError& e) {
        fSession->SetConsent(nullptr);
        operation->done({503, {{QStringLiteral("error"), e.Message()}}});
        return;
    }
    fSession->SetConsent(nullptr);
    for (TItem& item : operation->items) {
        // Sent items wait for the hub; the note lets Classified name this requester as the
        // change's origin.
        if (sent.contains(item.port)) {
            Note(who, item);
            continue;
        }
        // Not sent: in force already, or declined as on air.
        const TVideoHub::TPortState output = Hub().PortState({level, item.port});
        item.outcome = output.found && output.route == item.value ? kConfirmed : kNotSent;
    }
    Open(std::move(operation));
}

// A route item of a changing request: what the hub will report, the JSON of the answer and the
// audit log's words. Operator numbers; for serial ports, input 0 unlinks.
TServerHub::TItem TServerHub::RouteItem(TPortLevel level, int output, int input) {
    // For example, video output 3 from input 7 gives port "2", value "6", JSON {"output": 3,
    // "input": 7} and "route output 3 to input 7"; serial output 2 with input 0 gives
    // SerialNotLinked, a null input and "unlink serial port 2".
    TItem item;
    item.kind = int(THubChangeKind::hckRoute);
    item.level = level;
    item.port = HubPort(output);
    item.value = HubSource(level, input);
    const bool unlink = level == TPortLevel::plSerial && input == 0;
    item.json = {{QStringLiteral("output"), output},
                 {QStringLiteral("input"), unlink ? QJsonValue() : QJsonValue(input)}};
    // Video is the default level, so only other levels name theirs in the JSON.
    if (level != TPortLevel::plVideo)
        item.json.insert(QStringLiteral("level"), PortLevelWord(level));
    item.what = unlink ? QStringLiteral("unlink %1").arg(DestinationText(level, output))
                       : QStringLiteral("route %1 to %2 %3")
                             .arg(DestinationText(level, output),
                                  level == TPortLevel::plSerial        ? QStringLiteral("serial port")
                                  : level == TPortLevel::plFrameBuffer ? QStringLiteral("number")
                                                                       : QStringLiteral("input"))
                             .arg(input);
    return item;
}

// One undo history per user name, built on first use over this hub's session; the same user
// through the web and through an API token shares it, since only the name is the key.
TUndo& TServerHub::UserUndo(const QString& user) {
    std::unique_ptr<TUndo>& undo = fUndoByUser[user];
    if (!undo)
        undo = std::make_unique<TUndo>(fSession->Hub(), fSession->Requests(), fSession->Classifier());
    return *undo;
}

void TServerHub::TrackForUser(const QString& user, const TPortRoutes& sent) {
    // An empty send creates no undo history for the user.
    if (!sent.isEmpty())
        UserUndo(user).Track(sent);
}

void TServerHub::UndoLast(const TServerRequester& who, bool redo, bool confirmProtected, THubDone done) {
    if (Refused(done))
        return;
    const QString action = redo ? QStringLiteral("Redo") : QStringLiteral("Undo");
    TUndo& undo = UserUndo(who.user);
    // The step that would be applied is the back of the chosen list.
    const std::deque<TUndoStep>& steps = redo ? undo.RedoSteps() : undo.UndoSteps();
    if (steps.empty()) {
        done({409,
              {{QStringLiteral("error"),
                QStringLiteral("Nothing to %1: %2 has no route change on hub %3 to %1")
                    .arg(action.toLower(), who.user, fConfig.name)}}});
        return;
    }
    // What the step would send: its confirmed routes nobody changed since.
    TPortRoutes wouldSend;
    // Only confirmed routes not changed by anyone since, and with a route to restore, would be
    // sent; the protection check is made on exactly these.
    for (const TUndoRoute& r : steps.back().routes)
        if (r.confirmed && !r.changedSince && !r.before.isEmpty())
            wouldSend.insert(r.output, r.before);
    // Outputs on air refuse the whole undo or redo with 409 unless the request confirmed them;
    // nothing is sent in that case.
    if (const QList<TPortKey> onAir = fSession->Protected().NeedConfirmation(wouldSend);
        !onAir.isEmpty() && !confirmProtected) {
        done({409,
              {{QStringLiteral("error"),
                QStringLiteral("%1 would switch outputs on air (%2): send \"confirm_protected\": true")
                    .arg(action, TProtectedOutputs::ConfirmationText(onAir, Hub()))}}});
        return;
    }
    TUndoResult result;
    try {
        // Undo and Redo are only reached after both checks above have passed.
        result = redo ? undo.Redo() : undo.Undo();
    } catch (const EQuarvelError& e) {
        done({503, {{QStringLiteral("error"), e.Message()}}});
        return;
    }
    // A step that cannot run yet is answered with 409 and the undo history's own text.
    if (result.waiting) {
        done({409, {{QStringLiteral("error"), TUndo::ResultText(action, result, Hub())}}});
        return;
    }
    auto operation = std::make_unique<TOperation>();
    operation->who = who;
    operation->kind = QStringLiteral("routes");
    operation->done = std::move(done);
    // One item per route sent, in key order; a serial output set back to unlinked becomes input 0,
    // which RouteItem writes as an unlink.
    for (const TPortKey& output : SortedKeys(result.sent)) {
        const QString source = result.sent.value(output);
        TItem item = RouteItem(output.level, OperatorNumber(output.number),
                               source == SerialNotLinked ? 0 : OperatorNumber(source));
        // The audit line is prefixed with the action, e.g. "undo: route output 3 to input 7".
        item.what = action.toLower() + QStringLiteral(": ") + item.what;
        Note(who, item);
        operation->items.append(item);
    }
    // The outputs in result.left go into the reply's "left" list as operator numbers, with a level
    // for those not at the video level.
    for (const TPortKey& output : result.left) {
        QJsonObject left{{QStringLiteral("output"), OperatorNumber(output.number)}};
        if (output.level != TPortLevel::plVideo)
            left.insert(QStringLiteral("level"), PortLevelWord(output.level));
        operation->left.append(left);
    }
    Open(std::move(operation));
}

void TServerHub::RouteSettled(const TPortKey& output, const QString& input, int outcome) {
    // Every open route item with the same level, port and source gets the outcome, whichever
    // operation holds it; salvo items are skipped and take their words from their take in Finish.
    const QString word = RouteOutcomeWord(TRouteOutcome(outcome));
    for (auto& operation : fOperations) {
        if (operation->kind != QLatin1String("routes"))
            continue;
        for (TItem& item : operation->items)
            if (item.outcome.isEmpty() && item.level == output.level && item.port == output.number &&
                item.value == input)
                item.outcome = word; // every caller that asked for that crosspoint meanwhile
    }
}

// Video labels are sent as at most two blocks (one for inputs, one for outputs); labels of other
// levels go one block per port. Each item not already in force waits for its change or its block's
// answer.
void TServerHub::SetLabels(const TServerRequester& who, const TLabelsBody& body, THubDone done) {
    if (Refused(done))
        return;
    auto operation = std::make_unique<TOperation>();
    operation->who = who;
    operation->kind = QStringLiteral("labels");
    operation->done = std::move(done);
    QHash<QString, QString> inputs, outputs;
    const TPortLevel level = body.level;
    for (const TLabelBodyItem& label : body.labels) {
        TItem item;
        item.kind = int(label.input ? THubChangeKind::hckInputLabel : THubChangeKind::hckOutputLabel);
        item.level = level;
        item.port = HubPort(label.number);
        item.value = label.label;
        item.json = {
            {QStringLiteral("kind"), label.input ? QStringLiteral("input") : QStringLiteral("output")},
            {QStringLiteral("number"), label.number},
            {QStringLiteral("label"), label.label}};
        if (level != TPortLevel::plVideo) {
            // Ports of other levels are renamed one block each (the decoder allows outputs only).
            item.json.insert(QStringLiteral("level"), PortLevelWord(level));
            item.what =
                QStringLiteral("label %1 \"%2\"").arg(DestinationText(level, label.number), label.label);
            // A label already in force is confirmed without sending anything.
            const THubLevelPort* port = Hub().Levels().Port({level, item.port});
            if (port && port->label == label.label) {
                item.outcome = kConfirmed;
            } else {
                // Tag 0 means the session did not send the block, so the item is not_sent at once.
                item.tag = fSession->SetLabel({level, item.port}, label.label);
                if (item.tag == 0)
                    item.outcome = kNotSent;
                else
                    Note(who, item);
            }
            operation->items.append(item);
            continue;
        }
        item.what = QStringLiteral("label %1 \"%2\"").arg(PortText(label.input, item.port), label.label);
        // Video ports are looked up by hub port in the input or output table, and their xlabel is
        // compared.
        const TVideoHubIO* port = (label.input ? Hub().Inputs() : Hub().Outputs()).value(item.port);
        if (port && port->xlabel == label.label)
            item.outcome = kConfirmed; // in force already: nothing to send
        else
            (label.input ? inputs : outputs).insert(item.port, label.label);
        operation->items.append(item);
    }
    // The two batched blocks are sent after the loop, so each collected label shares one block.
    const quint64 inputTag = fSession->SetLabels(TVideoHubIOKind::vhkInput, inputs);
    const quint64 outputTag = fSession->SetLabels(TVideoHubIOKind::vhkOutput, outputs);
    for (TItem& item : operation->items) {
        if (!item.outcome.isEmpty() || item.level != TPortLevel::plVideo)
            continue;
        // Every input item shares one tag and every output item another, so a refusal of a block
        // marks all its items refused.
        item.tag = item.kind == int(THubChangeKind::hckInputLabel) ? inputTag : outputTag;
        if (item.tag == 0)
            item.outcome = kNotSent;
        else
            Note(who, item);
    }
    Open(std::move(operation));
}

// Sends each lock change not already in force and waits for the hub to report the new lock state.
void TServerHub::SetLocks(const TServerRequester& who, const TLocksBody& body, THubDone done) {
    if (Refused(done))
        return;
    auto operation = std::make_unique<TOperation>();
    operation->who = who;
    operation->kind = QStringLiteral("locks");
    operation->done = std::move(done);
    const TPortLevel level = body.level;
    for (const TLockBodyItem& lock : body.locks) {
        TItem item;
        item.kind = int(THubChangeKind::hckLock);
        item.level = level;
        item.port = HubPort(lock.output);
        const bool locking = lock.operation == TLockBodyOperation::lboLock;
        // The value Classified compares with the change's after value: "O" for lock, and "U" for
        // both unlock and force unlock.
        item.value = locking ? QStringLiteral("O") : QStringLiteral("U");
        const QString word = locking ? QStringLiteral("lock")
                             : lock.operation == TLockBodyOperation::lboUnlock
                                 ? QStringLiteral("unlock")
                                 : QStringLiteral("force_unlock");
        item.json = {{QStringLiteral("output"), lock.output}, {QStringLiteral("operation"), word}};
        if (level != TPortLevel::plVideo)
            item.json.insert(QStringLiteral("level"), PortLevelWord(level));
        item.what = QStringLiteral("%1 %2").arg(word, DestinationText(level, lock.output));
        const TVideoHub::TPortState output = Hub().PortState({level, item.port});
        // Any lock operation whose state already holds, including a force unlock of an unlocked
        // output, is confirmed with nothing sent.
        const TVideoHubIOLock wanted = locking ? TVideoHubIOLock::vhlOwned : TVideoHubIOLock::vhlUnlocked;
        if (output.found && output.lock == wanted) {
            item.outcome = kConfirmed; // in force already
        } else {
            const TVideoHubIOLockOperation op = locking ? TVideoHubIOLockOperation::vhloLock
                                                : lock.operation == TLockBodyOperation::lboUnlock
                                                    ? TVideoHubIOLockOperation::vhloUnlock
                                                    : TVideoHubIOLockOperation::vhloForceUnlock;
            item.tag = fSession->SetLock(TPortKey(level, item.port), op);
            if (item.tag == 0)
                item.outcome = kNotSent;
            else
                Note(who, item);
        }
        operation->items.append(item);
    }
    Open(std::move(operation));
}

// Acknowledged answers change nothing here; a negative answer marks every open item sent under
// that tag, in any operation, as refused.
void TServerHub::Answered(quint64 tag, bool acknowledged) {
    if (acknowledged)
        return;
    for (auto& operation : fOperations)
        for (TItem& item : operation->items)
            if (item.outcome.isEmpty() && item.tag == tag)
                item.outcome = kRefused;
}

// Items with tag 0 were never sent, so they are never matched here.
void TServerHub::Dropped(const QList<quint64>& tags) {
    for (auto& operation : fOperations)
        for (TItem& item : operation->items)
            if (item.outcome.isEmpty() && item.tag != 0 && tags.contains(item.tag))
                item.outcome = kNotSent;
}

// Names the origin of each change in a batch, confirms waiting labels and locks, records origins
// for the history rows the batch added, publishes the batch and answers finished operations.
void TServerHub::Classified(const QList<THubChange>& changes, const QList<TChangeOrigin>& origins) {
    // Who made each change: a note of this server's that the change confirms.
    QStringList by(changes.size());
    for (qsizetype i = 0; i < changes.size(); ++i) {
        const THubChange& change = changes[i];
        const bool route = change.kind == THubChangeKind::hckRoute;
        // Changes read as the hub's own state are never attributed; routes are attributed only
        // when classified as this panel's.
        if (origins[i] == TChangeOrigin::coHubState || (route && origins[i] != TChangeOrigin::coThisPanel))
            continue;
        // The first matching note is taken and removed, so two requesters sending the same value
        // are named one change each, oldest note first.
        for (qsizetype k = 0; k < fNotes.size(); ++k)
            if (fNotes[k].kind == int(change.kind) && fNotes[k].level == change.level &&
                fNotes[k].port == change.key && fNotes[k].value == change.after) {
                by[i] = fNotes[k].origin;
                fNotes.removeAt(k);
                break;
            }
        // Labels and locks confirm their items here; routes through TRouteRequests::Settled.
        if (route)
            continue;
        // Every open label or lock item asking for this value on this port is confirmed, whichever
        // requester sent it.
        for (auto& operation : fOperations)
            for (TItem& item : operation->items)
                if (item.outcome.isEmpty() && item.kind == int(change.kind) && item.level == change.level &&
                    item.port == change.key && item.value == change.after)
                    item.outcome = kConfirmed;
    }
    // The history rows this batch added, oldest first, match the batch's changes in order.
    const THistory& history = fSession->History();
    // Serials run from the one after fHistorySeen up to total, but only those the history still
    // holds. For example, with 10 seen, total 13 and 500 held, rows 11, 12 and 13 are visited;
    // with only 2 held, rows 12 and 13.
    const quint64 total = history.Total();
    qsizetype next = 0;
    for (quint64 serial = fHistorySeen + 1; serial <= total && serial + history.Count() > total; ++serial) {
        const THistoryEntry* entry = history.Find(serial);
        if (!entry)
            continue;
        // The search starts after the last matched change, so each change matches at most one row
        // and the order is kept.
        for (qsizetype i = next; i < changes.size(); ++i)
            if (changes[i].kind == entry->kind && changes[i].key == entry->port) {
                next = i + 1;
                // Only rows the history marks as this panel's keep a requester's origin.
                if (!by[i].isEmpty() && entry->origin == THistoryOrigin::hoThisPanel)
                    fHistoryOrigins.insert(serial, by[i]);
                break;
            }
    }
    fHistorySeen = total;
    // Pruned only once the map is more than a quarter over THistory::Limit, then down to the rows
    // the history still holds (serials from oldest on).
    if (fHistoryOrigins.size() > THistory::Limit + THistory::Limit / 4) {
        // The rows that dropped off the history go (in bulk, so that this stays rare).
        const quint64 oldest = total - quint64(history.Count()) + 1;
        fHistoryOrigins.removeIf([oldest](const auto& it) { return it.key() < oldest; });
    }

    // One timestamp for the whole batch.
    const QDateTime now = QDateTime::currentDateTime();
    QJsonArray records;
    for (qsizetype i = 0; i < changes.size(); ++i) {
        QJsonObject record = ChangeJson(changes[i], Hub(), now);
        // Origin is the requester's text when a note matched, "elsewhere" for changes from another
        // source, and absent otherwise.
        if (!by[i].isEmpty())
            record.insert(QStringLiteral("origin"), by[i]);
        else if (origins[i] == TChangeOrigin::coElsewhere)
            record.insert(QStringLiteral("origin"), QStringLiteral("elsewhere"));
        records.append(record);
    }
    // An empty batch is not published.
    if (!records.isEmpty())
        emit Changes(fConfig.name, records);
    // The confirmations above may have completed operations; they are answered now.
    Finish();
}

QStringList TServerHub::Salvos() const {
    // No salvo folder configured: no salvos.
    if (fSalvos.isEmpty())
        return {};
    QStringList names;
    for (const QString& file : TSalvoFolder(fSalvos).List())
        names.append(TSalvoFolder::DisplayName(file));
    return names;
}

// nullopt means there is no such salvo (no folder, a name IsSalvoName rejects, or no file); an
// empty list with error set means the file exists but failed to load. TakeSalvo answers 404 and
// 422 on this difference.
std::optional<QList<TRouteBodyItem>> TServerHub::SalvoRoutes(const QString& salvo, QString& error) const {
    if (fSalvos.isEmpty() || !IsSalvoName(salvo))
        return std::nullopt;
    const TSalvoFolder folder(fSalvos);
    const QString file = salvo + QStringLiteral(".vhpref");
    const QFileInfo info(folder.PathOf(file));
    if (!info.isFile())
        return std::nullopt;
    QList<TRouteBodyItem> routes;
    try {
        const TVideoHubRoutes loaded = folder.Load(file);
        for (auto it = loaded.cbegin(); it != loaded.cend(); ++it) {
            // Keys or values that are not numbers give 0 and are dropped, as is anything with no
            // port.
            const int output = OperatorNumber(it.key());
            const int input = OperatorNumber(it.value());
            if (output > 0 && input > 0)
                routes.append({output, input});
        }
    } catch (const EQuarvelError& e) {
        error = e.Message();
        return QList<TRouteBodyItem>();
    }
    // Sorted by output so that callers see the routes in output order.
    std::sort(routes.begin(), routes.end(), [](const auto& a, const auto& b) { return a.output < b.output; });
    return routes;
}

void TServerHub::TakeSalvo(const TServerRequester& who, const QString& salvo, bool confirmProtected,
                           THubDone done) {
    QString error;
    // The salvo is checked before the link, so an unknown salvo gets 404 even while the link is
    // down.
    const std::optional<QList<TRouteBodyItem>> routes = SalvoRoutes(salvo, error);
    if (!routes) {
        done({404,
              {{QStringLiteral("error"),
                QStringLiteral("No salvo named %1 for hub %2").arg(salvo.left(128), fConfig.name)}}});
        return;
    }
    if (!error.isEmpty()) {
        done({422,
              {{QStringLiteral("error"),
                QStringLiteral("The salvo %1 cannot be used: %2").arg(salvo, error)}}});
        return;
    }
    if (Refused(done))
        return;
    TVideoHubRoutes asked;
    for (const TRouteBodyItem& route : *routes)
        asked.insert(HubPort(route.output), HubPort(route.input));
    auto operation = std::make_unique<TOperation>();
    operation->who = who;
    operation->kind = QStringLiteral("salvo");
    operation->done = std::move(done);
    // The take compares the salvo with the hub's current routes; its preview holds only the routes
    // that differ.
    operation->salvo = std::make_unique<TSalvoTake>(Hub(), fSession->Requests(), asked);
    // Outputs on air the request did not confirm are left out of what is sent.
    TVideoHubRoutes toSend = operation->salvo->Preview().changes;
    // Without confirm_protected, outputs on air are left out of what is sent; the rest of the
    // salvo still goes.
    const QList<TPortKey> declined =
        confirmProtected ? QList<TPortKey>() : fSession->Protected().NeedConfirmation(toSend);
    for (const TPortKey& output : declined)
        toSend.remove(output.number);
    TVideoHubRoutes sent;
    try {
        // Sent through the session's undo so the take can be undone; an empty set sends nothing.
        sent = toSend.isEmpty() ? TVideoHubRoutes() : fSession->Undo().Request(toSend);
        TrackForUser(who.user, VideoPortRoutes(sent));
    } catch (const EQuarvelError& e) {
        operation->done({503, {{QStringLiteral("error"), e.Message()}}});
        return;
    }
    // The take learns what left, which its results then reflect.
    operation->salvo->Sent(sent);
    // One item per result, in the results' order, which Finish relies on when it matches them by
    // position.
    for (const TSalvoCrosspoint& crosspoint : operation->salvo->Results()) {
        TItem item;
        item.kind = int(THubChangeKind::hckRoute);
        item.port = crosspoint.output;
        item.value = crosspoint.input;
        item.json = {{QStringLiteral("output"), OperatorNumber(crosspoint.output)},
                     {QStringLiteral("input"), OperatorNumber(crosspoint.input)}};
        item.what = QStringLiteral("salvo %1: route output %2 to input %3")
                        .arg(salvo)
                        .arg(OperatorNumber(crosspoint.output))
                        .arg(OperatorNumber(crosspoint.input));
        // Sent items wait for the hub; declined ones are not_sent now; any other item stays open
        // until Finish takes the take's result for it.
        if (sent.contains(crosspoint.output))
            Note(who, item);
        else if (declined.contains(TPortKey::Video(crosspoint.output)))
            item.outcome = kNotSent; // on air, and the request did not confirm it
        operation->items.append(item);
    }
    Open(std::move(operation));
}

QJsonArray TServerHub::History(int limit) const {
    const THistory& history = fSession->History();
    QJsonArray rows;
    // Newest first: row i is serial Total minus i, at most limit rows and no more than the history
    // holds.
    const qsizetype count = std::min<qsizetype>(limit, history.Count());
    for (qsizetype i = 0; i < count; ++i) {
        const quint64 serial = history.Total() - quint64(i);
        const THistoryRow row = history.Row(serial);
        // A serial the history cannot give back is skipped, so fewer than count rows may be
        // returned.
        if (row.serial == 0)
            continue;
        QString by = row.by;
        // This panel's rows show the recorded requester, or the server's own name when none was
        // recorded or it was pruned.
        if (history.Newest(i).origin == THistoryOrigin::hoThisPanel)
            by = fHistoryOrigins.value(serial, QStringLiteral("quarvel-server"));
        // Serials go out as doubles, the number type of JSON.
        rows.append(QJsonObject{{QStringLiteral("serial"), double(serial)},
                                {QStringLiteral("time"), TimeText(row.time)},
                                {QStringLiteral("port"), row.port},
                                {QStringLiteral("port_label"), row.portLabel},
                                {QStringLiteral("change"), row.change},
                                {QStringLiteral("before"), row.before},
                                {QStringLiteral("after"), row.after},
                                {QStringLiteral("origin"), by}});
    }
    return rows;
}

QJsonObject TServerHub::Summary() const {
    const TVideoHub& hub = Hub();
    QJsonArray levels;
    for (const TLevelCounts& counts : kLevelCounts) {
        const std::optional<int> outputs = CountOf(hub, counts.outputs);
        // A level is listed when the hub reports its output count; a count of 0 hides the level,
        // except video, which is listed even at 0.
        if (!outputs || (*outputs == 0 && counts.level != TPortLevel::plVideo))
            continue; // a level the hub does not have
        QJsonObject level{{QStringLiteral("level"), PortLevelWord(counts.level)},
                          {QStringLiteral("outputs"), *outputs}};
        // Only levels with an inputs property in the table report inputs; video is the only such
        // row.
        if (counts.inputs)
            level.insert(QStringLiteral("inputs"), CountOf(hub, counts.inputs).value_or(0));
        levels.append(level);
    }
    // Address, model and id are taken from the status JSON that other views use too.
    const QJsonObject status = StatusJson(hub, HubLinkName(fConfig.address, fConfig.port));
    return {{QStringLiteral("name"), fConfig.name},
            {QStringLiteral("state"), LinkStatusText(hub)},
            {QStringLiteral("connected"), hub.IsConnected()},
            {QStringLiteral("address"), status.value(QLatin1String("address"))},
            {QStringLiteral("model"), status.value(QLatin1String("model"))},
            {QStringLiteral("id"), status.value(QLatin1String("id"))},
            {QStringLiteral("levels"), levels}};
}

QJsonObject TServerHub::State() const {
    return DumpJson(Hub(), HubLinkName(fConfig.address, fConfig.port));
}

// ------------------------------------------------------------------------------------ the list

TServerHubs::TServerHubs(const TServerConfig& config, TAuditLog* audit,
                         std::function<void(const QString&)> log)
    : fSettingsDir(std::make_unique<QTemporaryDir>()) {
    // The sessions keep their marks in settings of their own, for the run only: the configuration
    // says which outputs are on air.
    fSettings = std::make_unique<QSettings>(fSettingsDir->filePath(QStringLiteral("sessions.ini")),
                                            QSettings::IniFormat);
    // Each hub gets its own salvo folder below the configured one, e.g. folder "/srv/salvos" and
    // hub "studio" give "/srv/salvos/studio"; no folder configured means no salvos for any hub.
    for (const TServerHubConfig& hub : config.hubs) {
        // One folder of salvos per hub: SALVOS/NAME.
        const QString salvos =
            config.salvosFolder.isEmpty() ? QString() : QDir(config.salvosFolder).filePath(hub.name);
        // All sessions share this one settings file, which lives in a temporary directory and so
        // lasts only for the run.
        fHubs.push_back(std::make_unique<TServerHub>(hub, salvos, *fSettings, audit, log));
        // Each hub's batches are forwarded as this list's own Changes signal.
        connect(fHubs.back().get(), &TServerHub::Changes, this, &TServerHubs::Changes);
    }
    // Sorted by name, so HubNames lists the hubs alphabetically.
    std::sort(fHubs.begin(), fHubs.end(), [](const auto& a, const auto& b) { return a->Name() < b->Name(); });
}

TServerHubs::~TServerHubs() {
    fHubs.clear(); // the sessions go before their settings
}

void TServerHubs::Start() {
    // Starts every hub in name order.
    for (const auto& hub : fHubs)
        hub->Start();
}

void TServerHubs::Stop() {
    for (const auto& hub : fHubs)
        hub->Stop();
}

// In the sorted order of the hubs.
QStringList TServerHubs::HubNames() const {
    QStringList names;
    for (const auto& hub : fHubs)
        names.append(hub->Name());
    return names;
}

// A linear, case-sensitive search by name; nullptr makes every caller below answer 404 or nullopt.
TServerHub* TServerHubs::Find(const QString& name) const {
    for (const auto& hub : fHubs)
        if (hub->Name() == name)
            return hub.get();
    return nullptr;
}

// nullopt means no hub by that name.
std::optional<QJsonObject> TServerHubs::HubSummary(const QString& name) const {
    const TServerHub* hub = Find(name);
    return hub ? std::optional<QJsonObject>(hub->Summary()) : std::nullopt;
}

std::optional<QJsonObject> TServerHubs::HubState(const QString& name) const {
    const TServerHub* hub = Find(name);
    return hub ? std::optional<QJsonObject>(hub->State()) : std::nullopt;
}

std::optional<THubPortCounts> TServerHubs::PortCounts(const QString& name, TPortLevel level) const {
    const TServerHub* hub = Find(name);
    return hub ? std::optional<THubPortCounts>(hub->PortCounts(level)) : std::nullopt;
}

QList<int> TServerHubs::ProtectedAmong(const QString& name, const QList<TRouteBodyItem>& routes,
                                       TPortLevel level) const {
    const TServerHub* hub = Find(name);
    return hub ? hub->ProtectedAmong(routes, level) : QList<int>();
}

namespace {
// The unknown name is cut to ServerNameLimit characters before it goes into the error.
THubReply NoHub(const QString& name) {
    return {404,
            {{QStringLiteral("error"), QStringLiteral("No hub named %1").arg(name.left(ServerNameLimit))}}};
}
} // namespace

// The callback is moved on to the hub or called at once with 404; either way it is used once here.
void TServerHubs::SendRoutes(const QString& name, const TServerRequester& who, const TRoutesBody& body,
                             THubDone done) {
    if (TServerHub* hub = Find(name))
        hub->SendRoutes(who, body, std::move(done));
    else
        done(NoHub(name));
}

void TServerHubs::SetLabels(const QString& name, const TServerRequester& who, const TLabelsBody& body,
                            THubDone done) {
    if (TServerHub* hub = Find(name))
        hub->SetLabels(who, body, std::move(done));
    else
        done(NoHub(name));
}

void TServerHubs::SetLocks(const QString& name, const TServerRequester& who, const TLocksBody& body,
                           THubDone done) {
    if (TServerHub* hub = Find(name))
        hub->SetLocks(who, body, std::move(done));
    else
        done(NoHub(name));
}

std::optional<QStringList> TServerHubs::Salvos(const QString& name) const {
    const TServerHub* hub = Find(name);
    return hub ? std::optional<QStringList>(hub->Salvos()) : std::nullopt;
}

std::optional<QList<TRouteBodyItem>> TServerHubs::SalvoRoutes(const QString& name, const QString& salvo,
                                                              QString& error) const {
    const TServerHub* hub = Find(name);
    // An unknown hub also gives nullopt, the same answer as an unknown salvo.
    return hub ? hub->SalvoRoutes(salvo, error) : std::nullopt;
}

void TServerHubs::TakeSalvo(const QString& name, const TServerRequester& who, const QString& salvo,
                            bool confirmProtected, THubDone done) {
    if (TServerHub* hub = Find(name))
        hub->TakeSalvo(who, salvo, confirmProtected, std::move(done));
    else
        done(NoHub(name));
}

void TServerHubs::UndoLast(const QString& name, const TServerRequester& who, bool redo, bool confirmProtected,
                           THubDone done) {
    if (TServerHub* hub = Find(name))
        hub->UndoLast(who, redo, confirmProtected, std::move(done));
    else
        done(NoHub(name));
}

// nullopt for an unknown hub; otherwise up to limit history rows, newest first.
std::optional<QJsonArray> TServerHubs::History(const QString& name, int limit) const {
    const TServerHub* hub = Find(name);
    return hub ? std::optional<QJsonArray>(hub->History(limit)) : std::nullopt;
}
