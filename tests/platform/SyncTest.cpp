#include "ko/platform/Sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace ko {
namespace {

// Longest a step may take before the test counts it as a deadlock.
constexpr auto kDeadlockLimit = std::chrono::seconds(20);

// A counter that threads advance and wait on, with a bound on every wait.
class TRendezvous {
public:
    void Arrive() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    bool WaitFor(int Count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kDeadlockLimit, [&] { return count_ >= Count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// Runs each task on its own thread and answers whether all finished in time. Threads that did
// not finish are left running (detached) with their shared state, so a deadlock fails the test
// instead of hanging it.
struct TShared {
    TMultiReadExclusiveWriteSynchronizer lock;
    TRendezvous gate;
    TRendezvous finished;
    std::atomic<int> writersInside{0};
    std::atomic<int> readersInside{0};
    std::atomic<int> violations{0};
    long long first = 0, second = 0;  // kept equal under the write lock
};

bool RunAll(const std::shared_ptr<TShared>& Shared,
            const std::vector<std::function<void(TShared&)>>& Tasks) {
    std::vector<std::thread> threads;
    for (const auto& task : Tasks)
        threads.emplace_back([Shared, task] {
            task(*Shared);
            Shared->finished.Arrive();
        });
    bool done = Shared->finished.WaitFor(static_cast<int>(Tasks.size()));
    for (auto& thread : threads) {
        if (done)
            thread.join();
        else
            thread.detach();
    }
    return done;
}

TEST(SyncTest, CriticalSectionIsReentrantAndExclusive) {
    TCriticalSection section;
    section.Acquire();
    ASSERT_TRUE(section.TryAcquire());
    bool otherGotIt = true;
    std::thread([&] { otherGotIt = section.TryAcquire(); }).join();
    EXPECT_FALSE(otherGotIt);
    section.Release();
    section.Release();
    std::thread([&] {
        otherGotIt = section.TryAcquire();
        if (otherGotIt) section.Release();
    }).join();
    EXPECT_TRUE(otherGotIt);
}

TEST(SyncTest, BothLocksAreReentrantAndTheWriterMayRead) {
    auto shared = std::make_shared<TShared>();
    auto nested = [](TShared& s) {
        s.lock.BeginRead();
        s.lock.BeginRead();
        s.lock.EndRead();
        s.lock.EndRead();
        EXPECT_TRUE(s.lock.BeginWrite());
        EXPECT_TRUE(s.lock.BeginWrite());
        s.lock.BeginRead();
        s.lock.EndRead();
        s.lock.EndWrite();
        s.lock.EndWrite();
    };
    ASSERT_TRUE(RunAll(shared, {nested}));
    // Everything was released: another thread takes the write lock at once.
    ASSERT_TRUE(RunAll(shared, {[](TShared& s) {
                           s.lock.BeginWrite();
                           s.lock.EndWrite();
                       }}));
}

TEST(SyncTest, ReadersHoldTheLockTogether) {
    auto shared = std::make_shared<TShared>();
    auto reader = [](TShared& s) {
        s.lock.BeginRead();
        s.gate.Arrive();
        // Both readers must be inside at once for either to go on.
        EXPECT_TRUE(s.gate.WaitFor(2));
        s.lock.EndRead();
    };
    EXPECT_TRUE(RunAll(shared, {reader, reader}));
}

TEST(SyncTest, WriterDowngradesByKeepingItsReadLock) {
    auto shared = std::make_shared<TShared>();
    auto downgrader = [](TShared& s) {
        s.lock.BeginWrite();
        s.lock.BeginRead();
        s.lock.EndWrite();
        s.gate.Arrive();
        EXPECT_TRUE(s.gate.WaitFor(2));  // the other reader got in beside us
        s.lock.EndRead();
    };
    auto reader = [](TShared& s) {
        EXPECT_TRUE(s.gate.WaitFor(1));
        s.lock.BeginRead();
        s.gate.Arrive();
        s.lock.EndRead();
    };
    EXPECT_TRUE(RunAll(shared, {downgrader, reader}));
}

TEST(SyncTest, TwoReadersUpgradingAtOnceBothGetTheWriteLockInTurn) {
    auto shared = std::make_shared<TShared>();
    auto upgrader = [](TShared& s) {
        s.lock.BeginRead();
        s.gate.Arrive();
        EXPECT_TRUE(s.gate.WaitFor(2));  // both hold the read lock before either upgrades
        s.lock.BeginWrite();
        if (++s.writersInside != 1) ++s.violations;
        ++s.first;
        ++s.second;
        --s.writersInside;
        s.lock.EndWrite();
        s.lock.EndRead();
    };
    ASSERT_TRUE(RunAll(shared, {upgrader, upgrader}));
    EXPECT_EQ(shared->violations, 0);
    EXPECT_EQ(shared->first, 2);
}

// Readers, writers and upgrading readers hammer one lock; a writer must always be alone, and
// readers must never see a half-made change.
TEST(SyncTest, WritersAreExclusiveUnderContention) {
    constexpr int kRounds = 2000;
    auto shared = std::make_shared<TShared>();
    auto writer = [](TShared& s) {
        for (int i = 0; i < kRounds; ++i) {
            s.lock.BeginWrite();
            if (++s.writersInside != 1 || s.readersInside != 0) ++s.violations;
            ++s.first;
            ++s.second;
            --s.writersInside;
            s.lock.EndWrite();
        }
    };
    auto reader = [](TShared& s) {
        for (int i = 0; i < kRounds; ++i) {
            s.lock.BeginRead();
            ++s.readersInside;
            if (s.writersInside != 0 || s.first != s.second) ++s.violations;
            --s.readersInside;
            s.lock.EndRead();
        }
    };
    auto upgrader = [](TShared& s) {
        for (int i = 0; i < kRounds / 4; ++i) {
            s.lock.BeginRead();
            s.lock.BeginWrite();
            if (++s.writersInside != 1 || s.readersInside != 0) ++s.violations;
            ++s.first;
            ++s.second;
            --s.writersInside;
            s.lock.EndWrite();
            s.lock.EndRead();
        }
    };
    ASSERT_TRUE(RunAll(shared, {writer, writer, reader, reader, reader, upgrader, upgrader}));
    EXPECT_EQ(shared->violations, 0);
    EXPECT_EQ(shared->first, 2 * kRounds + 2 * (kRounds / 4));
    EXPECT_EQ(shared->first, shared->second);
}

}  // namespace
}  // namespace ko
