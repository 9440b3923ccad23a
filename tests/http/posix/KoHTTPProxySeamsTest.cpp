// Where a connection changes peer or protection: a proxy's tunnel opens and TLS starts behind it,
// or the request goes in clear through it. Hostile proxies (an HTTP proxy, SOCKS 5 and 4A servers
// and a chain) send more than their answer and then relay to a real nginx; nothing they sent may
// pass for the server's answer, and nothing of their own answer may be kept as the server's.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/http/KoAuthentication.h"
#include "ko/http/KoCookieManager.h"
#include "ko/http/KoHTTP.h"
#include "ko/net/KoSocks.h"
#include "ko/tls/KoSSLOpenSSL.h"
#include "support/FailureOf.h"
#include "support/HostileProxy.h"
#include "support/SocksOrigins.h"
#include "support/TestPki.h"

namespace ko {
namespace {

using namespace ko::test;

const std::string kDataBeforeHandshake =
    "EKoOSSLDataBeforeHandshake: Error connecting with SSL.\r\nthe proxy sent data before the TLS "
    "handshake (" +
    std::to_string(hostile::Injected().size()) + " bytes in clear)";
const std::string kDataBeforeRequest =
    "EKoProxyDataBeforeRequest: The proxy sent data before the "
    "request (" +
    std::to_string(hostile::Injected().size()) + " bytes); they would pass for the server's answer";

// How the client reaches the hostile proxy.
enum TWay { wyConnect, wySocks5, wySocks4a, wyChain };

class ProxySeams : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = NginxServer::WhyTlsUnavailable(); !why.empty()) GTEST_SKIP() << why;
        if (auto why = TestPki::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
        origins_ = std::make_unique<SocksOrigins>(
            "plain", "secure", "location = /cookie { return 200 \"[$http_cookie]\"; }");
    }

    // Starts the proxies for AWay in front of AOrigin; the last one sends AExtra behind its
    // answer. Sets up Http to go through them.
    void Prepare(TWay AWay, const NginxServer& AOrigin, const std::string& AExtra) {
        const std::uint16_t port = AOrigin.Port();
        switch (AWay) {
            case wyConnect:
                proxies_.push_back(std::make_unique<LoopbackServer>(
                    hostile::ConnectProxy(hostile::TunnelOpened() + AExtra, port)));
                Http.ProxyParams()->SetProxyServer("127.0.0.1");
                Http.ProxyParams()->SetProxyPort(proxies_.back()->Port());
                return;
            case wySocks5:
                UseSocks({Socks(svSocks5, hostile::Socks5("localhost", port, AExtra, port))});
                return;
            case wySocks4a:
                UseSocks({Socks(svSocks4A, hostile::Socks4a("localhost", AExtra, port))});
                return;
            case wyChain: {
                // An honest first hop opens the tunnel to the hostile second one.
                TKoSocksInfo* second =
                    Socks(svSocks5, hostile::Socks5("localhost", port, AExtra, port));
                const std::uint16_t hop = proxies_.back()->Port();
                UseSocks({Socks(svSocks5, hostile::Socks5("127.0.0.1", hop, "", hop)), second});
                return;
            }
        }
    }

    TKoSocksInfo* Socks(TSocksVersion AVersion, std::vector<TServerStep> AScript) {
        proxies_.push_back(std::make_unique<LoopbackServer>(std::move(AScript)));
        auto* proxy = new TKoSocksInfo(&owner_);
        proxy->SetHost("127.0.0.1");
        proxy->SetPort(proxies_.back()->Port());
        proxy->SetVersion(AVersion);
        return proxy;
    }

    void UseSocks(const std::vector<TKoSocksInfo*>& AChain) {
        for (std::size_t i = 1; i < AChain.size(); ++i) AChain[i - 1]->SetChainedProxy(AChain[i]);
        Tls.SetTransparentProxy(AChain.front());
    }

    // The body of AUrl, or the failure as FailureOf tells it.
    std::string Fetch(const std::string& AUrl) {
        std::string body;
        const std::string failure = FailureOf([&] { body = Http.GetText(AUrl); });
        return failure.empty() ? body : failure;
    }

    std::string PlainUrl(const std::string& APath) const {
        return "http://localhost:" + std::to_string(origins_->Plain.Port()) + APath;
    }

    // No proxy until Prepare sets one.
    void SetUpClient() {
        Tls.SetTransparentProxy(nullptr);
        Http.ProxyParams()->SetProxyServer("");
        Tls.SSLOptions()->SetRootCertFile(TestPki::Path("ca.pem"));
        Http.SetIOHandler(&Tls);
        Http.SetReadTimeout(5000);
    }

    TComponent owner_{nullptr};
    std::vector<std::unique_ptr<LoopbackServer>> proxies_;
    std::unique_ptr<SocksOrigins> origins_;
    TKoSSLIOHandlerSocketOpenSSL Tls{nullptr};
    TKoHTTP Http{nullptr};
};

