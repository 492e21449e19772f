#include "common/uCsv.h"

#include "common/uTextFiles.h"

#include <algorithm>

namespace {

bool StartsAsFormula(const QString& field) {
    if (field.isEmpty())
        return false;
    const QChar c = field.front();
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

} // namespace

QString CsvField(const QString& value) {
    const QString field = StartsAsFormula(value) ? u'\'' + value : value;
    const bool quoted = std::any_of(field.cbegin(), field.cend(), [](QChar c) {
        return c == u',' || c == u'"' || c == u'\r' || c == u'\n';
    });
    if (!quoted)
        return field;
    QString text;
    text.reserve(field.size() + 8);
    text += u'"';
    for (const QChar c : field) {
        if (c == u'"')
            text += u'"';
        text += c;
    }
    text += u'"';
    return text;
}

QString CsvRecord(const QStringList& fields) {
    QString text;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            text += u',';
        text += CsvField(fields[i]);
    }
    return text;
}

// WriteTextFileLines writes each line as it is and CR LF after it: a record whose quoted field
// holds line ends is one "line" there, so those line ends stay inside their quotes.
void WriteCsvFile(const QString& fileName, const QList<QStringList>& records) {
    QStringList lines;
    lines.reserve(records.size());
    for (const QStringList& record : records)
        lines.append(CsvRecord(record));
    WriteTextFileLines(fileName, lines);
}
