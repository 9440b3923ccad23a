// The TLS handler on its own over a real connection, without the HTTP client: an intercept sees
// the same clear bytes, in the same pieces, whether the connection is in clear or carries TLS
// (nginx); the end of the input met at a 64 KiB piece boundary (the scripted python peer); and a
// connection opened in clear carries TLS once UpgradeToTls has run (nginx).
#include "ko/tls/KoSSLOpenSSL.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/net/KoIntercept.h"
#include "support/NginxServer.h"
#include "support/PeerServer.h"
#include "support/ScriptedTlsPeer.h"
#include "support/TestPki.h"

namespace ko {
namespace {

using test::NginxServer;
using test::ScriptedTlsPeer;
using test::TestPki;

NginxServer::Tls ServedWithTheTestCertificate() {
    NginxServer::Tls tls;
    tls.Certificate = TestPki::Path("server.pem");
    tls.Key = TestPki::Path("server.key");
    return tls;
}

/// A handler for localhost:APort that trusts the test authority, in clear or not.
void Aim(TKoSSLIOHandlerSocketOpenSSL& ATls, std::uint16_t APort, bool AClearText) {
    ATls.SSLOptions()->SetRootCertFile(TestPki::Path("ca.pem"));
    ATls.SetClearText(AClearText);
    ATls.SetHost("localhost");
    ATls.SetPort(APort);
    ATls.SetReadTimeout(10000);
}

class TlsConnection : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = NginxServer::WhyTlsUnavailable(); !why.empty()) GTEST_SKIP() << why;
        if (auto why = TestPki::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    }
};

// --- Intercepts. ---

/// An intercept that keeps every piece it is handed, in each direction, and then changes it:
/// what it sends asks for /b.txt instead of /a.txt, what it receives has its 'a's capitalised.
struct TRewritingIntercept {
    TKoConnectionIntercept Intercept{nullptr};
    std::vector<std::string> Sent;
    std::vector<std::string> Received;

    TRewritingIntercept() {
        Intercept.SetOnSend([this](TKoConnectionIntercept*, TBytes& ABuffer) {
            Sent.emplace_back(ABuffer.begin(), ABuffer.end());
            std::string text(ABuffer.begin(), ABuffer.end());
            const std::size_t path = text.find("/a.txt");
            if (path != std::string::npos) ABuffer[path + 1] = 'b';
        });
        Intercept.SetOnReceive([this](TKoConnectionIntercept*, TBytes& ABuffer) {
            Received.emplace_back(ABuffer.begin(), ABuffer.end());
            for (std::uint8_t& byte : ABuffer)
                if (byte == 'a') byte = 'A';
        });
    }
};

std::string Capitalised(std::string AText) {
    for (char& c : AText)
        if (c == 'a') c = 'A';
    return AText;
}

struct TMode {
    const char* Name;
    bool Tls;
};

// Read only once nginx has logged the request, that is once the whole answer has gone out. The
// answer is shorter than what the TLS session reads ahead at once, so each receive finds all it
// asks for in either mode: the pieces are RecvBufferSize bytes but the last.
TEST_F(TlsConnection, AnInterceptSeesTheSameClearBytesInTheSamePiecesInClearAndOverTls) {
    const TMode modes[] = {{"in clear", false}, {"over TLS", true}};
    constexpr int Piece = 1000;
    std::string body;
    while (body.size() < 4500) body += "abcdefghij";
    const std::string request =
        "GET /a.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    for (const TMode& mode : modes) {
        SCOPED_TRACE(mode.Name);
        auto nginx = mode.Tls
                         ? std::make_unique<NginxServer>("", "", ServedWithTheTestCertificate())
                         : std::make_unique<NginxServer>();
        nginx->WriteDocument("/a.txt", "the intercept's change did not go out");
        nginx->WriteDocument("/b.txt", body);
        TKoSSLIOHandlerSocketOpenSSL tls(nullptr);
        Aim(tls, nginx->Port(), !mode.Tls);
        tls.SetRecvBufferSize(Piece);
        TRewritingIntercept seen;
        tls.SetIntercept(&seen.Intercept);
        tls.OpenHandler();
        ASSERT_EQ(tls.SSLSocket() != nullptr, mode.Tls);

        tls.WriteText(request);
        const std::string logged = test::AwaitRead(
            [&] { return mode.Tls ? nginx->TlsAccessLog() : nginx->AccessLog(); },
            [](const std::string& ALog) { return ALog.find("GET /b.txt") != std::string::npos; });
        ASSERT_NE(logged.find("GET /b.txt"), std::string::npos) << logged;
        const std::string read = tls.ReadAll();

        EXPECT_EQ(seen.Sent, std::vector<std::string>{request});
        ASSERT_FALSE(seen.Received.empty());
        std::string received;
        for (const std::string& piece : seen.Received) received += piece;
        EXPECT_EQ(received.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << "not the clear answer";
        ASSERT_GT(received.size(), body.size());
        EXPECT_TRUE(received.compare(received.size() - body.size(), body.size(), body) == 0);
        EXPECT_EQ(read, Capitalised(received)) << "what the intercept changed is what was read";
        for (std::size_t i = 0; i + 1 < seen.Received.size(); ++i)
            EXPECT_EQ(seen.Received[i].size(), std::size_t{Piece}) << "piece " << i;
        EXPECT_LE(seen.Received.back().size(), std::size_t{Piece});
    }
}

