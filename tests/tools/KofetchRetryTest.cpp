// kofetch's retry rules against curl's: which failed tries are transient, and how long a retry
// waits.
#include <gtest/gtest.h>

#ifdef KOFETCH_PATH  // the program's units are built with the program

#include <chrono>

#include "KofetchFailure.h"
#include "KofetchRetry.h"

namespace ko::kofetch {
namespace {

TEST(KofetchRetry, TransientFailuresAreCurlsAndTheFlagsWidenThem) {
    TKofetchOptions plain;
    TKofetchOptions refusals;
    refusals.RetryConnRefused = true;
    TKofetchOptions all;
    all.RetryAllErrors = true;
    struct Case {
        TTryOutcome Try;
        const TKofetchOptions* Options;
        bool Transient;
    } cases[] = {
        {{ecTimeout}, &plain, true},
        {{ecNameNotResolved}, &plain, true},
        {{ecSuccess, 503}, &plain, true},
        {{ecSuccess, 429}, &plain, true},
        {{ecRefusedAnswer, 408}, &plain, true},
        {{ecSuccess, 404}, &plain, false},
        {{ecSuccess, 501}, &plain, false},
        {{ecSuccess, 200}, &plain, false},
        {{ecConnectFailed, 0, true}, &plain, false},
        {{ecConnectFailed, 0, true}, &refusals, true},
        {{ecPartialBody}, &plain, false},
        {{ecPartialBody}, &all, true},
        {{ecSuccess, 404}, &all, false},  // no failure without -f
        {{ecRefusedAnswer, 404}, &all, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Try.ExitCode << " " << c.Try.HttpCode);
        EXPECT_EQ(!TransientReason(c.Try, *c.Options).empty(), c.Transient);
    }
}

TEST(KofetchRetry, TheDelayDoublesFromASecondUnlessSetOrAskedFor) {
    using std::chrono::milliseconds;
    TKofetchOptions doubling;
    TKofetchOptions fixed;
    fixed.RetryDelayMs = 2500;
    EXPECT_EQ(RetryDelay({ecTimeout}, doubling, 0), milliseconds(1000));
    EXPECT_EQ(RetryDelay({ecTimeout}, doubling, 3), milliseconds(8000));
    EXPECT_EQ(RetryDelay({ecTimeout}, doubling, 30), std::chrono::minutes(10));
    EXPECT_EQ(RetryDelay({ecTimeout}, fixed, 5), milliseconds(2500));
    EXPECT_EQ(RetryDelay({ecSuccess, 503, false, "7"}, doubling, 0), std::chrono::seconds(7));
    // A server cannot hold the run for longer than kofetch's own longest wait.
    EXPECT_EQ(RetryDelay({ecSuccess, 503, false, "86400"}, doubling, 0), std::chrono::minutes(10));
    // A Retry-After kofetch cannot read leaves the doubling delay; --retry-delay wins over it.
    EXPECT_EQ(RetryDelay({ecSuccess, 503, false, "soon"}, doubling, 1), milliseconds(2000));
    EXPECT_EQ(RetryDelay({ecSuccess, 503, false, "7"}, fixed, 0), milliseconds(2500));
}

}  // namespace
}  // namespace ko::kofetch

#endif
