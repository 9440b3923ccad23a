// kofetch's limits in time (-m, -y/-Y, --read-timeout) against a server that trickles or
// stays silent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/LoopbackServer.h"
#include "tools/KofetchRun.h"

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

}  // namespace
}  // namespace ko::test
