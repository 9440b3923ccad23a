// A session against scripted servers on loopback, on every system the library builds for (also
// under wine): kept connections, answers of any status with their bodies, redirects across
// origins with the credentials left behind, and the whole-request time-out.
#include "ko/fetch/Session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/LoopbackServer.h"
#include "support/ScriptedHttp.h"
#include "support/TestSockets.h"

namespace ko {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
using test::http::Answer;
using test::http::HeaderValue;
using test::http::RequestLine;
using test::http::Serve;
using test::http::UrlOf;

class SessionLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        session_.SetProxy("");
        session_.SetTimeout(10s);  // a broken exchange fails its test instead of hanging it
    }
    Session session_;
};

TEST_F(SessionLoopback, AnswersOfAnyStatusComeWithTheirBodiesOnOneKeptConnection) {
    LoopbackServer server(Serve({Answer("200 OK", "first"), Answer("404 Not Found", "missing")}));
    EXPECT_EQ(session_.Get(UrlOf(server, "/a")).body, "first");
    const Response missing = session_.Get(UrlOf(server, "/b"));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.reason, "Not Found");
    EXPECT_EQ(missing.body, "missing");
    EXPECT_EQ(session_.ConnectionsOpened(), 1u);
    const auto heads = server.Received();
    ASSERT_GE(heads.size(), 2u);
    EXPECT_EQ(RequestLine(heads[1]), "GET /b HTTP/1.1");
}

TEST_F(SessionLoopback, ARedirectToAnotherOriginLeavesTheCredentialsBehind) {
    LoopbackServer second(Serve({Answer("200 OK", "arrived")}));
    LoopbackServer first(
        Serve({Answer("302 Found", "", {"Location: " + UrlOf(second, "/there")})}));
    session_.SetCredentials({"user", "secret"});
    const Response r = session_.Get(UrlOf(first, "/here"));
    EXPECT_EQ(r.body, "arrived");
    EXPECT_EQ(r.redirects, 1);
    EXPECT_EQ(r.url, UrlOf(second, "/there"));
    EXPECT_NE(HeaderValue(first.Received().at(0), "Authorization"), "(none)");
    EXPECT_EQ(HeaderValue(second.Received().at(0), "Authorization"), "(none)");
}

TEST_F(SessionLoopback, TheTimeOutEndsARequestToASilentServer) {
    LoopbackServer silent({test::step::Accept(), test::step::HoldOpen()});
    const auto start = std::chrono::steady_clock::now();
    try {
        session_.Send({.url = UrlOf(silent), .timeout = 400ms});
        FAIL() << "answered";
    } catch (const FetchError& e) {
        EXPECT_EQ(e.Failure(), FetchFailure::TimedOut) << e.what();
    }
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_GE(spent, 390ms);
    EXPECT_LT(spent, 2s);
}

// A server that takes the connection and reads nothing: the body fills the connection's buffers
// and the send waits, which the time-out ends too.
TEST_F(SessionLoopback, TheTimeOutEndsASendTheServerDoesNotRead) {
    if (!test::SendTimeoutsEndBlockedSends())
        GTEST_SKIP() << "wine's Winsock does not end a send at SO_SNDTIMEO";
    LoopbackServer deaf({test::step::Accept(), test::step::HoldOpen()});
    const std::string body(64 * 1024 * 1024, 'x');
    const auto start = std::chrono::steady_clock::now();
    try {
        session_.Send({.method = "PUT", .url = UrlOf(deaf), .body = body, .timeout = 500ms});
        FAIL() << "answered";
    } catch (const FetchError& e) {
        EXPECT_EQ(e.Failure(), FetchFailure::TimedOut) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
}  // namespace ko
