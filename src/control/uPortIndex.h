#pragma once
// Finding ports by their number text without hashing, for code that runs for every change the hub
// reports (the history records 100,000 of them). A port number written as a plain decimal below
// SmallPortBound ("0", "17"; not "007", "-1" or "x") is an index into a vector; any other text falls
// back to a hash table, so every text still works.

#include "hub/uVideoHubProtocol.h"

#include <QSet>
#include <QString>
#include <QStringView>
#include <vector>

inline constexpr int SmallPortBound = 2 * TVideoHub::PortCountLimit;

// The number of a plain decimal port number below SmallPortBound, -1 for any other text.
inline int SmallPortNumber(QStringView key) {
    const qsizetype n = key.size();
    if (n == 0 || n > 5 || (n > 1 && key[0] == u'0'))
        return -1;
    int value = 0;
    for (const QChar c : key) {
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value < SmallPortBound ? value : -1;
}

// A set of port numbers.
class TPortSet {
public:
    bool Contains(const QString& key) const {
        const int i = SmallPortNumber(key);
        if (i >= 0)
            return size_t(i) < fSmall.size() && fSmall[size_t(i)];
        return fOther.contains(key);
    }
    void Insert(const QString& key) {
        const int i = SmallPortNumber(key);
        if (i < 0) {
            fOther.insert(key);
            return;
        }
        if (size_t(i) >= fSmall.size())
            fSmall.resize(size_t(i) + 1, false);
        fSmall[size_t(i)] = true;
        fEmpty = false;
    }
    void Clear() {
        if (fEmpty && fOther.isEmpty())
            return;
        fSmall.assign(fSmall.size(), false);
        fOther.clear();
        fEmpty = true;
    }
    void Remove(const QString& key) {
        const int i = SmallPortNumber(key);
        if (i < 0)
            fOther.remove(key);
        else if (size_t(i) < fSmall.size())
            fSmall[size_t(i)] = false;
    }

private:
    std::vector<bool> fSmall;
    QSet<QString> fOther;
    bool fEmpty = true;
};

// The records of one of the hub model's port tables, found by number. Records are never removed
// while the hub object lives, so the pointers stay valid; Add a record when the hub reports it added.
class TPortRecords {
public:
    explicit TPortRecords(const TVideoHubIOTable& table) : fTable(table) {
        for (const TVideoHubIO* r : table)
            Add(r);
    }
    void Add(const TVideoHubIO* r) {
        const int i = r ? SmallPortNumber(r->id) : -1;
        if (i < 0)
            return;
        if (size_t(i) >= fSmall.size())
            fSmall.resize(size_t(i) + 1, nullptr);
        fSmall[size_t(i)] = r;
    }
    void Added(const QString& key) { Add(fTable.value(key)); }
    const TVideoHubIO* Find(const QString& key) const {
        const int i = SmallPortNumber(key);
        if (i >= 0 && size_t(i) < fSmall.size() && fSmall[size_t(i)])
            return fSmall[size_t(i)];
        return fTable.value(key);
    }

private:
    const TVideoHubIOTable& fTable;
    std::vector<const TVideoHubIO*> fSmall;
};
