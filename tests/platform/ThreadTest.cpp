/*
 * Checks a TThread from suspended creation to destruction: starting, the terminate flag, naming,
 * kept exceptions and waiting. WorkThread runs a given function as Execute and passes it the
 * thread, so a test watches the worker through captured locals. The usual path is construct,
 * Start, WaitFor, then read those locals; the wait is what lets the plain, non-atomic ones be read
 * without a race. DetachedWork has no wait in its own destructor and so puts the base destructor
 * to the test.
 */
#include "ko/platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "ko/platform/OSServices.h"
#include "support/ThreadName.h"

namespace ko {
namespace {

constexpr std::uint32_t Bound = 10000;  // ms; no wait in these tests may hang the run

// A thread whose work is given as a function of the thread itself.
class WorkThread : public TThread {
public:
    explicit WorkThread(std::function<void(WorkThread&)> AWork, std::string AName = "")
        : TThread(std::move(AName)), work_(std::move(AWork)) {}
    // The wait belongs here and not only in the base: work_ is destroyed before the base
    // destructor runs, and Execute may still be inside it.
    ~WorkThread() override { WaitFor(); }

protected:
    void Execute() override { work_(*this); }

private:
    std::function<void(WorkThread&)> work_;
};

TEST(TThread, IsCreatedSuspendedAndRunsExecuteOnItsOwnThreadOnceStarted) {
    std::atomic<int> runs{0};
    std::thread::id executeThread;
    WorkThread thread([&](WorkThread&) {
        executeThread = std::this_thread::get_id();
        ++runs;
    });
    // Nothing has been started, so the timed wait runs out and answers false; the 20 ms also give
    // a thread that wrongly runs time to show up in runs.
    EXPECT_FALSE(thread.WaitFor(20));
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(thread.Started());
    thread.Start();
    EXPECT_TRUE(thread.Started());
    thread.WaitFor();
    EXPECT_TRUE(thread.Finished());
    EXPECT_EQ(runs, 1);
    EXPECT_NE(executeThread, std::this_thread::get_id());
    EXPECT_EQ(thread.FatalException(), "");
    EXPECT_EQ(thread.FatalExceptionPointer(), nullptr);
}

TEST(TThread, TerminateIsSeenByExecuteOnTheOtherThread) {
    std::atomic<bool> running{false};
    WorkThread thread([&](WorkThread& self) {
        running = true;
        // Gives up after 1000 sleeps of 10 ms, about ten seconds, so the worker ends and the
        // destructor's wait returns even if the flag never arrives.
        for (int i = 0; i < 1000 && !self.Terminated(); ++i) SleepMilliseconds(10);
    });
    thread.Start();
    while (!running) std::this_thread::yield();
    EXPECT_FALSE(thread.Finished());
    thread.Terminate();
    ASSERT_TRUE(thread.WaitFor(Bound));
    EXPECT_TRUE(thread.Terminated());
}

TEST(TThread, ExecuteMaySetItsOwnTerminatedFlag) {
    WorkThread thread([](WorkThread& self) { self.Terminate(); });
    EXPECT_FALSE(thread.Terminated());
    thread.Start();
    thread.WaitFor();
    EXPECT_TRUE(thread.Terminated());
}

TEST(TThread, NamesItselfWhenItStarts) {
    std::string seen;
    WorkThread thread([&](WorkThread&) { seen = test::CurrentThreadName(); }, "KoConnect");
    EXPECT_EQ(thread.Name(), "KoConnect");
    thread.Start();
    thread.WaitFor();
    EXPECT_EQ(seen, "KoConnect");
}

TEST(TThread, KeepsAnExceptionThatEscapesExecute) {
    WorkThread thread([](WorkThread&) { throw EConvertError("not a number"); });
    thread.Start();
    thread.WaitFor();
    EXPECT_TRUE(thread.Finished());
    EXPECT_EQ(thread.FatalException(), "not a number");
    // The pointer keeps the exception's own type, which the message text alone would lose.
    EXPECT_THROW(std::rethrow_exception(thread.FatalExceptionPointer()), EConvertError);
}

TEST(TThread, KeepsAnExceptionOfAnyType) {
    WorkThread thread([](WorkThread&) { throw 42; });
    thread.Start();
    thread.WaitFor();
    // A thrown int carries no message, so a fixed text takes its place; the pointer still holds
    // the int.
    EXPECT_EQ(thread.FatalException(), "Unknown exception");
    EXPECT_THROW(std::rethrow_exception(thread.FatalExceptionPointer()), int);
}

TEST(TThread, RefusesASecondStartAndAWaitForItself) {
    // The refusal is thrown inside Execute, so the test finds its message in FatalException.
    WorkThread thread([](WorkThread& self) { self.WaitFor(); });
    thread.Start();
    // The worker may still be running or already be done here; a second Start must fail in both
    // cases.
    EXPECT_THROW(thread.Start(), EThread);
    thread.WaitFor();
    EXPECT_EQ(thread.FatalException(), "A thread cannot wait for itself");
}

TEST(TThread, ANeverStartedThreadNeedsNoWaitAndDeletesCleanly) {
    auto thread = std::make_unique<WorkThread>([](WorkThread&) { FAIL() << "ran"; });
    thread->WaitFor();
    // The unbounded wait above returns at once, while the timed form answers false because the
    // thread never finished.
    EXPECT_FALSE(thread->WaitFor(0));
    EXPECT_FALSE(thread->Finished());
    thread.reset();
}

// Execute touches only state that outlives the thread object, so the base destructor alone
// has to wait for it.
class DetachedWork : public TThread {
public:
    DetachedWork(std::atomic<bool>& AEntered, std::atomic<bool>& ADone)
        : entered_(AEntered), done_(ADone) {}

protected:
    void Execute() override {
        // Taken before entered_ is set, since the test deletes the object once it sees that flag.
        // The member goes with the derived part, but the atomic it refers to lives on in the test.
        std::atomic<bool>& done = done_;
        entered_ = true;
        // Keeps Execute busy while the test deletes the object; without the pause done could be
        // true even if nobody had waited.
        SleepMilliseconds(50);
        done = true;
    }

private:
    std::atomic<bool>& entered_;
    std::atomic<bool>& done_;
};

TEST(TThread, DeletingAStartedThreadWaitsForExecuteToReturn) {
    std::atomic<bool> entered{false};
    std::atomic<bool> done{false};
    auto thread = std::make_unique<DetachedWork>(entered, done);
    thread->Start();
    while (!entered) std::this_thread::yield();
    thread.reset();
    EXPECT_TRUE(done);
}

TEST(TThread, ManyThreadsMayWaitForOneAtOnce) {
    std::atomic<bool> release{false};
    WorkThread thread([&](WorkThread&) {
        while (!release) std::this_thread::yield();
    });
    thread.Start();
    std::atomic<int> returned{0};
    std::thread waiters[4];
    for (std::thread& waiter : waiters)
        waiter = std::thread([&] {
            thread.WaitFor();
            ++returned;
        });
    // Set without checking that the waiters have begun to wait: some may find the thread already
    // finished, and they must return too.
    release = true;
    for (std::thread& waiter : waiters) waiter.join();
    EXPECT_EQ(returned, 4);
    EXPECT_TRUE(thread.Finished());
}

}  // namespace
}  // namespace ko
