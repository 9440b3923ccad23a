#include "ko/platform/Thread.h"

#include <chrono>
#include <utility>

#include "ko/platform/OSServices.h"
#include "ko/platform/ScopeGuard.h"

namespace ko {

TThread::TThread(std::string AName) : name_(std::move(AName)) {}

TThread::~TThread() {
    // Never raises here: the destructor cannot run on the thread it would join, unless Execute
    // deletes its own object, which this design does not allow.
    std::lock_guard<std::mutex> join(joinMutex_);
    if (thread_.joinable()) thread_.join();
}

void TThread::Start() {
    if (started_.exchange(true)) throw EThread("Thread already started");
    std::lock_guard<std::mutex> join(joinMutex_);
    // A thread the system refused to make may be started again.
    const TScopeFail notStarted([this] { started_.store(false); });
    thread_ = std::thread(&TThread::Run, this);
}

void TThread::WaitFor() {
    if (!Started()) return;
    // Checked before the lock: another thread may hold it while it joins this one.
    if (runningId_.load() == std::this_thread::get_id())
        throw EThread("A thread cannot wait for itself");
    std::lock_guard<std::mutex> join(joinMutex_);
    if (thread_.joinable()) thread_.join();
}

bool TThread::WaitFor(std::uint32_t AMilliseconds) {
    if (!Started()) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    finishedChanged_.wait_for(lock, std::chrono::milliseconds(AMilliseconds),
                              [this] { return Finished(); });
    return Finished();
}

std::string TThread::FatalException() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fatalMessage_;
}

std::exception_ptr TThread::FatalExceptionPointer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fatalException_;
}

void TThread::Run() {
    runningId_.store(std::this_thread::get_id());
    if (!name_.empty()) NameThread(name_);
    try {
        Execute();
    } catch (...) {
        KeepFatalException(std::current_exception());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    finished_.store(true);
    finishedChanged_.notify_all();
}

void TThread::KeepFatalException(std::exception_ptr AException) {
    std::string message;
    try {
        std::rethrow_exception(AException);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "Unknown exception";
    }
    std::lock_guard<std::mutex> lock(mutex_);
    fatalException_ = std::move(AException);
    fatalMessage_ = std::move(message);
}

}  // namespace ko
