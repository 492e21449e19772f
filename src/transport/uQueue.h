#pragma once
// A first-in, first-out queue without locks, and its interface.
//
// TLinkedQueue is a singly linked list of entries behind a permanent sentinel. Links, cache slots and
// counters change only through atomic compare-and-swap and atomic increments; a lost compare-and-swap
// is retried after a processor pause hint. Entries are recycled through a fixed ring of 1024 slots,
// primed with 511 entries, so a queue in steady use allocates nothing per value. An entry that was
// just given back is handed out again only after 64 more entries have been given back behind it.
//
// The queue owns every entry (sentinel, queued and cached ones). A cached entry never keeps a value
// alive: its value is reset to the empty value of T whenever it is handed out or given back.
// Each queue of this program is used from one thread; concurrent producers and consumers are not
// promised anything.

#include <atomic>
#include <cstdint>
#include <utility>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <immintrin.h>
#define QUARVEL_HAVE_MM_PAUSE 1
#endif

// The processor's spin-wait hint (PAUSE on x86); nothing on processors without one.
inline void cpupause() {
#ifdef QUARVEL_HAVE_MM_PAUSE
    _mm_pause();
#endif
}

template <typename T> class IQueue {
public:
    virtual ~IQueue() = default;
    virtual void Clear() = 0;
    virtual void Enqueue(const T& AValue) = 0;
    virtual bool TryDequeue(T& entry) = 0;
    virtual bool Empty() const = 0;
    virtual int ApproximateCount() const = 0;
};

template <typename T> class TLinkedQueue final : public IQueue<T> {
public:
    static constexpr std::uint32_t CacheSize = 1024;    // slots in the entry ring
    static constexpr std::uint32_t InitialCached = 511; // entries put in the ring at creation
    static constexpr std::uint32_t ReuseDistance = 64;  // entries that must stay cached behind a taken one

    // An empty queue whose ring holds 511 entries.
    TLinkedQueue() {
        enqcount.store(0);
        deqcount.store(0);
        for (auto& slot : fEntryCache)
            slot.store(nullptr);
        cacheRead.store(0);
        cacheWrite.store(InitialCached);
        for (std::uint32_t i = 0; i < InitialCached; ++i)
            fEntryCache[i].store(AllocNewEntry());
        FHead = AllocNewEntry();
        FHead->FNext.store(nullptr);
        FLast.store(FHead);
    }

    // Releases every queued value and frees every entry the queue owns.
    ~TLinkedQueue() override {
        Clear();
        ReleaseEntry(FHead);
        for (auto& slot : fEntryCache) {
            TEntry* e = slot.load();
            if (e != nullptr) {
                e->Fvalue = T();
                FreeEntry(e);
                slot.store(nullptr);
            }
        }
    }

    TLinkedQueue(const TLinkedQueue&) = delete;
    TLinkedQueue& operator=(const TLinkedQueue&) = delete;

    // Dequeues and discards every value (their bytes are released); ApproximateCount restarts at 0.
    // The cache and its counters stay as they are.
    void Clear() override {
        T scratch;
        while (NotEmpty())
            TryDequeue(scratch);
        scratch = T();
        deqcount.store(0);
        enqcount.store(0);
    }

    // Appends a copy of AValue.
    void Enqueue(const T& AValue) override {
        TEntry* LNew = NeedEntry();
        LNew->Fvalue = AValue;
        LNew->FNext.store(LNew); // the self-link marks the append as unfinished
        for (;;) {
            TEntry* last = FLast.load();
            TEntry* expected = nullptr;
            if (last->FNext.compare_exchange_strong(expected, LNew))
                break;
            cpupause();
        }
        FLast.store(LNew);
        LNew->FNext.store(nullptr);
        enqcount.fetch_add(1);
    }

    // True and the oldest value in entry (removed from the queue); false and the empty value in
    // entry when nothing is queued.
    bool TryDequeue(T& entry) override {
        entry = T();
        TEntry* head = FHead;
        if (FLast.load() == head)
            return false;
        TEntry* LOut = head->FNext.load();
        if (LOut == nullptr) {
            // A tail left behind by an unlinked entry is brought back to the sentinel.
            if (FLast.load() != head)
                FLast.store(head);
            return false;
        }
        int backoff = 16;
        for (;;) {
            if (LOut == nullptr)
                return false;
            TEntry* next = LOut->FNext.load();
            if (next == LOut)
                return false; // its append is not finished yet
            TEntry* expected = LOut;
            if (head->FNext.compare_exchange_strong(expected, next))
                break;
            LOut = expected;
            for (int i = 0; i < backoff; ++i)
                cpupause();
            if (backoff < 1024)
                backoff *= 2;
        }
        for (;;) {
            TEntry* expected = LOut;
            if (FLast.load() != LOut || FLast.compare_exchange_strong(expected, head))
                break;
        }
        LOut->FNext.store(LOut);
        entry = std::move(LOut->Fvalue);
        ReleaseEntry(LOut);
        deqcount.fetch_add(1);
        return true;
    }

    bool Empty() const override { return FHead == FLast.load(); }
    bool NotEmpty() const { return FHead != FLast.load(); }

    // Enqueues minus successful dequeues since creation or the last Clear.
    int ApproximateCount() const override {
        // Computed in unsigned arithmetic: the counters may wrap in a very long run.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(enqcount.load()) -
                                         static_cast<std::uint32_t>(deqcount.load()));
    }

    // Read-only view of the entry cache, for tests and diagnostics.
    std::uint32_t CachedCount() const { return cacheWrite.load() - cacheRead.load(); }
    std::uint32_t CacheReadCount() const { return cacheRead.load(); }    // entries ever taken from the ring
    std::uint32_t CacheWriteCount() const { return cacheWrite.load(); }  // entries ever put in (from 511)
    std::uint64_t EntriesAllocated() const { return fAllocated.load(); } // incl. the primed ones and sentinel
    std::uint64_t EntriesFreed() const { return fFreed.load(); }
    std::uint64_t EntriesLive() const { return fAllocated.load() - fFreed.load(); }

