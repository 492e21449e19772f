#pragma once
// quarvel-cli and the window's hub list (kept in the program's settings): --hub NAME finds a hub by
// its name there, and "hubs" tries every hub of the list at once.

#include "cli/uCliResult.h"
#include "cli/uCliSession.h"
#include "control/uHubList.h"

#include <QSettings>

// The hub list of the program's settings.
THubList SavedHubList(const QSettings& settings);

// Where --hub leads: the list's hub of that name (letter case ignored), else the address as parsed.
void ResolveHubName(const THubList& list, const QString& text, QString& address, QString& port);

// "hubs": connects to every hub of the list at once and waits, at most timeoutMs, until each has
// described itself; prints one line per hub in the list's order (name, address, state, model; or a
// JSON array). Exit 3 when any could not be reached, each named on standard error; 0 otherwise
// (also for an empty list, said on standard error).
TCliExit HubsCommand(const THubList& list, QSettings& settings, TCliIO& io, int timeoutMs, bool json);
