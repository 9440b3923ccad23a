// The base of every component that talks to a peer: status events with formatted texts, byte
// accounting per direction ("work") that can be relayed to another component, and a reference on
// the process-wide socket stack for as long as the component lives.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "ko/core/KoBaseComponent.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/sockets/KoStack.h"

namespace ko {

/// The progress of a connection, in the order the status texts are listed.
enum TKoStatus {
    hsResolving,
    hsConnecting,
    hsConnected,
    hsDisconnecting,
    hsDisconnected,
    hsStatusText,
    ftpTransfer,
    ftpReady,
    ftpAborted
};

/// The direction of a unit of work.
enum TWorkMode { wmRead, wmWrite };

/// The sender of every event below is the component that fires it (a TComponent, so handlers of
/// any component type share the signature).
using TKoStatusEvent =
    std::function<void(TComponent* ASender, TKoStatus AStatus, std::string AStatusText)>;
using TWorkBeginEvent =
    std::function<void(TComponent* ASender, TWorkMode AWorkMode, std::int32_t AWorkCountMax)>;
using TWorkEvent =
    std::function<void(TComponent* ASender, TWorkMode AWorkMode, std::int32_t AWorkCount)>;
using TWorkEndEvent = std::function<void(TComponent* ASender, TWorkMode AWorkMode)>;

/// The format text of each status, indexed by TKoStatus; filled with FormatText.
inline constexpr std::array<const char*, ftpAborted + 1> StatusTexts = {
    RSStatusResolving,     RSStatusConnecting,   RSStatusConnected,
    RSStatusDisconnecting, RSStatusDisconnected, RSStatusText,
    RSStatusText,          RSStatusText,         RSStatusText};

class TKoComponent : public TKoBaseComponent {
public:
    /// Acquires the process-wide socket stack: the first component of the process creates it.
    /// The stack's creation errors propagate, and the reference is then given back.
    explicit TKoComponent(TComponent* AOwner);
    /// Releases the socket stack: the last component (or buffer) frees it.
    ~TKoComponent() override = default;

    const TKoStatusEvent& OnStatus() const { return onStatus_; }
    void SetOnStatus(TKoStatusEvent AHandler) { onStatus_ = std::move(AHandler); }
    const TWorkEvent& OnWork() const { return onWork_; }
    void SetOnWork(TWorkEvent AHandler) { onWork_ = std::move(AHandler); }
    const TWorkBeginEvent& OnWorkBegin() const { return onWorkBegin_; }
    void SetOnWorkBegin(TWorkBeginEvent AHandler) { onWorkBegin_ = std::move(AHandler); }
    const TWorkEndEvent& OnWorkEnd() const { return onWorkEnd_; }
    void SetOnWorkEnd(TWorkEndEvent AHandler) { onWorkEnd_ = std::move(AHandler); }

    /// Fires OnStatus with StatusTexts[AStatus] formatted with one empty text. Without a
    /// handler nothing happens.
    void ReportStatus(TKoStatus AStatus) { ReportStatus(AStatus, std::string()); }
    /// Fires OnStatus with StatusTexts[AStatus] formatted with AArguments. Without a handler the
    /// text is not even formatted, so arguments that do not fit the text raise nothing then.
    template <class... Args>
    void ReportStatus(TKoStatus AStatus, const Args&... AArguments) {
        if (!onStatus_) return;
        onStatus_(this, AStatus, FormatText(StatusTexts[AStatus], AArguments...));
    }

    /// Opens a unit of work of AWorkMode expecting ASize bytes (0: unknown). Only the outermost
    /// unit resets the counts and fires OnWorkBegin. With a WorkRelay, the relay does it all.
    /// The events' 32-bit parameters are held at the 32-bit bounds; the counts stay exact.
    virtual void StartWork(TWorkMode AWorkMode, std::int64_t ASize);
    /// Adds ACount transferred bytes to the open unit (ignored when none is open) and fires
    /// OnWork with the running total.
    virtual void AddWork(TWorkMode AWorkMode, std::int64_t ACount);
    /// Closes a unit; closing the outermost one fires OnWorkEnd. Pair every StartWork with one
    /// FinishWork of the same mode, on failure paths too.
    virtual void FinishWork(TWorkMode AWorkMode);

    /// The component all work calls are passed on to, or nullptr; not owned. Cleared when the
    /// relay is freed.
    TKoComponent* WorkRelay() const { return workRelay_; }
    void SetWorkRelay(TKoComponent* ARelay);

    /// The running total, the expected size and the nesting depth of each mode's work.
    std::int64_t WorkCount(TWorkMode AWorkMode) const { return work_[AWorkMode].WorkCount; }
    std::int64_t WorkCountMax(TWorkMode AWorkMode) const { return work_[AWorkMode].WorkCountMax; }
    std::int32_t WorkLevel(TWorkMode AWorkMode) const { return work_[AWorkMode].WorkLevel; }

protected:
    /// Forgets the WorkRelay when it goes; a derived class that overrides this must call it.
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    struct TWorkRecord {
        std::int64_t WorkCount = 0;
        std::int64_t WorkCountMax = 0;
        std::int32_t WorkLevel = 0;
    };

    // The first member, so the stack outlives everything else the component holds.
    TKoStackUse stackUse_;
    TKoStatusEvent onStatus_;
    TWorkEvent onWork_;
    TWorkBeginEvent onWorkBegin_;
    TWorkEndEvent onWorkEnd_;
    std::array<TWorkRecord, 2> work_{};
    TKoComponent* workRelay_ = nullptr;
};

/// One unit of work for the length of a scope: StartWork when made, FinishWork when the scope is
/// left. Left by an exception, a failure of OnWorkEnd is dropped for the exception on its way.
class TKoWorkScope {
public:
    TKoWorkScope(TKoComponent& AComponent, TWorkMode AWorkMode, std::int64_t ASize);
    ~TKoWorkScope() noexcept(false);
    TKoWorkScope(const TKoWorkScope&) = delete;
    TKoWorkScope& operator=(const TKoWorkScope&) = delete;

private:
    TKoComponent& component_;
    TWorkMode workMode_;
    int exceptionsAtStart_;
};

}  // namespace ko
