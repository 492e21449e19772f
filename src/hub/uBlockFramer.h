#pragma once
// The block framer: received bytes in, status blocks out. A value class with no socket and no model,
// so it can be fed and checked on its own.
//
// The rule: a line end is CR LF (one line end), LF, or a CR that no LF follows. A block ends with a
// line end that directly follows another line end (the empty line); the block is every byte from
// its start through that second line end. The scan then goes on from the second line end itself, so
// a third line end in a row again directly follows a line end and is cut off as a block of its own
// (a block whose first line is empty).
//
// For a peer that ends its lines with LF only this is exactly: a block ends at the first two
// adjacent line-end bytes, the bytes through the second form the block, and the scan goes on at the
// second byte (LF LF LF gives the block and then a one-byte block). For a peer that ends its lines
// with CR LF a block is header CR LF, items CR LF each, and the CR LF of the empty line.
//
// The unfinished block is framed as if it were scanned from its start with every new piece, but the
// scan resumes where it stopped, so a long block that trickles in costs time linear in its length.
// A CR as the last byte may still be joined by an LF: when it does not end a block the scan resumes
// at that CR next time; when it ends a block the block is cut at once (a peer ending its lines with
// CR alone gets its block without waiting), and an LF that comes as the very next byte is dropped as
// the other half of that CR LF.
//
// Bound: an unfinished block longer than BlockBufferLimit is dropped; the next block end realigns
// the framing (the rest of the overlong block makes a block with a header nobody knows).

#include "common/uBounds.h"

#include <QByteArray>
#include <QList>

class TBlockFramer {
public:
    static constexpr qsizetype BlockBufferLimit = QUARVEL_BOUND(4 * 1024 * 1024, 1024);

    // Appends piece to the unfinished block and returns every block it completes, in order.
    QList<QByteArray> Push(const QByteArray& piece);
    // The same, handing each block to onBlock as it is cut (no list in between). onBlock must not
    // push to or reset this framer.
    template <typename F> void Push(const QByteArray& piece, F&& onBlock);
    // Forgets the unfinished block (a new connection starts with none).
    void Reset();
    // The bytes of the unfinished block.
    const QByteArray& Pending() const { return fbuffer; }

private:
    QByteArray fbuffer;
    qsizetype fScanPos = 0;          // the scan resumes here
    bool fScanAfterLineEnd = false;  // the byte before fScanPos ended a line
    bool fSkipLF = false;            // the last block ended with a CR that was the last byte seen
};

template <typename F> void TBlockFramer::Push(const QByteArray& piece, F&& onBlock) {
    fbuffer.append(QByteArrayView(piece)); // copied into the room kept from the last block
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
            onBlock(fbuffer.mid(s, end - s));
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
}
