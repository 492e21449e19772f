// The text file readers and writer: a file's bytes through DecodeTextFileLines and the refusals of
// ReadUserTextFile (DecodeUserTextFileLines), and lines through EncodeTextFileLines and back.
// Checks: no line holds a line end; what the reader gives, written and read again, is the same
// lines (a file saved from what was loaded loads as it was); the user-file refusals are exactly
// the oversized and NUL-holding files; any lines the writer accepts read back as they were.

#include "fuzz_support.h"

#include "common/uTextFiles.h"

#include <QStringView>

namespace {

bool HasLineEnd(const QStringList& lines) {
    for (const QString& line : lines)
        if (line.contains(u'\r') || line.contains(u'\n'))
            return true;
    return false;
}

void CheckFileBytes(const QByteArray& bytes) {
    const QStringList lines = DecodeTextFileLines(bytes);
    FUZZ_CHECK(!HasLineEnd(lines));
    const QByteArray written = EncodeTextFileLines(lines);
    FUZZ_CHECK(DecodeTextFileLines(written) == lines);

    const std::optional<QStringList> user = DecodeUserTextFileLines(bytes);
    const bool holdsNul = lines.join(QString()).contains(QChar(u'\0'));
    FUZZ_CHECK(user.has_value() == (bytes.size() <= UserTextFileLimit && !holdsNul));
    if (user)
        FUZZ_CHECK(*user == lines);
}

// The input's bytes as UTF-16 code units (any of them, lone surrogates too), cut into lines at
// every CR and LF: lines as the program could hand them to the writer.
void CheckWrittenLines(const uint8_t* data, size_t size) {
    const QString text(reinterpret_cast<const QChar*>(data), qsizetype(size / 2));
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i] == u'\r' || text[i] == u'\n') {
            lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    if (start < text.size())
        lines.append(text.mid(start));

    const QByteArray written = EncodeTextFileLines(lines);
    const QStringList read = DecodeTextFileLines(written);
    if (QStringView(text).isValidUtf16())
        FUZZ_CHECK(read == lines);
    // Whatever the writer made of lone surrogates, saving what was read gives the same file.
    FUZZ_CHECK(read.size() == lines.size());
    FUZZ_CHECK(EncodeTextFileLines(read) == written);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::InitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckFileBytes(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    CheckWrittenLines(data, size);
    return 0;
}
