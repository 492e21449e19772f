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
    if (static_cast<qsizetype>(start) + n >= length)
        n = length - start;
    return QByteArray(source.constData() + start, n);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no
// stray continuation bytes, no sequence cut short.
bool IsValidUtf8(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        qsizetype len;
        unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0; // overlong below U+0800
            else if (c == 0xED)
                hi = 0x9F; // surrogates U+D800..U+DFFF
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90; // overlong below U+10000
            else if (c == 0xF4)
                hi = 0x8F; // above U+10FFFF
        } else {
            return false; // continuation byte, C0, C1 or F5..FF as a lead byte
        }
        if (n - i < len)
            return false;
        if (p[i + 1] < lo || p[i + 1] > hi)
            return false;
        for (qsizetype k = 2; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        i += len;
    }
    return true;
}

// Characters of code 32 and below (blanks and control characters) removed at both ends.
QString TrimLowChars(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 32)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 32)
        --e;
    return (b == 0 && e == s.size()) ? s : s.mid(b, e - b);
}
