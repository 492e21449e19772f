/*
 * Turns a hub snapshot's labels into CSV records, reads a labels sheet back, and turns the labels
 * read into compare items. Export writes inputs first and then each level in kLabelledLevels,
 * numbering ports from 1. Import checks the raw bytes, parses them and finds the three columns by
 * the header row. It then checks each row into a TCsvLabel holding a zero-based port, and collects
 * a problem for each bad row instead of failing. CompareCsvLabels applies those labels to a copy
 * of the hub and keeps only the label differences for ports the sheet named, matched through the
 * same Key as import.
 */
#include "control/uLabelsCsv.h"

#include "common/uCsv.h"
#include "common/uQuarvelError.h"
#include "hub/uHubCommands.h"

#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

// Written as the level word for inputs and matched with letter case ignored when read, so export
// and import agree.
const QString kInputWord = QStringLiteral("input");

// The export order of levels after inputs; plProcessing is absent, so it is never exported.
constexpr TPortLevel kLabelledLevels[] = {TPortLevel::plVideo, TPortLevel::plMonitoring, TPortLevel::plSerial,
                                          TPortLevel::plFrameBuffer};

// Inputs get "i" and levels their enum value, so input 3 and an output 3 never share a key: input
// port "3" gives "i/3", and a level of value 2 with port "3" gives "2/3". The level is ignored for
// inputs.
QString Key(bool input, TPortLevel level, const QString& port) {
    return (input ? QStringLiteral("i") : QString::number(int(level))) + u'/' + port;
}

} // namespace

// Zero-based ports become one-based numbers: the snapshot's first input is written as number 1.
QList<QStringList> LabelsCsvRecords(const THubSnapshot& s) {
    QList<QStringList> records{{QStringLiteral("level"), QStringLiteral("number"), QStringLiteral("label")}};
    for (size_t n = 0; n < s.inputs.size(); ++n)
        records.append({kInputWord, QString::number(n + 1), s.inputs[n].label});
    for (const TPortLevel level : kLabelledLevels)
        for (size_t n = 0; n < s.Level(level).size(); ++n)
            records.append({PortLevelWord(level), QString::number(n + 1), s.Level(level)[n].label});
    return records;
}

void WriteLabelsCsvFile(const QString& fileName, const THubSnapshot& snapshot) {
    WriteCsvFile(fileName, LabelsCsvRecords(snapshot));
}

