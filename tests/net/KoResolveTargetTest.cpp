// Where a TCP handler connects when OnResolveTarget steers it: a name sent to an address
// without a lookup, the socket made for the address's own family, the IP version and the IPv6
// fallback set per connect, a proxy's target told apart; and the interfaces' address listing
// that a client binds from.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/net/KoIOHandlerStack.h"
#include "ko/net/KoSocks.h"
#include "ko/sockets/KoInterfaceAddresses.h"
#include "ko/sockets/KoSocketHandle.h"
#include "ko/sockets/KoStack.h"
#include "support/FailureOf.h"
#include "support/IOHandlerFixture.h"
#include "support/LocalResolver.h"
#include "support/BoundedHandler.h"
#include "support/LoopbackServer.h"

namespace ko {
namespace {

using namespace ko::test;



// ACount is the length of the scripted answer, so the read can finish while the server keeps the
// connection open.
std::string ReadText(TKoIOHandler& AHandler, int ACount) {
    TBytes bytes;
    AHandler.ReadIntoBytes(bytes, ACount, false);
    return std::string(bytes.begin(), bytes.end());
}

TEST(KoResolveTarget, ANameGoesToTheAddressGivenWithoutALookup) {
    LoopbackServer server({step::Accept(), step::Receive(4), step::Send("pong")});
    // Names under .invalid are reserved and never resolve, and the server listens on a port of its
    // own, so the connect can only succeed with the host and port that the hook puts in.
    auto handler = NewBoundedHandler("origin.invalid", 1);
    std::vector<std::string> statuses;
    handler->SetOnStatus(
        [&](TComponent*, TKoStatus, std::string AText) { statuses.push_back(AText); });
    std::vector<std::string> seen;
    // The hook first records the target as it arrives, then overwrites it. The recorded entry
    // therefore shows the handler's own host and port, and a single entry proves that it ran once.
    handler->SetOnResolveTarget([&](TComponent* ASender, TKoConnectTarget& VTarget) {
        EXPECT_EQ(ASender, handler.get());
        seen.push_back(VTarget.Host + ":" + std::to_string(VTarget.Port) +
                       (VTarget.IsProxy ? " proxy" : ""));
        VTarget.Host = "127.0.0.1";
        VTarget.Port = server.Port();
    });
    // FailureOf gives an empty string when nothing was thrown, and otherwise the exception's class
    // and message. ASSERT stops here, because the exchange below needs a connection.
    ASSERT_EQ(FailureOf([&] { handler->OpenHandler(); }), "");
    handler->WriteText("ping");
    EXPECT_EQ(ReadText(*handler, 4), "pong");
    EXPECT_EQ(seen, std::vector<std::string>{"origin.invalid:1"});
    // The one status names the address from the hook, not the original host.
    EXPECT_EQ(statuses, std::vector<std::string>{"Connecting to 127.0.0.1."}) << "no lookup";
    EXPECT_EQ(handler->Host(), "origin.invalid") << "the handler's own target is kept";
    // ConnectTarget holds what the hook left behind, while Host above still holds what the owner
    // set.
    EXPECT_EQ(handler->ConnectTarget().Port, server.Port());
}

TEST(KoResolveTarget, TheSocketIsMadeForTheFamilyOfTheAddressGiven) {
    if (!IPv6LoopbackAvailable()) GTEST_SKIP() << "no ::1 here";
    struct TCase {
        const char* Address;
        TKoIPVersion HandlerVersion;  // what the handler was set to before the hook
        TKoIPVersion SocketVersion;
    };
    // In the first two cases the handler's version contradicts the address, and the address has to
    // win. The third is the plain case where they agree.
    const TCase cases[] = {
        {"::1", Ko_IPv4, Ko_IPv6},
        {"127.0.0.1", Ko_IPv6, Ko_IPv4},
        {"127.0.0.1", Ko_IPv4, Ko_IPv4},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Address);
        // The server listens in the expected family only, so a socket of the wrong family could
        // not reach it.
        LoopbackServer server({step::Accept(), step::Receive(2)}, c.SocketVersion);
        auto handler = NewBoundedHandler("origin.invalid", server.Port());
        handler->SetIPVersion(c.HandlerVersion);
        // Only the host changes here, since the handler already has the server's port. The hook
        // leaves IPVersion alone, and the version checked below has to be worked out from the
        // address text.
        handler->SetOnResolveTarget(
            [&](TComponent*, TKoConnectTarget& VTarget) { VTarget.Host = c.Address; });
        ASSERT_EQ(FailureOf([&] { handler->OpenHandler(); }), "");
        handler->WriteText("hi");
        EXPECT_EQ(server.ReceivedText(), "hi");
        EXPECT_EQ(handler->SocketHandle()->IPVersion(), c.SocketVersion);
        EXPECT_EQ(handler->ConnectTarget().IPVersion, c.SocketVersion);
        EXPECT_EQ(handler->IPVersion(), c.HandlerVersion) << "set by its owner, not the hook";
    }
}

// The hook decides per connect which version a name is looked up for and whether the other
// may follow; a name with no address of that version fails as a lookup.
TEST(KoResolveTarget, TheVersionAndTheFallbackOfANameAreTheHooks) {
    if (!IPv6LoopbackAvailable()) GTEST_SKIP() << "no ::1 here";
    KO_LOCAL_RESOLVER_OR_SKIP(resolver);
    // Gives dual.test an address in each family and v4only.test just an IPv4 one, so the outcomes
    // do not depend on outside name servers.
    ASSERT_TRUE(resolver.UseHosts("127.0.0.1 dual.test v4only.test\n::1 dual.test\n"))
        << resolver.Why();
    struct TCase {
        const char* Host;
        TKoIPVersion Version;
        bool Fallback;
        std::int32_t Failure;  // the socket error number; 0: reached
    };
    const TCase cases[] = {
        {"dual.test", Ko_IPv6, false, 0},
        {"dual.test", Ko_IPv4, true, 0},
        {"dual.test", Ko_IPv4, false, 10061},  // the handler's fallback is off for this connect
        {"v4only.test", Ko_IPv6, false, 11001},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Host) + (c.Version == Ko_IPv6 ? " v6" : " v4") +
                     (c.Fallback ? " with fallback" : ""));
        LoopbackServer server({step::Accept(), step::Receive(2)}, Ko_IPv6);  // ::1 alone
        auto handler = NewBoundedHandler(c.Host, server.Port());
        // Turned on for the handler in each case, so that a case without the fallback proves that
        // the hook's value overrides it.
        handler->SetFallbackToIPv6(true);
        handler->SetOnResolveTarget([&](TComponent*, TKoConnectTarget& VTarget) {
            EXPECT_TRUE(VTarget.FallbackToIPv6) << "starts as the handler's";
            VTarget.IPVersion = c.Version;
            VTarget.FallbackToIPv6 = c.Fallback;
        });
        try {
            handler->OpenHandler();
            handler->WriteText("hi");
            // Reached only when the connect went through, so a case that expected an error number
            // fails here.
            EXPECT_EQ(c.Failure, 0) << "connected";
            // Holds for the IPv4 case with the fallback too, because its first attempt finds no
            // listener.
            EXPECT_EQ(handler->SocketHandle()->IPVersion(), Ko_IPv6);
        } catch (const EKoSocketError& e) {
            EXPECT_EQ(e.SocketErrorNumber(), c.Failure) << e.Message();
        }
    }
}

