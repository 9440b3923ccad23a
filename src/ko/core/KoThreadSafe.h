// Critical sections for the stack's process-wide locks, and objects guarded by one.
#pragma once

#include <cstdint>
#include <memory>

#include "ko/platform/Sync.h"

namespace ko {

class TKoCriticalSection : public TCriticalSection {};

/// An object that owns a critical section for its whole life.
class TKoThreadSafe {
public:
    TKoThreadSafe() : lock_(std::make_unique<TKoCriticalSection>()) {}
    virtual ~TKoThreadSafe() = default;

    void Lock() { lock_->Acquire(); }
    void Unlock() { lock_->Release(); }

protected:
    TKoCriticalSection& CriticalSection() { return *lock_; }

private:
    std::unique_ptr<TKoCriticalSection> lock_;
};

/// One 32-bit integer read and changed under the object's lock.
class TKoThreadSafeInteger : public TKoThreadSafe {
public:
    std::int32_t Value();
    void SetValue(std::int32_t AValue);
    /// Adds Delta (wrapping at 32 bits) and answers the new value.
    std::int32_t Add(std::int32_t Delta);

private:
    std::int32_t value_ = 0;
};

}  // namespace ko
