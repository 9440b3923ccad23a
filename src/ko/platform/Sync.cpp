#include "ko/platform/Sync.h"

namespace ko {

// readers_ holds each reading thread's nesting depth. readerCount_ counts the reading threads
// that are not waiting in BeginWrite: a reader that asks for the write lock stops counting while
// it waits, so two readers upgrading at once do not wait for each other; one gets the write lock
// first and the other follows once the first has left its read lock too. The protected state may
// therefore change while an upgrading reader waits. New readers are not held back by a waiting
// writer, so a steady stream of readers can delay a writer.

void TMultiReadExclusiveWriteSynchronizer::BeginRead() {
    std::unique_lock lock(mutex_);
    std::thread::id self = std::this_thread::get_id();
    auto reader = readers_.find(self);
    if (reader != readers_.end()) {
        ++reader->second;
        return;
    }
    // The writer itself reads without waiting.
    changed_.wait(lock, [&] { return writeDepth_ == 0 || writer_ == self; });
    readers_[self] = 1;
    ++readerCount_;
}

void TMultiReadExclusiveWriteSynchronizer::EndRead() {
    std::lock_guard lock(mutex_);
    auto reader = readers_.find(std::this_thread::get_id());
    if (reader == readers_.end() || --reader->second > 0) return;
    readers_.erase(reader);
    --readerCount_;
    changed_.notify_all();
}

bool TMultiReadExclusiveWriteSynchronizer::BeginWrite() {
    std::unique_lock lock(mutex_);
    std::thread::id self = std::this_thread::get_id();
    if (writeDepth_ > 0 && writer_ == self) {
        ++writeDepth_;
        return true;
    }
    bool reading = readers_.count(self) != 0;
    if (reading) --readerCount_;
    changed_.wait(lock, [&] { return writeDepth_ == 0 && readerCount_ == 0; });
    if (reading) ++readerCount_;
    writer_ = self;
    writeDepth_ = 1;
    return true;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite() {
    std::lock_guard lock(mutex_);
    if (writeDepth_ == 0 || writer_ != std::this_thread::get_id()) return;
    if (--writeDepth_ > 0) return;
    writer_ = std::thread::id();
    changed_.notify_all();
}

}  // namespace ko
