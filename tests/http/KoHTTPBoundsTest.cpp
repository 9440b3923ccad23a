// Hostile servers against the client's memory and patience: refused answers with huge or endless
// bodies, compressed bodies that never end or go bad, endless interim answers. Each case says
// what the server sends and what the client must end with; the huge ones also bound the growth
// of the process's peak memory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSockets.h"
#ifdef _WIN32
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/http/KoCookie.h"
#include "ko/http/KoCookieManager.h"
#include "ko/http/KoHTTP.h"
#include "ko/http/KoZLibCompressor.h"
#include "ko/platform/Streams.h"
#include "support/LoopbackServer.h"
#include "support/ScriptedHttp.h"

namespace ko {
namespace {

using test::LoopbackServer;
using test::TServerStep;
using test::http::Answer;
using test::http::TakeRequest;
using test::http::UrlOf;
namespace step = test::step;

// The bounds docs/http-client.md promises.
constexpr std::size_t RefusedBodyKept = 64 * 1024;
constexpr int InterimAnswerLimit = 16;

constexpr std::int64_t HugeBody = std::int64_t{256} << 20;
constexpr std::int64_t PeakGrowthBound = std::int64_t{32} << 20;

/// The most memory the process has held in RAM so far.
std::int64_t PeakMemory() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
    return static_cast<std::int64_t>(counters.PeakWorkingSetSize);
#else
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return std::int64_t{usage.ru_maxrss} * 1024;
#endif
}

using TPiece = std::function<std::string(std::size_t AIndex)>;

constexpr std::size_t LetterCount = 26;

/// A body of runs of one letter each, 'a' then 'b' and so on, without holding it.
struct TLetterRuns {
    std::int64_t Run;
    char First;
    char At(std::int64_t AOffset) const {
        return static_cast<char>(First + (AOffset / Run) % std::int64_t{LetterCount});
    }
    std::string Piece(std::size_t AIndex) const {
        return std::string(static_cast<std::size_t>(Run),
                           static_cast<char>(First + AIndex % LetterCount));
    }
    std::string Prefix(std::size_t ALength) const {
        std::string text(ALength, ' ');
        for (std::size_t i = 0; i < ALength; ++i) text[i] = At(static_cast<std::int64_t>(i));
        return text;
    }
};

/// Answers one request with AHead, then sends APiece(0), APiece(1), ... until ATotal bytes of
/// them are out or the client has gone; then closes, or with AHoldOpen stays silent. From the
/// 52nd on it repeats pieces 26 to 51, built once: the server's own allocations stay out of the
/// client's peak memory (the sanitizer's allocator keeps what is freed for a while).
class FloodServer {
public:
    FloodServer(std::string AHead, TPiece APiece, std::int64_t ATotal, bool AHoldOpen)
        : head_(std::move(AHead)), piece_(std::move(APiece)), total_(ATotal), hold_(AHoldOpen) {
        listener_ = test::detail::BoundSocket(Ko_IPv4);
        ::listen(listener_, 4);
        thread_ = std::thread([this] { Run(); });
    }
    ~FloodServer() {
        stop_ = true;
        thread_.join();
        test::detail::CloseFd(connection_);
        test::detail::CloseFd(listener_);
    }
    std::string Url() const {
        return "http://127.0.0.1:" + std::to_string(test::detail::LocalPort(listener_)) + "/";
    }
    /// The pieces sent whole.
    std::size_t PiecesSent() const { return piecesSent_; }

private:
    bool Ready(test::TTestSocket ASocket, short AEvents) {
        for (int waited = 0; !stop_ && waited < 10000; waited += 50) {
            test::TPollEntry entry{ASocket, AEvents, 0};
            if (test::PollSockets(&entry, 1, 50) > 0) return true;
        }
        return false;
    }
    bool SendAll(const std::string& ABytes) {
        for (std::size_t done = 0; done < ABytes.size();) {
            if (!Ready(connection_, POLLOUT)) return false;
            const long sent =
                test::SendBytes(connection_, ABytes.data() + done, ABytes.size() - done);
            if (sent < 0 && !test::IsWouldBlock(test::LastSocketError())) return false;
            if (sent > 0) done += static_cast<std::size_t>(sent);
        }
        return true;
    }
    void Run() {
        if (!Ready(listener_, POLLIN)) return;
        connection_ = test::AcceptNonBlocking(listener_);
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && Ready(connection_, POLLIN)) {
            const long got = test::ReceiveBytes(connection_, buffer, sizeof buffer);
            if (got <= 0) return;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        if (!SendAll(head_)) return;
        std::vector<std::string> built;
        for (std::int64_t sent = 0; sent < total_; ++piecesSent_) {
            const std::size_t index = piecesSent_;
            if (index < 2 * LetterCount) built.push_back(piece_(index));
            const std::string& piece =
                built[index < 2 * LetterCount ? index : LetterCount + index % LetterCount];
            if (!SendAll(piece)) return;
            sent += static_cast<std::int64_t>(piece.size());
        }
        if (!hold_) ::shutdown(connection_, test::ShutdownSending);
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    std::string head_;
    TPiece piece_;
    std::int64_t total_;
    bool hold_;
    test::TTestSocket listener_ = test::NoTestSocket;
    test::TTestSocket connection_ = test::NoTestSocket;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> piecesSent_{0};
    std::thread thread_;
};

/// Checks every byte written against a body of letter runs and keeps only the count.
class MatchingStream : public TNullStream {
public:
    explicit MatchingStream(TLetterRuns APayload) : payload_(APayload) {}
    std::int64_t Write(const void* ABuffer, std::int64_t ACount) override {
        const auto* bytes = static_cast<const char*>(ABuffer);
        const std::int64_t start = Position();
        for (std::int64_t i = 0; i < ACount; ++i)
            matching_ = matching_ && bytes[i] == payload_.At(start + i);
        return TNullStream::Write(ABuffer, ACount);
    }
    bool Matching() const { return matching_; }

private:
    TLetterRuns payload_;
    bool matching_ = true;
};

std::string Chunk(const std::string& AData) {
    return IntToHexText(AData.size(), 1) + "\r\n" + AData + "\r\n";
}

// Pages of letters, a different one each.
constexpr TLetterRuns Pages{4096, 'a'};
std::string Page(std::size_t AIndex) {
    return Pages.Piece(AIndex);
}

// Deflate data made of stored blocks needs no compressor on the server's side and never ends.
constexpr std::size_t StoredBlockSize = 65535;
const std::string GzipHeader("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\xFF", 10);
constexpr TLetterRuns Blocks{static_cast<std::int64_t>(StoredBlockSize), 'A'};
std::string StoredBlock(std::size_t AIndex) {
    return std::string("\x00\xFF\xFF\x00\x00", 5) + Blocks.Piece(AIndex);
}
std::string GzipPiece(std::size_t AIndex) {
    return (AIndex == 0 ? GzipHeader : std::string()) + StoredBlock(AIndex);
}
// The third block's length check is wrong: the data goes bad there.
std::string BadThirdBlockPiece(std::size_t AIndex) {
    std::string piece = GzipPiece(AIndex);
    if (AIndex == 2) piece[3] = 0x01;
    return piece;
}

// "Class: message" of what a fetch raised; "" for none.
template <typename TFetch>
std::string Outcome(TFetch AFetch, std::string* VResponseBody = nullptr) {
    try {
        AFetch();
    } catch (const EKoHTTPProtocolException& e) {
        if (VResponseBody != nullptr) *VResponseBody = e.ResponseBody();
        return e.ClassName() + ": " + e.Message();
    } catch (const EKoException& e) {
        return e.ClassName() + ": " + e.Message();
    }
    return {};
}

bool StartsWith(const std::string& AText, const std::string& APrefix) {
    return AText.rfind(APrefix, 0) == 0;
}

struct TFloodCase {
    const char* Name;
    std::string Head;
    TPiece Wire;          // piece i on the wire
    TLetterRuns Payload;  // the body once framing and coding are taken off
    std::int64_t Total;
    bool HoldOpen;
    bool WithCompressor;
    std::string Outcome;  // "Class: message", or its start
    // The caller's stream must end with this many bytes of the payloads (-1: the answer is
    // refused, and its ResponseBody is the start of the payloads).
    std::function<std::int64_t(std::size_t APiecesSent)> BytesDelivered;
};

TEST(KoHTTPBounds, HostileBodiesEndInAClearOutcomeInFlatMemory) {
    const auto refused = [](std::size_t) { return std::int64_t{-1}; };
    // A cut gzip member's last 8 bytes may be its trailer, so they are never decoded.
    const auto allButTrailer = [](std::size_t ASent) {
        return static_cast<std::int64_t>(ASent * StoredBlockSize) - 8;
    };
    const std::string closed =
        "EKoHTTPBodyIncomplete: The connection closed before the end of the chunked body (";
    const TFloodCase cases[] = {
        // First: only the peak tells the old fault here, and a case before it could hide it.
        {"gzip that goes bad in its third block",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
             std::to_string(HugeBody) + "\r\n\r\n",
         BadThirdBlockPiece, Blocks, HugeBody, false, true,
         "EKoException: " + FormatText(RSZLibInflateFailed, std::string()),
         [](std::size_t) { return std::int64_t{2 * StoredBlockSize}; }},
        {"404 with a 256 MiB body by length",
         "HTTP/1.1 404 Not Found\r\nContent-Length: " + std::to_string(HugeBody) + "\r\n\r\n", Page,
         Pages, HugeBody, false, false, "EKoHTTPProtocolException: HTTP/1.1 404 Not Found",
         refused},
        {"500 with a chunked body cut only by the close",
         "HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n",
         [](std::size_t i) { return Chunk(Page(i)); }, Pages, HugeBody, false, false,
         "EKoHTTPProtocolException: HTTP/1.1 500 Oops", refused},
        {"refused redirect with a body to the close", "HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n",
         Page, Pages, HugeBody, false, false, "EKoHTTPProtocolException: HTTP/1.1 302 Found",
         refused},
        {"404 with endless gzip, decoded for its ResponseBody",
         "HTTP/1.1 404 Not Found\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n",
         [](std::size_t i) { return Chunk(GzipPiece(i)); }, Blocks, HugeBody, false, true,
         "EKoHTTPProtocolException: HTTP/1.1 404 Not Found", refused},
        {"chunked gzip that never ends",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n",
         [](std::size_t i) { return Chunk(GzipPiece(i)); }, Blocks, HugeBody, false, true, closed,
         allButTrailer},
        {"gzip that stalls: decoded as it arrives",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n",
         [](std::size_t i) { return Chunk(GzipPiece(i)); }, Blocks, 1 << 20, true, true,
         std::string("EKoReadTimeout: ") + RSReadTimeout, allButTrailer},
    };
    for (const TFloodCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FloodServer server(c.Head, c.Wire, c.Total, c.HoldOpen);
        TKoHTTP http(nullptr);
        http.SetReadTimeout(c.HoldOpen ? 1000 : 5000);
        TKoZLibCompressor compressor(nullptr);
        if (c.WithCompressor) http.SetCompressor(&compressor);
        MatchingStream received(c.Payload);
        std::string responseBody;
        const std::int64_t peakBefore = PeakMemory();
        const std::string outcome =
            Outcome([&] { http.GetIntoStream(server.Url(), &received); }, &responseBody);
        const std::int64_t growth = PeakMemory() - peakBefore;

        EXPECT_TRUE(StartsWith(outcome, c.Outcome)) << outcome;
        EXPECT_LT(growth, PeakGrowthBound) << "peak grew by " << (growth >> 10) << " KiB";
        EXPECT_FALSE(http.IsConnected());
        const std::int64_t delivered = c.BytesDelivered(server.PiecesSent());
        if (delivered < 0) {
            EXPECT_EQ(responseBody, c.Payload.Prefix(RefusedBodyKept));
            EXPECT_EQ(received.Size(), 0);
        } else {
            EXPECT_GT(delivered, 0);
            EXPECT_EQ(received.Size(), delivered);
            EXPECT_TRUE(received.Matching());
        }
    }
}

std::string Interims(int ACount, const std::string& AExtraLines = {}) {
    std::string text;
    for (int i = 0; i < ACount; ++i)
        text += "HTTP/1.1 100 Continue\r\nSet-Cookie: c" + std::to_string(i) + "=v\r\n" +
                AExtraLines + "\r\n";
    return text;
}

std::string HeaderLines(int ACount, std::size_t ALength) {
    std::string lines;
    for (int i = 0; i < ACount; ++i)
        lines += "X-Filler-" + std::to_string(i) + ": " + std::string(ALength, 'f') + "\r\n";
    return lines;
}

TEST(KoHTTPBounds, InterimAnswersAreBoundedInCountAndHeadBytes) {
    const struct {
        const char* Name;
        std::string Interim;
        std::string Outcome;  // "" for the final answer's body
        int CookiesKept;
    } cases[] = {
        {"as many as allowed", Interims(InterimAnswerLimit), "", InterimAnswerLimit},
        {"one too many", Interims(InterimAnswerLimit + 1),
         std::string("EKoException: ") +
             FormatText(RSHTTPTooManyInterimAnswers, InterimAnswerLimit),
         InterimAnswerLimit},
        // Ten lines of 3000 bytes a head: two heads are under 64 KiB, three over it.
        {"heads under the byte bound", Interims(2, HeaderLines(10, 3000)), "", 2},
        {"heads over the byte bound", Interims(3, HeaderLines(10, 3000)),
         std::string("EKoException: ") + FormatText(RSHTTPInterimHeadsTooLong, 64 * 1024), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A connection left with the rest of the answers would give "first" to the next
        // request; a fresh one gives "second".
        LoopbackServer server({step::Accept(), TakeRequest(),
                               step::Send(c.Interim + Answer("200 OK", "first")), step::Accept(),
                               TakeRequest(), step::Send(Answer("200 OK", "second"))});
        TKoHTTP http(nullptr);
        http.SetReadTimeout(5000);
        std::string body;
        const std::string outcome = Outcome([&] { body = http.GetText(UrlOf(server)); });
        EXPECT_EQ(outcome, c.Outcome);
        if (c.Outcome.empty()) {
            EXPECT_EQ(body, "first");
        } else {
            EXPECT_EQ(http.GetText(UrlOf(server)), "second");
        }
        ASSERT_NE(http.CookieManager(), nullptr);
        EXPECT_EQ(http.CookieManager()->CookieCollection()->Count(), c.CookiesKept);
    }
}

TEST(KoHTTPBounds, EndlessInterimAnswersFailInFlatMemory) {
    // A new 2 KiB cookie with each answer: kept without a bound they would fill the memory.
    const TPiece interim = [](std::size_t i) {
        return "HTTP/1.1 100 Continue\r\nSet-Cookie: c" + std::to_string(i) + "=" +
               std::string(2000, 'v') + "\r\n\r\n";
    };
    FloodServer server("", interim, HugeBody, false);
    TKoHTTP http(nullptr);
    http.SetReadTimeout(5000);
    const std::int64_t peakBefore = PeakMemory();
    const std::string outcome = Outcome([&] { http.GetText(server.Url()); });
    const std::int64_t growth = PeakMemory() - peakBefore;
    EXPECT_EQ(outcome, std::string("EKoException: ") +
                           FormatText(RSHTTPTooManyInterimAnswers, InterimAnswerLimit));
    EXPECT_LT(growth, PeakGrowthBound) << "peak grew by " << (growth >> 10) << " KiB";
    EXPECT_FALSE(http.IsConnected());
    EXPECT_LE(http.CookieManager()->CookieCollection()->Count(), InterimAnswerLimit);
}

TEST(KoHTTPBounds, RefusedBodiesWithinTheDrainBoundKeepTheConnection) {
    const std::string page = Pages.Prefix(200 * 1024);
    const struct {
        const char* Name;
        std::string Refused;
    } cases[] = {
        {"404 by length", Answer("404 Not Found", page)},
        {"500 chunked",
         Answer("500 Oops", Chunk(page) + "0\r\n\r\n", {"Transfer-Encoding: chunked"})},
        {"refused redirect", Answer("301 Moved", page, {"Location: /elsewhere"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        LoopbackServer server({step::Accept(), TakeRequest(), step::Send(c.Refused), TakeRequest(),
                               step::Send(Answer("200 OK", "next"))});
        TKoHTTP http(nullptr);
        http.SetReadTimeout(5000);
        std::string responseBody;
        EXPECT_TRUE(StartsWith(Outcome([&] { http.GetText(UrlOf(server)); }, &responseBody),
                               "EKoHTTPProtocolException: "));
        EXPECT_EQ(responseBody, page.substr(0, RefusedBodyKept));
        // Served on the same connection: the rest of the refused body was read past.
        EXPECT_EQ(http.GetText(UrlOf(server)), "next");
    }
}

}  // namespace
}  // namespace ko
