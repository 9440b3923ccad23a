// Challenges answered by the request cycle (401 from servers, 407 from proxies), and the
// caller's credentials kept away from every other target a redirect names.
#include "ko/http/KoHTTP.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/http/KoAuthentication.h"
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
using test::http::Serve;
using test::http::TakeRequest;
using test::http::UrlOf;

// The default challenge. The realm between the quotes is what the chosen authenticator must
// report.
const std::string kChallenge = "WWW-Authenticate: Basic realm=\"site\"";
// Base64 of "user:pass" and of "other:pw".
const std::string kUserPass = "Basic dXNlcjpwYXNz";
const std::string kOtherPw = "Basic b3RoZXI6cHc=";

// AChallenges holds whole header lines; an empty list makes a 401 that offers no scheme at all.
// The body "denied" lets a test tell a returned refusal from a fetched page.
std::string Unauthorized(const std::vector<std::string>& AChallenges = {kChallenge}) {
    return Answer("401 Unauthorized", "denied", AChallenges);
}

/// The AHeader value of every request a server received, "(none)" for a missing one.
std::vector<std::string> AuthorizationsOf(const LoopbackServer& AServer,
                                          const std::string& AHeader = "Authorization") {
    // Values keep the order of the requests, so element 0 belongs to the first request and a
    // missing header still takes its place in the list.
    std::vector<std::string> values;
    for (const std::string& head : AServer.Received()) values.push_back(HeaderValue(head, AHeader));
    return values;
}

// Common ground for the tests below: a scripted server plays fixed answers, the client runs the
// cycle, and the test then reads the request heads the server received.
class HttpAuthorization : public test::http::ScriptedHttpTest {
protected:
    // Basic authentication is not switched on here, so the first request goes out without
    // credentials and they are used once a challenge arrives.
    void SetCredentials(const std::string& AUser, const std::string& APassword) {
        Http.Request()->SetUsername(AUser);
        Http.Request()->SetPassword(APassword);
    }
    // Replaces the whole option set, leaving hoInProcessAuth as its single member.
    void AnswerInCycle() { Http.SetHTTPOptions(TKoHTTPOptions{hoInProcessAuth}); }
    /// The code of the refused answer, 0 when AURL was fetched.
    std::int32_t Fetch(const std::string& AURL, std::string* ABody = nullptr) {
        // Just the protocol exception becomes a code; a lost connection or other error passes
        // through and fails the test. ABody is written after a successful fetch alone, so on a
        // refusal it keeps its old content.
        try {
            std::string body = Http.GetText(AURL);
            if (ABody != nullptr) *ABody = body;
            return 0;
        } catch (const EKoHTTPProtocolException& e) {
            return e.ReplyCode();
        }
    }
};

TEST_F(HttpAuthorization, ABasicChallengeIsAnsweredInTheSameCycle) {
    LoopbackServer server(Serve({Unauthorized(), Answer("200 OK", "welcome")}));
    SetCredentials("user", "pass");
    AnswerInCycle();
    std::string body;
    EXPECT_EQ(Fetch(UrlOf(server), &body), 0);
    EXPECT_EQ(body, "welcome");
    // Two requests reach the server: a bare one, refused with 401, and a second carrying
    // user:pass. The caller sees the second answer, and one attempt is counted.
    EXPECT_EQ(AuthorizationsOf(server), (std::vector<std::string>{"(none)", kUserPass}));
    EXPECT_EQ(Http.AuthAttempts(), 1);
}

TEST_F(HttpAuthorization, WrongCredentialsAreSentAtMostFourTimes) {
    LoopbackServer server(Serve({Unauthorized(), Unauthorized(), Unauthorized(), Unauthorized()}));
    SetCredentials("user", "pass");
    AnswerInCycle();
    EXPECT_EQ(Fetch(UrlOf(server)), 401);
    // Four requests are made in all, one bare and three with the credentials. The fourth 401 ends
    // the cycle and reaches the caller as an exception.
    EXPECT_EQ(AuthorizationsOf(server),
              (std::vector<std::string>{"(none)", kUserPass, kUserPass, kUserPass}));
    // The final refusal does not close the connection.
    EXPECT_TRUE(Http.IsConnected());
}

