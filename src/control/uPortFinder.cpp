/*
 * Searches port headings by label text or by the number operators see, and keeps the state of a
 * search. The state is the text, copies of the headings, the matches, one match flag per heading
 * and the current place. SetText and SetHeadings both go through Refresh, which clears the current
 * place; SetHeadings then finds the same port again. Next and Previous step through the matches
 * with wrap-around, and the flags let IsColumnMatch and IsRowMatch answer by index.
 */
#include "control/uPortFinder.h"

#include "common/uProfileFiles.h"
#include "control/uPortNames.h"

#include <algorithm>

namespace {

// The heading's number as operators count it is the typed number (leading zeros ignored).
bool NumberMatches(const QString& port, QStringView typed) {
    // Leading zeros are stripped but one digit is kept: "007" becomes "7" and "000" becomes "0",
    // which matches nothing because operators count from 1.
    QStringView wanted = typed;
    while (wanted.size() > 1 && wanted.front() == u'0')
        wanted = wanted.sliced(1);
    if (wanted == u"0" || !IsPortNumber(port))
        return false;
    // A port number too long to count in comes back unchanged (or wraps to "0"): no number is it.
    const QString number = OperatorNumber(port);
    return number != port && number == wanted;
}

void FindOnAxis(const QList<TPortHeading>& headings, TFinderAxis axis, const QString& text, bool byNumber,
                QList<TFinderHit>& hits) {
    for (qsizetype i = 0; i < headings.size(); ++i) {
        const TPortHeading& h = headings[i];
        // Digit text is compared only by number and other text only by label, never both.
        const bool match =
            byNumber ? NumberMatches(h.port, text) : h.label.contains(text, Qt::CaseInsensitive);
        if (match)
            hits.append({axis, int(i), h.port});
    }
}

} // namespace

QList<TFinderHit> TPortFinder::Find(const QList<TPortHeading>& columns, const QList<TPortHeading>& rows,
                                    const QString& text) {
    QList<TFinderHit> hits;
    const QString wanted = text.trimmed();
    if (wanted.isEmpty())
        return hits;
    // Decided once for the whole search from the trimmed text.
    const bool byNumber = IsPortNumber(wanted);
    FindOnAxis(columns, TFinderAxis::fkColumn, wanted, byNumber, hits);
    FindOnAxis(rows, TFinderAxis::fkRow, wanted, byNumber, hits);
    return hits;
}

void TPortFinder::SetHeadings(QList<TPortHeading> columns, QList<TPortHeading> rows) {
    // Taken before Refresh, which sets fCurrent to -1.
    const std::optional<TFinderHit> current = Current();
    fColumns = std::move(columns);
    fRows = std::move(rows);
    Refresh();
    if (!current)
        return;
    const auto same = std::find_if(fMatches.cbegin(), fMatches.cend(), [&](const TFinderHit& hit) {
        return hit.axis == current->axis && hit.port == current->port;
    });
    // Found again by axis and port rather than index, since the index of a port can change with
    // the new headings.
    fCurrent = same == fMatches.cend() ? -1 : int(same - fMatches.cbegin());
}

void TPortFinder::SetText(const QString& text) {
    fText = text;
    Refresh();
}

void TPortFinder::Refresh() {
    fMatches = Find(fColumns, fRows, fText);
    fCurrent = -1;
    // assign also resizes the flags to the new heading counts, so stale entries cannot outlive a
    // shorter list.
    fColumnMatch.assign(fColumns.size(), false);
    fRowMatch.assign(fRows.size(), false);
    for (const TFinderHit& hit : fMatches)
        (hit.axis == TFinderAxis::fkColumn ? fColumnMatch : fRowMatch)[hit.index] = true;
}

std::optional<TFinderHit> TPortFinder::Current() const {
    if (fCurrent < 0 || fCurrent >= fMatches.size())
        return std::nullopt;
    return fMatches[fCurrent];
}

std::optional<TFinderHit> TPortFinder::Next() {
    if (fMatches.isEmpty())
        return std::nullopt;
    // From -1 the first Next gives 0; from the last match it wraps to 0.
    fCurrent = (fCurrent + 1) % int(fMatches.size());
    return fMatches[fCurrent];
}

std::optional<TFinderHit> TPortFinder::Previous() {
    if (fMatches.isEmpty())
        return std::nullopt;
    // From -1 or 0 it goes to the last match, so Previous before any Next starts at the end.
    fCurrent = fCurrent <= 0 ? int(fMatches.size()) - 1 : fCurrent - 1;
    return fMatches[fCurrent];
}

bool TPortFinder::IsColumnMatch(int index) const {
    // Out-of-range indices, including negative ones, answer false.
    return index >= 0 && size_t(index) < fColumnMatch.size() && fColumnMatch[index];
}

bool TPortFinder::IsRowMatch(int index) const {
    return index >= 0 && size_t(index) < fRowMatch.size() && fRowMatch[index];
}

QString TPortFinder::CountText() const {
    if (fText.trimmed().isEmpty())
        return QString();
    if (fMatches.isEmpty())
        return QStringLiteral("No matches");
    // fCurrent 2 with 12 matches gives "3 of 12".
    if (fCurrent >= 0)
        return QStringLiteral("%1 of %2").arg(fCurrent + 1).arg(fMatches.size());
    return fMatches.size() == 1 ? QStringLiteral("1 match")
                                : QStringLiteral("%1 matches").arg(fMatches.size());
}
