// ko::Session against real servers on this machine: nginx over http and https, python's
// http.server echoing what it received, a scripted peer for the answers no server gives.
#include "ko/fetch/Session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fetch/posix/LocalhostTls.h"
#include "support/EchoHttpServer.h"
#include "support/LoopbackServer.h"
#include "support/NginxServer.h"
#include "support/RandomBytes.h"
#include "support/TempFolder.h"
#include "support/TestPki.h"

namespace ko {
namespace {

using namespace std::chrono_literals;
using test::EchoHttpServer;
using test::LocalhostTls;
using test::NginxServer;

class SessionPeers : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = NginxServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
        if (auto why = test::TestPki::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
        session_.SetProxy("");  // whatever this machine's environment says
    }
    Session session_;
};

TEST_F(SessionPeers, GetsOverHttpsAndHttpWithTheHeadAndBodyOfTheAnswer) {
    NginxServer nginx("", "", LocalhostTls());
    nginx.WriteDocument("/index.html", "<p>hello</p>");
    session_.SetCaFile(test::TestPki::Path("ca.pem"));
    const Response r = session_.Get(nginx.HttpsUrl("/index.html"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.reason, "OK");
    EXPECT_EQ(r.body, "<p>hello</p>");
    EXPECT_EQ(r.Header("content-TYPE"), "text/html");
    EXPECT_EQ(r.Header("X-Missing"), std::nullopt);
    EXPECT_EQ(r.url, nginx.HttpsUrl("/index.html"));
    EXPECT_EQ(r.redirects, 0);

    NginxServer plain;
    plain.WriteDocument("/a.txt", "plain");
    EXPECT_EQ(session_.Get(plain.Url("/a.txt")).body, "plain");
}

TEST_F(SessionPeers, EveryStatusIsAnAnswerWithItsBody) {
    NginxServer nginx(R"(
        location /gone { return 404 "not here"; }
        location /broken { return 503 "later"; }
        location /private { auth_basic "x"; auth_basic_user_file @FOLDER@/users; }
        location /moved { return 302 /elsewhere; }
    )");
    struct Case {
        std::string path;
        int status;
        std::string bodyPart;
    };
    session_.SetFollowRedirects(false);
    for (const Case& c :
         {Case{"/gone", 404, "not here"}, Case{"/broken", 503, "later"},
          Case{"/private", 401, "401 Authorization Required"}, Case{"/moved", 302, "302 Found"}}) {
        const Response r = session_.Get(nginx.Url(c.path));
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_NE(r.body.find(c.bodyPart), std::string::npos) << c.path << ": " << r.body;
        if (c.status >= 400) {
            try {
                r.RaiseForStatus();
                ADD_FAILURE() << c.path << " raised nothing";
            } catch (const FetchError& e) {
                EXPECT_EQ(e.Failure(), FetchFailure::HttpStatus);
                EXPECT_EQ(e.Status(), c.status);
            }
        } else {
            EXPECT_NO_THROW(r.RaiseForStatus());
        }
    }
}

TEST_F(SessionPeers, FollowsRedirectsCountsThemAndStopsPastTheMaximum) {
    NginxServer nginx(R"(
        location /one { return 301 /two; }
        location /two { return 302 /three; }
        location /three { return 200 "arrived"; }
        location /loop { return 302 /loop; }
    )");
    const Response r = session_.Get(nginx.Url("/one"));
    EXPECT_EQ(r.body, "arrived");
    EXPECT_EQ(r.redirects, 2);
    EXPECT_EQ(r.url, nginx.Url("/three"));

    session_.SetMaxRedirects(3);
    try {
        session_.Get(nginx.Url("/loop"));
        FAIL() << "a redirect loop ended";
    } catch (const FetchError& e) {
        EXPECT_EQ(e.Failure(), FetchFailure::TooManyRedirects);
        EXPECT_NE(std::string(e.what()).find("more than 3 redirects"), std::string::npos)
            << e.what();
    }
    // Three to arrive; the loop's first request and the three redirects it may follow.
    EXPECT_EQ(nginx.AwaitAccessLogLines(3 + 4).size(), 3u + 4u);
}

TEST_F(SessionPeers, HeadersAndBodyBelongToTheirRequestAlone) {
    if (auto why = EchoHttpServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    EchoHttpServer echo;
    session_.SetHeaders({{"X-Api-Key", "of the session"}, {"X-Team", "t"}});
    const Response created =
        session_.Send(Request{.method = "POST",
                              .url = echo.Url("/api"),
                              .headers = {{"Content-Type", "application/json"}, {"X-Api-Key", "k"}},
                              .body = R"({"a":1})"});
    EXPECT_EQ(created.status, 200);
    EXPECT_NE(created.body.find("POST /api HTTP/1.1\n"), std::string::npos) << created.body;
    EXPECT_NE(created.body.find("Content-Type: application/json\n"), std::string::npos);
    EXPECT_NE(created.body.find("X-Api-Key: k\n"), std::string::npos);
    EXPECT_EQ(created.body.find("of the session"), std::string::npos) << "the request's wins";
    EXPECT_NE(created.body.find("X-Team: t\n"), std::string::npos);
    EXPECT_NE(created.body.find("Content-Length: 7\n"), std::string::npos);
    EXPECT_TRUE(created.body.ends_with("\n\n{\"a\":1}")) << created.body;
    EXPECT_NE(created.body.find("User-Agent: Ko/"), std::string::npos);

    session_.SetHeaders({});
    const Response next = session_.Get(echo.Url("/next"));
    EXPECT_EQ(next.body.find("X-Api-Key"), std::string::npos) << next.body;
    EXPECT_EQ(next.body.find("application/json"), std::string::npos) << next.body;
    EXPECT_TRUE(next.body.ends_with("\n\n")) << next.body;

    // A POST without a body still says its length, which servers require.
    EXPECT_NE(session_.Send({.method = "POST", .url = echo.Url("/empty")})
                  .body.find("Content-Length: 0\n"),
              std::string::npos);
}

TEST_F(SessionPeers, AsksForGzipAndDecodesIt) {
    NginxServer nginx("", "gzip on; gzip_types text/plain; gzip_min_length 1;");
    std::string text;
    for (int i = 0; text.size() < 200000; ++i) text += "line " + std::to_string(i) + "\n";
    nginx.WriteDocument("/big.txt", text);
    const Response r = session_.Get(nginx.Url("/big.txt"));
    EXPECT_EQ(r.Header("Content-Encoding"), "gzip");
    EXPECT_EQ(r.body, text);
    session_.SetDecodeContent(false);
    EXPECT_EQ(session_.Get(nginx.Url("/big.txt")).Header("Content-Encoding"), std::nullopt);
}

TEST_F(SessionPeers, DownloadsIntoAFileWithProgressAndCancelsWithoutHarmingTheOldFile) {
    NginxServer nginx;
    const std::string bytes = test::RandomBytes(6 * 1024 * 1024, test::NewSeed());
    nginx.WriteDocument("/big.bin", bytes);
    test::TTempFolder folder("ko-session");
    ASSERT_TRUE(folder.Ready());
    const std::filesystem::path file = folder.File("big.bin");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    const auto start = std::chrono::steady_clock::now();
    const Response saved = session_.Download(Request{.url = nginx.Url("/big.bin")}, file,
                                             [&](std::uint64_t done, std::uint64_t total) {
                                                 calls.emplace_back(done, total);
                                                 return true;
                                             });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(saved.status, 200);
    EXPECT_TRUE(saved.body.empty());
    EXPECT_EQ(test::ReadWholeFile(file), bytes);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(),
              std::make_pair(std::uint64_t{bytes.size()}, std::uint64_t{bytes.size()}));
    EXPECT_LE(calls.size(), static_cast<std::size_t>(seconds * 20) + 3) << seconds << " s";

    // Cancelled halfway: the file of the last download stays whole.
    try {
        session_.Download(Request{.url = nginx.Url("/big.bin")}, file,
                          [](std::uint64_t done, std::uint64_t) { return done < 1024 * 1024; });
        FAIL() << "not cancelled";
    } catch (const FetchError& e) {
        EXPECT_EQ(e.Failure(), FetchFailure::Cancelled);
    }
    EXPECT_EQ(test::ReadWholeFile(file), bytes);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                            std::filesystem::directory_iterator()),
              1)
        << "the part of the cancelled download stayed";
}

