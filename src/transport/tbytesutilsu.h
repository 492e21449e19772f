#pragma once
// Byte-array and text helpers shared by the connection, the hub model and the file reader.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Appends all of src to the end of dest, in place. An empty src leaves dest unchanged.
void tbytesaddbytes(QByteArray& dest, const QByteArray& src);

// A new array with at most count bytes of source from the 0-based index start on. Empty when start
// is negative or not below the length of source, or when count is 0 or negative; the copy stops at
// the end of source.
QByteArray tbytescopy(const QByteArray& source, int start, int count);

// True when bytes are strictly valid UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no stray continuation bytes, no sequence cut short.
bool IsValidUtf8(QByteArrayView bytes);

// Text without its leading and trailing characters of code 32 and below (blanks and control
// characters), as the hub's ID and the last command are kept.
QString TrimLowChars(const QString& s);
