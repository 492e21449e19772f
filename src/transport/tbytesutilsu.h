#pragma once
// The byte-array helpers of the connection and the hub model.

#include <QByteArray>

// Appends all of src to the end of dest, in place. An empty src leaves dest unchanged.
void tbytesaddbytes(QByteArray& dest, const QByteArray& src);

// A new array with at most count bytes of source from the 0-based index start on. Empty when start
// is negative or not below the length of source, or when count is 0 or negative; the copy stops at
// the end of source.
QByteArray tbytescopy(const QByteArray& source, int start, int count);
