#pragma once
// Comma-separated values as RFC 4180 has them, for exports a spreadsheet opens: a field that holds a
// comma, a double quote, a CR or an LF is put in double quotes with every double quote doubled;
// other fields are written as they are. Records end in CR LF; a line end inside a quoted field is
// kept exactly as it is (it never ends the record).
//
// A field that begins with "=", "+", "-" or "@" (or a tab or a CR) would be run as a formula by a
// spreadsheet: a label such as "=HYPERLINK(...)" must never do that. Such a field is written with an
// apostrophe before it, which spreadsheets take as "this cell is text" and do not show (and so is one
// that begins with apostrophes before such a character, so that reading gives back exactly what was
// written).

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

QString CsvField(const QString& field);
// The fields joined by commas (no line end).
QString CsvRecord(const QStringList& fields);
// Writes the records as UTF-8 (no byte-order mark), CR LF after each, atomically (WriteTextFileLines).
// Throws EQuarvelError as WriteTextFileLines does.
void WriteCsvFile(const QString& fileName, const QList<QStringList>& records);

// One record read: the line it starts on (from 1) and its fields.
struct TCsvRecord {
    int line = 0;
    QStringList fields;
};
// Reads records: fields separated by commas, records ended by CR LF, LF or CR (a line end inside
// quotes is kept in the field); a quoted field has its doubled quotes made single; text after a
// closing quote up to the next comma is kept as it stands. Empty lines give no record. A field
// whose apostrophe CsvField added (an apostrophe before "=", "+", "-", "@" or a tab, or before
// further apostrophes and one of those) loses that one apostrophe.
// Throws EQuarvelError "Line N: a quoted field is not closed" when the text ends inside quotes.
QList<TCsvRecord> ParseCsv(QStringView text);
