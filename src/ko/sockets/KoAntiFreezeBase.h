// The hook that could let a user interface process its events while a socket call blocks. One
// instance may exist per process; the hook is switched off, so blocking waits never yield.
#pragma once

#include <cstdint>

#include "ko/core/KoBaseComponent.h"

namespace ko {

class TKoAntiFreezeBase : public TKoBaseComponent {
public:
    /// Registers the instance as the process's one anti-freeze; raises EKoException "Only one
    /// TKoAntiFreeze can exist per application." when another one is registered.
    explicit TKoAntiFreezeBase(TComponent* AOwner);
    ~TKoAntiFreezeBase() override;

    bool Active() const { return active_; }
    void SetActive(bool AValue) { active_ = AValue; }
    bool ApplicationHasPriority() const { return applicationHasPriority_; }
    void SetApplicationHasPriority(bool AValue) { applicationHasPriority_ = AValue; }
    /// Milliseconds.
    std::int32_t IdleTimeOut() const { return idleTimeOut_; }
    void SetIdleTimeOut(std::int32_t AValue) { idleTimeOut_ = AValue; }
    bool OnlyWhenIdle() const { return onlyWhenIdle_; }
    void SetOnlyWhenIdle(bool AValue) { onlyWhenIdle_ = AValue; }

    /// The work done while a socket call waits.
    virtual void DoIdleWork() = 0;

    /// Whether blocking waits use the hook: never.
    static bool ShouldUseHook() { return false; }
    /// Called by blocking waits (AIdle: nothing became ready). Does nothing unless
    /// ShouldUseHook() answers true.
    static void ProcessWhileWaiting(bool AIdle, bool AOverride);
    /// The registered instance, or nullptr.
    static TKoAntiFreezeBase* Registered();

protected:
    void SetUpComponent();

private:
    // SetUpComponent sets the published defaults.
    bool active_;
    bool applicationHasPriority_;
    std::int32_t idleTimeOut_;
    bool onlyWhenIdle_;
};

}  // namespace ko
