// kofetch beside the real curl: each row runs both with the same arguments against the same
// loopback server, each in a fresh working folder, and holds kofetch to curl's standard output,
// files and exit code. Standard error is only looked at where a row says so: the messages differ
// by design.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/EchoHttpServer.h"
#include "support/LocalResolver.h"
#include "support/LoopbackServer.h"
#include "support/NginxServer.h"
#include "support/ScriptedHttp.h"
#include "tools/KofetchRun.h"
#include "tools/posix/CurlRun.h"

namespace ko::test {
namespace {

// --- Making two runs comparable. ---

using TNormalise = std::function<std::string(const std::string&)>;

std::vector<std::string> SplitLines(const std::string& AText) {
    std::vector<std::string> lines;
    std::istringstream stream(AText);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

std::string JoinLines(const std::vector<std::string>& ALines) {
    std::string text;
    for (const std::string& line : ALines) text += line + "\n";
    return text;
}

std::string Lowered(std::string AText) {
    std::transform(AText.begin(), AText.end(), AText.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return AText;
}

bool StartsWith(const std::string& AText, const std::string& APrefix) {
    return AText.compare(0, APrefix.size(), APrefix) == 0;
}

// The moment an answer was made is all that differs between two fetches of the same response
// head; everything else of it must match byte for byte, the line ends too.
std::string WithoutDates(const std::string& AText) {
    std::string result;
    std::size_t start = 0;
    while (start < AText.size()) {
        std::size_t end = AText.find('\n', start);
        end = end == std::string::npos ? AText.size() : end + 1;
        std::string line = AText.substr(start, end - start);
        if (StartsWith(Lowered(line), "date: "))
            line = "Date: (when)" + std::string(line.find('\r') != std::string::npos ? "\r" : "") +
                   (line.back() == '\n' ? "\n" : "");
        result += line;
        start = end;
    }
    return result;
}

// "a=1; b=2" in name order: with one path, the order of cookies loaded from a jar is the
// client's choice (RFC 6265 5.4 orders only by path length and creation time).
std::string SortedCookiePairs(const std::string& AValue) {
    std::vector<std::string> pairs;
    for (std::size_t start = 0; start <= AValue.size();) {
        std::size_t end = AValue.find("; ", start);
        if (end == std::string::npos) end = AValue.size();
        pairs.push_back(AValue.substr(start, end - start));
        start = end + 2;
    }
    std::sort(pairs.begin(), pairs.end());
    std::string joined;
    for (const std::string& pair : pairs) joined += (joined.empty() ? "" : "; ") + pair;
    return joined;
}

std::string BoundaryOf(const std::string& AContentType) {
    const std::size_t at = AContentType.find("boundary=");
    if (at == std::string::npos) return {};
    std::string boundary = AContentType.substr(at + 9);
    boundary = boundary.substr(0, boundary.find(';'));
    if (boundary.size() >= 2 && boundary.front() == '"') boundary = boundary.substr(1);
    if (!boundary.empty() && boundary.back() == '"') boundary.pop_back();
    return boundary;
}

// What the echo server answered, in a form both programs can be held to: the request line and
// the body as sent, the header lines with lowercased names in sorted order (their order carries
// no meaning), the multipart boundary (each program picks a random one) as "BOUNDARY" with the
// Content-Length recounted for it, without Expect, which only negotiates when the body goes, and
// without "Accept-Encoding: identity", which names what a client takes anyway: the library's
// client always sends it.
std::string CanonicalEcho(const std::string& AEcho) {
    const std::size_t headEnd = AEcho.find("\n\n");
    if (headEnd == std::string::npos) return AEcho;
    std::vector<std::string> lines = SplitLines(AEcho.substr(0, headEnd));
    std::string body = AEcho.substr(headEnd + 2);
    std::map<std::string, std::vector<std::string>> headers;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t colon = lines[i].find(": ");
        headers[Lowered(lines[i].substr(0, colon))].push_back(
            colon == std::string::npos ? "" : lines[i].substr(colon + 2));
    }
    headers.erase("expect");
    if (headers["accept-encoding"] == std::vector<std::string>{"identity"})
        headers.erase("accept-encoding");
    if (headers["accept-encoding"].empty()) headers.erase("accept-encoding");
    for (std::string& cookie : headers["cookie"]) cookie = SortedCookiePairs(cookie);
    if (headers["cookie"].empty()) headers.erase("cookie");
    if (headers.count("content-type") != 0) {
        std::string& type = headers["content-type"].front();
        if (const std::string boundary = BoundaryOf(type); !boundary.empty()) {
            ReplaceAll(type, boundary, "BOUNDARY");
            ReplaceAll(body, boundary, "BOUNDARY");
            headers["content-length"] = {std::to_string(body.size())};
        }
    }
    std::string text = lines.empty() ? "" : lines.front() + "\n";
    for (const auto& [name, values] : headers)
        for (const std::string& value : values) text += name + ": " + value + "\n";
    return text + "\n" + body;
}

// The cookie lines of a jar in sorted order: the comment lines at its top name the program
// that wrote it. "#HttpOnly_" lines are cookies and stay.
std::string CookieLines(const std::string& AJar) {
    std::vector<std::string> cookies;
    for (const std::string& line : SplitLines(AJar))
        if (!line.empty() && !StartsWith(line, "# ")) cookies.push_back(line);
    std::sort(cookies.begin(), cookies.end());
    return JoinLines(cookies);
}

// --- One row: the same run of curl and of kofetch. ---

enum class TErrors { Any, Empty, NonEmpty };

struct TParityCase {
    std::vector<std::string> Arguments;
    int ExitCode = 0;                            // curl's, which kofetch must match
    std::map<std::string, std::string> Files{};  // put in each working folder before the run
    std::string Stdin{};
    TNormalise Out = WithoutDates;             // applied to standard output of both
    TNormalise FileBytes = WithoutDates;       // applied to each file of both
    TErrors Errors = TErrors::Any;             // what both must have on standard error
    std::function<std::string()> ServerSaw{};  // asked after each run; both answers must match
};

struct TOutcome {
    TFolderRun Folder;
    std::string ServerSaw;
};

TOutcome RunCase(TProgram AProgram, const TParityCase& ACase) {
    TOutcome outcome{RunInFreshFolder(AProgram, ACase.Arguments, ACase.Files, ACase.Stdin), ""};
    if (ACase.ServerSaw) outcome.ServerSaw = ACase.ServerSaw();
    return outcome;
}

// Short texts compare with gtest's diff; long ones by size and the first byte that differs.
void ExpectSameBytes(const std::string& AWhat, const std::string& AKofetch,
                     const std::string& ACurl) {
    if (AKofetch.size() + ACurl.size() < 8000) {
        EXPECT_EQ(AKofetch, ACurl) << AWhat << " (kofetch's, then curl's)";
        return;
    }
    if (AKofetch == ACurl) return;
    const auto differ = std::mismatch(AKofetch.begin(), AKofetch.end(), ACurl.begin(), ACurl.end());
    ADD_FAILURE() << AWhat << ": kofetch's " << AKofetch.size() << " bytes, curl's " << ACurl.size()
                  << ", first difference at byte " << (differ.first - AKofetch.begin());
}

std::vector<std::string> NamesOf(const std::map<std::string, std::string>& AFiles) {
    std::vector<std::string> names;
    for (const auto& entry : AFiles) names.push_back(entry.first);
    return names;
}

void ExpectErrors(TErrors AErrors, const TRunResult& ARun, TProgram AProgram) {
    if (AErrors == TErrors::Empty) {
        EXPECT_EQ(ARun.Err, "") << NameOf(AProgram) << " under -s";
    } else if (AErrors == TErrors::NonEmpty) {
        EXPECT_NE(ARun.Err, "") << NameOf(AProgram) << " says why";
    }
}

void ExpectSameOutcome(const TParityCase& ACase, const TOutcome& ACurl, const TOutcome& AKofetch) {
    const TRunResult &curl = ACurl.Folder.Run, &kofetch = AKofetch.Folder.Run;
    EXPECT_EQ(curl.ExitCode, ACase.ExitCode) << "curl itself, the row's premise: " << curl.Err;
    EXPECT_EQ(kofetch.ExitCode, curl.ExitCode) << "kofetch's exit code; it said: " << kofetch.Err;
    ExpectSameBytes("standard output", ACase.Out(kofetch.Out), ACase.Out(curl.Out));
    EXPECT_EQ(NamesOf(AKofetch.Folder.Files), NamesOf(ACurl.Folder.Files)) << "files made";
    for (const auto& [name, bytes] : ACurl.Folder.Files)
        if (const auto mine = AKofetch.Folder.Files.find(name); mine != AKofetch.Folder.Files.end())
            ExpectSameBytes("file " + name, ACase.FileBytes(mine->second), ACase.FileBytes(bytes));
    ExpectErrors(ACase.Errors, curl, TProgram::Curl);
    ExpectErrors(ACase.Errors, kofetch, TProgram::Kofetch);
    EXPECT_EQ(AKofetch.ServerSaw, ACurl.ServerSaw) << "what the server saw";
}

void ExpectSameAsCurl(const TParityCase& ACase) {
    SCOPED_TRACE(::testing::PrintToString(ACase.Arguments));
    const TOutcome curl = RunCase(TProgram::Curl, ACase);
    const TOutcome kofetch = RunCase(TProgram::Kofetch, ACase);
    ExpectSameOutcome(ACase, curl, kofetch);
}

std::string RandomBytes(std::size_t ACount, unsigned ASeed) {
    std::mt19937 generator(ASeed);
    std::string bytes(ACount, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// The requests nginx logged since the last call, once its log has stopped growing: it writes a
// request's line just after the answer went out, so a client may have ended before.
class TRequestCount {
public:
    explicit TRequestCount(const NginxServer& ANginx) : nginx_(ANginx), seen_(LinesNow()) {}

    std::string operator()() {
        std::size_t now = LinesNow();
        for (std::size_t before = now + 1; before != now;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            before = now;
            now = LinesNow();
        }
        const std::size_t count = now - seen_;
        seen_ = now;
        return std::to_string(count) + " request(s)";
    }

private:
    std::size_t LinesNow() const { return SplitLines(nginx_.AccessLog()).size(); }

    const NginxServer& nginx_;
    std::size_t seen_;
};

// --- The servers. ---

const std::string Alpha = "alpha\n";
const std::string Bravo = "bravo\n";

// Every test gets the same nginx: plain files, redirects, a named download, cookies, a busy
// answer, uploads that are stored (WebDAV PUT) and gzip.
class KofetchCurlParity : public ::testing::Test {
protected:
    void SetUp() override {
        if (KofetchPath().empty()) GTEST_SKIP() << "kofetch is not built";
        if (CurlPath().empty()) GTEST_SKIP() << "curl is not installed (scripts/install-deps.sh)";
        if (auto why = NginxServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
        nginx_ = std::make_unique<NginxServer>(R"(
            location = /r1 { return 301 /r2; }
            location = /r2 { return 302 /a.txt; }
            location = /loop { return 302 /loop; }
            location = /cd {
                add_header Content-Disposition 'attachment; filename="named.txt"';
                try_files /a.txt =404;
            }
            location = /cookies {
                add_header Set-Cookie "a=1; Path=/";
                add_header Set-Cookie "b=2; Path=/; HttpOnly";
                return 200 "ok";
            }
            location = /busy { return 503 "busy"; }
            location /up/ { dav_methods PUT; create_full_put_path on; }
            location /gz/ { gzip on; gzip_min_length 1; gzip_types text/plain; }
        )");
        nginx_->WriteDocument("a.txt", Alpha);
        nginx_->WriteDocument("b.txt", Bravo);
        for (int i = 1; i <= 8; ++i)
            nginx_->WriteDocument("f" + std::to_string(i) + ".txt",
                                  "file " + std::to_string(i) + "\n");
        nginx_->WriteDocument("[x].txt", "bracketed\n");
        nginx_->WriteDocument("big.bin", big_);
        nginx_->WriteDocument("gz/text.txt", std::string(5000, 'z') + "\n");
        std::filesystem::create_directories(nginx_->DocRoot() + "/dir");
    }

    NginxServer& Nginx() { return *nginx_; }
    std::string Url(const std::string& APath) const { return nginx_->Url(APath); }

    const std::string big_ = RandomBytes(100000, 7);

private:
    std::unique_ptr<NginxServer> nginx_;
};

#define ECHO_OR_SKIP()                                                                  \
    if (auto why = EchoHttpServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why; \
    EchoHttpServer echo

// --- The rows. ---

TEST_F(KofetchCurlParity, OutputGoesWhereCurlPutsIt) {
    const std::string a = Url("/a.txt"), b = Url("/b.txt");
    const TParityCase cases[] = {
        {{"-o", "first", "-o", "second", a, b}},
        // -o pairs with the first URL that has none yet: the first URL here, so the second
        // URL has none and goes to standard output.
        {{a, "-o", "first", b}},
        {{"-O", a}},
        {{"--remote-name-all", a, b}},
        {{"--output-dir", "d", "--create-dirs", "-o", "x/y", a}},
        {{"-O", Url("/dir/")}, 23},
        {{"-J", "-O", Url("/cd")}},
        {{"-D", "-", a}},
        {{"-D", "head", "-o", "body", a}},
        {{"-i", a}},
        {{"-i", Url("/nope")}},
        {{"-I", a}},
    };
    for (const TParityCase& c : cases) ExpectSameAsCurl(c);
}

TEST_F(KofetchCurlParity, StatusDecidesWhatIsWrittenAndTheExitCode) {
    const std::string missing = Url("/nope");
    const TParityCase cases[] = {
        {{missing}},
        {{"-f", "-o", "out", missing}, 22},
        {{"--fail-with-body", missing}, 22},
        {{"-i", "-f", missing}, 22},
        {{Url("/r1")}},
        {{"-L", "--max-redirs", "3", Url("/loop")}, 47},
        {{"-L", "-w", "%{num_redirects} %{url_effective}", Url("/r1")}},
    };
    for (const TParityCase& c : cases) ExpectSameAsCurl(c);
}

TEST_F(KofetchCurlParity, FailuresToConnectExitAsCurlDoes) {
    const std::string refused = "http://127.0.0.1:" + std::to_string(RefusingPort()) + "/";
    const TParityCase cases[] = {
        {.Arguments = {"-s", refused}, .ExitCode = 7, .Errors = TErrors::Empty},
        {.Arguments = {"-sS", refused}, .ExitCode = 7, .Errors = TErrors::NonEmpty},
        // The exit code is that of the last URL, not of the last that failed.
        {.Arguments = {refused, Url("/a.txt")}, .ExitCode = 0},
        {.Arguments = {Url("/a.txt"), refused}, .ExitCode = 7},
        {.Arguments = {"-f", Url("/nope"), Url("/a.txt")}, .ExitCode = 0},
        {.Arguments = {"http://127.0.0.1:99999/"}, .ExitCode = 3},
    };
    for (const TParityCase& c : cases) ExpectSameAsCurl(c);
}

TEST_F(KofetchCurlParity, AnUnknownNameExitsWithSix) {
    KO_LOCAL_RESOLVER_OR_SKIP(resolver);
    ExpectSameAsCurl({.Arguments = {"-s", "http://no-such-host.invalid/"},
                      .ExitCode = 6,
                      .Errors = TErrors::Empty});
}

TEST_F(KofetchCurlParity, RequestsCarryWhatCurlSends) {
    ECHO_OR_SKIP();
    const std::string url = echo.Url("/x");
    const std::map<std::string, std::string> files = {
        {"crlf.txt", "a=1\r\nb=2\r\n"},
        {"plain", "x y&z"},
        {"up.txt", "hi\n"},
    };
    const std::vector<std::vector<std::string>> rows = {
        {url},
        {"-d", "a=1", "-d", "b=2", url},
        {"-d", "@crlf.txt", url},
        {"--data-binary", "@crlf.txt", url},
        {"--data-urlencode", "a b", url},
        {"--data-urlencode", "=a b", url},
        {"--data-urlencode", "n=a b", url},
        {"--data-urlencode", "@plain", url},
        {"--data-urlencode", "n@plain", url},
        {"--data-raw", "@x", url},
        {"--json", R"({"a":1})", url},
        {"-G", "-d", "a=1", "-d", "b=2", url},
        {"-F", "name=value", "-F", "f=@up.txt", "-F", "g=@plain", url},
        {"-T", "up.txt", url},
        {"-T", "up.txt", echo.Url("/dir/")},
        {"-X", "PATCH", "-d", "x", url},
        {"-e", "http://ref/", url},
        {"-H", "X-A: 1", url},
        {"-b", "a=1", url},
    };
    for (const std::vector<std::string>& row : rows) {
        std::vector<std::string> arguments{"-A", "test"};
        arguments.insert(arguments.end(), row.begin(), row.end());
        ExpectSameAsCurl({.Arguments = arguments, .Files = files, .Out = CanonicalEcho});
    }
    ExpectSameAsCurl({.Arguments = {"-A", "test", "-d", "@-", url},
                      .Stdin = "a=1\r\nb=2\n",
                      .Out = CanonicalEcho});
}

// Standard input goes out chunked (curl cannot know its length), which the echo server cannot
// read: nginx stores what arrived instead.
TEST_F(KofetchCurlParity, UploadsStoreTheSameBytes) {
    const std::string stored = Nginx().DocRoot() + "/up/u.bin";
    const auto takeStored = [&stored] {
        if (!std::filesystem::exists(stored)) return std::string("nothing stored");
        std::string bytes = ReadWholeFile(stored);
        std::filesystem::remove(stored);
        return "stored: " + bytes;
    };
    const std::string upload = RandomBytes(3000, 11);
    const TParityCase cases[] = {
        {.Arguments = {"-T", "up.bin", "-w", "%{http_code}", Url("/up/u.bin")},
         .Files = {{"up.bin", upload}},
         .ServerSaw = takeStored},
        {.Arguments = {"-T", "-", "-w", "%{http_code}", Url("/up/u.bin")},
         .Stdin = upload,
         .ServerSaw = takeStored},
    };
    for (const TParityCase& c : cases) ExpectSameAsCurl(c);
}

TEST_F(KofetchCurlParity, ResumeAndRangesMatchTheFile) {
    const std::string big = Url("/big.bin");
    const TParityCase cases[] = {
        {.Arguments = {"-C", "-", "-o", "file", big}, .Files = {{"file", big_.substr(0, 40000)}}},
        {.Arguments = {"-r", "0-9", big}},
        // nginx answers 416 for a range past the end; curl takes the file as complete.
        {.Arguments = {"-C", "-", "-o", "file", big}, .Files = {{"file", big_}}},
    };
    for (const TParityCase& c : cases) ExpectSameAsCurl(c);
}

TEST_F(KofetchCurlParity, CookiesAreKeptAndSentAsCurlDoes) {
    ECHO_OR_SKIP();
    // One cookie for the session, one that outlives it (until 2100).
    const std::string jar =
        "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\t1\n"
        "127.0.0.1\tFALSE\t/\tFALSE\t4102444800\tkept\t2\n";
    const TParityCase cases[] = {
        {.Arguments = {"-c", "jar", Url("/cookies")}, .FileBytes = CookieLines},
        {.Arguments = {"-b", "jar", "-c", "jar", Url("/cookies")},
         .Files = {{"jar", jar}},
         .FileBytes = CookieLines},
        {.Arguments = {"-j", "-b", "jar", "-c", "jar", Url("/cookies")},
         .Files = {{"jar", jar}},
         .FileBytes = CookieLines},
        {.Arguments = {"-A", "test", "-b", "a=1", echo.Url("/x")}, .Out = CanonicalEcho},
        {.Arguments = {"-A", "test", "-b", "jar", echo.Url("/x")},
         .Files = {{"jar", jar}},
         .Out = CanonicalEcho},
        {.Arguments = {"-A", "test", "-j", "-b", "jar", echo.Url("/x")},
         .Files = {{"jar", jar}},
         .Out = CanonicalEcho},
    };
    for (const TParityCase& c : cases) ExpectSameAsCurl(c);
}

TEST_F(KofetchCurlParity, RetriesOnlyWhatCurlRetries) {
    TRequestCount count(Nginx());
    const auto requests = [&count] { return count(); };
    const TParityCase cases[] = {
        // Each try's body is written: standard output cannot be taken back.
        {.Arguments = {"--retry", "2", "--retry-delay", "1", Url("/busy")}, .ServerSaw = requests},
        // A delay of 0 is curl's own back-off, which starts at a second.
        {.Arguments = {"--retry", "1", "--retry-delay", "0", Url("/busy")}, .ServerSaw = requests},
        {.Arguments = {"--retry", "1", Url("/nope")}, .ServerSaw = requests},
        {.Arguments = {"--retry", "1", "-f", Url("/nope")}, .ExitCode = 22, .ServerSaw = requests},
    };
    for (const TParityCase& c : cases) ExpectSameAsCurl(c);
}

// A 503 and then the real answer, from a scripted server of its own for each program.
TEST_F(KofetchCurlParity, ARetryEndsWithTheAnswerThatCame) {
    const std::string busy = http::Answer("503 Service Unavailable", "busy", {"Connection: close"});
    const std::string fine = http::Answer("200 OK", "fine", {"Connection: close"});
    for (const std::vector<std::string>& extra :
         std::vector<std::vector<std::string>>{{}, {"-o", "out"}}) {
        TParityCase row{.Arguments = {"--retry", "2", "--retry-delay", "1"}};
        row.Arguments.insert(row.Arguments.end(), extra.begin(), extra.end());
        SCOPED_TRACE(::testing::PrintToString(row.Arguments));
        const auto runAgainstItsOwnServer = [&](TProgram AProgram) {
            LoopbackServer server(
                {step::Accept(), http::TakeRequest(), step::Send(busy), step::Close(),
                 step::Accept(), http::TakeRequest(), step::Send(fine), step::Close()},
                Ko_IPv4, 4000);
            TParityCase mine = row;
            mine.Arguments.push_back(http::UrlOf(server, "/"));
            TOutcome outcome = RunCase(AProgram, mine);
            outcome.ServerSaw = std::to_string(server.Received().size()) + " request(s); " +
                                (server.Failure().empty() ? "script done" : server.Failure());
            return outcome;
        };
        const TOutcome curl = runAgainstItsOwnServer(TProgram::Curl);
        const TOutcome kofetch = runAgainstItsOwnServer(TProgram::Kofetch);
        ExpectSameOutcome(row, curl, kofetch);
    }
}

TEST_F(KofetchCurlParity, GlobsExpandAsCurlDoes) {
    const TParityCase cases[] = {
        {{Url("/{a,b}.txt"), "-o", "#1.out"}},
        {{Url("/f[1-3].txt")}},
        {{"-g", Url("/[x].txt")}},
        {{Url("/[x].txt")}, 3},
        {{"-Z", "--parallel-max", "4", Url("/f[1-8].txt"), "-o", "p#1.out"}},
    };
    for (const TParityCase& c : cases) ExpectSameAsCurl(c);
}

// One variable a row, so a missing one does not hide the others; each over a redirect answer
// and a 404, into files, so the variables are all that is on standard output. Not the times,
// ports or error messages: they differ from run to run or by design.
TEST_F(KofetchCurlParity, WriteOutVariablesMatch) {
    const char* variables[] = {
        "%{http_code}",     "%{response_code}",      "%{size_download}", "%{num_redirects}",
        "%{content_type}",  "%{http_version}",       "%{scheme}",        "%{method}",
        "%{size_header}",   "%header{content-type}", "%{redirect_url}",  "%{url}",
        "%{url_effective}", "%{filename_effective}", "%{num_headers}",   "%{urlnum}",
        "%{exitcode}",
    };
    for (const std::string variable : variables)
        ExpectSameAsCurl(
            {{"-o", "one", "-o", "two", "-w", variable + "\n", Url("/r1"), Url("/nope")}});

    const std::string refused = "http://127.0.0.1:" + std::to_string(RefusingPort()) + "/";
    const TParityCase cases[] = {
        {{"-X", "POST", "-d", "abc", "-o", "body", "-w", "%{size_upload} %{method} %{http_code}",
          Url("/nope")}},
        {{"-s", "-w", "%{exitcode} %{http_code} %{onerror}failed", refused}, 7},
        {{"-w", "%{onerror}failed", Url("/a.txt")}},
        // curl counts the bytes that came over the wire, before they were decoded.
        {{"--compressed", "-o", "text", "-w", "%{size_download}", Url("/gz/text.txt")}},
    };
    for (const TParityCase& c : cases) ExpectSameAsCurl(c);
}

TEST_F(KofetchCurlParity, ConfigFilesAndNetrcAreRead) {
    ECHO_OR_SKIP();
    const std::string config = "url = \"" + Url("/a.txt") + "\"\noutput = x\n";
    const TParityCase cases[] = {
        {.Arguments = {"-K", "config"}, .Files = {{"config", config}}},
        {.Arguments = {"-K", "-"}, .Stdin = config},
        {.Arguments = {"-A", "test", "--netrc-file", "netrc", echo.Url("/x")},
         .Files = {{"netrc", "machine 127.0.0.1 login ann password secret\n"}},
         .Out = CanonicalEcho},
        {.Arguments = {"--proto", "=https", Url("/a.txt")}, .ExitCode = 1},
    };
    for (const TParityCase& c : cases) ExpectSameAsCurl(c);
}

// curl's 2 for an option it does not know; kofetch says in addition which options of curl's it
// leaves out, so a user is not told the option does not exist.
TEST_F(KofetchCurlParity, OptionsItDoesNotHaveExitWithTwo) {
    const std::string a = Url("/a.txt");
    const TFolderRun curl = RunInFreshFolder(TProgram::Curl, {"--no-such-option", a}, {}, "");
    const TFolderRun kofetch = RunInFreshFolder(TProgram::Kofetch, {"--no-such-option", a}, {}, "");
    EXPECT_EQ(curl.Run.ExitCode, 2);
    EXPECT_EQ(kofetch.Run.ExitCode, curl.Run.ExitCode);
    EXPECT_NE(kofetch.Run.Err.find("unknown option"), std::string::npos) << kofetch.Run.Err;
    EXPECT_EQ(kofetch.Run.Out, "");

    const TFolderRun trace = RunInFreshFolder(TProgram::Kofetch, {"--trace", "x", a}, {}, "");
    EXPECT_EQ(trace.Run.ExitCode, 2);
    EXPECT_NE(trace.Run.Err.find("option --trace is not supported"), std::string::npos)
        << trace.Run.Err;
    EXPECT_EQ(trace.Run.Out, "");
    EXPECT_TRUE(trace.Files.empty()) << "nothing fetched, no trace file";
}

}  // namespace
}  // namespace ko::test
