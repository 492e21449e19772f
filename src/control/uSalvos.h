#pragma once
// Salvos: routing profiles kept in one folder and taken in one go.
//
// A salvo is a routing profile file exactly as "Save Routing" writes it (".vhpref", the hub's
// zero-based port numbers); it may name only some outputs. TSalvoFolder lists, loads and saves them
// (the folder is the window's choice, remembered under "salvos/folder", see uOperatorSettings.h).
// PreviewSalvo sorts a salvo's crosspoints against the hub model: the routes that would change (to
// stage), those already in force, those onto outputs another client has locked, those naming a port
// this hub lacks. TSalvoTake sends the routes that would change and follows each crosspoint until the
// hub has settled it (TRouteRequests::Settled).
//
// Nothing here changes a file except TSalvoFolder::Save, which never replaces a file unless told to.

#include "control/uRouteRequests.h"
#include "hub/uVideoHubProtocol.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>

class TUndo;

enum class TSalvoSave : std::uint8_t {
    ssSaved,  // written
    ssExists, // a file of that name is there; nothing was written (ask, then save with overwrite)
    ssBadName // empty, a path, "." or "..", a hidden name or control characters; nothing was written
};

struct TSalvoSaveResult {
    TSalvoSave outcome = TSalvoSave::ssBadName;
    QString path; // the file's path (also when it exists)
};

class TSalvoFolder {
public:
    explicit TSalvoFolder(QString folder) : fFolder(std::move(folder)) {}
    const QString& Folder() const { return fFolder; }

    // The salvo files: regular files whose names end in ".vhpref" (letter case ignored), sorted by
    // name with letter case ignored. Empty when the folder does not exist.
    QStringList List() const;
    // A file's name without its extension, as the window shows it.
    static QString DisplayName(const QString& fileName);
    QString PathOf(const QString& fileName) const;

    // The salvo's routes (output -> input). Throws EQuarvelError for a file that cannot be read, is no
    // text file or names an output twice ("Duplicates not allowed").
    TVideoHubRoutes Load(const QString& fileName) const;

    // Writes routes as a salvo file named name (".vhpref" added unless it ends so) in the folder, which
    // is made when missing. Without overwrite an existing file is left untouched (ssExists); the new
    // file is created exclusively, so a file appearing meanwhile is never replaced either. With
    // overwrite the file is replaced atomically. Throws EQuarvelError "Cannot create file ..." when it
    // cannot write.
    TSalvoSaveResult Save(const QString& name, const TVideoHubRoutes& routes, bool overwrite = false) const;

    // What "Save current routing as salvo" saves: the staged routes when some are staged, otherwise
    // every output's route the hub has reported.
    static TVideoHubRoutes RoutesToSave(const TVideoHub& hub, const TVideoHubRoutes& staged);

private:
    QString fFolder;
};

struct TSalvoPreview {
    TVideoHubRoutes changes;    // output -> input: the routes that would change; what to stage
    QStringList alreadyInForce; // outputs already on the salvo's input
    QStringList locked;         // outputs another client has locked, whose route would change
    QStringList unknown;        // outputs of crosspoints naming an output or input this hub lacks
    // Each list in port number order.
};

TSalvoPreview PreviewSalvo(const TVideoHub& hub, const TVideoHubRoutes& salvo);
// "3 routes to change, 1 already in force, 1 output locked by another client, 2 crosspoints name
// ports this hub lacks" (the parts that are zero left out, except the first).
QString SalvoPreviewText(const TSalvoPreview& preview);

enum class TSalvoOutcome : std::uint8_t {
    soPending,        // sent, the hub has not settled it yet
    soConfirmed,      // the hub reported the route
    soRefused,        // the hub answered NAK
    soNotConfirmed,   // no routing block in time
    soNotSent,        // the block was dropped before it reached the hub
    soReplaced,       // a newer request for the output took its place before the hub settled it
    soAlreadyInForce, // nothing to send
    soSkippedLocked,  // another client holds the output's lock
    soUnknownPort     // this hub lacks the output or the input
};

struct TSalvoCrosspoint {
    QString output;
    QString input;
    TSalvoOutcome outcome = TSalvoOutcome::soPending;
};

// The result list of one take of a salvo. The crosspoints are sorted when the object is made (from
// the hub model then); Take (or Sent) starts following those sent.
class TSalvoTake : public QObject {
    Q_OBJECT
public:
    TSalvoTake(const TVideoHub& hub, TRouteRequests& requests, const TVideoHubRoutes& salvo);

    const TSalvoPreview& Preview() const { return fPreview; }
    // Sends the routes that change: through undo (one undo step) when given, else TRouteRequests.
    // Returns what was sent. May throw EQuarvelError (the hub's bound); nothing is followed then.
    // A take happens once: a second call sends nothing.
    TVideoHubRoutes Take(TUndo* undo = nullptr);
    // For a take sent another way: the routes that were sent. Those of the preview's changes not sent
    // are already in force (the model changed meanwhile).
    void Sent(const TVideoHubRoutes& sent);

    // Every crosspoint of the salvo, in output port number order.
    QList<TSalvoCrosspoint> Results() const;
    bool Done() const { return fPending == 0; }
    static QString OutcomeText(TSalvoOutcome outcome);

signals:
    // A crosspoint was settled.
    void Updated();

private:
    void Settled(const TPortKey& output, const QString& input, TRouteOutcome outcome);

    TRouteRequests& fRequests;
    TSalvoPreview fPreview;
    QList<TSalvoCrosspoint> fResults;
    int fPending = 0;
    bool fStarted = false; // taken (or told what was sent) once; later calls do nothing
};
