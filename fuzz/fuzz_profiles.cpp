// The routing profile and labels file formats, as the window and quarvel-cli load and save them: a
// file's bytes read as a user file, parsed as a routing profile and turned into the labels block
// the hub is sent; then tables saved and loaded again. Checks: the parser's one refusal is a real
// duplicate; a routing profile saved from a table loads as that table; a labels file saved from
// two label tables reads back as its lines, and sent to a hub gives it exactly those labels.

#include "fuzz_support.h"

#include "common/uProfileFiles.h"
#include "common/uQuarvelError.h"
#include "common/uTextFiles.h"
#include "hub/uBlockFramer.h"
#include "hub/uHubCommands.h"
#include "hub/uStatusParser.h"

#include <QSet>

namespace {

// What a file holding these lines reads back as. The user-file reader takes it unless it is larger
// than the reader's bound: a file saved can be larger than the one read (text read as Windows-1252
// takes up to three bytes a character in UTF-8, and the hub's labels have no length of their own),
// and the reader then refuses it as too large. Its lines are then read without the bound, so the
// callers' checks hold for every file.
QStringList SavedAndRead(const QStringList& lines) {
    const QByteArray bytes = EncodeTextFileLines(lines);
    const std::optional<QStringList> read = DecodeUserTextFileLines(bytes);
    FUZZ_CHECK(read.has_value() == (bytes.size() <= UserTextFileLimit));
    return read ? *read : DecodeTextFileLines(bytes);
}

void CheckRoutingProfile(const QStringList& lines) {
    TPortTextTable routes;
    try {
        routes = ParseRoutingProfile(lines);
    } catch (const EQuarvelError& e) {
        FUZZ_CHECK(e.Message() == QStringLiteral("Duplicates not allowed"));
        QSet<QString> outputs;
        bool duplicate = false;
        for (const QString& line : lines) {
            const qsizetype space = line.indexOf(u' ');
            if (space < 0)
                continue;
            const QString output = line.left(space);
            duplicate = duplicate || outputs.contains(output);
            outputs.insert(output);
        }
        FUZZ_CHECK(duplicate);
        return;
    }
    for (auto it = routes.cbegin(); it != routes.cend(); ++it)
        FUZZ_CHECK(!it.key().contains(u' '));
    const QStringList saved = RoutingProfileLines(routes);
    FUZZ_CHECK(saved.size() == routes.size());
    FUZZ_CHECK(ParseRoutingProfile(SavedAndRead(saved)) == routes);
}

// Two label tables made of the lines (split at the first blank, as the hub's label blocks are):
// the first half's lines for the outputs, the rest for the inputs.
void CheckLabelsFile(const QStringList& lines) {
    TPortTextTable outputs, inputs;
    for (qsizetype k = 0; k < lines.size(); ++k) {
        const qsizetype space = lines[k].indexOf(u' ');
        if (space < 0)
            continue;
        (k < lines.size() / 2 ? outputs : inputs).insert(lines[k].left(space), lines[k].mid(space + 1));
    }
    const QStringList saved = LabelsFileLines(outputs, inputs);
    const QStringList read = SavedAndRead(saved);
    FUZZ_CHECK(read == saved);

    // Loaded: sent as one message, which the hub frames into the two label blocks.
    const QStringList sent = LabelsCommandLines(read);
    FUZZ_CHECK(sent == read); // the file ends with its empty line already
    TBlockFramer framer;
    const QList<QByteArray> blocks = framer.Push(RawCommand(sent).toUtf8());
    FUZZ_CHECK(framer.Pending().isEmpty());
    FUZZ_CHECK(blocks.size() == 2);
    const TStatusBlock out = ParseStatusBlock(blocks[0]);
    const TStatusBlock in = ParseStatusBlock(blocks[1]);
    FUZZ_CHECK(out.kind == TStatusBlockKind::sbkOutputLabels && in.kind == TStatusBlockKind::sbkInputLabels);
    const auto table = [](const TStatusBlock& block) {
        TPortTextTable t;
        for (const TStatusItem& item : block.items)
            t.insert(item.key, item.value);
        return t;
    };
    FUZZ_CHECK(table(out) == outputs && out.items.size() == outputs.size());
    FUZZ_CHECK(table(in) == inputs && in.items.size() == inputs.size());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::InitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QStringList> lines = DecodeUserTextFileLines(bytes);
    if (!lines)
        return 0; // refused before anything is parsed or sent

    // Loading a labels file sends its lines with a closing empty line where the last one lacks it.
    const QStringList sent = LabelsCommandLines(*lines);
    FUZZ_CHECK(sent.size() == lines->size() + ((lines->isEmpty() || lines->last().isEmpty()) ? 0 : 1));
    FUZZ_CHECK(sent.isEmpty() || sent.last().isEmpty());

    CheckRoutingProfile(*lines);
    CheckLabelsFile(*lines);
    return 0;
}