TEST_F(HttpAuthorization, AnUnregisteredSchemeBeforeBasicIsPassedOver) {
    // The schemes come as two separate header lines. Negotiate has no registered class here, so
    // the search goes on to the Basic line.
    LoopbackServer server(Serve(
        {Unauthorized({"WWW-Authenticate: Negotiate abc", kChallenge}), Answer("200 OK", "ok")}));
    SetCredentials("user", "pass");
    AnswerInCycle();
    EXPECT_EQ(Fetch(UrlOf(server)), 0);
    EXPECT_EQ(AuthorizationsOf(server).at(1), kUserPass);
    // The null check has to stop the test before the pointer is dereferenced. The cast to a
    // reference throws if another scheme was chosen.
    ASSERT_NE(Http.Request()->Authenticator(), nullptr);
    EXPECT_EQ(dynamic_cast<TKoBasicAuthentication&>(*Http.Request()->Authenticator()).Realm(),
              "site");
}

TEST_F(HttpAuthorization, ChallengesThatCannotBeAnsweredAreRefusedAtOnce) {
    // Answering takes a user name, a password and a known scheme together; each case lacks one of
    // these, and there is no handler to ask for it.
    const struct {
        const char* Name;
        const char* User;
        const char* Password;
        std::vector<std::string> Challenges;
    } cases[] = {
        {"only a password", "", "pass", {kChallenge}},
        {"no password", "user", "", {kChallenge}},
        {"no known scheme", "user", "pass", {"WWW-Authenticate: Negotiate abc"}},
        {"no challenge", "user", "pass", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        LoopbackServer server(Serve({Unauthorized(c.Challenges)}));
        // A client of its own for each case keeps an authenticator or credentials from one case
        // out of the next.
        TKoHTTP http(nullptr);
        http.SetReadTimeout(5000);
        http.SetHTTPOptions(TKoHTTPOptions{hoInProcessAuth});
        http.Request()->SetUsername(c.User);
        http.Request()->SetPassword(c.Password);
        EXPECT_THROW(http.GetText(UrlOf(server)), EKoHTTPProtocolException);
        // One request shows that the client gave up at once, without repeating the request in
        // vain.
        EXPECT_EQ(server.Received().size(), 1u);
    }
}

// With hoInProcessAuth off, a 401 is not raised as an exception. GetText returns the body of the
// refusal, so Fetch gives 0 even with credentials set.
TEST_F(HttpAuthorization, WithoutInCycleAnsweringTheChallengeBodyIsTheResult) {
    LoopbackServer server(Serve({Unauthorized()}));
    SetCredentials("user", "pass");
    std::string body;
    EXPECT_EQ(Fetch(UrlOf(server), &body), 0);
    EXPECT_EQ(body, "denied");
    EXPECT_EQ(server.Received().size(), 1u);
}

TEST_F(HttpAuthorization, TheProgramMayBeAskedForCredentials) {
    LoopbackServer server(Serve({Unauthorized(), Answer("200 OK", "ok")}));
    AnswerInCycle();
    int asked = 0;
    // The handler fills in the authentication object, not the request, and Handled tells the
    // client to go on with it.
    Http.SetOnAuthorization([&](TComponent*, TKoAuthentication* AAuthentication, bool& Handled) {
        ++asked;
        AAuthentication->SetUsername("other");
        AAuthentication->SetPassword("pw");
        Handled = true;
    });
    EXPECT_EQ(Fetch(UrlOf(server)), 0);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(AuthorizationsOf(server).at(1), kOtherPw);
    // What the handler supplied is stored in the request and Basic is switched on, the same
    // settings that make a request carry credentials without waiting for a challenge.
    EXPECT_EQ(Http.Request()->Username(), "other");
    EXPECT_TRUE(Http.Request()->BasicAuthentication());
}

TEST_F(HttpAuthorization, AHandlerThatNeverSuppliesAUserNameIsAskedABoundedNumberOfTimes) {
    // One answer is enough: as long as no user name is given there is nothing new to send, and the
    // handler is asked again without another request.
    LoopbackServer server(Serve({Unauthorized()}));
    AnswerInCycle();
    int asked = 0;
    Http.SetOnAuthorization([&](TComponent*, TKoAuthentication*, bool& Handled) {
        ++asked;
        Handled = true;
    });
    EXPECT_EQ(Fetch(UrlOf(server)), 401);
    // The limits show that the handler is asked and that the asking ends, without tying the test
    // to an exact count. The caller then gets the original 401.
    EXPECT_GT(asked, 0);
    EXPECT_LT(asked, 10);
}

// --- Proxy challenges. ---

class HttpProxyAuthorization : public HttpAuthorization {
protected:
    // Credentials come from ProxyParams. The handler supplies none and merely counts its calls, so
    // ProxyAsked tells whether the client turned to the program.
    void UseProxy(const LoopbackServer& AProxy) {
        Http.ProxyParams()->SetProxyServer(AProxy.Host());
        Http.ProxyParams()->SetProxyPort(AProxy.Port());
        Http.ProxyParams()->SetProxyUsername("puser");
        Http.ProxyParams()->SetProxyPassword("ppass");
        Http.SetOnProxyAuthorization([this](TComponent*, TKoAuthentication*, bool& Handled) {
            ++ProxyAsked;
            Handled = true;
        });
    }
    int ProxyAsked = 0;
};

TEST_F(HttpProxyAuthorization, ABasicProxyChallengeIsAnswered) {
    // The 407 is followed by the same request with Proxy-Authorization, and the second answer is
    // the page itself.
    LoopbackServer proxy(Serve({Answer("407 Proxy Authentication Required", "",
                                       {"Proxy-Authenticate: Basic realm=\"proxy\""}),
                                Answer("200 OK", "through")}));
    UseProxy(proxy);
    AnswerInCycle();
    // Names under .invalid are reserved and do not resolve, so a successful fetch must have gone
    // through the proxy.
    EXPECT_EQ(Fetch("http://origin.invalid/"), 0);
    // Base64 of "puser:ppass".
    EXPECT_EQ(HeaderValue(proxy.Received().at(1), "Proxy-Authorization"), "Basic cHVzZXI6cHBhc3M=");
    EXPECT_EQ(Http.ProxyAuthAttempts(), 1);
}

// Server challenges are searched line by line for a known scheme, but for a proxy the first line
// decides. Negotiate stands first, so the Basic offer after it is not used, the handler is not
// asked and the 407 goes to the caller.
TEST_F(HttpProxyAuthorization, OnlyTheFirstProxyChallengeIsConsidered) {
    LoopbackServer proxy(Serve({Answer(
        "407 Proxy Authentication Required", "",
        {"Proxy-Authenticate: Negotiate abc", "Proxy-Authenticate: Basic realm=\"proxy\""})}));
    UseProxy(proxy);
    AnswerInCycle();
    EXPECT_EQ(Fetch("http://origin.invalid/"), 407);
    EXPECT_EQ(proxy.Received().size(), 1u);
    EXPECT_EQ(ProxyAsked, 0);
}

TEST_F(HttpProxyAuthorization, ATunnelAnswersItsProxyChallengeBeforeTls) {
    // A single Accept means that both CONNECT requests and the request inside the tunnel share one
    // connection. The 200 that opens the tunnel has no body; what follows it already belongs to
    // the tunnelled exchange.
    LoopbackServer proxy({step::Accept(), TakeRequest(),
                          step::Send(Answer("407 Proxy Authentication Required", "",
                                            {"Proxy-Authenticate: Basic realm=\"p\""})),
                          TakeRequest(), step::Send("HTTP/1.1 200 OK\r\n\r\n"), TakeRequest(),
                          step::Send(Answer("200 OK", "secure"))});
    test::TlsStandIn tls;
    Http.SetIOHandler(&tls);
    UseProxy(proxy);
    AnswerInCycle();
    EXPECT_EQ(Fetch("https://origin.invalid/s"), 0);
    // The three are a bare CONNECT, the CONNECT repeated with credentials, and the request for /s
    // through the tunnel.
    ASSERT_EQ(proxy.Received().size(), 3u);
    EXPECT_EQ(HeaderValue(proxy.Received()[0], "Proxy-Authorization"), "(none)");
    EXPECT_EQ(HeaderValue(proxy.Received()[1], "Proxy-Authorization"), "Basic cHVzZXI6cHBhc3M=");
    // The port is written out even though the URL leaves it to the https default.
    EXPECT_EQ(test::http::RequestLine(proxy.Received()[1]), "CONNECT origin.invalid:443 HTTP/1.1");
    // The handler has left clear text by the end, so the switch to TLS came after the proxy was
    // satisfied.
    EXPECT_FALSE(tls.ClearText());
}

// --- Credentials and redirects. ---

struct TCredentialSource {
    const char* Name;
    // Sets up a fresh client so that its first request already carries the credentials, with no
    // challenge needed.
    std::function<void(TKoHTTP&)> Give;
    const char* Sent;
    // The header to look in; the cookie entry is the one that names another.
    const char* Header = "Authorization";
};

// Every way of giving credentials that the redirect test runs through. Other tests take entry 0 by
// position and expect user:pass from it, so it must stay first.
const TCredentialSource kCredentialSources[] = {
    {"Basic from user name and password",
     [](TKoHTTP& h) {
         h.Request()->SetUsername("user");
         h.Request()->SetPassword("pass");
         // Without this the user name and password would wait for a challenge, and the first
         // request would go out bare.
         h.Request()->SetBasicAuthentication(true);
     },
     "Basic dXNlcjpwYXNz"},
    {"an Authenticator",
     [](TKoHTTP& h) {
         auto basic = std::make_unique<TKoBasicAuthentication>();
         basic->SetUsername("user");
         basic->SetPassword("pass");
         // The request takes over the authenticator, so the local pointer is empty afterwards.
         h.Request()->SetAuthenticator(std::move(basic));
     },
     "Basic dXNlcjpwYXNz"},
    {"a custom line",
     [](TKoHTTP& h) { h.Request()->CustomHeaders()->Add("Authorization: Bearer token"); },
     "Bearer token"},
    {"a custom cookie line",
     [](TKoHTTP& h) { h.Request()->CustomHeaders()->Add("Cookie: sid=secret"); }, "sid=secret",
     "Cookie"},
};

class RedirectCredentials : public HttpAuthorization {};

TEST_F(RedirectCredentials, StayWithTheTargetTheCycleStartedWith) {
    for (const TCredentialSource& source : kCredentialSources) {
        // Each source runs twice: once with a redirect that stays on the origin and once with one
        // that leads to another server.
        for (bool sameTarget : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << source.Name << (sameTarget ? ", same" : ", other") << " target");
            LoopbackServer other(Serve({Answer("200 OK", "other")}));
            // A path alone in Location keeps the scheme, host and port, while the full URL differs
            // from the origin at least in its port.
            const std::string elsewhere = sameTarget ? "/moved" : UrlOf(other, "/moved");
            // The second request reaches the origin on its first connection, or on a new one.
            LoopbackServer origin({step::Accept(), TakeRequest(),
                                   step::Send(Answer("302 Found", "", {"Location: " + elsewhere})),
                                   sameTarget ? step::Pause(0) : step::Accept(), TakeRequest(),
                                   step::Send(Answer("200 OK", sameTarget ? "same" : "again"))});
            TKoHTTP http(nullptr);
            http.SetReadTimeout(5000);
            http.SetHandleRedirects(true);
            source.Give(http);
            EXPECT_EQ(http.GetText(UrlOf(origin, "/start")), sameTarget ? "same" : "other");
            if (!sameTarget) {
                // Back at the first target, the credentials are sent again.
                EXPECT_EQ(http.GetText(UrlOf(origin, "/next")), "again");
                ASSERT_EQ(other.Received().size(), 1u);
                EXPECT_EQ(HeaderValue(other.Received()[0], source.Header), "(none)");
            }
            // The origin sees two requests either way. For the same target they are /start and
            // /moved in one cycle; for the other target, /start and the later /next.
            const std::vector<std::string> sent = AuthorizationsOf(origin, source.Header);
            ASSERT_EQ(sent.size(), 2u);
            EXPECT_EQ(sent[0], source.Sent);
            EXPECT_EQ(sent[1], source.Sent);
        }
    }
}

