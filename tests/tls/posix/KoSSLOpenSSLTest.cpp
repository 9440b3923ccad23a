// The TLS handler under the HTTP client against real TLS servers on this machine: nginx with
// the certificates of a test authority made at test time, and tinyproxy for tunnels. Bodies are
// random and compared byte for byte. (The ends nginx cannot produce are in
// KoSSLOpenSSLEndsTest.cpp.)
#include "ko/tls/KoSSLOpenSSL.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/http/KoHTTP.h"
#include "ko/tls/KoSSLOpenSSLHeaders.h"
#include "support/EnvironmentScope.h"
#include "support/NginxServer.h"
#include "support/RandomBytes.h"
#include "support/TestPki.h"
#include "support/TinyproxyServer.h"
#include "support/TlsFetchOutcome.h"

namespace ko {
namespace {

using test::Fetch;
using test::NginxServer;
using test::SecondLine;
using test::TestPki;
using test::TinyproxyServer;
using test::TOutcome;

// Both constants are std::size_t, so a product such as 64 * MiB is computed in that type and not
// in int.
constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

/// The server's access log once it holds ALine: nginx writes a request's line just after the
/// answer went out, so right after a fetch it may still be missing. Gives up after ten seconds.
std::string AccessLogWith(const NginxServer& AServer, const std::string& ALine) {
    // The first function reads the log afresh and the second decides whether it is complete. The
    // text alone comes back, without a word on whether the line turned up, so the caller has to
    // look for ALine again.
    return test::AwaitRead(
        [&AServer] { return AServer.AccessLog(); },
        [&ALine](const std::string& ALog) { return ALog.find(ALine) != std::string::npos; });
}

// One handler and one client per test, joined in SetUp and used for every fetch through them. A
// test changes the options on Tls between fetches and calls Http.EndConnection() where the next
// fetch must open a new connection, since certificates, client keys and sessions only matter
// during a handshake.
class TlsFetch : public ::testing::Test {
protected:
    // A skip here returns at once and the test body does not run, so the tests may take nginx and
    // the certificates for granted. The test authority is the only root file set; tests that need
    // other roots replace it.
    void SetUp() override {
        if (auto why = NginxServer::WhyTlsUnavailable(); !why.empty()) GTEST_SKIP() << why;
        if (auto why = TestPki::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
        Tls.SSLOptions()->SetRootCertFile(TestPki::Path("ca.pem"));
        Tls.SetOnStatusInfo([this](const std::string& AText) { StatusTexts.push_back(AText); });
        Http.SetIOHandler(&Tls);
        Http.SetReadTimeout(20000);
    }

    static NginxServer::Tls ServedWith(const std::string& ACertificate,
                                       const std::string& AProtocols = "") {
        NginxServer::Tls tls;
        tls.Certificate = TestPki::Path(ACertificate + ".pem");
        // The key has the certificate's base name, with one exception: "chained-full" is the
        // certificate of "chained" served with its intermediate, so it gives chained-full.pem with
        // chained.key.
        tls.Key =
            TestPki::Path((ACertificate == "chained-full" ? "chained" : ACertificate) + ".key");
        tls.Protocols = AProtocols;
        return tls;
    }

    // Counts the handshakes reported since StatusTexts was last cleared. Each one reports its
    // cipher in a text that starts with "Cipher: ", and the comparison adds 1 for such a text and
    // 0 for others such as "SSL status: ...". A resumed session counts as well.
    int Handshakes() const {
        int count = 0;
        for (const std::string& text : StatusTexts) count += text.rfind("Cipher: ", 0) == 0;
        return count;
    }

    // The status texts outlive the handler, whose close still reports; the handler outlives
    // the client, which lets go of it when freed.
    std::vector<std::string> StatusTexts;
    TKoSSLIOHandlerSocketOpenSSL Tls{nullptr};
    TKoHTTP Http{nullptr};
};

// --- Bodies. ---

struct TServerKind {
    // A base name for ServedWith, which adds the .pem and .key endings.
    const char* Certificate;
    const char* Protocols;
    const char* Protocol;  // what the connection must have negotiated
};

// Four servers, an RSA-or-ECDSA style choice of certificate crossed with the protocol version,
// each serve five bodies to the same client.
TEST_F(TlsFetch, BodiesOfEverySizeArriveWholeFromEveryKindOfServer) {
    const TServerKind kinds[] = {{"server", "TLSv1.3", "TLSv1.3"},
                                 {"server", "TLSv1.2", "TLSv1.2"},
                                 {"ecdsa", "", "TLSv1.3"},
                                 {"ecdsa", "TLSv1.2", "TLSv1.2"}};
    // One seed for the whole test. Each size adds itself to it, so the bodies differ from one
    // another, and the trace holds both numbers needed to make a failing body again.
    const std::uint64_t seed = test::NewSeed();
    for (const TServerKind& kind : kinds) {
        SCOPED_TRACE(std::string(kind.Certificate) + " " + kind.Protocols);
        NginxServer nginx("", "", ServedWith(kind.Certificate, kind.Protocols));
        // A TLS record carries at most 16 KiB of clear bytes, so 16383 and 16385 lie on either
        // side of that limit: a body of 16385 bytes cannot fit into a single record. Sizes 0 and 1
        // cover the empty body and the shortest one.
        for (std::size_t size : {std::size_t{0}, std::size_t{1}, 16 * KiB - 1, 16 * KiB + 1, MiB}) {
            SCOPED_TRACE("size " + std::to_string(size) + ", seed " + std::to_string(seed));
            const std::string body = test::RandomBytes(size, seed + size);
            nginx.WriteDocument("/b.bin", body);
            TOutcome outcome = Fetch(Http, nginx.HttpsUrl("/b.bin"));
            ASSERT_EQ(outcome.Failure, "") << outcome.Message;
            // A plain truth check instead of EXPECT_EQ, which would print up to a megabyte of
            // random bytes on a mismatch.
            EXPECT_TRUE(outcome.Body == body) << "the body differs";
        }
        // This has to come before EndConnection below, because a closed connection has no
        // SSLSocket to ask for its version.
        ASSERT_NE(Tls.SSLSocket(), nullptr);
        EXPECT_EQ(Tls.SSLSocket()->ProtocolVersion(), kind.Protocol);
        // Five bodies over one kept-alive connection: one handshake per server.
        EXPECT_EQ(nginx.AwaitTlsRequests(5).size(), 5u);
        EXPECT_EQ(Handshakes(), 1);
        // The order matters: closing still reports status texts, so they are cleared only after
        // it. The next server then starts counting its handshakes from zero.
        Http.EndConnection();
        StatusTexts.clear();
    }
}

TEST_F(TlsFetch, ALargeBodyArrivesWhole) {
    NginxServer nginx("", "", ServedWith("server"));
    const std::uint64_t seed = test::NewSeed();
    // 64 MiB is 4096 times the largest TLS record, so the body needs thousands of records in a
    // row, and one that is lost, repeated or out of order makes the comparison fail.
    const std::string body = test::RandomBytes(64 * MiB, seed);
    nginx.WriteDocument("/large.bin", body);
    TOutcome outcome = Fetch(Http, nginx.HttpsUrl("/large.bin"));
    ASSERT_EQ(outcome.Failure, "") << outcome.Message;
    EXPECT_TRUE(outcome.Body == body) << "the body differs, seed " << seed;
}

TEST_F(TlsFetch, AddressesInTheUrlAreCheckedAgainstTheCertificatesAddresses) {
    NginxServer::Tls tls = ServedWith("server");
    // Asks for an IPv6 listener too. Whether nginx got one depends on the machine, hence the
    // ListensOnIPv6 check before that address is fetched.
    tls.AlsoIPv6 = true;
    NginxServer nginx("location /a { return 200 \"by address\"; }", "", tls);
    const std::string port = std::to_string(nginx.Port());
    EXPECT_EQ(Fetch(Http, "https://127.0.0.1:" + port + "/a").Body, "by address");
    if (nginx.ListensOnIPv6()) {
        EXPECT_EQ(Fetch(Http, nginx.HttpsUrlIPv6("/a")).Body, "by address");
    }
    // An address is no server name: none is sent for one.
    const std::vector<NginxServer::TlsRequest> seen = nginx.AwaitTlsRequests(1);
    ASSERT_FALSE(seen.empty());
    // nginx logs "-" for an empty variable, so this is how a handshake without a server name
    // looks. The first entry is the fetch from 127.0.0.1.
    EXPECT_EQ(seen.front().ServerName, "-");
}

// --- Refused certificates. ---

struct TRefusal {
    const char* Certificate;
    // The host put into the URL, and so the name or address that the certificate is checked
    // against.
    const char* Host;
    long VerifyResult;  // the library's X509_V_ERR_ number
    // What follows "certificate verify failed: " in the second line of the message.
    const char* Reason;
};

TEST_F(TlsFetch, EveryBadCertificateIsRefusedWithItsReason) {
    // The two "other-name" rows use the same certificate and differ only in the URL: a name that
    // does not match gives 62, an address gives 64. "chained" is served without its intermediate,
    // so its issuer cannot be found and it fails with 20, just as "untrusted" does.
    const TRefusal refusals[] = {
        {"other-name", "localhost", 62, "hostname mismatch"},
        {"other-name", "127.0.0.1", 64, "IP address mismatch"},
        {"expired", "localhost", 10, "certificate has expired"},
        {"selfsigned", "localhost", 18, "self-signed certificate"},
        {"untrusted", "localhost", 20, "unable to get local issuer certificate"},
        {"chained", "localhost", 20, "unable to get local issuer certificate"},
    };
    for (const TRefusal& refusal : refusals) {
        SCOPED_TRACE(std::string(refusal.Certificate) + " for " + refusal.Host);
        NginxServer nginx("location /a { return 200 \"must not arrive\"; }", "",
                          ServedWith(refusal.Certificate));
        TOutcome outcome = Fetch(Http, "https://" + std::string(refusal.Host) + ":" +
                                           std::to_string(nginx.Port()) + "/a");
        EXPECT_EQ(outcome.Failure, "EKoOSSLConnectError");
        // The message has several lines: the general failure comes first, and the library's own
        // reason follows after the line break. Both are compared in full, so neither may change
        // its wording unnoticed.
        EXPECT_EQ(outcome.Message.substr(0, outcome.Message.find("\r\n")),
                  "Error connecting with SSL.");
        EXPECT_EQ(SecondLine(outcome.Message),
                  std::string("certificate verify failed: ") + refusal.Reason);
        EXPECT_EQ(outcome.VerifyResult, refusal.VerifyResult);
        EXPECT_EQ(outcome.Body, "");
        EXPECT_TRUE(nginx.TlsRequests().empty()) << "a request went out";
    }
}

TEST_F(TlsFetch, AChainServedWithItsIntermediateIsTrusted) {
    NginxServer nginx("location /a { return 200 \"chained\"; }", "", ServedWith("chained-full"));
    // Only the root is in the trusted file; the intermediate comes from the server during the
    // handshake. The same certificate served without it is the "chained" row above.
    EXPECT_EQ(Fetch(Http, nginx.HttpsUrl("/a")).Body, "chained");
}

TEST_F(TlsFetch, ThePeerCheckSeesEachDepthAndDecides) {
    NginxServer nginx("location /a { return 200 \"checked\"; }", "", ServedWith("chained-full"));
    struct TSeen {
        int Depth;
        bool Ok;
    };
    std::vector<TSeen> seen;
    bool accept = true;
    // The event captures seen and accept by reference, so the later steps change what it answers
    // without setting it again. Its return value decides, while AOk is the verdict reached before
    // it was asked.
    Tls.SetOnVerifyPeer([&](TKoX509* ACertificate, bool AOk) {
        seen.push_back({ACertificate->Depth(), AOk});
        return accept;
    });
    // The library's verdict at every depth: root, intermediate, leaf.
    EXPECT_EQ(Fetch(Http, nginx.HttpsUrl("/a")).Body, "checked");
    ASSERT_EQ(seen.size(), 3u);
    for (const TSeen& each : seen) EXPECT_TRUE(each.Ok) << "depth " << each.Depth;
    Http.EndConnection();

    // A depth limit refuses what lies deeper, whatever the library thought of it.
    seen.clear();
    // Depths count from the leaf: leaf 0, intermediate 1, root 2. With a limit of 1 the root is
    // too deep, and as the check starts at the root, the first entry seen is depth 2 with a false
    // verdict.
    Tls.SSLOptions()->SetVerifyDepth(1);
    // A resumed session skips the certificate check. The event would then not be called at all and
    // seen would stay empty.
    Tls.SetResumeSessions(false);
    // The result of the fetch is not looked at, as accept is still true here; what counts is the
    // verdict the event was given.
    Fetch(Http, nginx.HttpsUrl("/a"));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().Depth, 2);
    EXPECT_FALSE(seen.front().Ok);
    Http.EndConnection();

