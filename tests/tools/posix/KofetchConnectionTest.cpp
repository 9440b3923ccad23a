// kofetch's connection options as a user runs them against local servers: names sent to an
// address by --resolve and --connect-to (the Host header and the certificate check keeping the
// URL's name), a proxy's name resolved too, one address family with -4 and -6, and the local
// end of --interface and --local-port as the server sees it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/LocalResolver.h"
#include "support/LoopbackServer.h"
#include "support/NginxServer.h"
#include "support/ScriptedHttp.h"
#include "support/TestPki.h"
#include "tools/KofetchRun.h"

namespace ko::test {
namespace {

constexpr int InterfaceFailed = 45;  // curl's CURLE_INTERFACE_FAILED

// AText with every "@PORT@" replaced by APort.
std::string WithPort(std::string AText, int APort) {
    const std::string mark = "@PORT@";
    for (std::size_t at = AText.find(mark); at != std::string::npos; at = AText.find(mark, at))
        AText.replace(at, mark.size(), std::to_string(APort));
    return AText;
}

std::vector<std::string> WithPort(const std::vector<std::string>& ATexts, int APort) {
    std::vector<std::string> texts;
    for (const std::string& text : ATexts) texts.push_back(WithPort(text, APort));
    return texts;
}

// --- Where a name is connected ---

TEST(KofetchConnect, ANameGoesWhereResolveOrConnectToSaysAndKeepsItsHostHeader) {
    KOFETCH_OR_SKIP();
    struct Case {
        const char* Name;
        std::vector<std::string> Arguments;  // the URL last; @PORT@ is the server's
        std::string Host;                    // the Host header the server must see
    } cases[] = {
        {"resolve",
         {"--resolve", "example.test:@PORT@:127.0.0.1", "http://example.test:@PORT@/"},
         "example.test:@PORT@"},
        {"resolve of every host",
         {"--resolve", "*:@PORT@:127.0.0.1", "http://example.test:@PORT@/"},
         "example.test:@PORT@"},
        {"connect-to of any host and port",
         {"--connect-to", "::127.0.0.1:@PORT@", "http://example.test:9/"},
         "example.test:9"},
        {"connect-to, then resolve of its host",
         {"--connect-to", "example.test:9:other.test:@PORT@", "--resolve",
          "other.test:@PORT@:127.0.0.1", "http://example.test:9/"},
         "example.test:9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        LoopbackServer server(http::Serve({http::Answer("200 OK", "reached")}));
        TRunResult run = RunKofetch(WithPort(c.Arguments, server.Port()));
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_EQ(run.Out, "reached");
        const std::vector<std::string> heads = server.Received();
        ASSERT_EQ(heads.size(), 1u) << server.Failure();
        EXPECT_EQ(http::HeaderValue(heads[0], "Host"), WithPort(c.Host, server.Port()));
    }
}

// curl resolves the proxy's name through --resolve too; --connect-to is for the server alone.
TEST(KofetchConnect, AProxysNameIsResolvedAndConnectToLeavesTheProxyAlone) {
    KOFETCH_OR_SKIP();
    LoopbackServer proxy(http::Serve({http::Answer("200 OK", "via proxy")}));
    TRunResult run = RunKofetch(
        WithPort({"-x", "http://proxy.test:@PORT@", "--resolve", "proxy.test:@PORT@:127.0.0.1",
                  "--connect-to", "::127.0.0.1:1", "http://origin.test/page"},
                 proxy.Port()));
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out, "via proxy");
    const std::vector<std::string> heads = proxy.Received();
    ASSERT_EQ(heads.size(), 1u) << proxy.Failure();
    EXPECT_EQ(http::RequestLine(heads[0]), "GET http://origin.test/page HTTP/1.1");
}

// The test certificate is for "localhost": the name of the URL, not where it connects, is the
// one the certificate must carry and the one sent as the server name.
TEST(KofetchConnect, OverTlsTheCertificateIsCheckedForTheUrlsName) {
    KOFETCH_OR_SKIP();
    if (auto why = NginxServer::WhyTlsUnavailable(); !why.empty()) GTEST_SKIP() << why;
    if (auto why = TestPki::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    NginxServer nginx(
        "", "", {.Certificate = TestPki::Path("server.pem"), .Key = TestPki::Path("server.key")});
    nginx.WriteDocument("a.txt", "secure");
    struct Case {
        std::vector<std::string> Arguments;
        int ExitCode;
    } cases[] = {
        {{"--resolve", "localhost:@PORT@:127.0.0.1", "https://localhost:@PORT@/a.txt"}, 0},
        {{"--connect-to", "::127.0.0.1:", "https://localhost:@PORT@/a.txt"}, 0},
        {{"--resolve", "other.test:@PORT@:127.0.0.1", "https://other.test:@PORT@/a.txt"}, 60},
        {{"--connect-to", "other.test::localhost:", "https://other.test:@PORT@/a.txt"}, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Arguments));
        std::vector<std::string> arguments{"--cacert", TestPki::Path("ca.pem")};
        for (const std::string& argument : WithPort(c.Arguments, nginx.Port()))
            arguments.push_back(argument);
        TRunResult run = RunKofetch(arguments);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
        EXPECT_EQ(run.Out, c.ExitCode == 0 ? "secure" : "");
    }
    const std::vector<NginxServer::TlsRequest> requests = nginx.AwaitTlsRequests(2);
    ASSERT_EQ(requests.size(), 2u);
    for (const NginxServer::TlsRequest& request : requests)
        EXPECT_EQ(request.ServerName, "localhost");
}

// --- The address family ---

TEST(KofetchConnect, OnlyTheFamilyAskedForIsTried) {
    KOFETCH_OR_SKIP();
    if (!IPv6LoopbackAvailable()) GTEST_SKIP() << "no ::1 here";
    struct Case {
        std::vector<std::string> Arguments;
        int ExitCode;
    } cases[] = {
        {{"-6", "http://localhost:@PORT@/"}, 0},
        {{"http://localhost:@PORT@/"}, 0},  // IPv4 refused, then IPv6, as curl
        {{"-4", "http://localhost:@PORT@/"}, 7},
        {{"-4", "http://[::1]:@PORT@/"}, 7},
        {{"-4", "--resolve", "a.test:@PORT@:[::1]", "http://a.test:@PORT@/"}, 6},
        {{"-6", "--resolve", "a.test:@PORT@:127.0.0.1,[::1]", "http://a.test:@PORT@/"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Arguments));
        LoopbackServer server(http::Serve({http::Answer("200 OK", "six")}), Ko_IPv6);  // ::1 only
        TRunResult run = RunKofetch(WithPort(c.Arguments, server.Port()));
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
        EXPECT_EQ(run.Out, c.ExitCode == 0 ? "six" : "");
    }
}

// A name sent to an IPv6 address keeps its connection for the next URL, as one left to its
// own address family does.
TEST(KofetchConnect, AConnectionToAnAddressGivenIsKeptForTheNextUrl) {
    KOFETCH_OR_SKIP();
    if (!IPv6LoopbackAvailable()) GTEST_SKIP() << "no ::1 here";
    LoopbackServer server(http::Serve({http::Answer("200 OK", "one"), http::Answer("200 OK", "two")}),
                          Ko_IPv6);
    const std::string url = "http://a.test:" + std::to_string(server.Port());
    TRunResult run = RunKofetch({"--resolve", "a.test:" + std::to_string(server.Port()) + ":[::1]",
                                 "-w", " %{num_connects}\n", url + "/1", url + "/2"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out, "one 1\ntwo 0\n");
}

// --- The local end ---

class KofetchLocalEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (KofetchPath().empty()) GTEST_SKIP() << "kofetch is not built";
        if (auto why = NginxServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
        nginx_ = std::make_unique<NginxServer>(
            R"(location = /peer { return 200 "$remote_addr $remote_port"; })");
    }

    // The address and port the server saw the request come from, as "ADDRESS PORT".
    TRunResult FetchPeer(const std::vector<std::string>& AOptions) {
        std::vector<std::string> arguments = AOptions;
        arguments.push_back(nginx_->Url("/peer"));
        return RunKofetch(arguments);
    }

    std::unique_ptr<NginxServer> nginx_;
};

TEST_F(KofetchLocalEnd, TheServerSeesTheAddressAndPortGiven) {
    for (const std::string interface : {"lo", "if!lo", "127.0.0.1", "host!localhost"}) {
        SCOPED_TRACE(interface);
        TRunResult run = FetchPeer({"--interface", interface});
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_EQ(run.Out.rfind("127.0.0.1 ", 0), 0u) << run.Out;
    }
    TRunResult ranged = FetchPeer({"--local-port", "40000-40100", "--interface", "lo"});
    ASSERT_EQ(ranged.ExitCode, 0) << ranged.Err;
    const int port = std::stoi(ranged.Out.substr(ranged.Out.find(' ') + 1));
    EXPECT_GE(port, 40000) << ranged.Out;
    EXPECT_LE(port, 40100) << ranged.Out;
}

TEST_F(KofetchLocalEnd, AnInterfaceThatCannotBeHadFailsWithCurlsCode) {
    KO_LOCAL_RESOLVER_OR_SKIP(resolver);  // "nosuchif0" is looked up as a host at last
    const std::pair<std::string, std::string> cases[] = {
        {"nosuchif0", "no interface, address or host of that name"},
        {"if!nosuchif0", "no interface of that name"},
        {"host!nosuchif0", "no IPv4 address of that host"},
        {"::1", "an IPv6 address cannot send to an IPv4 one"},
    };
    for (const auto& [interface, reason] : cases) {
        SCOPED_TRACE(interface);
        TRunResult run = FetchPeer({"--interface", interface});
        EXPECT_EQ(run.ExitCode, InterfaceFailed) << run.Err;
        EXPECT_EQ(run.Err,
                  "kofetch: Couldn't bind to '" + interface + "': " + reason + " (--interface)\n");
        EXPECT_EQ(run.Out, "");
    }
}

}  // namespace
}  // namespace ko::test
