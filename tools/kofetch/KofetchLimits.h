// The time limits of one URL: --max-time over the whole transfer and --speed-time with
// --speed-limit over its pace. They watch every byte the connection moves through an intercept
// and keep the connect and read time-outs short enough that a silent server cannot outlast them.
#pragma once

#include <chrono>
#include <cstdint>

#include "KofetchOptions.h"
#include "ko/net/KoIntercept.h"

namespace ko {
class TKoTCPClientCustom;
}

namespace ko::kofetch {

class TKofetchLimits {
public:
    /// Watches AClient's connections when AOptions set a limit; otherwise does nothing.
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

    void Moved(std::size_t AByteCount, bool AReceived);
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
    TBound readBound_ = bdUser;
    TBound connectBound_ = bdUser;
};

}  // namespace ko::kofetch
