// kofetch's everyday behaviours that need a peer of the test's own: the proxies of the
// environment, names a server offers for -J, a resume the server does not honour, the size
// limit, where messages go, and the schemes a redirect may take.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/LoopbackServer.h"
#include "support/ScriptedHttp.h"
#include "tools/KofetchRun.h"

namespace ko::test {
namespace {

using http::Answer;
using http::RequestLine;
using http::Serve;
using http::UrlOf;

class KofetchEveryday : public ::testing::Test {
protected:
    void SetUp() override { KOFETCH_OR_SKIP(); }
};

// As curl reads them: http_proxy for http URLs, no_proxy (and --noproxy in its place) for the
// hosts that skip it, and -x "" for no proxy at all.
TEST_F(KofetchEveryday, TheEnvironmentsProxyIsUsedUnlessAHostSkipsIt) {
    LoopbackServer proxy(Serve({Answer("200 OK", "via the proxy")}));
    const std::string proxyUrl = UrlOf(proxy, "");
    TRunResult through = RunKofetch({"http://origin.kofetch-test.invalid/x"},
                                    {.Environment = {{"http_proxy", proxyUrl}}});
    EXPECT_EQ(through.ExitCode, 0) << through.Err;
    EXPECT_EQ(through.Out, "via the proxy");
    ASSERT_EQ(proxy.Received().size(), 1u);
    EXPECT_EQ(RequestLine(proxy.Received()[0]), "GET http://origin.kofetch-test.invalid/x HTTP/1.1");

    struct Case {
        std::vector<std::string> Arguments;
        std::vector<std::pair<std::string, std::string>> Environment;
    } direct[] = {
        {{}, {{"http_proxy", proxyUrl}, {"no_proxy", "127.0.0.1"}}},
        {{"--noproxy", "*"}, {{"http_proxy", proxyUrl}}},
        {{"-x", ""}, {{"http_proxy", proxyUrl}, {"ALL_PROXY", proxyUrl}}},
        {{"-x", proxyUrl}, {{"NO_PROXY", "127.0.0.1"}}},
    };
    for (const Case& c : direct) {
        SCOPED_TRACE(::testing::PrintToString(c.Arguments));
        LoopbackServer origin(Serve({Answer("200 OK", "straight")}));
        std::vector<std::string> arguments = c.Arguments;
        arguments.push_back(UrlOf(origin, "/x"));
        TRunResult run = RunKofetch(arguments, {.Environment = c.Environment});
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_EQ(run.Out, "straight");
    }
}

TEST_F(KofetchEveryday, AMalformedProxyVariableIsRefusedNamingIt) {
    TRunResult run = RunKofetch({"http://127.0.0.1:9/"},
                                {.Environment = {{"http_proxy", "ftp://127.0.0.1:21"}}});
    EXPECT_NE(run.ExitCode, 0);
    EXPECT_NE(run.Err.find("http_proxy"), std::string::npos) << run.Err;
}

// A name from the server keeps only its last segment, so it lands in the output folder; a name
// that is unusable leaves the URL's; an existing file is never overwritten.
TEST_F(KofetchEveryday, NamesFromTheServerStayInTheOutputFolder) {
    struct Case {
        std::string Disposition;
        std::string Made;  // the file made in the output folder
    } cases[] = {
        {"attachment; filename=\"../x\"", "x"},
        {"attachment; filename=\"/etc/passwd\"", "passwd"},
        {"attachment; filename=\"a\\\\b\"", "b"},
        {"attachment; filename*=UTF-8''..%2F..%2Fup.txt", "up.txt"},
        {"attachment; filename=\"\"", "file.bin"},
        {"attachment; filename=\"..\"", "file.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Disposition);
        TempFolder folder;
        const std::string out = folder.File("out");
        std::filesystem::create_directories(out);
        LoopbackServer server(
            Serve({Answer("200 OK", "body", {"Content-Disposition: " + c.Disposition})}));
        TRunResult run = RunKofetch({"-O", "-J", "--output-dir", out, UrlOf(server, "/file.bin")},
                                    {.WorkingDir = folder.File("")});
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        std::vector<std::string> made;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.File("")))
            if (entry.is_regular_file())
                made.push_back(std::filesystem::relative(entry.path(), folder.File("")).string());
        EXPECT_EQ(made, std::vector<std::string>{"out/" + c.Made});
        EXPECT_EQ(ReadWholeFile(out + "/" + c.Made), "body");
    }

