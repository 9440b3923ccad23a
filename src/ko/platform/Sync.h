// Locks: the critical section and the re-entrant multi-reader, single-writer lock.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace ko {

/// A re-entrant mutual-exclusion lock.
class TCriticalSection {
public:
    void Acquire() { mutex_.lock(); }
    void Release() { mutex_.unlock(); }
    bool TryAcquire() { return mutex_.try_lock(); }
    // BasicLockable, so std::lock_guard works.
    void lock() { Acquire(); }
    void unlock() { Release(); }

private:
    std::recursive_mutex mutex_;
};

/// Many readers or one writer. Both locks are re-entrant on one thread, and the writer may also
/// take the read lock; a reader that asks for the write lock waits until it is the only reader.
class TMultiReadExclusiveWriteSynchronizer {
public:
    void BeginRead();
    void EndRead();
    /// Answers true (the protected state may have changed while waiting is not tracked).
    bool BeginWrite();
    void EndWrite();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::unordered_map<std::thread::id, int> readers_;
    int readerCount_ = 0;
    std::thread::id writer_;
    int writeDepth_ = 0;
};

}  // namespace ko
