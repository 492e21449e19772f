// The keyboard route entry: the two fields' text (destination, then source) understood against a
// hub model (the 40 x 40 fixture: accents, Cyrillic, CJK, an empty label, locks; plus two labels
// that differ only in letter case). Checks the entry's promises: Enter may send only a route to one
// found output from one found input that is not in force and not locked by another client; a
// number finds the port it counts; completions and candidates match what was typed.

#include "fuzz_support.h"
#include "hub_test_access.h"

#include "control/uRouteEntry.h"
#include "hub/uVideoHubProtocol.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace {

TVideoHub* Hub() {
    static TVideoHub* hub = [] {
        auto* h = new TVideoHub;
        TVideoHubTestAccess::FeedAndApply(*h, fuzz::Fixture("hub-40x40.txt"));
        TVideoHubTestAccess::FeedAndApply(*h, "INPUT LABELS:\n20 studio\n21 STUDIO\n\n");
        return h;
    }();
    return hub;
}

bool AllDigits(const QString& s) {
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

void CheckField(const TPortLookupResult& lookup, const TVideoHubIOTable& table, const QString& typed,
                const QString& found, const QStringList& completions) {
    const QString wanted = typed.trimmed();
    FUZZ_CHECK((lookup.outcome == TPortLookup::plEmpty) == wanted.isEmpty());
    FUZZ_CHECK((lookup.outcome == TPortLookup::plFound) == (lookup.matches.size() == 1 && !found.isEmpty()));
    if (lookup.outcome == TPortLookup::plFound) {
        FUZZ_CHECK(table.contains(found) && lookup.matches.first().port == found);
        FUZZ_CHECK(lookup.matches.first().label == table.value(found)->xlabel);
    }
    if (AllDigits(wanted)) {
        FUZZ_CHECK(lookup.outcome == TPortLookup::plFound || lookup.outcome == TPortLookup::plOutOfRange);
        bool ok = false;
        const qulonglong n = wanted.toULongLong(&ok);
        if (lookup.outcome == TPortLookup::plFound)
            FUZZ_CHECK(ok && n >= 1 && found == QString::number(n - 1));
        else
            FUZZ_CHECK(!ok || n == 0 || !table.contains(QString::number(n - 1)));
    } else if (lookup.outcome == TPortLookup::plAmbiguous || lookup.outcome == TPortLookup::plFound) {
        for (const TPortMatch& m : lookup.matches)
            FUZZ_CHECK(m.label.contains(wanted, Qt::CaseInsensitive));
    }
    if (lookup.outcome == TPortLookup::plAmbiguous)
        FUZZ_CHECK(lookup.matches.size() >= 2);
    FUZZ_CHECK(wanted.isEmpty() == false || completions.isEmpty());
    for (const QString& c : completions)
        FUZZ_CHECK(c.startsWith(wanted, Qt::CaseInsensitive));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::InitQt();
    Hub();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string dest = provider.ConsumeRandomLengthString(256);
    const std::string source = provider.ConsumeRemainingBytesAsString();
    const QString destination = QString::fromUtf8(dest.data(), qsizetype(dest.size()));
    const QString sourceText = QString::fromUtf8(source.data(), qsizetype(source.size()));

    const TVideoHub& hub = *Hub();
    const TRouteEntry entry = ParseRouteEntry(hub, destination, sourceText);
    CheckField(entry.destination, hub.Outputs(), destination, entry.output, entry.destinationCompletions);
    CheckField(entry.source, hub.Inputs(), sourceText, entry.input, entry.sourceCompletions);
    FUZZ_CHECK(!entry.text.isEmpty());
    if (entry.CanSend())
        FUZZ_CHECK(entry.BothFound() && !entry.inForce && !entry.outputLocked);
    if (!entry.output.isEmpty()) {
        const TVideoHubIO* out = hub.Outputs().value(entry.output);
        FUZZ_CHECK(entry.outputLocked == (out->lock == TVideoHubIOLock::vhlLocked));
        if (entry.BothFound())
            FUZZ_CHECK(entry.inForce == (out->route == entry.input));
    }
    FUZZ_CHECK(entry.BothFound() || (!entry.inForce && !entry.CanSend()));
    return 0;
}
