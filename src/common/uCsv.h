#pragma once
// Comma-separated values as RFC 4180 has them, for exports a spreadsheet opens: a field that holds a
// comma, a double quote, a CR or an LF is put in double quotes with every double quote doubled;
// other fields are written as they are. Records end in CR LF; a line end inside a quoted field is
// kept exactly as it is (it never ends the record).
//
// A field that begins with "=", "+", "-" or "@" (or a tab or a CR) would be run as a formula by a
// spreadsheet: a label such as "=HYPERLINK(...)" must never do that. Such a field is written with an
// apostrophe before it, which spreadsheets take as "this cell is text" and do not show.

#include <QList>
#include <QString>
#include <QStringList>

QString CsvField(const QString& field);
// The fields joined by commas (no line end).
QString CsvRecord(const QStringList& fields);
// Writes the records as UTF-8 (no byte-order mark), CR LF after each, atomically (WriteTextFileLines).
// Throws EQuarvelError as WriteTextFileLines does.
void WriteCsvFile(const QString& fileName, const QList<QStringList>& records);
