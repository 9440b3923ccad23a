// The version bounds, the TLS 1.3 suites and the pinned public keys of the TLS handler against
// real servers: openssl s_server limited to some versions or suites (its status page says what
// it agreed on), and the scripted python peer, whose events show whether a request ever came.
// The pins' expected hashes and key files are made with the openssl command, not by the code
// under test.
#include "ko/tls/KoSSLOpenSSL.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/tls/KoSSLPinnedKey.h"
#include "support/FailureOf.h"
#include "support/PeerServer.h"
#include "support/ScriptedTlsPeer.h"
#include "support/TempFolder.h"
#include "support/TestPki.h"

namespace ko {
namespace {

using test::FailureOf;
using test::ScriptedTlsPeer;
using test::TestPki;

/// openssl s_server on a free loopback port with the test certificate, answering each request
/// with its status page (-www), and AArguments (-tls1_2, -ciphersuites ...) added.
class OpensslServer : public test::PeerServer {
public:
    explicit OpensslServer(const std::vector<std::string>& AArguments) : PeerServer("s-server") {
        Start(test::FindProgram("openssl"), [&](std::uint16_t APort) {
            std::vector<std::string> arguments{"s_server", "-www",
                                               "-accept",  "127.0.0.1:" + std::to_string(APort),
                                               "-cert",    TestPki::Path("server.pem"),
                                               "-key",     TestPki::Path("server.key")};
            arguments.insert(arguments.end(), AArguments.begin(), AArguments.end());
            return arguments;
        });
    }
};

/// A handler for localhost:APort that trusts the test authority.
void Aim(TKoSSLIOHandlerSocketOpenSSL& ATls, std::uint16_t APort) {
    ATls.SSLOptions()->SetRootCertFile(TestPki::Path("ca.pem"));
    ATls.SetHost("localhost");
    ATls.SetPort(APort);
    ATls.SetReadTimeout(10000);
}

/// The status page s_server answers with; its "New, TLSv1.2, Cipher is ..." line is the
/// server's view of the handshake. s_server sends close_notify and then waits for the client's
/// before it closes the socket, so the read must end at the close_notify alone.
std::string StatusPage(TKoSSLIOHandlerSocketOpenSSL& ATls) {
    ATls.WriteText("GET / HTTP/1.0\r\n\r\n");
    return ATls.ReadAll();
}

class TlsBounds : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::FindProgram("openssl").empty()) GTEST_SKIP() << "no openssl command";
        if (auto why = TestPki::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    }
};

