// The receive path: the bytes a hub sends, cut into pieces by the fuzzer's data, go through the
// connection's line cutting, the block framer and the status parser into a fresh hub object, as
// Maintain does with what each read brings (the hub object emptied between inputs; a line longer
// than the connection's bound makes it connect again). Checks after every step: the documented
// bounds of the model and its buffers, the line cutter's exactness, and that the model version
// moves exactly when changes are published; at the end, that the change records describe every
// change the hub object made on every level (a listener that applies them to its own copy ends with
// the model itself).

#include "fuzz_support.h"
#include "hub_test_access.h"

#include "common/uQuarvelError.h"
#include "common/uTextHelpers.h"
#include "hub/uHubChanges.h"
#include "hub/uVideoHubProtocol.h"
#include "transport/uLineCutter.h"
#include "transport/uTextProtocol.h"

#include <QHash>
#include <fuzzer/FuzzedDataProvider.h>

namespace {

const QString kInvalidUtf8 =
    QStringLiteral("No mapping for the Unicode character exists in the target multi-byte code page");

// A port of a level other than video as the change records describe it.
struct TLevelPortCopy {
    QString label, route, lock = QStringLiteral("U"), direction, status;
};

// What a listener knows of the model from the change records alone, on every level.
struct TListenerCopy {
    QHash<QString, QString> inputLabels, outputLabels, routes, locks, device;
    QHash<QString, QString> inputStatus, outputStatus, takeModes, alarms, configuration;
    QHash<QString, TLevelPortCopy> levels[PortLevelCount]; // video's stays empty
    QString version;
    bool dumpEnded = false;

    void Apply(const THubChange& c) {
        if (c.level != TPortLevel::plVideo) {
            ApplyLevel(c);
            return;
        }
        const bool input = c.portKind == TVideoHubIOKind::vhkInput;
        switch (c.kind) {
        case THubChangeKind::hckPortAdded: {
            auto& labels = input ? inputLabels : outputLabels;
            FUZZ_CHECK(!labels.contains(c.key));
            labels.insert(c.key, c.after);
            if (!input) {
                routes.insert(c.key, QString());
                locks.insert(c.key, QStringLiteral("U"));
            }
            return;
        }
        case THubChangeKind::hckInputLabel:
            Change(inputLabels, c);
            return;
        case THubChangeKind::hckOutputLabel:
            Change(outputLabels, c);
            return;
        case THubChangeKind::hckRoute:
            Change(routes, c);
            return;
        case THubChangeKind::hckLock:
            Change(locks, c);
            return;
        case THubChangeKind::hckDeviceProperty:
            FUZZ_CHECK(device.value(c.key) == c.before);
            FUZZ_CHECK(!device.contains(c.key) || c.before != c.after);
            device.insert(c.key, c.after);
            return;
        case THubChangeKind::hckProtocolVersion:
            FUZZ_CHECK(version == c.before && c.before != c.after);
            version = c.after;
            return;
        case THubChangeKind::hckDeviceCleared:
            device.clear();
            return;
        case THubChangeKind::hckPortStatus:
            FUZZ_CHECK((input ? inputLabels : outputLabels).contains(c.key));
            Change(input ? inputStatus : outputStatus, c, true);
            return;
        case THubChangeKind::hckTakeMode:
            FUZZ_CHECK(outputLabels.contains(c.key));
            Change(takeModes, c, true);
            return;
        case THubChangeKind::hckAlarm:
            Change(alarms, c, true);
            return;
        case THubChangeKind::hckConfiguration:
            Change(configuration, c, true);
            return;
        case THubChangeKind::hckDumpEnded:
            FUZZ_CHECK(!dumpEnded);
            dumpEnded = true;
            return;
        case THubChangeKind::hckPortRemoved:
        case THubChangeKind::hckSerialDirection:
            break; // never on the video level
        }
        FUZZ_CHECK(false);
    }

    void ApplyLevel(const THubChange& c) {
        QHash<QString, TLevelPortCopy>& ports = levels[size_t(c.level)];
        if (c.kind == THubChangeKind::hckPortAdded) {
            FUZZ_CHECK(!ports.contains(c.key) && c.before.isEmpty());
            ports.insert(c.key, {c.after, {}, QStringLiteral("U"), {}, {}});
            return;
        }
        const auto it = ports.find(c.key);
        FUZZ_CHECK(it != ports.end());
        if (c.kind == THubChangeKind::hckPortRemoved) {
            FUZZ_CHECK(it->label == c.before);
            ports.erase(it);
            return;
        }
        QString* field = nullptr;
        switch (c.kind) {
        case THubChangeKind::hckOutputLabel:
            FUZZ_CHECK(c.level != TPortLevel::plProcessing);
            field = &it->label;
            break;
        case THubChangeKind::hckRoute:
            field = &it->route;
            break;
        case THubChangeKind::hckLock:
            field = &it->lock;
            break;
        case THubChangeKind::hckSerialDirection:
            FUZZ_CHECK(c.level == TPortLevel::plSerial);
            field = &it->direction;
            break;
        case THubChangeKind::hckPortStatus:
            FUZZ_CHECK(c.level == TPortLevel::plSerial);
            field = &it->status;
            break;
        default:
            FUZZ_CHECK(false);
        }
        FUZZ_CHECK(*field == c.before && c.before != c.after);
        *field = c.after;
    }

