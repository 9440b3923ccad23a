#include "ko/platform/Component.h"

#include <algorithm>
#include <mutex>

#include "ko/platform/SysUtils.h"

namespace ko {

namespace {

void Erase(std::vector<TComponent*>& list, TComponent* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

// The free-notification links of every component: a component shared by clients on several
// threads (a cookie manager) is linked and unlinked from all of them at once.
std::mutex& LinkLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

TComponent::TComponent(TComponent* AOwner) {
    if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
    state_.Include(csDestroying);
    // Pop before notifying: a notified component may free others, which then take themselves
    // out of this list.
    for (;;) {
        TComponent* other = nullptr;
        {
            std::lock_guard<std::mutex> hold(LinkLock());
            if (freeNotifies_.empty()) break;
            other = freeNotifies_.back();
            freeNotifies_.pop_back();
            Erase(other->freeNotifies_, this);
        }
        other->Notification(this, opRemove);
    }
    DestroyComponents();
    if (owner_) owner_->RemoveComponent(this);
}

TComponent* TComponent::Components(int Index) const {
    if (Index < 0 || Index >= ComponentCount())
        throw EListError(Format("List index out of bounds (%d)", Index));
    return components_[static_cast<std::size_t>(Index)];
}

void TComponent::SetDesigning(bool ADesigning) {
    if (ADesigning)
        state_.Include(csDesigning);
    else
        state_.Exclude(csDesigning);
}

void TComponent::InsertComponent(TComponent* AComponent) {
    if (!AComponent || AComponent->owner_ == this) return;
    if (AComponent->owner_) AComponent->owner_->RemoveComponent(AComponent);
    components_.push_back(AComponent);
    AComponent->owner_ = this;
    NotifyAll(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
    if (!AComponent || AComponent->owner_ != this) return;
    NotifyAll(AComponent, opRemove);
    Erase(components_, AComponent);
    AComponent->owner_ = nullptr;
}

void TComponent::DestroyComponents() {
    // Each component leaves through RemoveComponent first, so its siblings hear of it before it
    // is gone and can drop any pointer they keep to it.
    while (!components_.empty()) {
        TComponent* last = components_.back();
        RemoveComponent(last);
        delete last;
    }
}

void TComponent::FreeNotification(TComponent* AComponent) {
    if (!AComponent || AComponent == this) return;
    std::lock_guard<std::mutex> hold(LinkLock());
    if (std::find(freeNotifies_.begin(), freeNotifies_.end(), AComponent) != freeNotifies_.end())
        return;
    freeNotifies_.push_back(AComponent);
    AComponent->freeNotifies_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
    if (!AComponent) return;
    std::lock_guard<std::mutex> hold(LinkLock());
    Erase(freeNotifies_, AComponent);
    Erase(AComponent->freeNotifies_, this);
}

void TComponent::Notification(TComponent*, TOperation) {}

void TComponent::NotifyAll(TComponent* AComponent, TOperation Operation) {
    Notification(AComponent, Operation);
    // By index and re-checked: a notified component may free siblings.
    for (std::size_t i = components_.size(); i-- > 0;) {
        if (i >= components_.size()) continue;
        TComponent* sibling = components_[i];
        if (sibling != AComponent) sibling->Notification(AComponent, Operation);
    }
}

}  // namespace ko
