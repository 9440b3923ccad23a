/*
 * Checks that the guarded integer loses no concurrent update, wraps at its limits, and has a lock
 * its holder can take again.
 */
#include "ko/core/KoThreadSafe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace ko {
namespace {

TEST(KoThreadSafeInteger, ConcurrentAddsAreNotLost) {
    TKoThreadSafeInteger counter;
    constexpr int Threads = 4;
    constexpr int AddsPerThread = 20000;
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t) {
        workers.emplace_back([&counter] {
            for (int i = 0; i < AddsPerThread; ++i) counter.Add(1);
        });
    }
    for (std::thread& worker : workers) worker.join();
    // An unguarded read and write back would let threads overwrite each other's steps and end
    // below 80000.
    EXPECT_EQ(counter.Value(), Threads * AddsPerThread);
}

TEST(KoThreadSafeInteger, AddAnswersTheNewValueAndWraps) {
    TKoThreadSafeInteger counter;
    EXPECT_EQ(counter.Value(), 0);
    counter.SetValue(INT32_MAX);
    EXPECT_EQ(counter.Add(1), INT32_MIN);
    EXPECT_EQ(counter.Add(-1), INT32_MAX);
    EXPECT_EQ(counter.Value(), INT32_MAX);
}

TEST(KoThreadSafe, LockIsReentrantOnOneThread) {
    TKoThreadSafeInteger guarded;
    guarded.Lock();
    guarded.Lock();
    guarded.SetValue(3);  // takes the lock a third time
    guarded.Unlock();
    guarded.Unlock();
    // Had the two unlocks not released the lock fully, this thread would wait and the join would
    // hang.
    std::thread other([&guarded] { guarded.Add(1); });
    other.join();
    EXPECT_EQ(guarded.Value(), 4);
}

}  // namespace
}  // namespace ko