// The proxy's own address is the hook's to change; the tunnel still leads to the handler's
// Host and Port.
TEST(KoResolveTarget, AProxysTargetIsMarkedAndTheTunnelKeepsTheHandlersHost) {
    // The bytes 0, 80 and 127, 0, 0, 2 are the port and host given to the handler below. They must
    // stay the same although the hook redirects the proxy itself.
    const std::string request = Bytes({4, 1, 0, 80, 127, 0, 0, 2, 0});
    LoopbackServer proxy({step::Accept(), step::Receive(request.size()),
                          step::Send(Bytes({0, 90, 0, 0, 0, 0, 0, 0})), step::Send("tunnel"),
                          step::HoldOpen()});
    TKoSocksInfo socks(nullptr);
    socks.SetVersion(svSocks4);
    socks.SetHost("proxy.invalid");
    socks.SetPort(1);
    auto handler = NewBoundedHandler("127.0.0.2", 80);
    handler->SetTransparentProxy(&socks);
    std::vector<std::string> seen;
    handler->SetOnResolveTarget([&](TComponent*, TKoConnectTarget& VTarget) {
        seen.push_back(VTarget.Host + (VTarget.IsProxy ? " proxy" : ""));
        EXPECT_FALSE(VTarget.FallbackToIPv6) << "a proxy has no other address to try";
        VTarget.Host = "127.0.0.1";
        VTarget.Port = proxy.Port();
    });
    // Set before the connect, so the hook would see true if the handler's own setting were passed
    // on for a proxy.
    handler->SetFallbackToIPv6(true);
    ASSERT_EQ(FailureOf([&] { handler->OpenHandler(); }), "");
    EXPECT_EQ(ReadText(*handler, 6), "tunnel");
    // The hook runs once, for the proxy, and is not asked about the host behind the tunnel.
    EXPECT_EQ(seen, std::vector<std::string>{"proxy.invalid proxy"});
    EXPECT_EQ(proxy.Received(), std::vector<std::string>{request});
}

