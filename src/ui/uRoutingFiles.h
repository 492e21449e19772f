#pragma once
// The routing profile and labels files: the four file buttons of the window
// ("Save Routing", "Load Routing", "Save Labels", "Load Labels") and the pure
// parts behind them.
//
// Routing profile (".vhpref"): one line per output the hub model holds, its
// port number, one space and the port number of the input routed to it (empty
// while the hub has not reported one). Labels file (".vhlabels"): an
// "OUTPUT LABELS:" block and an "INPUT LABELS:" block in the hub's own form,
// each closed by an empty line, holding the labels the hub reported (a label
// override of the port model is never written). Lines are in port number order
// (numeric numbers first by value, any other key after them, ordinally).
//
// Saving builds the lines after the dialog has closed, from the model at that
// moment, and writes them atomically (uTextFiles). Loading reads the file with
// ReadUserTextFile, so a binary or oversized file is refused before anything is
// sent. The handlers throw EQuarvelError; the window runs them in its guard.
// They never look at the connection: a load queues its command either way.

#include "hub/uVideoHubProtocol.h"

#include <QString>
#include <QStringList>

class QWidget;

inline constexpr char RoutingProfileFilter[] = "Video Hub Profile|*.vhpref|Any file|*.*";
inline constexpr char RoutingProfileExt[] = ".vhpref";
inline constexpr char LabelsFileFilter[] = "Video Hub Labels|*.vhlabels|Any file|*.*";
inline constexpr char LabelsFileExt[] = ".vhlabels";

// The port number order of saved files: keys made only of the digits 0-9 come
// first, by numeric value (of any length; on equal value the shorter text, then
// ordinal), then every other key, ordinally. True when a goes before b.
bool PortNumberLess(const QString& a, const QString& b);

// The lines of a routing profile for the hub model as it is now.
QStringList RoutingProfileLines(const TVideoHub& vh);

// The route table of a routing profile's lines: a line without a space is
// skipped; otherwise the text before the first space is the output and
// everything after it (further spaces included, nothing trimmed) the input.
// Throws EQuarvelError "Duplicates not allowed" when an output comes twice.
TVideoHubRoutes ParseRoutingProfile(const QStringList& lines);

// The lines of a labels file for the hub model as it is now (the two empty
// lines that close the blocks included).
QStringList LabelsFileLines(const TVideoHub& vh);

// "Save Routing": save dialog, then the profile written to the chosen file.
void SaveRoutingClick(TVideoHub& vh, QWidget* parent);
// "Load Routing": open dialog, file read and parsed whole, then one SetRoutes
// call (one routing block with the changed routes, or nothing).
void LoadRoutingClick(TVideoHub& vh, QWidget* parent);
// "Save Labels": save dialog, then the labels file written to the chosen file.
void SaveLabelsClick(TVideoHub& vh, QWidget* parent);
// "Load Labels": open dialog, then the file's lines, unchanged, as one raw command.
void LoadLabelsClick(TVideoHub& vh, QWidget* parent);