// Each server offers a part of the versions; each client bounds its own. Where the two meet the
// handshake agrees on the newest version of both, and both sides say so.
TEST_F(TlsBounds, TheHandshakeAgreesOnTheNewestVersionWithinBothSidesBounds) {
    const OpensslServer only12({"-tls1_2"});
    const OpensslServer only13({"-tls1_3"});
    const OpensslServer both({});
    const std::string refused = "EKoOSSLConnectError: Error connecting with SSL.\r\n";
    struct Case {
        const OpensslServer& Server;
        const char* What;
        TKoTLSVersion Minimum, Maximum;
        std::string Agreed;  // "" when the handshake fails
        std::string Reason;  // the failure's second line
    } cases[] = {
        {only12, "1.2 server, no bounds", tlsvDefault, tlsvDefault, "TLSv1.2", ""},
        {only12, "1.2 server, minimum 1.3", tlsvTLSv1_3, tlsvDefault, "", "protocol version"},
        {only12, "1.2 server, minimum 1.2", tlsvTLSv1_2, tlsvDefault, "TLSv1.2", ""},
        {only13, "1.3 server, maximum 1.2", tlsvDefault, tlsvTLSv1_2, "", "protocol version"},
        {only13, "1.3 server, minimum 1.3", tlsvTLSv1_3, tlsvTLSv1_3, "TLSv1.3", ""},
        {both, "any server, no bounds", tlsvDefault, tlsvDefault, "TLSv1.3", ""},
        {both, "any server, maximum 1.2", tlsvDefault, tlsvTLSv1_2, "TLSv1.2", ""},
        {both, "any server, exactly 1.2", tlsvTLSv1_2, tlsvTLSv1_2, "TLSv1.2", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TKoSSLIOHandlerSocketOpenSSL tls(nullptr);
        Aim(tls, c.Server.Port());
        tls.SSLOptions()->SetMinimumVersion(c.Minimum);
        tls.SSLOptions()->SetMaximumVersion(c.Maximum);
        const std::string failure = FailureOf([&] { tls.OpenHandler(); });
        if (c.Agreed.empty()) {
            EXPECT_EQ(failure.rfind(refused, 0), 0u) << failure;
            EXPECT_NE(failure.find(c.Reason), std::string::npos) << failure;
            continue;
        }
        ASSERT_EQ(failure, "");
        EXPECT_EQ(tls.SSLSocket()->ProtocolVersion(), c.Agreed);
        const std::string page = StatusPage(tls);
        EXPECT_NE(page.find("New, " + c.Agreed + ", Cipher is "), std::string::npos) << page;
    }
}

// A client limited to suites the server lacks finds no suite to agree on; one the server has is
// the one agreed on. Both sides speak TLS 1.3 only, so the handshake cannot fall back to 1.2.
TEST_F(TlsBounds, TheTls13SuitesOfferedAreTheOnlyOnesAgreedOn) {
    const OpensslServer server({"-tls1_3", "-ciphersuites", "TLS_AES_128_GCM_SHA256"});
    struct Case {
        std::string Suites;
        std::string Agreed;  // "" when the handshake fails
    } cases[] = {
        {"TLS_AES_256_GCM_SHA384", ""},
        {"TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256", ""},
        {"TLS_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256"},
        {"TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256"},
        {"", "TLS_AES_128_GCM_SHA256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Suites);
        TKoSSLIOHandlerSocketOpenSSL tls(nullptr);
        Aim(tls, server.Port());
        tls.SSLOptions()->SetMinimumVersion(tlsvTLSv1_3);
        tls.SSLOptions()->SetCipherSuites(c.Suites);
        const std::string failure = FailureOf([&] { tls.OpenHandler(); });
        if (c.Agreed.empty()) {
            EXPECT_EQ(failure.rfind("EKoOSSLConnectError: Error connecting with SSL.\r\n", 0), 0u)
                << failure;
            EXPECT_NE(failure.find("handshake failure"), std::string::npos) << failure;
            continue;
        }
        ASSERT_EQ(failure, "");
        EXPECT_EQ(tls.SSLSocket()->Cipher()->CipherName(), c.Agreed);
        EXPECT_NE(StatusPage(tls).find("Cipher is " + c.Agreed), std::string::npos);
    }
}

// --- Pinned public keys. ---

/// The public key of a certificate of the test authority, as the files and the hash a user
/// would make with the openssl command.
struct TPinOf {
    std::string PemFile;
    std::string DerFile;
    std::string Pin;  // "sha256//BASE64"
};

bool RunOpenssl(const std::vector<std::string>& AArguments, const std::string& ALog) {
    test::ChildProcess openssl(test::FindProgram("openssl"), AArguments, ALog);
    return openssl.WaitForExit(20000) == "exit code 0";
}

TPinOf PinOf(const test::TTempFolder& AFolder, const std::string& ACertificate) {
    const std::string base = AFolder.File(ACertificate);
    const std::string log = base + ".log";
    TPinOf pin{base + ".pub.pem", base + ".pub.der", ""};
    const bool made =
        RunOpenssl({"x509", "-in", TestPki::Path(ACertificate + ".pem"), "-pubkey", "-noout",
                    "-out", pin.PemFile},
                   log) &&
        RunOpenssl({"pkey", "-pubin", "-in", pin.PemFile, "-outform", "DER", "-out", pin.DerFile},
                   log) &&
        RunOpenssl({"dgst", "-sha256", "-binary", "-out", base + ".hash", pin.DerFile}, log) &&
        RunOpenssl({"base64", "-A", "-in", base + ".hash", "-out", base + ".hash64"}, log);
    if (!made) throw std::runtime_error("openssl failed: " + test::ReadWholeFile(log));
    pin.Pin = "sha256//" + test::ReadWholeFile(base + ".hash64");
    while (!pin.Pin.empty() && (pin.Pin.back() == '\n' || pin.Pin.back() == '\r'))
        pin.Pin.pop_back();
    return pin;
}

class TlsPins : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::FindProgram("openssl").empty()) GTEST_SKIP() << "no openssl command";
        if (auto why = ScriptedTlsPeer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(Folder.Ready());
    }

    test::TTempFolder Folder{"ko-pins"};
};