// Over https as well: the connections share one load of the trusted roots across threads.
TEST_F(SessionPeers, ManyThreadsShareAFewKeptConnections) {
    NginxServer nginx(R"(location /n { return 200 "n"; } access_log @FOLDER@/conn.log conn;)",
                      R"(log_format conn '$connection';)", LocalhostTls());
    session_.SetCaFile(test::TestPki::Path("ca.pem"));
    session_.SetMaxConnectionsPerOrigin(4);
    constexpr int threads = 16;
    constexpr int each = 25;
    std::atomic<int> answered{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < each; ++i)
                if (session_.Get(nginx.HttpsUrl("/n")).body == "n") ++answered;
        });
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(answered, threads * each);
    const auto lines =
        test::AwaitRead([&] { return test::ReadWholeFile(nginx.Folder() + "/conn.log"); },
                        [&](const std::string& log) {
                            return std::count(log.begin(), log.end(), '\n') >= threads * each;
                        });
    std::set<std::string> connections;
    std::istringstream log(lines);
    for (std::string line; std::getline(log, line);) connections.insert(line);
    EXPECT_GE(connections.size(), 1u);
    EXPECT_LE(connections.size(), 4u);
    EXPECT_EQ(session_.ConnectionsOpened(), connections.size());
}

TEST_F(SessionPeers, SendAllAnswersEachOutcomeInOrder) {
    NginxServer nginx(R"(location ~ ^/item/(\d+)$ { return 200 "item $1"; })");
    std::vector<Request> requests;
    for (int i = 0; i < 24; ++i)
        requests.push_back({.url = nginx.Url("/item/" + std::to_string(i))});
    requests[5].url = "ftp://127.0.0.1/";
    requests[9].url = "http://127.0.0.1:1/";
    const std::vector<Outcome> outcomes = session_.SendAll(requests, 8);
    ASSERT_EQ(outcomes.size(), requests.size());
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (i == 5 || i == 9) {
            ASSERT_TRUE(outcomes[i].error) << i;
            EXPECT_EQ(outcomes[i].error->Failure(),
                      i == 5 ? FetchFailure::UnsupportedScheme : FetchFailure::ConnectFailed);
            EXPECT_THROW(outcomes[i].Value(), FetchError);
        } else {
            ASSERT_TRUE(outcomes[i].response)
                << i << ": " << (outcomes[i].error ? outcomes[i].error->what() : "");
            EXPECT_EQ(outcomes[i].Value().body, "item " + std::to_string(i));
        }
    }
}

