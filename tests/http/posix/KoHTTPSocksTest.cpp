// The HTTP client through real SOCKS servers on loopback: dante (SOCKS 4 and 5), microsocks
// (SOCKS 5, with a password), a Perl server (SOCKS 4, 4A and 5), alone and chained, to a real
// nginx over HTTP and HTTPS.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/http/KoHTTP.h"
#include "ko/net/KoIOHandlerStack.h"
#include "ko/net/KoSocks.h"
#include "ko/tls/KoSSLOpenSSL.h"
#include "support/FailureOf.h"
#include "support/SocksOrigins.h"
#include "support/TestPki.h"

namespace ko {
namespace {

using namespace ko::test;

// Fetches two documents, one over HTTP and one over HTTPS, through SOCKS proxies, and checks both
// what comes back and what the proxies were asked for. A test has the fixture start servers, links
// the returned proxy objects when it wants a chain, and passes the first one to the fetch. Each
// fetch builds its own client and handler, so no connection carries over to the next, while the
// servers and their request records last for the whole test. Tests that read those records rely on
// the order in which servers were started and fetches made.
enum TServerKind { skDante, skMicrosocks, skPerl };

// The SOCKS servers a test needs, started on demand, each on a port of its own.
class SocksServers : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = WhySocksServersUnavailable(); !why.empty()) GTEST_SKIP() << why;
        origins_ = std::make_unique<SocksOrigins>("through the proxy", "secure through the proxy");
    }

    // A proxy of AKind at the port of a server just started, owned by the test.
    TKoSocksInfo* Proxy(TServerKind AKind, TSocksVersion AVersion, const std::string& AUser = "",
                        const std::string& APassword = "") {
        std::uint16_t port = 0;
        if (AKind == skDante) port = servers_.emplace_back(std::make_unique<DanteServer>())->Port();
        if (AKind == skPerl)
            port = servers_.emplace_back(std::make_unique<PerlSocksServer>())->Port();
        if (AKind == skMicrosocks) {
            auto server = std::make_unique<MicrosocksServer>(AUser, APassword);
            // The plain pointer is taken before the move hands ownership to servers_; it lets
            // tests read the recorded targets without a cast.
            microsocks_.push_back(server.get());
            port = servers_.emplace_back(std::move(server))->Port();
        }
        auto* proxy = new TKoSocksInfo(&owner_);
        proxy->SetHost("127.0.0.1");
        proxy->SetPort(port);
        proxy->SetVersion(AVersion);
        proxy->SetUsername(AUser);
        proxy->SetPassword(APassword);
        // The password decides this, not the user name: "bob" without a password sends a user id
        // over SOCKS 4 and leaves the authentication setting alone.
        if (!APassword.empty()) proxy->SetAuthentication(saUsernamePassword);
        return proxy;
    }

    // GET of Url over a plain handler (http) or a TLS one (https) that goes through AFirst.
    std::string Fetch(TKoCustomTransparentProxy* AFirst, const std::string& AUrl) {
        // Declared before the client, so that it is destroyed after the client that uses it.
        TKoSSLIOHandlerSocketOpenSSL handler(nullptr);
        handler.SSLOptions()->SetRootCertFile(TestPki::Path("ca.pem"));
        handler.SetTransparentProxy(AFirst);
        TKoHTTP http(nullptr);
        http.SetIOHandler(&handler);
        http.SetReadTimeout(10000);
        std::string body;
        std::string failure = FailureOf([&] { body = http.GetText(AUrl); });
        // A failure comes back in place of the body, so a test expecting a document shows the
        // error text when the comparison fails.
        return failure.empty() ? body : failure;
    }

    std::string PlainUrl() const { return origins_->PlainUrl(); }
    std::string SecureUrl() const { return origins_->SecureUrl(); }

    TComponent owner_{nullptr};
    std::unique_ptr<SocksOrigins> origins_;
    std::vector<std::unique_ptr<PeerServer>> servers_;
    std::vector<MicrosocksServer*> microsocks_;
};

