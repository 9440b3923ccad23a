// A SOCKS bind and a SOCKS 5 UDP association through a real dante on loopback: the proxy
// listens for the far side's connection for us, and relays datagrams to a UDP echo server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "ko/core/KoException.h"
#include "ko/net/KoIOHandlerStack.h"
#include "ko/net/KoSocks.h"
#include "ko/sockets/KoSocketHandle.h"
#include "support/DanteServer.h"
#include "support/FailureOf.h"
#include "support/LoopbackClient.h"
#include "support/UdpEchoServer.h"

namespace ko {
namespace {

using namespace ko::test;

// A bind takes two steps here: TunnelBind returns once the proxy has said where it listens, and
// TunnelListen then waits for the far side to connect there. Between the two, the handler's socket
// reports the proxy's listening address as its own IP and Port.
TEST(SocksThroughDante, ABindAcceptsTheFarSidesConnectionInBothVersions) {
    // GTEST_SKIP returns from the test, so the server below is never constructed where it cannot
    // run.
    if (auto why = DanteServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    DanteServer dante;
    for (TSocksVersion version : {svSocks4, svSocks5}) {
        SCOPED_TRACE(version);
        // Declared before the handler, so it is destroyed after it and the handler never outlives
        // the proxy it was given.
        TKoSocksInfo socks(nullptr);
        socks.SetHost("127.0.0.1");
        socks.SetPort(dante.Port());
        socks.SetVersion(version);
        TKoIOHandlerStack handler(nullptr);
        handler.SetReadTimeout(5000);
        handler.SetTransparentProxy(&socks);
        TKoCustomTransparentProxy* held = handler.TransparentProxy();

        ASSERT_EQ(FailureOf([&] { held->TunnelBind(&handler, "127.0.0.1", 0, Ko_IPv4); }), "")
            << dante.Log();
        EXPECT_EQ(handler.TransparentProxy(), held) << "the handler holds its proxy again";
        const std::string listening = handler.SocketHandle()->IP();
        const std::int32_t port = handler.SocketHandle()->Port();
        EXPECT_EQ(listening, "127.0.0.1");
        EXPECT_NE(port, 0);
        // The short wait must end with false and leave the bind usable, because the same handler
        // listens again below.
        EXPECT_FALSE(held->TunnelListen(&handler, 100)) << "nobody has connected yet";

        // The far side, a program that is not ours, connects where the proxy listens.
        LoopbackClient far(static_cast<std::uint16_t>(port));
        ASSERT_TRUE(far.Connected());
        // Sent before the second TunnelListen, so these bytes can already stand right behind the
        // proxy's answer. TunnelListen must leave them for ReadIntoBytes, which asks for exactly
        // the 17 characters of this text.
        ASSERT_TRUE(far.Send("from the far side"));
        bool came = false;
        ASSERT_EQ(FailureOf([&] { came = held->TunnelListen(&handler, 5000); }), "");
        ASSERT_TRUE(came);
        EXPECT_EQ(handler.SocketHandle()->RemoteIP(), "127.0.0.1");
        EXPECT_EQ(handler.SocketHandle()->RemotePort(), far.LocalPort());
        TBytes relayed;
        ASSERT_EQ(FailureOf([&] { handler.ReadIntoBytes(relayed, 17, false); }), "");
        EXPECT_EQ(std::string(relayed.begin(), relayed.end()), "from the far side");
    }
}

// The association lives on two sockets: RelayControl holds the connection to the proxy, while the
// datagrams travel over a separate UDP handle that is bound before OpenRelay gets it.
TEST(SocksThroughDante, AUdpAssociationRelaysDatagramsBothWays) {
    if (auto why = DanteServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    DanteServer dante;
    UdpEchoServer echo;
    TKoSocksInfo socks(nullptr);
    socks.SetHost("127.0.0.1");
    socks.SetPort(dante.Port());
    socks.SetVersion(svSocks5);
    socks.RelayControl()->SetReadTimeout(5000);
    TKoSocketHandle datagrams;
    datagrams.AllocateHandle(SOCK_DGRAM, IPPROTO_UDP);
    datagrams.SetIP("127.0.0.1");
    datagrams.BindLocal();
    ASSERT_EQ(FailureOf([&] { socks.OpenRelay(&datagrams, "", 0, Ko_IPv4); }), "") << dante.Log();
    EXPECT_EQ(datagrams.RemoteIP(), "127.0.0.1");

    struct TCase {
        const char* What;
        std::string Sent;
        std::size_t Buffer;
        std::string Received;
    };
    const TCase cases[] = {
        {"a short datagram", "ping", 100, "ping"},
        {"250 bytes into a 100-byte buffer", std::string(250, 'x'), 100, std::string(100, 'x')},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // The target is named with each datagram, since the handle's own remote address was set by
        // OpenRelay.
        socks.RelaySend(&datagrams, "127.0.0.1", echo.Port(), Ko_IPv4,
                        TBytes(c.Sent.begin(), c.Sent.end()));
        TBytes buffer(c.Buffer);
        std::string peerIP;
        std::int32_t peerPort = 0;
        std::int32_t count =
            socks.RelayReceive(&datagrams, buffer, 5000, Ko_IPv4, peerIP, peerPort);
        // In the second case 250 bytes come back, but the count is 100: the buffer's size caps it
        // and the rest is dropped.
        ASSERT_EQ(count, static_cast<std::int32_t>(c.Received.size())) << dante.Log();
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + count), c.Received);
        EXPECT_EQ(peerIP, "127.0.0.1");
        // The peer is the echo server behind the relay, told from the relay itself by its port.
        EXPECT_EQ(peerPort, echo.Port());
    }
    TBytes buffer(10);
    // Neither start value is a result the call may leave, so the checks show that a time-out
    // clears both. The count of 0 also shows that the 150 bytes cut off above do not turn up as a
    // datagram of their own.
    std::string peerIP = "unset";
    std::int32_t peerPort = -1;
    EXPECT_EQ(socks.RelayReceive(&datagrams, buffer, 100, Ko_IPv4, peerIP, peerPort), 0);
    EXPECT_EQ(peerIP, "") << "nothing came within the time-out";
    EXPECT_EQ(peerPort, 0);

    socks.CloseRelay(&datagrams);
    // Closing the relay must also drop the control connection, not just the UDP side.
    EXPECT_FALSE(socks.RelayControl()->SocketHandle()->HasSocket());
}

}  // namespace
}  // namespace ko
