#pragma once
// Finding ports among the matrix's headings on large hubs.
//
// The window hands over its columns and rows as it shows them (ordered lists of port number and
// label), so the finder does not depend on the port model. A search text matches a heading by its
// label, when the label contains the text with letter case ignored, or, when the text is made only
// of digits, by the number operators see (counted from 1: port "0" is number 1) and not by label.
// Blanks at both ends of the text are ignored; an empty text matches nothing.
//
// Matches are kept in one stable order: every matching column from left to right, then every
// matching row from top to bottom. Next and Previous step through them and wrap around. The finder
// owns copies of the headings it was given and never looks at the hub.

#include <QList>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

struct TPortHeading {
    QString port;  // the hub's zero-based port number
    QString label; // the label the heading shows
};

enum class TFinderAxis : std::uint8_t { fkColumn, fkRow };

struct TFinderHit {
    TFinderAxis axis;
    int index;    // the heading's place in its list (column or row index)
    QString port; // the heading's port number

    bool operator==(const TFinderHit&) const = default;
};

class TPortFinder {
public:
    // The matches of text among the headings, in the order above.
    static QList<TFinderHit> Find(const QList<TPortHeading>& columns, const QList<TPortHeading>& rows,
                                  const QString& text);

    // New headings (the hub was relabelled, the window shows other ports). The text stays; the
    // current match stays current when the same port still matches on the same axis, else there is
    // none and Next starts from the first.
    void SetHeadings(QList<TPortHeading> columns, QList<TPortHeading> rows);
    // A new search text: the matches are found again and there is no current match yet.
    void SetText(const QString& text);
    QString Text() const { return fText; }

    const QList<TFinderHit>& Matches() const { return fMatches; }
    int Count() const { return int(fMatches.size()); }
    // The place of the current match in Matches(); -1 before the first Next or Previous.
    int CurrentIndex() const { return fCurrent; }
    std::optional<TFinderHit> Current() const;
    // Moves to the next (previous) match, wrapping around; nothing when nothing matches.
    std::optional<TFinderHit> Next();
    std::optional<TFinderHit> Previous();

    // Whether a heading matches (to mark it), in constant time.
    bool IsColumnMatch(int index) const;
    bool IsRowMatch(int index) const;

    // The find field's count: "No matches", "1 match", "12 matches", and "3 of 12" once a match is
    // current. "" when no text is set.
    QString CountText() const;

private:
    void Refresh();

    QList<TPortHeading> fColumns;
    QList<TPortHeading> fRows;
    QString fText;
    QList<TFinderHit> fMatches;
    std::vector<bool> fColumnMatch;
    std::vector<bool> fRowMatch;
    int fCurrent = -1;
};
