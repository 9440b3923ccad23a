// UseSystemBundle against a real TLS server: the system's roots with and without its bundle
// file, on one handler that keeps its trust store and its sessions from one fetch to the next.
// The "system" is one the test makes through SSL_CERT_FILE and SSL_CERT_DIR.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ko/core/KoException.h"
#include "ko/http/KoHTTP.h"
#include "ko/tls/KoSSLOpenSSL.h"
#include "support/EnvironmentScope.h"
#include "support/NginxServer.h"
#include "support/TempFolder.h"
#include "support/TestPki.h"

namespace ko {
namespace {

using test::NginxServer;
using test::TestPki;

// The library's verification result of a refused fetch, 0 for a fetched one.
long VerifyResultOf(TKoHTTP& AHttp, const std::string& AUrl) {
    try {
        AHttp.GetText(AUrl);
        return 0;
    } catch (const EKoOSSLConnectError& e) {
        return e.VerifyResult();
    }
}

TEST(SystemRoots, WithoutTheBundleOnlyTheHashedFolderHoldsTheSystemsRoots) {
    if (auto why = NginxServer::WhyTlsUnavailable(); !why.empty()) GTEST_SKIP() << why;
    if (auto why = TestPki::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    // Every fetch a new connection: a kept one would skip the handshake, and with it the roots.
    NginxServer nginx(
        "location /a { keepalive_timeout 0; return 200 \"ok\"; }", "",
        {.Certificate = TestPki::Path("server.pem"), .Key = TestPki::Path("server.key")});
    test::TTempFolder folder("ko-roots");
    ASSERT_TRUE(folder.Ready());
    const std::string testRoot = test::ReadWholeFile(TestPki::Path("ca.pem"));
    const std::string bundle = folder.File("bundle.pem"), hashed = folder.File("hashed");
    const std::string noRoots = folder.File("empty");
    test::WriteWholeFile(bundle, testRoot);
    std::filesystem::create_directories(noRoots);
    test::MakeHashedRoots(hashed);

    struct TSystem {
        const char* Name;
        std::string CertFile;  // SSL_CERT_FILE, "" for none
        std::string CertDir;   // SSL_CERT_DIR
        long WithBundle;       // the verification result with UseSystemBundle on, then off
        long WithoutBundle;
    };
    const TSystem systems[] = {
        {"the test root in the bundle", bundle, noRoots, 0, 20},
        {"the test root in the hashed folder, another bundle named",
         TestPki::Path("untrusted-ca.pem"), hashed, 0, 0},
        {"the test root in the hashed folder, no bundle named", "", hashed, 0, 0},
    };
    const test::TEnvironmentScope certFile("SSL_CERT_FILE");
    const test::TEnvironmentScope certDir("SSL_CERT_DIR");
    for (const TSystem& system : systems) {
        SCOPED_TRACE(system.Name);
        certFile.SetOrUnset(system.CertFile);
        certDir.SetOrUnset(system.CertDir);
        TKoSSLIOHandlerSocketOpenSSL tls(nullptr);  // no RootCertFile: the system's roots alone
        TKoHTTP http(nullptr);
        http.SetIOHandler(&tls);
        EXPECT_TRUE(tls.SSLOptions()->UseSystemBundle()) << "on unless a caller turns it off";
        EXPECT_EQ(VerifyResultOf(http, nginx.HttpsUrl("/a")), system.WithBundle);
        // The session and the roots of the first fetch were had with the bundle: neither may
        // serve the second.
        tls.SSLOptions()->SetUseSystemBundle(false);
        EXPECT_EQ(VerifyResultOf(http, nginx.HttpsUrl("/a")), system.WithoutBundle);
    }
}

}  // namespace
}  // namespace ko
