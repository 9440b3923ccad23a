// The anti-freeze hook and its one registered instance.
#include "ko/sockets/KoAntiFreezeBase.h"

#include <mutex>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"

namespace ko {

namespace {

struct TRegistration {
    std::mutex Lock;
    TKoAntiFreezeBase* Instance = nullptr;
};

// Allocated once and never freed, so the lock still exists for an instance destroyed while the
// program's statics are being torn down.
TRegistration& Registration() {
    static TRegistration* registration = new TRegistration();
    return *registration;
}

}  // namespace

TKoAntiFreezeBase::TKoAntiFreezeBase(TComponent* AOwner) : TKoBaseComponent(AOwner) {
    SetUpComponent();
}

TKoAntiFreezeBase::~TKoAntiFreezeBase() {
    TRegistration& registration = Registration();
    std::lock_guard guard(registration.Lock);
    // An instance made in the designer was never registered, so its end must not clear another's
    // registration.
    if (registration.Instance == this) registration.Instance = nullptr;
}

void TKoAntiFreezeBase::SetUpComponent() {
    if (!InDesigner()) {
        TRegistration& registration = Registration();
        std::lock_guard guard(registration.Lock);
        // Check and store happen under one lock, so two threads cannot both find the slot empty. A
        // raise here leaves the earlier instance registered.
        EKoException::RaiseIfSet(registration.Instance, RSOnlyOneAntiFreeze);
        registration.Instance = this;
    }
    active_ = true;
    applicationHasPriority_ = true;
    idleTimeOut_ = 250;
    onlyWhenIdle_ = true;
}

void TKoAntiFreezeBase::ProcessWhileWaiting(bool AIdle, bool AOverride) {
    if (!ShouldUseHook()) return;
    TKoAntiFreezeBase* instance = Registered();
    if (instance == nullptr || !instance->Active()) return;
    if (AOverride || AIdle || !instance->OnlyWhenIdle()) instance->DoIdleWork();
}

// The lock guards the pointer, not the object: the caller must keep the instance alive while using
// the answer.
TKoAntiFreezeBase* TKoAntiFreezeBase::Registered() {
    TRegistration& registration = Registration();
    std::lock_guard guard(registration.Lock);
    return registration.Instance;
}

}  // namespace ko
