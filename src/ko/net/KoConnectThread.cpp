#include "ko/net/KoConnectThread.h"

#include <atomic>

#include "ko/core/KoException.h"
#include "ko/sockets/KoSocketHandle.h"

namespace ko {

namespace {

std::atomic<std::uint64_t> startedCount{0};
std::atomic<std::int32_t> runningCount{0};

constexpr std::int32_t BadHandle = 10009;          // EBADF: released before the connect began
constexpr std::int32_t NotASocket = 10038;         // ENOTSOCK: the same, descriptor reused
constexpr std::int32_t ConnectionAborted = 10053;  // ECONNABORTED: shut down, nothing pending
constexpr std::int32_t ConnectionReset = 10054;    // ECONNRESET: shut down while in progress
constexpr std::int32_t OperationAborted = 995;     // Winsock: closed while in progress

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
    if (AErrorNumber == BadHandle || AErrorNumber == NotASocket) return true;
    // A reset or abort is the waiter's doing only when it had given up; otherwise it is the
    // peer's answer and must be reported.
    return AReleasedByWaiter &&
           (AErrorNumber == ConnectionReset || AErrorNumber == ConnectionAborted ||
            AErrorNumber == OperationAborted);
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
}

void TKoConnectThread::RecordFailure(std::int32_t ACode, const std::string& AText) {
    failureCode_ = ACode;
    failureText_ = AText;
}

}  // namespace ko
