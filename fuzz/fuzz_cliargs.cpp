// quarvel-cli's command line: the input's bytes cut at NUL into arguments (as the system hands them
// to main), through ParseCliArguments, and the hub address alone through ParseHubAddress. Checks:
// an invocation to run always has a host, a port from 1 to 65535, bounded times and the operands
// its command needs; a refusal always says why; a parsed address, written back, parses the same.

#include "fuzz_support.h"

#include "cli/uCliArgs.h"

namespace {

bool IsPortText(const QString& port) {
    bool ok = false;
    const int value = port.toInt(&ok);
    return ok && value >= 1 && value <= 65535 && port == QString::number(value);
}

void CheckAddress(const QString& text) {
    QString address, port, error;
    if (!ParseHubAddress(text, address, port, error)) {
        FUZZ_CHECK(!error.isEmpty());
        return;
    }
    FUZZ_CHECK(!address.trimmed().isEmpty() && IsPortText(port));
    if (address.contains(u']'))
        return; // no host name has one; the connection attempt says it cannot resolve it
    const bool bracket = address.contains(u':') || address.startsWith(u'[');
    const QString written = (bracket ? u'[' + address + u']' : address) + u':' + port;
    QString again, againPort;
    FUZZ_CHECK(ParseHubAddress(written, again, againPort, error));
    FUZZ_CHECK(again == address && againPort == port);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::InitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QStringList args{QStringLiteral("quarvel-cli")};
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QByteArray& arg : bytes.split('\0'))
        args.append(QString::fromLocal8Bit(arg));

    const TCliInvocation parsed = ParseCliArguments(args);
    using K = TCliCommandKind;
    switch (parsed.outcome) {
    case TCliParseOutcome::cpoUsageError:
    case TCliParseOutcome::cpoHelp:
    case TCliParseOutcome::cpoVersion:
        FUZZ_CHECK(!parsed.text.isEmpty());
        break;
    case TCliParseOutcome::cpoRun: {
        FUZZ_CHECK(!parsed.hubAddress.trimmed().isEmpty() && IsPortText(parsed.hubPort));
        FUZZ_CHECK(parsed.timeoutMs >= 1 && parsed.timeoutMs <= TCliInvocation::LongestWaitMs);
        FUZZ_CHECK(parsed.durationMs >= 0 && parsed.durationMs <= TCliInvocation::LongestWaitMs);
        FUZZ_CHECK(parsed.durationMs == 0 || parsed.command == K::cckWatch);
        FUZZ_CHECK(parsed.routes.isEmpty() != (parsed.command == K::cckRoute));
        const bool lock = parsed.command == K::cckLock || parsed.command == K::cckUnlock ||
                          parsed.command == K::cckForceUnlock;
        FUZZ_CHECK(parsed.destination.trimmed().isEmpty() != lock);
        const bool file = parsed.command == K::cckSaveRouting || parsed.command == K::cckLoadRouting ||
                          parsed.command == K::cckSaveLabels || parsed.command == K::cckLoadLabels;
        FUZZ_CHECK(parsed.fileName.trimmed().isEmpty() != file);
        // A level only where one is taken; processing units have no labels to list.
        const bool levels = lock || parsed.command == K::cckRoute || parsed.command == K::cckRoutes ||
                            parsed.command == K::cckLabels || parsed.command == K::cckLocks;
        FUZZ_CHECK(parsed.level == TPortLevel::plVideo || levels);
        FUZZ_CHECK(!(parsed.level == TPortLevel::plProcessing && parsed.command == K::cckLabels));
        break;
    }
    }
    for (qsizetype k = 1; k < args.size(); ++k)
        CheckAddress(args[k]);
    return 0;
}
