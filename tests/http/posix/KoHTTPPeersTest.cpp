// The client against real servers on this machine: nginx for bodies by length and by chunks,
// gzip, redirects, Basic authentication, cookies, refused answers and keep-alive; python3's
// http.server for HTTP/1.0 bodies that end with the connection. Bodies are random, made at test
// time, and compared byte for byte.
#include "ko/http/KoHTTP.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/http/KoZLibCompressor.h"
#include "ko/platform/Streams.h"
#include "ko/tls/KoSSLOpenSSL.h"
#include "support/NginxServer.h"
#include "support/PythonHttpServer.h"
#include "support/RandomBytes.h"
#include "support/TestPki.h"

namespace ko {
namespace {

using test::NewSeed;
using test::NginxServer;
using test::PythonHttpServer;
using test::RandomBytes;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

// Random words, so that gzip has something to compress.
std::string RandomText(std::size_t Size, std::uint64_t Seed) {
    static const char* const words[] = {"alpha ", "beta ", "gamma\n", "delta ", "epsilon\r\n"};
    std::mt19937_64 random(Seed);
    std::string text;
    while (text.size() < Size) text += words[random() % std::size(words)];
    // The loop stops at the first word that reaches Size, so the text can be up to eight bytes too
    // long; the cut makes it exact and may split the last word.
    text.resize(Size);
    return text;
}

// Compresses Bytes in a single deflate call into one gzip member that carries FileName in its
// header. Throws when zlib cannot start or cannot finish in that one call.
std::string Gzip(const std::string& Bytes, const char* FileName) {
    // Zeroed allocator fields make zlib use its own allocation functions.
    z_stream zip{};
    // 15 + 16: a gzip member with a header of its own, as the gzip program writes it.
    if (deflateInit2(&zip, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // zlib keeps the pointer to this struct and reads it when deflate writes the header, so both
    // the struct and FileName must live until then. Setting it has to come after deflateInit2 and
    // before the first deflate.
    gz_header header{};
    header.name = reinterpret_cast<Bytef*>(const_cast<char*>(FileName));
    deflateSetHeader(&zip, &header);
    // The output must hold everything at once, since deflate is not called again with more room.
    // The bound is asked for after the header is set, so that the file name is counted.
    std::string out(deflateBound(&zip, Bytes.size()) + 64, '\0');
    zip.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Bytes.data()));
    zip.avail_in = static_cast<uInt>(Bytes.size());
    zip.next_out = reinterpret_cast<Bytef*>(out.data());
    zip.avail_out = static_cast<uInt>(out.size());
    int result = deflate(&zip, Z_FINISH);
    // The length has to be taken from the stream before deflateEnd, and deflateEnd runs before the
    // result is checked so that zlib's memory is released on the failing path as well.
    out.resize(zip.total_out);
    deflateEnd(&zip);
    // With Z_FINISH, Z_STREAM_END is the one result that means all input was consumed and the
    // trailer was written.
    if (result != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

std::string Text(TMemoryStream& Stream) {
    return std::string(reinterpret_cast<const char*>(Stream.Memory()),
                       static_cast<std::size_t>(Stream.Size()));
}

// Names the first differing offset instead of printing megabytes.
::testing::AssertionResult SameBytes(const std::string& Expected, TMemoryStream& Actual) {
    auto size = static_cast<std::size_t>(Actual.Size());
    const char* actual = reinterpret_cast<const char*>(Actual.Memory());
    // The test for size 0 keeps memcmp away from the data pointer of an empty stream.
    if (size == Expected.size() && (size == 0 || std::memcmp(Expected.data(), actual, size) == 0))
        return ::testing::AssertionSuccess();
    // The search ends with the shorter side. If 10 bytes are expected and the first 7 arrive
    // unchanged, the reported offset is 7, the point where the body broke off.
    auto differ = std::mismatch(Expected.begin(), Expected.end(), actual, actual + size);
    return ::testing::AssertionFailure()
           << "expected " << Expected.size() << " bytes, got " << size << "; first difference at "
           << (differ.first - Expected.begin());
}

// Bounded reads: a client that waits for bytes that never come fails instead of hanging.
std::unique_ptr<TKoHTTP> NewClient(TKoHTTPProtocolVersion Version = pv1_1) {
    auto http = std::make_unique<TKoHTTP>(nullptr);
    http->SetReadTimeout(10000);
    http->SetProtocolVersion(Version);
    return http;
}

std::string Get(TKoHTTP& Http, const std::string& Url) {
    TMemoryStream body;
    Http.GetIntoStream(Url, &body);
    return Text(body);
}

// "<connection number> <requests on it>" as nginx answers /connection.
struct TConnectionUse {
    long Number = 0;
    long Requests = 0;
};

// Asking is itself a request on the connection and is included in the count it returns, so callers
// that compare two readings must add one for the second.
TConnectionUse ConnectionUse(TKoHTTP& Http, const std::string& Url) {
    std::string answer = Http.GetText(Url);
    std::istringstream text(answer);
    TConnectionUse use;
    // The answer is checked as a whole: if either number is missing, the failure shows the text
    // that came instead, and the test goes on.
    EXPECT_TRUE(static_cast<bool>(text >> use.Number >> use.Requests)) << '"' << answer << '"';
    return use;
}

struct TRedirectCase {
    int Code;
    const char* Name;      // the location /redirect/<Name>
    const char* Location;  // the "Location" it answers; @PORT@ is nginx's port
};

// Every redirect ends at /method, which answers "<method> <Content-Length>".
const TRedirectCase redirectCases[] = {
    {301, "301-absolute", "http://127.0.0.1:@PORT@/method"},
    {302, "302-path", "/method"},
    {302, "302-relative", "../method"},
    {303, "303-absolute", "http://127.0.0.1:@PORT@/method"},
    {303, "303-path", "/method"},
    {307, "307-relative", "../method"},
    {307, "307-absolute", "http://127.0.0.1:@PORT@/method"},
    {308, "308-path", "/method"},
};

// Writes one exact-match nginx location for each row of redirectCases, so a new row needs no other
// change. The row "302-path" becomes: location = /redirect/302-path { return 302 "/method"; }. The
// relative "../method" resolves against /redirect/ and so reaches /method too.
std::string RedirectLocations() {
    std::string text;
    for (const TRedirectCase& redirect : redirectCases)
        text += "location = /redirect/" + std::string(redirect.Name) + " { return " +
                std::to_string(redirect.Code) + " \"" + redirect.Location + "\"; }\n";
    return text;
}

std::string NginxLocations() {
    // Exact "location =" blocks win over prefix ones, so /cookie/set and its like are not
    // swallowed by the echoing /cookie/. "gzip_static always" sends the .gz file even to a client
    // that did not ask for gzip, and gzip_http_version 1.0 allows compressed answers to HTTP/1.0
    // requests. /echo-cookie lies outside /cookie, so a cookie limited to that path should not
    // reach it.
    return R"(
# A "Location" goes out as written, relative ones included.
absolute_redirect off;
location = /connection { return 200 "$connection $connection_requests"; }
location = /method { return 200 "$request_method $content_length"; }
location = /redirect/loop { return 302 /redirect/loop; }
# sub_filter drops the length, so nginx sends the files below in chunks.
location /chunked/ { sub_filter_types *; sub_filter "no such text" ""; sub_filter_once off; }
location /gzip/ { gzip on; gzip_types *; gzip_min_length 0; gzip_http_version 1.0; }
location /gzip-static/ { gzip_static always; }
location /private/ { auth_basic "peers"; auth_basic_user_file @FOLDER@/htpasswd; }
location = /cookie/set {
    add_header Set-Cookie "session=abc123; Path=/";
    add_header Set-Cookie "theme=dark; Path=/cookie";
    return 200 "set";
}
location = /cookie/login { add_header Set-Cookie "login=yes; Path=/"; return 302 /cookie/echo; }
location = /cookie/expire {
    add_header Set-Cookie "theme=gone; Path=/cookie; Expires=Thu, 01 Jan 1970 00:00:00 GMT";
    return 200 "expired";
}
location /cookie/ { return 200 "$http_cookie"; }
location = /echo-cookie { return 200 "$http_cookie"; }
)" + RedirectLocations();
}

// One nginx for the whole suite; each test writes the documents it fetches.
class NginxPeer : public ::testing::Test {
protected:
    // Runs once, before the first test. A failed start is stored instead of thrown, so that SetUp
    // can report the reason in each test.
    static void SetUpTestSuite() {
        if (!NginxServer::WhyUnavailable().empty()) return;
        try {
            server_ = std::make_unique<NginxServer>(NginxLocations());
        } catch (const std::exception& e) {
            startFailure_ = e.what();
        }
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        // A machine without a usable nginx skips the tests; an nginx that is there but did not
        // start makes them fail.
        if (auto why = NginxServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_NE(server_, nullptr) << startFailure_;
    }

    // Valid only once SetUp has passed, because server_ is null when nginx is unavailable or did
    // not start.
    static NginxServer& Nginx() { return *server_; }

private:
    inline static std::unique_ptr<NginxServer> server_;
    inline static std::string startFailure_;
};

TEST_F(NginxPeer, FilesArriveWholeByContentLength) {
    auto http = NewClient();
    std::uint64_t seed = NewSeed();
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, 3 * KiB + 7, MiB, 64 * MiB}) {
        // The seed goes into the trace so that the bytes of a failed run can be made again; adding
        // the size gives each file its own seed.
        SCOPED_TRACE("size " + std::to_string(size) + ", seed " + std::to_string(seed));
        std::string bytes = RandomBytes(size, seed + size);
        std::string name = "/static/" + std::to_string(size) + ".bin";
        Nginx().WriteDocument(name, bytes);

        TMemoryStream body;
        http->GetIntoStream(Nginx().Url(name), &body);
        EXPECT_EQ(http->Response()->StatusCode(), 200);
        EXPECT_EQ(http->Response()->ContentLength(), static_cast<std::int64_t>(size));
        EXPECT_TRUE(SameBytes(bytes, body));
    }
}

TEST_F(NginxPeer, ChunkedBodiesArriveWholeAndKeepTheConnectionInStep) {
    auto http = NewClient();
    std::uint64_t seed = NewSeed();
    // Taken before the downloads, as the reference for the connection number and the request count
    // at the end.
    TConnectionUse before = ConnectionUse(*http, Nginx().Url("/connection"));
    // An empty file goes out with "Content-Length: 0" even here, so the sizes start at 1.
    const std::size_t sizes[] = {1, 100 * KiB + 3, 4 * MiB};
    for (std::size_t size : sizes) {
        SCOPED_TRACE("size " + std::to_string(size) + ", seed " + std::to_string(seed));
        std::string bytes = RandomBytes(size, seed + size);
        std::string name = "/chunked/" + std::to_string(size) + ".bin";
        Nginx().WriteDocument(name, bytes);

        TMemoryStream body;
        http->GetIntoStream(Nginx().Url(name), &body);
        // Without this check a body sent by length would pass the comparison and the chunk
        // decoding would go untested.
        ASSERT_EQ(http->Response()->WireHeaders()->ValueOf("Transfer-Encoding"), "chunked");
        EXPECT_TRUE(SameBytes(bytes, body));
    }
    // Every chunked body ended exactly where nginx ended it: all went over one connection.
    TConnectionUse after = ConnectionUse(*http, Nginx().Url("/connection"));
    EXPECT_EQ(after.Number, before.Number);
    // Three downloads and the second reading itself lie between the two counts, so a first count
    // of 1 must be followed by 5.
    EXPECT_EQ(after.Requests, before.Requests + static_cast<long>(std::size(sizes)) + 1);
}

TEST_F(NginxPeer, GzipBodiesAreDecodedByTheCompressorAndLeftAloneWithoutOne) {
    std::string text = RandomText(300 * KiB, NewSeed());
    std::string gzipped = Gzip(text, "text.txt");
    Nginx().WriteDocument("/gzip/text.txt", text);
    Nginx().WriteDocument("/gzip-static/text.txt.gz", gzipped);
    // Expected refers to text or gzipped without copying, so both must outlive the table. With a
    // compressor the body has to equal the plain text; without one it has to equal the gzip file,
    // byte for byte.
    struct TCase {
        const char* Path;
        TKoHTTPProtocolVersion Version;
        bool WithCompressor;
        const std::string& Expected;
        const char* Framing;
    } cases[] = {
        {"/gzip/text.txt", pv1_1, true, text, "compressed on the fly, in chunks"},
        {"/gzip/text.txt", pv1_0, true, text, "compressed on the fly, until the close"},
        {"/gzip-static/text.txt", pv1_1, true, text, "a gzip file, by length"},
        {"/gzip-static/text.txt", pv1_1, false, gzipped, "a gzip file, by length"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Path) + ", " + c.Framing +
                     (c.WithCompressor ? ", with a compressor" : ", without a compressor"));
        auto http = NewClient(c.Version);
        TKoZLibCompressor compressor(nullptr);
        if (c.WithCompressor) http->SetCompressor(&compressor);

        TMemoryStream body;
        http->GetIntoStream(Nginx().Url(c.Path), &body);
        // The header still says gzip after decoding. The check proves that the server really
        // compressed the answer, since plain text sent as it is would also match.
        ASSERT_EQ(http->Response()->ContentEncoding(), "gzip");
        EXPECT_TRUE(SameBytes(c.Expected, body));
    }
}

TEST_F(NginxPeer, RedirectsAreFollowedAndOnly302And303TurnAPostIntoAGet) {
    for (const TRedirectCase& redirect : redirectCases) {
        SCOPED_TRACE(std::string(redirect.Name) + " to " + redirect.Location);
        std::string url = Nginx().Url("/redirect/" + std::string(redirect.Name));
        auto http = NewClient();
        http->SetHandleRedirects(true);

        // A GET carries no Content-Length, so nginx leaves that variable empty and the answer ends
        // with the space after the method.
        EXPECT_EQ(Get(*http, url), "GET ");
        EXPECT_EQ(http->RedirectsFollowed(), 1);

        TStringStream data("data");
        TMemoryStream body;
        http->PerformRequest("POST", url, &data, &body, {});
        // The codes 301, 307 and 308 keep the method and send the body again: "data" is four bytes
        // long, hence "POST 4". After 302 or 303 the request arrives as a GET without a length.
        bool becomesGet = redirect.Code == 302 || redirect.Code == 303;
        EXPECT_EQ(Text(body), becomesGet ? "GET " : "POST 4");
        EXPECT_EQ(http->Response()->StatusCode(), 200);
    }
}

TEST_F(NginxPeer, RedirectLoopEndsAtRedirectMaximumWithoutABody) {
    auto http = NewClient();
    http->SetHandleRedirects(true);
    http->SetRedirectMaximum(5);

    TMemoryStream body;
    http->GetIntoStream(Nginx().Url("/redirect/loop"), &body);
    // The limit counts redirects, not requests: the first request and five more are sent, and the
    // sixth 302 is handed back as the result instead of raising. The body stream stays empty.
    EXPECT_EQ(http->RedirectsFollowed(), 5);
    EXPECT_EQ(http->Response()->StatusCode(), 302);
    EXPECT_EQ(body.Size(), 0);
}

TEST_F(NginxPeer, BasicAuthenticationLetsTheRightCredentialsIn) {
    std::string htpasswd = test::FindProgram("htpasswd");
    if (htpasswd.empty()) GTEST_SKIP() << "htpasswd is not installed (apache2-utils)";
    // The password file is made after nginx has started, which works because nginx opens it when a
    // request needs it. The option -b takes the password from the command line, -c creates the
    // file and -m selects the MD5 format.
    test::ChildProcess make(htpasswd,
                            {"-b", "-c", "-m", Nginx().Folder() + "/htpasswd", "peer", "s3cret"},
                            Nginx().Folder() + "/htpasswd.log");
    // The file must be complete before the first request asks for it.
    ASSERT_EQ(make.WaitForExit(10000), "exit code 0");
    Nginx().WriteDocument("/private/page.txt", "private page");

    struct TCase {
        const char* Username;
        const char* Password;
        bool InUrl;
        int Code;
    } cases[] = {
        {"peer", "s3cret", false, 200}, {"peer", "s3cret", true, 200},
        {"peer", "wrong", false, 401},  {"stranger", "s3cret", true, 401},
        {"", "", false, 401},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Username) + ":" + c.Password + (c.InUrl ? " in the URL" : ""));
        auto http = NewClient();
        http->SetHTTPOptions(TKoHTTPOptions{hoInProcessAuth});
        std::string url = Nginx().Url("/private/page.txt");
        if (c.InUrl) {
            url.insert(std::strlen("http://"), std::string(c.Username) + ":" + c.Password + "@");
        } else {
            http->Request()->SetUsername(c.Username);
            http->Request()->SetPassword(c.Password);
        }
        // Both outcomes check c.Code: a page that arrives requires 200 in the table, a refusal
        // requires the listed 401. Credentials that are wrongly let in or wrongly refused
        // therefore both fail.
        try {
            EXPECT_EQ(http->GetText(url), "private page");
            EXPECT_EQ(c.Code, 200);
        } catch (const EKoHTTPProtocolException& e) {
            EXPECT_EQ(e.ReplyCode(), c.Code) << e.Message();
            EXPECT_EQ(e.Message(), "HTTP/1.1 401 Unauthorized");
        }
    }
}

