#include "ko/http/KoHTTPBody.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/http/KoHTTP.h"
#include "ko/http/KoZLibCompressor.h"
#include "ko/net/KoIOHandler.h"
#include "ko/platform/Streams.h"
#include "support/LoopbackServer.h"
#include "support/MemoryTransport.h"
#include "support/ZLibFixtures.h"

namespace ko {
namespace {

namespace step = test::step;
using test::LoopbackServer;

// Given to the server and to the client as a limit, so a reader that waits for bytes the script
// does not send fails after five seconds instead of hanging the run.
constexpr int BoundedReadMilliseconds = 5000;
// What the server sends after a body: a client still in step reads it as the next line.
const std::string NextStatusLine = "HTTP/1.1 200 Next";

/// One client connected to a scripted server, with the head of the response whose body it
/// reads next; the body goes to Body.
class TBodyExchange {
public:
    // AScript has to begin with an Accept step, because the client connects before the constructor
    // returns.
    explicit TBodyExchange(std::vector<test::TServerStep> AScript)
        : server_(std::move(AScript), Ko_IPv4, BoundedReadMilliseconds) {
        Client.SetReadTimeout(BoundedReadMilliseconds);
        Client.SetHost(server_.Host());
        Client.SetPort(server_.Port());
        Client.Request()->SetRequestMethod("GET");
        // The handler captures this, so an exchange must stay where it was built; a copy or a move
        // would leave the handler counting in the old object.
        Client.SetOnStatus([this](TComponent*, TKoStatus AStatus, const std::string& AText) {
            if (AStatus == hsStatusText && AText == std::string_view(RSHTTPChunkStarted))
                ++ChunkStartedReports;
        });
        Client.ConnectToServer();
    }
    /// A server that sends AWire and then stays open (or closes its side when AClose).
    static std::vector<test::TServerStep> Sending(const std::string& AWire, bool AClose = false) {
        // The last step decides what a read past the script meets: silence, which ends in the read
        // time-out, or the peer's close.
        return {step::Accept(), step::Send(AWire),
                AClose ? step::ShutdownWrite() : step::HoldOpen()};
    }

    void Head(const std::string& AStatusLine, const std::vector<std::string>& AHeaderLines) {
        TKoHTTPResponse* response = Client.Response();
        response->SetStatusLine(AStatusLine);
        response->WireHeaders()->Clear();
        for (const std::string& line : AHeaderLines) response->WireHeaders()->Add(line);
        response->ParseHeaders();
        response->SetBodyStream(&Body);
    }
    /// What the client hands the body reader in its request cycle.
    TKoBodyReadContext Context() {
        TKoBodyReadContext context;
        context.Handler = Client.IOHandler();
        context.RequestMethod = Client.Request()->RequestMethod();
        context.Compressor = Client.Compressor();
        context.TrailerLineLimit = Client.HeaderLineLimit();
        context.Events = &Client;
        context.EndConnection = [this] { Client.DropConnection(); };
        return context;
    }
    void ReadBody() { ko::ReadBody(Context(), Client.Response()); }
    std::string NextLine() { return Client.IOHandler()->ReadLine(); }
    bool Open() { return Client.IOHandler()->OpenFlag(); }
    LoopbackServer& Server() { return server_; }

