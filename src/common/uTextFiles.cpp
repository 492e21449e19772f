#include "common/uTextFiles.h"

#include "common/uQuarvelError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <array>

namespace {

// Windows-1252 for 0x80..0x9F. The five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of the same value, as
// Windows itself does, so no byte is ever lost. 0xA0..0xFF are Latin-1.
constexpr std::array<char16_t, 32> Windows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 98..9F
};

QString DecodeWindows1252(QByteArrayView bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = (b >= 0x80 && b <= 0x9F) ? QChar(Windows1252High[b - 0x80]) : QChar(b);
    }
    return text;
}

// Decodes with the given encoding; the mark has been skipped already, so a
// second U+FEFF is content and is kept.
QString DecodeWith(QStringConverter::Encoding encoding, QByteArrayView bytes) {
    QStringDecoder decoder(encoding,
                           QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
}

// The UTF-16 decoder passes a lone surrogate through, but UTF-8 cannot hold
// one: a file saved from such text would read back differently. Each becomes
// U+FFFD, as an invalid UTF-8 sequence does.
QString WithoutLoneSurrogates(QString text) {
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (!c.isSurrogate())
            continue;
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate())
            ++i; // a pair
        else
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

QString DecodeText(const QByteArray& bytes) {
    const QByteArrayView view(bytes);
    if (view.startsWith("\xEF\xBB\xBF"))
        return DecodeWith(QStringConverter::Utf8, view.sliced(3));
    if (view.startsWith("\xFF\xFE"))
        return WithoutLoneSurrogates(DecodeWith(QStringConverter::Utf16LE, view.sliced(2)));
    if (view.startsWith("\xFE\xFF"))
        return WithoutLoneSurrogates(DecodeWith(QStringConverter::Utf16BE, view.sliced(2)));
    if (view.isValidUtf8())
        return DecodeWith(QStringConverter::Utf8, view);
    return DecodeWindows1252(view);
}

QStringList SplitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            lines.append(text.mid(start, i - start));
            if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

QString FullPath(const QString& fileName) {
    return QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath());
}

[[noreturn]] void ThrowCannotOpen(const QString& fileName, const QString& reason) {
    throw EQuarvelError(QStringLiteral("Cannot open file \"%1\". %2").arg(FullPath(fileName), reason));
}

[[noreturn]] void ThrowCannotCreate(const QString& fileName, const QString& reason) {
    throw EQuarvelError(QStringLiteral("Cannot create file \"%1\". %2").arg(FullPath(fileName), reason));
}

[[noreturn]] void ThrowNotText(const QString& fileName) {
    throw EQuarvelError(QStringLiteral("Not a text file: \"%1\"").arg(FullPath(fileName)));
}

// "1 MiB" for the program's bound (a bound that is no whole number of MiB in bytes).
QString SizeText(qint64 bytes) {
    return bytes % (1024 * 1024) == 0 ? QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024))
                                      : QStringLiteral("%1 bytes").arg(bytes);
}

[[noreturn]] void ThrowTooLarge(const QString& fileName) {
    throw EQuarvelError(
        QStringLiteral("File larger than %1: \"%2\"").arg(SizeText(UserTextFileLimit), FullPath(fileName)));
}

} // namespace

QStringList DecodeTextFileLines(const QByteArray& bytes) {
    return SplitLines(DecodeText(bytes));
}

QByteArray EncodeTextFileLines(const QStringList& lines) {
    QByteArray bytes;
    // A reader takes a leading U+FEFF for a byte-order mark and skips it: a first line that begins
    // with one gets a mark of its own before it, so that only the mark is skipped.
    if (!lines.isEmpty() && lines.constFirst().startsWith(QChar(0xFEFF)))
        bytes += "\xEF\xBB\xBF";
    for (const QString& line : lines) {
        bytes += line.toUtf8();
        bytes += "\r\n";
    }
    return bytes;
}

QStringList ReadTextFileLines(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        ThrowCannotOpen(fileName, file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        ThrowCannotOpen(fileName, file.errorString());
    return DecodeTextFileLines(bytes);
}

QStringList ReadUserTextFile(const QString& fileName) {
    // A pipe, device or socket is no text file, and opening a pipe would wait
    // for a writer that never comes. A folder is left to the open below.
    if (const QFileInfo info(fileName); info.exists() && !info.isFile() && !info.isDir())
        ThrowNotText(fileName);
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        ThrowCannotOpen(fileName, file.errorString());
    // The size is checked before anything is read, and the read itself is
    // bounded, so a huge file or an endless device is never pulled into memory.
    if (file.size() > UserTextFileLimit)
        ThrowTooLarge(fileName);
    const QByteArray bytes = file.read(UserTextFileLimit + 1);
    if (file.error() != QFileDevice::NoError)
        ThrowCannotOpen(fileName, file.errorString());
    if (bytes.size() > UserTextFileLimit) // it grew while being read
        ThrowTooLarge(fileName);
    std::optional<QStringList> lines = DecodeUserTextFileLines(bytes);
    if (!lines)
        ThrowNotText(fileName);
    return std::move(*lines);
}

std::optional<QStringList> DecodeUserTextFileLines(const QByteArray& bytes) {
    if (bytes.size() > UserTextFileLimit)
        return std::nullopt;
    // NUL is looked for in the decoded text: a UTF-16 file holds NUL bytes
    // as a matter of course, but never a U+0000 character.
    const QString text = DecodeText(bytes);
    if (text.contains(QChar(u'\0')))
        return std::nullopt;
    return SplitLines(text);
}

void WriteTextFileLines(const QString& fileName, const QStringList& lines) {
    WriteTextFileBytes(fileName, EncodeTextFileLines(lines));
}

void WriteTextFileBytes(const QString& fileName, const QByteArray& bytes) {
    // The rename below would put a plain file in place of a pipe, device or
    // socket of that name: such a target is refused and left as it is.
    if (const QFileInfo target(fileName); target.exists() && !target.isFile() && !target.isDir())
        ThrowCannotCreate(fileName, QStringLiteral("Not a regular file"));
    // QSaveFile writes a temporary file beside the target and renames it over
    // the target on commit; its direct-write fallback stays off, so a
    // directory where no temporary file can be made is a failure, not a
    // non-atomic write. The file is unbuffered and written in a loop: a
    // buffered write that fails while flushing can still be committed, and a
    // short write reports no reason until the next write is tried.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        ThrowCannotCreate(fileName, file.errorString());
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0) {
            const QString reason = file.errorString();
            file.cancelWriting();
            ThrowCannotCreate(fileName, reason);
        }
        done += written;
    }
    if (!file.commit())
        ThrowCannotCreate(fileName, file.errorString());
}