// The "; "-separated parts of an answer, sorted: the order of the cookies in a "Cookie" value
// is the client's choice.
std::vector<std::string> SortedParts(const std::string& Answer) {
    std::vector<std::string> parts;
    std::istringstream list(Answer);
    for (std::string part; std::getline(list, part, ';');) {
        // For a part that is empty or all spaces the search gives npos, so erase removes
        // everything and the part is dropped. An empty answer thus yields an empty list, and "a=1;
        // b=2" yields "a=1" and "b=2".
        part.erase(0, part.find_first_not_of(' '));
        if (!part.empty()) parts.push_back(part);
    }
    std::sort(parts.begin(), parts.end());
    return parts;
}

TEST_F(NginxPeer, CookiesAreKeptAndSentBackWhereTheyApply) {
    // The steps share one client and build on each other, so their order matters. "theme" is
    // limited to /cookie and is missing at /echo-cookie; "login" is set on the 302 itself and must
    // already be sent with the redirected request; the past expiry date removes "theme" for the
    // last step.
    struct TStep {
        const char* Path;
        std::vector<std::string> Answer;  // /cookie/... and /echo-cookie echo the "Cookie" line
    } steps[] = {
        {"/cookie/echo", {}},
        {"/cookie/set", {"set"}},
        {"/cookie/echo", {"session=abc123", "theme=dark"}},
        {"/echo-cookie", {"session=abc123"}},
        {"/cookie/login", {"login=yes", "session=abc123", "theme=dark"}},
        {"/cookie/expire", {"expired"}},
        {"/cookie/echo", {"login=yes", "session=abc123"}},
    };
    auto http = NewClient();
    // /cookie/login answers with a redirect to /cookie/echo, whose answer is the one compared.
    http->SetHandleRedirects(true);
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Path);
        EXPECT_EQ(SortedParts(Get(*http, Nginx().Url(step.Path))), step.Answer);
    }
}

