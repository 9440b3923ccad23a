// The Winsock stack and socket set against the real Winsock (under wine on the build machine):
// the numbers Winsock reports itself, the counted record and its select, the byte order.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "ko/core/KoException.h"
#include "ko/sockets/KoStack.h"
#include "ko/sockets/KoStackBSDBase.h"
#include "ko/sockets/windows/KoSocketListWindows.h"
#include "ko/sockets/windows/KoStackWindows.h"
#include "ko/sockets/windows/KoWinSock2.h"
#include "ko/sockets/windows/KoWship6.h"

namespace ko {
namespace {

// Drives the Windows stack and socket set over live loopback sockets and checks the exact numbers,
// texts and byte orders that come back. The fixture's tests reach the active stack through
// Stack(), and Listen and Connect hand them ready sockets that the test itself has to close. The
// plain tests further down hold a stack use of their own, because socket calls need an active
// stack. The last one swaps the lookup library for the whole process and must put it back before
// it ends.
class WindowsStack : public ::testing::Test {
protected:
    TKoStackBSDBase& Stack() { return *ActiveBSDStack(); }

    // A listener on a free loopback port; VPort is where it listens.
    TKoSocket Listen(std::int32_t& VPort) {
        const TKoSocket listener = Stack().CreateSocket(SOCK_STREAM, 0, Ko_IPv4);
        // Port 0 lets the system pick a free port, so a fixed number cannot clash; the endpoint
        // query below reads the real one back.
        Stack().BindToAddress(listener, "127.0.0.1", 0);
        Stack().StartListening(listener, 4);
        std::string ip;
        Stack().QueryLocalEndpoint(listener, ip, VPort);
        return listener;
    }

    // A connected pair over loopback: the client end and the accepted end.
    void Connect(TKoSocket& VClient, TKoSocket& VServer) {
        std::int32_t port = 0;
        const TKoSocket listener = Listen(port);
        VClient = Stack().CreateSocket(SOCK_STREAM, 0, Ko_IPv4);
        // One thread is enough: the listener's backlog completes the connection, so this returns
        // before AcceptConnection is called.
        Stack().ConnectToPeer(VClient, "127.0.0.1", port);
        std::string ip;
        std::int32_t peerPort = 0;
        VServer = Stack().AcceptConnection(listener, ip, peerPort);
        // An accepted socket is independent of its listener, so the pair stays connected.
        Stack().OsCloseSocket(listener);
    }

