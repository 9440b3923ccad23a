// kofetch over TLS as a user runs it: real nginx servers with the test certificates, and a
// scripted TLS peer for the failures nginx cannot be made to show. Each case is checked by its
// exit code (curl's for the same failure), its output and its message.
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackServer.h"
#include "support/MicrosocksServer.h"
#include "support/NginxServer.h"
#include "support/ScriptedTlsPeer.h"
#include "support/TestPki.h"
#include "support/TinyproxyServer.h"
#include "tools/KofetchRun.h"

namespace ko::test {
namespace {

const std::string InsecureWarning =
    "kofetch: warning: -k/--insecure: the server's certificate is not checked\n";
const std::string RefusedCertificate =
    "kofetch: Error connecting with SSL. certificate verify "
    "failed: ";

NginxServer::Tls ServedAs(const std::string& AName) {
    return {.Certificate = TestPki::Path(AName + ".pem"), .Key = TestPki::Path(AName + ".key")};
}

// What the openssl command prints for AArguments, or "" when it fails.
std::string OpensslOutput(const std::vector<std::string>& AArguments) {
    TempFolder folder;
    const std::string output = folder.File("openssl.out");
    ChildProcess openssl(FindProgram("openssl"), AArguments, output);
    return openssl.WaitForExit(20000) == "exit code 0" ? ReadWholeFile(output) : "";
}

class KofetchTls : public ::testing::Test {
protected:
    void SetUp() override {
        if (KofetchPath().empty()) GTEST_SKIP() << "kofetch is not built";
        if (auto why = NginxServer::WhyTlsUnavailable(); !why.empty()) GTEST_SKIP() << why;
        if (auto why = TestPki::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    }
};

// --- The server's certificate. ---

TEST_F(KofetchTls, TheServerCertificateIsCheckedAgainstTheTrustedRoots) {
    std::map<std::string, std::unique_ptr<NginxServer>> servers;
    for (const char* name : {"server", "other-name", "expired", "selfsigned"}) {
        servers[name] = std::make_unique<NginxServer>("", "", ServedAs(name));
        servers[name]->WriteDocument("a.txt", std::string("from ") + name);
    }
    auto url = [&](const std::string& AName) { return servers.at(AName)->HttpsUrl("/a.txt"); };
    // A folder in OpenSSL's hashed layout holding the test root alone.
    TempFolder folder;
    const std::string hash =
        OpensslOutput({"x509", "-hash", "-noout", "-in", TestPki::Path("ca.pem")});
    ASSERT_FALSE(hash.empty());
    WriteWholeFile(folder.File("roots/" + hash.substr(0, hash.find('\n')) + ".0"),
                   ReadWholeFile(TestPki::Path("ca.pem")));
    const std::string ca = TestPki::Path("ca.pem");
    struct Case {
        std::vector<std::string> Arguments;
        std::vector<std::string> Urls;
        int ExitCode;
        std::string Out;
        std::string Err;  // the start of standard error
    } cases[] = {
        {{"--cacert", ca}, {url("server")}, 0, "from server", ""},
        {{"--capath", folder.File("roots")}, {url("server")}, 0, "from server", ""},
        {{},
         {url("server")},
         60,
         "",
         RefusedCertificate + "unable to get local issuer certificate"},
        {{"--cacert", ca}, {url("other-name")}, 60, "", RefusedCertificate + "hostname mismatch"},
        {{"--cacert", ca},
         {url("expired")},
         60,
         "",
         RefusedCertificate + "certificate has expired"},
        {{"--cacert", ca}, {url("selfsigned")}, 60, "", RefusedCertificate + "self-signed"},
        {{"-k"},
         {url("selfsigned"), url("other-name"), url("expired")},
         0,
         "from selfsignedfrom other-namefrom expired",
         InsecureWarning},
        {{"--cacert", folder.File("missing.pem")},
         {url("server")},
         77,
         "",
         "kofetch: Could not load root certificate. (--cacert " + folder.File("missing.pem") + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(WithUrls(c.Arguments, c.Urls)));
        TRunResult run = RunKofetch(WithUrls(c.Arguments, c.Urls));
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
        EXPECT_EQ(run.Out, c.Out);
        EXPECT_EQ(run.Err.substr(0, c.Err.size()), c.Err) << run.Err;
        if (c.Err.empty() || c.Err == InsecureWarning) {
            EXPECT_EQ(run.Err, c.Err);
        }
    }
}

// --- Our own certificate and key. ---

TEST_F(KofetchTls, AServerThatAsksForAClientCertificateGetsOneWithItsKey) {
    NginxServer::Tls tls = ServedAs("server");
    tls.ClientCa = TestPki::Path("ca.pem");
    tls.VerifyClient = "on";
    NginxServer nginx("", "", tls);
    nginx.WriteDocument("a.txt", "for the client");
    TempFolder folder;
    const std::string combined = folder.File("combined.pem");
    WriteWholeFile(combined, ReadWholeFile(TestPki::Path("client.pem")) +
                                 ReadWholeFile(TestPki::Path("client.key")));
    const std::string cert = TestPki::Path("client.pem"), key = TestPki::Path("client.key");
    const std::string encrypted = TestPki::Path("client-encrypted.key");
    const std::string keyRefused = "kofetch: Could not load key, check password. (key file ";
    struct Case {
        std::vector<std::string> Arguments;
        int ExitCode;
        std::string Err;  // the start of standard error
    } cases[] = {
        // nginx finishes the handshake and refuses the request itself (-f makes that a failure).
        {{"-f"}, 22, "kofetch: The requested URL returned error: 400"},
        {{"-E", cert, "--key", key}, 0, ""},
        {{"--cert", combined}, 0, ""},
        {{"-E", cert, "--key", encrypted, "--pass", "kopass"}, 0, ""},
        {{"-E", cert + ":kopass", "--key", encrypted}, 0, ""},
        {{"-E", cert + ":wrong", "--key", encrypted, "--pass", "kopass"}, 0, ""},
        {{"-E", cert, "--key", encrypted, "--pass", "wrong"}, 58, keyRefused + encrypted + ")"},
        // No terminal and no --pass: no pass phrase.
        {{"-E", cert, "--key", encrypted}, 58, keyRefused + encrypted + ")"},
        {{"-E", cert, "--key", TestPki::Path("server.key")}, 58, keyRefused},
        {{"-E", cert}, 58, keyRefused + cert + ")"},
        {{"-E", folder.File("missing.pem"), "--key", key},
         58,
         "kofetch: Could not load certificate. (certificate file " + folder.File("missing.pem")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Arguments));
        std::vector<std::string> arguments{"--cacert", TestPki::Path("ca.pem")};
        arguments = WithUrls(WithUrls(arguments, c.Arguments), {nginx.HttpsUrl("/a.txt")});
        TRunResult run = RunKofetch(arguments);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
        EXPECT_EQ(run.Out, c.ExitCode == 0 ? "for the client" : "");
        EXPECT_EQ(run.Err.substr(0, c.Err.size()), c.Err) << run.Err;
    }
}

// Without --pass the pass phrase is read from the terminal, which must not show it; it is
// asked once, though each of the two connections loads the key anew.
TEST_F(KofetchTls, ThePassPhraseIsAskedOnTheTerminalWithoutEcho) {
    int terminal = -1, side = -1;
    if (::openpty(&terminal, &side, nullptr, nullptr, nullptr) != 0)
        GTEST_SKIP() << "no pseudo-terminal here";
    NginxServer nginx("", "keepalive_timeout 0;", ServedAs("server"));
    nginx.WriteDocument("a.txt", "typed");
    std::string shown;
    std::atomic<bool> done{false};
    // Types the pass phrase once the prompt is there, as a user would.
    std::thread user([&] {
        bool typed = false;
        char piece[256];
        while (!done) {
            pollfd wait{terminal, POLLIN, 0};
            if (::poll(&wait, 1, 50) <= 0) continue;
            const ssize_t got = ::read(terminal, piece, sizeof piece);
            if (got <= 0) break;
            shown.append(piece, static_cast<std::size_t>(got));
            if (!typed && shown.find("pass phrase") != std::string::npos)
                typed = ::write(terminal, "kopass\n", 7) == 7;
        }
    });
    const std::string key = TestPki::Path("client-encrypted.key");
    TRunResult run =
        RunKofetch({"--cacert", TestPki::Path("ca.pem"), "-E", TestPki::Path("client.pem"), "--key",
                    key, nginx.HttpsUrl("/a.txt"), nginx.HttpsUrl("/a.txt")},
                   {.TerminalFd = side});
    done = true;
    user.join();
    ::close(side);
    ::close(terminal);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out, "typedtyped");
    EXPECT_EQ(nginx.AwaitTlsRequests(2).size(), 2u);
    EXPECT_EQ(CountOf(shown, "Enter the pass phrase of " + key + ": "), 1u) << shown;
    EXPECT_EQ(shown.find("kopass"), std::string::npos) << shown;
}

// --- Handshakes and endings nginx does not show. ---

TEST_F(KofetchTls, FailedHandshakesTimeOutsAndCutConnectionsHaveTheirCodes) {
    if (auto why = ScriptedTlsPeer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    std::string digits;
    while (digits.size() < 1000) digits += "0123456789";
    struct Case {
        ScriptedTlsPeer::Behaviour Behaviour;
        std::vector<std::string> Arguments;
        int ExitCode;
        std::string Out;
        std::string Err;
    } cases[] = {
        {ScriptedTlsPeer::PlainHttp, {}, 35, "", "kofetch: Error connecting with SSL. "},
        {ScriptedTlsPeer::CloseNotifyMidBody, {}, 0, digits, ""},
        {ScriptedTlsPeer::BareCloseMidBody,
         {},
         56,
         digits,
         "kofetch: The connection ended without a TLS close_notify"},
        {ScriptedTlsPeer::CloseNotifyInCountedBody,
         {},
         18,
         digits,
         "kofetch: The connection closed 1000 bytes before the end of the body (1000 of 2000 "
         "bytes arrived).\n"},
        {ScriptedTlsPeer::BareCloseInCountedBody,
         {},
         18,
         digits,
         "kofetch: The connection closed 1000 bytes before the end of the body (1000 of 2000 "
         "bytes arrived). The connection ended without a TLS close_notify: the data may be "
         "truncated.\n"},
        {ScriptedTlsPeer::StallHandshake,
         {"--read-timeout", "0.3"},
         28,
         "",
         "kofetch: Read Timeout"},
        {ScriptedTlsPeer::CloseNotifyMidBody,
         {"--ciphers", "NO-SUCH-CIPHER"},
         59,
         "",
         "kofetch: SetCipher failed. (--ciphers NO-SUCH-CIPHER)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ScriptedTlsPeer::BehaviourName(c.Behaviour));
        ScriptedTlsPeer peer(c.Behaviour, 1000);
        std::vector<std::string> arguments{"--cacert", TestPki::Path("ca.pem")};
        TRunResult run = RunKofetch(WithUrls(WithUrls(arguments, c.Arguments), {peer.Url("/x")}));
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
        EXPECT_TRUE(run.Out == c.Out) << run.Out.size() << " bytes out";
        EXPECT_EQ(run.Err.substr(0, c.Err.size()), c.Err) << run.Err;
    }
}

// --- Versions, TLS 1.3 suites and pinned public keys. ---

// A version range with nothing in common with the server's fails the handshake, as curl's
// does (35); where they meet, -v and the server both show the version agreed on. A later
// --tlsv1 undoes an earlier --tlsv1.3, as in curl. A range that is empty by itself is refused
// before any connection.
TEST_F(KofetchTls, VersionOptionsBoundWhatTheHandshakeMayAgreeOn) {
    NginxServer::Tls only12 = ServedAs("server");
    only12.Protocols = "TLSv1.2";
    NginxServer old("", "", only12);
    old.WriteDocument("a.txt", "old");
    NginxServer current("", "", ServedAs("server"));
    current.WriteDocument("a.txt", "current");
    struct Case {
        const NginxServer& Server;
        std::vector<std::string> Arguments;
        int ExitCode;
        std::string Agreed;  // the version both sides report, "" for a failure
        std::string Err;     // the start of standard error for a failure
    } cases[] = {
        {old, {"--tlsv1.3"}, 35, "", "kofetch: Error connecting with SSL. "},
        {old, {"--tlsv1.2"}, 0, "TLSv1.2", ""},
        {old, {"--tlsv1.3", "--tlsv1"}, 0, "TLSv1.2", ""},
        {current, {"--tls-max", "1.2"}, 0, "TLSv1.2", ""},
        {current, {"--tls-max", "1.2", "--tls-max", "default"}, 0, "TLSv1.3", ""},
        {current, {"--tlsv1.3", "--tls-max", "1.3"}, 0, "TLSv1.3", ""},
        {current, {"-1", "--tlsv1.1", "--tlsv1.0"}, 0, "TLSv1.3", ""},
        {current,
         {"--tlsv1.3", "--tls-max", "1.2"},
         35,
         "",
         "kofetch: Could not set the TLS versions: the minimum TLSv1.3 is above the maximum "
         "TLSv1.2. (--tlsv1.3 --tls-max 1.2)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Arguments));
        const std::size_t served = c.Server.TlsRequests().size();
        std::vector<std::string> arguments{"-v", "--cacert", TestPki::Path("ca.pem")};
        TRunResult run =
            RunKofetch(WithUrls(WithUrls(arguments, c.Arguments), {c.Server.HttpsUrl("/a.txt")}));
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
        if (c.Agreed.empty()) {
            EXPECT_EQ(run.Out, "");
            const std::size_t message = run.Err.find("kofetch: ");
            ASSERT_NE(message, std::string::npos) << run.Err;
            EXPECT_EQ(run.Err.substr(message, c.Err.size()), c.Err);
            EXPECT_EQ(c.Server.TlsRequests().size(), served) << "a request went out";
            continue;
        }
        EXPECT_EQ(run.Out, &c.Server == &old ? "old" : "current");
        EXPECT_NE(run.Err.find("\n* SSL connection using " + c.Agreed + " / "), std::string::npos)
            << run.Err;
        const std::vector<NginxServer::TlsRequest> seen = c.Server.AwaitTlsRequests(served + 1);
        ASSERT_EQ(seen.size(), served + 1);
        EXPECT_EQ(seen.back().Protocol, c.Agreed);
    }
}

// The server speaks TLS 1.3 with one suite: a list without it finds nothing to agree on; a list
// with it agrees on it; a list of names OpenSSL does not know is refused as curl's is (59).
TEST_F(KofetchTls, Tls13CiphersAreTheSuitesOffered) {
    NginxServer::Tls only13 = ServedAs("server");
    only13.Protocols = "TLSv1.3";
    NginxServer nginx("ssl_conf_command Ciphersuites TLS_AES_128_GCM_SHA256;", "", only13);
    nginx.WriteDocument("a.txt", "suite");
    struct Case {
        std::string Suites;
        int ExitCode;
        std::string Err;  // the start of standard error
    } cases[] = {
        {"TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256", 35,
         "kofetch: Error connecting with SSL. "},
        {"TLS_AES_128_GCM_SHA256", 0, ""},
        {"NO_SUCH_SUITE:TLS_AES_128_GCM_SHA256", 0, ""},
        {"NO_SUCH_SUITE", 59, "kofetch: SetCipherSuites failed. (--tls13-ciphers NO_SUCH_SUITE)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Suites);
        const std::size_t served = nginx.TlsRequests().size();
        TRunResult run = RunKofetch({"--cacert", TestPki::Path("ca.pem"), "--tls13-ciphers",
                                     c.Suites, nginx.HttpsUrl("/a.txt")});
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
        EXPECT_EQ(run.Err.substr(0, c.Err.size()), c.Err) << run.Err;
        if (c.ExitCode != 0) {
            EXPECT_EQ(nginx.TlsRequests().size(), served);
            continue;
        }
        EXPECT_EQ(run.Out, "suite");
        const std::vector<NginxServer::TlsRequest> seen = nginx.AwaitTlsRequests(served + 1);
        ASSERT_EQ(seen.size(), served + 1);
        EXPECT_EQ(seen.back().Cipher, "TLS_AES_128_GCM_SHA256");
    }
}

/// The public key of a test certificate as a user makes its pins with the openssl command:
/// PEM and DER files, and its "sha256//BASE64" hash.
struct TPinOf {
    std::string PemFile;
    std::string DerFile;
    std::string Pin;
};

TPinOf PinOf(const TempFolder& AFolder, const std::string& ACertificate) {
    const std::string base = AFolder.File(ACertificate);
    TPinOf pin{base + ".pub.pem", base + ".pub.der", ""};
    OpensslOutput({"x509", "-in", TestPki::Path(ACertificate + ".pem"), "-pubkey", "-noout", "-out",
                   pin.PemFile});
    OpensslOutput({"pkey", "-pubin", "-in", pin.PemFile, "-outform", "DER", "-out", pin.DerFile});
    OpensslOutput({"dgst", "-sha256", "-binary", "-out", base + ".hash", pin.DerFile});
    const std::string hash = OpensslOutput({"base64", "-A", "-in", base + ".hash"});
    if (hash.size() < 44) throw std::runtime_error("openssl made no hash of " + ACertificate);
    pin.Pin = "sha256//" + hash.substr(0, 44);
    return pin;
}

// The server's key must be one of the pins, checked right after the handshake: with a match the
// request goes out; without one kofetch stops before sending a byte (the peer sees no request),
// whether the certificate was checked or not (-k). -v shows the server's hash either way.
TEST_F(KofetchTls, APinnedPublicKeyIsCheckedBeforeTheRequestGoesOut) {
    if (auto why = ScriptedTlsPeer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    TempFolder folder;
    const TPinOf server = PinOf(folder, "server");
    const TPinOf other = PinOf(folder, "ca");
    const TPinOf selfsigned = PinOf(folder, "selfsigned");
    const std::string mismatch =
        "kofetch: The public key of localhost does not match the pinned public key.\n";
    std::string digits;
    while (digits.size() < 100) digits += "0123456789";
    struct Case {
        std::string Certificate;  // the server's
        std::vector<std::string> Arguments;
        std::string Hash;  // the server's, as -v shows it
        bool Pinned;
        std::string Err;  // the end of standard error for a failure
    } cases[] = {
        {"server", {"--pinnedpubkey", server.Pin}, server.Pin, true, ""},
        {"server", {"--pinnedpubkey", server.PemFile}, server.Pin, true, ""},
        {"server", {"--pinnedpubkey", server.DerFile}, server.Pin, true, ""},
        {"server", {"--pinnedpubkey", other.Pin + ";" + server.Pin}, server.Pin, true, ""},
        {"server", {"--pinnedpubkey", other.Pin}, server.Pin, false, mismatch},
        {"server", {"--pinnedpubkey", other.PemFile}, server.Pin, false, mismatch},
        {"selfsigned", {"-k", "--pinnedpubkey", selfsigned.Pin}, selfsigned.Pin, true, ""},
        {"selfsigned", {"-k", "--pinnedpubkey", server.Pin}, selfsigned.Pin, false, mismatch},
        {"server",
         {"--pinnedpubkey", folder.File("missing.pem")},
         "",
         false,
         "kofetch: Could not read the pinned public key file " + folder.File("missing.pem") +
             ". (--pinnedpubkey)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Arguments));
        ScriptedTlsPeer peer(ScriptedTlsPeer::CloseNotifyMidBody, 100,
                             TestPki::Path(c.Certificate + ".pem"),
                             TestPki::Path(c.Certificate + ".key"));
        std::vector<std::string> arguments{"-v", "--cacert", TestPki::Path("ca.pem")};
        TRunResult run = RunKofetch(WithUrls(WithUrls(arguments, c.Arguments), {peer.Url("/x")}));
        const std::string events =
            AwaitRead([&peer] { return peer.Events(); },
                      [](const std::string& AEvents) {
                          return AEvents.find("failed ") != std::string::npos ||
                                 AEvents.find("end ") != std::string::npos;
                      });
        if (!c.Hash.empty()) {
            const std::string shown = "\n* Public key hash: " + c.Hash +
                                      (c.Pinned ? " (matches the pinned public key)\n"
                                                : " (does not match the pinned public key)\n");
            EXPECT_EQ(CountOf(run.Err, shown), 1u) << run.Err;
        }
        if (c.Pinned) {
            EXPECT_EQ(run.ExitCode, 0) << run.Err;
            EXPECT_EQ(run.Out, digits);
            EXPECT_NE(events.find("request GET /x HTTP/1.1"), std::string::npos) << events;
            continue;
        }
        EXPECT_EQ(run.ExitCode, 90) << run.Err;
        EXPECT_EQ(run.Out, "");
        ASSERT_GE(run.Err.size(), c.Err.size());
        EXPECT_EQ(run.Err.substr(run.Err.size() - c.Err.size()), c.Err);
        EXPECT_EQ(events.find("request GET"), std::string::npos) << events;
    }
}

// A value none of these options can take stops the run with a usage error (2) before any
// connection: the server never sees one.
TEST_F(KofetchTls, BadVersionSuiteOrPinValuesAreUsageErrors) {
    if (auto why = ScriptedTlsPeer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    ScriptedTlsPeer peer(ScriptedTlsPeer::CloseNotifyMidBody);
    const std::string pin = "sha256//ypeBEsobvcr6wjGzmiPcTaeG7/gUfE5yuYB3ha/uSLs=";
    const auto malformed = [](const std::string& APiece) {
        return "kofetch: --pinnedpubkey: Invalid pinned public key \"" + APiece +
               "\": expected sha256// and the Base64 of a SHA-256 hash (44 characters).\n";
    };
    struct Case {
        std::vector<std::string> Arguments;
        std::string Err;  // the first line of standard error
    } cases[] = {
        {{"--tls-max", "1.1"}, "kofetch: --tls-max needs 1.2, 1.3 or default, not \"1.1\"\n"},
        {{"--tls-max", "1.3.0"}, "kofetch: --tls-max needs 1.2, 1.3 or default, not \"1.3.0\"\n"},
        {{"--tls-max", ""}, "kofetch: --tls-max needs 1.2, 1.3 or default, not \"\"\n"},
        {{"--tls13-ciphers", ""},
         "kofetch: --tls13-ciphers needs at least one TLS 1.3 cipher suite\n"},
        {{"--pinnedpubkey", ""},
         "kofetch: --pinnedpubkey needs sha256// hashes or a public key file\n"},
        {{"--pinnedpubkey", "sha256//short"}, malformed("sha256//short")},
        {{"--pinnedpubkey", pin + ";"}, malformed("")},
        {{"--pinnedpubkey", pin + ";md5//abc"}, malformed("md5//abc")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Arguments));
        std::vector<std::string> arguments{"--cacert", TestPki::Path("ca.pem")};
        TRunResult run = RunKofetch(WithUrls(WithUrls(arguments, c.Arguments), {peer.Url("/x")}));
        EXPECT_EQ(run.ExitCode, 2) << run.Err;
        EXPECT_EQ(run.Err.substr(0, run.Err.find('\n') + 1), c.Err);
    }
    EXPECT_EQ(peer.Events().find("accepted"), std::string::npos) << peer.Events();
}

// --max-time is one deadline for the whole URL: no step may wait past it, the handshake least of
// all, whose bytes kofetch never sees go by. Each way leads to a peer that stops answering in a
// different step: the server in its handshake (reached directly or through either kind of
// proxy, or sending it in pieces each well inside the time left), or the proxy itself before any
// TLS.
TEST_F(KofetchTls, MaxTimeEndsEveryStalledStepAtItsDeadline) {
    if (auto why = ScriptedTlsPeer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    if (auto why = MicrosocksServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    if (auto why = TinyproxyServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    using namespace std::chrono;
    constexpr milliseconds limit{1000};
    // For waking up late on a loaded machine. A handshake that waits the whole limit from before
    // the connect overruns by the connect's own poll step, 125 ms, and the TLS set-up on top.
    constexpr milliseconds allowance{100};
    ScriptedTlsPeer stalling(ScriptedTlsPeer::StallHandshake);
    ScriptedTlsPeer trickling(ScriptedTlsPeer::TrickleHandshake);
    MicrosocksServer socks;
    TinyproxyServer proxy;
    LoopbackServer silentSocks({step::Accept(), step::HoldOpen()});
    LoopbackServer silentProxy({step::Accept(), step::HoldOpen()});
    const auto at = [](std::uint16_t APort) { return "127.0.0.1:" + std::to_string(APort); };
    const auto timed = [](const std::vector<std::string>& AArguments, TRunResult& VRun) {
        const steady_clock::time_point start = steady_clock::now();
        VRun = RunKofetch(AArguments, {.TimeoutMs = 8000});
        return duration_cast<milliseconds>(steady_clock::now() - start);
    };
    struct Case {
        std::string Way;
        std::vector<std::string> Proxy;
        const ScriptedTlsPeer& Server;
    } cases[] = {
        {"handshake, directly", {}, stalling},
        {"handshake, through a SOCKS 5 proxy", {"-x", "socks5://" + at(socks.Port())}, stalling},
        {"handshake, through a CONNECT tunnel", {"-x", "http://" + at(proxy.Port())}, stalling},
        {"trickled handshake, directly", {}, trickling},
        {"the SOCKS negotiation", {"-x", "socks5h://" + at(silentSocks.Port())}, stalling},
        {"the CONNECT", {"-x", "http://" + at(silentProxy.Port())}, stalling},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Way);
        // Starting and ending the process lie outside any limit: measured by a run that fails
        // at once, under the same load (without a limit, whose connect would look at the
        // refusal only after a poll step).
        TRunResult refused;
        const milliseconds overhead = timed({"https://" + at(RefusingPort()) + "/"}, refused);
        ASSERT_EQ(refused.ExitCode, 7) << refused.Err;
        std::vector<std::string> arguments{"--cacert", TestPki::Path("ca.pem"), "-m", "1"};
        TRunResult run;
        const milliseconds took =
            timed(WithUrls(WithUrls(arguments, c.Proxy), {c.Server.Url("/x")}), run);
        EXPECT_EQ(run.ExitCode, 28) << run.Err;
        EXPECT_EQ(run.Err.rfind("kofetch: Operation timed out after ", 0), 0u) << run.Err;
        EXPECT_GE(took, limit);
        EXPECT_LE(took, limit + overhead + allowance) << "starting and ending: " << overhead;
    }
}

// --- What -v shows, and the reuse of connections and sessions. ---

// Once per new TLS connection: a kept-alive connection shows it once for two URLs; a server that
// closes after each answer shows it twice, the second time with the session resumed.
TEST_F(KofetchTls, VerboseShowsEachNewConnectionWithItsCertificate) {
    const std::string pem = TestPki::Path("server.pem");
    const std::string notBefore = OpensslOutput({"x509", "-noout", "-startdate", "-in", pem});
    const std::string notAfter = OpensslOutput({"x509", "-noout", "-enddate", "-in", pem});
    ASSERT_EQ(notBefore.find("notBefore="), 0u) << notBefore;
    ASSERT_EQ(notAfter.find("notAfter="), 0u) << notAfter;
    const std::string certificate =
        "* Server certificate:\n*  subject: O=Ko Tests; CN=localhost\n*  start date: " +
        notBefore.substr(notBefore.find('=') + 1) +
        "*  expire date: " + notAfter.substr(notAfter.find('=') + 1) +
        "*  issuer: O=Ko Tests; CN=Ko Test Root\n";
    struct Case {
        std::string HttpDirectives;
        std::size_t Connections;
    } cases[] = {{"", 1}, {"keepalive_timeout 0;", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.HttpDirectives);
        NginxServer nginx("", c.HttpDirectives, ServedAs("server"));
        nginx.WriteDocument("a.txt", "v");
        TRunResult run = RunKofetch({"-v", "--cacert", TestPki::Path("ca.pem"),
                                     nginx.HttpsUrl("/a.txt"), nginx.HttpsUrl("/a.txt")});
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_EQ(run.Out, "vv");
        EXPECT_NE(run.Err.find("\n* SSL status: \"SSLv3/TLS write client hello\"\n"),
                  std::string::npos)
            << run.Err;
        EXPECT_TRUE(std::regex_search(run.Err, std::regex("\n\\* Cipher: name = [A-Z0-9_-]+; ")))
            << run.Err;
        const std::vector<NginxServer::TlsRequest> seen = nginx.AwaitTlsRequests(2);
        ASSERT_EQ(seen.size(), 2u);
        const std::string connection =
            "* SSL connection using " + seen[0].Protocol + " / " + seen[0].Cipher + "\n";
        EXPECT_EQ(CountOf(run.Err, connection + "* SSL new session\n" + certificate), 1u)
            << "expected once:\n"
            << connection << certificate << "in:\n"
            << run.Err;
        EXPECT_EQ(CountOf(run.Err, "*  subject: "), c.Connections);
        const std::size_t resumed = c.Connections == 2 ? 1 : 0;
        EXPECT_EQ(CountOf(run.Err, "* SSL re-using session ID\n" + certificate), resumed);
        EXPECT_EQ(seen[1].Reused, resumed == 1);
    }
}

// One handler serves both kinds of URL; the https connection dropped for the http one is
// resumed afterwards.
TEST_F(KofetchTls, HttpAndHttpsUrlsMixInOneRun) {
    NginxServer plain;
    plain.WriteDocument("p.txt", "plain ");
    NginxServer nginx("", "", ServedAs("server"));
    nginx.WriteDocument("s.txt", "secure ");
    TRunResult run = RunKofetch({"--cacert", TestPki::Path("ca.pem"), nginx.HttpsUrl("/s.txt"),
                                 plain.Url("/p.txt"), nginx.HttpsUrl("/s.txt")});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out, "secure plain secure ");
    const std::vector<NginxServer::TlsRequest> seen = nginx.AwaitTlsRequests(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].ServerName, "localhost");
    EXPECT_FALSE(seen[0].Reused);
    EXPECT_TRUE(seen[1].Reused);
}

}  // namespace
}  // namespace ko::test
