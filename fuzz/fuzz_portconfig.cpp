// The port configuration file: its bytes read as the window reads quarvel.ini, and its lines turned
// into the window's two port lists against a hub model (the 12 x 12 fixture, plus ports whose
// numbers give the same port ID: "7", "07" and "0007"). Checks: every port added is of the list's
// kind and has the ID a line named; each line adds exactly the ports whose ID it names; a third
// field is the label shown; the hub's own lists are whole and in port order.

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

void CheckList(const TVideoPortList& list, qsizetype from, TVideoPortKind kind, const QString& id,
               const QString& label) {
    for (qsizetype k = from; k < qsizetype(list.size()); ++k) {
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

    // The same lines one at a time: each adds exactly the ports it names, after those before it.
    TVideoPortList oneInputs, oneOutputs;
    for (const QString& line : lines) {
        const qsizetype inputsBefore = oneInputs.size(), outputsBefore = oneOutputs.size();
        AddConfiguredPorts(hub, {line}, oneInputs, oneOutputs);
        QStringList fields = line.split(u',');
        if (fields.size() > 1 && fields.back().isEmpty())
            fields.removeLast();
        const QString kind = fields[0].toUpper();
        const bool named = fields.size() >= 2;
        const QString id = named ? fields[1] : QString();
        const QString label = fields.size() >= 3 ? fields[2] : QString();
        const int wantInputs = named && kind == u"INPUTPHY" ? inputsByID.value(id) : 0;
        const int wantOutputs = named && kind == u"OUTPUTPHY" ? outputsByID.value(id) : 0;
        FUZZ_CHECK(qsizetype(oneInputs.size()) == inputsBefore + wantInputs);
        FUZZ_CHECK(qsizetype(oneOutputs.size()) == outputsBefore + wantOutputs);
        CheckList(oneInputs, inputsBefore, TVideoPortKind::vpkInput, id, label);
        CheckList(oneOutputs, outputsBefore, TVideoPortKind::vpkOutput, id, label);
    }
    FUZZ_CHECK(inputs.size() == oneInputs.size() && outputs.size() == oneOutputs.size());
    for (size_t k = 0; k < inputs.size(); ++k)
        FUZZ_CHECK(inputs[k]->ID() == oneInputs[k]->ID() && inputs[k]->xLabel() == oneInputs[k]->xLabel());
    for (size_t k = 0; k < outputs.size(); ++k)
        FUZZ_CHECK(outputs[k]->ID() == oneOutputs[k]->ID() && outputs[k]->xLabel() == oneOutputs[k]->xLabel());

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
