// Bounds one request as a whole: before each connect and TLS handshake, and as bytes move, the
// client's connect and read time-outs become what is left of the request's time; once nothing
// is left the request fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "ko/net/KoIntercept.h"
#include "ko/sockets/KoStack.h"

namespace ko {

class TKoTCPClientCustom;

class RequestDeadline {
public:
    using Clock = std::chrono::steady_clock;

    /// Watches AClient, whose handler must be attached and outlive this object.
    explicit RequestDeadline(TKoTCPClientCustom& AClient);
    RequestDeadline(const RequestDeadline&) = delete;
    RequestDeadline& operator=(const RequestDeadline&) = delete;

    /// Starts a request that must end by ADeadline (nullopt: whenever), with AConnectTimeout
    /// on each connect (0: none).
    void Begin(std::optional<Clock::time_point> ADeadline,
               std::chrono::milliseconds AConnectTimeout);
    /// Sets the time-outs, and the bound of each send on the open socket, to what is left;
    /// raises FetchError (FetchFailure::TimedOut) when nothing is.
    void Refresh();
    /// Whether the request's time has run out (a wait may end a few milliseconds early).
    bool Passed() const;

private:
    /// The read and connect time-outs of what is left (raising as Refresh does); answers the
    /// read time-out, 0 for none.
    std::int32_t SetTimeouts();
    void BoundSends(std::int32_t AMilliseconds);

    TKoTCPClientCustom& client_;
    TKoConnectionIntercept intercept_{nullptr};
    std::optional<Clock::time_point> deadline_;
    std::chrono::milliseconds connectTimeout_{0};
    // The bound set on the socket last, so that every chunk does not set it again.
    std::int32_t sendBound_ = -1;
    TKoSocket boundSocket_ = KoInvalidSocket;
};

}  // namespace ko
