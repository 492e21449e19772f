#pragma once
// The two file formats the program saves and loads, as pure functions on text: the routing profile
// (".vhpref") and the labels file (".vhlabels"). Shared by the window and the command-line tool;
// reading and writing the files themselves is uTextFiles'.
//
// Routing profile: one line per output, its port number, one space and the port number of the
// input routed to it (empty while the hub has not reported one). Labels file: an "OUTPUT LABELS:"
// and an "INPUT LABELS:" block in the hub's own form, each closed by an empty line. Lines are in
// port number order (numeric numbers first by value, any other key after them, ordinally). Port
// numbers are the hub's own zero-based ones.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

inline constexpr char RoutingProfileFilter[] = "Video Hub Profile|*.vhpref|Any file|*.*";
inline constexpr char RoutingProfileExt[] = ".vhpref";
inline constexpr char LabelsFileFilter[] = "Video Hub Labels|*.vhlabels|Any file|*.*";
inline constexpr char LabelsFileExt[] = ".vhlabels";

// Port number text -> text (a route's input port number, or a label).
using TPortTextTable = QHash<QString, QString>;

// Text made only of the digits 0-9 (at least one): a port number, or a number an operator typed.
bool IsPortNumber(QStringView s);

// The port number order of saved files: keys made only of the digits 0-9 come first, by numeric
// value (of any length; on equal value the shorter text, then ordinal), then every other key,
// ordinally. True when a goes before b.
bool PortNumberLess(const QString& a, const QString& b);

// The lines of a routing profile: output port number -> input port number.
QStringList RoutingProfileLines(const TPortTextTable& routeByOutput);

// The route table of a routing profile's lines: a line without a space is skipped; otherwise the
// text before the first space is the output and everything after it (further spaces included,
// nothing trimmed) the input. Throws EQuarvelError "Duplicates not allowed" when an output comes
// twice.
TPortTextTable ParseRoutingProfile(const QStringList& lines);

// The lines of a labels file (the two empty lines that close the blocks included).
QStringList LabelsFileLines(const TPortTextTable& outputLabels, const TPortTextTable& inputLabels);