    // Declared before Client and therefore destroyed after it, since the client's response is
    // given its address.
    TStringStream Body;
    TKoHTTP Client{nullptr};
    // Expected once for a chunked body however many chunks it has, and not at all for other
    // framings.
    int ChunkStartedReports = 0;

private:
    // Declared last, so it is destroyed first, before the client at the other end.
    LoopbackServer server_;
};

/// The message of the failure of AAction when it is of class E; "" when it raises nothing.
template <class E, class Action>
std::string FailureOf(Action&& AAction) {
    // A subclass of E is caught too. An exception of another class passes through and fails the
    // test, so the choice of E is itself a check.
    try {
        AAction();
    } catch (const E& e) {
        return e.Message();
    }
    return {};
}

// Frames AData as chunks of random length, closed by the zero chunk and an empty trailer. Empty
// data gives just that ending.
std::string Chunked(const std::string& AData, std::mt19937& ARandom) {
    std::string wire;
    // The upper bound is a third of the data plus one: 65539 bytes allow up to 21847 a chunk, so
    // at least three chunks. The plus one keeps the range valid for data under three bytes.
    std::uniform_int_distribution<std::size_t> size(1, AData.size() / 3 + 1);
    for (std::size_t at = 0; at < AData.size();) {
        // The last chunk is cut to what is left, so the sizes add up to the data exactly.
        const std::size_t length = std::min(size(ARandom), AData.size() - at);
        wire += IntToHexText(length, 1) + "\r\n" + AData.substr(at, length) + "\r\n";
        at += length;
    }
    return wire + "0\r\n\r\n";
}

// --- Framing -------------------------------------------------------------------------------

TEST(KoHTTPBody, FramingsDeliverTheBodyAndLeaveTheConnectionInStep) {
    // Twenty-six letters, which is the 1A in the size line of the second chunk below.
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
    struct Case {
        const char* Name;
        std::string Method;
        std::string StatusLine;
        std::vector<std::string> Headers;
        // The body bytes alone. Where the method or status rules a body out this is empty,
        // whatever the headers announce.
        std::string Wire;
        std::string Expected;
        int ChunkStarted;
    };
    // In the last four cases a reader that believed the headers would eat into the next response:
    // Content-Length: 10 would take "HTTP/1.1 2" from its status line. Where both framings are
    // given, going by the length of 3 would deliver "2\r\n" instead of "ab".
    const Case cases[] = {
        {"counted", "GET", "HTTP/1.1 200 OK", {"Content-Length: 5"}, "hello", "hello", 0},
        {"length 0", "GET", "HTTP/1.1 200 OK", {"Content-Length: 0"}, "", "", 0},
        {"three chunks, extensions, blanks",
         "GET",
         "HTTP/1.1 200 OK",
         {"Transfer-Encoding: chunked"},
         "5\r\nhello\r\n1A;name=\"v\"\r\n" + alphabet + "\r\nb \t \r\n[11 bytes!]\r\n0\r\n\r\n",
         "hello" + alphabet + "[11 bytes!]",
         1},
        {"coding name in any case, trailer lines",
         "GET",
         "HTTP/1.1 200 OK",
         {"Transfer-Encoding: Chunked"},
         "0000a\r\n0123456789\r\n0;last\r\nExpires: never\r\nX-Check: 1\r\n\r\n",
         "0123456789",
         1},
        {"chunked wins over a length",
         "GET",
         "HTTP/1.1 200 OK",
         {"Content-Length: 3", "Transfer-Encoding: chunked"},
         "2\r\nab\r\n0\r\n\r\n",
         "ab",
         1},
        {"HEAD", "HEAD", "HTTP/1.1 200 OK", {"Content-Length: 10"}, "", "", 0},
        {"204", "GET", "HTTP/1.1 204 No Content", {"Content-Length: 10"}, "", "", 0},
        {"304", "GET", "HTTP/1.1 304 Not Modified", {"Transfer-Encoding: chunked"}, "", "", 0},
        {"1xx", "GET", "HTTP/1.1 103 Early Hints", {"Content-Length: 4"}, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The second body follows its status line directly, with no header lines or blank line
        // between, because its head is supplied by Head.
        TBodyExchange exchange(TBodyExchange::Sending(c.Wire + NextStatusLine + "\r\n" + "second"));
        exchange.Client.Request()->SetRequestMethod(c.Method);
        exchange.Head(c.StatusLine, c.Headers);
        exchange.ReadBody();
        EXPECT_EQ(exchange.Body.DataString(), c.Expected);
        EXPECT_EQ(exchange.ChunkStartedReports, c.ChunkStarted);
        // The next response on the same connection.
        EXPECT_EQ(exchange.NextLine(), NextStatusLine);
        // After the HEAD case the method must go back to GET, or the second response would count
        // as having no body either.
        exchange.Client.Request()->SetRequestMethod("GET");
        // Emptied so that the comparison below sees the second body alone.
        exchange.Body.SetSize(0);
        exchange.Head(NextStatusLine, {"Content-Length: 6"});
        exchange.ReadBody();
        EXPECT_EQ(exchange.Body.DataString(), "second");
    }
}

TEST(KoHTTPBody, ChunkedBodySplitAtEveryByteOffset) {
    const std::string wire =
        "4\r\nWiki\r\n5;x=y\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nT: v\r\n\r\n" +
        NextStatusLine + "\r\n";
    for (std::size_t offset = 1; offset < wire.size(); ++offset) {
        SCOPED_TRACE(offset);
        test::TKoMemoryTransport transport;
        transport.OpenHandler();
        transport.Serve(wire.substr(0, offset));
        transport.Serve(wire.substr(offset));
        int chunkStartedReports = 0;
        transport.SetOnStatus([&](TComponent*, TKoStatus AStatus, const std::string& AText) {
            if (AStatus == hsStatusText && AText == std::string_view(RSHTTPChunkStarted))
                ++chunkStartedReports;
        });
        TKoHTTPResponse response;
        response.SetStatusLine("HTTP/1.1 200 OK");
        response.WireHeaders()->Add("Transfer-Encoding: chunked");
        response.ParseHeaders();
        TStringStream body;
        response.SetBodyStream(&body);
        TKoBodyReadContext context;
        context.Handler = &transport;
        context.RequestMethod = "GET";
        context.Events = &transport;
        ReadBody(context, &response);
        EXPECT_EQ(body.DataString(), "Wikipedia in\r\n\r\nchunks.");
        EXPECT_EQ(chunkStartedReports, 1);
        EXPECT_EQ(transport.ReadLine(), NextStatusLine);
    }
}

TEST(KoHTTPBody, RandomBodiesArriveByteForByteInEveryFraming) {
    // A fixed seed, so a failing run can be repeated with the same data and the same chunk sizes.
    std::mt19937 random(2023);
    // The largest crosses the slices in which a claimed length is read.
    for (const std::size_t size : {1u, 65536u + 3u, 3u << 20, 17u << 20}) {
        const std::string data = test::RandomText(random, size);
        struct Framing {
            const char* Name;
            std::vector<std::string> Headers;
            std::string Wire;
            // Needed where the close is what ends the body. The other framings keep the connection
            // open, so a reader that waited for a close would time out.
            bool Close;
        };
        const Framing framings[] = {
            {"counted", {"Content-Length: " + std::to_string(size)}, data, false},
            {"chunked", {"Transfer-Encoding: chunked"}, Chunked(data, random), false},
            {"until close", {}, data, true},
        };
        for (const Framing& framing : framings) {
            SCOPED_TRACE(std::string(framing.Name) + " " + std::to_string(size));
            TBodyExchange exchange(TBodyExchange::Sending(framing.Wire, framing.Close));
            exchange.Head("HTTP/1.1 200 OK", framing.Headers);
            exchange.ReadBody();
            EXPECT_EQ(exchange.Body.DataString().size(), size);
            // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text; the
            // size check above gives the readable hint.
            EXPECT_TRUE(exchange.Body.DataString() == data);
        }
    }
}

// However many reads 17 MiB takes, the listener must see one begin with the full size as its
// maximum, and one end.
TEST(KoHTTPBody, AWholeBodyIsOneUnitOfWork) {
    const std::string data(17 << 20, 'w');
    TBodyExchange exchange(TBodyExchange::Sending(data));
    // Keeps each reported maximum, so one comparison checks both the number of begins and the
    // value.
    std::vector<std::int32_t> begins;
    std::int32_t lastCount = 0;
    int ends = 0;
    exchange.Client.SetOnWorkBegin(
        [&](TComponent*, TWorkMode, std::int32_t AMax) { begins.push_back(AMax); });
    // Overwritten by each report, so the last one has to carry the count for the whole body, not
    // for the last slice.
    exchange.Client.SetOnWork(
        [&](TComponent*, TWorkMode, std::int32_t ACount) { lastCount = ACount; });
    exchange.Client.SetOnWorkEnd([&](TComponent*, TWorkMode) { ++ends; });
    exchange.Head("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(data.size())});
    exchange.ReadBody();
    EXPECT_EQ(begins, std::vector<std::int32_t>{static_cast<std::int32_t>(data.size())});
    EXPECT_EQ(lastCount, static_cast<std::int32_t>(data.size()));
    EXPECT_EQ(ends, 1);
}

TEST(KoHTTPBody, WithoutABodyStreamTheBodyStaysUnread) {
    TBodyExchange exchange(TBodyExchange::Sending("unread\r\n"));
    exchange.Head("HTTP/1.1 200 OK", {"Content-Length: 8"});
    // Has to come after Head, which sets the stream to Body.
    exchange.Client.Response()->SetBodyStream(nullptr);
    exchange.ReadBody();
    // The length of 8 covers "unread" and its line end. Had the body been read and thrown away,
    // nothing would be left here and the read would time out.
    EXPECT_EQ(exchange.NextLine(), "unread");
}

// --- Chunk sizes ---------------------------------------------------------------------------

TEST(KoHTTPBody, ChunkSizeLinesAreRead64BitHexadecimal) {
    const struct {
        std::string Line;
        std::int64_t Size;
    } cases[] = {
        {"1a", 26},
        {"1A", 26},
        {"1a;name=value", 26},
        {"1a ; name", 26},
        {"1a \t", 26},
        {"0", 0},
        {"00000000000000000000ff", 255},
        {"100000000", std::int64_t{1} << 32},
        {"7fffffffffffffff", INT64_MAX},
    };
    std::string wire;
    for (const auto& c : cases) wire += c.Line + "\r\n";
    TBodyExchange exchange(TBodyExchange::Sending(wire));
    for (const auto& c : cases)
        EXPECT_EQ(ReadChunkSize(exchange.Client.IOHandler()), c.Size) << c.Line;
}

TEST(KoHTTPBody, ChunkSizeLinesThatAreNotHexadecimalRaise) {
    const std::string lines[] = {
        "", "xyz", "-5", "+5", "0x10", " 5", "8000000000000000", "1g", std::string(100, 'z')};
    std::string wire;
    for (const std::string& line : lines) wire += line + "\r\n";
    TBodyExchange exchange(TBodyExchange::Sending(wire));
    for (const std::string& line : lines)
        EXPECT_EQ(FailureOf<EKoException>([&] { ReadChunkSize(exchange.Client.IOHandler()); }),
                  FormatText(RSHTTPInvalidChunkSize, line.substr(0, 64)))
            << line;
}

TEST(KoHTTPBody, ChunkedBodiesOutOfStepRaiseAndEndTheConnection) {
    const struct {
        const char* Name;
        std::string Wire;
        std::string Message;
        // What was delivered before the fault was noticed; it stays in the stream and is not
        // rolled back.
        std::string Kept;
    } cases[] = {
        {"size line", "2\r\nab\r\nzz\r\n", FormatText(RSHTTPInvalidChunkSize, std::string("zz")),
         "ab"},
        {"data longer than its size", "3\r\nabcd\r\n0\r\n\r\n",
         FormatText(RSHTTPChunkNotTerminated, std::string("d")), "abc"},
        {"no line end after the data", "3\r\nabcX3\r\n",
         FormatText(RSHTTPChunkNotTerminated, std::string("X3")), "abc"},
        {"too many trailer lines", "1\r\na\r\n0\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n",
         FormatText(RSHTTPTooManyTrailerLines, 2), "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Further bytes follow the fault, so the error comes from the framing itself and not from
        // a close or a time-out.
        TBodyExchange exchange(TBodyExchange::Sending(c.Wire + NextStatusLine + "\r\n"));
        // Applies to trailer lines as well: the last case sends three and fails, with the limit in
        // its message.
        exchange.Client.SetHeaderLineLimit(2);
        exchange.Head("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"});
        EXPECT_EQ(FailureOf<EKoException>([&] { exchange.ReadBody(); }), c.Message);
        EXPECT_EQ(exchange.Body.DataString(), c.Kept);
        // Once the framing is lost, nobody can tell where the next response starts, so the
        // connection must not be used again.
        EXPECT_FALSE(exchange.Open());
    }
}

// --- A peer that closes early --------------------------------------------------------------

// The counts are of the body as it came: a decoded body's stream holds what was decoded of it.
TEST(KoHTTPBody, PeerClosingInsideABodyKeepsTheBytesAndSaysWhatIsMissing) {
    const std::string forty(40, 'f');
    const std::string gzip = test::GzipMember(forty);
    const auto gzipSize = static_cast<std::int64_t>(gzip.size());
    const std::string gzipLength = std::to_string(gzipSize + 100);
    const std::string twice = test::GzipMember(gzip);
    const auto twiceSize = static_cast<std::int64_t>(twice.size());
    const std::string betweenChunks =
        "The connection closed before the end of the chunked body (5 bytes arrived).";
    struct TCounts {
        std::int64_t Received, Expected, Missing;
    };
    const struct {
        const char* Name;
        std::vector<std::string> Headers;
        std::string Wire;
        std::string Kept;
        std::string Message;
        TCounts Counts;
    } cases[] = {
        {"counted",
         {"Content-Length: 100"},
         forty,
         forty,
         "The connection closed 60 bytes before the end of the body (40 of 100 bytes arrived).",
         {40, 100, 60}},
        {"huge length",
         {"Content-Length: 1099511627776"},
         forty,
         forty,
         "The connection closed 1099511627736 bytes before the end of the body (40 of "
         "1099511627776 bytes arrived).",
         {40, 1099511627776, 1099511627736}},
        {"counted and decoded",
         {"Content-Encoding: gzip", "Content-Length: " + gzipLength},
         gzip,
         forty,
         "The connection closed 100 bytes before the end of the body (" + std::to_string(gzipSize) +
             " of " + gzipLength + " bytes arrived).",
         {gzipSize, gzipSize + 100, 100}},
        {"decoded twice, inside a chunk",
         {"Content-Encoding: gzip", "Transfer-Encoding: gzip, chunked"},
         IntToHexText(twiceSize + 100, 1) + "\r\n" + twice,
         forty,
         "The connection closed 100 bytes before the end of a chunk (" + std::to_string(twiceSize) +
             " bytes of the body arrived).",
         {twiceSize, -1, 100}},
        {"inside a chunk",
         {"Transfer-Encoding: chunked"},
         "5\r\nhello\r\n10\r\nabc",
         "helloabc",
         "The connection closed 13 bytes before the end of a chunk (8 bytes of the body "
         "arrived).",
         {8, -1, 13}},
        {"inside a size line",
         {"Transfer-Encoding: chunked"},
         "5\r\nhello\r\n1",
         "hello",
         betweenChunks,
         {5, -1, -1}},
        {"before a chunk's line end",
         {"Transfer-Encoding: chunked"},
         "5\r\nhello",
         "hello",
         betweenChunks,
         {5, -1, -1}},
        {"before the trailer ends",
         {"Transfer-Encoding: chunked"},
         "5\r\nhello\r\n0\r\nX: y\r\n",
         "hello",
         betweenChunks,
         {5, -1, -1}},
        {"chunk beyond 32 bits",
         {"Transfer-Encoding: chunked"},
         "100000000\r\n" + forty,
         forty,
         "The connection closed 4294967256 bytes before the end of a chunk (40 bytes of the "
         "body arrived).",
         {40, -1, 4294967256}},
        {"largest chunk",
         {"Transfer-Encoding: chunked"},
         "7FFFFFFFFFFFFFFF\r\nabc",
         "abc",
         "The connection closed 9223372036854775804 bytes before the end of a chunk (3 bytes of "
         "the body arrived).",
         {3, -1, 9223372036854775804}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TBodyExchange exchange(TBodyExchange::Sending(c.Wire, true));
        TKoZLibCompressor compressor(nullptr);
        exchange.Client.SetCompressor(&compressor);
        exchange.Head("HTTP/1.1 200 OK", c.Headers);
        try {
            exchange.ReadBody();
            ADD_FAILURE() << "the body passed for complete";
        } catch (const EKoHTTPBodyIncomplete& e) {
            EXPECT_EQ(e.Message(), c.Message);
            EXPECT_EQ(e.BytesReceived(), c.Counts.Received);
            EXPECT_EQ(e.BytesExpected(), c.Counts.Expected);
            EXPECT_EQ(e.BytesMissing(), c.Counts.Missing);
        }
        EXPECT_EQ(exchange.Body.DataString(), c.Kept);
        EXPECT_FALSE(exchange.Open());
        exchange.Client.SetCompressor(nullptr);
    }
}

TEST(KoHTTPBody, ASilentPeerInsideABodyIsATimeOutAndEndsTheConnection) {
    const struct {
        const char* Name;
        std::string Header;
        std::string Wire;
    } cases[] = {
        {"counted", "Content-Length: 10", "hello"},
        {"before a size line", "Transfer-Encoding: chunked", "5\r\nhello\r\n"},
        {"before the line end of a chunk", "Transfer-Encoding: chunked", "5\r\nhello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TBodyExchange exchange(TBodyExchange::Sending(c.Wire));
        // Shortened after connecting, because each case has to wait the time-out out in full.
        exchange.Client.SetReadTimeout(200);
        exchange.Head("HTTP/1.1 200 OK", {c.Header});
        EXPECT_EQ(FailureOf<EKoReadTimeout>([&] { exchange.ReadBody(); }), RSReadTimeout);
        EXPECT_EQ(exchange.Body.DataString(), "hello");
        // Bytes that came late would otherwise be taken for the start of the next response.
        EXPECT_FALSE(exchange.Open());
    }
}

TEST(KoHTTPBody, ABodyWithoutLengthEndsWhenThePeerCloses) {
    std::mt19937 random(1);
    const std::string data = test::RandomText(random, 100000);
    TBodyExchange exchange(TBodyExchange::Sending(data, true));
    // Neither a length nor a chunked coding, so here the close is the regular end and ReadBody
    // must return without raising.
    exchange.Head("HTTP/1.0 200 OK", {"Content-Type: application/octet-stream"});
    exchange.ReadBody();
    EXPECT_TRUE(exchange.Body.DataString() == data);
}

// --- Compressed bodies ---------------------------------------------------------------------

TEST(KoHTTPBody, CompressedBodiesAreDecodedThroughTheCompressor) {
    std::mt19937 random(3);
    // Random text followed by a long run of one letter, so the decoded body of 95000 bytes is far
    // larger than what travels.
    const std::string plain = test::RandomText(random, 5000) + std::string(90000, 'p');
    const std::string gzip = test::GzipMember(plain, {"name.txt", "", "", false});
    const std::string gzipFull = test::GzipMember(plain, {"n", "extra", "comment", true});
    const std::string zlib = test::ZLibStream(plain);
    // Servers send both the zlib format and bare deflate data under the name "deflate", so the
    // decoder has to accept either.
    const std::string raw = test::RawDeflate(plain);
    // Blanks around the coding name are ignored, but its case counts: "GZIP" is delivered still
    // compressed, unlike "Chunked" in the framing test, which works in any case. A coding that is
    // not known is passed on as it came and raises nothing.
    const struct {
        const char* Name;
        std::string Encoding;
        std::string Encoded;
        bool Chunk;
        std::string Expected;
    } cases[] = {
        {"gzip with a file name", "gzip", gzip, false, plain},
        {"gzip, every header field, chunked, blanks", " gzip ", gzipFull, true, plain},
        {"deflate as zlib", "deflate", zlib, false, plain},
        {"deflate raw, chunked", "deflate", raw, true, plain},
        {"names compare with case", "GZIP", gzip, false, gzip},
        {"unknown coding", "br", raw, false, raw},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Chunks are cut from the encoded bytes, so the framing has to come off before the
        // decoding. Content-Length below likewise counts encoded bytes.
        const std::string wire = c.Chunk ? Chunked(c.Encoded, random) : c.Encoded;
        TBodyExchange exchange(TBodyExchange::Sending(wire + NextStatusLine + "\r\n"));
        TKoZLibCompressor compressor(nullptr);
        exchange.Client.SetCompressor(&compressor);
        exchange.Head("HTTP/1.1 200 OK",
                      {"Content-Encoding: " + c.Encoding,
                       c.Chunk ? std::string("Transfer-Encoding: chunked")
                               : "Content-Length: " + std::to_string(c.Encoded.size())});
        exchange.ReadBody();
        EXPECT_TRUE(exchange.Body.DataString() == c.Expected);
        EXPECT_EQ(exchange.NextLine(), NextStatusLine);
        // The compressor is declared after the exchange and so dies first; the client must not be
        // left pointing at it.
        exchange.Client.SetCompressor(nullptr);
    }
}

TEST(KoHTTPBody, WithoutACompressorGzipIsDeliveredAsItCame) {
    const std::string gzip = test::GzipMember("plain text");
    TBodyExchange exchange(TBodyExchange::Sending(gzip));
    exchange.Head("HTTP/1.1 200 OK",
                  {"Content-Encoding: gzip", "Content-Length: " + std::to_string(gzip.size())});
    exchange.ReadBody();
    // Lacking a compressor is no error: the caller gets the coded bytes unchanged.
    EXPECT_EQ(exchange.Body.DataString(), gzip);
}

TEST(KoHTTPBody, CorruptCompressedBodiesRaiseAfterTheWholeBodyWasRead) {
    std::string badCrc = test::GzipMember(std::string(3000, 'c'));
    // A gzip member ends with a CRC-32 of four bytes and a length of four, so the sixth byte from
    // the end lies in the CRC. One flipped bit leaves the compressed data and the length intact.
    badCrc[badCrc.size() - 6] ^= 0x01;
    const std::string zlib = test::ZLibStream(std::string(3000, 'd'));
    // Content-Length is taken from the shortened text, so the framing is complete and it is the
    // decoder that runs out of data.
    const std::string truncated = zlib.substr(0, zlib.size() / 2);
    const struct {
        const char* Name;
        std::string Encoding;
        std::string Encoded;
        std::string Message;
    } cases[] = {
        {"gzip CRC-32", "gzip", badCrc, RSZLibGzipTrailerMismatch},
        {"truncated deflate", "deflate", truncated,
         FormatText(RSZLibInflateFailed, std::string(RSZLibDataEndsEarly))},
        {"not gzip", "gzip", zlib, RSZLibGzipHeaderInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TBodyExchange exchange(TBodyExchange::Sending(c.Encoded + NextStatusLine + "\r\n"));
        TKoZLibCompressor compressor(nullptr);
        exchange.Client.SetCompressor(&compressor);
        exchange.Head("HTTP/1.1 200 OK", {"Content-Encoding: " + c.Encoding,
                                          "Content-Length: " + std::to_string(c.Encoded.size())});
        EXPECT_EQ(FailureOf<EKoException>([&] { exchange.ReadBody(); }), c.Message);
        // Unlike a framing fault, a decoding fault leaves the connection in step, because the
        // body's end was still reached.
        EXPECT_EQ(exchange.NextLine(), NextStatusLine);
        exchange.Client.SetCompressor(nullptr);
    }
}

// --- Request bodies ------------------------------------------------------------------------

TEST(KoHTTPBody, RequestBodyIsTheWholeSourceFromItsStart) {
    std::mt19937 random(4);
    const std::string data = test::RandomText(random, 200000);
    TBodyExchange exchange(
        {step::Accept(), step::Receive(data.size()), step::ReceiveUntil("\n"), step::HoldOpen()});
    TStringStream source(data);
    source.SetPosition(1234);
    WriteRequestBody(exchange.Client.IOHandler(), &source);
    WriteRequestBody(exchange.Client.IOHandler(), nullptr);
    exchange.Client.IOHandler()->WriteLine("end");
    EXPECT_EQ(exchange.Server().Failure(), "");
    const std::vector<std::string> received = exchange.Server().Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_TRUE(received[0] == data);
    EXPECT_EQ(received[1], "end\r\n");
}

}  // namespace
}  // namespace ko