/// The peer's events once it has given up on a connection or answered it.
std::string EventsOfAServedConnection(const ScriptedTlsPeer& APeer) {
    return test::AwaitRead([&APeer] { return APeer.Events(); },
                           [](const std::string& AEvents) {
                               return AEvents.find("failed ") != std::string::npos ||
                                      AEvents.find("end close_notify") != std::string::npos;
                           });
}

// Right after the handshake, before a byte of the request, the server's key is looked up among
// the pins: a match lets the request go, none closes the connection with nothing sent. Verified
// certificate or not (the event that accepts every certificate stands for curl's -k).
TEST_F(TlsPins, TheServersKeyMustBeAmongThePinsBeforeAnythingIsSent) {
    const TPinOf server = PinOf(Folder, "server");
    const TPinOf other = PinOf(Folder, "ca");
    const TPinOf selfsigned = PinOf(Folder, "selfsigned");
    ASSERT_NE(server.Pin, other.Pin);
    struct Case {
        const char* What;
        std::string Certificate;  // the server's
        bool AcceptAnyCertificate;
        std::string Pins;
        bool Pinned;
        std::string Hash;  // the hash the status text shows
    } cases[] = {
        {"its hash", "server", false, server.Pin, true, server.Pin},
        {"its PEM file", "server", false, server.PemFile, true, server.Pin},
        {"its DER file", "server", false, server.DerFile, true, server.Pin},
        {"its hash after another", "server", false, other.Pin + ";" + server.Pin, true, server.Pin},
        {"its hash before another", "server", false, server.Pin + ";" + other.Pin, true,
         server.Pin},
        {"another hash", "server", false, other.Pin, false, server.Pin},
        {"another key's file", "server", false, other.DerFile, false, server.Pin},
        {"another hash, any certificate", "selfsigned", true, server.Pin, false, selfsigned.Pin},
        {"its hash, any certificate", "selfsigned", true, selfsigned.Pin, true, selfsigned.Pin},
    };
    const std::string mismatch =
        "EKoOSSLPinnedKeyMismatch: The public key of localhost does not match the pinned public "
        "key.";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        ScriptedTlsPeer peer(ScriptedTlsPeer::CloseNotifyMidBody, 100,
                             TestPki::Path(c.Certificate + ".pem"),
                             TestPki::Path(c.Certificate + ".key"));
        // The texts outlive the handler, whose close still reports.
        std::vector<std::string> status;
        TKoSSLIOHandlerSocketOpenSSL tls(nullptr);
        Aim(tls, peer.Port());
        tls.SSLOptions()->SetPinnedPublicKey(c.Pins);
        if (c.AcceptAnyCertificate) tls.SetOnVerifyPeer([](TKoX509*, bool) { return true; });
        tls.SetOnStatusInfo([&status](const std::string& AText) { status.push_back(AText); });

        const std::string failure = FailureOf([&] {
            tls.OpenHandler();
            tls.WriteText("GET /x HTTP/1.1\r\nHost: localhost\r\n\r\n");
        });
        const std::string shown = "Public key hash: " + c.Hash +
                                  (c.Pinned ? " (matches the pinned public key)"
                                            : " (does not match the pinned public key)");
        EXPECT_EQ(std::count(status.begin(), status.end(), shown), 1)
            << testing::PrintToString(status);
        const std::string events = EventsOfAServedConnection(peer);
        if (c.Pinned) {
            ASSERT_EQ(failure, "");
            EXPECT_NE(tls.ReadAll().find("0123456789"), std::string::npos);
            EXPECT_NE(events.find("request GET /x HTTP/1.1"), std::string::npos) << events;
        } else {
            EXPECT_EQ(failure, mismatch);
            EXPECT_FALSE(tls.HasOpenSocket());
            EXPECT_NE(events.find("failed "), std::string::npos) << events;
            EXPECT_EQ(events.find("request GET"), std::string::npos) << events;
        }
    }
}

}  // namespace
}  // namespace ko
