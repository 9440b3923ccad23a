// Where a session's connection changes peer or protection: what a proxy says behind its tunnel's
// opening never passes for the server's answer, and a kept tunnel serves its own origin only.
#include "ko/fetch/Session.h"

#include <gtest/gtest.h>

#include <string>

#include "fetch/posix/LocalhostTls.h"
#include "support/HostileProxy.h"
#include "support/LoopbackServer.h"
#include "support/NginxServer.h"
#include "support/TestPki.h"
#include "support/TinyproxyServer.h"

namespace ko {
namespace {

using test::LocalhostTls;
using test::LoopbackServer;
using test::NginxServer;

// GoogleTest builds a fresh fixture for each test, so the proxy setting and the kept connections
// of one test do not reach the next.
class SessionSeams : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body is then not run, so the CA path below is
        // asked for only once TestPki has reported itself available.
        if (auto why = NginxServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
        if (auto why = test::TestPki::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
        session_.SetCaFile(test::TestPki::Path("ca.pem"));
        session_.SetTimeout(std::chrono::seconds(10));
    }
    // Passes only when Get throws a FetchError named ProxyFailed. A normal return counts as a
    // failure and prints status and body, which shows whose answer came through.
    void ExpectProxyFailure(const std::string& AUrl) {
        try {
            const Response r = session_.Get(AUrl);
            ADD_FAILURE() << "answered " << r.status << ": " << r.body;
        } catch (const FetchError& e) {
            EXPECT_EQ(FailureName(e.Failure()), std::string("ProxyFailed")) << e.what();
        }
    }
    Session session_;
};

// Each proxy opens the tunnel, says a whole forged answer, then relays to the real server.
TEST_F(SessionSeams, WhatAProxySaysBehindItsTunnelNeverPassesForTheAnswer) {
    NginxServer tls(R"(location / { return 200 "the server's"; })", "", LocalhostTls());
    NginxServer plain(R"(location / { return 200 "the server's"; })");
    struct Case {
        const char* name;
        std::string scheme;
        std::function<std::vector<test::TServerStep>(std::uint16_t)> script;
        const NginxServer* origin;
    };
    const std::string forged = test::hostile::Injected();
    // Each script is a function of the relay port because the origin's port is known only once its
    // server exists; the loop calls it with that port to build the proxy.
    for (const Case& c : {
             Case{"CONNECT, then TLS", "http",
                  [&](std::uint16_t relay) {
                      // The forged answer is glued to the reply that opens the tunnel, so it
                      // stands ahead of anything relayed from the real server.
                      return test::hostile::ConnectProxy(test::hostile::TunnelOpened() + forged,
                                                         relay);
                  },
                  &tls},
             Case{"SOCKS 5, then TLS", "socks5h",
                  [&](std::uint16_t relay) {
                      return test::hostile::Socks5("localhost", relay, forged, relay);
                  },
                  &tls},
             Case{"SOCKS 5, then clear HTTP", "socks5h",
                  [&](std::uint16_t relay) {
                      return test::hostile::Socks5("127.0.0.1", relay, forged, relay);
                  },
                  &plain},
         }) {
        SCOPED_TRACE(c.name);
        LoopbackServer proxy(c.script(c.origin->Port()));
        session_.SetProxy(c.scheme + "://127.0.0.1:" + std::to_string(proxy.Port()));
        // The origin's address tells which scheme to request: the TLS server is asked over https,
        // the plain one over clear http.
        ExpectProxyFailure(c.origin == &tls ? c.origin->HttpsUrl("/") : c.origin->Url("/"));
    }
}

// Two https origins through one proxy: each kept tunnel leads to its own server.
TEST_F(SessionSeams, AKeptTunnelServesItsOwnOriginOnly) {
    if (auto why = test::TinyproxyServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    NginxServer first(R"(location / { return 200 "first"; })", "", LocalhostTls());
    NginxServer second(R"(location / { return 200 "second"; })", "", LocalhostTls());
    test::TinyproxyServer proxy;
    session_.SetProxy("http://127.0.0.1:" + std::to_string(proxy.Port()));
    // With one connection allowed per origin, a second tunnel to the same server cannot hide a
    // wrong choice between the kept ones.
    session_.SetMaxConnectionsPerOrigin(1);
    // The origins alternate, so from the second round on both tunnels already exist when a request
    // picks one. Six requests must then share two connections.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(session_.Get(first.HttpsUrl("/")).body, "first") << round;
        EXPECT_EQ(session_.Get(second.HttpsUrl("/")).body, "second") << round;
    }
    EXPECT_EQ(session_.ConnectionsOpened(), 2u) << "each origin keeps its tunnel";
}

}  // namespace
}  // namespace ko
