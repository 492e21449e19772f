#pragma once
// Labels as CSV, for spreadsheets: export of a hub's (or snapshot's) labels and import of a labels
// sheet as compare items (uHubCompare.h) that a push sends like any other.
//
// Columns, with a header row: "level", "number", "label". level is "input" for video inputs or the
// level's word ("video" for video outputs, "monitoring", "serial", "frames"; processing units have
// no labels); number counts from 1 as operators do; label is the text. Written as RFC 4180 (uCsv.h:
// UTF-8 without a byte-order mark, CR LF, atomically, formulas made text). Read: UTF-8 with or
// without a byte-order mark, columns in any order (found by the header, letter case ignored), extra
// columns ignored, at most LabelsCsvSizeLimit bytes.
//
// Bad input: a file too large, not UTF-8, holding NUL, without the three columns, or with a quoted
// field left open is refused (EQuarvelError in words). A row with an unknown level, a number that
// is no whole number from 1, a second row for the same port, or too few fields is skipped and named
// ("Line 7: ..."). Line ends inside a label are read as blanks, as the hub would store them.

#include "common/uBounds.h"
#include "control/uHubCompare.h"
#include "control/uHubSnapshot.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

inline constexpr char LabelsCsvFilter[] = "Labels as CSV (*.csv);;Any file (*)";
inline constexpr qint64 LabelsCsvSizeLimit = QUARVEL_BOUND(16LL * 1024 * 1024, 64 * 1024);

struct TCsvLabel {
    TPortLevel level = TPortLevel::plVideo;
    bool input = false; // a video input (level is plVideo)
    QString port;       // the hub's zero-based port number
    QString label;
    bool operator==(const TCsvLabel&) const = default;
};

struct TLabelsCsvRead {
    QList<TCsvLabel> labels; // in the order of the file
    QStringList problems;    // "Line 7: ...; the row was skipped"
};

// The records (header row first) of every label of the snapshot: inputs, then level by level.
QList<QStringList> LabelsCsvRecords(const THubSnapshot& snapshot);
// Writes them. Throws EQuarvelError as WriteTextFileLines does.
void WriteLabelsCsvFile(const QString& fileName, const THubSnapshot& snapshot);

// Reads a labels sheet from its bytes; throws EQuarvelError for the refusals above.
TLabelsCsvRead ReadLabelsCsvBytes(const QByteArray& bytes);
// Reads the file: "Cannot open file ...", "File larger than 16 MiB: ...", or the refusals above.
TLabelsCsvRead ReadLabelsCsvFile(const QString& fileName);

// The differences between the hub's labels and the sheet's, as compare items in the order of
// CompareSnapshots (a label the hub has already is none; a port the hub lacks cannot be pushed).
QList<TCompareItem> CompareCsvLabels(const THubSnapshot& hub, const QList<TCsvLabel>& labels);
