/*
 * Appends one byte array to another in place, and copies a bounded slice out of an array.
 */
#include "transport/tbytesutilsu.h"

#include <cstring>

void tbytesaddbytes(QByteArray& dest, const QByteArray& src) {
    if (src.isEmpty())
        return;
    const qsizetype oldLength = dest.size();
    dest.resize(oldLength + src.size());
    std::memcpy(dest.data() + oldLength, src.constData(), static_cast<std::size_t>(src.size()));
}

QByteArray tbytescopy(const QByteArray& source, int start, int count) {
    const qsizetype length = source.size();
    if (start < 0 || start >= length || count <= 0)
        return QByteArray();
    qsizetype n = count;
    // Clamps the count to what remains: start 2 and count 10 on 5 bytes give n = 3.
    if (static_cast<qsizetype>(start) + n >= length)
        n = length - start;
    return QByteArray(source.constData() + start, n);
}
