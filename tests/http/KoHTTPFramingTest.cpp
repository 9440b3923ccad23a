// How the client frames what a server answers: the bounds of a response head, what a head may
// hold, the "Content-Length" rules and bytes that arrive on a kept connection unasked. Each
// scenario is what the server sends and what the client must end with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/http/KoHTTP.h"
#include "ko/net/KoIOHandlerStack.h"
#include "support/ScriptedHttp.h"

namespace ko {
namespace {

using namespace std::string_literals;
namespace step = test::step;
using test::LoopbackServer;
using test::TServerStep;
using test::http::Answer;
using test::http::RequestLine;
using test::http::Serve;
using test::http::TakeRequest;
using test::http::UrlOf;

constexpr std::size_t HeadLimit = 300 * 1024;

/// What the client ends with: the body on success, or the message of its EKoException.
struct TOutcome {
    bool Failed = false;
    std::string Text;
};

TOutcome Body(const std::string& AText) {
    return {false, AText};
}

TOutcome Failure(const std::string& AMessage) {
    return {true, AMessage};
}

/// Header lines filling a head ("HTTP/1.1 200 OK", "Content-Length: 4", these lines and the
/// empty line) to exactly ATotal bytes, each line ALineSize bytes with its line end but the last.
std::string FillerLines(std::size_t ATotal, std::size_t ALineSize) {
    constexpr std::size_t ShortestLine = 32;  // room for the longest name and a line end
    std::size_t left = ATotal - std::string("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n").size();
    std::string lines;
    for (int i = 0; left > 0; ++i) {
        const std::string name = "X-Fill-" + std::to_string(i) + ": ";
        std::size_t size = left <= ALineSize ? left : ALineSize;
        if (left > size && left - size < ShortestLine) size = left - ShortestLine;
        lines += name + std::string(size - name.size() - 2, 'f') + "\r\n";
        left -= size;
    }
    return lines;
}

std::string HeadOf(std::size_t ATotal, std::size_t ALineSize) {
    return "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n" + FillerLines(ATotal, ALineSize) + "\r\nbody";
}

struct TFramingCase {
    const char* Name;
    std::string Sent;  // everything the server answers before it closes its side
    TOutcome Outcome;
    int HeaderLineLimit = 255;
    int MaxLineLength = 16384;
};

class ServerAnswer : public test::http::ScriptedHttpTest {
protected:
    /// Runs each case against a server that answers one request and closes; the connection
    /// must be gone after a failure.
    void Expect(const std::vector<TFramingCase>& ACases) {
        for (const TFramingCase& c : ACases) {
            SCOPED_TRACE(c.Name);
            LoopbackServer server(
                {step::Accept(), TakeRequest(), step::Send(c.Sent), step::ShutdownWrite()});
            TKoIOHandlerStack handler(nullptr);
            handler.SetMaxLineLength(c.MaxLineLength);
            TKoHTTP http(nullptr);
            http.SetIOHandler(&handler);
            http.SetReadTimeout(5000);
            http.SetHeaderLineLimit(c.HeaderLineLimit);
            try {
                const std::string body = http.GetText(UrlOf(server));
                EXPECT_FALSE(c.Outcome.Failed) << "accepted with body of " << body.size();
                if (!c.Outcome.Failed) {
                    EXPECT_EQ(body, c.Outcome.Text);
                }
            } catch (const EKoException& e) {
                EXPECT_TRUE(c.Outcome.Failed) << e.Message();
                if (c.Outcome.Failed) {
                    EXPECT_EQ(e.Message(), c.Outcome.Text);
                }
                EXPECT_FALSE(http.IsConnected());
            }
        }
    }
};

TEST_F(ServerAnswer, AHeadIsBoundedInBytesWhateverItsLines) {
    const std::string tooLarge = FormatText(RSHTTPHeadTooLarge, static_cast<int>(HeadLimit));
    Expect({
        {"exactly the limit", HeadOf(HeadLimit, 10000), Body("body")},
        {"one byte over", HeadOf(HeadLimit + 1, 10000), Failure(tooLarge)},
        {"long lines under the line limit", HeadOf(3 * 1024 * 1024, 16000), Failure(tooLarge)},
        {"short lines without a line limit", HeadOf(1024 * 1024, 100), Failure(tooLarge), 0},
        {"one line without a length limit", HeadOf(HeadLimit + 1024, HeadLimit), Failure(tooLarge),
         255, 0},
    });
}

TEST_F(ServerAnswer, AHeadCutShortOrHoldingAControlCharacterFails) {
    const auto control = [](const char* AName) {
        return Failure(FormatText(RSHTTPResponseControlCharacter, AName));
    };
    Expect({
        {"closed after a whole line", "HTTP/1.1 200 OK\r\nX-A: 1\r\n", Failure(RSHTTPHeadCutShort)},
        {"closed in a line", "HTTP/1.1 200 OK\r\nX-Partial", Failure(RSHTTPHeadCutShort)},
        {"closed in a line after a length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Partial",
         Failure(RSHTTPHeadCutShort)},
        {"NUL", "HTTP/1.1 200 OK\r\nX-A: a\0b\r\n\r\n"s, control("X-A")},
        {"NUL in the name, kept out of the message", "HTTP/1.1 200 OK\r\nX\0A: b\r\n\r\n"s,
         control("X")},
        {"bare CR", "HTTP/1.1 200 OK\r\nX-A: a\rContent-Length: 0\r\n\r\n", control("X-A")},
        {"CR before the line end", "HTTP/1.1 200 OK\r\nX-A: a\r\r\n\r\n", control("X-A")},
        {"escape", "HTTP/1.1 200 OK\r\nX-A: \x1b[31m\r\n\r\n", control("X-A")},
        {"DEL", "HTTP/1.1 200 OK\r\nX-A: a\x7f\r\n\r\n", control("X-A")},
        {"tab and 8-bit text pass", Answer("200 OK", "ok", {"X-A: a\tb \xe9"}), Body("ok")},
    });
}

TEST_F(ServerAnswer, ContentLengthIsOneDecimalNumber) {
    const auto invalid = [](const char* AValues) {
        return Failure(FormatText(RSHTTPInvalidContentLength, AValues));
    };
    const auto answer = [](const std::vector<std::string>& ALines) {
        return Answer("200 OK", "hello", ALines) + " and what follows";
    };
    Expect({
        {"negative", answer({"Content-Length: -5"}), invalid("-5")},
        {"overflowing", answer({"Content-Length: 99999999999999999999"}),
         invalid("99999999999999999999")},
        {"junk after digits", answer({"Content-Length: 5abc"}), invalid("5abc")},
        {"hexadecimal", answer({"Content-Length: 0x5"}), invalid("0x5")},
        {"empty", answer({"Content-Length:"}), invalid("")},
        {"list that differs", answer({"Content-Length: 5, 6"}), invalid("5, 6")},
        {"list with an empty value", answer({"Content-Length: 5,"}), invalid("5,")},
        {"lines that differ", answer({"Content-Length: 5", "Content-Length: 6"}), invalid("5, 6")},
        {"identical list", answer({"Content-Length: 5, 5"}), Body("hello")},
        {"identical lines", answer({"Content-Length: 5", "Content-Length:5,5"}), Body("hello")},
        {"chunked wins over a junk length",
         Answer("200 OK", "5\r\nhello\r\n0\r\n\r\n",
                {"Transfer-Encoding: chunked", "Content-Length: junk"}),
         Body("hello")},
    });
}

TEST_F(ServerAnswer, AJunkLengthOnAnAnswerWithoutBodyIsNoFailure) {
    LoopbackServer server(
        Serve({Answer("204 No Content", "", {"Content-Length: junk"}), Answer("200 OK", "next")}));
    EXPECT_EQ(Http.GetText(UrlOf(server)), "");
    EXPECT_EQ(Http.GetText(UrlOf(server)), "next");
}

// --- Bytes on a kept connection before the next request. ---

/// The body of a GET, or the message of its failure, so that every request of a case is seen.
std::string Fetch(TKoHTTP& AHttp, const std::string& AUrl) {
    try {
        return AHttp.GetText(AUrl);
    } catch (const EKoException& e) {
        return "failure: " + e.Message();
    }
}

TEST_F(ServerAnswer, BytesBeforeTheNextRequestPutItOnAFreshConnection) {
    const std::string unasked = Answer("200 OK", "first") + Answer("200 OK", "forged");
    // The pause keeps the first connection open while the second request is made: a client
    // that sent it there would read the forged answer.
    const struct {
        const char* Name;
        std::vector<TServerStep> AfterRequest;
    } cases[] = {
        {"kept open", {step::Send(unasked), step::Pause(200)}},
        {"closed after", {step::Send(unasked), step::ShutdownWrite(), step::Pause(200)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<TServerStep> script{step::Accept(), TakeRequest()};
        script.insert(script.end(), c.AfterRequest.begin(), c.AfterRequest.end());
        for (const TServerStep& s : Serve({Answer("200 OK", "second")})) script.push_back(s);
        LoopbackServer server(script);
        TKoHTTP http(nullptr);
        http.SetReadTimeout(5000);
        EXPECT_EQ(Fetch(http, UrlOf(server, "/one")), "first");
        EXPECT_EQ(Fetch(http, UrlOf(server, "/two")), "second");
        const std::vector<std::string> requests = server.Received();
        EXPECT_EQ(requests.size(), 2u);
        if (requests.size() == 2) {
            EXPECT_EQ(RequestLine(requests[1]), "GET /two HTTP/1.1");
        }
    }
}

TEST_F(ServerAnswer, AKeptConnectionWithNothingWaitingIsUsedAgain) {
    LoopbackServer server(Serve({Answer("200 OK", "first"), Answer("200 OK", "second")}));
    EXPECT_EQ(Http.GetText(UrlOf(server, "/one")), "first");
    EXPECT_EQ(Http.GetText(UrlOf(server, "/two")), "second");
    EXPECT_EQ(server.Received().size(), 2u);
}

}  // namespace
}  // namespace ko
