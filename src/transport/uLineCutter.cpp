#include "transport/uLineCutter.h"

#include "transport/tbytesutilsu.h"

namespace {

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

} // namespace

QList<QByteArray> TLineCutter::Push(const QByteArray& bytes) {
    QList<QByteArray> lines;
    // Everything already held has no line end: the scan starts at the new bytes.
    qsizetype i = fbuffer.size();
    tbytesaddbytes(fbuffer, bytes);
    const qsizetype length = fbuffer.size();
    const char* data = fbuffer.constData();
    qsizetype last = 0;
    while (i < length) {
        if (!IsLineEnd(data[i])) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < length - 1 && IsLineEnd(data[j + 1]))
            ++j;
        lines.append(fbuffer.mid(last, j - last + 1));
        last = j + 1;
        i = j + 1;
    }
    if (last > 0)
        fbuffer.remove(0, last);
    return lines;
}
