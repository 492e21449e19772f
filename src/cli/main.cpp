// quarvel-cli: the hub from the command line, for scripts. Everything but the wiring to the
// process's standard output and error is in RunCli (uCliCommands), which never exits.

#include "cli/uCliCommands.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

void WriteLine(std::FILE* stream, const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream); // a watch's lines reach a pipe as they happen
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quarvel-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUARVEL_VERSION));
    TCliIO io{[](const QString& line) { WriteLine(stdout, line); },
              [](const QString& line) { WriteLine(stderr, line); }};
    return RunCli(QCoreApplication::arguments(), io);
}
