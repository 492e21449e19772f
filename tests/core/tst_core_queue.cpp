// The message queue: FIFO order, counters, Clear, the entry cache and the release of values.

#include "transport/uQueue.h"
#include "transport/uTextProtocol.h"
#include "test_main.h"

#include <QtTest>
#include <deque>
#include <memory>

namespace tst_core_queue {

namespace {

// A value that counts its live instances, so the test can see whether entries keep copies alive.
struct TCounted {
    // Shared by all instances and reset in destroyReleasesValuesAndEntries. Every constructor,
    // copies included, adds one, and only the destructor subtracts. The defaulted assignment
    // leaves the count alone.
    static inline int live = 0;
    int value = 0;
    TCounted() { ++live; }
    explicit TCounted(int v) : value(v) { ++live; }
    TCounted(const TCounted& o) : value(o.value) { ++live; }
    TCounted& operator=(const TCounted&) = default;
    ~TCounted() { --live; }
};

using TIntQueue = TLinkedQueue<int>;

} // namespace

class TestQueue : public QObject {
    Q_OBJECT

private slots:
    void newQueueIsEmpty();
    void fifoOrder_data();
    void fifoOrder();
    void countsAfterEnqueueAndDequeue();
    void dequeueOnlyValueEmptiesQueue();
    void clearEmptiesAndRestartsCount();
    void cacheFiguresFor600Values();
    void cacheNeverKeepsMoreThan1024();
    void steadyUseAllocatesNothing();
    void dequeuedValueIsReleasedByTheQueue();
    void messageBytesAreSharedNotCopied();
    void destroyReleasesValuesAndEntries();
    void worksThroughTheInterface();
};

// A new queue is primed with 511 cached entries plus the sentinel. A failed TryDequeue returns
// false and overwrites the argument with the empty value.
void TestQueue::newQueueIsEmpty() {
    TIntQueue q;
    QVERIFY(q.Empty());
    QVERIFY(!q.NotEmpty());
    QCOMPARE(q.ApproximateCount(), 0);
    int v = 42;
    QVERIFY(!q.TryDequeue(v));
    QCOMPARE(v, 0); // the empty value
    QCOMPARE(q.CachedCount(), 511u);
    QCOMPARE(q.EntriesAllocated(), 512u); // 511 cached plus the sentinel
}

// "two in, three out" runs the queue dry, so failed dequeues happen mid-sequence. 700 puts exceed
// the 511 primed entries, and 2500 exceed the 1024 that the cache keeps.
void TestQueue::fifoOrder_data() {
    QTest::addColumn<int>("putPerRound");
    QTest::addColumn<int>("takePerRound");
    QTest::addColumn<int>("rounds");
    QTest::newRow("one in, one out") << 1 << 1 << 500;
    QTest::newRow("three in, two out") << 3 << 2 << 400;
    QTest::newRow("two in, three out (runs dry)") << 2 << 3 << 300;
    QTest::newRow("beyond the primed cache") << 700 << 1 << 3;
    QTest::newRow("beyond the ring") << 2500 << 2500 << 3;
}

// A std::deque serves as the model. Each dequeue's success must match whether the model holds a
// value, and the count and Empty are checked after every round. The leftovers are drained at the
// end.
void TestQueue::fifoOrder() {
    QFETCH(int, putPerRound);
    QFETCH(int, takePerRound);
    QFETCH(int, rounds);
    TIntQueue q;
    std::deque<int> model;
    int next = 1;
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < putPerRound; ++i) {
            q.Enqueue(next);
            model.push_back(next++);
        }
        for (int i = 0; i < takePerRound; ++i) {
            int v = -1;
            const bool got = q.TryDequeue(v);
            QCOMPARE(got, !model.empty());
            if (got) {
                QCOMPARE(v, model.front());
                model.pop_front();
            }
        }
        QCOMPARE(q.ApproximateCount(), static_cast<int>(model.size()));
        QCOMPARE(q.Empty(), model.empty());
    }
    int v = 0;
    while (q.TryDequeue(v)) {
        QCOMPARE(v, model.front());
        model.pop_front();
    }
    QVERIFY(model.empty());
}

