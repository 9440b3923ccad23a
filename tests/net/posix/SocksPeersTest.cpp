// The SOCKS test servers work, proven with clients that are not ours: curl through each proxy
// to a real nginx, and plain sockets where curl has no command (BIND).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/DanteServer.h"
#include "support/LoopbackClient.h"
#include "support/MicrosocksServer.h"
#include "support/NginxServer.h"
#include "support/PerlSocksServer.h"

namespace ko::test {
namespace {

const std::string Document = "served through the proxy\n";

struct CurlRun {
    std::string Ended;     // "exit code 0" on success
    std::string Body;      // "" when curl wrote none
    std::string Messages;  // what curl said on failure
};

// curl fetching Url with the proxy options ProxyArguments, its files in Folder. Bounded by
// --max-time, and by the wait after it, so a proxy that hangs fails the test instead.
CurlRun Curl(const std::vector<std::string>& ProxyArguments, const std::string& Url,
             const std::string& Folder) {
    const std::string body = Folder + "/curl.body", messages = Folder + "/curl.messages";
    std::filesystem::remove(body);
    std::filesystem::remove(messages);
    // -q first: no ~/.curlrc. --noproxy "": no proxy variable of the environment exempts a host.
    std::vector<std::string> arguments{"-q",        "--silent", "--show-error", "--max-time", "10",
                                       "--noproxy", "",         "--output",     body};
    arguments.insert(arguments.end(), ProxyArguments.begin(), ProxyArguments.end());
    arguments.push_back(Url);
    ChildProcess curl(FindProgram("curl"), arguments, messages);
    std::string ended = curl.WaitForExit(20000);
    return {ended, ReadWholeFile(body), ReadWholeFile(messages)};
}

std::string Proxy(std::uint16_t Port) {
    return "127.0.0.1:" + std::to_string(Port);
}

// The port of a SOCKS 5 reply (its last two bytes, for an IPv4 address).
std::uint16_t ReplyPort(const std::string& Reply) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(Reply[8]) << 8 |
                                      static_cast<unsigned char>(Reply[9]));
}

std::string SkipReason() {
    if (FindProgram("curl").empty()) return "curl is not installed";
    return NginxServer::WhyUnavailable();
}

TEST(SocksPeersTest, DanteRelaysSocks4AndSocks5) {
    if (auto why = SkipReason(); !why.empty()) GTEST_SKIP() << why;
    if (auto why = DanteServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    NginxServer nginx;
    nginx.WriteDocument("a.txt", Document);
    DanteServer dante;
    for (const char* version : {"--socks5", "--socks4"}) {
        CurlRun run = Curl({version, Proxy(dante.Port())}, nginx.Url("/a.txt"), nginx.Folder());
        EXPECT_EQ(run.Ended, "exit code 0") << version << ": " << run.Messages << dante.Log();
        EXPECT_EQ(run.Body, Document) << version;
    }
}

TEST(SocksPeersTest, DanteBindAnnouncesAnAddressToConnectBackTo) {
    if (auto why = DanteServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    DanteServer dante;
    LoopbackClient control(dante.Port());
    ASSERT_TRUE(control.Connected());
    ASSERT_TRUE(control.Send(std::string("\x05\x01\x00", 3)));
    ASSERT_EQ(control.Receive(2), std::string("\x05\x00", 2)) << dante.Log();
    // BIND, expecting a connection from 127.0.0.1 (any port).
    ASSERT_TRUE(control.Send(std::string("\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x00", 10)));
    std::string bound = control.Receive(10);
    ASSERT_EQ(bound.size(), 10u) << dante.Log();
    EXPECT_EQ(bound.substr(0, 8), std::string("\x05\x00\x00\x01\x7f\x00\x00\x01", 8));

    LoopbackClient peer(ReplyPort(bound));
    ASSERT_TRUE(peer.Connected()) << "port " << ReplyPort(bound) << "\n" << dante.Log();
    std::string accepted = control.Receive(10);
    ASSERT_EQ(accepted.size(), 10u) << dante.Log();
    EXPECT_EQ(accepted.substr(0, 8), std::string("\x05\x00\x00\x01\x7f\x00\x00\x01", 8));
    EXPECT_EQ(ReplyPort(accepted), peer.LocalPort());
    ASSERT_TRUE(peer.Send("from the peer"));
    EXPECT_EQ(control.Receive(13), "from the peer");
}

TEST(SocksPeersTest, MicrosocksLetsTheRightPasswordThroughAlone) {
    if (auto why = SkipReason(); !why.empty()) GTEST_SKIP() << why;
    if (auto why = MicrosocksServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    NginxServer nginx;
    nginx.WriteDocument("a.txt", Document);
    MicrosocksServer socks("alice", "s3cret");
    const std::string url = "http://localhost:" + std::to_string(nginx.Port()) + "/a.txt";

    CurlRun right = Curl({"--socks5-hostname", Proxy(socks.Port()), "--proxy-user", "alice:s3cret"},
                         url, nginx.Folder());
    EXPECT_EQ(right.Ended, "exit code 0") << right.Messages << socks.Output();
    EXPECT_EQ(right.Body, Document);
    const std::vector<std::string> named{"localhost:" + std::to_string(nginx.Port())};
    EXPECT_EQ(socks.AwaitTargets(1), named);

    CurlRun wrong = Curl({"--socks5-hostname", Proxy(socks.Port()), "--proxy-user", "alice:wrong"},
                         url, nginx.Folder());
    EXPECT_NE(wrong.Ended, "exit code 0");
    EXPECT_EQ(wrong.Body, "");
    EXPECT_EQ(socks.Targets(), named);
}

TEST(SocksPeersTest, PerlServerLogsEachRequestAsTheClientSentIt) {
    if (auto why = SkipReason(); !why.empty()) GTEST_SKIP() << why;
    if (auto why = PerlSocksServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    NginxServer nginx;
    nginx.WriteDocument("a.txt", Document);
    PerlSocksServer socks;
    // Clients that leave before and during the handshake must not take the server down.
    { LoopbackClient gone(socks.Port()); }
    {
        LoopbackClient halfway(socks.Port());
        halfway.Send(std::string("\x05\x01", 2));
    }
    const std::string port = std::to_string(nginx.Port());
    const std::string url = "http://localhost:" + port + "/a.txt";
    // --socks4 resolves the name in curl; --socks4a and --socks5-hostname send it.
    for (const char* version : {"--socks4a", "--socks5-hostname", "--socks4"}) {
        CurlRun run = Curl({version, Proxy(socks.Port())}, url, nginx.Folder());
        EXPECT_EQ(run.Ended, "exit code 0") << version << ": " << run.Messages << socks.Output();
        EXPECT_EQ(run.Body, Document) << version;
    }
    std::vector<std::string> requests;
    for (const PerlSocksServer::Request& request : socks.Requests())
        requests.push_back(std::to_string(request.Version) + " " + request.Command + " " +
                           request.Type + " " + request.Host + " " + std::to_string(request.Port));
    EXPECT_EQ(requests, (std::vector<std::string>{"4 connect name localhost " + port,
                                                  "5 connect name localhost " + port,
                                                  "4 connect ipv4 127.0.0.1 " + port}))
        << socks.RequestLog();
}

}  // namespace
}  // namespace ko::test
