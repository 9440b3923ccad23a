// The worker thread of a connect with a time-out: it runs the blocking connect of one socket
// handle while the caller's thread watches the clock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "ko/platform/Thread.h"

namespace ko {

class TKoSocketHandle;

/// The interval at which a connect with a time-out looks at its worker, in milliseconds.
inline constexpr std::int32_t ConnectPollStep = 125;

/// Runs TargetSocket's OpenConnection once. Its own Terminated flag is set when it has ended;
/// FailureCode and FailureText are written before that and read only after it. A failure caused
/// by the waiter releasing the socket is not recorded: Linux's close() does not wake a connect
/// blocked on another thread, so the stack shuts the socket down first, which aborts the connect
/// with ECONNRESET (10054) or ECONNABORTED (10053); a release before the connect began gives
/// EBADF (10009) or ENOTSOCK (10038).
class TKoConnectThread : public TThread {
public:
    /// Created suspended; Start() runs it.
    TKoConnectThread();
    ~TKoConnectThread() override;

    TKoSocketHandle* TargetSocket() const { return targetSocket_; }
    void SetTargetSocket(TKoSocketHandle* ASocket) { targetSocket_ = ASocket; }
    /// The socket error number of a recorded failure; 0 when none or not a socket error.
    std::int32_t FailureCode() const { return failureCode_; }
    /// The message of a recorded failure; empty when the connect succeeded or was released.
    const std::string& FailureText() const { return failureText_; }

    /// Waits up to AMilliseconds for the connect to end; answers whether it has. The waiter
    /// wakes as soon as it ends instead of sleeping out its poll step.
    bool AwaitEnd(std::int32_t AMilliseconds);

    /// How many workers have started in this process, and how many are running now.
    static std::uint64_t StartedCount();
    static std::int32_t RunningCount();

    /// Whether a connect failure with this socket error number comes from the waiter releasing
    /// the socket; AReleasedByWaiter tells whether the waiter had already given up.
    static bool IsReleaseFailure(std::int32_t AErrorNumber, bool AReleasedByWaiter);

protected:
    void Execute() override;

private:
    void RecordFailure(std::int32_t ACode, const std::string& AText);

    TKoSocketHandle* targetSocket_ = nullptr;
    std::int32_t failureCode_ = 0;
    std::string failureText_;
    std::mutex endLock_;
    std::condition_variable ended_;
    bool hasEnded_ = false;
};

}  // namespace ko
