// The request cycle against scripted servers: where a URL sends a request, which answers are
// refused, redirects, interim answers, keeping and dropping the connection, proxies and tunnels.
#include "ko/http/KoHTTP.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/http/KoAuthentication.h"
#include "ko/http/KoCookieManager.h"
#include "ko/http/KoURI.h"
#include "ko/http/KoZLibCompressor.h"
#include "ko/net/KoIOHandlerStack.h"
#include "ko/net/KoIntercept.h"
#include "ko/platform/Streams.h"
#include "ko/tls/KoSSL.h"
#include "support/ScriptedHttp.h"
#include "support/TlsStandIn.h"

namespace ko {
namespace {

namespace step = test::step;
using test::LoopbackServer;
using test::http::Answer;
using test::http::HeaderValue;
using test::http::RequestLine;
using test::http::Serve;
using test::http::TakeRequest;
using test::http::UrlOf;

using TRecordingTlsHandler = test::TlsStandIn;

// Base of the tests that talk to a scripted server. The inherited Http client keeps its connection
// and its last URL from one call to the next, and several tests depend on that; tables that vary
// the client's settings build a local client per row instead.
class HttpCycle : public test::http::ScriptedHttpTest {
protected:
    /// The code of the EKoHTTPProtocolException that AAction raises; 0 when it raises none.
    template <class F>
    static std::int32_t RefusedCode(F AAction) {
        // Exceptions of other types pass through and fail the test, so a result of 0 means that
        // the action ran to its end.
        try {
            AAction();
        } catch (const EKoHTTPProtocolException& e) {
            return e.ReplyCode();
        }
        return 0;
    }
};

TEST_F(HttpCycle, AUrlGivesTargetHostAndPort) {
    LoopbackServer server(Serve({Answer("200 OK", "one")}));
    EXPECT_EQ(Http.GetText(UrlOf(server, "/a/b.html")), "one");
    const std::string head = server.Received().at(0);
    EXPECT_EQ(RequestLine(head), "GET /a/b.html HTTP/1.1");
    EXPECT_EQ(HeaderValue(head, "Host"), "127.0.0.1:" + std::to_string(server.Port()));
    // Without a compressor the client can decode nothing, and says so.
    EXPECT_EQ(HeaderValue(head, "Accept-Encoding"), "identity");
    // Keeping the connection is the default of HTTP/1.1, so it is not asked for.
    EXPECT_EQ(HeaderValue(head, "Connection"), "(none)");
    EXPECT_EQ(Http.Host(), "127.0.0.1");
    EXPECT_EQ(Http.Port(), server.Port());
}

TEST_F(HttpCycle, ARelativeUrlResolvesAgainstTheLastOneOnTheSameConnection) {
    // The server accepts once: a second connection would never be answered.
    LoopbackServer server(Serve({Answer("200 OK", "one"), Answer("200 OK", "two")}));
    EXPECT_EQ(Http.GetText(UrlOf(server, "/a/b.html")), "one");
    // The name replaces the last segment of /a/b.html and brings its own query, which gives
    // /a/c.html?x=1.
    EXPECT_EQ(Http.GetText("c.html?x=1"), "two");
    EXPECT_EQ(RequestLine(server.Received().at(1)), "GET /a/c.html?x=1 HTTP/1.1");
}

TEST_F(HttpCycle, AKeptConnectionTheServerClosedWhileIdleIsRetriedOnceOnAFreshOne) {
    // The server takes the second request and ends the connection without a byte of answer:
    // its close crossed the request, as an idle time-out does. A server whose close came
    // first has its system answer the request with a reset instead.
    for (const test::TServerStep& end : {step::Close(), step::Reset()}) {
        SCOPED_TRACE(end.Kind == test::TStepKind::Close ? "closed" : "reset");
        LoopbackServer server({step::Accept(), TakeRequest(), step::Send(Answer("200 OK", "one")),
                               TakeRequest(), end, step::Accept(), TakeRequest(),
                               step::Send(Answer("200 OK", "two"))});
        TKoHTTP http(nullptr);
        EXPECT_EQ(http.GetText(UrlOf(server, "/1")), "one");
        EXPECT_EQ(http.GetText(UrlOf(server, "/2")), "two");
        ASSERT_EQ(server.Received().size(), 3u) << server.Failure();
        EXPECT_EQ(RequestLine(server.Received()[2]), "GET /2 HTTP/1.1");
    }

    // A request with a body is not sent twice.
    LoopbackServer once({step::Accept(), TakeRequest(), step::Send(Answer("200 OK", "one")),
                         TakeRequest(), step::Close()});
    TMemoryStream body;
    body.WriteBuffer("data", 4);
    TMemoryStream sink;
    EXPECT_EQ(Http.GetText(UrlOf(once, "/1")), "one");
    EXPECT_THROW(Http.PerformRequest("POST", UrlOf(once, "/2"), &body, &sink, {}),
                 EKoConnClosedGracefully);
}

TEST_F(HttpCycle, ARelativeUrlOnANewClientIsAnUnknownProtocol) {
    try {
        // No earlier URL exists to supply a scheme and host. The failure line after the call is
        // reached only if nothing was raised.
        Http.GetText("c.html");
        ADD_FAILURE() << "no failure";
    } catch (const EKoUnknownProtocol& e) {
        EXPECT_EQ(e.Message(), RSUnknownProtocol);
    }
}

TEST_F(HttpCycle, HttpsWithoutATlsHandlerFailsBeforeConnecting) {
    // Nothing listens on this port, so an attempt to connect would raise a different exception
    // from the one caught below. That is what shows the handler is checked first.
    const std::string url = "https://127.0.0.1:" + std::to_string(test::RefusingPort()) + "/";
    TKoIOHandlerStack plain(nullptr);
    // The casts give both entries one type; a braced list of nullptr and &plain would not compile
    // in this loop.
    for (TKoIOHandler* handler :
         {static_cast<TKoIOHandler*>(nullptr), static_cast<TKoIOHandler*>(&plain)}) {
        SCOPED_TRACE(handler == nullptr ? "no handler" : "plain handler");
        TKoHTTP http(nullptr);
        http.SetIOHandler(handler);
        try {
            http.GetText(url);
            ADD_FAILURE() << "no failure";
        } catch (const EKoIOHandlerPropInvalid& e) {
            EXPECT_EQ(e.Message(), RSIOHandlerPropInvalid);
        }
    }
}

// Checked before anything is looked up or connected to, directly or through a proxy (which would
// look up the name itself): a port past 65535 would wrap around to another port, here one a
// server listens on, and a host with junk in it would go to a resolver as it was written.
TEST_F(HttpCycle, AUrlWhoseHostOrPortNamesNoServerFailsBeforeAnyLookupOrConnect) {
    LoopbackServer server(Serve({Answer("200 OK", "should not be reached")}));
    LoopbackServer proxy({step::Accept()});
    const std::string wrapped = std::to_string(server.Port() + 65536);
    const std::string injected = "localhost%0d%0aX-Injected";
    const struct {
        std::string Url;
        bool ThroughProxy;
        std::string Message;
    } cases[] = {
        {"http://127.0.0.1:" + wrapped + "/", false, FormatText(RSURIInvalidPort, wrapped)},
        {"https://127.0.0.1:" + wrapped + "/", false, FormatText(RSURIInvalidPort, wrapped)},
        {"http://" + injected + ":80/", false, FormatText(RSURIInvalidHost, injected)},
        {"https://[::1]junk:" + std::to_string(server.Port()) + "/", false,
         FormatText(RSURIInvalidHost, "[::1]junk")},
        {"http://" + injected + ":80/", true, FormatText(RSURIInvalidHost, injected)},
        {"https://127.0.0.1:" + wrapped + "/", true, FormatText(RSURIInvalidPort, wrapped)},
        {"http://:" + std::to_string(server.Port()) + "/", false, RSURIHostMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url + (c.ThroughProxy ? " through the proxy" : ""));
        TRecordingTlsHandler tls;
        TKoHTTP http(nullptr);
        http.SetIOHandler(&tls);
        http.SetReadTimeout(1000);
        if (c.ThroughProxy) {
            http.ProxyParams()->SetProxyServer(proxy.Host());
            http.ProxyParams()->SetProxyPort(proxy.Port());
        }
        // The handler looks names up and connects, and tells its own handler of each.
        std::vector<TKoStatus> statuses;
        tls.SetOnStatus([&](TComponent*, TKoStatus AStatus, const std::string&) {
            statuses.push_back(AStatus);
        });
        try {
            http.GetText(c.Url);
            ADD_FAILURE() << "fetched";
        } catch (const EKoInvalidURLAuthority& e) {
            EXPECT_EQ(e.Message(), c.Message);
        } catch (const EKoException& e) {
            ADD_FAILURE() << e.ClassName() << ": " << e.Message();
        }
        EXPECT_EQ(statuses, std::vector<TKoStatus>{}) << "looked up or connected";
    }
}

TEST_F(HttpCycle, HttpsGoesThroughTheTlsHandlerWithPort443InHost) {
    LoopbackServer server(Serve({Answer("200 OK", "secret")}));
    TRecordingTlsHandler tls;
    Http.SetIOHandler(&tls);
    EXPECT_EQ(Http.GetText(UrlOf(server, "/x", "https")), "secret");
    // One entry, false: a direct connection does not start in clear text, unlike the tunnel
    // further down, which logs true and then false.
    EXPECT_EQ(tls.ClearTextLog, std::vector<bool>{false});
    EXPECT_EQ(tls.TargetUri(), UrlOf(server, "/x", "https"));
    EXPECT_EQ(HeaderValue(server.Received().at(0), "Host"),
              "127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_EQ(Http.Request()->ConnectionKind(), ckDirectTls);
}

/// A client whose request set-up can be run without a server.
struct TSetUpProbe : TKoHTTP {
    TSetUpProbe() : TKoHTTP(nullptr) {}
    using TKoHTTP::SetUpRequest;
};

TEST(HttpRequestSetUp, HostNamesThePortUnlessItIsTheHttpDefault) {
    TSetUpProbe http;
    // Only the plain http row omits its port; https has 443 written out. An IPv6 address keeps its
    // brackets, which separate its own colons from the one before the port.
    const std::pair<const char*, const char*> cases[] = {
        {"https://h.example/x", "h.example:443"},
        {"http://h.example/x", "h.example"},
        {"https://h.example:8888/x", "h.example:8888"},
        {"http://[::1]:81/x", "[::1]:81"},
    };
    for (const auto& [url, host] : cases) {
        // The full URL has to be set again for each row, since SetUpRequest replaces it with the
        // bare target "/x".
        http.Request()->SetRequestUrl(url);
        http.SetUpRequest(http.Request());
        EXPECT_EQ(http.Request()->Host(), host) << url;
        EXPECT_EQ(http.Request()->RequestUrl(), "/x") << url;
    }
}

TEST_F(HttpCycle, AnIPv6HostIsReachedOverIPv6AlsoByARelativeUrl) {
    // Comes before the server is made, because without IPv6 loopback there is no address for it to
    // listen on.
    if (!test::IPv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6 loopback here";
    LoopbackServer server(Serve({Answer("200 OK", "6"), Answer("200 OK", "again")}), Ko_IPv6);
    const std::string url = "http://[::1]:" + std::to_string(server.Port()) + "/d/a";
    EXPECT_EQ(Http.GetText(url), "6");
    EXPECT_EQ(Http.Request()->HostIPVersion(), Ko_IPv6);
    // The relative URL names no host, so the IPv6 address and its IP version must carry over from
    // the first request. "b" against /d/a gives /d/b.
    EXPECT_EQ(Http.GetText("b"), "again");
    EXPECT_EQ(HeaderValue(server.Received().at(0), "Host"),
              "[::1]:" + std::to_string(server.Port()));
    EXPECT_EQ(RequestLine(server.Received().at(1)), "GET /d/b HTTP/1.1");
}

TEST_F(HttpCycle, RefusedAnswersRaiseWithStatusLineAndBody) {
    const struct {
        const char* Status;
        std::vector<std::string> Lines;
        // Status codes the caller is willing to take without an exception.
        std::vector<std::int16_t> Ignored;
        std::int32_t RaisedCode;  // 0: nothing raised
        // What reaches the caller's stream. An ignored 404 raises nothing, yet its body is still
        // kept out: the second row expects code 0 and an empty stream although the server sends
        // "body".
        std::string Delivered;
    } cases[] = {
        {"404 Not Found", {}, {}, 404, ""},
        {"404 Not Found", {}, {404}, 0, ""},
        {"500 Oops", {}, {}, 500, ""},
        {"302 Found", {"Location: /y"}, {}, 302, ""},
        {"201 Created", {"Location: /y"}, {}, 201, ""},  // Location makes it a redirect
        {"304 Not Modified", {}, {}, 304, ""},
        {"304 Not Modified", {}, {304}, 0, ""},
        {"101 Switching Protocols", {}, {}, 101, ""},  // final, not interim
        {"204 No Content", {}, {}, 0, ""},
        {"200 OK", {}, {}, 0, "body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Status << " ignoring " << c.Ignored.size());
        // Only 1xx, 204 and 304 answers carry no body.
        const int status = std::stoi(c.Status);
        // Integer division puts 101 into the 1xx group. The server must send no body with these
        // answers, as the client reads none and the bytes would be left on the connection.
        const bool bodyless = status / 100 == 1 || status == 204 || status == 304;
        const std::string body = bodyless ? "" : "body";
        LoopbackServer server(Serve({Answer(c.Status, body, c.Lines)}));
        // Following redirects is not switched on here, so the 302 and 201 rows raise and /y is not
        // requested.
        TKoHTTP http(nullptr);
        http.SetReadTimeout(5000);
        TStringStream sink;
        try {
            http.GetIntoStream(UrlOf(server), &sink, c.Ignored);
            // Reached only when nothing was raised, so a row that expects a code fails here; a row
            // that expects none fails on the code comparison in the handler.
            EXPECT_EQ(c.RaisedCode, 0);
        } catch (const EKoHTTPProtocolException& e) {
            EXPECT_EQ(e.ReplyCode(), c.RaisedCode);
            EXPECT_EQ(e.Message(), std::string("HTTP/1.1 ") + c.Status);
            // A refused body is not lost: it travels in the exception while the stream stays
            // empty.
            EXPECT_EQ(e.ResponseBody(), body);
        }
        EXPECT_EQ(sink.DataString(), c.Delivered);
    }
}

TEST_F(HttpCycle, ARefusedAnswerLeavesTheConnectionInStep) {
    LoopbackServer server(Serve({Answer("404 Not Found", "missing"), Answer("200 OK", "found")}));
    // The client has to read the body "missing" before it raises. Its 7 bytes would otherwise be
    // taken for the start of the next status line.
    EXPECT_EQ(RefusedCode([&] { Http.GetText(UrlOf(server, "/a")); }), 404);
    EXPECT_TRUE(Http.IsConnected());
    EXPECT_EQ(Http.GetText(UrlOf(server, "/b")), "found");
}

TEST_F(HttpCycle, InterimAnswersAreSkippedWithTheirHeads) {
    LoopbackServer server(
        Serve({"HTTP/1.1 100 Continue\r\n\r\n"
               "HTTP/1.1 102 Processing\r\nX-Step: 1\r\n\r\n"
               "HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n" +
               Answer("200 OK", "final")}));
    // The three interim heads and the final answer arrive as one block, so the client has to stop
    // exactly at the end of each head and go on from there.
    EXPECT_EQ(Http.GetText(UrlOf(server)), "final");
    EXPECT_EQ(Http.Response()->StatusCode(), 200);
    // Only the final answer's Content-Length is left; X-Step and Link were dropped with their
    // heads.
    EXPECT_EQ(Http.Response()->WireHeaders()->Count(), 1);
}

TEST_F(HttpCycle, KeepingTheConnectionFollowsTheVersionsOfRequestAndAnswer) {
    // With 1.1 on both sides the connection is kept unless the answer says close. With 1.0 on
    // either side it is kept only if the answer says keep-alive. Proxy-Connection counts like
    // Connection, and neither letter case nor surrounding blanks matter, as "  Close " shows.
    const struct {
        TKoHTTPProtocolVersion Version;
        const char* AnswerVersion;
        std::vector<std::string> Lines;
        bool Kept;
    } cases[] = {
        {pv1_1, "1.1", {}, true},
        {pv1_1, "1.1", {"Connection: close"}, false},
        {pv1_1, "1.1", {"Proxy-Connection:  Close "}, false},
        {pv1_0, "1.1", {}, false},
        {pv1_0, "1.1", {"Connection: Keep-Alive"}, true},
        {pv1_0, "1.1", {"Proxy-Connection: keep-alive"}, true},
        // An HTTP/1.0 server closes after its answer unless it says keep-alive; a request sent
        // meanwhile on the old connection would find it gone.
        {pv1_1, "1.0", {}, false},
        {pv1_1, "1.0", {"Connection: keep-alive"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.Version == pv1_0 ? "1.0 " : "1.1 ") << c.AnswerVersion
                                        << " " << (c.Lines.empty() ? "" : c.Lines[0]));
        std::string answer = Answer("200 OK", "x", c.Lines);
        // Offset 5, length 3 is the "1.1" in "HTTP/1.1 200 OK".
        answer.replace(5, 3, c.AnswerVersion);
        LoopbackServer server(Serve({answer}));
        TKoHTTP http(nullptr);
        http.SetReadTimeout(5000);
        http.SetProtocolVersion(c.Version);
        EXPECT_EQ(http.GetText(UrlOf(server)), "x");
        EXPECT_EQ(http.Response()->LastKeepConnection(), c.Kept);
        // The line above tests the decision; this one tests that the client acted on it once the
        // body was read.
        EXPECT_EQ(http.IsConnected(), c.Kept);
    }
}

TEST_F(HttpCycle, StoppingAtTheHeadsDropsTheConnection) {
    LoopbackServer server(Serve({Answer("200 OK", "unread body")}));
    int heads = 0;
    Http.SetOnHeadersAvailable([&](TComponent* ASender, TKoHeaderList* AHeaders, bool& VContinue) {
        EXPECT_EQ(ASender, &Http);
        // The length of "unread body". The heads are complete when the callback runs, but no body
        // has been delivered.
        EXPECT_EQ(AHeaders->ValueOf("Content-Length"), "11");
        ++heads;
        // Ends the request after the heads, without an exception. The 11 bytes still to come make
        // the connection useless for a next answer, so it has to be dropped.
        VContinue = false;
    });
    EXPECT_EQ(Http.GetText(UrlOf(server)), "");
    EXPECT_EQ(heads, 1);
    EXPECT_FALSE(Http.Response()->LastKeepConnection());
    EXPECT_FALSE(Http.IsConnected());
}

TEST_F(HttpCycle, TwoHostsOnOneClientDisconnectBetweenThem) {
    // The last step waits for the client to close, so this script completes only if the client
    // lets go of the first connection.
    LoopbackServer first(
        {step::Accept(), TakeRequest(), step::Send(Answer("200 OK", "1")), step::ReceiveToEnd()});
    LoopbackServer second(Serve({Answer("200 OK", "2")}));
    int disconnects = 0;
    Http.SetOnDisconnected([&](TComponent*) { ++disconnects; });
    EXPECT_EQ(Http.GetText(UrlOf(first)), "1");
    // Both servers are on this machine, but the host name and the port differ from those of the
    // open connection, so it cannot be reused.
    EXPECT_EQ(Http.GetText("http://localhost:" + std::to_string(second.Port()) + "/"), "2");
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(first.Failure(), "");  // the first server saw its connection end
    EXPECT_EQ(Http.Host(), "localhost");
}

TEST(HttpRequestSetUp, MethodsAndTargetsOfTheServerAsAWhole) {
    TSetUpProbe http;
    http.Request()->SetRequestMethod("OPTIONS");
    http.Request()->SetRequestUrl("http://h.example/*");
    http.SetUpRequest(http.Request());
    EXPECT_EQ(http.Request()->RequestUrl(), "*");

    http.SetProtocolVersion(pv1_0);
    for (const char* method : {"TRACE", "PUT", "OPTIONS", "DELETE"}) {
        http.Request()->SetRequestMethod(method);
        // Set again in each pass, because set-up may already have rewritten the URL of the pass
        // before.
        http.Request()->SetRequestUrl("http://h.example/x");
        try {
            http.SetUpRequest(http.Request());
            ADD_FAILURE() << method;
        } catch (const EKoException& e) {
            EXPECT_EQ(e.Message(), RSMethodRequiresHTTP11) << method;
        }
    }
    // The version is still 1.0, so this shows that the refusal depends on the method and not on
    // the version alone.
    http.Request()->SetRequestMethod("POST");
    EXPECT_NO_THROW(http.SetUpRequest(http.Request()));
}

TEST_F(HttpCycle, WithoutAResponseStreamABodyLeftUnreadDropsTheConnection) {
    LoopbackServer server({step::Accept(), TakeRequest(), step::Send(Answer("200 OK", "unread")),
                           step::Accept(), TakeRequest(),
                           step::Send(Answer("200 OK", "", {"Content-Length: 4"})), TakeRequest(),
                           step::Send(Answer("200 OK", "read"))});
    // With no stream the 6 bytes of "unread" stay on the connection, and the next answer would
    // begin behind them.
    Http.GetIntoStream(UrlOf(server), nullptr);
    EXPECT_FALSE(Http.IsConnected());
    // A HEAD answer has no body to leave behind.
    Http.PerformRequest("HEAD", UrlOf(server), nullptr, nullptr, {});
    EXPECT_TRUE(Http.IsConnected());
    // The script accepts twice in all, so this request can be answered only on the connection the
    // HEAD request left open.
    EXPECT_EQ(Http.GetText(UrlOf(server)), "read");
}

TEST_F(HttpCycle, CookiesOfAnAnswerGoWithTheNextRequest) {
    LoopbackServer server(
        Serve({Answer("200 OK", "", {"Set-Cookie: session=abc; Path=/"}), Answer("200 OK", "")}));
    Http.GetText(UrlOf(server, "/login"));
    // No manager was set: the client made one itself to hold the cookie of the first answer.
    ASSERT_NE(Http.CookieManager(), nullptr);
    EXPECT_TRUE(Http.ImplicitCookieManager());
    Http.GetText(UrlOf(server, "/page"));
    EXPECT_EQ(HeaderValue(server.Received().at(0), "Cookie"), "(none)");
    // Name and value go back; the Path attribute only decides where the cookie applies.
    EXPECT_EQ(HeaderValue(server.Received().at(1), "Cookie"), "session=abc");

    TKoHTTP noCookies(nullptr);
    noCookies.SetAllowCookies(false);
    LoopbackServer other(Serve({Answer("200 OK", "", {"Set-Cookie: a=1"})}));
    noCookies.GetText(UrlOf(other));
    // With cookies disallowed no manager is made, even though the answer carries a Set-Cookie
    // line.
    EXPECT_EQ(noCookies.CookieManager(), nullptr);
}

// 60 cookies of 3 KB for one host: the 50 newest go back on one "Cookie" line, and neither it
// nor a long custom line is folded onto continuation lines.
TEST_F(HttpCycle, ManyLongCookiesGoOnOneUnfoldedLine) {
    std::vector<std::string> setCookies;
    std::string expected;
    for (int i = 0; i < 60; ++i) {
        std::string cookie = "c";
        // Names run from c0 to c59 and the filler letter changes with i, so a cookie that is lost,
        // repeated or out of order makes the line differ.
        cookie.append(std::to_string(i)).append("=").append(3000, static_cast<char>('a' + i % 26));
        setCookies.push_back("Set-Cookie: " + cookie + "; Path=/");
        // c0 to c9 are the 10 oldest of 60; with 50 kept they are the ones pushed out.
        if (i < 10) continue;
        if (!expected.empty()) expected += "; ";
        expected += cookie;
    }
    LoopbackServer server(Serve({Answer("200 OK", "", setCookies), Answer("200 OK", "")}));
    Http.GetText(UrlOf(server, "/login"));
    std::string custom;
    // 400 items make 3490 characters: 2400 for "item" and the separators, 1090 for the digits.
    for (int i = 0; i < 400; ++i) custom.append("item").append(std::to_string(i)).append(", ");
    Http.Request()->CustomHeaders()->SetHeader("X-List", custom + "end");
    Http.GetText(UrlOf(server, "/page"));
    const std::string head = server.Received().at(1);
    // Compared inside EXPECT_TRUE so that a failure prints the first 200 characters of the head
    // and not two lines of about 150 KB.
    EXPECT_TRUE(HeaderValue(head, "Cookie") == expected) << head.substr(0, 200);
    EXPECT_EQ(HeaderValue(head, "X-List"), custom + "end");
    // A folded header line continues after a line break with a space or a tab.
    for (const char* fold : {"\r\n ", "\r\n\t"}) EXPECT_EQ(head.find(fold), std::string::npos);
}

TEST_F(HttpCycle, AcceptEncodingNamesWhatCanBeDecoded) {
    // "identity" ends each list. A compressor adds its own encodings only when the caller gave
    // nothing or just "identity"; another value, "gzip" or "br", is sent as given, even where no
    // compressor is set.
    const struct {
        bool WithCompressor;
        const char* Given;
        const char* Sent;
    } cases[] = {{false, "", "identity"},
                 {true, "", "deflate, gzip, identity"},
                 {true, "gzip", "gzip, identity"},
                 {false, "br", "br, identity"},
                 {true, "identity", "deflate, gzip, identity"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.WithCompressor << " " << c.Given);
        LoopbackServer server(Serve({Answer("200 OK")}));
        TKoHTTP http(nullptr);
        http.SetReadTimeout(5000);
        // Declared after the client and so destroyed before it: the client must drop its pointer
        // when the compressor goes.
        TKoZLibCompressor compressor(nullptr);
        if (c.WithCompressor) http.SetCompressor(&compressor);
        http.Request()->SetAcceptEncoding(c.Given);
        http.GetText(UrlOf(server));
        EXPECT_EQ(HeaderValue(server.Received().at(0), "Accept-Encoding"), c.Sent);
    }
}

TEST(HttpComponents, ReferencedComponentsAreForgottenWhenFreed) {
    TKoHTTP http(nullptr);
    auto compressor = std::make_unique<TKoZLibCompressor>(nullptr);
    auto manager = std::make_unique<TKoCookieManager>(nullptr);
    http.SetCompressor(compressor.get());
    http.SetCookieManager(manager.get());
    // Both are freed while the client still refers to them; a pointer left behind would dangle at
    // the next request.
    compressor.reset();
    manager.reset();
    EXPECT_EQ(http.Compressor(), nullptr);
    EXPECT_EQ(http.CookieManager(), nullptr);

    // A manager the client made itself is freed when another one is set.
    LoopbackServer server(Serve({Answer("200 OK")}));
    // The manager was forgotten above, so this request makes the client create its own.
    http.GetText(UrlOf(server));
    ASSERT_TRUE(http.ImplicitCookieManager());
    TKoCookieManager* implicit = http.CookieManager();
    int destroyed = 0;
    // The callback is the way to see the destruction, since implicit must not be used once another
    // manager has been set.
    implicit->SetOnDestroy([&](TComponent*, TKoCookies*) { ++destroyed; });
    TKoCookieManager mine(nullptr);
    http.SetCookieManager(&mine);
    EXPECT_EQ(destroyed, 1);
    // The caller's manager is now in use but not owned, which is why the implicit flag is off
    // again.
    EXPECT_EQ(http.CookieManager(), &mine);
    EXPECT_FALSE(http.ImplicitCookieManager());
}

TEST_F(HttpCycle, ASchemeThatHasRunItsStepsIsFreedWithTheConnection) {
    /// A scheme without steps: finished as soon as it exists.
    struct TNoSteps : TKoAuthentication {
        AuthNextStep DecideAuthStep() override { return asSendRequest; }
        std::string AuthorizationText() override { return "None"; }
        bool KeepsConnection() const override { return false; }
    };
    // The close ends the connection right after the answer, and it is with the end of the
    // connection that a finished scheme is released.
    LoopbackServer server(Serve({Answer("200 OK", "", {"Connection: close"})}));
    Http.Request()->SetAuthenticator(std::make_unique<TNoSteps>());
    Http.GetText(UrlOf(server));
    EXPECT_EQ(Http.Request()->Authenticator(), nullptr);

    // Basic has one step, of which none has run: it stays for the next connection.
    LoopbackServer again(Serve({Answer("200 OK", "", {"Connection: close"})}));
    Http.Request()->SetBasicAuthentication(true);
    Http.GetText(UrlOf(again));
    EXPECT_NE(Http.Request()->Authenticator(), nullptr);
}

// --- Redirects. ---

TEST_F(HttpCycle, RedirectsChangeTheMethodOnlyFor302And303) {
    // 301, 307 and 308 repeat the POST with its body. 302 and 303 turn it into a GET, and the body
    // and its Content-Length go.
    const struct {
        const char* Status;
        const char* Method;
        bool BodyKept;
    } cases[] = {{"301 Moved", "POST", true},
                 {"302 Found", "GET", false},
                 {"303 See Other", "GET", false},
                 {"307 Temporary Redirect", "POST", true},
                 {"308 Permanent Redirect", "POST", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Status);
        std::vector<test::TServerStep> script{step::Accept(), TakeRequest(), step::Receive(4),
                                              step::Send(Answer(c.Status, "", {"Location: new"})),
                                              TakeRequest()};
        // Added only where the body is repeated; otherwise the server would wait for 4 bytes that
        // do not come. It also puts the repeated body at index 3 of Received, after head, body and
        // second head.
        if (c.BodyKept) script.push_back(step::Receive(4));
        script.push_back(step::Send(Answer("200 OK", "done")));
        LoopbackServer server(script);
        TKoHTTP http(nullptr);
        http.SetReadTimeout(5000);
        http.SetHandleRedirects(true);
        TStringStream source("data");
        TStringStream sink;
        // "Location: new" is relative and resolves against /dir/old to /dir/new.
        http.PerformRequest("POST", UrlOf(server, "/dir/old"), &source, &sink, {});
        EXPECT_EQ(sink.DataString(), "done");
        // Checked before the indexing below, as a script that broke off may have recorded too few
        // entries.
        ASSERT_EQ(server.Failure(), "");
        const std::string head = server.Received().at(2);
        EXPECT_EQ(RequestLine(head), std::string(c.Method) + " /dir/new HTTP/1.1");
        EXPECT_EQ(HeaderValue(head, "Content-Length"), c.BodyKept ? "4" : "(none)");
        if (c.BodyKept) {
            // The stream was read to its end by the first request, so the client has to go back in
            // it to send the whole body again.
            EXPECT_EQ(server.Received().at(3), "data");
        }
    }
}

TEST_F(HttpCycle, ARedirectBodyCutShortIsIgnoredAndTheConnectionRenewed) {
    LoopbackServer server(
        {step::Accept(), TakeRequest(),
         step::Send(Answer("302 Found", "", {"Location: /b", "Content-Length: 10"}) + "abc"),
         step::Close(), step::Accept(), TakeRequest(), step::Send(Answer("200 OK", "b"))});
    Http.SetHandleRedirects(true);
    // The redirect announces 10 bytes and sends 3 before the close. Nobody wants that body, so the
    // early end raises nothing; the next request just needs a new connection.
    EXPECT_EQ(Http.GetText(UrlOf(server, "/a")), "b");
    EXPECT_EQ(RequestLine(server.Received().at(1)), "GET /b HTTP/1.1");
}

TEST_F(HttpCycle, TheRedirectMaximumEndsTheCycleQuietlyUnlessTheHandlerRefuses) {
    for (bool refuseLast : {false, true}) {
        SCOPED_TRACE(refuseLast ? "handler refuses the last" : "no handler");
        std::vector<std::string> answers;
        // As many redirects as the maximum set below, so the third one reaches the limit and /r3
        // is not requested.
        for (int i = 1; i <= 3; ++i)
            answers.push_back(Answer("302 Found", "hop", {"Location: /r" + std::to_string(i)}));
        LoopbackServer server(Serve(answers));
        TKoHTTP http(nullptr);
        http.SetReadTimeout(5000);
        http.SetHandleRedirects(true);
        http.SetRedirectMaximum(3);
        std::vector<std::int32_t> counts;
        http.SetOnRedirect([&](TComponent*, std::string& dest, std::int32_t& NumRedirect,
                               bool& Handled, std::string&) {
            counts.push_back(NumRedirect);
            NumRedirect = 100;  // a copy: no effect
            // The handler is called for the third redirect too, although it will not be followed.
            // Setting Handled to false there turns the quiet end into an exception with code 302.
            if (refuseLast && counts.size() == 3) Handled = false;
            EXPECT_EQ(dest, "/r" + std::to_string(counts.size()));
        });
        // Starts with text and the position behind it, so the test also shows that dropping a
        // redirect body leaves alone what the stream held before.
        TStringStream sink("kept:");
        sink.SetPosition(5);
        const std::int32_t code = RefusedCode([&] { http.GetIntoStream(UrlOf(server), &sink); });
        EXPECT_EQ(code, refuseLast ? 302 : 0);
        EXPECT_EQ(counts, (std::vector<std::int32_t>{1, 2, 3}));
        // Includes the redirect that reached the maximum: three redirects are counted, but only
        // two of them led to another request.
        EXPECT_EQ(http.RedirectsFollowed(), 3);
        EXPECT_EQ(sink.DataString(), "kept:");  // the redirect bodies were dropped
        EXPECT_EQ(server.Received().size(), 3u);
        if (!refuseLast) {
            // After a quiet end the last redirect remains as the response, and the caller can find
            // there where it pointed.
            EXPECT_EQ(http.Response()->Location(), "/r3");
        }
    }
}

TEST_F(HttpCycle, OnRedirectMayChangeTheDestinationAndMethod) {
    // The second answer announces 2 bytes and sends none, which is right for HEAD. A client that
    // still took the request for a GET would wait for them.
    LoopbackServer server(Serve({Answer("307 Temporary Redirect", "moved", {"Location: /given"}),
                                 Answer("200 OK", "", {"Content-Length: 2"})}));
    Http.SetHandleRedirects(true);
    Http.SetOnRedirect(
        [](TComponent*, std::string& dest, std::int32_t&, bool& Handled, std::string& VMethod) {
            dest = "/chosen";
            // Applies to the request that follows, not to the answer being handled, which still
            // has the body of a GET.
            VMethod = "HEAD";
            Handled = true;
        });
    EXPECT_EQ(Http.GetText(UrlOf(server)), "");  // a HEAD answer has no body
    EXPECT_EQ(RequestLine(server.Received().at(1)), "HEAD /chosen HTTP/1.1");
    // The redirect's own body was drained as the answer to a GET: the connection is in step.
    EXPECT_TRUE(Http.IsConnected());
    EXPECT_EQ(Http.Response()->StatusLine(), "HTTP/1.1 200 OK");
}

// --- HTTP proxies and tunnels. ---

TEST_F(HttpCycle, AProxyGetsTheAbsoluteTarget) {
    for (TKoHTTPProtocolVersion version : {pv1_1, pv1_0}) {
        SCOPED_TRACE(version == pv1_0 ? "1.0" : "1.1");
        LoopbackServer proxy(Serve({Answer("200 OK", "via proxy")}));
        TKoHTTP http(nullptr);
        http.SetReadTimeout(5000);
        http.SetProtocolVersion(version);
        http.ProxyParams()->SetProxyServer(proxy.Host());
        http.ProxyParams()->SetProxyPort(proxy.Port());
        // Names under .invalid do not resolve, so the answer can come only if the client leaves
        // the name to the proxy.
        EXPECT_EQ(http.GetText("http://origin.invalid/a/b.html?q"), "via proxy");
        const std::string head = proxy.Received().at(0);
        EXPECT_EQ(RequestLine(head), std::string("GET http://origin.invalid/a/b.html?q HTTP/") +
                                         (version == pv1_0 ? "1.0" : "1.1"));
        // Names the origin and not the proxy, without a port because it is the HTTP default.
        EXPECT_EQ(HeaderValue(head, "Host"), "origin.invalid");
        // HTTP/1.0 does not keep connections by default, so here the client has to ask.
        EXPECT_EQ(HeaderValue(head, "Proxy-Connection"),
                  version == pv1_0 ? "keep-alive" : "(none)");
        EXPECT_EQ(http.Request()->ConnectionKind(), ckProxy);
    }
}

TEST_F(HttpCycle, ATunnelIsOpenedInClearTextAndTlsStartsAfter200) {
    // The grant has no body and no length. The client must treat its head as the whole answer and
    // send the GET on the same connection.
    LoopbackServer proxy({step::Accept(), TakeRequest(),
                          step::Send("HTTP/1.1 200 Connection established\r\n\r\n"), TakeRequest(),
                          step::Send(Answer("200 OK", "tunnelled"))});
    TRecordingTlsHandler tls;
    Http.SetIOHandler(&tls);
    Http.ProxyParams()->SetProxyServer(proxy.Host());
    Http.ProxyParams()->SetProxyPort(proxy.Port());
    Http.Request()->SetUserAgent("agent/1");
    EXPECT_EQ(Http.GetText("https://origin.invalid:8443/x"), "tunnelled");
    const std::string connect = proxy.Received().at(0);
    // Compares the whole head, so the order of its lines counts, and so does the absence of lines
    // meant for the origin, such as Accept-Encoding.
    EXPECT_EQ(connect,
              "CONNECT origin.invalid:8443 HTTP/1.1\r\nPragma: no-cache\r\n"
              "Proxy-Connection: keep-alive\r\nHost: origin.invalid:8443\r\nAccept: text/html, "
              "*/*\r\nUser-Agent: agent/1\r\n\r\n");
    // Inside the tunnel the client speaks to the origin directly, so the target is the path and
    // not the absolute URL a proxy gets.
    EXPECT_EQ(RequestLine(proxy.Received().at(1)), "GET /x HTTP/1.1");
    EXPECT_EQ(tls.ClearTextLog, (std::vector<bool>{true, false}));
    EXPECT_EQ(Http.Request()->ConnectionKind(), ckProxyTunnel);
}

TEST_F(HttpCycle, AnOpenTunnelIsNotAskedToTunnelAgainAndAClosedOneIs) {
    // The second request goes through the tunnel still open; the third follows an answer that
    // closes the connection, so it asks a new connection for a tunnel of its own. The close is
    // announced in the answer, so the client knows of it whatever the timing.
    const std::string granted = "HTTP/1.1 200 Connection established\r\n\r\n";
    LoopbackServer proxy({step::Accept(), TakeRequest(), step::Send(granted), TakeRequest(),
                          step::Send(Answer("200 OK", "1")), TakeRequest(),
                          step::Send(Answer("200 OK", "2", {"Connection: close"})), step::Accept(),
                          TakeRequest(), step::Send(granted), TakeRequest(),
                          step::Send(Answer("200 OK", "3"))});
    TRecordingTlsHandler tls;
    Http.SetIOHandler(&tls);
    Http.ProxyParams()->SetProxyServer(proxy.Host());
    Http.ProxyParams()->SetProxyPort(proxy.Port());
    EXPECT_EQ(Http.GetText("https://origin.invalid/1"), "1");
    EXPECT_EQ(Http.GetText("https://origin.invalid/2"), "2");
    EXPECT_EQ(Http.GetText("https://origin.invalid/3"), "3");
    ASSERT_EQ(proxy.Failure(), "");
    std::vector<std::string> lines;
    for (const std::string& head : proxy.Received()) lines.push_back(RequestLine(head));
    EXPECT_EQ(lines,
              (std::vector<std::string>{"CONNECT origin.invalid:443 HTTP/1.1", "GET /1 HTTP/1.1",
                                        "GET /2 HTTP/1.1", "CONNECT origin.invalid:443 HTTP/1.1",
                                        "GET /3 HTTP/1.1"}));
}

// Only the proxy's 2xx opens a tunnel. A redirect is the proxy's answer, not the origin's:
// followed, it would send the tunnel's request where the proxy chose.
TEST_F(HttpCycle, ATunnelOpensOnAny2xxAndEveryOtherAnswerButAChallengeEndsIt) {
    const char* const refusals[] = {"301 Moved Permanently\r\nLocation: https://other.invalid/evil",
                                    "302 Found\r\nLocation: https://other.invalid/evil",
                                    "307 Temporary Redirect\r\nLocation: /evil",
                                    "503 Service Unavailable"};
    for (const char* status : refusals) {
        SCOPED_TRACE(status);
        LoopbackServer proxy(Serve({Answer(status, "not a tunnel")}));
        TRecordingTlsHandler tls;
        Http.SetIOHandler(&tls);
        Http.SetHandleRedirects(true);
        Http.ProxyParams()->SetProxyServer(proxy.Host());
        Http.ProxyParams()->SetProxyPort(proxy.Port());
        const std::string statusLine =
            "HTTP/1.1 " + std::string(status).substr(0, std::string(status).find('\r'));
        try {
            Http.GetText("https://origin.invalid/");
            ADD_FAILURE() << "no failure";
        } catch (const EKoHTTPProtocolException& e) {
            EXPECT_EQ(e.Message(), statusLine);
            EXPECT_EQ(e.ReplyCode(), std::stoi(status));
        }
        EXPECT_EQ(proxy.Received().size(), 1u) << "one CONNECT, and no request after it";
        EXPECT_EQ(tls.ClearTextLog, std::vector<bool>{true});
        EXPECT_FALSE(Http.IsConnected());
        Http.SetIOHandler(nullptr);
    }
    LoopbackServer proxy(Serve({Answer("204 No Content"), Answer("200 OK", "inside")}));
    TRecordingTlsHandler tls;
    Http.SetIOHandler(&tls);
    Http.ProxyParams()->SetProxyServer(proxy.Host());
    Http.ProxyParams()->SetProxyPort(proxy.Port());
    EXPECT_EQ(Http.GetText("https://origin.invalid/"), "inside");
    EXPECT_EQ(tls.ClearTextLog, (std::vector<bool>{true, false}));
}

TEST_F(HttpCycle, ASmallRequestBodyLeavesInTheHeadsWriteALargeOneAfterIt) {
    struct TCase {
        std::size_t BodySize;
        bool InHeadWrite;
    } cases[] = {{1024, true}, {200 * 1024, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.BodySize);
        const std::string body(c.BodySize, 'b');
        LoopbackServer server({step::Accept(), TakeRequest(), step::Receive(body.size()),
                               step::Send(Answer("200 OK", "done"))});
        TKoIOHandlerStack handler(nullptr);
        // One entry for each write that passes the intercept, which shows how the bytes were
        // grouped; the server's record alone would not.
        std::vector<std::size_t> sends;
        TKoConnectionIntercept intercept(nullptr);
        intercept.SetOnSend([&sends](TKoConnectionIntercept*, TBytes& ABuffer) {
            sends.push_back(ABuffer.size());
        });
        handler.SetIntercept(&intercept);
        Http.SetIOHandler(&handler);
        TStringStream source(body);
        TStringStream reply("");
        Http.PerformRequest("POST", UrlOf(server), &source, &reply, {});
        // Http lives on into the next pass, while this pass's handler and intercept end here, so
        // they are detached first.
        Http.SetIOHandler(nullptr);

        ASSERT_EQ(server.Received().size(), 2u);
        const std::size_t headSize = server.Received()[0].size();
        EXPECT_EQ(server.Received()[1], body);
        ASSERT_FALSE(sends.empty());
        if (c.InHeadWrite) {
            // Head and 1024 bytes of body leave as a single write.
            EXPECT_EQ(sends, (std::vector<std::size_t>{headSize + body.size()}));
        } else {
            // Only the first write is pinned: it holds the head alone. The 204800 bytes of body
            // may follow in any number of writes.
            EXPECT_EQ(sends.front(), headSize);
        }
    }
}

TEST_F(HttpCycle, ABodyIsSentWithTheLengthItsHeadAnnouncesWhateverTheMethod) {
    for (const char* method : {"PATCH", "DELETE", "POST"}) {
        SCOPED_TRACE(method);
        // The server does not answer until it has 4 bytes of body, so a method whose body was
        // announced but not sent would leave both sides waiting.
        LoopbackServer server({step::Accept(), TakeRequest(), step::Receive(4),
                               step::Send(Answer("200 OK", "done"))});
        TStringStream source("data");
        TStringStream reply("");
        Http.PerformRequest(method, UrlOf(server), &source, &reply, {});
        ASSERT_EQ(server.Received().size(), 2u);
        EXPECT_EQ(HeaderValue(server.Received()[0], "Content-Length"), "4");
        EXPECT_EQ(server.Received()[1], "data");
        EXPECT_EQ(reply.DataString(), "done");
    }
}
}  // namespace
}  // namespace ko

namespace ko {
namespace {

// The two options a caller sets to take every answer of the server as the final one: which
// of them decides where the refused answer's body goes and whether anything is raised.
TEST_F(HttpCycle, ProtocolErrorOptionsKeepTheRefusedAnswerAndItsBody) {
    struct Case {
        TKoHTTPOptions options;
        std::int32_t raised;
        std::string inStream;
    };
    for (const Case& c :
         {Case{{}, 404, ""}, Case{{hoWantProtocolErrorContent}, 404, "gone"},
          Case{{hoNoProtocolErrorException}, 0, ""},
          Case{{hoNoProtocolErrorException, hoWantProtocolErrorContent}, 0, "gone"}}) {
        LoopbackServer server(Serve({Answer("404 Not Found", "gone")}));
        Http.SetHTTPOptions(c.options);
        TMemoryStream body;
        EXPECT_EQ(RefusedCode([&] { Http.GetIntoStream(UrlOf(server), &body); }), c.raised);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.Memory()),
                              static_cast<std::size_t>(body.Size())),
                  c.inStream);
        EXPECT_EQ(Http.Response()->StatusCode(), 404);
    }
}

}  // namespace
}  // namespace ko
