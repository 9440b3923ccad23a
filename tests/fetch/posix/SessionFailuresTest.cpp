// Each FetchFailure reached by a real case: a real server, proxy or scripted peer that fails the
// request that way, and a message that names the peer or the file concerned.
#include "ko/fetch/Session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fetch/posix/LocalhostTls.h"
#include "support/LoopbackServer.h"
#include "support/NginxServer.h"
#include "support/TestPki.h"
#include "support/TinyproxyServer.h"

namespace ko {
namespace {

using namespace std::chrono_literals;
using namespace test::step;
using test::NginxServer;

std::string LoopbackUrl(std::uint16_t APort, const std::string& APath = "/") {
    return "http://127.0.0.1:" + std::to_string(APort) + APath;
}

struct FailureCase {
    const char* name;
    FetchFailure failure;
    std::string messagePart;  // the peer, port or file the message must name
    std::function<Response(Session&)> send;
};

void ExpectFailure(const FailureCase& ACase, Session& ASession) {
    SCOPED_TRACE(ACase.name);
    try {
        const Response r = ACase.send(ASession);
        ADD_FAILURE() << "answered " << r.status;
    } catch (const FetchError& e) {
        EXPECT_EQ(FailureName(e.Failure()), std::string(FailureName(ACase.failure))) << e.what();
        EXPECT_NE(std::string(e.what()).find(ACase.messagePart), std::string::npos) << e.what();
    }
}

class SessionFailures : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = NginxServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
        if (auto why = test::TestPki::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
        session_.SetProxy("");
        session_.SetTimeout(10s);  // no case may hang the suite
    }
    Session session_;
};

TEST_F(SessionFailures, OfTheConnectionAndTls) {
    NginxServer tls("", "", test::LocalhostTls());
    NginxServer plain;
    test::LoopbackServer silent({Accept(), HoldOpen()});
    const std::string tlsPort = std::to_string(tls.Port());
    const std::vector<FailureCase> cases = {
        {"a name that does not resolve", FetchFailure::HostNotFound, "nowhere.invalid",
         [](Session& s) { return s.Get("http://nowhere.invalid/"); }},
        {"a closed port", FetchFailure::ConnectFailed, "127.0.0.1:1",
         [](Session& s) { return s.Get("http://127.0.0.1:1/"); }},
        {"the test authority is not trusted", FetchFailure::CertificateRefused, tlsPort,
         [&](Session& s) { return s.Get(tls.HttpsUrl("/")); }},
        {"TLS to a server that speaks HTTP", FetchFailure::TlsFailed, std::to_string(plain.Port()),
         [&](Session& s) {
             return s.Get("https://127.0.0.1:" + std::to_string(plain.Port()) + "/");
         }},
        {"a server that never answers", FetchFailure::TimedOut, std::to_string(silent.Port()),
         [&](Session& s) { return s.Send({.url = LoopbackUrl(silent.Port()), .timeout = 300ms}); }},
    };
    for (const FailureCase& c : cases) ExpectFailure(c, session_);
}

TEST_F(SessionFailures, OfTheAnswer) {
    test::LoopbackServer garbage(
        {Accept(), ReceiveUntil("\r\n\r\n"), Send("SSH-2.0-OpenSSH\r\n\r\n"), Close()});
    test::LoopbackServer cut({Accept(), ReceiveUntil("\r\n\r\n"),
                              Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten.."),
                              Close()});
    NginxServer nginx(R"(location /loop { return 302 /loop; })");
    nginx.WriteDocument("/a.txt", "abc");
    const std::vector<FailureCase> cases = {
        {"a status line that is none", FetchFailure::BadResponse, std::to_string(garbage.Port()),
         [&](Session& s) { return s.Get(LoopbackUrl(garbage.Port())); }},
        {"a body cut short", FetchFailure::ConnectionLost, std::to_string(cut.Port()),
         [&](Session& s) { return s.Get(LoopbackUrl(cut.Port())); }},
        {"a redirect loop", FetchFailure::TooManyRedirects, "/loop",
         [&](Session& s) { return s.Get(nginx.Url("/loop")); }},
        {"a sink that says stop", FetchFailure::Cancelled, "sink",
         [&](Session& s) {
             return s.Send({.url = nginx.Url("/a.txt")}, [](std::string_view) { return false; });
         }},
        {"a file in a folder that does not exist", FetchFailure::WriteFailed, "no-such-folder",
         [&](Session& s) {
             return s.Download({.url = nginx.Url("/a.txt")},
                               std::filesystem::temp_directory_path() / "no-such-folder" / "a");
         }},
        {"a body file that does not exist", FetchFailure::ReadFailed, "no-such-body",
         [&](Session& s) {
             return s.Send({.method = "PUT",
                            .url = nginx.Url("/a.txt"),
                            .bodyFile = std::filesystem::temp_directory_path() / "no-such-body"});
         }},
    };
    for (const FailureCase& c : cases) ExpectFailure(c, session_);
}

// A proxy's refusal never passes for the server's answer.
TEST_F(SessionFailures, OfTheProxy) {
    if (auto why = test::TinyproxyServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    test::TinyproxyServer refusing({.RefuseConnect = true});
    test::LoopbackServer notSocks(
        {Accept(), Receive(3), Send("HTTP/1.1 400 Bad\r\n\r\n"), Close()});
    NginxServer tls("", "", test::LocalhostTls());
    session_.SetCaFile(test::TestPki::Path("ca.pem"));
    const std::vector<FailureCase> cases = {
        {"the tunnel refused", FetchFailure::ProxyFailed, "403",
         [&](Session& s) {
             s.SetProxy("http://127.0.0.1:" + std::to_string(refusing.Port()));
             return s.Get(tls.HttpsUrl("/"));
         }},
        {"a SOCKS proxy that is none", FetchFailure::ProxyFailed, std::to_string(tls.Port()),
         [&](Session& s) {
             s.SetProxy("socks5h://127.0.0.1:" + std::to_string(notSocks.Port()));
             return s.Get(tls.HttpsUrl("/"));
         }},
    };
    for (const FailureCase& c : cases) ExpectFailure(c, session_);
}

}  // namespace
}  // namespace ko
