// The worker's side of an exchange: the status code and version of a status line, its verdict
// on a head, the request head as it goes on the wire, the response head as a hostile server may
// send it, and requests that would smuggle lines past the head.
#include "ko/http/KoHTTPProtocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/http/KoHTTP.h"
#include "ko/net/KoIOHandler.h"
#include "ko/platform/Streams.h"
#include "support/ScriptedHttp.h"

namespace ko {
namespace {

namespace step = test::step;
using test::LoopbackServer;
using test::http::Answer;
using test::http::HeaderValue;
using test::http::Serve;
using test::http::TakeRequest;
using test::http::UrlOf;

constexpr char kDefaultAgent[] = "Mozilla/3.0 (compatible; Kovelt Library)";

// --- The verdict on a response head. ---

TEST(ResponseVerdict, FollowsFromTheStatusCodeAndLocationAlone) {
    const struct {
        const char* StatusLine;
        const char* Location;
        TKoVerdictKind Kind;
        bool BecomesGet;
    } cases[] = {
        {"HTTP/1.1 200 OK", "", vkReadBody, false},
        {"HTTP/1.1 204 No Content", "", vkReadBody, false},
        {"HTTP/1.1 201 Created", "/made", vkRedirect, false},
        {"HTTP/1.1 301 Moved Permanently", "/b", vkRedirect, false},
        {"HTTP/1.1 302 Found", "/b", vkRedirect, true},
        {"HTTP/1.1 303 See Other", "/b", vkRedirect, true},
        {"HTTP/1.1 307 Temporary Redirect", "/b", vkRedirect, false},
        {"HTTP/1.1 300 Multiple Choices", "", vkReadBody, false},
        {"HTTP/1.1 301 Moved Permanently", "", vkReadBody, false},
        {"HTTP/1.1 304 Not Modified", "", vkRefuse, false},
        {"HTTP/1.1 401 Unauthorized", "", vkChallenge, false},
        {"HTTP/1.1 407 Proxy Authentication Required", "", vkProxyChallenge, false},
        {"HTTP/1.1 404 Not Found", "", vkRefuse, false},
        {"garbage", "", vkRefuse, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.StatusLine);
        TKoHTTPProtocol worker;
        worker.Request()->SetRequestMethod("POST");
        worker.Response()->SetStatusLine(c.StatusLine);
        worker.Response()->SetLocation(c.Location);
        const TKoResponseVerdict verdict = worker.DecideNextStep();
        EXPECT_EQ(verdict.Kind, c.Kind);
        EXPECT_EQ(verdict.Location, c.Location);
        EXPECT_EQ(verdict.Method, c.Kind == vkRedirect ? "POST" : "");
        EXPECT_EQ(verdict.MethodBecomesGet, c.BecomesGet);
    }
}

// --- The request head on the wire. ---

struct TWireCase {
    const char* Name;
    std::function<void(TKoHTTP&)> Setup;
    const char* Method;
    std::string Body;
    // The head after the request line; %H stands for the Host value.
    std::string Lines;
};

class RequestHeadOnTheWire : public test::http::ScriptedHttpTest {};

TEST_F(RequestHeadOnTheWire, IsExactlyTheComposedLines) {
    const std::string agent = std::string("User-Agent: ") + kDefaultAgent + "\r\n";
    const std::string accept = "Accept: text/html, */*\r\nAccept-Encoding: identity\r\n";
    const TWireCase cases[] = {
        {"plain GET", [](TKoHTTP&) {}, "GET", "", "Host: %H\r\n" + accept + agent},
        {"HTTP/1.0 asks to keep the connection", [](TKoHTTP& h) { h.SetProtocolVersion(pv1_0); },
         "GET", "", "Connection: keep-alive\r\nHost: %H\r\n" + accept + agent},
        {"POST announces its body", [](TKoHTTP&) {}, "POST", "abcd",
         "Content-Length: 4\r\nHost: %H\r\n" + accept + agent},
        {"custom lines after the entity lines, before the request lines",
         [](TKoHTTP& h) {
             h.Request()->SetPragma("no-cache");
             h.Request()->CustomHeaders()->Add("X-Trace: 7");
             h.Request()->SetReferer("http://from.example/");
         },
         "GET", "",
         "Pragma: no-cache\r\nX-Trace: 7\r\nHost: %H\r\n" + accept +
             "Referer: http://from.example/\r\n" + agent},
        {"Basic credentials",
         [](TKoHTTP& h) {
             h.Request()->SetUsername("Aladdin");
             h.Request()->SetPassword("open sesame");
             h.Request()->SetBasicAuthentication(true);
         },
         "GET", "",
         "Host: %H\r\n" + accept + agent + "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"},
    };
    for (const TWireCase& c : cases) {
        SCOPED_TRACE(c.Name);
        LoopbackServer server({step::Accept(), TakeRequest(), step::Receive(c.Body.size()),
                               step::Send(Answer("200 OK"))});
        TKoHTTP http(nullptr);
        http.SetReadTimeout(5000);
        c.Setup(http);
        TStringStream source(c.Body);
        TStringStream sink;
        http.PerformRequest(c.Method, UrlOf(server, "/a/b.html?q=1"),
                            c.Body.empty() ? nullptr : &source, &sink, {});
        std::string expected = std::string(c.Method) + " /a/b.html?q=1 HTTP/" +
                               (http.ProtocolVersion() == pv1_0 ? "1.0" : "1.1") + "\r\n" +
                               c.Lines + "\r\n";
        const std::string host = server.Host() + ":" + std::to_string(server.Port());
        expected.replace(expected.find("%H"), 2, host);
        ASSERT_EQ(server.Failure(), "");
        ASSERT_EQ(server.Received().size(), 2u);
        EXPECT_EQ(server.Received()[0], expected);
        EXPECT_EQ(server.Received()[1], c.Body);
    }
}

// --- Requests that would put their own lines into the head. ---

struct TSmugglingCase {
    const char* Name;
    std::function<void(TKoHTTP&, std::string& AMethod, std::string& AUrl)> Spoil;
    const char* Part;
};

class RequestSmuggling : public test::http::ScriptedHttpTest {};

TEST_F(RequestSmuggling, IsRefusedBeforeAnythingIsSentAndTheConnectionStaysUsable) {
    using namespace std::string_literals;
    const TSmugglingCase cases[] = {
        {"method", [](TKoHTTP&, std::string& m, std::string&) { m = "GET / HTTP/1.1\r\nX:"; },
         "method"},
        {"target", [](TKoHTTP&, std::string&, std::string& u) { u += "x\r\nX-Injected: 1"; },
         "target"},
        {"NUL in the target", [](TKoHTTP&, std::string&, std::string& u) { u += "x\0y"s; },
         "target"},
        {"user agent",
         [](TKoHTTP& h, std::string&, std::string&) { h.Request()->SetUserAgent("a\r\nX: 1"); },
         "header \"User-Agent\""},
        {"referer",
         [](TKoHTTP& h, std::string&, std::string&) { h.Request()->SetReferer("http://r/\n"); },
         "header \"Referer\""},
        {"content type",
         [](TKoHTTP& h, std::string&, std::string&) { h.Request()->SetContentType("a\0b"s); },
         "header \"Content-Type\""},
        {"custom line",
         [](TKoHTTP& h, std::string&, std::string&) {
             h.Request()->CustomHeaders()->Add("X-A: b\r\nX-B: c");
         },
         "header \"X-A\""},
        {"custom value with NUL",
         [](TKoHTTP& h, std::string&, std::string&) {
             h.Request()->CustomHeaders()->Add("X-A: b\0c"s);
         },
         "header \"X-A\""},
    };
    for (const TSmugglingCase& c : cases) {
        SCOPED_TRACE(c.Name);
        LoopbackServer server(Serve({Answer("200 OK", "one"), Answer("200 OK", "two")}));
        TKoHTTP http(nullptr);
        http.SetReadTimeout(5000);
        ASSERT_EQ(http.GetText(UrlOf(server, "/")), "one");

        std::string method = "GET";
        std::string url = UrlOf(server, "/");
        c.Spoil(http, method, url);
        TStringStream sink;
        try {
            http.PerformRequest(method, url, nullptr, &sink, {});
            ADD_FAILURE() << "not refused";
        } catch (const EKoException& e) {
            EXPECT_EQ(e.Message(), FormatText(RSHTTPRequestControlCharacter, c.Part));
        }
        EXPECT_TRUE(http.IsConnected());

        // Undo the spoiled fields; the next request goes over the same connection.
        http.Request()->CustomHeaders()->Clear();
        http.Request()->SetUserAgent(kDefaultAgent);
        http.Request()->SetReferer("");
        http.Request()->SetContentType("");
        EXPECT_EQ(http.GetText(UrlOf(server, "/next")), "two");
        ASSERT_EQ(server.Received().size(), 2u);
        EXPECT_EQ(test::http::RequestLine(server.Received()[1]), "GET /next HTTP/1.1");
    }
}

// --- Response heads from a hostile server. ---

class HostileHead : public test::http::ScriptedHttpTest {};

TEST_F(HostileHead, MalformedStatusLinesAreRefusedWithCodeMinusOne) {
    for (const char* line :
         {"", "HTTP/1.1", "garbage \x01\x02", "HTTP/1.1 OK", "HTTP/1.1 2OO OK"}) {
        SCOPED_TRACE(line);
        LoopbackServer server({step::Accept(), TakeRequest(),
                               step::Send(std::string(line) + "\r\nX: y\r\n\r\nrest"),
                               step::ShutdownWrite()});
        try {
            Http.GetText(UrlOf(server));
            ADD_FAILURE() << "accepted";
        } catch (const EKoHTTPProtocolException& e) {
            EXPECT_EQ(e.ReplyCode(), -1);
            EXPECT_EQ(e.Message(), line);
            EXPECT_EQ(e.ResponseBody(), "rest");
        }
        EXPECT_FALSE(Http.IsConnected());
    }
}

TEST_F(HostileHead, MoreLinesThanTheLimitFailAndDropTheConnection) {
    const struct {
        int Lines;
        bool Accepted;
    } cases[] = {{255, true}, {256, false}, {300, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Lines);
        std::vector<std::string> lines;
        for (int i = 1; i < c.Lines; ++i) lines.push_back("X-Line-" + std::to_string(i) + ": v");
        LoopbackServer server(Serve({Answer("200 OK", "body", lines)}));
        TKoHTTP http(nullptr);
        http.SetReadTimeout(5000);
        if (c.Accepted) {
            EXPECT_EQ(http.GetText(UrlOf(server)), "body");
            EXPECT_EQ(http.Response()->WireHeaders()->Count(), c.Lines);
            EXPECT_TRUE(http.IsConnected());
        } else {
            try {
                http.GetText(UrlOf(server));
                ADD_FAILURE() << "accepted";
            } catch (const EKoException& e) {
                EXPECT_EQ(e.Message(), FormatText(RSHTTPHeadTooLong, 255));
            }
            EXPECT_FALSE(http.IsConnected());
        }
    }
}

TEST_F(HostileHead, ALineBeyondTheMaximumLengthFailsAndDropsTheConnection) {
    const std::string longValue(static_cast<std::size_t>(16 * 1024 + 10), 'v');
    LoopbackServer server(Serve({Answer("200 OK", "body", {"X-Long: " + longValue})}));
    EXPECT_THROW(Http.GetText(UrlOf(server)), EKoReadLnMaxLineLengthExceeded);
    ASSERT_NE(Http.IOHandler(), nullptr);
    EXPECT_LT(Http.IOHandler()->MaxLineLength(), static_cast<int>(longValue.size()));
    EXPECT_FALSE(Http.IsConnected());
}

TEST_F(HostileHead, FoldedLinesAreJoined) {
    LoopbackServer server({step::Accept(), TakeRequest(),
                           step::Send("HTTP/1.1 200 OK\r\nX-Folded: a\r\n\tb\r\n  c\r\n"
                                      "Content-Length:\r\n 5\r\n\r\n12345")});
    EXPECT_EQ(Http.GetText(UrlOf(server)), "12345");
    EXPECT_EQ(Http.Response()->WireHeaders()->ValueOf("X-Folded"), "a b c");
    EXPECT_EQ(Http.Response()->ContentLength(), 5);
}

TEST_F(HostileHead, ASilentServerEndsInAReadTimeoutAndTheConnectionIsDropped) {
    const char* sent[] = {"", "HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n"};
    for (const char* bytes : sent) {
        SCOPED_TRACE(bytes);
        LoopbackServer server({step::Accept(), TakeRequest(), step::Send(bytes), step::HoldOpen()});
        TKoHTTP http(nullptr);
        http.SetReadTimeout(150);
        EXPECT_THROW(http.GetText(UrlOf(server)), EKoReadTimeout);
        EXPECT_FALSE(http.IsConnected());
    }
}

}  // namespace
}  // namespace ko
