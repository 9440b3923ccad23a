// Scoped clean-up: a step that runs when a block is left, by return or by exception, or only
// when it is left by an exception.
#pragma once

#include <exception>
#include <utility>

namespace ko {

/// Runs ACleanup for a scope that an exception is leaving, dropping a failure of its own:
/// raising while unwinding would end the process.
template <class Cleanup>
void RunWhileUnwinding(Cleanup& ACleanup) noexcept {
    try {
        ACleanup();
    } catch (...) {
    }
}

/// Runs ACleanup at the end of a scope that began when AExceptionsAtStart exceptions were in
/// flight (std::uncaught_exceptions()): left normally, a failure of the clean-up reaches the
/// caller; left by an exception, it is dropped. For holders that are not a TScopeExit.
template <class Cleanup>
void RunAtScopeEnd(Cleanup&& ACleanup, int AExceptionsAtStart) {
    if (std::uncaught_exceptions() == AExceptionsAtStart)
        ACleanup();
    else
        RunWhileUnwinding(ACleanup);
}

/// Runs ACleanup when the scope ends. Left normally, a failure of the clean-up reaches the
/// caller; left by an exception, a failure of the clean-up is dropped so that the exception
/// already on its way is the one the caller sees.
template <class Cleanup>
class TScopeExit {
public:
    explicit TScopeExit(Cleanup ACleanup)
        : cleanup_(std::move(ACleanup)), exceptionsAtStart_(std::uncaught_exceptions()) {}
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;

    ~TScopeExit() noexcept(false) { RunAtScopeEnd(cleanup_, exceptionsAtStart_); }

private:
    Cleanup cleanup_;
    int exceptionsAtStart_;
};

/// Runs ACleanup only when the scope is left by an exception: the undoing of a step that did
/// not complete. A failure of the clean-up is dropped; the exception on its way reaches the
/// caller.
template <class Cleanup>
class TScopeFail {
public:
    explicit TScopeFail(Cleanup ACleanup)
        : cleanup_(std::move(ACleanup)), exceptionsAtStart_(std::uncaught_exceptions()) {}
    TScopeFail(const TScopeFail&) = delete;
    TScopeFail& operator=(const TScopeFail&) = delete;

    ~TScopeFail() {
        if (std::uncaught_exceptions() != exceptionsAtStart_) RunWhileUnwinding(cleanup_);
    }

private:
    Cleanup cleanup_;
    int exceptionsAtStart_;
};

}  // namespace ko
