// kofetch through SOCKS proxies as a user runs it: curl's -x notation for each version, a chain,
// the exit code 97 with the proxy's answer, and -v showing each hop; real dante, microsocks and
// Perl SOCKS servers in front of real nginx servers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/DanteServer.h"
#include "support/LocalResolver.h"
#include "support/LoopbackServer.h"
#include "support/MicrosocksServer.h"
#include "support/PerlSocksServer.h"
#include "support/SocksOrigins.h"
#include "support/TestPki.h"
#include "tools/KofetchRun.h"

namespace ko::test {
namespace {

// Drives kofetch through SOCKS proxies and judges it by exit code, output and what the proxies
// recorded. The fixture first makes sure that the binary and the proxy servers can be run, then
// starts the origins, whose bodies "plain" and "secure" tell which one answered. Each test starts
// its own proxies, turns their ports into proxy addresses with this helper, and passes its options
// to Fetch, which completes the command line. Recorded targets, or the -v lines, then show which
// side resolved a name and which way the connection went.
std::string At(const PeerServer& AServer) {
    return "127.0.0.1:" + std::to_string(AServer.Port());
}

// A SOCKS 5 proxy that takes the offer of no authentication, then refuses the connect (code 5).
std::vector<TServerStep> RefusingSocks5() {
    return {step::Accept(),
            step::Receive(3),
            step::Send(std::string("\x05\x00", 2)),
            step::Receive(10),
            step::Send(std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10)),
            step::HoldOpen()};
}

class KofetchSocks : public ::testing::Test {
protected:
    // A skip returns from here with origins_ still null, and GoogleTest then leaves out the test
    // body, so PlainUrl and SecureUrl are not reached without origins.
    void SetUp() override {
        if (KofetchPath().empty()) GTEST_SKIP() << "kofetch is not built";
        if (auto why = WhySocksServersUnavailable(); !why.empty()) GTEST_SKIP() << why;
        origins_ = std::make_unique<SocksOrigins>("plain", "secure");
    }

    // Takes the arguments by value, so a caller can use the same list for several runs. The URL
    // goes last, and -sS turns off progress output but keeps error messages, on which the failure
    // tests rely.
    TRunResult Fetch(std::vector<std::string> AArguments, const std::string& AUrl) {
        AArguments.insert(AArguments.end(), {"-sS", "--cacert", TestPki::Path("ca.pem"), AUrl});
        return RunKofetch(AArguments);
    }
    std::string PlainUrl() const { return origins_->PlainUrl(); }
    std::string SecureUrl() const { return origins_->SecureUrl(); }

    std::unique_ptr<SocksOrigins> origins_;
};

TEST_F(KofetchSocks, EachSchemeReachesHttpAndHttpsServers) {
    DanteServer dante;
    MicrosocksServer microsocks("alice", "s3cret");
    PerlSocksServer perl;
    // The first two ways give the same credentials in the two places kofetch accepts them, inside
    // the proxy URL and through -U.
    const std::vector<std::vector<std::string>> ways = {
        {"-x", "socks5://alice:s3cret@" + At(microsocks)},
        {"-x", "socks5h://" + At(microsocks), "-U", "alice:s3cret"},
        {"-x", "socks4://" + At(dante)},
        {"-x", "socks4a://" + At(perl)},
        {"--socks5-hostname", At(dante)},
    };
    for (const std::vector<std::string>& way : ways) {
        SCOPED_TRACE(::testing::PrintToString(way));
        TRunResult plain = Fetch(way, PlainUrl());
        EXPECT_EQ(plain.ExitCode, 0) << plain.Err;
        EXPECT_EQ(plain.Out, "plain");
        TRunResult secure = Fetch(way, SecureUrl());
        EXPECT_EQ(secure.ExitCode, 0) << secure.Err;
        EXPECT_EQ(secure.Out, "secure");
    }
    // socks5:// resolves the name here, socks5h:// leaves it to the proxy.
    const std::string port = std::to_string(origins_->Plain.Port());
    const std::vector<std::string> targets = microsocks.AwaitTargets(4);
    ASSERT_GE(targets.size(), 3u);
    EXPECT_EQ(targets[0], "127.0.0.1:" + port);
    EXPECT_EQ(targets[2], "localhost:" + port);
}

// A name resolved here is steered by --resolve as a connect is: the proxy is handed the address
// given, and the name is never looked up.
TEST_F(KofetchSocks, ANameResolvedHereTakesTheResolveEntry) {
    MicrosocksServer microsocks;
    const std::string port = std::to_string(origins_->Plain.Port());
    TRunResult run = Fetch({"-x", "socks5://" + At(microsocks), "--resolve",
                            "origin.kofetch-test.invalid:" + port + ":127.0.0.1"},
                           "http://origin.kofetch-test.invalid:" + port + "/a.txt");
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out, "plain");
    // Comparing the whole list also shows that the proxy was asked for one connect and no more.
    EXPECT_EQ(microsocks.AwaitTargets(1), std::vector<std::string>{"127.0.0.1:" + port});
}

