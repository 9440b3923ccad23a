// Checking --max-time and --speed-time/--speed-limit, and pacing to --limit-rate, as bytes
// come and go.
#include "KofetchLimits.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "KofetchFailure.h"
#include "ko/net/KoIOHandler.h"
#include "ko/net/KoTCPClient.h"

namespace ko::kofetch {

namespace {

// curl's defaults for the half of the pair that was not given.
constexpr std::int64_t DefaultSpeedLimit = 1;
constexpr std::int32_t DefaultSpeedTimeMs = 30000;

std::int64_t Milliseconds(std::chrono::steady_clock::duration ADuration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(ADuration).count();
}

// The shorter of the time-out so far (ACurrent <= 0: none) and ABoundMs; VKind tells which won.
template <typename TKind>
std::int32_t Shorter(std::int32_t ACurrent, std::int64_t ABoundMs, TKind AKind, TKind& VKind) {
    const auto bound = static_cast<std::int32_t>(std::clamp<std::int64_t>(ABoundMs, 1, INT32_MAX));
    if (ACurrent > 0 && ACurrent <= bound) return ACurrent;
    VKind = AKind;
    return bound;
}

// A piece read or sent at once passes in no time, so a second may hold a whole piece above the
// rate: 1/32 of it keeps that within 5%.
constexpr std::int64_t PiecesPerSecond = 32;
constexpr int SmallestPiece = 256;

}  // namespace

TRatePacer::TClock::time_point TRatePacer::Moved(std::int64_t AByteCount, TClock::time_point ANow) {
    const std::chrono::duration<double> earning(static_cast<double>(AByteCount) /
                                                static_cast<double>(bytesPerSecond_));
    due_ = std::max(due_, ANow) + std::chrono::round<TClock::duration>(earning);
    return due_;
}

int RateLimitedBufferSize(std::int64_t ALimit, int ARequested) {
    if (ALimit <= 0 || ARequested <= SmallestPiece) return ARequested;
    return static_cast<int>(
        std::clamp<std::int64_t>(ALimit / PiecesPerSecond, SmallestPiece, ARequested));
}

TKofetchLimits::TKofetchLimits(const TKofetchOptions& AOptions, TKoTCPClientCustom& AClient)
    : options_(AOptions), client_(AClient) {
    if (options_.SpeedTimeMs > 0 || options_.SpeedLimit > 0) {
        speedLimit_ = options_.SpeedLimit > 0 ? options_.SpeedLimit : DefaultSpeedLimit;
        speedTime_ = std::chrono::milliseconds(options_.SpeedTimeMs > 0 ? options_.SpeedTimeMs
                                                                        : DefaultSpeedTimeMs);
    }
    active_ = options_.MaxTimeMs > 0 || speedLimit_ > 0 || options_.LimitRate > 0;
    if (!active_) return;
    if (options_.LimitRate > 0) LimitRate(options_.LimitRate);
    intercept_.SetOnReceive(
        [this](TKoConnectionIntercept*, TBytes& ABytes) { Moved(ABytes.size(), true); });
    intercept_.SetOnSend(
        [this](TKoConnectionIntercept*, TBytes& ABytes) { Moved(ABytes.size(), false); });
    client_.IOHandler()->SetIntercept(&intercept_);
}

void TKofetchLimits::LimitRate(std::int64_t ABytesPerSecond) {
    receivePacer_.emplace(ABytesPerSecond);
    sendPacer_.emplace(ABytesPerSecond);
    TKoIOHandler& handler = *client_.IOHandler();
    handler.SetRecvBufferSize(RateLimitedBufferSize(ABytesPerSecond, handler.RecvBufferSize()));
    handler.SetSendBufferSize(RateLimitedBufferSize(ABytesPerSecond, handler.SendBufferSize()));
}

void TKofetchLimits::BeginUrl() {
    if (!active_) return;
    if (receivePacer_) receivePacer_->Restart();
    if (sendPacer_) sendPacer_->Restart();
    start_ = TClock::now();
    windowStart_ = start_;
    windowBytes_ = 0;
    movedBytes_ = 0;
    receivedBytes_ = 0;
    SetTimeouts(start_);
}

void TKofetchLimits::BeforeHandshake() {
    if (!active_) return;
    const TClock::time_point now = TClock::now();
    CheckMaxTime(now);
    SetTimeouts(now);
}

void TKofetchLimits::RaiseIfItWasALimit(bool AConnect) const {
    if (!active_) return;
    const TBound bound = AConnect ? connectBound_ : readBound_;
    if (bound == bdMaxTime) RaiseMaxTime(TClock::now());
    // Nothing moved for a whole speed-time: slower than any limit.
    if (bound == bdSpeed) RaiseTooSlow();
}

void TKofetchLimits::RaiseIfPastMaxTime() const {
    // A wait may end a few milliseconds before the time it was given.
    constexpr std::int64_t EarlyWakeMs = 10;
    const TClock::time_point now = TClock::now();
    if (active_ && options_.MaxTimeMs > 0 &&
        Milliseconds(now - start_) >= options_.MaxTimeMs - EarlyWakeMs)
        RaiseMaxTime(now);
}

// The head and the request count too: a server that trickles its head stalls as surely.
void TKofetchLimits::Moved(std::size_t AByteCount, bool AReceived) {
    TClock::time_point now = TClock::now();
    movedBytes_ += static_cast<std::int64_t>(AByteCount);
    if (AReceived) receivedBytes_ += static_cast<std::int64_t>(AByteCount);
    CheckMaxTime(now);
    if (speedLimit_ > 0) CheckPace(now);
    std::optional<TRatePacer>& pacer = AReceived ? receivePacer_ : sendPacer_;
    if (pacer) {
        WaitUntil(pacer->Moved(static_cast<std::int64_t>(AByteCount), now));
        now = TClock::now();  // the time-outs count from after the wait
    }
    SetTimeouts(now);
}

void TKofetchLimits::WaitUntil(TClock::time_point AWake) const {
    if (options_.MaxTimeMs <= 0) {
        std::this_thread::sleep_until(AWake);
        return;
    }
    const TClock::time_point deadline = start_ + std::chrono::milliseconds(options_.MaxTimeMs);
    if (AWake < deadline) {
        std::this_thread::sleep_until(AWake);
        return;
    }
    std::this_thread::sleep_until(deadline);
    RaiseMaxTime(TClock::now());
}

void TKofetchLimits::CheckMaxTime(TClock::time_point ANow) const {
    if (options_.MaxTimeMs > 0 && Milliseconds(ANow - start_) >= options_.MaxTimeMs)
        RaiseMaxTime(ANow);
}

// Each window of at least speed-time must have moved speed-limit bytes for each of its seconds.
// The window's whole bytes a second fall short exactly when its bytes do; the product of a large
// --speed-limit and the window's length would not fit 64 bits.
void TKofetchLimits::CheckPace(TClock::time_point ANow) {
    const std::int64_t elapsedMs = Milliseconds(ANow - windowStart_);
    if (elapsedMs < Milliseconds(speedTime_)) return;
    if ((movedBytes_ - windowBytes_) * 1000 / elapsedMs < speedLimit_) RaiseTooSlow();
    windowStart_ = ANow;
    windowBytes_ = movedBytes_;
}

// Read again when the limits run out, whatever the user's time-outs would allow; the client
// hands the connect time-out to the connection when it opens one.
void TKofetchLimits::SetTimeouts(TClock::time_point ANow) {
    std::int32_t read = options_.ReadTimeoutMs;
    std::int32_t connect = options_.ConnectTimeoutMs;
    readBound_ = bdUser;
    connectBound_ = bdUser;
    if (options_.MaxTimeMs > 0) {
        const std::int64_t left = options_.MaxTimeMs - Milliseconds(ANow - start_);
        read = Shorter(read, left, bdMaxTime, readBound_);
        connect = Shorter(connect, left, bdMaxTime, connectBound_);
    }
    if (speedLimit_ > 0) read = Shorter(read, Milliseconds(speedTime_), bdSpeed, readBound_);
    client_.SetReadTimeout(read);
    client_.SetConnectTimeout(connect);
}

void TKofetchLimits::RaiseMaxTime(TClock::time_point ANow) const {
    throw EKofetchTimeLimit("Operation timed out after " +
                            std::to_string(Milliseconds(ANow - start_)) + " milliseconds with " +
                            std::to_string(receivedBytes_) + " bytes received (--max-time)");
}

void TKofetchLimits::RaiseTooSlow() const {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g",
                  static_cast<double>(Milliseconds(speedTime_)) / 1000);
    throw EKofetchTimeLimit("Operation too slow. Less than " + std::to_string(speedLimit_) +
                            " bytes/sec transferred the last " + seconds +
                            " seconds (--speed-time, --speed-limit)");
}

}  // namespace ko::kofetch
