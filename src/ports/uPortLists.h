#pragma once
// Building the window's two port lists from the hub model: every hub port in port order, or the
// ports the port configuration file names, in its order and with its labels. Plain functions of the
// hub object and the file's lines, without widgets.
//
// Port configuration file lines: fields cut at every "," (not trimmed; an empty field after a final
// comma is dropped); a line with fewer than two fields is skipped; field 1 "INPUTPHY" or
// "OUTPUTPHY" in any letter case; field 2 a port ID matched exactly; field 3, when present, the
// label shown instead of the hub's. A line whose ID matches no port adds nothing; a line given twice
// adds the port twice.

#include "ports/uVideoPort.h"

#include <QHash>
#include <QString>
#include <QStringList>

class TVideoHub;
class TVideoHubIO;

// Whether the hub has told enough to build the lists: its port counts and its ID, in whichever
// order it sends them; for a hub that sends no "Unique ID", its port counts once the caller has
// waited for an ID long enough (waitedForID).
bool PortListsReady(const TVideoHub& vh, bool waitedForID);

// Adds a hub-backed port for every record of list whose port ID has no port in res yet; sorts res
// in port order when it added one. Never removes or replaces a port. Returns whether it added.
bool AddHubPorts(TVideoHub& vh, const QHash<QString, TVideoHubIO*>& list, TVideoPortList& res);

// Appends the ports the port configuration file's lines name, in their order (not sorted).
void AddConfiguredPorts(TVideoHub& vh, const QStringList& lines, TVideoPortList& inputs,
                        TVideoPortList& outputs);
