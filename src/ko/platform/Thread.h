// The platform's worker thread: created suspended, started explicitly, with a terminated flag
// that other threads read, and the failure of its work kept instead of ending the process.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "ko/platform/Exception.h"

namespace ko {

/// A thread used the wrong way: started twice, or waited for from inside itself.
KO_PLATFORM_EXCEPTION(EThread, Exception);

/// Subclasses put their work in Execute. The owner deletes the thread; deleting waits for a
/// started thread to end. A subclass whose Execute uses the subclass's own members must call
/// WaitFor() in its own destructor, because the base destructor runs after those are gone.
class TThread {
public:
    /// A suspended thread. A non-empty AName names the thread for debuggers when it starts.
    explicit TThread(std::string AName = "");
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    /// Runs Execute on a new thread. Raises EThread when the thread was started before.
    void Start();
    /// Asks Execute to end; Execute reads the request through Terminated().
    void Terminate() noexcept { terminated_.store(true); }
    /// Whether Terminate was called, from any thread.
    bool Terminated() const noexcept { return terminated_.load(); }
    /// Whether the thread was started.
    bool Started() const noexcept { return started_.load(); }
    /// Whether Execute has returned (or raised).
    bool Finished() const noexcept { return finished_.load(); }

    /// Waits until Execute has returned; answers at once for a thread that was never started.
    /// Raises EThread when called from the thread itself.
    void WaitFor();
    /// Waits at most AMilliseconds for Execute to return; answers Finished().
    bool WaitFor(std::uint32_t AMilliseconds);

    /// The message of an exception that escaped Execute, "" when none did. Read it once
    /// Finished() is true.
    std::string FatalException() const;
    /// The exception that escaped Execute, for a rethrow on another thread; null when none.
    std::exception_ptr FatalExceptionPointer() const;

    const std::string& Name() const noexcept { return name_; }

protected:
    /// The thread's work. Exceptions escaping it are kept (FatalException), not propagated.
    virtual void Execute() = 0;

private:
    void Run();
    void KeepFatalException(std::exception_ptr AException);

    std::string name_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    mutable std::mutex mutex_;  // guards the fatal exception and the finish signal
    std::condition_variable finishedChanged_;
    std::exception_ptr fatalException_;
    std::string fatalMessage_;
    std::mutex joinMutex_;  // one joiner at a time; std::thread::join is not re-entrant
    std::atomic<std::thread::id> runningId_{};
    std::thread thread_;
};

}  // namespace ko
