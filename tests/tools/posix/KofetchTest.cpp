// kofetch as a user runs it: the built binary against scripted loopback servers and a real
// nginx, checked by its exit code, its output, its messages and the bytes it put on the wire.
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/LocalResolver.h"
#include "support/LoopbackServer.h"
#include "tools/KofetchRun.h"

namespace ko::test {
namespace {

// Forms the URLs for tests in which a LoopbackServer plays a script of accept, receive and send
// steps while RunKofetch runs the binary against it. The port is known once the server exists, so
// a test writes the script, starts the server, builds the URL and then runs kofetch. Afterwards it
// compares the exit code and both output streams, and often the bytes the server received and
// whether its script failed. Table tests repeat this for each row, and a row that is to be
// answered gets its own server, so connections and cookies do not pass from one row to the next.
std::string UrlOf(const LoopbackServer& AServer, const std::string& APath) {
    return "http://127.0.0.1:" + std::to_string(AServer.Port()) + APath;
}

// The standard fixes the sequence mt19937 yields for a seed, so the same count and seed give the
// same bytes on each run and a failure can be repeated. Taking the low eight bits lets zero bytes
// and line ends occur, which a body handled as text would not survive.
std::string RandomBytes(std::size_t ACount, unsigned ASeed) {
    std::mt19937 generator(ASeed);
    std::string bytes(ACount, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// The length lets the client see the end of the body while the connection stays open, so a script
// can go on to another request after it. Tests that send this expect "hello" as output; the count
// of 5 must follow any change to the word.
const std::string Hello = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

// --- The command line. ---

TEST(KofetchCommandLine, UnusableArgumentsExitWithTwoAndSayWhy) {
    KOFETCH_OR_SKIP();
    // A well-formed URL, so that the option beside it is the one thing wrong in a row. Had kofetch
    // gone on to connect and failed, the code would be 7 and not 2.
    const std::string url = "http://127.0.0.1:1/";
    // Message is a fragment looked for anywhere in standard error, so a row can pin the option and
    // the complaint without the whole sentence. The option appears as the user spelled it: the
    // same proxy check reports -x in one row and --proxy or --socks5 in another. Several rows sit
    // at the edge of a range or beyond it, such as proxy ports 0 and 70000 around the accepted 1
    // to 65535, or a --parallel-max of 0 where 1 is the least.
    struct Case {
        std::vector<std::string> Arguments;
        std::string Message;
    } cases[] = {
        {{}, "no URL given"},
        {{"--bogus", url}, "unknown option --bogus"},
        {{"-q", url}, "option -q is not supported"},
        {{"--trace", "t.txt", url}, "option --trace is not supported"},
        {{"--no-buffer", url}, "option --no-buffer is not supported"},
        {{"-C", "x", url}, "-C needs a whole number"},
        {{"-r", "a-b", url}, "-r needs a range"},
        {{"--retry", "-1", url}, "--retry needs a whole number"},
        {{"--max-filesize", "1x", url}, "--max-filesize needs a size"},
        {{"--limit-rate", "fast", url}, "--limit-rate needs a size"},
        {{"-F", "novalue", url}, "-F needs NAME=VALUE"},
        {{"--parallel-max", "0", url}, "--parallel-max needs a whole number of 1 or more"},
        {{"--proto", "=http,,https", url}, "--proto"},
        {{"-D", "", url}, "-D needs a file name"},
        {{"-K", "/nonexistent/kofetch.config"}, "-K: "},
        {{"-w", "@/nonexistent/format"}, "/nonexistent/format"},
        {{url, "-o"}, "-o needs a value"},
        {{"--connect-timeout", "abc", url}, "--connect-timeout needs seconds"},
        {{"--read-timeout", "-1", url}, "--read-timeout needs seconds"},
        {{"--max-redirs", "-2", url}, "--max-redirs needs a whole number"},
        {{"--buffer-size", "0", url}, "--buffer-size needs a size"},
        {{"--buffer-size", "65M", url}, "--buffer-size needs a size"},
        {{"-w", "%{nope}", url}, "unknown variable %{nope}"},
        {{"-w", "%{http_code", url}, "unclosed %{"},
        {{"-H", "NoColon", url}, "-H needs \"Name: value\""},
        {{"-H", "Bad Name: x", url}, "-H needs \"Name: value\""},
        {{"-H", "Host: elsewhere", url}, "-H cannot set Host"},
        {{"-x", "socks6://127.0.0.1:1080", url}, "-x: the proxy scheme \"socks6://\" is not"},
        {{"--proxy-chain", "socks5://127.0.0.1:1,http://127.0.0.1:2", url},
         "--proxy-chain takes SOCKS proxies only"},
        {{"--proxy-chain", "socks5://127.0.0.1:1,,socks5://127.0.0.1:2", url},
         "--proxy-chain needs proxies separated by single commas"},
        {{"--socks5", "127.0.0.1:70000", url}, "--socks5 needs a proxy port"},
        {{"--proxy", "https://127.0.0.1:1080", url}, "--proxy: the proxy scheme \"https://\""},
        {{"-x", "127.0.0.1:0", url}, "-x needs a proxy port from 1 to 65535, not \"0\""},
        {{"-x", "http://u:p@127.0.0.1:http", url}, "-x needs a proxy port"},
        {{"-x", "http://:8080", url}, "-x needs a proxy host"},
        {{"-x", "[::1", url}, "-x: unclosed ["},
        {{url, "--cacert"}, "--cacert needs a value"},
        {{"-m", "soon", url}, "-m needs seconds"},
        {{"--speed-time", "-1", url}, "--speed-time needs seconds"},
        {{"-Y", "1K", url}, "-Y needs a whole number of bytes a second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Arguments));
        TRunResult run = RunKofetch(c.Arguments);
        EXPECT_EQ(run.ExitCode, 2);
        // Position 0 means the message comes first on standard error, with no progress or verbose
        // line before it.
        EXPECT_EQ(run.Err.find("kofetch: "), 0u) << run.Err;
        EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
        // Standard output must stay empty, so that a script piping the body on does not receive an
        // error text as data.
        EXPECT_EQ(run.Out, "");
    }
}

TEST(KofetchCommandLine, HelpDocumentsEveryOptionAndExitCode) {
    KOFETCH_OR_SKIP();
    TRunResult run = RunKofetch({"--help"});
    EXPECT_EQ(run.ExitCode, 0);
    // Each text is searched for in the help as it stands, so the list has to follow a change to an
    // option's spelling or to its placeholder. The exit codes are given with the line start, the
    // indent and a blank after them: "\n  6 " is not satisfied by the line for 60 or 63, nor by a
    // 6 somewhere in a sentence.
    for (const char* word : {"-o, --output",
                             "-X, --request",
                             "-d, --data",
                             "--data-binary TEXT",
                             "-F, --form NAME=CONTENT",
                             "-T, --upload-file FILE",
                             "-C, --continue-at OFFSET",
                             "--retry N",
                             "-b, --cookie DATA|FILE",
                             "-c, --cookie-jar FILE",
                             "-f, --fail",
                             "-Z, --parallel",
                             "-K, --config FILE",
                             "--resolve HOST:PORT:ADDR[,ADDR]",
                             "-H, --header",
                             "-A, --user-agent",
                             "-0, --http1.0",
                             "-L, --location",
                             "--max-redirs N",
                             "-u, --user USER:PASS",
                             "--compressed",
                             "--connect-timeout SECONDS",
                             "--read-timeout SECONDS",
                             "-m, --max-time SECONDS",
                             "-y, --speed-time SECONDS",
                             "-Y, --speed-limit BYTES",
                             "-i, --include",
                             "-v, --verbose",
                             "-s, --silent",
                             "-w, --write-out",
                             "http_code",
                             "size_download",
                             "time_total",
                             "--buffer-size",
                             "-h, --help",
                             "--cacert FILE",
                             "--capath DIR",
                             "-E, --cert FILE[:PASSWORD]",
                             "--key FILE",
                             "--pass PHRASE",
                             "--ciphers LIST",
                             "-k, --insecure",
                             "-x, --proxy [SCHEME://][USER:PASS@]HOST[:PORT]",
                             "socks4a",
                             "socks5h",
                             "--socks5-hostname HOST[:PORT]",
                             "--proxy-chain URL,URL,...",
                             "-U, --proxy-user USER:PASS",
                             "port 1080",
                             "-p, --proxytunnel",
                             "progress bar",
                             "\n  0 ",
                             "\n  1 ",
                             "\n  2 ",
                             "\n  3 ",
                             "\n  5 ",
                             "\n  6 ",
                             "\n  7 ",
                             "\n  18 ",
                             "\n  22 ",
                             "\n  23 ",
                             "\n  26 ",
                             "\n  28 ",
                             "\n  33 ",
                             "\n  35 ",
                             "\n  45 ",
                             "\n  47 ",
                             "\n  56 ",
                             "\n  58 ",
                             "\n  59 ",
                             "\n  60 ",
                             "\n  61 ",
                             "\n  63 ",
                             "\n  77 ",
                             "\n  90 ",
                             "\n  97 "}) {
        // EXPECT and not ASSERT, so one run names each text that is missing and not just the
        // first.
        EXPECT_NE(run.Out.find(word), std::string::npos) << word;
    }
    // A decoded body is written as it is decoded: the help must not promise otherwise.
    EXPECT_EQ(run.Out.find("held in memory before"), std::string::npos);
}

// --- What goes on the wire. ---

TEST(KofetchRequest, OptionsShapeTheRequestSent) {
    KOFETCH_OR_SKIP();
    TempFolder folder;
    const std::string bodyFile = folder.File("body.bin");
    // The length is given because the literal holds a zero byte: 3 + 1 + 3 + 2 makes 9 bytes, and
    // without it the string would end after "bin". The zero byte and the closing line end show
    // that --data-binary sends a file unchanged.
    WriteWholeFile(bodyFile, std::string("bin\0ary\r\n", 9));
    // BodyLength is what the server has to read after the request head, and it must equal what
    // kofetch sends: "a=1" and "b=2" joined by "&" make 7. The parts in Expected begin or end with
    // line ends where a whole header line is meant. Absent shows that a given header replaces the
    // default one and is not added to it, and that a header without a value, as in "User-Agent:",
    // is taken out.
    struct Case {
        std::vector<std::string> Arguments;
        std::size_t BodyLength;
        std::vector<std::string> Expected;  // in the request head, or the body
        std::vector<std::string> Absent;
    } cases[] = {
        {{}, 0, {"GET /p?q=1 HTTP/1.1\r\n", "Host: 127.0.0.1:"}, {"Content-Length"}},
        {{"-0"}, 0, {"GET /p?q=1 HTTP/1.0\r\n", "Connection: keep-alive\r\n"}, {}},
        {{"-A", "agent/7"}, 0, {"User-Agent: agent/7\r\n"}, {}},
        {{"-H", "Accept: text/plain", "-H", "X-Trace: 42"},
         0,
         {"\r\nAccept: text/plain\r\n", "\r\nX-Trace: 42\r\n"},
         {"Accept: text/html"}},
        {{"-H", "User-Agent:"}, 0, {"GET "}, {"User-Agent"}},
        {{"-d", "a=1", "-d", "b=2"},
         7,
         {"POST /p?q=1 HTTP/1.1\r\n", "Content-Type: application/x-www-form-urlencoded\r\n",
          "Content-Length: 7\r\n", "\r\n\r\na=1&b=2"},
         {}},
        {{"-X", "PUT", "--data-binary", "@" + bodyFile, "-H", "Content-Type: x/y"},
         9,
         {"PUT /p?q=1 HTTP/1.1\r\n", "Content-Type: x/y\r\n", "Content-Length: 9\r\n",
          std::string("\r\n\r\nbin\0ary\r\n", 13)},
         {"form-urlencoded"}},
        {{"-X", "DELETE"}, 0, {"DELETE /p?q=1 HTTP/1.1\r\n"}, {}},
        {{"-u", "user:pw"}, 0, {"Authorization: Basic dXNlcjpwdw==\r\n"}, {}},
        {{"--compressed"}, 0, {"Accept-Encoding: deflate, gzip, identity\r\n"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Arguments));
        std::vector<TServerStep> script{step::Accept(), step::ReceiveUntil("\r\n\r\n")};
        // ReceiveUntil covers the head up to its blank line, so a body needs a step of its own.
        // Without a body the step is left out, as the server would otherwise wait for bytes that
        // do not come.
        if (c.BodyLength > 0) script.push_back(step::Receive(c.BodyLength));
        script.push_back(step::Send(Hello));
        LoopbackServer server(script);
        std::vector<std::string> arguments = c.Arguments;
        arguments.push_back(UrlOf(server, "/p?q=1"));
        TRunResult run = RunKofetch(arguments);
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_EQ(run.Out, "hello");
        // A complaint from the server side is checked apart from kofetch's result, since a run can
        // end with code 0 although the script did not go as written.
        EXPECT_EQ(server.Failure(), "");
        const std::string sent = server.ReceivedText();
        for (const std::string& part : c.Expected)
            EXPECT_NE(sent.find(part), std::string::npos) << part << " in\n" << sent;
        for (const std::string& part : c.Absent)
            EXPECT_EQ(sent.find(part), std::string::npos) << part << " in\n" << sent;
    }
}

// One client serves all URLs: the second and third requests reuse the connection and carry the
// cookie the first answer set.
TEST(KofetchRequest, UrlsOfOneRunShareTheConnectionAndCookies) {
    KOFETCH_OR_SKIP();
    // The single Accept is the proof of reuse, as a second connection would find no step to serve
    // it. The middle answer is chunked, so kofetch must read up to the closing zero chunk before
    // it can send the third request on the same connection.
    LoopbackServer server({step::Accept(), step::ReceiveUntil("\r\n\r\n"),
                           step::Send("HTTP/1.1 200 OK\r\nSet-Cookie: id=7; Path=/\r\n"
                                      "Content-Length: 2\r\n\r\nA."),
                           step::ReceiveUntil("\r\n\r\n"),
                           step::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                      "2\r\nB.\r\n0\r\n\r\n"),
                           step::ReceiveUntil("\r\n\r\n"),
                           step::Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nC.")});
    TRunResult run = RunKofetch({"-w", "[%{http_code} %{size_download}]", UrlOf(server, "/a"),
                                 UrlOf(server, "/b"), UrlOf(server, "/c")});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    // The -w text follows each body and not just the last one, and the size starts again for each
    // URL. The chunked body counts as 2, without its framing.
    EXPECT_EQ(run.Out, "A.[200 2]B.[200 2]C.[200 2]");
    EXPECT_EQ(server.Failure(), "");
    std::vector<std::string> received = server.Received();
    // Stops the test here when a request is missing, since the lines below index the list.
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].find("Cookie:"), std::string::npos);
    EXPECT_NE(received[1].find("\r\nCookie: id=7\r\n"), std::string::npos) << received[1];
    EXPECT_NE(received[2].find("\r\nCookie: id=7\r\n"), std::string::npos) << received[2];
}

TEST(KofetchRequest, AUrlWithoutASchemeIsTakenForHttp) {
    KOFETCH_OR_SKIP();
    LoopbackServer server({step::Accept(), step::ReceiveUntil("\r\n\r\n"),
                           step::Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
    const std::string url = UrlOf(server, "/a");
    TRunResult run = RunKofetch({url.substr(url.find("://") + 3)});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out, "ok");
    ASSERT_EQ(server.Received().size(), 1u);
    // The first 15 characters are the request line without its line end. The path must come out as
    // /a, which shows that the host and port were not taken for part of it.
    EXPECT_EQ(server.Received()[0].substr(0, 15), "GET /a HTTP/1.1");
}

TEST(KofetchRequest, ANameIsReachedAtItsIPv6AddressWhenItsIPv4OneRefuses) {
    KOFETCH_OR_SKIP();
    if (!IPv6LoopbackAvailable()) GTEST_SKIP() << "no ::1 here";
    KO_LOCAL_RESOLVER_OR_SKIP(resolver);
    // The hosts text gives the name one address of each family. The server below is opened on
    // IPv6, so the IPv4 address has nothing of this test behind it on that port, and kofetch must
    // go on to the second address.
    ASSERT_TRUE(resolver.UseHosts("127.0.0.1 dual.test\n::1 dual.test\n")) << resolver.Why();
    // One connection for both URLs: the IPv6 one is kept as the name's.
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nv6!";
    // One Accept serves two requests. Had the second URL started again with a lookup and a new
    // connection, it would find no step to take it.
    LoopbackServer server({step::Accept(), step::ReceiveUntil("\r\n\r\n"), step::Send(answer),
                           step::ReceiveUntil("\r\n\r\n"), step::Send(answer)},
                          Ko_IPv6);
    const std::string url = "http://dual.test:" + std::to_string(server.Port()) + "/";
    TRunResult run = RunKofetch({url, url});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out, "v6!v6!");
    EXPECT_EQ(server.Failure(), "");
}

// --- What comes out. ---

TEST(KofetchOutput, IncludeVerboseAndWriteOut) {
    KOFETCH_OR_SKIP();
    // The body arrives as chunks of 3 and 4 bytes, the second with an extension after its size.
    // The output must be the 7 bytes "abcdefg", free of sizes and extension, and %{size_download}
    // must count those 7.
    const std::string answer =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Note: n\r\n\r\n"
        "3\r\nabc\r\n4;ext=1\r\ndefg\r\n0\r\n\r\n";
    // Out is compared as a whole, ErrParts piece by piece. With -i the head is shown as it was
    // received, still naming the chunked coding, while the body after it is decoded. In the -w row
    // the doubled backslash hands kofetch a backslash and an n, which it turns into a line end
    // itself, just as it turns %% into a single percent sign.
    struct Case {
        std::vector<std::string> Arguments;
        std::string Out;
        std::vector<std::string> ErrParts;
    } cases[] = {
        {{}, "abcdefg", {}},
        {{"-i"}, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Note: n\r\n\r\nabcdefg", {}},
        {{"-w", "%{http_code} %{size_download} %{num_redirects}%%\\n"}, "abcdefg200 7 0%\n", {}},
        {{"-v"},
         "abcdefg",
         {"\n> GET /v HTTP/1.1\n", "\n> Host: 127.0.0.1:", "\n< HTTP/1.1 200 OK\n",
          "\n< X-Note: n\n", "* Connected"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Arguments));
        LoopbackServer server({step::Accept(), step::ReceiveUntil("\r\n\r\n"), step::Send(answer)});
        std::vector<std::string> arguments = c.Arguments;
        arguments.push_back(UrlOf(server, "/v"));
        TRunResult run = RunKofetch(arguments);
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_EQ(run.Out, c.Out);
        // A line end is put before the text so that a part starting with one also matches the very
        // first line. That way "\n> GET" means a line that begins so.
        for (const std::string& part : c.ErrParts)
            EXPECT_NE(("\n" + run.Err).find(part), std::string::npos) << part << " in\n" << run.Err;
        // A row that expects nothing on standard error demands that it is empty. The -v row is
        // left out of this, as its full text is not spelled out.
        if (c.ErrParts.empty()) {
            EXPECT_EQ(run.Err, "");
        }
    }
}

TEST(KofetchOutput, OutputFileGetsTheBodyAndTimeIsReported) {
    KOFETCH_OR_SKIP();
    TempFolder folder;
    // At 300000 bytes the body is far larger than the 4K buffer asked for below, so it has to pass
    // through in many portions. A lost or repeated portion would change the bytes.
    const std::string body = RandomBytes(300000, 1);
    LoopbackServer server({step::Accept(), step::ReceiveUntil("\r\n\r\n"),
                           step::Send("HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" + body)});
    TRunResult run = RunKofetch({"-s", "-o", folder.File("got"), "-w", "%{time_total}",
                                 "--buffer-size", "4K", UrlOf(server, "/big")});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both bodies, 300000 binary bytes
    // each, on a mismatch.
    EXPECT_TRUE(ReadWholeFile(folder.File("got")) == body);
    // The body went to the file, so standard output holds the time alone. atof gives 0 for text
    // that is no number, which makes this check refuse an empty or unreadable value too.
    EXPECT_GT(std::atof(run.Out.c_str()), 0.0) << run.Out;
    EXPECT_NE(run.Out.find('.'), std::string::npos) << run.Out;
}

// "-o -" is standard output, as curl has it, not a file named "-".
TEST(KofetchOutput, ADashAsOutputFileIsStandardOutput) {
    KOFETCH_OR_SKIP();
    // kofetch runs in this process's working folder, where a file "-" would appear.
    ASSERT_FALSE(std::filesystem::exists("-"));
    // The answer is an ordinary one; what counts is where it lands. The file is looked for before
    // and after the run, so its absence at the end says something about this run.
    LoopbackServer server({step::Accept(), step::ReceiveUntil("\r\n\r\n"),
                           step::Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")});
    TRunResult run = RunKofetch({"-s", "-o", "-", UrlOf(server, "/p")});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ("hello", run.Out);
    EXPECT_FALSE(std::filesystem::exists("-"));
}

// With standard error on a terminal and the body going to a file, the bar shows the progress;
// it ends at the whole size.
TEST(KofetchOutput, ProgressBarOnATerminal) {
    KOFETCH_OR_SKIP();
    // openpty fills in both ends: side is what kofetch writes to as its terminal, and terminal is
    // where the test reads what was drawn. Both stay open until they are closed by hand below.
    int terminal = -1, side = -1;
    if (::openpty(&terminal, &side, nullptr, nullptr, nullptr) != 0)
        GTEST_SKIP() << "no pseudo-terminal here";
    TempFolder folder;
    const std::string body = RandomBytes(200000, 3);
    // The body is sent in pieces with pauses between them, so that it is under way long enough for
    // the bar to be drawn before the end. Sent in one go, it could be complete before the first
    // drawing.
    LoopbackServer server(
        {step::Accept(), step::ReceiveUntil("\r\n\r\n"),
         step::SendInPieces("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + body,
                            {50000, 50000, 50000}, 150)});
    // Just standard error is put on the terminal, so run.Err is of no use here and the drawn text
    // has to be read from the other end. Nothing reads it while kofetch runs; until then it waits
    // in the terminal's buffer.
    TRunResult run = RunKofetch({"-o", folder.File("got"), UrlOf(server, "/p")}, {.ErrorFd = side});
    ::close(side);
    // The test's own copy of side has to be closed before this loop. Once no one holds that end,
    // read hands over what is left and then reports an end or an error, which stops the loop; with
    // side still open it would wait for more without end.
    std::string shown;
    char piece[4096];
    for (ssize_t got; (got = ::read(terminal, piece, sizeof piece)) > 0;) shown.append(piece, got);
    ::close(terminal);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_TRUE(ReadWholeFile(folder.File("got")) == body);
    EXPECT_NE(shown.find("\r[###"), std::string::npos) << shown;
    // 200000 / 1024 = 195.31, shown with one decimal as 195.3 KiB, for the part done and for the
    // whole.
    EXPECT_NE(shown.find("] 100%  195.3 KiB of 195.3 KiB"), std::string::npos) << shown;
    // A drawing starts with a carriage return and a bracket, so counting those counts the
    // drawings. The search goes on one place after each find, or it would find the same one again.
    // The finished bar accounts for one, so two or more mean that an earlier state was shown as
    // well.
    std::size_t draws = 0;
    for (std::size_t at = shown.find("\r["); at != std::string::npos;
         at = shown.find("\r[", at + 1))
        ++draws;
    EXPECT_GE(draws, 2u) << "no bar was drawn while the body arrived";
}

// --- Failures: message and exit code by kind. ---

TEST(KofetchFailures, EachKindHasItsExitCode) {
    KOFETCH_OR_SKIP();
    // A port that refuses gives a connect failure at once, without waiting for a time limit.
    const std::string refused = "http://127.0.0.1:" + std::to_string(RefusingPort()) + "/";
    struct Case {
        std::string Name;
        std::vector<TServerStep> Script;  // empty: no server, the refused port
        std::vector<std::string> Arguments;
        // Most codes follow from the script. Of 10 counted bytes 4 arrive, which leaves 6 missing
        // and gives 18. In the chunked row a chunk of 2 is complete and the next promises 8 but
        // brings 2, so again 6 are missing and 4 arrived. In the redirect row --max-redirs 2
        // allows the first request and two more, which is why the script answers three times; the
        // third 302 goes over the limit and gives 47.
        int ExitCode;
        // Standard error must start with this text. An empty Message matches whatever is there,
        // since find returns 0 for it, so such a row rests on its code and output.
        std::string Message;
        // What has reached standard output even when the run fails: a body cut short is still
        // written as far as it came. With -f the body is held back, but -i still prints the head.
        std::string Out;
    } cases[] = {
        {"refused connect", {}, {}, 7, "kofetch: Failed to connect to 127.0.0.1 port ", ""},
        {"an answer of 400 or more is written and is no failure",
         {step::Accept(), step::ReceiveUntil("\r\n\r\n"),
          step::Send("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone")},
         {},
         0,
         "",
         "gone"},
        {"-f refuses it, writing nothing",
         {step::Accept(), step::ReceiveUntil("\r\n\r\n"),
          step::Send("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone")},
         {"-f", "-i"},
         22,
         "kofetch: The requested URL returned error: 404\n",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\n"},
        {"--fail-with-body refuses it, writing its body",
         {step::Accept(), step::ReceiveUntil("\r\n\r\n"),
          step::Send("HTTP/1.1 500 Oops\r\nContent-Length: 4\r\n\r\noops")},
         {"--fail-with-body"},
         22,
         "kofetch: The requested URL returned error: 500\n",
         "oops"},
        {"a redirect without -L is the answer, its body written",
         {step::Accept(), step::ReceiveUntil("\r\n\r\n"),
          step::Send("HTTP/1.1 301 Moved\r\nLocation: /there\r\nContent-Length: 5\r\n\r\nthere")},
         {},
         0,
         "",
         "there"},
        {"silent server",
         {step::Accept(), step::ReceiveUntil("\r\n\r\n"), step::HoldOpen()},
         {"--read-timeout", "0.2"},
         28,
         "kofetch: Read Timeout",
         ""},
        {"close within a counted body",
         {step::Accept(), step::ReceiveUntil("\r\n\r\n"),
          step::Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd"), step::Close()},
         {},
         18,
         "kofetch: The connection closed 6 bytes before the end of the body (4 of 10 bytes "
         "arrived).\n",
         "abcd"},
        {"close within a chunk",
         {step::Accept(), step::ReceiveUntil("\r\n\r\n"),
          step::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n8\r\ncd"),
          step::Close()},
         {},
         18,
         "kofetch: The connection closed 6 bytes before the end of a chunk (4 bytes of the body "
         "arrived).\n",
         "abcd"},
        {"a transfer coding kofetch cannot undo",
         {step::Accept(), step::ReceiveUntil("\r\n\r\n"),
          step::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: compress, chunked\r\n\r\n2\r\nab\r\n"),
          step::HoldOpen()},
         {"--compressed"},
         61,
         "kofetch: Unknown transfer coding: \"compress\"\n",
         ""},
        {"a 3xx without Location is the final answer, with -L too",
         {step::Accept(), step::ReceiveUntil("\r\n\r\n"),
          step::Send("HTTP/1.1 300 Multiple Choices\r\nContent-Length: 10\r\n\r\nchoose one")},
         {"-L"},
         0,
         "",
         "choose one"},
        {"redirect loop past --max-redirs",
         {step::Accept(), step::ReceiveUntil("\r\n\r\n"),
          step::Send("HTTP/1.1 302 Found\r\nLocation: /r\r\nContent-Length: 0\r\n\r\n"),
          step::ReceiveUntil("\r\n\r\n"),
          step::Send("HTTP/1.1 302 Found\r\nLocation: /r\r\nContent-Length: 0\r\n\r\n"),
          step::ReceiveUntil("\r\n\r\n"),
          step::Send("HTTP/1.1 302 Found\r\nLocation: /r\r\nContent-Length: 0\r\n\r\n")},
         {"-L", "--max-redirs", "2"},
         47,
         "kofetch: Maximum (2) redirects followed\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::unique_ptr<LoopbackServer> server;
        // The pointer stays null for a row without a script, and that decides below between the
        // server's URL and the refused port.
        if (!c.Script.empty()) server = std::make_unique<LoopbackServer>(c.Script);
        std::vector<std::string> arguments = c.Arguments;
        arguments.push_back(server ? UrlOf(*server, "/f") : refused);
        TRunResult run = RunKofetch(arguments);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
        EXPECT_EQ(run.Err.find(c.Message), 0u) << run.Err;
        EXPECT_EQ(run.Out, c.Out);
        // A script that ends in HoldOpen is still holding the connection when kofetch gives up and
        // leaves, so its outcome is not asked for. Calling back() needs a script with steps, which
        // a server that is not null guarantees.
        if (server && c.Script.back().Kind != TStepKind::HoldOpen) {
            EXPECT_EQ(server->Failure(), "");
        }
    }
}

TEST(KofetchFailures, ConnectTimeoutIsATimeOut) {
    KOFETCH_OR_SKIP();
    // The connect itself must hang here. A server that accepted and then kept quiet would test the
    // read time limit, as the "silent server" row above does.
    NeverAnsweringListener listener;
    TRunResult run = RunKofetch(
        {"--connect-timeout", "0.3", "http://127.0.0.1:" + std::to_string(listener.Port()) + "/"});
    EXPECT_EQ(run.ExitCode, 28) << run.Err;
    // Code 28 is shared with a read time-out, so the message is what tells the two apart. It is
    // compared in full, and the 0.3 shows that parts of a second are accepted.
    EXPECT_EQ(run.Err, "kofetch: Connect timed out.\n");
}

TEST(KofetchFailures, UnknownHostIsNotResolved) {
    KOFETCH_OR_SKIP();
    KO_LOCAL_RESOLVER_OR_SKIP(resolver);
    TRunResult run = RunKofetch({"http://no-such-host.kofetch-test/"});
    EXPECT_EQ(run.ExitCode, 6) << run.Err;
    // The comparison ends at the opening bracket, leaving the reason given after it open.
    EXPECT_EQ(run.Err.find("kofetch: Could not resolve host: no-such-host.kofetch-test ("), 0u)
        << run.Err;
}

// curl's 3 for a URL, or a redirect's Location, whose host or port names no server: refused before
// any lookup or connect (-v would show them), where a port past 65535 would wrap around to the
// port of a server that is listening.
TEST(KofetchFailures, AUrlOrALocationThatNamesNoServerIsMalformed) {
    KOFETCH_OR_SKIP();
    LoopbackServer listening({step::Accept(), step::ReceiveUntil("\r\n\r\n"), step::Send(Hello)});
    // Adding 65536 makes a number whose low 16 bits are the real port: for port 40000 it is
    // 105536, and cut to 16 bits that is 40000 again. A client that cut it would be served by this
    // server and end with code 0, not 3.
    const std::string wrapped = std::to_string(listening.Port() + 65536);
    const std::string badPort =
        "kofetch: Invalid port in URL: \"" + wrapped + "\" is not a number from 1 to 65535\n";
    // A row sets either Url or Location. With a Location the run starts at an origin that
    // redirects there, so the same check is reached by way of a redirect and must give the same
    // message.
    struct Case {
        std::string Name;
        std::string Url;
        std::string Location;  // the origin's redirect, when not empty
        std::string Message;
    } cases[] = {
        {"port past 65535", "http://127.0.0.1:" + wrapped + "/", "", badPort},
        {"junk in the host", "https://localhost%0d%0aX-Injected:8443/", "",
         "kofetch: Invalid host in URL: \"localhost%0d%0aX-Injected\" is no host name, IPv4 "
         "address or IPv6 address in brackets\n"},
        {"no host", "http://:80/", "", "kofetch: No host in URL\n"},
        {"redirect to a port past 65535", "", "http://127.0.0.1:" + wrapped + "/", badPort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::unique_ptr<LoopbackServer> origin;
        if (!c.Location.empty())
            origin = std::make_unique<LoopbackServer>(std::vector<TServerStep>{
                step::Accept(), step::ReceiveUntil("\r\n\r\n"),
                step::Send("HTTP/1.1 302 Found\r\nLocation: " + c.Location +
                           "\r\nContent-Length: 0\r\n\r\n")});
        // -L makes kofetch follow the redirect, without which the 302 would be the final answer
        // and the run a success. -v brings the lookup and connect lines that are counted below.
        TRunResult run = RunKofetch({"-v", "-L", origin ? UrlOf(*origin, "/r") : c.Url});
        EXPECT_EQ(run.ExitCode, 3) << run.Err;
        // Looked for at the end and not at the start, because -v writes its own lines to the same
        // stream before the error.
        EXPECT_TRUE(run.Err.ends_with(c.Message)) << run.Err;
        EXPECT_EQ(CountOf(run.Err, "* Resolving"), 0u) << run.Err;
        // The redirect row has one connect, the one to the origin that sent the Location. A second
        // would mean that the malformed target had been tried.
        EXPECT_EQ(CountOf(run.Err, "* Connecting"), origin ? 1u : 0u) << run.Err;
    }
}

// A failing URL is reported and the next one is still fetched; the exit code is the last URL's,
// as curl's.
TEST(KofetchFailures, LaterUrlsRunAfterAFailure) {
    KOFETCH_OR_SKIP();
    // The script serves the second URL; the first goes to a port that refuses and never comes
    // here.
    LoopbackServer server({step::Accept(), step::ReceiveUntil("\r\n\r\n"), step::Send(Hello)});
    const std::string port = std::to_string(RefusingPort());
    TRunResult run =
        RunKofetch({"-w", " %{http_code}", "http://127.0.0.1:" + port + "/", UrlOf(server, "/ok")});
    EXPECT_EQ(run.ExitCode, 0);
    // The -w text is printed for the failed URL as well, with 000 as its code as no answer came.
    // After it come the body and the code of the second URL, with nothing added in between.
    EXPECT_EQ(run.Out, " 000hello 200");
    EXPECT_EQ(run.Err.find("kofetch: Failed to connect to 127.0.0.1 port " + port +
                           ": Socket Error # 10061"),
              0u)
        << run.Err;
}

// --- Credentials in the URL. ---

const std::string Challenge =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"k\"\r\n"
    "Content-Length: 4\r\n\r\nnope";

// USER:PASS@ in a URL serves that URL as -u would (percent-decoded, sent with the first
// request, -u winning over it) and no later URL; a 401 that stays is refused like any 4xx.
TEST(KofetchCredentials, UrlCredentialsActAsUserAndAFinal401IsRefused) {
    KOFETCH_OR_SKIP();
    // A row is one run of kofetch: UserInfos gives its URLs, Answers the server's replies in
    // order, and Authorizations what each request must have carried. In the first row
    // "u%40x:p%3Aw@" stands for user u@x and password p:w, so the value sent is the Base64 form of
    // "u@x:p:w". In the refused row the same credentials are sent four times before the 401 is
    // taken as final, hence four challenges; without credentials a single one is enough.
    struct Case {
        std::string Name;
        std::vector<std::string> Arguments;
        std::vector<std::string> UserInfos;  // one URL for each, "" for none
        std::vector<std::string> Answers;    // one a request, all on one connection
        int ExitCode;
        std::string Out;
        std::vector<std::string> Authorizations;  // of each request, "" for none
    } cases[] = {
        {"decoded and sent at once",
         {},
         {"u%40x:p%3Aw@"},
         {Hello},
         0,
         "hello",
         {"Basic dUB4OnA6dw=="}},
        {"-u wins", {"-u", "a:b"}, {"u:p@"}, {Hello}, 0, "hello", {"Basic YTpi"}},
        {"refused when they do not do",
         {"-f"},
         {"u:p@"},
         {Challenge, Challenge, Challenge, Challenge},
         22,
         "",
         {"Basic dTpw", "Basic dTpw", "Basic dTpw", "Basic dTpw"}},
        {"refused without any", {"-f"}, {""}, {Challenge}, 22, "", {""}},
        {"not kept for the next URL",
         {"-f"},
         {"u:p@", ""},
         {Hello, Challenge},
         22,
         "hello",
         {"Basic dTpw", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // One Accept stands before the request and answer pairs, so the requests of a run, for
        // later URLs too, must come over the same connection.
        std::vector<TServerStep> script{step::Accept()};
        for (const std::string& answer : c.Answers) {
            script.push_back(step::ReceiveUntil("\r\n\r\n"));
            script.push_back(step::Send(answer));
        }
        LoopbackServer server(script);
        std::vector<std::string> arguments = c.Arguments;
        // The user part brings its own "@", so an empty one leaves a plain URL. In the last row
        // the two URLs thus differ in nothing but the credentials.
        for (const std::string& userInfo : c.UserInfos)
            arguments.push_back("http://" + userInfo +
                                "127.0.0.1:" + std::to_string(server.Port()) + "/a");
        TRunResult run = RunKofetch(arguments);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
        EXPECT_EQ(run.Out, c.Out);
        // The message is searched for anywhere, not at the start. Code 22 alone would not tell a
        // 401 from another refused status.
        if (c.ExitCode == 22) {
            EXPECT_NE(run.Err.find("kofetch: The requested URL returned error: 401\n"),
                      std::string::npos)
                << run.Err;
        }
        std::vector<std::string> received = server.Received();
        // Equal sizes make the index below valid for both lists. They also catch a request too
        // many or too few, such as another try after the last expected 401.
        ASSERT_EQ(received.size(), c.Authorizations.size());
        for (std::size_t i = 0; i < received.size(); ++i) {
            const std::string& expected = c.Authorizations[i];
            // An empty entry demands that the header is missing altogether. For the second URL of
            // the last row this shows that the first one's credentials were dropped, although the
            // connection was kept.
            if (expected.empty()) {
                EXPECT_EQ(received[i].find("Authorization:"), std::string::npos) << received[i];
            } else {
                // Line ends on both sides make this a whole header line, so a longer value that
                // merely starts with the expected one does not pass.
                EXPECT_NE(received[i].find("\r\nAuthorization: " + expected + "\r\n"),
                          std::string::npos)
                    << received[i];
            }
        }
    }
}

}  // namespace
}  // namespace ko::test
