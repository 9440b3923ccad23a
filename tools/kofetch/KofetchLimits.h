// The limits of one URL: --max-time over the whole transfer, --speed-time with --speed-limit
// over its pace, and --limit-rate's ceiling on it. They watch every byte the connection moves
// through an intercept and keep the connect and read time-outs short enough that a silent
// server cannot outlast them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "KofetchOptions.h"
#include "ko/net/KoIntercept.h"

namespace ko {
class TKoTCPClientCustom;
}

namespace ko::kofetch {

/// Paces one direction of a transfer to a rate: told of each piece as it moves, it answers the
/// time the transfer must wait until, so that what moved never runs ahead of the rate from
/// the first piece on. Time spent idle earns nothing: a burst after a stall is paced as well.
class TRatePacer {
public:
    using TClock = std::chrono::steady_clock;

    /// ABytesPerSecond above 0.
    explicit TRatePacer(std::int64_t ABytesPerSecond) : bytesPerSecond_(ABytesPerSecond) {}
    /// Forgets what moved before (a new URL).
    void Restart() { due_ = {}; }
    /// Records AByteCount bytes moved at ANow; answers the time before which nothing more may
    /// move (ANow or earlier: no wait).
    TClock::time_point Moved(std::int64_t AByteCount, TClock::time_point ANow);

private:
    std::int64_t bytesPerSecond_;
    TClock::time_point due_;  // when what moved so far has been earned
};

/// The receive and send buffer a connection limited to ALimit bytes a second (0: none) should
/// use instead of ARequested: one piece of at most 1/32 of a second's bytes keeps the rate over
/// any second within 5% of the limit (never below 256 bytes, never above ARequested).
int RateLimitedBufferSize(std::int64_t ALimit, int ARequested);

class TKofetchLimits {
public:
    /// Watches AClient's connections when AOptions set a limit; otherwise does nothing. With
    /// --limit-rate it also bounds the handler's buffers by RateLimitedBufferSize.
    TKofetchLimits(const TKofetchOptions& AOptions, TKoTCPClientCustom& AClient);
    TKofetchLimits(const TKofetchLimits&) = delete;
    TKofetchLimits& operator=(const TKofetchLimits&) = delete;

    /// Starts the clock of one URL.
    void BeginUrl();
    /// Right before a TLS handshake, whose bytes the intercept does not see: raises
    /// EKofetchTimeLimit when --max-time has run out, else sets the time-outs to what the
    /// limits leave now, so the handshake's waits end at the deadline and not past it by what
    /// the connect, a proxy and the TLS set-up took.
    void BeforeHandshake();
    /// After a connect (AConnect) or read time-out: raises EKofetchTimeLimit when one of the
    /// limits set that time-out, and returns when it was the user's own.
    void RaiseIfItWasALimit(bool AConnect) const;
    /// After any other failure: raises EKofetchTimeLimit when --max-time has run out by now,
    /// as when a proxy's answer did not come before the limit (its time-out became the proxy's
    /// failure on the way).
    void RaiseIfPastMaxTime() const;

private:
    using TClock = std::chrono::steady_clock;
    enum TBound { bdUser, bdMaxTime, bdSpeed };

    /// Paces both directions to ABytesPerSecond and bounds the handler's buffers for it.
    void LimitRate(std::int64_t ABytesPerSecond);
    void Moved(std::size_t AByteCount, bool AReceived);
    /// Waits until AWake, for --limit-rate, but never past --max-time: a wait that reaches it
    /// ends in EKofetchTimeLimit.
    void WaitUntil(TClock::time_point AWake) const;
    /// Raises EKofetchTimeLimit once --max-time has passed since the URL began.
    void CheckMaxTime(TClock::time_point ANow) const;
    void CheckPace(TClock::time_point ANow);
    void SetTimeouts(TClock::time_point ANow);
    [[noreturn]] void RaiseMaxTime(TClock::time_point ANow) const;
    [[noreturn]] void RaiseTooSlow() const;

    const TKofetchOptions& options_;
    TKoTCPClientCustom& client_;
    TKoConnectionIntercept intercept_{nullptr};
    bool active_ = false;
    std::int64_t speedLimit_ = 0;  // bytes a second; 0: no pace check
    TClock::duration speedTime_{};
    TClock::time_point start_;
    TClock::time_point windowStart_;  // the pace is measured over windows of speed-time
    std::int64_t windowBytes_ = 0;
    std::int64_t movedBytes_ = 0;  // sent and received
    std::int64_t receivedBytes_ = 0;
    std::optional<TRatePacer> receivePacer_;  // --limit-rate; each direction on its own
    std::optional<TRatePacer> sendPacer_;
    TBound readBound_ = bdUser;
    TBound connectBound_ = bdUser;
};

}  // namespace ko::kofetch