    // What the event refuses fails the handshake, and says so.
    Tls.SSLOptions()->SetVerifyDepth(0);
    // Resumption is still off from the step before, so this fetch makes a full handshake and the
    // event is asked again. It now refuses certificates that the library accepts, which is why the
    // reason names the application.
    accept = false;
    TOutcome refused = Fetch(Http, nginx.HttpsUrl("/a"));
    EXPECT_EQ(refused.Failure, "EKoOSSLConnectError");
    EXPECT_EQ(SecondLine(refused.Message),
              "certificate verify failed: application verification failure");
}

TEST_F(TlsFetch, APeerCheckThatAcceptsEverythingLetsAnUntrustedServerThrough) {
    NginxServer nginx("location /a { return 200 \"insecure\"; }", "", ServedWith("selfsigned"));
    // Returning true regardless of the verdict overrides it. The handshake goes on, but
    // VerifyResult keeps the library's number, 18 for a self-signed certificate, and is not reset
    // to 0.
    Tls.SetOnVerifyPeer([](TKoX509*, bool) { return true; });
    EXPECT_EQ(Fetch(Http, nginx.HttpsUrl("/a")).Body, "insecure");
    EXPECT_EQ(Tls.SSLSocket()->VerifyResult(), 18) << "the refusal is still on record";
}

// --- Client certificates. ---

TEST_F(TlsFetch, AServerThatAsksForAClientCertificateGetsOne) {
    NginxServer::Tls tls = ServedWith("server");
    tls.ClientCa = TestPki::Path("ca.pem");
    // With "on", nginx completes the handshake even without a client certificate and then answers
    // the request with 400. The first fetch is therefore judged by its reply code and not by a TLS
    // failure.
    tls.VerifyClient = "on";
    NginxServer nginx("location /a { return 200 \"known client\"; }", "", tls);

    TOutcome without = Fetch(Http, nginx.HttpsUrl("/a"));
    EXPECT_EQ(without.ReplyCode, 400) << without.Failure << ": " << without.Message;
    // A client certificate is presented in the handshake, so setting one has no effect on a
    // connection that is already open. This makes the next fetch open a new one.
    Http.EndConnection();

    Tls.SSLOptions()->SetCertFile(TestPki::Path("client.pem"));
    Tls.SSLOptions()->SetKeyFile(TestPki::Path("client.key"));
    EXPECT_EQ(Fetch(Http, nginx.HttpsUrl("/a")).Body, "known client");
    const std::vector<NginxServer::TlsRequest> seen = nginx.AwaitTlsRequests(2);
    ASSERT_EQ(seen.size(), 2u);
    // The two values are nginx's own words for a client that sent no certificate and for one whose
    // certificate was verified against ClientCa.
    EXPECT_EQ(seen[0].ClientVerify, "NONE");
    EXPECT_EQ(seen[1].ClientVerify, "SUCCESS");
}

TEST_F(TlsFetch, AnEncryptedKeyIsOpenedWithThePasswordTheEventGives) {
    NginxServer::Tls tls = ServedWith("server");
    tls.ClientCa = TestPki::Path("ca.pem");
    tls.VerifyClient = "on";
    NginxServer nginx("location /a { return 200 \"unlocked\"; }", "", tls);
    Tls.SSLOptions()->SetCertFile(TestPki::Path("client.pem"));
    Tls.SSLOptions()->SetKeyFile(TestPki::Path("client-encrypted.key"));
    std::string given = "wrong";
    int asked = 0;
    // The password goes back through the reference. The event reads given at the time it is
    // called, so changing that variable below is enough for the second attempt.
    Tls.SetOnGetPassword([&](std::string& VPassword) {
        ++asked;
        VPassword = given;
    });
    TOutcome refused = Fetch(Http, nginx.HttpsUrl("/a"));
    // A key that cannot be opened has an error of its own, distinct from the EKoOSSLConnectError
    // of a failed handshake, and it leaves the handler usable for the next fetch.
    EXPECT_EQ(refused.Failure, "EKoOSSLLoadingKeyError");
    EXPECT_EQ(refused.Message, "Could not load key, check password.");
    given = "kopass";
    EXPECT_EQ(Fetch(Http, nginx.HttpsUrl("/a")).Body, "unlocked");
    // At least once for the wrong password and once for the right one. The exact number of calls
    // is left open.
    EXPECT_GE(asked, 2);
}

// --- Sessions and contexts. ---

TEST_F(TlsFetch, NewConnectionsToTheSameServerResumeTheSession) {
    // Both versions are tried because the session reaches the client differently: TLS 1.2 settles
    // it within the handshake, while TLS 1.3 sends its tickets after it, so they are only picked
    // up while the connection is being read.
    for (const char* protocols : {"TLSv1.2", "TLSv1.3"}) {
        SCOPED_TRACE(protocols);
        // keepalive_timeout 0 makes nginx close after each answer, so the three fetches need three
        // connections. On a kept-alive connection there would be nothing to resume.
        NginxServer nginx("location /a { keepalive_timeout 0; return 200 \"again\"; }", "",
                          ServedWith("server", protocols));
        for (int i = 0; i < 3; ++i) ASSERT_EQ(Fetch(Http, nginx.HttpsUrl("/a")).Body, "again");
        const std::vector<NginxServer::TlsRequest> seen = nginx.AwaitTlsRequests(3);
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_FALSE(seen[0].Reused);
        EXPECT_TRUE(seen[1].Reused);
        EXPECT_TRUE(seen[2].Reused);
        // A resumed handshake still reports its cipher, so it counts like a full one.
        EXPECT_EQ(Handshakes(), 3) << "one per connection";
        StatusTexts.clear();
    }
}

TEST_F(TlsFetch, ASessionIsOfferedOnlyToTheServerItWasMadeWith) {
    NginxServer nginx("location /a { return 200 \"kept\"; }", "", ServedWith("server"));
    // The same server and port under another host. The certificate is valid for both, so only the
    // host part of the URL can keep the sessions apart.
    const std::string byAddress = "https://127.0.0.1:" + std::to_string(nginx.Port()) + "/a";
    // Kept-alive connections, each closed only when the next URL names another host.
    for (const std::string& url : {nginx.HttpsUrl("/a"), byAddress, nginx.HttpsUrl("/a")})
        ASSERT_EQ(Fetch(Http, url).Body, "kept") << url;
    const std::vector<NginxServer::TlsRequest> seen = nginx.AwaitTlsRequests(3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[0].Reused);
    EXPECT_FALSE(seen[1].Reused) << "the session of localhost went to 127.0.0.1";
    EXPECT_TRUE(seen[2].Reused);
}

TEST_F(TlsFetch, ASessionIsNotResumedUnderOtherTrustSettings) {
    NginxServer nginx("location /a { keepalive_timeout 0; return 200 \"fresh\"; }", "",
                      ServedWith("server"));
    ASSERT_EQ(Fetch(Http, nginx.HttpsUrl("/a")).Body, "fresh");
    // This adds a folder of roots and leaves ca.pem in place, so the server remains trusted and
    // both fetches succeed. Only the Reused flag in nginx's log can tell that the second
    // connection was checked anew under the changed settings.
    Tls.SSLOptions()->SetVerifyDirs(TestPki::Folder());
    ASSERT_EQ(Fetch(Http, nginx.HttpsUrl("/a")).Body, "fresh");
    const std::vector<NginxServer::TlsRequest> seen = nginx.AwaitTlsRequests(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[1].Reused);
}

TEST_F(TlsFetch, TrustedRootsAreReadAgainWhenTheirFileChanges) {
    NginxServer nginx("location /a { keepalive_timeout 0; return 200 \"trusted\"; }", "",
                      ServedWith("server"));
    // A copy in the server's own folder, as the file is overwritten below and ca.pem is shared
    // with the other tests.
    const std::string roots = nginx.Folder() + "/roots.pem";
    test::WriteWholeFile(roots, test::ReadWholeFile(TestPki::Path("ca.pem")));
    Tls.SSLOptions()->SetRootCertFile(roots);
    Tls.SetResumeSessions(false);  // a resumed session would skip the check
    ASSERT_EQ(Fetch(Http, nginx.HttpsUrl("/a")).Body, "trusted");
    ASSERT_EQ(Fetch(Http, nginx.HttpsUrl("/a")).Body, "trusted");
    test::WriteWholeFile(roots, test::ReadWholeFile(TestPki::Path("untrusted-ca.pem")));
    // Two writes in quick succession can end up with the same file time. Moving it a second ahead
    // makes the change visible by time however coarse the file system's clock is.
    std::filesystem::last_write_time(
        roots, std::filesystem::last_write_time(roots) + std::chrono::seconds(1));
    TOutcome refused = Fetch(Http, nginx.HttpsUrl("/a"));
    EXPECT_EQ(refused.Failure, "EKoOSSLConnectError");
    // The same number as the "untrusted" row above: the server's certificate has not changed, but
    // its issuer is no longer among the roots.
    EXPECT_EQ(refused.VerifyResult, 20);
}

TEST_F(TlsFetch, TheSystemsRootsAreFoundInTheHashedFolderOrInTheBundle) {
    NginxServer nginx("location /a { return 200 \"system\"; }", "", ServedWith("server"));
    const std::string hashed = nginx.Folder() + "/hashed";
    // OpenSSL finds a root in such a folder by a file name made from a hash of the certificate's
    // subject, so copying ca.pem there under its own name would not do.
    test::MakeHashedRoots(hashed);
    struct TSystem {
        const char* Name;
        std::string CertDir;   // SSL_CERT_DIR
        std::string CertFile;  // SSL_CERT_FILE, "" for none
        bool Trusted;
    };
    const TSystem systems[] = {
        {"the test authority among hashed roots", hashed, "", true},
        {"the test authority as the bundle", "/nonexistent", TestPki::Path("ca.pem"), true},
        {"the machine's own roots", "", "", false},
    };
    const test::TEnvironmentScope certDir("SSL_CERT_DIR");
    const test::TEnvironmentScope certFile("SSL_CERT_FILE");
    for (const TSystem& system : systems) {
        SCOPED_TRACE(system.Name);
        certDir.SetOrUnset(system.CertDir);
        certFile.SetOrUnset(system.CertFile);
        // The fixture's handler cannot be used here: it has ca.pem as its root file, so the server
        // would be trusted whatever the two environment variables say.
        TKoSSLIOHandlerSocketOpenSSL tls(nullptr);  // no RootCertFile: the system's roots alone
        TKoHTTP http(nullptr);
        http.SetIOHandler(&tls);
        TOutcome outcome = Fetch(http, nginx.HttpsUrl("/a"));
        EXPECT_EQ(outcome.Body, system.Trusted ? "system" : "") << outcome.Message;
        EXPECT_EQ(outcome.VerifyResult, system.Trusted ? 0 : 20);
    }
}

TEST_F(TlsFetch, StartTlsPreparesTheContextThatTheConnectionThenUses) {
    NginxServer nginx("location /a { return 200 \"ready\"; }", "", ServedWith("server"));
    Tls.StartTls();
    TKoSSLContext* prepared = Tls.SSLContext();
    ASSERT_NE(prepared, nullptr);
    EXPECT_EQ(Tls.SocketHandle(), nullptr) << "nothing touched the network";
    TKoSSLContext* used = nullptr;
    // The hook notes which context the handler holds just before it connects. If that is the
    // pointer StartTls left, the connection did not build a second one.
    Tls.SetBeforeConnectHook(
        [&](TKoSSLIOHandlerSocketOpenSSL* AHandler) { used = AHandler->SSLContext(); });
    EXPECT_EQ(Fetch(Http, nginx.HttpsUrl("/a")).Body, "ready");
    EXPECT_EQ(used, prepared);
    EXPECT_EQ(Handshakes(), 1);

    // A closed connection takes its context along; the next builds its own.
    Http.EndConnection();
    EXPECT_EQ(Tls.SSLContext(), nullptr);
    EXPECT_EQ(Tls.SSLSocket(), nullptr);
    EXPECT_EQ(Fetch(Http, nginx.HttpsUrl("/a")).Body, "ready");
    // Compared with null and not with prepared, since a new context may be placed at the address
    // of the freed one and equal pointers would prove nothing.
    EXPECT_NE(Tls.SSLContext(), nullptr);
    // StatusTexts was not cleared in between, so this is the first connection's handshake plus
    // that of the second.
    EXPECT_EQ(Handshakes(), 2);
}

// Under the leak checker, what the first start made for its connections must go with it.
TEST_F(TlsFetch, ALibraryStartedAgainServesNewConnectionsWithWhatItMakesItself) {
    NginxServer nginx("location /a { return 200 \"again\"; }", "", ServedWith("server"));
    ossl::StopTlsLibrary();  // an earlier test of this process may have started it
    // The counter runs for the whole process and may already be above zero, so only the difference
    // is checked at the end.
    const unsigned startsBefore = ossl::TlsLibraryStarts();
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        {
            // The handler and client live in this inner block so that both are destroyed before
            // StopTlsLibrary is called. The fixture's own Tls and Http make no fetch in this test,
            // so they hold no connection across a stop.
            TKoSSLIOHandlerSocketOpenSSL tls(nullptr);
            tls.SSLOptions()->SetRootCertFile(TestPki::Path("ca.pem"));
            TKoHTTP http(nullptr);
            http.SetIOHandler(&tls);
            EXPECT_EQ(Fetch(http, nginx.HttpsUrl("/a")).Body, "again");
        }
        ossl::StopTlsLibrary();  // once nothing of this start is left
    }
    // Nothing here starts the library explicitly: the fetch of each round does, which gives one
    // start per round and two in all.
    EXPECT_EQ(ossl::TlsLibraryStarts(), startsBefore + 2);
}

TEST_F(TlsFetch, StatusTextsTellTheHandshakeAndTheCipher) {
    NginxServer nginx("location /a { return 200 \"told\"; }", "", ServedWith("server"));
    ASSERT_EQ(Fetch(Http, nginx.HttpsUrl("/a")).Body, "told");
    ASSERT_GE(StatusTexts.size(), 2u);
    EXPECT_EQ(StatusTexts.front().rfind("SSL status: \"", 0), 0u) << StatusTexts.front();
    // The library may report more after the handshake (a session ticket read later).
    std::string cipher;
    for (const std::string& text : StatusTexts)
        if (text.rfind("Cipher: ", 0) == 0) cipher = text;
    // The connection is kept alive after the fetch, so its session can still be asked for the name
    // that the status text must contain.
    const std::string name = Tls.SSLSocket()->Cipher()->CipherName();
    EXPECT_EQ(cipher.rfind("Cipher: name = " + name + "; description = ", 0), 0u) << cipher;
    EXPECT_NE(cipher.find("; bits = 256; version = TLSv1.3; "), std::string::npos) << cipher;
    // The text ends in a space after its last field, and that is part of the expected format.
    EXPECT_EQ(cipher.back(), ' ');
}

TEST_F(TlsFetch, APlainUrlNeedsNoneOfTheTlsSettings) {
    NginxServer plain("location /p { return 200 \"plain\"; }");
    // A file that cannot be read would make building a context fail, so a plain fetch that
    // succeeds shows that the TLS options were not used. The missing context checked below
    // confirms it.
    Tls.SSLOptions()->SetRootCertFile("/nonexistent/roots.pem");
    TOutcome outcome = Fetch(Http, plain.Url("/p"));
    EXPECT_EQ(outcome.Body, "plain") << outcome.Failure << ": " << outcome.Message;
    EXPECT_EQ(Tls.SSLContext(), nullptr);
    EXPECT_TRUE(Tls.ClearText());
}

// --- Through a proxy. ---

TEST_F(TlsFetch, HttpsGoesThroughAProxyTunnelWithItsCredentials) {
    if (auto why = TinyproxyServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    NginxServer nginx("location /a { return 200 \"tunnelled\"; }", "", ServedWith("server"));
    TinyproxyServer proxy({.Username = "alice", .Password = "s3cret"});
    Http.ProxyParams()->SetProxyServer("127.0.0.1");
    Http.ProxyParams()->SetProxyPort(proxy.Port());

    TOutcome refused = Fetch(Http, nginx.HttpsUrl("/a"));
    // 407 is the proxy's reply to the CONNECT request. No tunnel was opened, so nginx has nothing
    // of this attempt in its log and the single request expected below is that of the second
    // fetch.
    EXPECT_EQ(refused.ReplyCode, 407) << refused.Failure << ": " << refused.Message;

    Http.ProxyParams()->SetProxyUsername("alice");
    Http.ProxyParams()->SetProxyPassword("s3cret");
    Http.ProxyParams()->SetBasicAuthentication(true);
    TOutcome tunnelled = Fetch(Http, nginx.HttpsUrl("/a"));
    EXPECT_EQ(tunnelled.Body, "tunnelled") << tunnelled.Failure << ": " << tunnelled.Message;
    // The certificate was checked for the server behind the tunnel, not for the proxy.
    const std::vector<NginxServer::TlsRequest> seen = nginx.AwaitTlsRequests(1);
    ASSERT_EQ(seen.size(), 1u);
    // The server name sent in the handshake is the URL's host, although the socket itself is
    // connected to the proxy at 127.0.0.1.
    EXPECT_EQ(seen[0].ServerName, "localhost");

    // The open tunnel leads to the https server: a plain URL next goes to the proxy again.
    NginxServer plain("location /p { return 200 \"through the proxy\"; }");
    TOutcome next = Fetch(Http, plain.Url("/p"));
    EXPECT_EQ(next.Body, "through the proxy") << next.Failure << ": " << next.Message;
}

TEST_F(TlsFetch, AKeptAliveTunnelCarriesTheNextRequestToItsServer) {
    if (auto why = TinyproxyServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    NginxServer nginx("location /a { return 200 \"again\"; }", "", ServedWith("server"));
    TinyproxyServer proxy;
    Http.ProxyParams()->SetProxyServer("127.0.0.1");
    Http.ProxyParams()->SetProxyPort(proxy.Port());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Fetch(Http, nginx.HttpsUrl("/a")).Body, "again");
    EXPECT_EQ(nginx.AwaitTlsRequests(3).size(), 3u);
    // The proxy sees only the CONNECT line, as what follows is encrypted. Three requests at nginx,
    // one line here and one handshake together mean that a single tunnel was used throughout.
    EXPECT_EQ(proxy.AwaitRequestLines(1).size(), 1u) << "one CONNECT for three requests";
    EXPECT_EQ(Handshakes(), 1);
}

TEST_F(TlsFetch, PlainUrlsCanGoThroughATunnelToo) {
    if (auto why = TinyproxyServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    NginxServer secure(
        "location /set { add_header Set-Cookie \"s=1; Secure\"; "
        "add_header Set-Cookie \"p=2\"; return 200 \"set\"; }",
        "", ServedWith("server"));
    // Answers with the Cookie header it received, so the body shows directly which cookies the
    // client sent.
    NginxServer plain("location /p { return 200 \"cookies: $http_cookie\"; }");
    TinyproxyServer proxy;
    Http.ProxyParams()->SetProxyServer("127.0.0.1");
    Http.ProxyParams()->SetProxyPort(proxy.Port());
    Http.SetTunnelHttpThroughProxy(true);
    // Sets two cookies for localhost, of which only s is marked Secure. Cookies are bound to a
    // host and not to a port, so p also applies to the plain server on its other port, while s
    // must not travel in clear.
    ASSERT_EQ(Fetch(Http, secure.HttpsUrl("/set")).Body, "set");
    // A tunnel in clear text is no secure channel: the secure cookie stays home.
    EXPECT_EQ(Fetch(Http, "http://localhost:" + std::to_string(plain.Port()) + "/p").Body,
              "cookies: p=2");
    const std::vector<std::string> lines = proxy.AwaitRequestLines(2);
    // The first line is the CONNECT to the https server and the second the one to the plain
    // server. A plain request sent through the proxy without a tunnel would show up as a GET
    // instead.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "CONNECT localhost:" + std::to_string(plain.Port()) + " HTTP/1.1");
    const std::string log = AccessLogWith(plain, "\"GET /p HTTP/1.1\"");
    EXPECT_NE(log.find("\"GET /p HTTP/1.1\""), std::string::npos) << log;
}

TEST_F(TlsFetch, AProxyThatRefusesTheTunnelIsAFailure) {
    if (auto why = TinyproxyServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    NginxServer nginx("location /a { return 200 \"never\"; }", "", ServedWith("server"));
    TinyproxyServer proxy({.RefuseConnect = true});
    Http.ProxyParams()->SetProxyServer("127.0.0.1");
    Http.ProxyParams()->SetProxyPort(proxy.Port());
    TOutcome outcome = Fetch(Http, nginx.HttpsUrl("/a"));
    // The refusal arrives as an HTTP answer to CONNECT, before any handshake, so it is a protocol
    // failure and not an EKoOSSLConnectError. The proxy's 403 stays available as the reply code.
    EXPECT_EQ(outcome.Failure, "EKoHTTPProtocolException");
    EXPECT_EQ(outcome.ReplyCode, 403);
    EXPECT_TRUE(nginx.TlsRequests().empty());
}

// --- Handlers on many threads. ---

TEST(TlsHandler, HandlersOnEightThreadsFetchAtOnce) {
    // This test has no fixture, because each thread needs a handler and client of its own, so the
    // checks from TlsFetch::SetUp are repeated here.
    if (auto why = NginxServer::WhyTlsUnavailable(); !why.empty()) GTEST_SKIP() << why;
    if (auto why = TestPki::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    NginxServer::Tls tls;
    tls.Certificate = TestPki::Path("server.pem");
    tls.Key = TestPki::Path("server.key");
    NginxServer nginx("", "", tls);
    const std::string body = test::RandomBytes(200 * KiB, test::NewSeed());
    nginx.WriteDocument("/t.bin", body);
    // The threads only count their successes here, and the one comparison is made after they have
    // all been joined.
    std::atomic<int> whole{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The lambda captures nginx, body and whole by reference. They outlive the threads because
        // all of these are joined before the test returns.
        threads.emplace_back([&] {
            TKoSSLIOHandlerSocketOpenSSL handler(nullptr);
            handler.SSLOptions()->SetRootCertFile(TestPki::Path("ca.pem"));
            // Passes the library's verdict on unchanged. It is set so that the call back into the
            // application also runs on all the threads at once.
            handler.SetOnVerifyPeer([](TKoX509*, bool AOk) { return AOk; });
            TKoHTTP http(nullptr);
            http.SetIOHandler(&handler);
            http.SetReadTimeout(20000);
            for (int i = 0; i < 5; ++i) {
                if (Fetch(http, nginx.HttpsUrl("/t.bin")).Body == body) ++whole;
                // Ends the connection after each fetch, so every one of the five needs a new one
                // and handshakes keep overlapping between threads.
                http.EndConnection();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Eight threads with five fetches each make 40. A failed fetch or a body that differs in one
    // byte leaves the count lower.
    EXPECT_EQ(whole.load(), 40);
}

}  // namespace
}  // namespace ko