private:
    struct TEntry {
        std::atomic<TEntry*> FNext{nullptr};
        T Fvalue{};
    };
    using PEntry = TEntry*;

    PEntry FHead = nullptr;
    std::atomic<PEntry> FLast{nullptr};
    std::atomic<PEntry> fEntryCache[CacheSize];
    std::atomic<std::uint32_t> cacheRead{0};
    std::atomic<std::uint32_t> cacheWrite{0};
    std::atomic<std::int32_t> enqcount{0};
    std::atomic<std::int32_t> deqcount{0};
    std::atomic<std::uint64_t> fAllocated{0};
    std::atomic<std::uint64_t> fFreed{0};

    PEntry NeedEntry() {
        PEntry result = nullptr;
        const std::uint32_t readPos = cacheRead.load();
        std::atomic<PEntry>& slot = fEntryCache[readPos & (CacheSize - 1)];
        PEntry cached = slot.load();
        // More than ReuseDistance entries cached. The difference (rather than readPos + 64 < write)
        // keeps this right when the 32-bit counters wrap after a very long run.
        if (cached != nullptr && cacheWrite.load() - readPos > ReuseDistance) {
            if (slot.compare_exchange_strong(cached, nullptr)) {
                cacheRead.fetch_add(1);
                result = cached;
            }
        }
        if (result == nullptr)
            result = AllocNewEntry();
        result->Fvalue = T();
        result->FNext.store(result);
        return result;
    }

    PEntry AllocNewEntry() {
        PEntry e = new TEntry();
        e->FNext.store(e);
        fAllocated.fetch_add(1);
        return e;
    }

    void FreeEntry(PEntry e) {
        delete e;
        fFreed.fetch_add(1);
    }

    void ReleaseEntry(PEntry AEntry) {
        AEntry->FNext.store(AEntry);
        AEntry->Fvalue = T(); // drops the entry's share of the value
        PEntry expected = nullptr;
        if (fEntryCache[cacheWrite.load() & (CacheSize - 1)].compare_exchange_strong(expected, AEntry))
            cacheWrite.fetch_add(1);
        else
            FreeEntry(AEntry); // the ring already holds CacheSize entries
    }
};
