#pragma once
// Due times of pending work, in milliseconds from now: what each part of the program reports so
// that its owner wakes it when something is due and otherwise lets it sleep. NoDue (-1) means
// nothing is due: only outside activity (bytes from the network, the operator) can give it work.
// 0 means at once. Never blocks, never allocates.

#include <QtGlobal>
#include <algorithm>

constexpr qint64 NoDue = -1;

// The earlier of two due times (NoDue is later than every due time).
constexpr qint64 EarlierDue(qint64 a, qint64 b) {
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return std::min(a, b);
}

// The earliest of dueOf(item) over items (NoDue for none).
template <typename TItems, typename TDueOf> qint64 EarliestDue(const TItems& items, TDueOf dueOf) {
    qint64 due = NoDue;
    for (const auto& item : items)
        due = EarlierDue(due, dueOf(item));
    return due;
}

// A deadline periodMs after a start that lies elapsedMs back: the time left, 0 when past.
constexpr qint64 DueAfter(qint64 elapsedMs, qint64 periodMs) {
    return std::max<qint64>(0, periodMs - elapsedMs);
}