TEST_F(NginxPeer, ConnectionsAreKeptAsTheVersionAndTheConnectionHeaderSay) {
    struct TCase {
        TKoHTTPProtocolVersion Version;
        const char* Connection;  // of the request
        bool Kept;
    } cases[] = {
        {pv1_1, "", true},
        {pv1_0, "", true},  // the client asks for keep-alive itself
        {pv1_1, "close", false},
        {pv1_0, "close", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Version == pv1_0 ? "HTTP/1.0" : "HTTP/1.1") + ", Connection \"" +
                     c.Connection + "\"");
        auto http = NewClient(c.Version);
        http->Request()->SetConnection(c.Connection);
        // Two readings by the same client show what happened in between: on a kept connection the
        // number stays and the count grows by one, on a new one the number differs and the count
        // starts again at 1.
        TConnectionUse first = ConnectionUse(*http, Nginx().Url("/connection"));
        TConnectionUse second = ConnectionUse(*http, Nginx().Url("/connection"));
        if (c.Kept) {
            EXPECT_EQ(second.Number, first.Number);
            EXPECT_EQ(second.Requests, first.Requests + 1);
        } else {
            EXPECT_NE(second.Number, first.Number);
            EXPECT_EQ(second.Requests, 1);
        }
    }
}

// The caller's "Connection: close" goes out over TLS as in clear, and the client keeps to it
// whatever the server answers; the client's own value is never left in the way.
TEST_F(NginxPeer, ACallersConnectionCloseEndsEachConnectionOverTlsToo) {
    if (auto why = NginxServer::WhyTlsUnavailable(); !why.empty()) GTEST_SKIP() << why;
    if (auto why = test::TestPki::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    NginxServer secure(NginxLocations(), "",
                       NginxServer::Tls{.Certificate = test::TestPki::Path("server.pem"),
                                        .Key = test::TestPki::Path("server.key")});
    constexpr int Requests = 200;
    for (const bool https : {false, true}) {
        for (const char* connection : {"close", ""}) {
            SCOPED_TRACE(std::string(https ? "https" : "http") + ", Connection \"" + connection +
                         "\"");
            // The same kind of handler is used for the http rows too, so the two schemes differ
            // only in the URL.
            TKoSSLIOHandlerSocketOpenSSL tls(nullptr);
            tls.SSLOptions()->SetRootCertFile(test::TestPki::Path("ca.pem"));
            auto http = NewClient(pv1_1);
            http->SetIOHandler(&tls);
            http->Request()->SetConnection(connection);
            const std::string url =
                https ? secure.HttpsUrl("/connection") : Nginx().Url("/connection");
            // A set keeps each connection number once, so its size is the number of different
            // connections: 200 when each request closes its own, 1 when a single connection serves
            // them all.
            std::set<long> connections;
            for (int i = 0; i < Requests; ++i) connections.insert(ConnectionUse(*http, url).Number);
            EXPECT_EQ(connections.size(), *connection != '\0' ? std::size_t{Requests} : 1u);
            // The handler is local to this loop body, so it is detached from the client before
            // either of them is destroyed.
            http->SetIOHandler(nullptr);
        }
    }
}

// After the client's own keep-alive for an HTTP/1.0 request in clear, an https request carries
// no "Connection" at all.
TEST_F(NginxPeer, TheClientsOwnKeepAliveDoesNotFollowItOntoTls) {
    if (auto why = NginxServer::WhyTlsUnavailable(); !why.empty()) GTEST_SKIP() << why;
    if (auto why = test::TestPki::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    // Echoes the request's "Connection" value in brackets, so that a missing header gives a
    // visible "[]" instead of an empty answer.
    NginxServer secure("location = /header { return 200 \"[$http_connection]\"; }", "",
                       NginxServer::Tls{.Certificate = test::TestPki::Path("server.pem"),
                                        .Key = test::TestPki::Path("server.key")});
    TKoSSLIOHandlerSocketOpenSSL tls(nullptr);
    tls.SSLOptions()->SetRootCertFile(test::TestPki::Path("ca.pem"));
    auto http = NewClient(pv1_0);
    http->SetIOHandler(&tls);
    EXPECT_EQ(http->GetText(Nginx().Url("/method")), "GET ");
    // Nothing in this test sets the value: the client put it there itself for the HTTP/1.0
    // request. The https request that follows must not send it.
    EXPECT_EQ(http->Request()->Connection(), "keep-alive");
    EXPECT_EQ(http->GetText(secure.HttpsUrl("/header")), "[]");
    http->SetIOHandler(nullptr);
}

TEST_F(NginxPeer, RefusedAnswerCarriesItsStatusLineAndBodyAndKeepsTheConnection) {
    auto http = NewClient();
    TConnectionUse before = ConnectionUse(*http, Nginx().Url("/connection"));
    try {
        http->GetText(Nginx().Url("/no/such/file.txt"));
        ADD_FAILURE() << "a missing file was not refused";
    } catch (const EKoHTTPProtocolException& e) {
        EXPECT_EQ(e.ReplyCode(), 404);
        EXPECT_EQ(e.Message(), "HTTP/1.1 404 Not Found");
        // The page text is nginx's own 404 body, so the refused answer was read and handed over
        // with the exception.
        EXPECT_NE(e.ResponseBody().find("<title>404 Not Found</title>"), std::string::npos)
            << e.ResponseBody();
    }
    TConnectionUse after = ConnectionUse(*http, Nginx().Url("/connection"));
    EXPECT_EQ(after.Number, before.Number);
    // Two requests follow the first reading: the refused one and the second reading. The same
    // connection number shows that the refusal left the connection usable.
    EXPECT_EQ(after.Requests, before.Requests + 2);
}

TEST(PythonPeer, Http10BodiesEndWithTheConnection) {
    if (auto why = PythonHttpServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    PythonHttpServer python;
    std::uint64_t seed = NewSeed();
    for (TKoHTTPProtocolVersion version : {pv1_0, pv1_1}) {
        auto http = NewClient(version);
        // One client fetches all four sizes. As each body ends with the connection, the client has
        // to connect again for the next one.
        for (std::size_t size : {std::size_t{0}, std::size_t{1}, 5 * KiB + 1, 2 * MiB}) {
            SCOPED_TRACE("HTTP/1." + std::to_string(version == pv1_1) + " client, size " +
                         std::to_string(size) + ", seed " + std::to_string(seed));
            std::string bytes = RandomBytes(size, seed + size);
            std::string name = "/" + std::to_string(size) + ".bin";
            python.WriteDocument(name, bytes);

            TMemoryStream body;
            http->GetIntoStream(python.Url(name), &body);
            // Confirms that no length was announced, so that the body's end really is taken from
            // the close; this holds for size 0 as well.
            ASSERT_FALSE(http->Response()->ContentLengthKnown());
            EXPECT_TRUE(SameBytes(bytes, body));
        }
    }
}

}  // namespace
}  // namespace ko