// A server that accepts and then sends a byte every 100 ms: each wait alone is short, the
// whole request is not.
TEST_F(SessionPeers, TheTimeOutBoundsTheWholeRequest) {
    using namespace test::step;
    std::vector<test::TServerStep> trickle{Accept(), ReceiveUntil("\r\n\r\n")};
    for (int i = 0; i < 40; ++i) {
        trickle.push_back(Send("H"));
        trickle.push_back(Pause(100));
    }
    test::LoopbackServer server(trickle);
    session_.SetTimeout(500ms);
    const auto start = std::chrono::steady_clock::now();
    try {
        session_.Get("http://127.0.0.1:" + std::to_string(server.Port()) + "/");
        FAIL() << "no time-out";
    } catch (const FetchError& e) {
        EXPECT_EQ(e.Failure(), FetchFailure::TimedOut) << e.what();
        EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(server.Port())),
                  std::string::npos)
            << e.what();
    }
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_GE(spent, 490ms);
    EXPECT_LT(spent, 1500ms);
}

}  // namespace
}  // namespace ko

namespace ko {
namespace {

// With one connection per origin, a second request waits for the first, within its own time.
TEST_F(SessionPeers, ARequestBeyondTheLimitWaitsWithinItsTimeOut) {
    using namespace test::step;
    test::LoopbackServer slow({Accept(), ReceiveUntil("\r\n\r\n"), Pause(800),
                               Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nslow"), Close()});
    const std::string url = "http://127.0.0.1:" + std::to_string(slow.Port()) + "/";
    session_.SetMaxConnectionsPerOrigin(1);
    std::thread first([&] { EXPECT_EQ(session_.Get(url).body, "slow"); });
    std::this_thread::sleep_for(200ms);
    try {
        session_.Send({.url = url, .timeout = 200ms});
        ADD_FAILURE() << "did not wait";
    } catch (const FetchError& e) {
        EXPECT_EQ(e.Failure(), FetchFailure::TimedOut);
        EXPECT_NE(std::string(e.what()).find("came free"), std::string::npos) << e.what();
    }
    first.join();
    EXPECT_EQ(session_.ConnectionsOpened(), 1u);
}

}  // namespace
}  // namespace ko
