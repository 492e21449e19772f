#pragma once
// Reading and writing the program's text files: the routing profile, the
// labels file and the port configuration file.
//
// Written: UTF-8 without a byte-order mark (with one only when the first line
// begins with U+FEFF, so that reading gives that character back), CR LF after
// every line, the last one included; atomically (a temporary file beside the
// target is renamed over it), so a failed save never leaves a half-written
// file in place.
// Read: a UTF-8, UTF-16 LE or UTF-16 BE byte-order mark selects that encoding
// and is skipped (one mark only); a lone surrogate in UTF-16 reads as U+FFFD.
// Without a mark, valid UTF-8 is read as UTF-8 and anything else as
// Windows-1252. Lines end in CR LF, LF or CR; a final line break adds no empty
// line. So any lines without CR and LF, written and read, are the same lines.

#include "common/uBounds.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Files larger than this are refused by ReadUserTextFile.
inline constexpr qint64 UserTextFileLimit = QUARVEL_BOUND(1024 * 1024, 512);

// Decodes a file's bytes as described above and splits them into lines.
QStringList DecodeTextFileLines(const QByteArray& bytes);

// Encodes lines as described above (UTF-8, CR LF after every line). Lines
// hold no CR or LF; any such lines read back as they were.
QByteArray EncodeTextFileLines(const QStringList& lines);

// Reads a whole text file as lines. Throws EQuarvelError with
// "Cannot open file "<full path>". <reason>" when it cannot be opened or read.
QStringList ReadTextFileLines(const QString& fileName);

// As ReadTextFileLines, and also refuses a file holding a NUL byte, or that is
// no regular file (a pipe, device or socket), with "Not a text file: "<full
// path>"", so that a binary file chosen by mistake is never sent to the hub
// and a pipe never blocks the window; and a file larger than UserTextFileLimit
// with "File larger than 1 MiB: "<full path>"" (a file saved from a hub with
// very long labels can be one).
QStringList ReadUserTextFile(const QString& fileName);

// The refusals of ReadUserTextFile that depend on the bytes alone: more than UserTextFileLimit bytes,
// or a NUL character once decoded. The lines (as DecodeTextFileLines) when the bytes pass, nothing
// when they are refused.
std::optional<QStringList> DecodeUserTextFileLines(const QByteArray& bytes);

// Writes lines to fileName atomically. Throws EQuarvelError with
// "Cannot create file "<full path>". <reason>" when it cannot; the old file,
// if any, is then left untouched. An existing target that is neither a
// regular file nor a folder (a pipe, device or socket) is refused with the
// reason "Not a regular file" instead of being replaced by a plain file.
void WriteTextFileLines(const QString& fileName, const QStringList& lines);
// The same for bytes already encoded (EncodeTextFileLines' form), for a writer that builds a large
// file without a list of lines first.
void WriteTextFileBytes(const QString& fileName, const QByteArray& bytes);
