#pragma once
// quarvel-cli's commands, run on an open session, and the whole program behind main.
//
// Each command prints its result on standard output (text, or JSON with --json) and every problem
// on standard error, naming what it is about. Requests (route, lock, unlock, force-unlock,
// load-routing, load-labels) wait, each at most the time-out, until the hub has confirmed them:
// routes and locks by the state the hub reports back, a labels file by the hub's answer to each of
// its blocks. A request for what is in force already counts as confirmed and is not sent.

#include "cli/uCliArgs.h"
#include "cli/uCliResult.h"
#include "cli/uCliSession.h"
#include "common/uProfileFiles.h"
#include "control/uHubSnapshot.h"

#include <optional>

#include <QJsonObject>
#include <QString>
#include <QStringList>

// Writes the object as indented JSON on standard output.
void PrintJson(TCliIO& io, const QJsonObject& object);
// Writes "quarvel-cli: message" on standard error.
void Complain(TCliIO& io, const QString& message);

// What a load command sends, read from its file before the hub is asked anything.
struct TCliLoadedFile {
    TPortTextTable profile;  // load-routing: output port number -> input port number
    QStringList labelsLines; // load-labels: the lines to send (LabelsCommandLines)
    std::optional<TSnapshotRead> snapshot; // diff, push: the snapshot (ReadCliSnapshot, uCliSnapshot.h)
};

// Reads and checks the file of load-routing or load-labels (nothing for other commands). Throws
// ECliFailure (ceFile) when it cannot be read or is no valid routing profile.
TCliLoadedFile LoadCommandFile(const TCliInvocation& invocation);

// Runs the command on an open session. Returns ceDone, or ceNotConfirmed when the hub refused or
// did not confirm something. Throws ECliFailure for a port name the hub does not know (ceUsage) and
// for a file that cannot be written (ceFile).
TCliExit RunCliCommand(const TCliInvocation& invocation, const TCliLoadedFile& loaded, TCliSession& session,
                       TCliIO& io);

// The program: parses args (args[0] is the program), reads a load command's file, connects, runs
// the command and returns the exit status. Never exits; every failure is reported through io.
int RunCli(const QStringList& args, TCliIO& io);