    TempFolder folder;
    WriteWholeFile(folder.File("kept.txt"), "mine");
    LoopbackServer server(
        Serve({Answer("200 OK", "theirs", {"Content-Disposition: attachment; filename=kept.txt"})}));
    TRunResult run = RunKofetch({"-O", "-J", "--output-dir", folder.File(""), UrlOf(server, "/x")});
    EXPECT_EQ(run.ExitCode, 23) << run.Err;
    EXPECT_EQ(ReadWholeFile(folder.File("kept.txt")), "mine");
}

// Appending anything but the part asked for would corrupt the file: it is refused and the file
// stays as it was.
TEST_F(KofetchEveryday, AResumeTheServerDoesNotHonourLeavesTheFileAsItWas) {
    struct Case {
        std::string Name;
        std::string Answer;
    } cases[] = {
        {"the whole body", Answer("200 OK", "0123456789")},
        {"another part", Answer("206 Partial Content", "89",
                                {"Content-Range: bytes 8-9/10"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempFolder folder;
        const std::string file = folder.File("half");
        WriteWholeFile(file, "01234");
        LoopbackServer server(Serve({c.Answer}));
        TRunResult run = RunKofetch({"-C", "-", "-o", file, UrlOf(server, "/f")});
        EXPECT_EQ(run.ExitCode, 33) << run.Err;
        EXPECT_EQ(ReadWholeFile(file), "01234");
        ASSERT_EQ(server.Received().size(), 1u);
        EXPECT_NE(server.Received()[0].find("\r\nRange: bytes=5-\r\n"), std::string::npos);
    }
}

TEST_F(KofetchEveryday, ABodyOverMaxFilesizeStopsWithSixtyThree) {
    const std::string big(5000, 'b');
    struct Case {
        std::string Name;
        std::string Answer;
    } cases[] = {
        {"announced", Answer("200 OK", big)},
        {"chunked", Answer("200 OK", "1388\r\n" + big + "\r\n0\r\n\r\n",
                           {"Transfer-Encoding: chunked"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempFolder folder;
        LoopbackServer server(Serve({c.Answer}));
        TRunResult run =
            RunKofetch({"--max-filesize", "4k", "-o", folder.File("f"), UrlOf(server, "/f")});
        EXPECT_EQ(run.ExitCode, 63) << run.Err;
        EXPECT_LE(ReadWholeFile(folder.File("f")).size(), 4096u);
    }
}

TEST_F(KofetchEveryday, StderrSendsTheMessagesToAFile) {
    TempFolder folder;
    TRunResult run =
        RunKofetch({"--stderr", folder.File("messages"), "http://127.0.0.1:1/"});
    EXPECT_EQ(run.ExitCode, 7);
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(ReadWholeFile(folder.File("messages")).find("kofetch: Failed to connect to "), 0u);
}

// -e sends its Referer with every request; with ";auto" a redirect followed sends the URL it
// left.
TEST_F(KofetchEveryday, AnAutomaticRefererNamesThePageARedirectLeft) {
    LoopbackServer server(
        Serve({Answer("302 Found", "", {"Location: /next"}), Answer("200 OK", "there")}));
    TRunResult run = RunKofetch({"-L", "-e", "http://start.example/;auto", UrlOf(server, "/first")});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out, "there");
    const std::vector<std::string> received = server.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(http::HeaderValue(received[0], "Referer"), "http://start.example/");
    EXPECT_EQ(http::HeaderValue(received[1], "Referer"), UrlOf(server, "/first"));
}

TEST_F(KofetchEveryday, ProtoRedirRefusesARedirectToAnotherScheme) {
    LoopbackServer server(Serve({Answer("302 Found", "", {"Location: https://127.0.0.1:1/"})}));
    TRunResult run = RunKofetch({"-L", "--proto-redir", "=http", UrlOf(server, "/")});
    EXPECT_EQ(run.ExitCode, 1) << run.Err;
    EXPECT_NE(run.Err.find("--proto-redir"), std::string::npos) << run.Err;
}

// Standard input is read once for the run: each URL of -T - sends all of it, also from the
// workers of -Z.
TEST_F(KofetchEveryday, EveryUploadOfStandardInputSendsAllOfIt) {
    const std::string body = "from standard input, to the end";
    const std::vector<TServerStep> script{step::Accept(), step::ReceiveUntil("to the end"),
                                          step::Send(Answer("201 Created"))};
    LoopbackServer first(script), second(script);
    TRunResult run = RunKofetch(
        {"-Z", "-T", "-", UrlOf(first, "/a"), "-T", "-", UrlOf(second, "/b")}, {.Stdin = body});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    for (const LoopbackServer* server : {&first, &second}) {
        ASSERT_EQ(server->Received().size(), 1u);
        const std::string request = server->Received()[0];
        EXPECT_EQ(request.find("PUT /"), 0u) << request;
        EXPECT_TRUE(request.ends_with("\r\n\r\n" + body)) << request;
    }
}

TEST_F(KofetchEveryday, AConfigFromStandardInputIsReadLikeAFile) {
    LoopbackServer server(Serve({Answer("200 OK", "configured")}));
    TRunResult run = RunKofetch({"-K", "-"}, {.Stdin = "silent\nurl = \"" + UrlOf(server, "/") +
                                                       "\"\n"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out, "configured");
    TRunResult broken = RunKofetch({"-K", "-"}, {.Stdin = "url\n"});
    EXPECT_EQ(broken.ExitCode, 2);
    EXPECT_NE(broken.Err.find("-:1: --url needs a value"), std::string::npos) << broken.Err;
}

}  // namespace
}  // namespace ko::test
