#include "ko/net/KoConnectThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "ko/core/KoException.h"
#include "ko/sockets/KoSocketErrors.h"
#include "ko/sockets/KoSocketHandle.h"

namespace ko {

namespace {

std::atomic<std::uint64_t> startedCount{0};
std::atomic<std::int32_t> runningCount{0};

}  // namespace

TKoConnectThread::TKoConnectThread() : TThread("KoConnect") {}

TKoConnectThread::~TKoConnectThread() {
    // Execute uses this class's members, so the thread must end before they go.
    WaitFor();
}

std::uint64_t TKoConnectThread::StartedCount() {
    return startedCount.load();
}

std::int32_t TKoConnectThread::RunningCount() {
    return runningCount.load();
}

bool TKoConnectThread::IsReleaseFailure(std::int32_t AErrorNumber, bool AReleasedByWaiter) {
    // A socket released before the connect began is a bad handle, or no socket at all once its
    // descriptor was reused.
    if (AErrorNumber == SocketError::BadHandle || AErrorNumber == SocketError::NotASocket)
        return true;
    // A reset or abort is the waiter's doing only when it had given up; otherwise it is the
    // peer's answer and must be reported. Linux's shutdown gives a reset while the connect is in
    // progress and an abort when nothing is pending; Winsock's close aborts the operation.
    return AReleasedByWaiter && (AErrorNumber == SocketError::ConnectionReset ||
                                 AErrorNumber == SocketError::ConnectionAborted ||
                                 AErrorNumber == SocketError::OperationAborted);
}

void TKoConnectThread::Execute() {
    ++startedCount;
    ++runningCount;
    try {
        targetSocket_->OpenConnection();
    } catch (const EKoSocketError& e) {
        if (!IsReleaseFailure(e.SocketErrorNumber(), Terminated()))
            RecordFailure(e.SocketErrorNumber(), e.Message());
    } catch (const Exception& e) {
        // An empty message would read as success to the waiter.
        RecordFailure(0, e.Message().empty() ? e.ClassName() : e.Message());
    } catch (const std::exception& e) {
        RecordFailure(0, e.what());
    }
    --runningCount;
    // Last: the waiter reads the result fields once it sees this flag.
    Terminate();
    {
        std::lock_guard<std::mutex> hold(endLock_);
        hasEnded_ = true;
    }
    ended_.notify_all();
}

bool TKoConnectThread::AwaitEnd(std::int32_t AMilliseconds) {
    std::unique_lock<std::mutex> hold(endLock_);
    return ended_.wait_for(hold, std::chrono::milliseconds(std::max(AMilliseconds, 0)),
                           [this] { return hasEnded_; });
}

void TKoConnectThread::RecordFailure(std::int32_t ACode, const std::string& AText) {
    failureCode_ = ACode;
    failureText_ = AText;
}

}  // namespace ko
