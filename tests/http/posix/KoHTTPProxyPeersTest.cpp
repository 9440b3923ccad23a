// The client through an HTTP proxy: tinyproxy in front of nginx for whole fetches, proxy
// authentication and CONNECT tunnels.
#include "ko/http/KoHTTP.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/ProxyTestSupport.h"
#include "ko/core/KoException.h"
#include "ko/http/KoAuthentication.h"
#include "support/NginxServer.h"
#include "support/TinyproxyServer.h"
#include "support/TlsStandIn.h"

namespace ko {
namespace {

using namespace test::proxy;
using test::NginxServer;
using test::TinyproxyServer;

/// The start of the "Via" value tinyproxy adds to a request of AVersion.
std::string ViaOf(TKoHTTPProtocolVersion AVersion) {
    return std::string(AVersion == pv1_0 ? "1.0" : "1.1") + " ko-test-proxy (tinyproxy/";
}

// One nginx behind the proxies of the whole suite; each test starts the tinyproxy it needs.
class ProxyToNginx : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!NginxServer::WhyUnavailable().empty()) return;
        try {
            server_ = std::make_unique<NginxServer>(R"(
location = /via { return 200 "$http_via"; }
location = /proxy-authorization { return 200 "$http_proxy_authorization"; }
)");
        } catch (const std::exception& e) {
            startFailure_ = e.what();
        }
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        if (auto why = NginxServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
        if (auto why = TinyproxyServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_NE(server_, nullptr) << startFailure_;
    }

    static NginxServer& Nginx() { return *server_; }

    /// The code of the refused answer, 0 when AURL was fetched (its body then in ABody).
    static std::int32_t Fetch(TKoHTTP& AHttp, const std::string& AURL, std::string* ABody) {
        try {
            *ABody = AHttp.GetText(AURL);
            return 0;
        } catch (const EKoHTTPProtocolException& e) {
            *ABody = e.Message();
            return e.ReplyCode();
        }
    }

private:
    inline static std::unique_ptr<NginxServer> server_;
    inline static std::string startFailure_;
};

TEST_F(ProxyToNginx, DocumentsArriveThroughTheProxyAskedForInAbsoluteForm) {
    TinyproxyServer proxy;
    Nginx().WriteDocument("/proxied.txt", "through tinyproxy");
    for (TKoHTTPProtocolVersion version : {pv1_1, pv1_0}) {
        SCOPED_TRACE(VersionText(version));
        auto http = NewClient(version);
        UseProxy(*http, "127.0.0.1", proxy.Port());
        const std::size_t before = proxy.RequestLines().size();

        EXPECT_EQ(http->GetText(Nginx().Url("/proxied.txt")), "through tinyproxy");
        // nginx saw the request come from the proxy, which names the client's version.
        EXPECT_EQ(http->GetText(Nginx().Url("/via")).rfind(ViaOf(version), 0), 0u);

        const std::vector<std::string> lines = proxy.AwaitRequestLines(before + 2);
        ASSERT_EQ(lines.size(), before + 2);
        EXPECT_EQ(lines[before], "GET " + Nginx().Url("/proxied.txt") + " " + VersionText(version));
    }
}

TEST_F(ProxyToNginx, ProxyCredentialsAreSentOrAskedForAndTheRequestRefusedWithoutThem) {
    TinyproxyServer proxy({.Username = kProxyUser, .Password = kProxyPassword});
    Nginx().WriteDocument("/guarded.txt", "past the proxy");
    struct TCase {
        const char* Name;
        std::function<void(TKoHTTP&, int& AAsked)> Give;
        std::int32_t Code;     // 0 for the document
        std::size_t Requests;  // that reached the proxy
        int Asked;             // calls of OnProxyAuthorization
    };
    auto ask = [](const std::string& APassword) {
        return [APassword](TKoHTTP& AHttp, int& AAsked) {
            AHttp.SetHTTPOptions(TKoHTTPOptions{hoInProcessAuth});
            AHttp.SetOnProxyAuthorization(
                [&AAsked, APassword](TComponent*, TKoAuthentication* A, bool& Handled) {
                    ++AAsked;
                    A->SetUsername(kProxyUser);
                    A->SetPassword(APassword);
                    Handled = true;
                });
        };
    };
    const TCase cases[] = {
        {"no credentials", [](TKoHTTP&, int&) {}, 407, 1, 0},
        {"Basic from ProxyParams", [](TKoHTTP& AHttp, int&) { GiveProxyCredentials(AHttp); }, 0, 1,
         0},
        {"asked for by OnProxyAuthorization", ask(kProxyPassword), 0, 2, 1},
        // tinyproxy answers wrong credentials with a 401 of its own (with "WWW-Authenticate"),
        // which the client, holding no credentials for the origin, cannot answer.
        {"wrong ones from OnProxyAuthorization", ask("wrong"), 401, 2, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto http = NewClient();
        UseProxy(*http, "127.0.0.1", proxy.Port());
        int asked = 0;
        c.Give(*http, asked);
        const std::size_t before = proxy.RequestLines().size();

        std::string body;
        EXPECT_EQ(Fetch(*http, Nginx().Url("/guarded.txt"), &body), c.Code);
        const char* refusal = c.Code == 401 ? "HTTP/1.0 401 Unauthorized"
                                            : "HTTP/1.0 407 Proxy Authentication Required";
        EXPECT_EQ(body, c.Code == 0 ? "past the proxy" : refusal);
        EXPECT_EQ(proxy.AwaitRequestLines(before + c.Requests).size() - before, c.Requests);
        EXPECT_EQ(asked, c.Asked);
    }
}

TEST_F(ProxyToNginx, ARequestAfterTheProxyClosedGoesOutOnANewConnection) {
    TinyproxyServer proxy;
    for (TKoHTTPProtocolVersion version : {pv1_1, pv1_0}) {
        SCOPED_TRACE(VersionText(version));
        auto http = NewClient(version);
        UseProxy(*http, "127.0.0.1", proxy.Port());
        const std::size_t before = proxy.Connections();

        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(http->GetText(Nginx().Url("/via")).rfind(ViaOf(version), 0), 0u);
        // tinyproxy ends every connection after one answer, without saying so in the answer:
        // the client notices the close once it arrives (a loaded machine may take a moment).
        for (int wait = 0; wait < 500 && http->IsConnected(); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(http->IsConnected());
        EXPECT_EQ(proxy.Connections() - before, 2u);
    }
}

// The stand-in sends in clear what TLS would carry, so nginx's plain port answers through the
// tunnel: what is tested is the tunnel, not TLS.
TEST_F(ProxyToNginx, ATunnelOpensThroughTheProxyOrIsRefusedWithItsAnswer) {
    const struct {
        const char* Name;
        bool AsksCredentials;
        bool RefuseConnect;
        std::int32_t Code;  // 0 for the document
        const char* Refusal;
    } cases[] = {
        {"an open proxy", false, false, 0, ""},
        {"a proxy asking for credentials", true, false, 0, ""},
        {"a proxy refusing CONNECT", false, true, 403, "HTTP/1.1 403 Access violation"},
    };
    Nginx().WriteDocument("/tunneled.txt", "through the tunnel");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TinyproxyServer::Options options;
        if (c.AsksCredentials) {
            options.Username = kProxyUser;
            options.Password = kProxyPassword;
        }
        options.RefuseConnect = c.RefuseConnect;
        TinyproxyServer proxy(options);
        test::TlsStandIn tls;
        auto http = NewClient();
        http->SetIOHandler(&tls);
        UseProxy(*http, "127.0.0.1", proxy.Port());
        if (c.AsksCredentials) GiveProxyCredentials(*http);
        const std::string url =
            "https://127.0.0.1:" + std::to_string(Nginx().Port()) + "/tunneled.txt";

        std::string body;
        EXPECT_EQ(Fetch(*http, url, &body), c.Code);
        EXPECT_EQ(body, c.Code == 0 ? "through the tunnel" : c.Refusal);
        const std::vector<std::string> lines = proxy.AwaitRequestLines(1);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "CONNECT 127.0.0.1:" + std::to_string(Nginx().Port()) + " HTTP/1.1");
        // TLS would have started on the tunnel, and only there.
        ASSERT_FALSE(tls.ClearTextLog.empty());
        EXPECT_EQ(tls.ClearTextLog.back(), c.Code != 0);
    }
}

TEST_F(ProxyToNginx, TheOriginNeverSeesTheProxyCredentials) {
    TinyproxyServer proxy({.Username = kProxyUser, .Password = kProxyPassword});
    const std::string path = "/proxy-authorization";
    for (const char* scheme : {"http", "https"}) {
        SCOPED_TRACE(std::string(scheme) + " through the proxy");
        test::TlsStandIn tls;
        auto http = NewClient();
        http->SetIOHandler(&tls);
        UseProxy(*http, "127.0.0.1", proxy.Port());
        GiveProxyCredentials(*http);
        // A plain request is forwarded by the proxy, which drops the line; a tunnel carries
        // whatever the client writes into it.
        std::string body;
        EXPECT_EQ(
            Fetch(*http,
                  std::string(scheme) + "://127.0.0.1:" + std::to_string(Nginx().Port()) + path,
                  &body),
            0);
        EXPECT_EQ(body, "");
    }
}

}  // namespace
}  // namespace ko