struct TWayCase {
    const char* What;
    TWay Way;
};
const TWayCase kEveryWay[] = {{"CONNECT", wyConnect},
                              {"SOCKS 5", wySocks5},
                              {"SOCKS 4A", wySocks4a},
                              {"a chain of two SOCKS 5 proxies", wyChain}};

// The handshake itself succeeds with the real server behind the tunnel: only the bytes that came
// before it tell the forgery.
TEST_F(ProxySeams, BytesBehindTheTunnelsOpeningNeverPassForTheHttpsAnswer) {
    for (const bool hostile : {false, true}) {
        for (const TWayCase& c : kEveryWay) {
            SCOPED_TRACE(std::string(c.What) + (hostile ? ", hostile" : ", honest"));
            proxies_.clear();
            SetUpClient();
            Prepare(c.Way, origins_->Secure, hostile ? hostile::Injected() : "");
            EXPECT_EQ(Fetch(origins_->Secure.HttpsUrl("/a.txt")),
                      hostile ? kDataBeforeHandshake : "secure");
            if (hostile) {
                EXPECT_FALSE(Http.IsConnected()) << "the connection is not kept";
            }
            Http.EndConnection();
        }
    }
}

TEST_F(ProxySeams, BytesBeforeAPlainRequestThroughAFreshTunnelAreRefused) {
    const TWayCase ways[] = {
        {"CONNECT", wyConnect}, {"SOCKS 5", wySocks5}, {"SOCKS 4A", wySocks4a}};
    for (const bool hostile : {false, true}) {
        for (const TWayCase& c : ways) {
            SCOPED_TRACE(std::string(c.What) + (hostile ? ", hostile" : ", honest"));
            proxies_.clear();
            SetUpClient();
            Http.SetTunnelHttpThroughProxy(true);
            Prepare(c.Way, origins_->Plain, hostile ? hostile::Injected() : "");
            EXPECT_EQ(Fetch(PlainUrl("/a.txt")), hostile ? kDataBeforeRequest : "plain");
            Http.EndConnection();
        }
    }
}

// The "200 Connection established" is the proxy's: a cookie on it would be sent to the origin
// inside TLS, on every later request.
TEST_F(ProxySeams, CookiesOnTheTunnelsOpeningAreNotKeptForTheOrigin) {
    SetUpClient();
    proxies_.push_back(std::make_unique<LoopbackServer>(hostile::ConnectProxy(
        hostile::TunnelOpened("Set-Cookie: planted=by-proxy\r\n"), origins_->Secure.Port())));
    Http.ProxyParams()->SetProxyServer("127.0.0.1");
    Http.ProxyParams()->SetProxyPort(proxies_.back()->Port());
    EXPECT_EQ(Fetch(origins_->Secure.HttpsUrl("/cookie")), "[]");
    EXPECT_EQ(Fetch(origins_->Secure.HttpsUrl("/cookie")), "[]")
        << "the second request, in the same tunnel";
    if (TKoCookieManager* cookies = Http.CookieManager()) {
        EXPECT_EQ(cookies->CookieHeaderFor(Http.CurrentUri(), true), "");
    }
}

// The challenge is the proxy's to make; what it sends behind it on the same connection would be
// read as its answer to the next "CONNECT", so that one goes on a fresh connection.
TEST_F(ProxySeams, BytesBehindAChallengeToTheTunnelAreNotTakenForTheNextAnswer) {
    SetUpClient();
    const std::string challenge =
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
        "Content-Length: 0\r\n\r\n";
    LoopbackServer proxy({step::Accept(), step::ReceiveUntil("\r\n\r\n"),
                          step::Send(challenge + hostile::TunnelOpened() + hostile::Injected()),
                          step::Accept(), step::ReceiveUntil("\r\n\r\n"),
                          step::Send(hostile::TunnelOpened()),
                          step::RelayTo(origins_->Secure.Port())});
    Http.ProxyParams()->SetProxyServer("127.0.0.1");
    Http.ProxyParams()->SetProxyPort(proxy.Port());
    Http.SetHTTPOptions(TKoHTTPOptions{hoInProcessAuth});
    Http.SetOnProxyAuthorization(
        [](TComponent*, TKoAuthentication* AAuthentication, bool& VHandled) {
            AAuthentication->SetUsername("alice");
            AAuthentication->SetPassword("s3cret");
            VHandled = true;
        });
    EXPECT_EQ(Fetch(origins_->Secure.HttpsUrl("/a.txt")), "secure");
    Http.EndConnection();  // which ends the relay, and so the script
    const std::vector<std::string> requests = proxy.Received();
    ASSERT_EQ(requests.size(), 2u) << proxy.Failure();
    EXPECT_NE(requests[1].find("Proxy-Authorization: Basic "), std::string::npos) << requests[1];
}

}  // namespace
}  // namespace ko
