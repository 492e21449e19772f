#include "common/uCsv.h"

#include "common/uQuarvelError.h"
#include "common/uTextFiles.h"

#include <algorithm>

namespace {

bool StartsAsFormula(const QString& field) {
    if (field.isEmpty())
        return false;
    const QChar c = field.front();
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

// Whether a field is written with an apostrophe before it: a formula, or text that already begins
// with apostrophes before a formula (so that reading takes exactly the one added off again).
bool NeedsMark(QStringView field) {
    qsizetype i = 0;
    while (i < field.size() && field[i] == u'\'')
        ++i;
    return StartsAsFormula(field.sliced(i).toString());
}

} // namespace

QString CsvField(const QString& value) {
    const QString field = NeedsMark(value) ? u'\'' + value : value;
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

QList<TCsvRecord> ParseCsv(QStringView text) {
    QList<TCsvRecord> records;
    TCsvRecord record;
    QString field;
    bool inQuotes = false;
    bool wasQuoted = false;
    bool recordHasText = false;
    int line = 1;
    int quoteLine = 0;
    record.line = 1;
    const auto endField = [&] {
        // The apostrophe CsvField put before a formula's first character.
        if (field.size() >= 2 && field[0] == u'\'' && NeedsMark(QStringView(field).sliced(1)))
            field.remove(0, 1);
        record.fields.append(field);
        field.clear();
        wasQuoted = false;
    };
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (inQuotes) {
            if (c == u'"') {
                if (i + 1 < n && text[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                if (c == u'\n' || (c == u'\r' && !(i + 1 < n && text[i + 1] == u'\n')))
                    ++line;
                field += c;
            }
            continue;
        }
        if (c == u'"' && field.isEmpty() && !wasQuoted) {
            inQuotes = true;
            wasQuoted = true;
            recordHasText = true;
            quoteLine = line;
        } else if (c == u',') {
            endField();
            recordHasText = true;
        } else if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
                ++i;
            if (recordHasText || !field.isEmpty()) {
                endField();
                records.append(std::move(record));
            }
            record = TCsvRecord();
            field.clear();
            wasQuoted = false;
            recordHasText = false;
            record.line = ++line;
        } else {
            field += c;
            recordHasText = true;
        }
    }
    if (inQuotes)
        throw EQuarvelError(QStringLiteral("Line %1: a quoted field is not closed").arg(quoteLine));
    if (recordHasText || !field.isEmpty()) {
        endField();
        records.append(std::move(record));
    }
    return records;
}
