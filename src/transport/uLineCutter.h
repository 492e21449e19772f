#pragma once
// The connection's line cutting: received bytes in, lines out. A value class with no socket.
//
// A line end is any CR or LF byte; a line is passed on together with its whole run of line-end
// bytes, so a blank line's bytes travel attached to the line before it. The concatenation of all
// lines, in order, followed by Pending(), is exactly the byte stream pushed so far. A run split
// between two pushes gives two lines, the second holding only the rest of the run.
//
// Pending() never holds a line-end byte, so each push scans only the new bytes: a long line that
// trickles in costs time linear in its length.

#include <QByteArray>
#include <QList>

class TLineCutter {
public:
    // Appends bytes and returns every line they complete, in order.
    QList<QByteArray> Push(const QByteArray& bytes);
    // The same, handing each line to onLine as it is cut (no list in between).
    template <typename F> void Push(const QByteArray& bytes, F&& onLine);
    // Forgets the unfinished line (a new connection starts with none).
    void Reset() { fbuffer.clear(); }
    // The start of the unfinished line.
    const QByteArray& Pending() const { return fbuffer; }

private:
    QByteArray fbuffer;
};

template <typename F> void TLineCutter::Push(const QByteArray& bytes, F&& onLine) {
    // Everything already held has no line end: the scan starts at the new bytes. With nothing held
    // the lines are cut from the new bytes themselves, and only an unfinished rest is kept; the
    // held bytes never share the caller's buffer, which may be reused for the next push.
    qsizetype i = 0;
    if (!fbuffer.isEmpty()) {
        i = fbuffer.size();
        fbuffer.append(QByteArrayView(bytes));
    }
    const QByteArray& text = fbuffer.isEmpty() ? bytes : fbuffer;
    const qsizetype length = text.size();
    const char* data = text.constData();
    qsizetype last = 0;
    while (i < length) {
        const char c = data[i];
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < length - 1 && (data[j + 1] == '\r' || data[j + 1] == '\n'))
            ++j;
        onLine(QByteArray(data + last, j - last + 1));
        last = j + 1;
        i = j + 1;
    }
    if (&text == &fbuffer) {
        if (last > 0)
            fbuffer.remove(0, last);
    } else if (last < length) {
        fbuffer = QByteArray(data + last, length - last);
    }
}