TEST_F(KofetchSocks, AChainGoesThroughEachProxyAndVerboseShowsTheHops) {
    DanteServer dante;
    MicrosocksServer microsocks("alice", "s3cret");
    PerlSocksServer perl;
    // The list is in travel order: kofetch connects to dante, asks it for microsocks, asks that
    // for perl, and asks perl for the origin. Credentials belong to the one hop whose URL carries
    // them.
    TRunResult run = Fetch({"-v", "--proxy-chain",
                            "socks5://" + At(dante) + ",socks5h://alice:s3cret@" + At(microsocks) +
                                ",socks4a://" + At(perl)},
                           SecureUrl());
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out, "secure");
    // The added line end makes the port match in full, so that a hop to port 1080 is not taken for
    // one to port 10801.
    for (const std::string& hop :
         {"* SOCKS 5 proxy " + At(dante) + " opened a connect tunnel to " + At(microsocks),
          "* SOCKS 5 proxy " + At(microsocks) + " opened a connect tunnel to " + At(perl),
          "* SOCKS 4A proxy " + At(perl) +
              " opened a connect tunnel to localhost:" + std::to_string(origins_->Secure.Port())})
        EXPECT_NE(run.Err.find(hop + "\n"), std::string::npos) << hop << "\n" << run.Err;
}

// Names for socks5:// are looked up here: under a resolver of the test's own, so no query leaves.
TEST_F(KofetchSocks, ATargetNameResolvedHereThatDoesNotResolveIsTheServersFailure) {
    KO_LOCAL_RESOLVER_OR_SKIP(resolver);
    MicrosocksServer microsocks;
    TRunResult run =
        Fetch({"-x", "socks5://" + At(microsocks)}, "http://no-such-host.kofetch-test/");
    // The code is 6 and not 97 because the lookup fails on this side, before the proxy is asked
    // for anything.
    EXPECT_EQ(run.ExitCode, 6) << run.Err;
    // rfind with position 0 tests for a prefix: it yields 0 when the text starts with the message
    // and npos otherwise.
    EXPECT_EQ(run.Err.rfind("kofetch: Could not resolve host: no-such-host.kofetch-test (", 0), 0u)
        << run.Err;
    EXPECT_TRUE(microsocks.Targets().empty());
}

// The SOCKS exchange is part of the connect: --connect-timeout and --max-time bound it.
TEST_F(KofetchSocks, ASilentProxyRunsIntoTheConnectTimeOut) {
    for (const char* option : {"--connect-timeout", "-m"}) {
        SCOPED_TRACE(option);
        // The script accepts one connection, so each option needs a server of its own.
        LoopbackServer silent({step::Accept(), step::HoldOpen()});
        TRunResult run =
            Fetch({option, "1", "-x", "socks5h://127.0.0.1:" + std::to_string(silent.Port())},
                  PlainUrl());
        EXPECT_EQ(run.ExitCode, 28) << run.Err;
        EXPECT_EQ(run.Out, "");
    }
}

TEST_F(KofetchSocks, AProxyAtAnIPv6AddressIsReachedOverIPv6) {
    if (!IPv6LoopbackAvailable()) GTEST_SKIP() << "no ::1 here";
    LoopbackServer refusing(RefusingSocks5(), Ko_IPv6);
    TRunResult run =
        Fetch({"-x", "socks5://[::1]:" + std::to_string(refusing.Port())}, "http://10.1.2.3/");
    // Code 97 proves that the proxy was reached and answered; a refused connect to the proxy
    // itself would give 7.
    EXPECT_EQ(run.ExitCode, 97) << run.Err;
    EXPECT_EQ(run.Err.rfind("kofetch: the SOCKS proxy failed: Connection refused.", 0), 0u)
        << run.Err;
}

TEST_F(KofetchSocks, SocksFailuresExitWith97AndSayWhatTheProxyAnswered) {
    MicrosocksServer microsocks("alice", "s3cret");
    DanteServer dante;
    LoopbackServer refusing(RefusingSocks5());
    struct TCase {
        std::vector<std::string> Arguments;
        std::string Url;
        int ExitCode;
        std::string Message;
    };
    // The rows separate a proxy that fails from one that cannot be reached. In the fourth, dante
    // is there but its target port refuses, which gives 97; in the last, the proxy's own port
    // refuses, which gives 7 as for a server. Where a message stops after its colon, the rest of
    // the wording is left open.
    const TCase cases[] = {
        {{"-x", "socks5://alice:wrong@" + At(microsocks)},
         PlainUrl(),
         97,
         "kofetch: the SOCKS proxy failed: Authentication error to socks server."},
        {{"-x", "socks4://" + At(microsocks)},
         PlainUrl(),
         97,
         "kofetch: the SOCKS proxy failed: the proxy " + At(microsocks) +
             " closed the connection during the negotiation"},
        {{"-x", "socks5://127.0.0.1:" + std::to_string(refusing.Port())},
         "http://10.1.2.3/",
         97,
         "kofetch: the SOCKS proxy failed: Connection refused."},
        {{"-x", "socks5h://" + At(dante)},
         "http://localhost:" + std::to_string(RefusingPort()) + "/",
         97,
         "kofetch: the SOCKS proxy failed: "},
        {{"-x", "socks5h://127.0.0.1:" + std::to_string(RefusingPort())},
         PlainUrl(),
         7,
         "kofetch: "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Arguments));
        TRunResult run = Fetch(c.Arguments, c.Url);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
        EXPECT_EQ(run.Err.rfind(c.Message, 0), 0u) << run.Err;
        EXPECT_EQ(run.Out, "");
    }
}

}  // namespace
}  // namespace ko::test
