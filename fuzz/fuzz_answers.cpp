// ACK/NAK matching: a stream of command blocks sent (raw lines as a labels file is sent, route,
// label and lock blocks, the connection's probe) interleaved with the hub's answers and change
// blocks, through a hub object without a socket. The reference is the hub's own reading of what
// it is sent: a block is a run of non-empty lines closed by an empty line, and empty lines between
// blocks carry nothing; each block gets one answer, in order. Checks: every answer is reported for
// the command block it answers, probes and untagged blocks are never reported, and the changes the
// hub reported before an answer reach listeners before that answer.

#include "fuzz_support.h"
#include "hub_test_access.h"

#include "common/uProfileFiles.h"
#include "hub/uHubCommands.h"
#include "hub/uVideoHubProtocol.h"
#include "transport/uTextProtocol.h"

#include <QHash>
#include <algorithm>
#include <deque>
#include <fuzzer/FuzzedDataProvider.h>

namespace {

// How many blocks the hub reads in lines that each end with LF.
int BlocksTheHubReads(const QStringList& lines) {
    int blocks = 0;
    for (qsizetype k = 1; k < lines.size(); ++k)
        blocks += lines[k].isEmpty() && !lines[k - 1].isEmpty() ? 1 : 0;
    return blocks;
}

QString Line(FuzzedDataProvider& provider) {
    const std::string bytes = provider.ConsumeRandomLengthString(24);
    QString line = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    line.remove(u'\r');
    line.remove(u'\n');
    return line;
}

// What the listeners heard against what was expected, from the first event not compared yet (those
// before it matched at an earlier check, so a long input costs no more than its length). The
// messages sent are printed only when the check fails.
void CheckEvents(const QStringList& events, const QStringList& expected, qsizetype& compared,
                 const QList<QByteArray>& sent) {
    if (events.size() == expected.size() &&
        std::equal(events.cbegin() + compared, events.cend(), expected.cbegin() + compared)) {
        compared = events.size();
        return;
    }
    QByteArrayList shown;
    for (const QByteArray& message : sent)
        shown.append(message.toPercentEncoding(" :"));
    std::fprintf(stderr, "sent:\n%s\nreported: %s\nexpected: %s\n", shown.join('|').constData(),
                 qPrintable(events.join(u' ')), qPrintable(expected.join(u' ')));
    std::abort();
}

// One hub object for the run, emptied at the start and the end of each input (a new one costs far
// more than the input does), with its listeners connected once. Nothing an input allocates outlives
// it, so libFuzzer's leak check has no reason to run the input again.
TVideoHub* gHub = nullptr;
QStringList* gEvents = nullptr; // what the listeners heard, the input's while it runs

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::InitQt();
    gHub = new TVideoHub;
    QObject::connect(gHub, &TVideoHub::Changed, [](const THubChanges&) { gEvents->append(QStringLiteral("C")); });
    QObject::connect(gHub, &TVideoHub::CommandAnswered, [](quint64 tag, bool ack) {
        gEvents->append((ack ? QStringLiteral("A") : QStringLiteral("N")) + QString::number(tag));
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    TVideoHub& hub = *gHub;
    TVideoHubTestAccess::ResetModel(hub);
    QStringList events, expected;
    qsizetype compared = 0;
    gEvents = &events;
    QList<QByteArray> sent;

    std::deque<quint64> owed; // the tag of each block the hub has still to answer
    QHash<QString, QString> routes;
    // What the hub has sent and the next Maintain applies, in order: an answer (ACK or NAK) or a
    // route change (true when it changes the model).
    enum class TFed { Ack, Nak, Change, NoChange };
    QList<TFed> fedItems;
    QByteArray fed;
    quint64 nextTag = 1;
    const auto send = [&](const QStringList& lines, quint64 tag) {
        TTextProtocolMessage message(RawCommand(lines));
        message.tag = tag;
        TVideoHubTestAccess::Sent(hub, message);
        sent.append(message.msg);
        for (int k = BlocksTheHubReads(lines); k > 0; --k)
            owed.push_back(tag);
    };
    // Maintain: the hub object applies what has come; the listeners must hear it in order.
    const auto maintain = [&] {
        TVideoHubTestAccess::FeedAndApply(hub, fed);
        fed.clear();
        bool changePending = false; // a change applied and not yet published
        for (const TFed item : fedItems) {
            if (item == TFed::Change)
                changePending = true;
            if (item != TFed::Ack && item != TFed::Nak)
                continue;
            if (owed.empty())
                continue; // an answer nobody waits for
            const quint64 tag = owed.front();
            owed.pop_front();
            if (tag == TTextProtocolMessage::ProbeTag || tag == 0)
                continue;
            if (changePending)
                expected.append(QStringLiteral("C"));
            changePending = false;
            expected.append((item == TFed::Ack ? QStringLiteral("A") : QStringLiteral("N")) + QString::number(tag));
        }
        if (changePending)
            expected.append(QStringLiteral("C"));
        fedItems.clear();
        CheckEvents(events, expected, compared, sent);
    };

    while (provider.remaining_bytes() > 0) {
        switch (provider.ConsumeIntegralInRange(0, 6)) {
        case 0: { // a labels file's lines, closed as the program closes them
            QStringList lines;
            for (int k = provider.ConsumeIntegralInRange(0, 8); k > 0; --k)
                lines.append(provider.ConsumeBool() ? QString() : Line(provider));
            send(LabelsCommandLines(lines), nextTag++);
            break;
        }
        case 1: // a route, a label or a lock: one block each
            send(RoutingCommand({{Line(provider), Line(provider)}}).split(u'\n').mid(0, 3), nextTag++);
            break;
        case 2: // the connection's probe
            send({QStringLiteral("PING:"), QString()}, TTextProtocolMessage::ProbeTag);
            break;
        case 3: { // the hub's answer
            const bool ack = provider.ConsumeBool();
            fed += ack ? "ACK\n\n" : "NAK\n\n";
            fedItems.append(ack ? TFed::Ack : TFed::Nak);
            break;
        }
        case 4: { // a route change another client made
            const QString output = QString::number(provider.ConsumeIntegralInRange(0, 3));
            const QString input = QString::number(provider.ConsumeIntegralInRange(0, 3));
            fed += QStringLiteral("VIDEO OUTPUT ROUTING:\n%1 %2\n\n").arg(output, input).toUtf8();
            const bool changes = !routes.contains(output) || routes.value(output) != input;
            fedItems.append(changes ? TFed::Change : TFed::NoChange);
            routes.insert(output, input);
            break;
        }
        default:
            maintain();
            break;
        }
    }
    maintain();
    gEvents = nullptr;
    TVideoHubTestAccess::ResetModel(hub);
    return 0;
}
