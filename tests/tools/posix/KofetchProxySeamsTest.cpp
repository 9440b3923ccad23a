// kofetch behind hostile proxies, as a user meets them: a proxy that forges an answer behind its
// tunnel's opening (with the real nginx relayed behind it, so the handshake succeeds), sets a
// cookie on it, redirects a "CONNECT", or is no SOCKS server at all. Each fails with curl's exit
// code for it, and nothing the proxy said reaches the output.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/HostileProxy.h"
#include "support/SocksOrigins.h"
#include "support/TestPki.h"
#include "tools/KofetchRun.h"

namespace ko::test {
namespace {

std::string At(const LoopbackServer& AProxy) {
    return "127.0.0.1:" + std::to_string(AProxy.Port());
}

class KofetchProxySeams : public ::testing::Test {
protected:
    void SetUp() override {
        if (KofetchPath().empty()) GTEST_SKIP() << "kofetch is not built";
        if (auto why = NginxServer::WhyTlsUnavailable(); !why.empty()) GTEST_SKIP() << why;
        if (auto why = TestPki::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
        // Made after the checks, since it needs nginx with TLS and the test certificates. The
        // /cookie location answers with the Cookie header it received in brackets, so a request
        // without one gives "[]".
        origins_ = std::make_unique<SocksOrigins>(
            "plain", "secure", "location = /cookie { return 200 \"[$http_cookie]\"; }");
    }

    // Takes the options by value and extends them: the shared options go after the test's own, the
    // URLs last. -sS leaves out the progress display but keeps errors, so standard error can be
    // compared as a whole. The CA file lets the origin's certificate verify, so that an untrusted
    // certificate is not what ends a handshake.
    TRunResult Fetch(std::vector<std::string> AArguments, const std::vector<std::string>& AUrls) {
        AArguments.insert(AArguments.end(), {"-sS", "--cacert", TestPki::Path("ca.pem")});
        AArguments.insert(AArguments.end(), AUrls.begin(), AUrls.end());
        return RunKofetch(AArguments);
    }

    std::string PlainUrl() const { return origins_->PlainUrl(); }

    std::unique_ptr<SocksOrigins> origins_;
};

TEST_F(KofetchProxySeams, AnAnswerForgedBehindTheTunnelFailsTheHandshakeWith35) {
    const std::uint16_t origin = origins_->Secure.Port();
    const std::string forged = hostile::Injected();
    struct TCase {
        const char* What;
        std::vector<std::vector<TServerStep>> Scripts;  // the last one is hostile
        std::string Scheme;
    };
    // The CONNECT script gets the forged bytes joined to its opening, the SOCKS scripts as an
    // argument. With socks5h and socks4a the client leaves the name to the proxy, which is why
    // those scripts are given "localhost" and not an address.
    const TCase cases[] = {
        {"CONNECT", {hostile::ConnectProxy(hostile::TunnelOpened() + forged, origin)}, "http"},
        {"SOCKS 5", {hostile::Socks5("localhost", origin, forged, origin)}, "socks5h"},
        {"SOCKS 4A", {hostile::Socks4a("localhost", forged, origin)}, "socks4a"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        LoopbackServer proxy(c.Scripts.front());
        TRunResult run =
            Fetch({"-x", c.Scheme + "://" + At(proxy)}, {origins_->Secure.HttpsUrl("/a.txt")});
        EXPECT_EQ(run.ExitCode, 35) << run.Err;
        // The forged answer must not show up as the page, even in part.
        EXPECT_EQ(run.Out, "");
        EXPECT_NE(run.Err.find("the proxy sent data before the TLS handshake"), std::string::npos)
            << run.Err;
    }
    // The second hop of a chain is the hostile one; the first opens the tunnel to it honestly.
    LoopbackServer second(hostile::Socks5("localhost", origin, forged, origin));
    // Declared after the second proxy because it needs that one's port, both as the target it is
    // asked for and as the place it relays to. Its forged text is empty.
    LoopbackServer first(hostile::Socks5("127.0.0.1", second.Port(), "", second.Port()));
    TRunResult run = Fetch({"--proxy-chain", "socks5h://" + At(first) + ",socks5h://" + At(second)},
                           {origins_->Secure.HttpsUrl("/a.txt")});
    EXPECT_EQ(run.ExitCode, 35) << run.Err;
    EXPECT_EQ(run.Out, "");
}

// Without TLS no handshake stands between the tunnel and the answer, so bytes that came before the
// request could pass for the reply to it. The client has to notice them before it sends, and the
// code is 97 where the TLS cases give 35.
TEST_F(KofetchProxySeams, AnAnswerForgedBeforeAPlainRequestIsAProxyFailure) {
    const std::uint16_t origin = origins_->Plain.Port();
    LoopbackServer socks(hostile::Socks5("localhost", origin, hostile::Injected(), origin));
    TRunResult run = Fetch({"-x", "socks5h://" + At(socks)}, {PlainUrl()});
    EXPECT_EQ(run.ExitCode, 97) << run.Err;
    EXPECT_EQ(run.Out, "");
    LoopbackServer connect(
        hostile::ConnectProxy(hostile::TunnelOpened() + hostile::Injected(), origin));
    // -p is needed here: without it an http URL goes to the proxy in absolute form, and there is
    // no tunnel opening to forge behind.
    run = Fetch({"-p", "-x", At(connect)}, {PlainUrl()});
    EXPECT_EQ(run.ExitCode, 97) << run.Err;
    EXPECT_EQ(run.Out, "");
    EXPECT_NE(run.Err.find("The proxy sent data before the request"), std::string::npos) << run.Err;
}

TEST_F(KofetchProxySeams, ACookieOnTheTunnelsOpeningNeverReachesTheOrigin) {
    // The cookie sits in the header of the proxy's own 200, before the TLS session with the origin
    // begins.
    LoopbackServer proxy(hostile::ConnectProxy(
        hostile::TunnelOpened("Set-Cookie: planted=by-proxy\r\n"), origins_->Secure.Port()));
    // Two URLs in one run, so that a cookie kept from the opening would show in the second request
    // even if the first went out without it. A leak would print "[planted=by-proxy]" in place of a
    // "[]".
    TRunResult run = Fetch({"-x", At(proxy)}, {origins_->Secure.HttpsUrl("/cookie"),
                                               origins_->Secure.HttpsUrl("/cookie")});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out, "[][]");
}

// curl's answer to a refused tunnel, redirects included: 56, naming the proxy's status.
TEST_F(KofetchProxySeams, ARedirectToConnectIsARefusedTunnel) {
    // HoldOpen keeps the connection up after the answer, so the failure has to come from the
    // status and not from a closed socket. -L is given below to show that following redirects does
    // not extend to the proxy's answer.
    LoopbackServer proxy(
        {step::Accept(), step::ReceiveUntil("\r\n\r\n"),
         step::Send("HTTP/1.1 301 Moved Permanently\r\nLocation: https://other.invalid/evil\r\n"
                    "Content-Length: 0\r\n\r\n"),
         step::HoldOpen()});
    TRunResult run = Fetch({"-L", "-x", At(proxy)}, {origins_->Secure.HttpsUrl("/a.txt")});
    EXPECT_EQ(run.ExitCode, 56) << run.Err;
    EXPECT_EQ(run.Err, "kofetch: CONNECT tunnel failed: HTTP/1.1 301 Moved Permanently\n");
    EXPECT_EQ(proxy.Received().size(), 1u) << "one CONNECT, never one to the redirect's target";
}

TEST_F(KofetchProxySeams, APeerThatIsNoSocksServerIsAProxyFailure) {
    // Three bytes are the SOCKS 5 greeting with one method: version, count, method. The reply has
    // the right length of two but starts with 6 instead of 5. Its size is given because the zero
    // byte would otherwise end the string after one byte.
    LoopbackServer notSocks({step::Accept(), step::Receive(3),
                             step::Send(std::string("\x06\x00", 2)), step::HoldOpen()});
    TRunResult run = Fetch({"-x", "socks5h://" + At(notSocks)}, {PlainUrl()});
    EXPECT_EQ(run.ExitCode, 97) << run.Err;
    // The whole text is compared, so the message must name the byte that was received and nothing
    // may follow it.
    EXPECT_EQ(
        run.Err,
        "kofetch: the SOCKS proxy failed: The proxy's answer is not SOCKS 5: version byte 6\n");
}

}  // namespace
}  // namespace ko::test