    // Google Test builds a fresh fixture for each test, so the stack use spans the whole test
    // body.
    TKoStackUse use_;
};

TEST_F(WindowsStack, IsTheConfiguredStackAndItsSet) {
    EXPECT_NE(nullptr, dynamic_cast<TKoStackWindows*>(ActiveStack()));
    EXPECT_NE(nullptr, dynamic_cast<TKoSocketListWindows*>(TKoSocketList::NewSocketList().get()));
}

TEST_F(WindowsStack, ARefusedConnectIsWinsocksOwn10061) {
    std::int32_t port = 0;
    // Opening and closing a listener yields a port number on which nothing listens any more.
    Stack().OsCloseSocket(Listen(port));
    const TKoSocket client = Stack().CreateSocket(SOCK_STREAM, 0, Ko_IPv4);
    try {
        Stack().ConnectToPeer(client, "127.0.0.1", port);
        ADD_FAILURE() << "connected to a closed port";
    } catch (const EKoSocketError& failure) {
        EXPECT_EQ(10061, failure.SocketErrorNumber());
        EXPECT_EQ("Socket Error # 10061\r\nConnection refused.", failure.Message());
    }
    // Reached after the refusal and also after an unexpected connect, since ADD_FAILURE does not
    // leave the function.
    Stack().OsCloseSocket(client);
}

TEST_F(WindowsStack, ANameThatDoesNotResolveIs11001) {
    // The .invalid domain is reserved and never resolves; both address versions must give the same
    // number and text.
    for (TKoIPVersion version : {Ko_IPv4, Ko_IPv6}) {
        try {
            Stack().LookupHostAddress("no-such-host.invalid", version);
            ADD_FAILURE() << "resolved a name of the .invalid domain";
        } catch (const EKoSocketError& failure) {
            EXPECT_EQ(11001, failure.SocketErrorNumber());
            EXPECT_EQ("Socket Error # 11001\r\nHost not found.", failure.Message());
        }
    }
}

TEST_F(WindowsStack, LooksUpAddressesOfBothVersions) {
    EXPECT_TRUE(winsock::IPv6LookupReady());
    EXPECT_EQ("127.0.0.1", Stack().LookupHostAddress("127.0.0.1", Ko_IPv4));
    // The IPv6 text comes back as eight groups without zero compression, so "::1" would not match.
    EXPECT_EQ("0:0:0:0:0:0:0:1", Stack().LookupHostAddress("::1", Ko_IPv6));
}

TEST_F(WindowsStack, CarriesBytesBothWaysAndSeesTheClose) {
    TKoSocket client = KoInvalidSocket, server = KoInvalidSocket;
    Connect(client, server);
    const TBytes hello{'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(5, Stack().SendFrom(client, hello));
    TBytes received(16);
    const int count = Stack().ReceiveInto(server, received);
    // The buffer holds 16 bytes and only 5 arrive; cutting it to the count makes the comparison
    // cover just the received data.
    received.resize(static_cast<std::size_t>(count));
    EXPECT_EQ(hello, received);

    TBytes nothing(4);
    EXPECT_EQ(-1, Stack().ReceiveWaiting(server, nothing)) << "nothing waiting yet";
    Stack().CloseConnection(client);
    TKoSocketListWindows set;
    set.AddSocket(server);
    // A peer's close makes a socket readable. Waiting for it first lets the close arrive before
    // the read, which then answers 0 for the end, not -1 for nothing waiting.
    EXPECT_TRUE(set.WaitReadable(5000));
    EXPECT_EQ(0, Stack().ReceiveInto(server, nothing)) << "the close reads as the end";
    Stack().OsCloseSocket(server);
}

TEST_F(WindowsStack, OrdersSixtyFourBitValuesForTheNetwork) {
    const std::uint64_t network = Stack().HostToNet64(0x0102030405060708ull);
    std::uint8_t bytes[8];
    std::memcpy(bytes, &network, 8);
    // Network order puts the high byte first, so memory holds 1, 2 up to 8 and bytes[0] is 1.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(i + 1, bytes[i]);
    EXPECT_EQ(0x0102030405060708ull, Stack().NetToHost64(network));
    // On a little-endian host the swap turns 0x1234 into 0x3412.
    EXPECT_EQ(0x3412, Stack().HostToNet16(0x1234));
}

TEST_F(WindowsStack, ReadsOptionsAndServicesThroughTheLibrary) {
    const TKoSocket socket = Stack().CreateSocket(SOCK_STREAM, 0, Ko_IPv4);
    Stack().WriteIntOption(socket, IPPROTO_TCP, TCP_NODELAY, 1);
    // Any non-zero value means the option is on, so the test does not insist on 1.
    EXPECT_NE(0, Stack().ReadIntOption(socket, IPPROTO_TCP, TCP_NODELAY));
    Stack().OsCloseSocket(socket);
    EXPECT_EQ(80, Stack().ServicePort("80"));
    EXPECT_THROW(Stack().ServicePort("no such service"), EKoInvalidServiceName);
}

TEST(WindowsSocketSet, HoldsSixtyFourSocketsInWinsocksRecord) {
    TKoStackUse use;
    TKoSocketListWindows set;
    // The numbers 4, 8 up to 256 are no real sockets; filling the record needs none. With 64
    // entries it is full, and the next add raises.
    for (TKoSocket s = 1; s <= 64; ++s) set.AddSocket(s * 4);
    EXPECT_THROW(set.AddSocket(999), EKoStackSetSizeExceeded);
    EXPECT_EQ(64, set.SocketCount());
    // The membership test is Winsock's own, reading the same record.
    EXPECT_TRUE(set.ContainsSocket(256));
    // The refused add must have left nothing behind in the record.
    EXPECT_FALSE(set.ContainsSocket(999));
    set.ClearAll();
    for (TKoSocket s : {10u, 20u, 30u}) set.AddSocket(s);
    set.RemoveSocket(10);
    // Item 0 is 30 and not 20: the last entry fills the gap, so removal does not keep the order.
    EXPECT_EQ(30u, set.ItemAt(0));
    EXPECT_FALSE(set.ContainsSocket(10));
}

TEST(WindowsSocketSet, WaitsAsLongAsAskedAndNoLonger) {
    TKoStackUse use;
    TKoStackBSDBase& stack = *ActiveBSDStack();
    // A bound datagram socket that nobody has sent to stays unreadable, which gives the waits
    // below something to time out on.
    const TKoSocket quiet = stack.CreateSocket(SOCK_DGRAM, 0, Ko_IPv4);
    stack.BindToAddress(quiet, "127.0.0.1", 0);
    TKoSocketListWindows set;
    set.AddSocket(quiet);
    using Clock = std::chrono::steady_clock;
    auto started = Clock::now();
    EXPECT_FALSE(set.WaitReadable(0));
    started = Clock::now();
    // 1500 ms is more than a whole second: losing the remainder would wait 1000 ms, losing the
    // second 500 ms, and both fail the 1400 ms bound. The 100 ms of slack allows for coarse
    // timers.
    EXPECT_FALSE(set.WaitReadable(1500));
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(1400));

    std::unique_ptr<TKoSocketList> ready;
    EXPECT_FALSE(set.WaitReadableInto(ready, 0));
    EXPECT_EQ(nullptr, ready) << "nothing ready leaves the set absent";

    std::string ip;
    std::int32_t port = 0;
    stack.QueryLocalEndpoint(quiet, ip, port);
    // The socket sends to its own port, which makes it readable without a second socket.
    stack.SendDatagram(quiet, TBytes{1, 2, 3}, "127.0.0.1", port);
    EXPECT_TRUE(set.WaitReadableInto(ready, 5000));
    ASSERT_NE(nullptr, ready);
    EXPECT_EQ(1, ready->SocketCount());
    EXPECT_EQ(quiet, ready->ItemAt(0));
    // Closing does not take the number out of the set, so the next wait passes Winsock a dead
    // handle.
    stack.OsCloseSocket(quiet);
    // A closed socket in the set is Winsock's 10038.
    EXPECT_THROW(set.WaitReadable(0), EKoNotASocket);
}

}  // namespace
}  // namespace ko

