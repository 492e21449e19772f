#pragma once
// Test access to the hub object and its connection (the friends they
// declare): received bytes go in as pieces, framed blocks and queued commands
// come out. Shared by the core tests and the hub benchmark.

#include "hub/uVideoHubProtocol.h"
#include "transport/uTextProtocol.h"

#include <QByteArray>
#include <QList>

// The connection's test access: the command queue, read without sending.
class TestTransport {
public:
    static QList<TTextProtocolMessage> TakeMessages(TTextProtocol& p) {
        QList<TTextProtocolMessage> result;
        TTextProtocolMessage m;
        while (p.fCommands.TryDequeue(m))
            result.append(m);
        p.fWaitingBytes = 0;
        return result;
    }
    static QList<QByteArray> TakeCommands(TTextProtocol& p) {
        QList<QByteArray> result;
        TTextProtocolMessage m;
        while (p.fCommands.TryDequeue(m))
            result.append(m.msg);
        p.fWaitingBytes = 0;
        return result;
    }
};

class TVideoHubTestAccess {
public:
    static void Feed(TVideoHub& h, const QByteArray& piece) { h.processBuffer(piece); }
    static void Apply(TVideoHub& h) { h.ApplyQueuedBlocks(); }
    static void FeedAndApply(TVideoHub& h, const QByteArray& bytes) {
        Feed(h, bytes);
        Apply(h);
    }
    static QList<QByteArray> TakeBlocks(TVideoHub& h) {
        QList<QByteArray> result;
        TTextProtocolMessage m;
        while (h.fResponses->TryDequeue(m))
            result.append(m.msg);
        return result;
    }
    static QByteArray Buffer(const TVideoHub& h) { return h.fFramer.Pending(); }
    // What a new connection forgets, as when the connection has just connected again: the
    // unfinished block and the answers awaited. The model stays.
    static void StartNewConnection(TVideoHub& h) {
        h.fFramer.Reset();
        h.fAwaitingAnswer.clear();
    }
    // Empties everything received bytes and sent blocks can change (the model, its change
    // records, the framer, the queue of received blocks, the answers awaited, the held commands),
    // so one hub object serves many runs as if each had a new one; creating one costs the
    // connection's queues' entry caches. Listeners stay connected.
    static void ResetModel(TVideoHub& h) {
        h.fFramer.Reset();
        TTextProtocolMessage m;
        while (h.fResponses->TryDequeue(m)) {
        }
        h.fProtocolVersion.clear();
        h.fdeviceInfo.clear();
        h.fInputs.clear();
        h.fOutputs.clear();
        h.fRecords = decltype(h.fRecords)();
        h.fID.clear();
        h.fModelVersion = 0;
        h.fDeviceVersion = 0;
        h.fChanges = {};
        h.fNextTag = 1;
        h.fAwaitingAnswer.clear();
        h.fAwaitingDevice = false;
        h.fSentLink = h.fAppliedLink = 0;
        h.fLinkUp = false;
        h.fLinkAddr.clear();
        h.fLinkPort.clear();
        h.fIdentity.clear();
        h.fIdentityBeforeConnect.clear();
        h.fIdentityNews = false;
        h.fLevels = THubLevels();
        h.fSkippedLines = 0;
    }
    // As if the connection had handed message to the socket in full.
    static void Sent(TVideoHub& h, const TTextProtocolMessage& message) { h.CommandSent(message); }
    static QList<QByteArray> TakeCommands(TVideoHub& h) { return TestTransport::TakeCommands(*h.fproto); }
    // Takes the queued commands as the connection would write them: each is reported written in
    // full (CommandWritten), and its answer awaited. Returns their bytes.
    static QList<QByteArray> WriteCommands(TVideoHub& h) {
        QList<QByteArray> result;
        for (const TTextProtocolMessage& m : TestTransport::TakeMessages(*h.fproto)) {
            result.append(m.msg);
            h.CommandSent(m);
        }
        return result;
    }
    static void SetProbeTimings(TVideoHub& h, int idleMs, int answerMs) {
        h.fproto->SetProbeTimings(idleMs, answerMs);
    }
    static void SetDeviceWait(TVideoHub& h, int ms) { h.fDeviceWaitMs = ms; }
};
using Access = TVideoHubTestAccess;