void TestQueue::countsAfterEnqueueAndDequeue() {
    TIntQueue q;
    q.Enqueue(1);
    q.Enqueue(2);
    q.Enqueue(3);
    int v = 0;
    QVERIFY(q.TryDequeue(v));
    QCOMPARE(v, 1);
    QCOMPARE(q.ApproximateCount(), 2);
    QVERIFY(q.TryDequeue(v));
    QVERIFY(q.TryDequeue(v));
    QCOMPARE(v, 3);
    QVERIFY(!q.TryDequeue(v));
    QCOMPARE(q.ApproximateCount(), 0); // a failed dequeue counts nothing
}

void TestQueue::dequeueOnlyValueEmptiesQueue() {
    TIntQueue q;
    q.Enqueue(7);
    QVERIFY(q.NotEmpty());
    int v = 0;
    QVERIFY(q.TryDequeue(v));
    QCOMPARE(v, 7);
    QVERIFY(q.Empty());
    q.Enqueue(8); // the tail is back on the sentinel: appending works again
    QVERIFY(q.TryDequeue(v));
    QCOMPARE(v, 8);
}

// Ten queued copies plus the local pointer make 11. After one is dequeued and reset, Clear must
// drop the other nine.
void TestQueue::clearEmptiesAndRestartsCount() {
    auto shared = std::make_shared<int>(5);
    TLinkedQueue<std::shared_ptr<int>> q;
    for (int i = 0; i < 10; ++i)
        q.Enqueue(shared);
    QCOMPARE(shared.use_count(), 11L);
    std::shared_ptr<int> v;
    QVERIFY(q.TryDequeue(v));
    v.reset();
    q.Clear();
    QVERIFY(q.Empty());
    QCOMPARE(q.ApproximateCount(), 0);
    QCOMPARE(shared.use_count(), 1L); // the discarded values are released
    q.Enqueue(shared);
    q.Enqueue(shared);
    QCOMPARE(q.ApproximateCount(), 2);
    QVERIFY(q.TryDequeue(v));
    QCOMPARE(v, shared);
}

// The primed 511 entries minus the 64 kept back give 447 reuses. The other 600 - 447 = 153 entries
// are allocated fresh. After draining, all 600 return to the cache, and none are freed.
void TestQueue::cacheFiguresFor600Values() {
    TIntQueue q;
    const auto allocatedAtStart = q.EntriesAllocated();
    for (int i = 0; i < 600; ++i)
        q.Enqueue(i);
    QCOMPARE(q.CacheReadCount(), 447u);                      // taken from the ring
    QCOMPARE(q.EntriesAllocated() - allocatedAtStart, 153u); // allocated afresh
    QCOMPARE(q.CachedCount(), 64u);                          // the reuse distance stays cached
    int v = 0;
    for (int i = 0; i < 600; ++i) {
        QVERIFY(q.TryDequeue(v));
        QCOMPARE(v, i);
    }
    QCOMPARE(q.CachedCount(), 664u); // 64 + 600
    QCOMPARE(q.EntriesFreed(), 0u);
    QCOMPARE(q.EntriesLive(), 665u); // the cached entries plus the sentinel
}

// Three rounds show the 1024 bound holds every time. After each 3000-value drain, the entries
// beyond it are freed and 1025 remain, counting the sentinel.
void TestQueue::cacheNeverKeepsMoreThan1024() {
    TIntQueue q;
    int v = 0;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 3000; ++i)
            q.Enqueue(i);
        for (int i = 0; i < 3000; ++i)
            QVERIFY(q.TryDequeue(v));
        QCOMPARE(q.CachedCount(), 1024u);
        QCOMPARE(q.EntriesLive(), 1025u); // surplus entries were freed, not kept
    }
}