    // A value of a port or name; with mayBeNew, the first value of one ("" before it).
    static void Change(QHash<QString, QString>& table, const THubChange& c, bool mayBeNew = false) {
        auto it = table.find(c.key);
        const bool added = it == table.end() && mayBeNew;
        if (added)
            it = table.insert(c.key, QString());
        FUZZ_CHECK(it != table.end());
        FUZZ_CHECK(it.value() == c.before && (added || c.before != c.after));
        it.value() = c.after;
    }

    void CheckEquals(const TVideoHub& hub) const {
        FUZZ_CHECK(hub.DeviceInfo() == device);
        FUZZ_CHECK(hub.ProtocolVersion() == version);
        FUZZ_CHECK(hub.Inputs().size() == inputLabels.size());
        FUZZ_CHECK(hub.Outputs().size() == outputLabels.size());
        for (auto it = hub.Inputs().cbegin(); it != hub.Inputs().cend(); ++it) {
            FUZZ_CHECK(it.value()->id == it.key() && it.value()->kind == TVideoHubIOKind::vhkInput);
            FUZZ_CHECK(inputLabels.value(it.key()) == it.value()->xlabel);
        }
        for (auto it = hub.Outputs().cbegin(); it != hub.Outputs().cend(); ++it) {
            const TVideoHubIO& r = *it.value();
            FUZZ_CHECK(r.id == it.key() && r.kind == TVideoHubIOKind::vhkOutput);
            FUZZ_CHECK(outputLabels.value(it.key()) == r.xlabel);
            FUZZ_CHECK(routes.value(it.key()) == r.route);
            FUZZ_CHECK(locks.value(it.key()) == LockLetter(r.lock));
            FUZZ_CHECK(outputStatus.value(it.key()) == PortStatusWord(r.status));
            FUZZ_CHECK(
                takeModes.value(it.key()) ==
                (r.takeMode ? (*r.takeMode ? QStringLiteral("true") : QStringLiteral("false")) : QString()));
        }
        for (const TVideoHubIO* r : hub.Inputs())
            FUZZ_CHECK(inputStatus.value(r->id) == PortStatusWord(r->status));
        const THubLevels& model = hub.Levels();
        for (int l = 0; l < PortLevelCount; ++l) {
            const THubLevelTable& table = model.Level(TPortLevel(l));
            FUZZ_CHECK(table.Count() == levels[l].size());
            for (int n = 0; n < table.Count(); ++n) {
                const THubLevelPort& port = table.At(n);
                FUZZ_CHECK(port.number == QString::number(n));
                const auto copy = levels[l].constFind(port.number);
                FUZZ_CHECK(copy != levels[l].cend());
                FUZZ_CHECK(copy->label == port.label && copy->route == port.route &&
                           copy->lock == LockLetter(port.lock) &&
                           copy->direction == SerialDirectionWord(port.direction) &&
                           copy->status == PortStatusWord(port.status));
            }
        }
        CheckProperties(model.Alarms(), alarms);
        CheckProperties(model.Configuration(), configuration);
        FUZZ_CHECK(model.DumpEnded() == dumpEnded);
    }

