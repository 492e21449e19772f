#include "hub/uBlockFramer.h"

QList<QByteArray> TBlockFramer::Push(const QByteArray& piece) {
    QList<QByteArray> blocks;
    fbuffer.append(piece);
    const char* d = fbuffer.constData();
    const qsizetype n = fbuffer.size();
    qsizetype s = 0; // start of the next block
    qsizetype i = fScanPos;
    bool afterLineEnd = fScanAfterLineEnd;
    if (fSkipLF && n > 0) {
        fSkipLF = false;
        if (d[0] == '\n') {
            s = 1;
            i = 1;
            afterLineEnd = false;
        }
    }
    qsizetype resumeAt = -1; // a trailing CR that did not end a block
    while (i < n) {
        const char c = d[i];
        if (c != '\n' && c != '\r') {
            afterLineEnd = false;
            ++i;
            continue;
        }
        const bool trailingCR = c == '\r' && i + 1 == n;
        const qsizetype end = (c == '\r' && !trailingCR && d[i + 1] == '\n') ? i + 2 : i + 1;
        if (afterLineEnd) {
            blocks.append(fbuffer.mid(s, end - s));
            s = end;
            if (trailingCR)
                fSkipLF = true;
        } else if (trailingCR) {
            resumeAt = i;
            break;
        }
        afterLineEnd = true;
        i = end;
    }
    if (s > 0)
        fbuffer.remove(0, s);
    if (fbuffer.isEmpty()) {
        fScanPos = 0;
        fScanAfterLineEnd = false;
    } else if (resumeAt >= 0) {
        fScanPos = resumeAt - s;
        fScanAfterLineEnd = false;
    } else {
        fScanPos = n - s;
        fScanAfterLineEnd = afterLineEnd;
    }
    if (fbuffer.size() > BlockBufferLimit)
        Reset(); // a peer that never ends its block
    return blocks;
}

void TBlockFramer::Reset() {
    fbuffer.clear();
    fScanPos = 0;
    fScanAfterLineEnd = false;
    fSkipLF = false;
}
