// The port configuration file: its bytes read as the window reads quarvel.ini, and its lines turned
// into the window's two port lists against a hub model (the 12 x 12 fixture, plus ports whose
// numbers give the same port ID: "7", "07" and "0007"). Checks, walking the lists line by line: each
// line adds, after the ports of the lines before it, exactly the ports whose ID it names (counted
// from the hub's tables once per run), of the list's kind, with a third field as the label shown;
// nothing follows the last line's ports; the hub's own ports added after them leave no port ID out.

#include "fuzz_support.h"
#include "hub_test_access.h"

#include "common/uTextFiles.h"
#include "hub/uVideoHubProtocol.h"
#include "ports/uPortLists.h"
#include "ports/uVideoPort.h"

#include <QHash>
#include <QSet>

namespace {

TVideoHub* Hub() {
    static TVideoHub* hub = [] {
        auto* h = new TVideoHub;
        TVideoHubTestAccess::FeedAndApply(*h, fuzz::Fixture("hub-12x12.txt"));
        TVideoHubTestAccess::FeedAndApply(*h, "INPUT LABELS:\n07 Seven again\n0007 Seven once more\n"
                                              "1234 Far\n\xC3\xA9 Accent\n\n"
                                              "OUTPUT LABELS:\n007 Padded\n,x Comma\n\n");
        return h;
    }();
    return hub;
}

// How many records of the table have each port ID (the hub does not change during the run).
QHash<QString, int> RecordsByID(const TVideoHubIOTable& table, const QString& hubId) {
    QHash<QString, int> counts;
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        ++counts[it.value()->calculateID(hubId)];
    return counts;
}

// The ports [from, from + count) of the list: all of the kind, with the ID and (when given) label.
void CheckPorts(const TVideoPortList& list, qsizetype from, qsizetype count, TVideoPortKind kind,
                const QString& id, const QString& label) {
    FUZZ_CHECK(from + count <= qsizetype(list.size()));
    for (qsizetype k = from; k < from + count; ++k) {
        FUZZ_CHECK(list[k]->Kind() == kind);
        FUZZ_CHECK(list[k]->ID() == id);
        if (!label.isEmpty())
            FUZZ_CHECK(list[k]->xLabel() == label);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::InitQt();
    Hub();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TVideoHub& hub = *Hub();
    const QString hubId = hub.ID();
    static const QHash<QString, int> inputsByID = RecordsByID(hub.Inputs(), hubId);
    static const QHash<QString, int> outputsByID = RecordsByID(hub.Outputs(), hubId);
    const QStringList lines = DecodeTextFileLines(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));

    TVideoPortList inputs, outputs;
    AddConfiguredPorts(hub, lines, inputs, outputs);

    // Each line's ports follow those of the lines before it. (Each line passed on its own, as an
    // earlier form of this target did, rebuilt the port index per line: less than half the speed.)
    qsizetype nextInput = 0, nextOutput = 0;
    for (const QString& line : lines) {
        QStringList fields = line.split(u',');
        if (fields.size() > 1 && fields.back().isEmpty())
            fields.removeLast();
        const QString kind = fields[0].toUpper();
        const bool named = fields.size() >= 2;
        const QString id = named ? fields[1] : QString();
        const QString label = fields.size() >= 3 ? fields[2] : QString();
        const int wantInputs = named && kind == u"INPUTPHY" ? inputsByID.value(id) : 0;
        const int wantOutputs = named && kind == u"OUTPUTPHY" ? outputsByID.value(id) : 0;
        CheckPorts(inputs, nextInput, wantInputs, TVideoPortKind::vpkInput, id, label);
        CheckPorts(outputs, nextOutput, wantOutputs, TVideoPortKind::vpkOutput, id, label);
        nextInput += wantInputs;
        nextOutput += wantOutputs;
    }
    FUZZ_CHECK(nextInput == qsizetype(inputs.size()) && nextOutput == qsizetype(outputs.size()));

    // The hub's own ports added after the configured ones: one per port ID not listed yet.
    AddHubPorts(hub, hub.Inputs(), inputs);
    FUZZ_CHECK(!AddHubPorts(hub, hub.Inputs(), inputs));
    QSet<QString> listed;
    for (const auto& port : inputs)
        listed.insert(port->ID());
    for (auto it = inputsByID.cbegin(); it != inputsByID.cend(); ++it)
        FUZZ_CHECK(listed.contains(it.key()));
    return 0;
}