    static void CheckProperties(const QList<THubProperty>& properties, const QHash<QString, QString>& copy) {
        FUZZ_CHECK(properties.size() == copy.size());
        for (const THubProperty& p : properties)
            FUZZ_CHECK(copy.contains(p.name) && copy.value(p.name) == p.value);
    }
};

void CheckBounds(const TVideoHub& hub, const TLineCutter& cutter) {
    FUZZ_CHECK(hub.Inputs().size() <= TVideoHub::PortRecordLimit);
    FUZZ_CHECK(hub.Outputs().size() <= TVideoHub::PortRecordLimit);
    FUZZ_CHECK(hub.DeviceInfo().size() <= TVideoHub::DevicePropertyLimit);
    for (int l = 0; l < PortLevelCount; ++l)
        FUZZ_CHECK(hub.Levels().Count(TPortLevel(l)) <= THubLevels::PortCountLimit);
    FUZZ_CHECK(hub.Levels().Alarms().size() <= THubLevels::AlarmLimit);
    FUZZ_CHECK(hub.Levels().Configuration().size() <= THubLevels::PropertyLimit);
    FUZZ_CHECK(TVideoHubTestAccess::Buffer(hub).size() <= TVideoHub::BlockBufferLimit);
    FUZZ_CHECK(cutter.Pending().size() <= TTextProtocol::LineBufferLimit);
    FUZZ_CHECK(!cutter.Pending().contains('\r') && !cutter.Pending().contains('\n'));
    const auto id = hub.DeviceInfo().constFind(QStringLiteral("Unique ID"));
    FUZZ_CHECK(hub.ID() == (id == hub.DeviceInfo().cend() ? QString() : TrimLowChars(id.value())));
}

// What one input's listener has heard.
struct TListening {
    TListenerCopy copy;
    bool changedSeen = false;
};

// One hub object for the run, emptied at the start and the end of each input (a new one costs far
// more than the input does), with one listener connected once. Nothing an input allocates outlives
// it, so libFuzzer's leak check has no reason to run the input again.
TVideoHub* gHub = nullptr;
TListening* gListening = nullptr; // the input's, while it runs

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::InitQt();
    gHub = new TVideoHub;
    QObject::connect(gHub, &TVideoHub::Changed, [](const THubChanges& changes) {
        FUZZ_CHECK(!changes.isEmpty());
        gListening->changedSeen = true;
        for (const THubChange& c : changes)
            gListening->copy.Apply(c);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    TVideoHub& hub = *gHub;
    TVideoHubTestAccess::ResetModel(hub);
    FUZZ_CHECK(hub.Inputs().isEmpty() && hub.Outputs().isEmpty() && hub.DeviceInfo().isEmpty());
    FUZZ_CHECK(hub.Levels().Count(TPortLevel::plSerial) == 0 && hub.Levels().Alarms().isEmpty());
    TLineCutter cutter;
    TListening listening;
    gListening = &listening;
    TListenerCopy& copy = listening.copy;
    bool& changedSeen = listening.changedSeen;

    QByteArray received; // every byte pushed, to check the cutter hands on exactly these
    QByteArray cut;      // every byte of every line it handed on

    // Maintain's step 3: applied until the queue is empty, each bad block dropped with its error.
    const auto apply = [&] {
        for (;;) {
            const quint64 before = hub.ModelVersion();
            changedSeen = false;
            bool failed = false;
            try {
                TVideoHubTestAccess::Apply(hub);
            } catch (const EQuarvelError& e) {
                FUZZ_CHECK(e.Message() == kInvalidUtf8);
                failed = true;
            }
            FUZZ_CHECK(hub.ModelVersion() >= before);
            FUZZ_CHECK((hub.ModelVersion() != before) == changedSeen);
            if (!failed)
                return;
        }
    };

    while (provider.remaining_bytes() > 0) {
        const size_t length = provider.ConsumeIntegralInRange<size_t>(1, 300);
        const bool applyNow = provider.ConsumeBool();
        const std::string bytes = provider.ConsumeBytesAsString(length);
        const QByteArray piece(bytes.data(), qsizetype(bytes.size()));
        received += piece;
        cutter.Push(piece, [&](QByteArray&& line) {
            // A line is its text and its whole run of line ends, nothing else.
            FUZZ_CHECK(!line.isEmpty());
            FUZZ_CHECK(line.back() == '\r' || line.back() == '\n');
            const qsizetype firstEnd = line.indexOf('\n') < 0   ? line.indexOf('\r')
                                       : line.indexOf('\r') < 0 ? line.indexOf('\n')
                                                                : std::min(line.indexOf('\n'), line.indexOf('\r'));
            for (qsizetype k = firstEnd; k < line.size(); ++k)
                FUZZ_CHECK(line[k] == '\r' || line[k] == '\n');
            cut += line;
            TVideoHubTestAccess::Feed(hub, line);
        });
        FUZZ_CHECK(cut.size() + cutter.Pending().size() == received.size());
        if (cutter.Pending().size() > TTextProtocol::LineBufferLimit) {
            // The connection gives up on a peer that sends this much without a line end and
            // connects again: the unfinished line and the unfinished block are forgotten.
            received.chop(cutter.Pending().size());
            cutter.Reset();
            TVideoHubTestAccess::StartNewConnection(hub);
        }
        if (applyNow)
            apply();
        CheckBounds(hub, cutter);
    }
    apply();
    CheckBounds(hub, cutter);
    FUZZ_CHECK(cut + cutter.Pending() == received);
    copy.CheckEquals(hub);
    gListening = nullptr;
    TVideoHubTestAccess::ResetModel(hub);
    return 0;
}
