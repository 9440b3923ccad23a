// Where a redirect sends the next request, what it refuses to follow, and what a request target
// and a redirected request carry on the wire, against scripted servers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/http/KoHTTP.h"
#include "ko/platform/Streams.h"
#include "support/ScriptedHttp.h"
#include "support/TlsStandIn.h"

namespace ko {
namespace {

namespace step = test::step;
using test::LoopbackServer;
using test::TServerStep;
using test::http::Answer;
using test::http::HeaderValue;
using test::http::RequestLine;
using test::http::Serve;
using test::http::TakeRequest;
using test::http::UrlOf;

/// "127.0.0.1:<port>" of AServer.
std::string Authority(const LoopbackServer& AServer) {
    return AServer.Host() + ":" + std::to_string(AServer.Port());
}

/// AText with each "@OTHER@" replaced by AAuthority.
std::string WithAuthority(std::string AText, const std::string& AAuthority) {
    for (std::size_t at; (at = AText.find("@OTHER@")) != std::string::npos;)
        AText.replace(at, 7, AAuthority);
    return AText;
}

/// Answers a first request with ARedirect and, unless AFollowUp is empty, a second one on the
/// same connection with AFollowUp.
std::vector<TServerStep> RedirectThen(const std::string& ARedirect, const std::string& AFollowUp) {
    std::vector<TServerStep> script{step::Accept(), TakeRequest(), step::Send(ARedirect)};
    if (!AFollowUp.empty()) {
        script.push_back(TakeRequest());
        script.push_back(step::Send(AFollowUp));
    }
    return script;
}

class Redirect : public test::http::ScriptedHttpTest {
protected:
    Redirect() { Http.SetHandleRedirects(true); }
};

TEST_F(Redirect, ALocationIsResolvedAgainstTheUrlThatAnswered) {
    const struct {
        const char* Location;  // @OTHER@: the other server's host and port
        const char* Expected;  // the next request line, without " HTTP/1.1"
    } cases[] = {
        {"http://@OTHER@/abs/x?y=1", "GET /abs/x?y=1"},
        {"HTTP://@OTHER@/abs", "GET /abs"},
        {"http://@OTHER@/g#top", "GET /g"},
        {"//@OTHER@/net/x?n=2", "GET /net/x?n=2"},
        {"/root/file", "GET /root/file"},
        {"next", "GET /dir/sub/next"},
        {"../up/x", "GET /dir/up/x"},
        {"./same/", "GET /dir/sub/same/"},
        {"../../../../top", "GET /top"},
        {"/a/./b/../c", "GET /a/c"},
        {"..", "GET /dir/"},
        {"?q=1", "GET /dir/sub/page?q=1"},
        {"other#part", "GET /dir/sub/other"},
        {"/f?x=1#y", "GET /f?x=1"},
        {"/moved here?a b", "GET /moved%20here?a%20b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Location);
        LoopbackServer other(Serve({Answer("200 OK", "there")}));
        const std::string location = WithAuthority(c.Location, Authority(other));
        const bool toOther = location != c.Location;
        LoopbackServer origin(RedirectThen(Answer("302 Found", "", {"Location: " + location}),
                                           toOther ? "" : Answer("200 OK", "here")));
        EXPECT_EQ(Http.GetText(UrlOf(origin, "/dir/sub/page?old=1#start")),
                  toOther ? "there" : "here");
        EXPECT_EQ(RequestLine(origin.Received().at(0)), "GET /dir/sub/page?old=1 HTTP/1.1");
        const LoopbackServer& target = toOther ? other : origin;
        const std::vector<std::string> received = target.Received();
        ASSERT_EQ(received.size(), toOther ? 1u : 2u);
        EXPECT_EQ(RequestLine(received.back()), std::string(c.Expected) + " HTTP/1.1");
        EXPECT_EQ(HeaderValue(received.back(), "Host"), Authority(target));
    }
}

TEST_F(Redirect, ANetworkPathKeepsTheSchemeOfTheUrlThatAnswered) {
    // A TLS-capable handler in clear text stands in for TLS: what counts is that it stays on.
    LoopbackServer other(Serve({Answer("200 OK", "there")}));
    LoopbackServer origin(
        Serve({Answer("302 Found", "", {"Location: //" + Authority(other) + "/n"})}));
    test::TlsStandIn tls;
    Http.SetIOHandler(&tls);
    EXPECT_EQ(Http.GetText(UrlOf(origin, "/s", "https")), "there");
    EXPECT_EQ(RequestLine(other.Received().at(0)), "GET /n HTTP/1.1");
    EXPECT_FALSE(tls.ClearText());
}

TEST_F(Redirect, ToASchemeOtherThanHttpOrHttpsFailsNamingIt) {
    const struct {
        const char* Location;
        const char* Scheme;
    } cases[] = {
        {"file:///etc/passwd", "file"},    {"ftp://@OTHER@/pub/x", "ftp"},
        {"data:text/plain,hello", "data"}, {"javascript:alert(1)", "javascript"},
        {"gopher://@OTHER@/", "gopher"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Location);
        // A request sent for the refused Location, to either server, would wait for an answer
        // until the read time-out.
        LoopbackServer other({step::Accept()});
        const std::string location = WithAuthority(c.Location, Authority(other));
        LoopbackServer origin(RedirectThen(Answer("302 Found", "", {"Location: " + location}), ""));
        TStringStream sink;
        try {
            Http.GetIntoStream(UrlOf(origin, "/start"), &sink);
            ADD_FAILURE() << "followed to " << location;
        } catch (const EKoUnknownProtocol& e) {
            EXPECT_EQ(e.Message(), FormatText(RSHTTPSchemeNotSupported, c.Scheme));
        }
        EXPECT_EQ(origin.Received().size(), 1u);
        EXPECT_EQ(sink.DataString(), "");
    }
}

// The server chooses the Location: an authority that names no server fails the cycle before the
// client looks anything up or connects. Left alone, a port past 65535 wraps around to another
// one, an empty host keeps the one that answered, and junk in a host goes to the resolver.
TEST_F(Redirect, ToAnAuthorityThatNamesNoServerFailsBeforeAnyLookupOrConnect) {
    const struct {
        const char* Location;  // @PORT@: the other server's port; @WRAPPED@: that port + 65536
        const char* Shown;     // what the message names, with the same markers
        const char* Message;
    } cases[] = {
        {"http://127.0.0.1:@WRAPPED@/", "@WRAPPED@", RSURIInvalidPort},
        {"//127.0.0.1:@WRAPPED@/net", "@WRAPPED@", RSURIInvalidPort},
        {"http://127.0.0.1:@PORT@junk/", "@PORT@junk", RSURIInvalidPort},
        {"http://:@PORT@/", "", RSURIHostMissing},
        {"http:///x", "", RSURIHostMissing},
        {"http://localhost%0d%0aX-Injected:@PORT@/", "localhost%0d%0aX-Injected", RSURIInvalidHost},
        {"http://127.0.0.1%2e:@PORT@/", "127.0.0.1%2e", RSURIInvalidHost},
        {"http://u@127.0.0.1@x:@PORT@/", "127.0.0.1@x", RSURIInvalidHost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Location);
        LoopbackServer other(Serve({Answer("200 OK", "should not be reached")}));
        const auto marked = [&other](std::string AText) {
            const std::string port = std::to_string(other.Port());
            const std::string wrapped = std::to_string(other.Port() + 65536);
            for (std::size_t at; (at = AText.find("@WRAPPED@")) != std::string::npos;)
                AText.replace(at, 9, wrapped);
            for (std::size_t at; (at = AText.find("@PORT@")) != std::string::npos;)
                AText.replace(at, 6, port);
            return AText;
        };
        LoopbackServer origin(
            RedirectThen(Answer("302 Found", "", {"Location: " + marked(c.Location)}), ""));
        std::vector<TKoStatus> statuses;
        Http.SetOnStatus([&](TComponent*, TKoStatus AStatus, const std::string&) {
            if (AStatus == hsResolving || AStatus == hsConnecting) statuses.push_back(AStatus);
        });
        TStringStream sink;
        try {
            Http.GetIntoStream(UrlOf(origin, "/start"), &sink);
            ADD_FAILURE() << "followed";
        } catch (const EKoInvalidURLAuthority& e) {
            const std::string shown = marked(c.Shown);
            EXPECT_EQ(e.Message(), shown.empty() ? c.Message : FormatText(c.Message, shown));
        } catch (const EKoException& e) {
            ADD_FAILURE() << e.ClassName() << ": " << e.Message();
        }
        // The one connect is the first request's, to the origin.
        EXPECT_EQ(statuses, std::vector<TKoStatus>{hsConnecting});
        EXPECT_EQ(origin.Received().size(), 1u);
        EXPECT_EQ(sink.DataString(), "");
    }
}

TEST_F(Redirect, A3xxWithoutLocationIsTheFinalAnswer) {
    for (const char* status : {"300 Multiple Choices", "301 Moved Permanently", "307 Temporary"}) {
        SCOPED_TRACE(status);
        LoopbackServer server(Serve({Answer(status, "choose one")}));
        int notified = 0;
        Http.SetOnRedirect(
            [&](TComponent*, std::string&, std::int32_t&, bool&, std::string&) { ++notified; });
        Http.SetHandleRedirects(true);
        EXPECT_EQ(Http.GetText(UrlOf(server, "/list")), "choose one");
        EXPECT_EQ(Http.Response()->StatusCode(), std::stoi(status));
        EXPECT_EQ(notified, 0);
        EXPECT_EQ(Http.RedirectsFollowed(), 0);
        EXPECT_EQ(server.Received().size(), 1u);
    }
}

TEST_F(Redirect, ATurnIntoGetDropsTheBodyAndTheLinesThatDescribeIt) {
    const struct {
        const char* Status;
        bool TurnsIntoGet;
    } cases[] = {{"302 Found", true}, {"303 See Other", true}, {"307 Temporary Redirect", false}};
    const char* const bodyLines[] = {"Content-Type", "Content-Length", "Content-Language",
                                     "Content-MD5", "Digest"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Status);
        // A body sent with the redirected request would run into the head of the one after it.
        std::vector<TServerStep> script{step::Accept(), TakeRequest(), step::Receive(4),
                                        step::Send(Answer(c.Status, "", {"Location: /to"})),
                                        TakeRequest()};
        if (!c.TurnsIntoGet) script.push_back(step::Receive(4));
        for (const TServerStep& more : {step::Send(Answer("200 OK", "done")), TakeRequest(),
                                        step::Receive(4), step::Send(Answer("200 OK", "again"))})
            script.push_back(more);
        LoopbackServer server(script);
        TKoHTTP http(nullptr);
        http.SetReadTimeout(5000);
        http.SetHandleRedirects(true);
        http.Request()->SetContentType("application/json");
        http.Request()->SetContentLanguage("en");
        http.Request()->CustomHeaders()->SetHeader("Content-MD5", "Q2hlY2sgSW50ZWdyaXR5IQ==");
        http.Request()->CustomHeaders()->SetHeader("Digest", "sha-256=abc");
        http.Request()->CustomHeaders()->SetHeader("X-Kept", "1");
        for (const char* expected : {"done", "again"}) {
            TStringStream source("data");
            TStringStream sink;
            http.PerformRequest("POST", UrlOf(server, "/from"), &source, &sink, {});
            EXPECT_EQ(sink.DataString(), expected);
        }
        ASSERT_EQ(server.Failure(), "");
        const std::vector<std::string> received = server.Received();
        const std::string& redirected = received.at(2);
        EXPECT_EQ(RequestLine(redirected),
                  std::string(c.TurnsIntoGet ? "GET" : "POST") + " /to HTTP/1.1");
        EXPECT_EQ(HeaderValue(redirected, "X-Kept"), "1");
        // The next request of the client is a POST with its body again, lines and all.
        const std::string& next = received.at(c.TurnsIntoGet ? 3 : 4);
        EXPECT_EQ(RequestLine(next), "POST /from HTTP/1.1");
        for (const char* name : bodyLines) {
            EXPECT_EQ(HeaderValue(redirected, name) == "(none)", c.TurnsIntoGet) << name;
            EXPECT_NE(HeaderValue(next, name), "(none)") << name;
        }
        EXPECT_EQ(http.Request()->ContentType(), "application/json");
    }
}

TEST_F(Redirect, ARequestTargetNeverCarriesARawSpaceOrControlCharacter) {
    const struct {
        std::string Path;      // of the caller's URL
        std::string Expected;  // the request target; empty: refused before anything is sent
    } cases[] = {
        {"/a b/c d", "/a%20b/c%20d"},
        {"/x?q=a b&r=1", "/x?q=a%20b&r=1"},
        {"/tab\there\x01\x1f", "/tab%09here%01%1F"},
        {"/del\x7f", "/del%7F"},
        {"/caf\xC3\xA9", "/caf%C3%A9"},
        {"/q?<a>|{b}^`\"", "/q?%3Ca%3E%7C%7Bb%7D%5E%60%22"},
        {"/already%20encoded?x=%41", "/already%20encoded?x=%41"},
        {"/a\r\nX-Injected: 1", ""},
        {"/nul" + std::string(1, '\0') + "x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        const bool refused = c.Expected.empty();
        LoopbackServer server(refused ? std::vector<TServerStep>{}
                                      : Serve({Answer("200 OK", "ok")}));
        try {
            EXPECT_EQ(Http.GetText(UrlOf(server, c.Path)), "ok");
            EXPECT_FALSE(refused);
            EXPECT_EQ(RequestLine(server.Received().at(0)), "GET " + c.Expected + " HTTP/1.1");
        } catch (const EKoHTTPProtocolException&) {
            ADD_FAILURE() << "refused by the server";
        } catch (const EKoException& e) {
            EXPECT_TRUE(refused) << e.Message();
            EXPECT_EQ(e.Message(), FormatText(RSHTTPRequestControlCharacter, "target"));
            EXPECT_FALSE(Http.IsConnected());
        }
    }
}

}  // namespace
}  // namespace ko
