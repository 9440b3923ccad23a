// The way a session's requests take: the environment's proxies as curl reads them, no_proxy,
// SetProxy, SOCKS; and the cookies that one answer sets for the next request to the host.
#include "ko/fetch/Session.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "fetch/posix/LocalhostTls.h"
#include "support/EchoHttpServer.h"
#include "support/EnvironmentScope.h"
#include "support/MicrosocksServer.h"
#include "support/NginxServer.h"
#include "support/TestPki.h"
#include "support/TinyproxyServer.h"

namespace ko {
namespace {

using test::EchoHttpServer;
using test::TEnvironmentScope;
using test::TinyproxyServer;

// Every proxy variable curl reads, cleared for the test and put back after it.
class ProxyEnvironment {
public:
    ProxyEnvironment() {
        for (TEnvironmentScope& scope : scopes_) scope.SetOrUnset("");
    }
    void Set(const std::string& AName, const std::string& AValue) {
        for (TEnvironmentScope& scope : scopes_)
            if (scope.Name() == AName) scope.Set(AValue);
    }

private:
    std::deque<TEnvironmentScope> scopes_ = [] {
        std::deque<TEnvironmentScope> scopes;
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            scopes.emplace_back(name);
        return scopes;
    }();
};

class SessionRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = EchoHttpServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
        if (auto why = TinyproxyServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    }
    static bool CameThroughTheProxy(const Response& AResponse) {
        return AResponse.body.find("Via: 1.1 ko-test-proxy") != std::string::npos;
    }
    ProxyEnvironment environment_;
};

TEST_F(SessionRoutes, TheEnvironmentsProxyUnlessNoProxyNamesTheHost) {
    EchoHttpServer echo;
    TinyproxyServer proxy;
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.Port());
    struct Case {
        const char* variable;
        const char* noProxy;
        bool throughProxy;
    };
    // HTTP_PROXY is not read, as in curl: under CGI it is the client's "Proxy:" header.
    for (const Case& c : {Case{"http_proxy", "", true}, Case{"HTTP_PROXY", "", false},
                          Case{"ALL_PROXY", "", true}, Case{"http_proxy", "127.0.0.1", false},
                          Case{"http_proxy", "example.org, 127.0.0.1", false},
                          Case{"http_proxy", "*", false}, Case{"http_proxy", "127.0.0.2", true}}) {
        ProxyEnvironment scope;
        scope.Set(c.variable, proxyUrl);
        if (*c.noProxy != '\0') scope.Set("no_proxy", c.noProxy);
        Session session;
        const Response r = session.Get(echo.Url("/"));
        EXPECT_EQ(CameThroughTheProxy(r), c.throughProxy)
            << c.variable << " no_proxy=" << c.noProxy << "\n"
            << r.body;
        // SetProxy("") means no proxy at all, whatever the environment says.
        session.SetProxy("");
        EXPECT_FALSE(CameThroughTheProxy(session.Get(echo.Url("/"))));
    }
}

TEST_F(SessionRoutes, HttpsGoesThroughTheTunnelOfTheEnvironmentsProxy) {
    if (auto why = test::TestPki::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    test::NginxServer nginx("", "", test::LocalhostTls());
    nginx.WriteDocument("/a.txt", "through");
    TinyproxyServer proxy;
    environment_.Set("https_proxy", "127.0.0.1:" + std::to_string(proxy.Port()));
    Session session;
    session.SetCaFile(test::TestPki::Path("ca.pem"));
    EXPECT_EQ(session.Get(nginx.HttpsUrl("/a.txt")).body, "through");
    EXPECT_NE(proxy.Log().find("CONNECT"), std::string::npos) << proxy.Log();
}

TEST_F(SessionRoutes, SocksProxiesWithCredentialsInTheirUrl) {
    if (auto why = test::MicrosocksServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    EchoHttpServer echo;
    test::MicrosocksServer socks("alice", "s3cret");
    Session session;
    for (const char* scheme : {"socks5", "socks5h"}) {
        session.SetProxy(std::string(scheme) +
                         "://alice:s3cret@127.0.0.1:" + std::to_string(socks.Port()));
        EXPECT_EQ(session.Get(echo.Url("/socks")).status, 200) << scheme;
    }
    session.SetProxy("socks5h://alice:wrong@127.0.0.1:" + std::to_string(socks.Port()));
    try {
        session.Get(echo.Url("/socks"));
        FAIL() << "a wrong password passed";
    } catch (const FetchError& e) {
        EXPECT_EQ(e.Failure(), FetchFailure::ProxyFailed) << e.what();
        EXPECT_EQ(std::string(e.what()).find("wrong"), std::string::npos) << e.what();
    }
}

// Cookies belong to the host, not the port: what nginx sets goes to the echo server too.
TEST_F(SessionRoutes, CookiesOfOneAnswerGoWithTheNextRequest) {
    test::NginxServer nginx(R"(location /login {
        add_header Set-Cookie "id=42; Path=/";
        add_header Set-Cookie "theme=dark; Path=/; HttpOnly";
        return 200 "in"; })");
    EchoHttpServer echo;
    Session session;
    session.SetProxy("");
    EXPECT_EQ(session.Get(nginx.Url("/login")).body, "in");
    EXPECT_EQ(session.Cookies().Count(), 2u);
    const Response r = session.Get(echo.Url("/after"));
    EXPECT_NE(r.body.find("Cookie: id=42; theme=dark\n"), std::string::npos) << r.body;
    session.Cookies().Clear();
    EXPECT_EQ(session.Get(echo.Url("/after")).body.find("Cookie:"), std::string::npos);
}

}  // namespace
}  // namespace ko
