// A reference to an object its holder either owns (and frees) or only borrows from elsewhere.
#pragma once

#include <cstddef>
#include <utility>

namespace ko {

/// The object and whether the holder owns it. An owned object is freed when it is replaced,
/// by FreeIfOwned and by the destructor; a borrowed one never is. Components may also have a
/// TComponent owner: freeing one takes it off that owner's list as usual.
template <class T>
class TOwnedOrBorrowed {
public:
    TOwnedOrBorrowed() = default;
    TOwnedOrBorrowed(const TOwnedOrBorrowed&) = delete;
    TOwnedOrBorrowed& operator=(const TOwnedOrBorrowed&) = delete;
    ~TOwnedOrBorrowed() { FreeIfOwned(); }

    T* Get() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }
    bool Owns() const noexcept { return owns_; }
    friend bool operator==(const TOwnedOrBorrowed& AHolder, std::nullptr_t) noexcept {
        return AHolder.object_ == nullptr;
    }

    /// Frees an owned object; the reference is cleared before, so notifications sent while it
    /// goes find nothing held. Ownership ends either way; a borrowed object stays held.
    void FreeIfOwned() {
        if (owns_ && object_ != nullptr) delete std::exchange(object_, nullptr);
        owns_ = false;
    }
    /// Frees an owned object, then holds AObject and owns it.
    void Own(T* AObject) {
        FreeIfOwned();
        object_ = AObject;
        owns_ = true;
    }
    /// Frees an owned object, then holds AObject without owning it (nullptr: holds nothing).
    void Borrow(T* AObject) {
        FreeIfOwned();
        object_ = AObject;
    }
    /// Changes only whether the held object counts as owned.
    void SetOwns(bool AOwns) noexcept { owns_ = AOwns; }
    /// Lets the object go unfreed: nothing is held or owned afterwards.
    T* Release() noexcept {
        owns_ = false;
        return std::exchange(object_, nullptr);
    }
    /// The object was freed elsewhere: the reference is cleared, whether it was owned is kept.
    void Forget() noexcept { object_ = nullptr; }

private:
    T* object_ = nullptr;
    bool owns_ = false;
};

}  // namespace ko
