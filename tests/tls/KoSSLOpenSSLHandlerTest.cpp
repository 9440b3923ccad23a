// The TLS handler on its own, without a connection: a start without the library, what a copy
// takes along, and the server name it will check.
#include "ko/tls/KoSSLOpenSSL.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ko/core/KoException.h"
#include "support/TlsLibraryScope.h"

namespace ko {
namespace {

// The inner block bounds the scope that names missing libraries. The handler after it can load the
// real ones only because that scope has ended by then, so the two halves must stay in this order.
TEST(TlsHandler, StartTlsWithoutTheLibraryRaisesUnlessInClearText) {
    {
        const test::TTlsLibraryScope missing({"libko-missing-crypto.so", "libko-missing-ssl.so"});
        TKoSSLIOHandlerSocketOpenSSL tls(nullptr);
        // The second attempt shows that a failed start is not remembered as done: it must raise
        // again, not return quietly.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                tls.StartTls();
                ADD_FAILURE() << "StartTls did not raise";
            } catch (const EKoOSSLCouldNotLoadSSLLibrary& e) {
                EXPECT_EQ(e.Message(), "Could not load SSL library.");
            }
        }
        // The libraries are still missing here, so returning without an exception and without a
        // context means that StartTls never tried to load them.
        tls.SetClearText(true);
        EXPECT_NO_THROW(tls.StartTls());
        EXPECT_EQ(tls.SSLContext(), nullptr);
    }
    TKoSSLIOHandlerSocketOpenSSL tls(nullptr);
    EXPECT_NO_THROW(tls.StartTls());
    EXPECT_NE(tls.SSLContext(), nullptr);
}

TEST(TlsHandler, ACopyHasTheSettingsAndEventsButNoConnection) {
    TKoSSLIOHandlerSocketOpenSSL tls(nullptr);
    tls.SSLOptions()->SetRootCertFile("roots.pem");
    tls.SSLOptions()->SetCipherList("HIGH");
    tls.SSLOptions()->SetVerifyDepth(3);
    int told = 0;
    // The lambda captures the counter by reference, so a report made through the copy raises the
    // same counter to 1.
    tls.SetOnStatusInfo([&](const std::string&) { ++told; });
    tls.SetOnVerifyPeer([](TKoX509*, bool) { return false; });
    std::unique_ptr<TKoSSLIOHandlerSocketBase> copy = tls.MakeCopy();
    auto* same = dynamic_cast<TKoSSLIOHandlerSocketOpenSSL*>(copy.get());
    ASSERT_NE(same, nullptr);
    EXPECT_TRUE(*same->SSLOptions() == *tls.SSLOptions());
    EXPECT_NE(same->SSLOptions(), tls.SSLOptions());
    same->ReportStatusInfo("x");
    EXPECT_EQ(told, 1);
    // The call passes true and gets false back, so the answer comes from the copied OnVerifyPeer
    // event.
    EXPECT_FALSE(same->CheckPeer(nullptr, true));
    EXPECT_FALSE(static_cast<bool>(same->OnGetPassword()));
    EXPECT_EQ(same->SSLContext(), nullptr);
    EXPECT_EQ(same->SocketHandle(), nullptr);
}

// The host may be a proxy's, so the URI wins when both are given: example.test is expected, not
// proxy.test. Port, path, user info and the brackets of an IPv6 address are stripped, giving ::1
// for [::1]:8443.
TEST(TlsHandler, TheServerNameComesFromTheTargetUriElseTheHost) {
    struct TCase {
        const char* TargetUri;
        const char* Host;
        const char* Expected;
    };
    const TCase cases[] = {
        {"https://example.test:8443/a/b?c#d", "proxy.test", "example.test"},
        {"https://[::1]:8443/", "", "::1"},
        {"https://127.0.0.1/", "", "127.0.0.1"},
        {"https://user:pw@named.test/", "", "named.test"},
        {"", "fallback.test", "fallback.test"},
    };
    for (const TCase& c : cases) {
        TKoSSLIOHandlerSocketOpenSSL tls(nullptr);
        tls.SetTargetUri(c.TargetUri);
        tls.SetHost(c.Host);
        EXPECT_EQ(tls.ExpectedServerName(), c.Expected) << c.TargetUri;
    }
}

}  // namespace
}  // namespace ko
