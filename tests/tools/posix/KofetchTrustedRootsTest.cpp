// Where kofetch takes the system's trusted roots from beside --cacert, as curl on Debian does:
// FILE takes the place of the system's bundle file, and the system's hashed folder stays. The
// "system" is one a test makes: SSL_CERT_FILE and SSL_CERT_DIR in kofetch's environment.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "support/EnvironmentScope.h"
#include "support/NginxServer.h"
#include "support/TestPki.h"
#include "tools/KofetchRun.h"

namespace ko::test {
namespace {

class KofetchTrustedRoots : public ::testing::Test {
protected:
    void SetUp() override {
        if (KofetchPath().empty()) GTEST_SKIP() << "kofetch is not built";
        if (auto why = NginxServer::WhyTlsUnavailable(); !why.empty()) GTEST_SKIP() << why;
        if (auto why = TestPki::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    }
};

TEST_F(KofetchTrustedRoots, CacertTakesThePlaceOfTheSystemsBundleButNotOfItsHashedFolder) {
    NginxServer nginx(
        "", "", {.Certificate = TestPki::Path("server.pem"), .Key = TestPki::Path("server.key")});
    nginx.WriteDocument("a.txt", "trusted");
    const std::string testRoot = ReadWholeFile(TestPki::Path("ca.pem"));
    const std::string otherRoot = TestPki::Path("untrusted-ca.pem");
    // The server's root alone as the system's bundle file, or alone in a hashed folder, linked
    // under its name's hash as "openssl rehash" (c_rehash) links it.
    TempFolder folder;
    const std::string bundle = folder.File("bundle.pem");
    const std::string hashed = folder.File("hashed");
    const std::string noRoots = folder.File("empty");
    WriteWholeFile(bundle, testRoot);
    std::filesystem::create_directories(noRoots);
    MakeHashedRoots(hashed);
    ASSERT_EQ(std::distance(std::filesystem::directory_iterator(hashed), {}), 2)
        << "ca.pem and its hash link";

    struct Case {
        const char* System;
        std::string CertFile;  // SSL_CERT_FILE, "" for none
        std::string CertDir;   // SSL_CERT_DIR
        std::vector<std::string> Arguments;
        int ExitCode;
    } cases[] = {
        {"the root only in the bundle, no --cacert", bundle, noRoots, {}, 0},
        {"the root only in the bundle, --cacert another",
         bundle,
         noRoots,
         {"--cacert", otherRoot},
         60},
        {"the root only in the hashed folder, a bundle named",
         otherRoot,
         hashed,
         {"--cacert", otherRoot},
         0},
        {"the root only in the hashed folder, no bundle named",
         "",
         hashed,
         {"--cacert", otherRoot},
         0},
    };
    const TEnvironmentScope certFile("SSL_CERT_FILE");
    const TEnvironmentScope certDir("SSL_CERT_DIR");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.System);
        certFile.SetOrUnset(c.CertFile);
        certDir.SetOrUnset(c.CertDir);
        const TRunResult run = RunKofetch(WithUrls(c.Arguments, {nginx.HttpsUrl("/a.txt")}));
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
        EXPECT_EQ(run.Out, c.ExitCode == 0 ? "trusted" : "");
        if (c.ExitCode != 0) {
            EXPECT_EQ(run.Err,
                      "kofetch: Error connecting with SSL. certificate verify failed: unable to "
                      "get local issuer certificate\n");
        }
    }
}

}  // namespace
}  // namespace ko::test
