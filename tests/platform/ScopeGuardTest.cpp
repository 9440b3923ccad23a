#include "ko/platform/ScopeGuard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace ko {
namespace {

TEST(ScopeExit, RunsWhenTheScopeIsLeftByReturnOrByException) {
    int runs = 0;
    {
        const TScopeExit count([&] { ++runs; });
    }
    EXPECT_THROW(
        {
            const TScopeExit count([&] { ++runs; });
            throw std::runtime_error("step");
        },
        std::runtime_error);
    EXPECT_EQ(runs, 2);
}

TEST(ScopeExit, AFailingCleanUpReachesTheCallerOnlyWhenNothingElseIsOnItsWay) {
    auto failingCleanUp = [] { throw std::logic_error("clean-up"); };
    EXPECT_THROW({ const TScopeExit cleanUp(failingCleanUp); }, std::logic_error);
    try {
        const TScopeExit cleanUp(failingCleanUp);
        throw std::runtime_error("step");
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "step");
    }
}

TEST(ScopeFail, RunsOnlyWhenTheScopeIsLeftByAnException) {
    std::vector<std::string> undone;
    {
        const TScopeFail undo([&] { undone.push_back("returned"); });
    }
    EXPECT_THROW(
        {
            const TScopeFail undo([&] { undone.push_back("raised"); });
            throw std::runtime_error("step");
        },
        std::runtime_error);
    EXPECT_EQ(undone, std::vector<std::string>{"raised"});
}

/// Uses guards in its destructor, which runs while another exception unwinds the stack: the
/// guards' own scope is still left normally.
struct TGuardedInDestructor {
    std::vector<std::string>& Log;
    ~TGuardedInDestructor() {
        const TScopeFail undo([this] { Log.push_back("undo"); });
        const TScopeExit always([this] { Log.push_back("always"); });
    }
};

TEST(ScopeGuards, TellTheirOwnScopeFromAnExceptionAlreadyUnwinding) {
    std::vector<std::string> log;
    EXPECT_THROW(
        {
            const TGuardedInDestructor guarded{log};
            throw std::runtime_error("outer");
        },
        std::runtime_error);
    EXPECT_EQ(log, std::vector<std::string>{"always"});
}

}  // namespace
}  // namespace ko
