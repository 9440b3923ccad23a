// kofetch's limits in time (-m, -y/-Y, --read-timeout) against a server that trickles or
// stays silent, and --limit-rate: its pacing worked out on a clock of the test's own, and a
// paced transfer that must arrive whole or stop at -m.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/LoopbackServer.h"
#include "support/ScriptedHttp.h"
#include "tools/KofetchRun.h"

#ifdef KOFETCH_PATH
#include "KofetchLimits.h"
#endif

namespace ko::test {
namespace {

std::string UrlOf(const LoopbackServer& AServer, const std::string& APath) {
    return "http://127.0.0.1:" + std::to_string(AServer.Port()) + APath;
}

// One byte every 300 ms, as a hostile or stuck server sends it; -m and -y/-Y give it up with
// curl's exit code and message, the user's own --read-timeout keeps its own, and a transfer
// within its limits is left alone, each URL with a clock of its own.
TEST(KofetchLimits, SlowServersAreGivenUp) {
    KOFETCH_OR_SKIP();
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n";
    const std::string body(40, 'b');
    const std::vector<std::size_t> bytes(40, 1);
    const std::string shortAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";
    struct Case {
        std::string Name;
        std::vector<std::string> Options;
        std::vector<TServerStep> Answer;  // after each request, all on one connection
        int UrlCount;
        int ExitCode;
        std::string Message;  // what standard error starts with
    } cases[] = {
        {"body trickled, -m",
         {"-m", "1"},
         {step::Send(head), step::SendInPieces(body, bytes, 300)},
         1,
         28,
         "kofetch: Operation timed out after "},
        {"head trickled, -m",
         {"--max-time", "1"},
         {step::SendInPieces(head + body, bytes, 300)},
         1,
         28,
         "kofetch: Operation timed out after "},
        {"silent, -m",
         {"-m", "0.5"},
         {step::HoldOpen()},
         1,
         28,
         "kofetch: Operation timed out after "},
        {"body trickled, -y -Y",
         {"-y", "1", "-Y", "1000"},
         {step::Send(head), step::SendInPieces(body, bytes, 300)},
         1,
         28,
         "kofetch: Operation too slow. Less than 1000 bytes/sec transferred the last 1 seconds"},
        {"silent, -y alone",
         {"--speed-time", "0.5"},
         {step::HoldOpen()},
         1,
         28,
         "kofetch: Operation too slow. Less than 1 bytes/sec transferred the last 0.5 seconds"},
        {"silent, the user's read time-out first",
         {"-m", "5", "-y", "5", "--read-timeout", "0.3"},
         {step::HoldOpen()},
         1,
         28,
         "kofetch: Read Timeout"},
        {"within the limits",
         {"-m", "10", "-y", "5", "-Y", "10"},
         {step::Send(shortAnswer)},
         2,
         0,
         ""},
        {"each URL has its own clock",
         {"-m", "1.5"},
         {step::SendInPieces(shortAnswer, {38, 1, 1, 1}, 300)},
         2,
         0,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<TServerStep> script{step::Accept()};
        for (int i = 0; i < c.UrlCount; ++i) {
            script.push_back(step::ReceiveUntil("\r\n\r\n"));
            script.insert(script.end(), c.Answer.begin(), c.Answer.end());
        }
        LoopbackServer server(script);
        std::vector<std::string> arguments = c.Options;
        for (int i = 0; i < c.UrlCount; ++i) arguments.push_back(UrlOf(server, "/s"));
        TRunResult run = RunKofetch(arguments, {.TimeoutMs = 8000});
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
        EXPECT_EQ(run.Err.find(c.Message), 0u) << run.Err;
        if (c.ExitCode == 0) {
            EXPECT_EQ(run.Out, "abcabc");
            EXPECT_EQ(server.Failure(), "");
        } else {
            EXPECT_LT(run.Out.size(), body.size()) << "the whole body arrived: nothing was cut";
        }
    }
}

#ifdef KOFETCH_PATH

using kofetch::RateLimitedBufferSize;
using kofetch::TRatePacer;
using TPaceClock = TRatePacer::TClock;
using std::chrono::milliseconds;

// A point of the test's own clock, AMs after an arbitrary start.
TPaceClock::time_point At(std::int64_t AMs) {
    return TPaceClock::time_point(std::chrono::hours(1)) + milliseconds(AMs);
}

TEST(KofetchRatePacer, WaitsUntilWhatMovedIsEarnedAndIdleTimeEarnsNothing) {
    struct TStep {
        std::int64_t Bytes;
        std::int64_t AtMs;
        std::int64_t DueMs;
    };
    const TStep steps[] = {
        {500, 0, 500},      // half a second's bytes at once: wait half a second
        {500, 500, 1000},   // on time
        {250, 600, 1250},   // early: added behind what is still owed
        {100, 5000, 5100},  // after a stall nothing was saved up
        {0, 5100, 5100},   {1, 5100, 5101},
    };
    TRatePacer pacer(1000);
    for (const TStep& step : steps) {
        SCOPED_TRACE(std::to_string(step.Bytes) + " bytes at " + std::to_string(step.AtMs));
        EXPECT_EQ(pacer.Moved(step.Bytes, At(step.AtMs)), At(step.DueMs));
    }
    pacer.Restart();
    EXPECT_EQ(pacer.Moved(2000, At(6000)), At(8000)) << "a new URL owes nothing of the last";
    // Sizes whose product with a billion nanoseconds would not fit 64 bits.
    TRatePacer fast(std::int64_t{1} << 40);
    EXPECT_EQ(fast.Moved(std::int64_t{1} << 39, At(0)), At(500));
}

TEST(KofetchRatePacer, TheBufferHoldsAThirtySecondOfTheLimitWithinItsBounds) {
    struct TCase {
        std::int64_t Limit;
        int Requested;
        int Size;
    };
    const TCase cases[] = {
        {0, 262144, 262144},    {200 * 1024, 262144, 6400},
        {1024, 262144, 256},    {std::int64_t{1} << 40, 262144, 262144},
        {200 * 1024, 100, 100}, {32 * 262144, 262144, 262144},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(RateLimitedBufferSize(c.Limit, c.Requested), c.Size)
            << c.Limit << " bytes a second, " << c.Requested << " asked";
}

// A server faster than any limit, which stops for two seconds in the middle: read a buffer at
// a time and paced, every second of the transfer stays within 5% of the limit, and the whole
// runs at the limit but for the stall.
TEST(KofetchRatePacer, AnySecondOfAPacedTransferStaysWithinFivePercentOfTheLimit) {
    for (const std::int64_t limit : {std::int64_t{8 * 1024}, std::int64_t{200 * 1024},
                                     std::int64_t{10 << 20}, std::int64_t{1} << 30}) {
        SCOPED_TRACE(std::to_string(limit) + " bytes a second");
        const std::int64_t piece = RateLimitedBufferSize(limit, 256 * 1024);
        const auto stallStart = At(3000), stallEnd = At(5000), end = At(10000);
        TRatePacer pacer(limit);
        std::vector<std::pair<TPaceClock::time_point, std::int64_t>> reads;
        for (TPaceClock::time_point now = At(0); now < end;) {
            if (now >= stallStart && now < stallEnd) now = stallEnd;  // nothing to read
            reads.emplace_back(now, piece);
            now = std::max(now, pacer.Moved(piece, now));
        }
        std::int64_t inWindow = 0, most = 0, total = 0;
        for (std::size_t first = 0, last = 0; first < reads.size();
             inWindow -= reads[first++].second) {
            for (;
                 last < reads.size() && reads[last].first < reads[first].first + milliseconds(1000);
                 ++last)
                inWindow += reads[last].second;
            most = std::max(most, inWindow);
        }
        for (const auto& read : reads) total += read.second;
        EXPECT_LE(most, limit * 105 / 100) << "the busiest second";
        EXPECT_GE(total, limit * 8 * 95 / 100) << "eight seconds of reading";
        EXPECT_LE(total, limit * 8 * 105 / 100);
    }
}

// The pace of a real transfer is measured by the benchmark; here only that what it brings is
// whole, and that a paced transfer still ends at -m.
TEST(KofetchLimits, ARateLimitedTransferArrivesWholeOrStopsAtMaxTime) {
    KOFETCH_OR_SKIP();
    std::string body(48 * 1024, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
    struct Case {
        std::vector<std::string> Options;
        int ExitCode;
    } cases[] = {
        {{"--limit-rate", "96k"}, 0},
        {{"--limit-rate", "4k", "-m", "1"}, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Options));
        LoopbackServer server(http::Serve({http::Answer("200 OK", body)}));
        std::vector<std::string> arguments = c.Options;
        arguments.push_back(http::UrlOf(server, "/paced"));
        TRunResult run = RunKofetch(arguments, {.TimeoutMs = 8000});
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
        if (c.ExitCode == 0) {
            EXPECT_TRUE(run.Out == body) << run.Out.size() << " bytes of " << body.size();
        } else {
            EXPECT_EQ(run.Err.find("kofetch: Operation timed out after "), 0u) << run.Err;
            EXPECT_LT(run.Out.size(), 8 * 1024u) << "one second of 4k, and a piece";
        }
    }
}

#endif  // KOFETCH_PATH

}  // namespace
}  // namespace ko::test
