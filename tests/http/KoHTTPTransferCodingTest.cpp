// How the client reads "Transfer-Encoding": a list of codings whose last one alone may be
// "chunked", compressions it decodes only through a Compressor, codings it does not know refused
// before a byte of the body is read, and the connections such answers leave behind. Each case is
// what the server sends and what the client must end with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/http/KoHTTP.h"
#include "ko/http/KoZLibCompressor.h"
#include "ko/platform/Streams.h"
#include "support/ScriptedHttp.h"
#include "support/ZLibFixtures.h"

namespace ko {
namespace {

namespace step = test::step;
using test::LoopbackServer;
using test::TServerStep;
using test::http::TakeRequest;
using test::http::UrlOf;

const std::string Plain = "a body that went through more than one coding\n";
const std::string UnknownCoding = "EKoHTTPUnknownTransferCoding";

std::string Chunked(const std::string& AData) {
    return IntToHexText(AData.size(), 1) + "\r\n" + AData + "\r\n0\r\n\r\n";
}

std::string Head(const std::vector<std::string>& ALines) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (const std::string& line : ALines) head += line + "\r\n";
    return head + "\r\n";
}

/// What the client ends with: the body, or the class and message of its failure.
struct TOutcome {
    std::string Body;
    std::string Failure;  // the class name; "" for success
    std::string Message;
};

TOutcome Delivered(const std::string& ABody) {
    return {ABody, "", ""};
}

TOutcome Refused(const std::string& AMessage) {
    return {"", UnknownCoding, AMessage};
}

struct TCodingCase {
    const char* Name;
    std::vector<std::string> Lines;  // the head's lines below the status line
    std::string Wire;                // the body as sent
    bool ServerCloses;               // after the body; else the connection stays open
    bool WithCompressor;
    TOutcome Outcome;
};

TOutcome Fetch(const TCodingCase& ACase, TKoHTTP& AHttp) {
    std::vector<TServerStep> script{step::Accept(), TakeRequest(),
                                    step::Send(Head(ACase.Lines) + ACase.Wire)};
    script.push_back(ACase.ServerCloses ? step::ShutdownWrite() : step::HoldOpen());
    LoopbackServer server(script);
    TKoZLibCompressor compressor(nullptr);
    if (ACase.WithCompressor) AHttp.SetCompressor(&compressor);
    TStringStream body;
    TOutcome outcome;
    try {
        AHttp.GetIntoStream(UrlOf(server), &body);
        outcome.Body = body.DataString();
    } catch (const EKoException& e) {
        outcome = {body.DataString(), e.ClassName(), e.Message()};
    }
    AHttp.SetCompressor(nullptr);
    return outcome;
}

TEST(TransferCoding, OnlyALastSingleChunkedFramesByChunksAndUnknownCodingsAreRefused) {
    const std::string hello = Chunked("hello");
    const std::string gzip = test::GzipMember(Plain);
    const TCodingCase cases[] = {
        {"a name that holds chunked",
         {"Transfer-Encoding: notchunked"},
         hello,
         true,
         false,
         Refused("Unknown transfer coding: \"notchunked\"")},
        {"chunked in any case, with a parameter and blanks",
         {"Transfer-Encoding:  Chunked ; q=1 "},
         hello,
         false,
         false,
         Delivered("hello")},
        {"empty elements",
         {"Transfer-Encoding: , chunked ,"},
         hello,
         false,
         false,
         Delivered("hello")},
        {"a quoted comma inside a parameter",
         {"Transfer-Encoding: identity; note=\"not, chunked\", chunked"},
         hello,
         false,
         false,
         Delivered("hello")},
        {"identity, then chunked on a line of its own",
         {"Transfer-Encoding: identity", "Transfer-Encoding: chunked"},
         hello,
         false,
         false,
         Delivered("hello")},
        {"chunked twice in one line",
         {"Transfer-Encoding: chunked, chunked"},
         hello,
         false,
         false,
         Refused("Transfer-Encoding does not end with a single \"chunked\": \"chunked, chunked\"")},
        {"chunked on two lines",
         {"Transfer-Encoding: chunked", "Transfer-Encoding: chunked"},
         hello,
         false,
         false,
         Refused("Transfer-Encoding does not end with a single \"chunked\": \"chunked, chunked\"")},
        {"chunked before a compression",
         {"Transfer-Encoding: chunked, gzip"},
         hello,
         true,
         true,
         Refused("Transfer-Encoding does not end with a single \"chunked\": \"chunked, gzip\"")},
        {"an unknown coding under chunked",
         {"Transfer-Encoding: foo, chunked"},
         hello,
         false,
         true,
         Refused("Unknown transfer coding: \"foo\"")},
        {"compress, which no Compressor decodes",
         {"Transfer-Encoding: compress, chunked"},
         Chunked(gzip),
         false,
         true,
         Refused("Unknown transfer coding: \"compress\"")},
        {"gzip without a Compressor",
         {"Transfer-Encoding: gzip, chunked"},
         Chunked(gzip),
         false,
         false,
         Refused("Transfer coding \"gzip\" needs a Compressor to be decoded")},
        {"more compressions than are decoded",
         {"Transfer-Encoding: gzip, gzip, gzip, chunked"},
         Chunked(gzip),
         false,
         true,
         Refused("Transfer-Encoding stacks more than 2 codings: \"gzip, gzip, gzip, chunked\"")},
    };
    for (const TCodingCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TKoHTTP http(nullptr);
        http.SetReadTimeout(5000);
        const TOutcome outcome = Fetch(c, http);
        EXPECT_EQ(outcome.Failure, c.Outcome.Failure) << outcome.Message;
        EXPECT_EQ(outcome.Message, c.Outcome.Message);
        EXPECT_EQ(outcome.Body, c.Outcome.Body);
        // A refused answer leaves the rest of its body in the connection.
        if (!c.Outcome.Failure.empty()) {
            EXPECT_FALSE(http.IsConnected());
        }
    }
}

TEST(TransferCoding, CompressionsAreUndoneThroughTheCompressorAndFrameByTheClose) {
    const std::string gzip = test::GzipMember(Plain);
    const std::string twice = test::GzipMember(test::ZLibStream(Plain));
    const TCodingCase cases[] = {
        {"gzip under chunked",
         {"Transfer-Encoding: gzip, chunked"},
         Chunked(gzip),
         false,
         true,
         Delivered(Plain)},
        {"x-gzip under chunked",
         {"Transfer-Encoding: X-Gzip, chunked"},
         Chunked(gzip),
         false,
         true,
         Delivered(Plain)},
        {"deflate, then gzip, to the close",
         {"Transfer-Encoding: deflate, gzip"},
         twice,
         true,
         true,
         Delivered(Plain)},
        {"a gzip transfer coding over a gzip content coding",
         {"Content-Encoding: gzip", "Transfer-Encoding: gzip, chunked"},
         Chunked(test::GzipMember(gzip)),
         false,
         true,
         Delivered(Plain)},
        {"gzip overrides a length",
         {"Transfer-Encoding: gzip", "Content-Length: 3"},
         gzip,
         true,
         true,
         Delivered(Plain)},
        {"identity overrides a length",
         {"Transfer-Encoding: identity", "Content-Length: 3"},
         "abcdef",
         true,
         false,
         Delivered("abcdef")},
        {"identity overrides a junk length",
         {"Transfer-Encoding: identity", "Content-Length: x"},
         "abcdef",
         true,
         false,
         Delivered("abcdef")},
    };
    for (const TCodingCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TKoHTTP http(nullptr);
        http.SetReadTimeout(5000);
        const TOutcome outcome = Fetch(c, http);
        EXPECT_EQ(outcome.Failure, "") << outcome.Message;
        EXPECT_TRUE(outcome.Body == c.Outcome.Body) << outcome.Body.size() << " bytes";
    }
}

// Both framings announced, or chunks from an HTTP/1.0 server: the answer is read by its chunks,
// but something between the two ends may have framed it the other way.
TEST(TransferCoding, AnAnswerWhoseFramingIsInDoubtEndsItsConnection) {
    const struct {
        const char* Name;
        std::string StatusLine;
        std::vector<std::string> Lines;
        bool WithStream;
        bool Kept;
    } cases[] = {
        {"chunked alone", "HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, true, true},
        {"chunked and a length",
         "HTTP/1.1 200 OK",
         {"Transfer-Encoding: chunked", "Content-Length: 5"},
         true,
         false},
        {"chunked from HTTP/1.0",
         "HTTP/1.0 200 OK",
         {"Connection: keep-alive", "Transfer-Encoding: chunked"},
         true,
         false},
        {"a length from HTTP/1.0",
         "HTTP/1.0 200 OK",
         {"Connection: keep-alive", "Content-Length: 15"},
         true,
         true},
        {"an unread body framed by the close, whatever its length",
         "HTTP/1.1 200 OK",
         {"Transfer-Encoding: identity", "Content-Length: 0"},
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string head = c.StatusLine + "\r\n";
        for (const std::string& line : c.Lines) head += line + "\r\n";
        LoopbackServer server({step::Accept(), TakeRequest(),
                               step::Send(head + "\r\n" + Chunked("hello")), step::HoldOpen()});
        TKoHTTP http(nullptr);
        http.SetReadTimeout(5000);
        TStringStream body;
        http.PerformRequest("GET", UrlOf(server), nullptr, c.WithStream ? &body : nullptr, {});
        EXPECT_EQ(http.IsConnected(), c.Kept);
    }
}

}  // namespace
}  // namespace ko
