// Status events, work accounting and the stack reference of the peer-facing components.
#include "ko/net/KoComponent.h"

#include <algorithm>
#include <limits>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/sockets/KoStack.h"

namespace ko {

namespace {

/// The work events take 32-bit values while the counts are 64-bit. A transfer beyond 2 GiB must
/// not fail because a progress handler listens, so the value is held at the nearest 32-bit
/// bound; handlers that need the exact figure read WorkCount and WorkCountMax.
std::int32_t WorkEventValue(std::int64_t AValue) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(AValue, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

TKoComponent::TKoComponent(TComponent* AOwner) : TKoBaseComponent(AOwner) {
    SetUpComponent();
}

TKoComponent::~TKoComponent() {
    ReleaseStack();
}

void TKoComponent::SetUpComponent() {
    try {
        AcquireStack();
    } catch (...) {
        // The destructor does not run for a constructor that failed, yet the usage count was
        // raised: give the reference back so the next component can try the creation again.
        ReleaseStack();
        throw;
    }
}

void TKoComponent::StartWork(TWorkMode AWorkMode, std::int64_t ASize) {
    if (workRelay_) {
        workRelay_->StartWork(AWorkMode, ASize);
        return;
    }
    TWorkRecord& work = work_[AWorkMode];
    const bool outermost = work.WorkLevel == 0;
    ++work.WorkLevel;
    if (!outermost) return;
    work.WorkCountMax = ASize;
    work.WorkCount = 0;
    if (onWorkBegin_) onWorkBegin_(this, AWorkMode, WorkEventValue(ASize));
}

void TKoComponent::AddWork(TWorkMode AWorkMode, std::int64_t ACount) {
    if (workRelay_) {
        workRelay_->AddWork(AWorkMode, ACount);
        return;
    }
    TWorkRecord& work = work_[AWorkMode];
    if (work.WorkLevel <= 0) return;
    work.WorkCount += ACount;
    if (onWork_) onWork_(this, AWorkMode, WorkEventValue(work.WorkCount));
}

void TKoComponent::FinishWork(TWorkMode AWorkMode) {
    if (workRelay_) {
        workRelay_->FinishWork(AWorkMode);
        return;
    }
    TWorkRecord& work = work_[AWorkMode];
    if (work.WorkLevel == 1 && onWorkEnd_) {
        try {
            onWorkEnd_(this, AWorkMode);
        } catch (...) {
            // The unit is closed even when the handler raises, so later units start afresh.
            --work.WorkLevel;
            throw;
        }
    }
    --work.WorkLevel;
}

void TKoComponent::SetWorkRelay(TKoComponent* ARelay) {
    if (ARelay == this) ARelay = nullptr;
    // The old relay's registration stays: the connection that set it usually keeps its own
    // registration on the same component, and a stale one only makes Notification look twice.
    workRelay_ = ARelay;
    if (workRelay_) workRelay_->FreeNotification(this);
}

void TKoComponent::Notification(TComponent* AComponent, TOperation Operation) {
    TKoBaseComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == workRelay_) workRelay_ = nullptr;
}

}  // namespace ko
