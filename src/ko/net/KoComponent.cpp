// Status events, work accounting and the stack reference of the peer-facing components.
#include "ko/net/KoComponent.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/platform/ScopeGuard.h"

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

TKoComponent::TKoComponent(TComponent* AOwner) : TKoBaseComponent(AOwner) {}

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
    // The unit is closed even when the handler raises, so later units start afresh.
    TScopeExit close([&work] { --work.WorkLevel; });
    if (work.WorkLevel == 1 && onWorkEnd_) onWorkEnd_(this, AWorkMode);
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

TKoWorkScope::TKoWorkScope(TKoComponent& AComponent, TWorkMode AWorkMode, std::int64_t ASize)
    : component_(AComponent), workMode_(AWorkMode), exceptionsAtStart_(std::uncaught_exceptions()) {
    component_.StartWork(workMode_, ASize);
}

TKoWorkScope::~TKoWorkScope() noexcept(false) {
    RunAtScopeEnd([this] { component_.FinishWork(workMode_); }, exceptionsAtStart_);
}

}  // namespace ko