// --- The end of the input. ---

// The peer's whole answer is exactly one 64 KiB piece, and it has ended before the first fill:
// that fill takes the piece, comes back full, and meets the end in the next piece, behind the
// bytes it already holds. The end must stay until it is read, as an end met by itself does.
TEST(TlsConnectionEnd, AnEndMetRightBehindAFullPieceReadsAsItsKind) {
    if (auto why = ScriptedTlsPeer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    constexpr std::size_t Piece = 64 * 1024;
    const std::size_t head = std::string("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n").size();
    const struct {
        ScriptedTlsPeer::Behaviour Behaviour;
        const char* Event;
        const char* Failure;  // what CheckOrderlyEnd raises, "" for nothing
    } ends[] = {
        {ScriptedTlsPeer::CloseNotifyMidBody, "end close_notify", ""},
        {ScriptedTlsPeer::BareCloseMidBody, "end bare close", "EKoOSSLConnectionTruncated"},
    };
    for (const auto& end : ends) {
        SCOPED_TRACE(end.Event);
        ScriptedTlsPeer peer(end.Behaviour, Piece - head);
        TKoSSLIOHandlerSocketOpenSSL tls(nullptr);
        Aim(tls, peer.Port(), false);
        tls.SetRecvBufferSize(4 * Piece);
        tls.OpenHandler();
        tls.WriteText("GET /x HTTP/1.1\r\nHost: localhost\r\n\r\n");
        const std::string events =
            test::AwaitRead([&peer] { return peer.Events(); },
                            [&end](const std::string& AEvents) {
                                return AEvents.find(end.Event) != std::string::npos;
                            });
        ASSERT_NE(events.find(end.Event), std::string::npos) << events;

        EXPECT_EQ(tls.FillInputBuffer(TKoIOHandler::QuietIfDisconnected, UseReadTimeout,
                                      TKoIOHandler::QuietOnTimeout),
                  static_cast<int>(Piece));
        EXPECT_EQ(tls.ReadAll().size(), Piece);
        EXPECT_FALSE(tls.HasOpenSocket());
        std::string failure;
        try {
            tls.CheckOrderlyEnd();
        } catch (const EKoException& e) {
            failure = e.ClassName();
        }
        EXPECT_EQ(failure, end.Failure);
    }
}

// --- TLS on a connection opened in clear. ---

TEST_F(TlsConnection, AConnectionOpenedInClearCarriesTheRequestOverTlsOnceUpgraded) {
    NginxServer nginx("location /a { return 200 \"upgraded\"; }", "",
                      ServedWithTheTestCertificate());
    TKoSSLIOHandlerSocketOpenSSL tls(nullptr);
    Aim(tls, nginx.Port(), true);
    tls.OpenHandler();
    ASSERT_TRUE(tls.HasOpenSocket());
    EXPECT_EQ(tls.SSLSocket(), nullptr) << "a handshake in clear";

    tls.UpgradeToTls();
    EXPECT_FALSE(tls.ClearText());
    TKoSSLSocket* session = tls.SSLSocket();
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(session->HandshakeDone());
    EXPECT_FALSE(session->ProtocolVersion().empty());
    tls.UpgradeToTls();
    EXPECT_EQ(tls.SSLSocket(), session) << "a connection that carries TLS is left as it is";

    tls.WriteText("GET /a HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    const std::string answer = tls.ReadAll();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    ASSERT_GE(answer.size(), 8u);
    EXPECT_EQ(answer.substr(answer.size() - 8), "upgraded");
    const std::vector<NginxServer::TlsRequest> requests = nginx.AwaitTlsRequests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Request, "GET /a HTTP/1.1");
    EXPECT_EQ(requests[0].ServerName, "localhost");
}

}  // namespace
}  // namespace ko
