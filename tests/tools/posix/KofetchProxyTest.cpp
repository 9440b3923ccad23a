// kofetch through an HTTP proxy as a user runs it: a real tinyproxy (open, or asking for Basic
// credentials) in front of real nginx servers, a scripted proxy where the exact bytes matter,
// and the exit codes of a proxy that cannot be reached.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/LocalResolver.h"
#include "support/LoopbackServer.h"
#include "support/NginxServer.h"
#include "support/TestPki.h"
#include "support/TinyproxyServer.h"
#include "tools/KofetchRun.h"

namespace ko::test {
namespace {

std::string ProxyAt(const PeerServer& AProxy) {
    return "127.0.0.1:" + std::to_string(AProxy.Port());
}

class KofetchProxy : public ::testing::Test {
protected:
    void SetUp() override {
        if (KofetchPath().empty()) GTEST_SKIP() << "kofetch is not built";
        if (auto why = TinyproxyServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
        if (auto why = NginxServer::WhyTlsUnavailable(); !why.empty()) GTEST_SKIP() << why;
        if (auto why = TestPki::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
        plain_ = std::make_unique<NginxServer>();
        plain_->WriteDocument("a.txt", "plain");
        // The origin logs what it got of the proxy's lines: they are for the proxy alone.
        secure_ = std::make_unique<NginxServer>(
            "location / { access_log @FOLDER@/proxy_lines.log proxy_lines; }",
            "log_format proxy_lines '$request \"$http_proxy_authorization\"';",
            NginxServer::Tls{.Certificate = TestPki::Path("server.pem"),
                             .Key = TestPki::Path("server.key")});
        secure_->WriteDocument("a.txt", "secure");
    }

    TRunResult Fetch(std::vector<std::string> AArguments, const std::string& AUrl) {
        AArguments.insert(AArguments.end(), {"--cacert", TestPki::Path("ca.pem"), AUrl});
        return RunKofetch(AArguments);
    }

    std::unique_ptr<NginxServer> plain_;
    std::unique_ptr<NginxServer> secure_;
};

// http URLs go to the proxy in absolute form, https URLs through a tunnel it opens.
TEST_F(KofetchProxy, HttpAndHttpsUrlsReachTheirServersThroughTheProxy) {
    TinyproxyServer proxy;
    TRunResult http = Fetch({"-x", ProxyAt(proxy)}, plain_->Url("/a.txt"));
    EXPECT_EQ(http.ExitCode, 0) << http.Err;
    EXPECT_EQ(http.Out, "plain");
    TRunResult https = Fetch({"--proxy", "http://" + ProxyAt(proxy)}, secure_->HttpsUrl("/a.txt"));
    EXPECT_EQ(https.ExitCode, 0) << https.Err;
    EXPECT_EQ(https.Out, "secure");
    const std::vector<std::string> lines = proxy.AwaitRequestLines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "GET " + plain_->Url("/a.txt") + " HTTP/1.1");
    EXPECT_EQ(lines[1], "CONNECT localhost:" + std::to_string(secure_->Port()) + " HTTP/1.1");
}

// With -p the http URL goes through a tunnel as well, in origin form to its server.
TEST_F(KofetchProxy, ProxytunnelSendsHttpUrlsThroughConnectToo) {
    TinyproxyServer proxy;
    TRunResult run = Fetch({"-p", "-x", ProxyAt(proxy)}, plain_->Url("/a.txt"));
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out, "plain");
    const std::vector<std::string> lines = proxy.AwaitRequestLines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "CONNECT 127.0.0.1:" + std::to_string(plain_->Port()) + " HTTP/1.1");
}

// Credentials from -U or from the -x text (percent-decoded, and winning over -U's); without
// them an http URL gets the proxy's 407 as a refused answer and an https URL a refused tunnel.
TEST_F(KofetchProxy, AProxyAskingForCredentialsGetsThemOrRefuses) {
    TinyproxyServer proxy({.Username = "alice", .Password = "s3cret"});
    const std::string at = ProxyAt(proxy);
    const std::string http = plain_->Url("/a.txt"), https = secure_->HttpsUrl("/a.txt");
    struct Case {
        std::vector<std::string> Arguments;
        std::string Url;
        int ExitCode;
        std::string Err;  // the start of standard error
    } cases[] = {
        {{"-x", at, "-U", "alice:s3cret"}, http, 0, ""},
        {{"-x", at, "--proxy-user", "alice:s3cret"}, https, 0, ""},
        {{"-x", "http://alice:s3cr%65t@" + at}, http, 0, ""},
        {{"-x", "alice:s3cret@" + at}, https, 0, ""},
        {{"-U", "alice:wrong", "-x", "http://alice:s3cret@" + at}, https, 0, ""},
        {{"-x", at, "-f"}, http, 22, "kofetch: The requested URL returned error: 407\n"},
        {{"-x", at},
         https,
         56,
         "kofetch: CONNECT tunnel failed: HTTP/1.0 407 Proxy Authentication Required\n"},
        {{"-x", "http://alice:wrong@" + at, "-U", "alice:s3cret"}, https, 56, "kofetch: CONNECT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(WithUrls(c.Arguments, {c.Url})));
        TRunResult run = Fetch(c.Arguments, c.Url);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
        EXPECT_EQ(run.Out, c.ExitCode != 0 ? "" : c.Url == http ? "plain" : "secure");
        EXPECT_EQ(run.Err.substr(0, c.Err.size()), c.Err);
    }
    const std::string seen = ReadWholeFile(secure_->Folder() + "/proxy_lines.log");
    EXPECT_EQ(CountOf(seen, "GET /a.txt HTTP/1.1 \"-\"\n"), 3u) << seen;
}

// The proxy's answer ends the URL with the code of the first refusal; with -v its head shows.
TEST_F(KofetchProxy, VerboseShowsTheRefusedTunnel) {
    TinyproxyServer proxy({.Username = "alice", .Password = "s3cret"});
    TRunResult run = Fetch({"-v", "-x", ProxyAt(proxy)}, secure_->HttpsUrl("/a.txt"));
    EXPECT_EQ(run.ExitCode, 56);
    EXPECT_NE(run.Err.find("* The proxy refused the tunnel; the header lines of its answer:\n"
                           "< Server: tinyproxy/"),
              std::string::npos)
        << run.Err;
    EXPECT_NE(run.Err.find("\n< Proxy-Authenticate: Basic realm="), std::string::npos) << run.Err;
}

// The tunnel of the https URL leads to its server: the http URL after it must go to the proxy.
TEST_F(KofetchProxy, AnHttpUrlAfterAnHttpsOneGoesToTheProxyAgain) {
    TinyproxyServer proxy;
    TRunResult run = RunKofetch({"-x", ProxyAt(proxy), "--cacert", TestPki::Path("ca.pem"),
                                 secure_->HttpsUrl("/a.txt"), plain_->Url("/a.txt")});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out, "secureplain");
}

// The exact bytes, from a scripted proxy on ::1: brackets around the address, and a user name
// and password with "@" and ":" percent-encoded.
TEST(KofetchScriptedProxy, PercentEncodedCredentialsAreDecodedForTheProxy) {
    KOFETCH_OR_SKIP();
    if (!IPv6LoopbackAvailable()) GTEST_SKIP() << "no ::1 here";
    LoopbackServer proxy({step::Accept(), step::ReceiveUntil("\r\n\r\n"),
                          step::Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")},
                         Ko_IPv6);
    const std::string target = "http://127.0.0.1:" + std::to_string(RefusingPort()) + "/x?y=1";
    TRunResult run = RunKofetch(
        {"-x", "http://a%40b:p%3Aw@[::1]:" + std::to_string(proxy.Port()) + "/", target});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out, "ok");
    EXPECT_EQ(proxy.Failure(), "");
    const std::string sent = proxy.ReceivedText();
    EXPECT_EQ(sent.find("GET " + target + " HTTP/1.1\r\n"), 0u) << sent;
    // "a@b:p:w" in Base64.
    EXPECT_NE(sent.find("\r\nProxy-Authorization: Basic YUBiOnA6dw==\r\n"), std::string::npos)
        << sent;
}

TEST(KofetchUnreachableProxy, ARefusedProxyIsARefusedConnect) {
    KOFETCH_OR_SKIP();
    const std::string port = std::to_string(RefusingPort());
    TRunResult run = RunKofetch({"-x", "127.0.0.1:" + port, "http://127.0.0.1:9/"});
    EXPECT_EQ(run.ExitCode, 7) << run.Err;
    EXPECT_EQ(run.Err.find("kofetch: Failed to connect to proxy 127.0.0.1 port " + port +
                           ": Socket Error # 10061"),
              0u)
        << run.Err;
}

// curl tells a proxy name that does not resolve (5) from a server name that does not (6).
TEST(KofetchUnreachableProxy, AProxyNameThatDoesNotResolveHasItsOwnCode) {
    KOFETCH_OR_SKIP();
    KO_LOCAL_RESOLVER_OR_SKIP(resolver);
    TRunResult run = RunKofetch({"-x", "proxy.kofetch-test.invalid:3128", "http://127.0.0.1:9/"});
    EXPECT_EQ(run.ExitCode, 5) << run.Err;
    EXPECT_EQ(run.Err, "kofetch: Could not resolve proxy: proxy.kofetch-test.invalid\n");
    TRunResult direct = RunKofetch({"http://server.kofetch-test.invalid/"});
    EXPECT_EQ(direct.ExitCode, 6) << direct.Err;
}

}  // namespace
}  // namespace ko::test