TEST(KoResolveTarget, AHookThatRefusesEndsTheConnectBeforeAnySocket) {
    auto handler = NewBoundedHandler("origin.invalid", 80);
    // An exception from the hook must come out of OpenHandler with its class and message
    // unchanged.
    handler->SetOnResolveTarget(
        [](TComponent*, TKoConnectTarget&) { EKoConnectException::RaiseNew("refused here"); });
    EXPECT_EQ(FailureOf([&] { handler->OpenHandler(); }), "EKoConnectException: refused here");
    EXPECT_FALSE(handler->HasOpenSocket());
}

TEST(KoInterfaceAddresses, EntriesReadTheSystemsBytesInTheStacksForm) {
    struct TCase {
        std::vector<std::uint8_t> Bytes;
        TKoIPVersion Version;
        std::string IP;
    };
    // The expected IPv6 text has uppercase digits, no leading zeros within a group and no "::"
    // shortening: the bytes 0 and 0xfc become "FC", and 0xfe and 0 become "FE00".
    const TCase cases[] = {
        {{127, 0, 0, 1}, Ko_IPv4, "127.0.0.1"},
        {{192, 0, 2, 255}, Ko_IPv4, "192.0.2.255"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, Ko_IPv6, "0:0:0:0:0:0:0:1"},
        {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0xfc, 0, 0xff, 0xfe, 0, 0xab, 0xcd},
         Ko_IPv6,
         "FE80:0:0:0:FC:FF:FE00:ABCD"},
    };
    for (const TCase& c : cases) {
        const TKoInterfaceAddress entry = InterfaceAddressOf("if0", c.Bytes.data(), c.Version, 3);
        EXPECT_EQ(entry.IP, c.IP);
        EXPECT_EQ(entry.IPVersion, c.Version);
        EXPECT_EQ(entry.InterfaceName, "if0");
        // The scope is handed through as given, for IPv4 entries as well.
        EXPECT_EQ(entry.ScopeId, 3u);
    }
}

// Every machine has its loopback interface, with 127.0.0.1 on it.
TEST(KoInterfaceAddresses, TheLoopbackAddressIsListedOnAnInterfaceWithAName) {
    const std::vector<TKoInterfaceAddress> addresses = ListInterfaceAddresses();
    bool loopback = false;
    for (const TKoInterfaceAddress& address : addresses) {
        EXPECT_FALSE(address.InterfaceName.empty()) << address.IP;
        EXPECT_TRUE(TKoStack::IsIPText(address.IP)) << address.IP;
        // Once found it stays true, so the position of the loopback entry in the list does not
        // matter.
        loopback = loopback || (address.IP == "127.0.0.1" && address.IPVersion == Ko_IPv4);
    }
    EXPECT_TRUE(loopback) << addresses.size() << " addresses listed";
}

}  // namespace
}  // namespace ko
