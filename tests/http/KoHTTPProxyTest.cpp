// The client through an HTTP proxy: tinyproxy in front of nginx for whole fetches, proxy
// authentication and CONNECT tunnels; a scripted proxy for the exact bytes the client sends; a
// proxy whose name does not resolve.
#include "ko/http/KoHTTP.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/http/KoAuthentication.h"
#include "ko/platform/Streams.h"
#include "support/LocalResolver.h"
#include "support/NginxServer.h"
#include "support/ScriptedHttp.h"
#include "support/TinyproxyServer.h"
#include "support/TlsStandIn.h"

namespace ko {
namespace {

using test::LoopbackServer;
using test::NginxServer;
using test::TinyproxyServer;
using test::http::Answer;
using test::http::HeaderValue;
using test::http::RequestLine;
using test::http::Serve;
using test::http::TakeRequest;
namespace step = test::step;

const std::string kProxyUser = "puser";
const std::string kProxyPassword = "ppass";
// Base64 of "puser:ppass".
const std::string kProxyBasic = "Basic cHVzZXI6cHBhc3M=";

std::unique_ptr<TKoHTTP> NewClient(TKoHTTPProtocolVersion AVersion = pv1_1) {
    auto http = std::make_unique<TKoHTTP>(nullptr);
    http->SetReadTimeout(10000);
    http->SetProtocolVersion(AVersion);
    return http;
}

void UseProxy(TKoHTTP& AHttp, const std::string& AHost, std::uint16_t APort) {
    AHttp.ProxyParams()->SetProxyServer(AHost);
    AHttp.ProxyParams()->SetProxyPort(APort);
}

/// Proxy credentials sent with every request to the proxy, without waiting for a challenge.
void GiveProxyCredentials(TKoHTTP& AHttp, const std::string& APassword = kProxyPassword) {
    AHttp.ProxyParams()->SetProxyUsername(kProxyUser);
    AHttp.ProxyParams()->SetProxyPassword(APassword);
    AHttp.ProxyParams()->SetBasicAuthentication(true);
}

const char* VersionText(TKoHTTPProtocolVersion AVersion) {
    return AVersion == pv1_0 ? "HTTP/1.0" : "HTTP/1.1";
}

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

// --- The bytes a proxy receives, from a scripted one. ---

struct TProxiedRequestCase {
    const char* Url;
    TKoHTTPProtocolVersion Version;
    const char* RequestLine;
    const char* Host;
    const char* ProxyConnection;
};

const TProxiedRequestCase kProxiedRequests[] = {
    {"http://origin.invalid:8080/x?q=1", pv1_1, "GET http://origin.invalid:8080/x?q=1 HTTP/1.1",
     "origin.invalid:8080", "(none)"},
    {"http://origin.invalid:8080/x?q=1", pv1_0, "GET http://origin.invalid:8080/x?q=1 HTTP/1.0",
     "origin.invalid:8080", "keep-alive"},
    // Port 80 is left out; user information and the fragment never leave the client.
    {"http://user:pw@origin.invalid:80/a/b.txt#part", pv1_1,
     "GET http://origin.invalid/a/b.txt HTTP/1.1", "origin.invalid", "(none)"},
};

TEST(ScriptedProxy, ReceivesTheRequestInAbsoluteFormWithTheProxyLines) {
    for (const TProxiedRequestCase& c : kProxiedRequests) {
        SCOPED_TRACE(std::string(c.Url) + " as " + VersionText(c.Version));
        LoopbackServer proxy(Serve({Answer("200 OK", "proxied")}));
        auto http = NewClient(c.Version);
        UseProxy(*http, proxy.Host(), proxy.Port());

        EXPECT_EQ(http->GetText(c.Url), "proxied");
        ASSERT_EQ(proxy.Received().size(), 1u) << proxy.Failure();
        const std::string head = proxy.Received()[0];
        EXPECT_EQ(RequestLine(head), c.RequestLine);
        EXPECT_EQ(HeaderValue(head, "Host"), c.Host);
        EXPECT_EQ(HeaderValue(head, "Proxy-Connection"), c.ProxyConnection);
        EXPECT_EQ(HeaderValue(head, "Connection"), "(none)");
        EXPECT_EQ(HeaderValue(head, "Authorization"), "(none)");
    }
}

TEST(ScriptedProxy, IsReachedWhateverTheAddressFamilyOfTheOrigin) {
    // A lookup of a proxy address in the wrong family would otherwise ask the name server.
    KO_LOCAL_RESOLVER_OR_SKIP(resolver);
    if (!test::IPv6LoopbackAvailable()) GTEST_SKIP() << "no ::1 here";
    const struct {
        TKoIPVersion Proxy;
        const char* Url;
        const char* RequestLine;
    } cases[] = {
        {Ko_IPv4, "http://origin.invalid/4", "GET http://origin.invalid/4 HTTP/1.1"},
        {Ko_IPv4, "http://[::1]:8080/6", "GET http://[::1]:8080/6 HTTP/1.1"},
        {Ko_IPv6, "http://origin.invalid/4", "GET http://origin.invalid/4 HTTP/1.1"},
        {Ko_IPv6, "http://[::1]:8080/6", "GET http://[::1]:8080/6 HTTP/1.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Url) + " through a proxy on " +
                     (c.Proxy == Ko_IPv6 ? "::1" : "127.0.0.1"));
        LoopbackServer proxy(Serve({Answer("200 OK", "proxied")}), c.Proxy);
        auto http = NewClient();
        UseProxy(*http, proxy.Host(), proxy.Port());
        try {
            EXPECT_EQ(http->GetText(c.Url), "proxied");
            ASSERT_EQ(proxy.Received().size(), 1u) << proxy.Failure();
            EXPECT_EQ(RequestLine(proxy.Received()[0]), c.RequestLine);
        } catch (const EKoException& e) {
            ADD_FAILURE() << e.Message();
        }
    }
}

TEST(ScriptedProxy, KeepsTheConnectionToTheProxyForTheNextOrigin) {
    LoopbackServer proxy(Serve({Answer("200 OK", "first"), Answer("200 OK", "second")}));
    auto http = NewClient();
    UseProxy(*http, proxy.Host(), proxy.Port());

    EXPECT_EQ(http->GetText("http://one.invalid/a"), "first");
    EXPECT_EQ(http->GetText("http://two.invalid:81/b"), "second");
    // Both went over the script's one connection.
    ASSERT_EQ(proxy.Received().size(), 2u) << proxy.Failure();
    EXPECT_EQ(RequestLine(proxy.Received()[1]), "GET http://two.invalid:81/b HTTP/1.1");
}

TEST(ScriptedProxy, WrongCredentialsAreSentAgainOnlyAsOftenAsMaxAuthRetries) {
    for (std::int32_t retries : {0, 1, 3}) {
        SCOPED_TRACE("MaxAuthRetries " + std::to_string(retries));
        const std::string challenge = Answer("407 Proxy Authentication Required", "no",
                                             {"Proxy-Authenticate: Basic realm=\"proxy\""});
        LoopbackServer proxy(Serve(std::vector<std::string>(1 + retries, challenge)));
        auto http = NewClient();
        UseProxy(*http, proxy.Host(), proxy.Port());
        http->SetMaxAuthRetries(retries);
        http->SetHTTPOptions(TKoHTTPOptions{hoInProcessAuth});
        http->SetOnProxyAuthorization([](TComponent*, TKoAuthentication* A, bool& Handled) {
            A->SetUsername(kProxyUser);
            A->SetPassword(kProxyPassword);
            Handled = true;
        });
        try {
            http->GetText("http://origin.invalid/");
            ADD_FAILURE() << "wrong credentials were let through";
        } catch (const EKoHTTPProtocolException& e) {
            EXPECT_EQ(e.ReplyCode(), 407);
        }
        std::vector<std::string> sent;
        for (const std::string& head : proxy.Received())
            sent.push_back(HeaderValue(head, "Proxy-Authorization"));
        std::vector<std::string> expected{"(none)"};
        expected.resize(1 + retries, kProxyBasic);
        EXPECT_EQ(sent, expected) << proxy.Failure();
    }
}

TEST(ScriptedProxy, ProxyCredentialsGoToTheProxyAndNowhereElse) {
    LoopbackServer proxy(Serve({Answer("200 OK", "proxied")}));
    LoopbackServer origin(Serve({Answer("200 OK", "direct")}));
    auto http = NewClient();
    UseProxy(*http, proxy.Host(), proxy.Port());
    GiveProxyCredentials(*http);

    EXPECT_EQ(http->GetText("http://origin.invalid/a"), "proxied");
    // Without a proxy server the next request goes straight to its origin.
    http->ProxyParams()->SetProxyServer("");
    EXPECT_EQ(http->GetText(test::http::UrlOf(origin, "/b")), "direct");

    ASSERT_EQ(proxy.Received().size(), 1u) << proxy.Failure();
    EXPECT_EQ(HeaderValue(proxy.Received()[0], "Proxy-Authorization"), kProxyBasic);
    ASSERT_EQ(origin.Received().size(), 1u) << origin.Failure();
    EXPECT_EQ(RequestLine(origin.Received()[0]), "GET /b HTTP/1.1");
    EXPECT_EQ(HeaderValue(origin.Received()[0], "Proxy-Authorization"), "(none)");
}

TEST(ScriptedProxy, ATunnelCarriesNoProxyLinesToTheOrigin) {
    for (TKoHTTPProtocolVersion version : {pv1_1, pv1_0}) {
        SCOPED_TRACE(VersionText(version));
        LoopbackServer proxy({step::Accept(), TakeRequest(),
                              step::Send("HTTP/1.1 200 Connection established\r\n\r\n"),
                              TakeRequest(), step::Send(Answer("200 OK", "secure"))});
        test::TlsStandIn tls;
        auto http = NewClient(version);
        http->SetIOHandler(&tls);
        UseProxy(*http, proxy.Host(), proxy.Port());
        GiveProxyCredentials(*http);

        EXPECT_EQ(http->GetText("https://origin.invalid/s"), "secure");
        ASSERT_EQ(proxy.Received().size(), 2u) << proxy.Failure();
        const std::string connect = proxy.Received()[0];
        const std::string inside = proxy.Received()[1];
        EXPECT_EQ(RequestLine(connect),
                  std::string("CONNECT origin.invalid:443 ") + VersionText(version));
        EXPECT_EQ(HeaderValue(connect, "Proxy-Authorization"), kProxyBasic);
        EXPECT_EQ(HeaderValue(connect, "Proxy-Connection"), "keep-alive");
        EXPECT_EQ(RequestLine(inside), std::string("GET /s ") + VersionText(version));
        EXPECT_EQ(HeaderValue(inside, "Proxy-Authorization"), "(none)");
        EXPECT_EQ(HeaderValue(inside, "Proxy-Connection"), "(none)");
    }
}

TEST(ScriptedProxy, AChallengeToTheTunnelIsReadToItsEndWhateverTheMethodInside) {
    // The proxy's 407 has a body; a HEAD inside the tunnel must not make the client leave it in
    // the connection, where it would be read as the answer to the second CONNECT.
    const std::string challenge = Answer("407 Proxy Authentication Required", "log in first",
                                         {"Proxy-Authenticate: Basic realm=\"proxy\""});
    for (const char* method : {"HEAD", "GET"}) {
        SCOPED_TRACE(method);
        LoopbackServer proxy({step::Accept(), TakeRequest(), step::Send(challenge), TakeRequest(),
                              step::Send("HTTP/1.1 200 Connection established\r\n\r\n"),
                              TakeRequest(), step::Send(Answer("200 OK", "secure"))});
        test::TlsStandIn tls;
        auto http = NewClient();
        http->SetIOHandler(&tls);
        UseProxy(*http, proxy.Host(), proxy.Port());
        http->SetHTTPOptions(TKoHTTPOptions{hoInProcessAuth});
        http->SetOnProxyAuthorization([](TComponent*, TKoAuthentication* A, bool& Handled) {
            A->SetUsername(kProxyUser);
            A->SetPassword(kProxyPassword);
            Handled = true;
        });
        TMemoryStream body;
        try {
            http->PerformRequest(method, "https://origin.invalid/s", nullptr, &body, {});
        } catch (const EKoException& e) {
            ADD_FAILURE() << e.Message();
        }
        EXPECT_EQ(http->Response()->StatusCode(), 200);
        ASSERT_EQ(proxy.Received().size(), 3u) << proxy.Failure();
        EXPECT_EQ(RequestLine(proxy.Received()[1]), "CONNECT origin.invalid:443 HTTP/1.1");
        EXPECT_EQ(HeaderValue(proxy.Received()[1], "Proxy-Authorization"), kProxyBasic);
        EXPECT_EQ(RequestLine(proxy.Received()[2]), std::string(method) + " /s HTTP/1.1");
    }
}

TEST(UnresolvableProxy, RaisesHostNotFound) {
    KO_LOCAL_RESOLVER_OR_SKIP(resolver);
    auto http = NewClient();
    UseProxy(*http, "no-such-proxy.invalid", 3128);
    try {
        http->GetText("http://127.0.0.1:1/never");
        FAIL() << "the proxy's name must not resolve";
    } catch (const EKoSocketError& e) {
        EXPECT_EQ(e.SocketErrorNumber(), 11001);
        EXPECT_EQ(e.Message(), "Socket Error # 11001\r\nHost not found.");
    }
    EXPECT_FALSE(http->IsConnected());
}

}  // namespace
}  // namespace ko