// At most five values stay queued plus two added per step, so demand stays within the cached
// entries and 20000 steps allocate nothing new.
void TestQueue::steadyUseAllocatesNothing() {
    TIntQueue q;
    const auto allocated = q.EntriesAllocated();
    int v = 0;
    for (int i = 0; i < 20000; ++i) {
        q.Enqueue(i);
        if (i % 3 != 0)
            q.Enqueue(i);
        while (q.ApproximateCount() > 5)
            QVERIFY(q.TryDequeue(v));
    }
    QCOMPARE(q.EntriesAllocated(), allocated);
}

void TestQueue::dequeuedValueIsReleasedByTheQueue() {
    auto owner = std::make_shared<int>(9);
    TLinkedQueue<std::shared_ptr<int>> q;
    q.Enqueue(owner);
    q.Enqueue(owner);
    QCOMPARE(owner.use_count(), 3L);
    std::shared_ptr<int> taken;
    // Were the dequeued entry still holding its copy, the count below would be 4.
    QVERIFY(q.TryDequeue(taken));
    QCOMPARE(taken, owner);
    QCOMPARE(owner.use_count(), 3L); // owner, taken, the one still queued
    taken.reset();
    QCOMPARE(owner.use_count(), 2L); // the released entry, now cached, keeps no share
    QVERIFY(q.TryDequeue(taken));
    taken.reset();
    QCOMPARE(owner.use_count(), 1L);
    QVERIFY(!q.TryDequeue(taken));
    QVERIFY(!taken); // a failed dequeue gives the empty value
}

void TestQueue::messageBytesAreSharedNotCopied() {
    QByteArray bytes("VIDEO OUTPUT ROUTING:\n0 1\n\n");
    // detach gives bytes its own data, so isSharedWith and isDetached reflect only the shares made
    // through the queue.
    bytes.detach();
    TLinkedQueue<TTextProtocolMessage> q;
    q.Enqueue(TTextProtocolMessage(bytes));
    TTextProtocolMessage out;
    QVERIFY(q.TryDequeue(out));
    QVERIFY(out.msg.isSharedWith(bytes)); // passed by sharing
    out = TTextProtocolMessage();
    QVERIFY(bytes.isDetached()); // the queue holds no share any more
}

// 2000 values are queued and 500 taken, so more than 1000 TCounted are live. When the scope ends,
// both queues and `out` are destroyed, and every instance and share must be gone.
void TestQueue::destroyReleasesValuesAndEntries() {
    TCounted::live = 0;
    auto owner = std::make_shared<int>(1);
    {
        TLinkedQueue<TCounted> q;
        TLinkedQueue<std::shared_ptr<int>> sq;
        for (int i = 0; i < 2000; ++i) {
            q.Enqueue(TCounted(i));
            sq.Enqueue(owner);
        }
        TCounted out;
        for (int i = 0; i < 500; ++i)
            QVERIFY(q.TryDequeue(out));
        QVERIFY(TCounted::live > 1000);
    }
    QCOMPARE(TCounted::live, 0); // every entry (each holds one value) was freed
    QCOMPARE(owner.use_count(), 1L);
}

// The same calls go through an IQueue<int> reference to the concrete queue.
void TestQueue::worksThroughTheInterface() {
    TIntQueue concrete;
    IQueue<int>& q = concrete;
    q.Enqueue(1);
    q.Enqueue(2);
    QCOMPARE(q.ApproximateCount(), 2);
    int v = 0;
    QVERIFY(q.TryDequeue(v));
    QCOMPARE(v, 1);
    q.Clear();
    QVERIFY(q.Empty());
    QCOMPARE(q.ApproximateCount(), 0);
}

} // namespace tst_core_queue

QUARVEL_TEST_GUILESS_MAIN(tst_core_queue, tst_core_queue::TestQueue)
#include "tst_core_queue.moc"
