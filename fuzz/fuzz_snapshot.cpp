// The hub snapshot file and the labels sheet, as the window and quarvel-cli read them: any bytes
// read as a snapshot either are refused with a reason or give a snapshot. Checks: a snapshot it reads,
// written and read back, is equal and has no problems, and writing it again gives the same bytes; a
// hub object fed the written file holds that snapshot (the protocol preamble aside, which the hub
// object reads its own way); a snapshot compared with itself has no differences. The same bytes read
// as a labels sheet either are refused or give labels whose rows, written as CSV, read back the same.

#include "fuzz_support.h"

#include "common/uCsv.h"
#include "common/uQuarvelError.h"
#include "control/uHubCompare.h"
#include "control/uHubSnapshot.h"
#include "control/uLabelsCsv.h"
#include "hub_test_access.h"

namespace {

void CheckSnapshot(const QByteArray& bytes) {
    TSnapshotRead read;
    try {
        read = ReadSnapshotBytes(bytes);
    } catch (const EQuarvelError& e) {
        FUZZ_CHECK(!e.Message().isEmpty());
        return;
    }
    const QByteArray written = SnapshotBytes(read.snapshot);
    const TSnapshotRead again = ReadSnapshotBytes(written);
    FUZZ_CHECK(again.problems.isEmpty());
    FUZZ_CHECK(again.snapshot == read.snapshot);
    FUZZ_CHECK(SnapshotBytes(again.snapshot) == written);
    FUZZ_CHECK(CompareSnapshots(read.snapshot, again.snapshot).isEmpty());

    TVideoHub hub;
    TVideoHubTestAccess::FeedAndApply(hub, written);
    THubSnapshot held = SnapshotOfHub(hub, read.snapshot.taken);
    held.taken = read.snapshot.taken; // to the millisecond, as the file had it
    held.protocolVersion = read.snapshot.protocolVersion;
    FUZZ_CHECK(held == read.snapshot);
}

void CheckLabelsSheet(const QByteArray& bytes) {
    TLabelsCsvRead read;
    try {
        read = ReadLabelsCsvBytes(bytes);
    } catch (const EQuarvelError& e) {
        FUZZ_CHECK(!e.Message().isEmpty());
        return;
    }
    QList<QStringList> records{{QStringLiteral("level"), QStringLiteral("number"), QStringLiteral("label")}};
    for (const TCsvLabel& l : read.labels)
        records.append({l.input ? QStringLiteral("input") : PortLevelWord(l.level),
                        QString::number(l.port.toInt() + 1), l.label});
    QStringList lines;
    for (const QStringList& record : records)
        lines.append(CsvRecord(record));
    const TLabelsCsvRead again = ReadLabelsCsvBytes(lines.join(QStringLiteral("\r\n")).toUtf8());
    FUZZ_CHECK(again.problems.isEmpty());
    FUZZ_CHECK(again.labels == read.labels);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::InitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    CheckSnapshot(bytes);
    CheckLabelsSheet(bytes);
    return 0;
}
