// The client through an HTTP proxy: a scripted proxy for the exact bytes the client sends, and
// a proxy whose name does not resolve.
#include "ko/http/KoHTTP.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/ProxyTestSupport.h"
#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/http/KoAuthentication.h"
#include "ko/net/KoIOHandlerStack.h"
#include "ko/platform/Streams.h"
#include "support/LocalResolver.h"
#include "support/ScriptedHttp.h"
#include "support/TlsStandIn.h"

namespace ko {
namespace {

using namespace test::proxy;
using test::LoopbackServer;
using test::http::Answer;
using test::http::HeaderValue;
using test::http::RequestLine;
using test::http::Serve;
using test::http::TakeRequest;
namespace step = test::step;

// --- The bytes a proxy receives. ---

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

TEST(ScriptedProxy, AProxysChallengeIsNoRedirectOfTheTunnel) {
    // A "Location" on the proxy's 407 names no resource of the origin: followed, it would let
    // the proxy choose where the next "CONNECT" leads.
    const std::string challenge =
        Answer("407 Proxy Authentication Required", "",
               {"Proxy-Authenticate: Basic realm=\"proxy\"", "Location: elsewhere.invalid:443"});
    LoopbackServer proxy({step::Accept(), TakeRequest(), step::Send(challenge), TakeRequest(),
                          step::Send("HTTP/1.1 200 Connection established\r\n\r\n"), TakeRequest(),
                          step::Send(Answer("200 OK", "secure"))});
    test::TlsStandIn tls;
    auto http = NewClient();
    http->SetIOHandler(&tls);
    UseProxy(*http, proxy.Host(), proxy.Port());
    http->SetHandleRedirects(true);
    http->SetHTTPOptions(TKoHTTPOptions{hoInProcessAuth});
    int redirects = 0;
    http->SetOnRedirect(
        [&](TComponent*, std::string&, std::int32_t&, bool&, std::string&) { ++redirects; });
    http->SetOnProxyAuthorization([](TComponent*, TKoAuthentication* A, bool& Handled) {
        A->SetUsername(kProxyUser);
        A->SetPassword(kProxyPassword);
        Handled = true;
    });
    EXPECT_EQ(http->GetText("https://origin.invalid/s"), "secure");
    EXPECT_EQ(redirects, 0);
    ASSERT_EQ(proxy.Received().size(), 3u) << proxy.Failure();
    EXPECT_EQ(RequestLine(proxy.Received()[1]), "CONNECT origin.invalid:443 HTTP/1.1");
    EXPECT_EQ(HeaderValue(proxy.Received()[1], "Proxy-Authorization"), kProxyBasic);
}

TEST(ScriptedProxy, HttpsWithoutATlsHandlerFailsBeforeTheProxyHearsAnything) {
    // Without a handler the client would make a plain one at the connect, and the request for an
    // https URL, its secure cookies and credentials with it, would cross the tunnel in clear.
    TKoIOHandlerStack plain(nullptr);
    for (TKoIOHandler* handler :
         {static_cast<TKoIOHandler*>(nullptr), static_cast<TKoIOHandler*>(&plain)}) {
        SCOPED_TRACE(handler == nullptr ? "no handler" : "plain handler");
        // The client refuses before it connects, so by the time GetText returns any connect it
        // made has been made: the proxy need not wait the usual ten seconds to show there was
        // none.
        LoopbackServer proxy({step::Accept(), TakeRequest(),
                              step::Send("HTTP/1.1 200 Connection established\r\n\r\n"),
                              TakeRequest(), step::Send(Answer("200 OK", "in clear"))},
                             Ko_IPv4, 500);
        auto http = NewClient();
        http->SetIOHandler(handler);
        UseProxy(*http, proxy.Host(), proxy.Port());
        try {
            http->GetText("https://user:secret@origin.invalid/s");
            ADD_FAILURE() << "no failure";
        } catch (const EKoIOHandlerPropInvalid& e) {
            EXPECT_EQ(e.Message(), RSIOHandlerPropInvalid);
        }
        EXPECT_TRUE(proxy.Received().empty()) << proxy.Received().size() << " requests reached it";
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