// A custom line's continuation lines belong to it: withheld with it, never joined onto the
// line before it when the head is written unfolded.
TEST_F(RedirectCredentials, AFoldedCustomCookieGoesWholeOrNotAtAll) {
    LoopbackServer other(Serve({Answer("200 OK", "other")}));
    LoopbackServer origin(Serve({Answer("302 Found", "", {"Location: " + UrlOf(other, "/m")})}));
    Http.SetHandleRedirects(true);
    Http.Request()->CustomHeaders()->Add("X-Before: 1");
    Http.Request()->CustomHeaders()->Add("Cookie: sid=secret;");
    // The leading space makes this a continuation of the Cookie line, so the list holds three
    // strings but two headers.
    Http.Request()->CustomHeaders()->Add(" more=hidden");
    EXPECT_EQ(Http.GetText(UrlOf(origin, "/start")), "other");
    EXPECT_EQ(HeaderValue(origin.Received().at(0), "Cookie"), "sid=secret; more=hidden");
    const std::string elsewhere = other.Received().at(0);
    // Had the Cookie line alone been removed, its continuation would follow X-Before and become
    // part of that value.
    EXPECT_EQ(HeaderValue(elsewhere, "X-Before"), "1");
    // The whole head is searched, so the text is found under whatever header it might end up.
    EXPECT_EQ(elsewhere.find("hidden"), std::string::npos) << elsewhere;
}

