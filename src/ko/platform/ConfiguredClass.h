// A process-wide class choice (which stack, which socket set, which default handler) that any
// thread may read or replace at any time.
#pragma once

#include <mutex>
#include <utility>

namespace ko {

/// A class reference under its own lock. Holders keep it in a function-local static made with
/// new and never deleted: it is then ready for the first use from another unit's start-up code,
/// whatever the order of static initialisation, and still there for components freed during
/// process exit.
template <class TClass>
class TConfiguredClass {
public:
    explicit TConfiguredClass(TClass AInitial = {}) : class_(std::move(AInitial)) {}
    TConfiguredClass(const TConfiguredClass&) = delete;
    TConfiguredClass& operator=(const TConfiguredClass&) = delete;

    /// The class chosen last (or the initial one).
    TClass Get() const {
        std::lock_guard guard(lock_);
        return class_;
    }
    /// Replaces the choice; what was made of the previous class stays as it is.
    void Set(TClass AClass) {
        std::lock_guard guard(lock_);
        class_ = std::move(AClass);
    }

private:
    mutable std::mutex lock_;
    TClass class_;
};

}  // namespace ko