namespace ko {
namespace {

// The IPv6 support library is kept only when it has all three lookups; the socket library's
// own serve otherwise.
TEST(WindowsIPv6Library, IsKeptOnlyWhenComplete) {
    TKoStackUse use;
    EXPECT_FALSE(winsock::ProbeIPv6Library(KO_WSHIP6_STUB_INCOMPLETE_PATH));
    EXPECT_FALSE(winsock::IPv6LibraryLoaded());
    // GetModuleHandleA finds only modules already loaded and adds no reference, so asking does not
    // itself keep the library in memory.
    EXPECT_EQ(nullptr, GetModuleHandleA(KO_WSHIP6_STUB_INCOMPLETE_PATH)) << "unloaded again";
    EXPECT_TRUE(winsock::IPv6LookupReady()) << "the socket library's lookups stand in";

    EXPECT_TRUE(winsock::ProbeIPv6Library(KO_WSHIP6_STUB_PATH));
    EXPECT_TRUE(winsock::IPv6LibraryLoaded());
    EXPECT_NE(nullptr, GetModuleHandleA(KO_WSHIP6_STUB_PATH));
    // The stand-in resolves nothing, which shows that lookups now go to it.
    EXPECT_THROW(ActiveStack()->LookupHostAddress("127.0.0.1", Ko_IPv4), EKoSocketError);

    winsock::ReleaseIPv6Library();
    EXPECT_FALSE(winsock::IPv6LibraryLoaded());
    EXPECT_EQ(nullptr, GetModuleHandleA(KO_WSHIP6_STUB_PATH));
    EXPECT_EQ("127.0.0.1", ActiveStack()->LookupHostAddress("127.0.0.1", Ko_IPv4));
}

}  // namespace
}  // namespace ko
