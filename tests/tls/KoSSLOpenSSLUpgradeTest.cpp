// TLS started on a connection that is open in clear, as after a proxy's tunnel: refused while
// clear bytes wait unread, whether through UpgradeToTls or through ClearText, and refused
// without a connection. (A handshake after the upgrade runs against nginx in
// posix/KoSSLOpenSSLConnectionTest.cpp.)
#include "ko/tls/KoSSLOpenSSL.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ko/core/KoException.h"
#include "support/LoopbackServer.h"

namespace ko {
namespace {

using test::LoopbackServer;
namespace step = test::step;

/// The two ways a caller starts TLS on the open connection.
struct TUpgrade {
    const char* Name;
    std::function<void(TKoSSLIOHandlerSocketOpenSSL&)> Start;
};

const TUpgrade upgrades[] = {
    {"UpgradeToTls", [](TKoSSLIOHandlerSocketOpenSSL& ATls) { ATls.UpgradeToTls(); }},
    {"SetClearText(false)", [](TKoSSLIOHandlerSocketOpenSSL& ATls) { ATls.SetClearText(false); }},
};

// A proxy that says more than its answer to the CONNECT: what follows the answer would be served
// after the handshake as if the server had sent it through TLS.
TEST(TlsUpgrade, ClearBytesWaitingUnreadRefuseTheHandshakeAndCloseTheHandler) {
    const std::string answer = "HTTP/1.1 200 Connection established\r\n\r\n";
    const std::string behind = "HTTP/1.1 200 OK\r\n";
    for (const TUpgrade& upgrade : upgrades) {
        SCOPED_TRACE(upgrade.Name);
        LoopbackServer proxy({step::Accept(), step::Send(answer + behind), step::ReceiveToEnd()});
        TKoSSLIOHandlerSocketOpenSSL tls(nullptr);
        tls.SetClearText(true);
        tls.SetHost(proxy.Host());
        tls.SetPort(proxy.Port());
        tls.SetReadTimeout(5000);
        tls.OpenHandler();
        EXPECT_EQ(tls.ReadLine(), "HTTP/1.1 200 Connection established");
        EXPECT_EQ(tls.ReadLine(), "");
        while (tls.PendingInput()->ByteCount() < static_cast<std::int64_t>(behind.size()))
            ASSERT_GT(tls.FillInputBuffer(TKoIOHandler::RaiseIfDisconnected, UseReadTimeout,
                                          TKoIOHandler::RaiseOnTimeout),
                      0);

        const std::string refusal =
            "Error connecting with SSL.\r\nthe proxy sent data before the TLS handshake (" +
            std::to_string(behind.size()) + " bytes in clear)";
        try {
            upgrade.Start(tls);
            ADD_FAILURE() << "the handshake began behind clear bytes";
        } catch (const EKoOSSLDataBeforeHandshake& e) {
            EXPECT_EQ(e.Message(), refusal);
        }
        EXPECT_FALSE(tls.HasOpenSocket());
        EXPECT_TRUE(tls.HasNoInput()) << "the clear bytes were dropped";
        EXPECT_EQ(tls.SSLSocket(), nullptr);
        EXPECT_TRUE(tls.ClearText()) << "no TLS was started";
        EXPECT_EQ(proxy.Received(), std::vector<std::string>{""}) << "no ClientHello went out";
        EXPECT_EQ(proxy.Failure(), "");
    }
}

TEST(TlsUpgrade, UpgradingWithoutAConnectionRaisesNotConnected) {
    TKoSSLIOHandlerSocketOpenSSL tls(nullptr);
    tls.SetClearText(true);
    try {
        tls.UpgradeToTls();
        ADD_FAILURE() << "UpgradeToTls did not raise";
    } catch (const EKoException& e) {
        EXPECT_EQ(e.Message(), "Not Connected");
    }
    EXPECT_TRUE(tls.ClearText());
    EXPECT_EQ(tls.SSLContext(), nullptr);
    // The setter without a connection only records that the next connection carries TLS.
    tls.SetClearText(false);
    EXPECT_FALSE(tls.ClearText());
    EXPECT_EQ(tls.SSLContext(), nullptr);
}

}  // namespace
}  // namespace ko