TLabelsCsvRead ReadLabelsCsvBytes(const QByteArray& raw) {
    // Checked before any scan of the bytes; the limit is shown in whole MiB by integer division.
    if (raw.size() > LabelsCsvSizeLimit)
        throw EQuarvelError(QStringLiteral("larger than %1 MiB, too large for a labels sheet")
                                .arg(LabelsCsvSizeLimit / (1024 * 1024)));
    if (raw.contains('\0'))
        throw EQuarvelError(QStringLiteral("not a text file (it holds NUL bytes)"));
    // A leading three-byte UTF-8 byte-order mark is dropped before validation, so sheets saved
    // with one still read.
    const QByteArrayView bytes =
        raw.startsWith("\xEF\xBB\xBF") ? QByteArrayView(raw).sliced(3) : QByteArrayView(raw);
    if (!bytes.isValidUtf8())
        throw EQuarvelError(QStringLiteral("not UTF-8 text; save the sheet as CSV UTF-8"));
    const QList<TCsvRecord> records = ParseCsv(QString::fromUtf8(bytes));
    if (records.isEmpty())
        throw EQuarvelError(
            QStringLiteral("the sheet is empty; it needs the columns level, number and label"));
    const QStringList& header = records.first().fields;
    // Returns the leftmost header whose trimmed text equals name with letter case ignored, or -1.
    const auto column = [&](const char* name) {
        for (qsizetype i = 0; i < header.size(); ++i)
            if (header[i].trimmed().compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return i;
        return qsizetype(-1);
    };
    const qsizetype levelColumn = column("level"), numberColumn = column("number"),
                    labelColumn = column("label");
    if (levelColumn < 0 || numberColumn < 0 || labelColumn < 0)
        throw EQuarvelError(
            QStringLiteral("line %1: the first row must name the columns level, number and label")
                .arg(records.first().line));
    // A row must reach the rightmost of the three columns: columns at 0, 2 and 1 give needed 3, so
    // a two-field row is skipped while trailing extra fields are ignored.
    const qsizetype needed = std::max({levelColumn, numberColumn, labelColumn}) + 1;
    TLabelsCsvRead result;
    // Keys of rows already taken; the first row for a port wins and later ones are skipped.
    QSet<QString> seen;
    // Starts at 1 to pass over the header row.
    for (qsizetype r = 1; r < records.size(); ++r) {
        const TCsvRecord& record = records[r];
        const auto skip = [&](const QString& why) {
            result.problems.append(
                QStringLiteral("Line %1: %2; the row was skipped").arg(record.line).arg(why));
        };
        if (record.fields.size() < needed) {
            skip(QStringLiteral("it has %1 fields, fewer than the columns need").arg(record.fields.size()));
            continue;
        }
        const QString word = record.fields[levelColumn].trimmed();
        TCsvLabel label;
        // For an input, label.level keeps its default plVideo.
        label.input = word.compare(kInputWord, Qt::CaseInsensitive) == 0;
        if (!label.input) {
            const std::optional<TPortLevel> level = PortLevelFromWord(word);
            // A word that names the processing level is refused like an unknown word, because
            // processing units have no labels.
            if (!level || *level == TPortLevel::plProcessing) {
                skip(QStringLiteral(
                         "\"%1\" is no level with labels (input, video, monitoring, serial, frames)")
                         .arg(word));
                continue;
            }
            label.level = *level;
        }
        const QString numberText = record.fields[numberColumn].trimmed();
        const int number = LevelPortNumber(numberText);
        if (number < 1 || number > TVideoHub::PortCountLimit) {
            skip(QStringLiteral("\"%1\" is no port number from 1 to %2")
                     .arg(numberText)
                     .arg(TVideoHub::PortCountLimit));
            continue;
        }
        // Stored zero-based as text made from the parsed value, so the key does not depend on how
        // the number was typed: number 5 becomes port "4".
        label.port = QString::number(number - 1);
        const QString key = Key(label.input, label.level, label.port);
        if (seen.contains(key)) {
            skip(QStringLiteral("a second row for %1 %2")
                     .arg(label.input ? kInputWord : PortLevelPortWord(label.level), numberText));
            continue;
        }
        seen.insert(key);
        label.label = WithoutLineEnds(record.fields[labelColumn]);
        result.labels.append(label);
    }
    // Rows that were all skipped still give a result, with empty labels and one problem each; only
    // whole-sheet faults throw.
    return result;
}

TLabelsCsvRead ReadLabelsCsvFile(const QString& fileName) {
    const QFileInfo info(fileName);
    const QString path = info.absoluteFilePath();
    // A path that exists but is neither a regular file nor a directory is refused before opening
    // it.
    if (info.exists() && !info.isFile() && !info.isDir())
        throw EQuarvelError(QStringLiteral("Not a text file: \"%1\"").arg(path));
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EQuarvelError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
    // Reads at most one byte past the limit, so an oversized file is detected without loading all
    // of it.
    const QByteArray bytes = file.read(LabelsCsvSizeLimit + 1);
    if (file.error() != QFileDevice::NoError)
        throw EQuarvelError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
    if (bytes.size() > LabelsCsvSizeLimit)
        throw EQuarvelError(QStringLiteral("File larger than %1 MiB: \"%2\"")
                                .arg(LabelsCsvSizeLimit / (1024 * 1024))
                                .arg(path));
    // Refusals from the byte reader are thrown again with the absolute path put before them.
    try {
        return ReadLabelsCsvBytes(bytes);
    } catch (const EQuarvelError& e) {
        throw EQuarvelError(path + QStringLiteral(": ") + e.Message());
    }
}

QList<TCompareItem> CompareCsvLabels(const THubSnapshot& hub, const QList<TCsvLabel>& labels) {
    // The hub with the sheet's labels (grown where the sheet names ports the hub lacks); of the
    // differences, those the sheet names.
    THubSnapshot wanted = hub;
    // Keys of every port the sheet names, in the same form as the import's duplicate check.
    QSet<QString> named;
    for (const TCsvLabel& l : labels) {
        auto& ports = l.input ? wanted.inputs : wanted.Level(l.level);
        // port is the zero-based decimal text that the import produced.
        const size_t n = l.port.toUInt();
        // A port past the end of the hub grows the copy with default entries, so that port still
        // gets its label.
        if (ports.size() <= n)
            ports.resize(n + 1);
        ports[n].label = l.label;
        named.insert(Key(l.input, l.level, l.port));
    }
    QList<TCompareItem> items;
    // Only label differences for named ports are kept; the grown default entries and any other
    // kind of difference are dropped.
    for (const TCompareItem& item : CompareSnapshots(hub, wanted)) {
        // For an input item, Key ignores item.level, as the import does.
        const bool input = item.kind == TCompareKind::ckInputLabel;
        if ((input || item.kind == TCompareKind::ckLabel) &&
            named.contains(Key(input, item.level, item.port)))
            items.append(item);
    }
    return items;
}