TEST_F(RedirectCredentials, AreNotSentInClearAfterARedirectFromHttps) {
    // A TLS-capable handler in clear text stands in for TLS: what counts is what would be sent.
    LoopbackServer plain(Serve({Answer("200 OK", "plain")}));
    LoopbackServer secure(Serve({Answer("302 Found", "", {"Location: " + UrlOf(plain, "/p")})}));
    test::TlsStandIn tls;
    Http.SetIOHandler(&tls);
    Http.SetHandleRedirects(true);
    // Credentials that go out unasked are needed here, because neither server sends a challenge.
    kCredentialSources[0].Give(Http);
    EXPECT_EQ(Http.GetText(UrlOf(secure, "/s", "https")), "plain");
    EXPECT_EQ(AuthorizationsOf(secure), std::vector<std::string>{kUserPass});
    EXPECT_EQ(AuthorizationsOf(plain), std::vector<std::string>{"(none)"});
    // The handler is back in clear text, so the second request really did go out unprotected and
    // the missing header matters.
    EXPECT_TRUE(tls.ClearText());
}

TEST_F(RedirectCredentials, AChallengeFromTheOtherTargetNeedsTheProgram) {
    for (bool programAnswers : {false, true}) {
        SCOPED_TRACE(programAnswers ? "program answers" : "no handler");
        // The other server gets a second answer just when a handler exists, matching the number of
        // requests expected of it.
        std::vector<std::string> otherAnswers{Unauthorized()};
        if (programAnswers) otherAnswers.push_back(Answer("200 OK", "other"));
        LoopbackServer other(Serve(otherAnswers));
        LoopbackServer origin(Serve({Answer("302 Found", "", {"Location: " + UrlOf(other)})}));
        TKoHTTP http(nullptr);
        http.SetReadTimeout(5000);
        http.SetHandleRedirects(true);
        http.SetHTTPOptions(TKoHTTPOptions{hoInProcessAuth});
        kCredentialSources[0].Give(http);
        if (programAnswers) {
            // The handler is given a blank authentication object, since the caller's user name
            // belongs to the first target. The name and password it fills in are meant for the
            // challenging server alone.
            http.SetOnAuthorization([](TComponent*, TKoAuthentication* A, bool& Handled) {
                EXPECT_EQ(A->Username(), "");  // nothing of the caller's reaches the handler
                A->SetUsername("other");
                A->SetPassword("pw");
                Handled = true;
            });
        }
        try {
            EXPECT_EQ(http.GetText(UrlOf(origin)), "other");
            // A fetched page without a handler would mean that the caller's credentials had
            // answered the challenge.
            EXPECT_TRUE(programAnswers);
        } catch (const EKoHTTPProtocolException& e) {
            EXPECT_EQ(e.ReplyCode(), 401);
            EXPECT_FALSE(programAnswers);
        }
        const std::vector<std::string> sent = AuthorizationsOf(other);
        // Without a handler the bare request is the single one; with it, a second follows carrying
        // other:pw, not user:pass.
        EXPECT_EQ(sent.size(), programAnswers ? 2u : 1u);
        EXPECT_EQ(sent[0], "(none)");
        if (programAnswers) {
            EXPECT_EQ(sent[1], kOtherPw);
        }
        // The caller's record has its own credentials back.
        EXPECT_EQ(http.Request()->Username(), "user");
        EXPECT_EQ(http.Request()->Password(), "pass");
        EXPECT_TRUE(http.Request()->BasicAuthentication());
        // The authenticator returns too, and still holds "user" rather than the name given for the
        // other server.
        ASSERT_NE(http.Request()->Authenticator(), nullptr);
        EXPECT_EQ(http.Request()->Authenticator()->Username(), "user");
    }
}

}  // namespace
}  // namespace ko