TEST_F(SocksServers, EachVersionReachesTheServerOverHttpAndHttps) {
    struct TCase {
        const char* What;
        TServerKind Kind;
        TSocksVersion Version;
        // The empty defaults let a row leave out the password, or both.
        std::string User{}, Password{};
    };
    const TCase cases[] = {
        {"dante, SOCKS 4", skDante, svSocks4},
        {"dante, SOCKS 5", skDante, svSocks5},
        {"microsocks, SOCKS 5 with a password", skMicrosocks, svSocks5, "alice", "s3cret"},
        {"the Perl server, SOCKS 4A", skPerl, svSocks4A},
        {"the Perl server, SOCKS 4 with a user id", skPerl, svSocks4, "bob"},
        {"the Perl server, SOCKS 5", skPerl, svSocks5},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TKoSocksInfo* proxy = Proxy(c.Kind, c.Version, c.User, c.Password);
        EXPECT_EQ(Fetch(proxy, PlainUrl()), "through the proxy");
        EXPECT_EQ(Fetch(proxy, SecureUrl()), "secure through the proxy")
            << "TLS starts after the tunnel, with the server's own name checked";
    }
}

TEST_F(SocksServers, Socks4aSendsTheNameAndSocks4TheAddress) {
    TKoSocksInfo* proxy = Proxy(skPerl, svSocks4A);
    ASSERT_EQ(Fetch(proxy, PlainUrl()), "through the proxy");
    // The same server takes both requests; only the client's side changes, so the two records
    // differ by version alone.
    proxy->SetVersion(svSocks4);
    ASSERT_EQ(Fetch(proxy, PlainUrl()), "through the proxy");
    const auto* perl = dynamic_cast<PerlSocksServer*>(servers_.back().get());
    std::vector<std::string> requests;
    for (const PerlSocksServer::Request& request : perl->Requests())
        requests.push_back(std::to_string(request.Version) + " " + request.Type + " " +
                           request.Host);
    // Both records carry version 4: 4A differs in passing "localhost" on as a name, while for
    // SOCKS 4 the client has already resolved it to 127.0.0.1.
    EXPECT_EQ(requests, (std::vector<std::string>{"4 name localhost", "4 ipv4 127.0.0.1"}));
}

TEST_F(SocksServers, AWrongPasswordIsRefusedByTheProxy) {
    TKoSocksInfo* proxy = Proxy(skMicrosocks, svSocks5, "alice", "s3cret");
    // Changes only the client's copy; the server was started with "s3cret".
    proxy->SetPassword("wrong");
    EXPECT_EQ(Fetch(proxy, PlainUrl()), "EKoSocksAuthError: Authentication error to socks server.");
    // The refusal comes before the client names a target, so none is recorded.
    EXPECT_TRUE(microsocks_.front()->Targets().empty());
}

TEST_F(SocksServers, ChainsOpenEachTunnelThroughTheOneBefore) {
    // dante, then microsocks with a password, then the Perl server: each hop opens the next.
    TKoSocksInfo* first = Proxy(skDante, svSocks5);
    TKoSocksInfo* second = Proxy(skMicrosocks, svSocks5, "alice", "s3cret");
    TKoSocksInfo* third = Proxy(skPerl, svSocks4A);
    first->SetChainedProxy(second);
    EXPECT_EQ(Fetch(first, PlainUrl()), "through the proxy");
    // With two hops microsocks is the last one, so its target is the origin itself, by name.
    EXPECT_EQ(microsocks_.front()->AwaitTargets(1),
              (std::vector<std::string>{"localhost:" + std::to_string(origins_->Plain.Port())}));

    second->SetChainedProxy(third);
    EXPECT_EQ(Fetch(first, PlainUrl()), "through the proxy");
    EXPECT_EQ(Fetch(first, SecureUrl()), "secure through the proxy");
    const std::string perlHop = "127.0.0.1:" + std::to_string(third->Port());
    // Target 0 is from the two-hop fetch; 1 and 2 are from the three-hop fetches, where microsocks
    // is asked for the Perl server instead of the origin.
    EXPECT_EQ(microsocks_.front()->AwaitTargets(3).at(1), perlHop);
    const auto* perl = dynamic_cast<PerlSocksServer*>(servers_.back().get());
    // Two, not three: the first fetch ran before the Perl server joined the chain. The last
    // request is the HTTPS one, hence the secure port.
    ASSERT_EQ(perl->Requests().size(), 2u);
    EXPECT_EQ(perl->Requests().back().Port, origins_->Secure.Port());
}

}  // namespace
}  // namespace ko
