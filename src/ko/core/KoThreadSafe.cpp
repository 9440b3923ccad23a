// Objects guarded by their own critical section.
#include "ko/core/KoThreadSafe.h"

#include <mutex>

namespace ko {

std::int32_t TKoThreadSafeInteger::Value() {
    std::lock_guard guard(CriticalSection());
    return value_;
}

void TKoThreadSafeInteger::SetValue(std::int32_t AValue) {
    std::lock_guard guard(CriticalSection());
    value_ = AValue;
}

std::int32_t TKoThreadSafeInteger::Add(std::int32_t Delta) {
    std::lock_guard guard(CriticalSection());
    // Wraps around like the 32-bit counters it stands for, instead of overflowing.
    value_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(value_) +
                                       static_cast<std::uint32_t>(Delta));
    return value_;
}

}  // namespace ko
