/*
 * Collects each line cut by the callback form of Push into a list.
 */
#include "transport/uLineCutter.h"

QList<QByteArray> TLineCutter::Push(const QByteArray& bytes) {
    QList<QByteArray> lines;
    Push(bytes, [&lines](QByteArray&& line) { lines.append(std::move(line)); });
    return lines;
}
