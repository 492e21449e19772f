#pragma once
// quarvel-cli's snapshot commands: snapshot FILE (the hub's whole state to a file), diff FILE (every
// difference between the hub and the file; exit 6 when there is one) and push FILE (the labels and
// routes that differ, one block per table through the session, each followed until the hub has
// confirmed it; exit 4 naming each one refused, not confirmed, not sent or that the hub cannot take).
//
// The file of diff and push is read before the hub is asked anything (ReadCliSnapshot): a file that
// cannot be read as a snapshot exits 5 with the reason and nothing is sent. A snapshot read only in
// part (lines skipped, each named) is compared as read by diff, which names the skipped lines on
// standard error; push refuses it (exit 5, nothing sent), so a hand-edited file never sends half of
// what its author meant. A snapshot of another hub, or of other sizes, is pushed after a warning on
// standard error that names both.

#include "cli/uCliArgs.h"
#include "cli/uCliResult.h"
#include "cli/uCliSession.h"
#include "control/uHubSnapshot.h"

#include <optional>

// Reads the snapshot of diff and push (nothing for other commands). Throws ECliFailure (ceFile).
std::optional<TSnapshotRead> ReadCliSnapshot(const TCliInvocation& invocation);

TCliExit SnapshotCommand(TCliSession& session, TCliIO& io, const TCliInvocation& invocation);
TCliExit DiffCommand(TCliSession& session, TCliIO& io, const TCliInvocation& invocation,
                     const TSnapshotRead& file);
TCliExit PushCommand(TCliSession& session, TCliIO& io, const TCliInvocation& invocation,
                     const TSnapshotRead& file);
