// The display and tally rule file: a file's bytes read as the window and quarvel-cli read it. Checks:
// a refusal names a line of the file (or is one of the refusals of the whole file); rules that read
// are sound, are written and read back unchanged, and drive an engine (a source with every rule's
// port routed, senders that keep the packets) whose every packet is whole: 18 bytes for 3.1, at most
// 2048 bytes for 5.0 with its byte count right.

#include "fuzz_support.h"

#include "common/uQuarvelError.h"
#include "display/uDisplayEngine.h"
#include "display/uDisplayRules.h"
#include "display_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

namespace {

int LineCount(const QByteArray& bytes) {
    // Lines end in LF, CR LF or CR, as the reader counts them.
    int lines = 1;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n' || (bytes[i] == '\r' && !(i + 1 < bytes.size() && bytes[i + 1] == '\n')))
            ++lines;
    return lines;
}

void CheckRefusal(const QString& message, const QByteArray& bytes) {
    if (message.startsWith(QStringLiteral("Line "))) {
        const qsizetype colon = message.indexOf(u':');
        FUZZ_CHECK(colon > 5);
        bool ok = false;
        const int line = message.mid(5, colon - 5).toInt(&ok);
        FUZZ_CHECK(ok && line >= 1 && line <= LineCount(bytes));
        return;
    }
    static const QStringList whole{QStringLiteral("The file has no [hub] section"),
                                   QStringLiteral("Not UTF-8 text"),
                                   QStringLiteral("Not a text file (it holds a NUL byte)"),
                                   QStringLiteral("The file is not in the INI format")};
    FUZZ_CHECK(whole.contains(message) || message.startsWith(QStringLiteral("File larger than")));
}

void CheckPackets(const TPacketLog& log) {
    for (auto it = log.cbegin(); it != log.cend(); ++it) {
        const bool tsl31 = it.key().startsWith(QStringLiteral("tsl31"));
        for (const QByteArray& p : it.value()) {
            if (tsl31) {
                FUZZ_CHECK(p.size() == Tsl31PacketSize);
                for (qsizetype k = 2; k < p.size(); ++k)
                    FUZZ_CHECK(p[k] >= 0x20 && p[k] <= 0x7E);
                continue;
            }
            FUZZ_CHECK(p.size() >= Tsl5HeaderSize + Tsl5MessageHeaderSize && p.size() <= Tsl5PacketLimit);
            FUZZ_CHECK(qFromLittleEndian<quint16>(p.constData()) == p.size() - 2);
            FUZZ_CHECK(!ReadTsl5(p).isEmpty());
        }
    }
}

void DriveEngine(const TDisplayRules& rules) {
    TFakeDisplaySource source;
    TPacketLog log;
    qint64 now = 0;
    TDisplayEngine engine(
        source, rules, [&log](const TUmdTarget& t) { return std::make_unique<TRecordingSender>(t, log); },
        [&now] { return now; });
    for (const TDisplayRule& r : rules.displays)
        source.routes[r.output] = r.output.number;
    for (const TCameraRule& r : rules.cameras)
        source.inputLabels[r.input] = QStringLiteral(u"Cam\u00E9ra \u00FE ") + r.input;
    engine.Start();
    // Every tally output onto every camera's input in turn, then nothing.
    for (const TTallyRule& t : rules.tallies)
        for (const TCameraRule& c : rules.cameras) {
            source.routes[t.output] = c.input;
            emit source.RouteChanged(t.output);
        }
    engine.Flush();
    source.SetLive(false);
    now += rules.repeatMs;
    engine.Flush();
    engine.Stop();
    CheckPackets(log);
    FUZZ_CHECK(engine.DisplayCount() == rules.displays.size() + rules.cameras.size());
    for (int i = 0; i < engine.DisplayCount(); ++i)
        FUZZ_CHECK(engine.DisplayStatus(i).shows.idle &&
                   engine.DisplayStatus(i).shows.lamp == TTallyColour::tcOff);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::InitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    TDisplayRules rules;
    try {
        rules = ParseDisplayRules(bytes);
    } catch (const EQuarvelError& e) {
        CheckRefusal(e.Message(), bytes);
        return 0;
    }
    CheckDisplayRules(rules); // throws (and the run stops) if unsound rules were read

    // In memory where the system has it: saving syncs the file to disk, and a disk busy with other
    // work can hold a sync past the fuzzer's one-second limit for a run.
    static QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                 ? QStringLiteral("/dev/shm/quarvel-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/quarvel-fuzz-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("rules.ini"));
    WriteDisplayRules(path, rules);
    FUZZ_CHECK(ReadDisplayRules(path) == rules);

    DriveEngine(rules);
    return 0;
}
