/*
 * Drives the process-wide stack against real loopback sockets: name lookups, endpoints, binding,
 * connecting, sending, receiving, options, checksums and closing from another thread. Scripted
 * servers play the peer, and their steps fix the order of events; where a test needs data or a
 * reset to have arrived, it first waits for the server and then polls its own socket. Most
 * failures surface as exceptions carrying Winsock numbers, which a small helper turns into plain
 * values, while a few low-level calls return -1 or an invalid handle instead.
 */
#include "ko/sockets/posix/KoStackPosix.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/sockets/posix/KoSocketBinding.h"
#include "sockets/StackTestSupport.h"
#include "support/LocalResolver.h"
#include "support/LoopbackServer.h"

namespace ko {
namespace {

using test::ScopedSocket;
using namespace test::step;

class StackPosixTest : public test::StackTest {
protected:
    // Gives 0 when the call raises nothing, so an expected number also proves that something was
    // raised. Exceptions of other kinds pass through and fail the test.
    static std::int32_t ErrorNumberOf(const std::function<void()>& ACall) {
        try {
            ACall();
        } catch (const EKoSocketError& e) {
            return e.SocketErrorNumber();
        }
        return 0;
    }
};

TEST_F(StackPosixTest, LooksUpNamesAndLiteralsOfBothVersions) {
    EXPECT_EQ("127.0.0.1", Stack().LookupHostAddress("localhost", Ko_IPv4));
    EXPECT_EQ("127.0.0.1", Stack().LookupHostAddress("127.0.0.1", Ko_IPv4));
    // IPv6 results are written out in full, in upper case and without leading zeros: "2001:db8::1"
    // becomes "2001:DB8:0:0:0:0:0:1".
    EXPECT_EQ("0:0:0:0:0:0:0:1", Stack().LookupHostAddress("::1", Ko_IPv6));
    EXPECT_EQ("2001:DB8:0:0:0:0:0:1", Stack().LookupHostAddress("2001:db8::1", Ko_IPv6));
}

TEST_F(StackPosixTest, ANameThatDoesNotResolveIsHostNotFound) {
    KO_LOCAL_RESOLVER_OR_SKIP(resolver);
    for (TKoIPVersion version : {Ko_IPv4, Ko_IPv6}) {
        SCOPED_TRACE(version);
        try {
            Stack().LookupHostAddress("no-such-host.invalid", version);
            ADD_FAILURE() << "no exception";
        } catch (const EKoSocketError& e) {
            EXPECT_EQ(11001, e.SocketErrorNumber());
            // The message holds the number, a CR LF and then the text, so code that shows or
            // parses it must expect two lines.
            EXPECT_EQ("Socket Error # 11001\r\nHost not found.", e.Message());
        }
    }
    EXPECT_EQ(11001, ErrorNumberOf(
                         [] { ActiveStack()->ResolveToAddress("no-such-host.invalid", Ko_IPv4); }));
}

// Names from the hosts file and literals only: concurrent queries to this machine's DNS server
// can take seconds each.
TEST_F(StackPosixTest, ResolvesFromSeveralThreadsAtOnce) {
    // Threads only count mismatches, and the one expectation runs after the join. Eight threads,
    // 100 rounds and four checks a round make 3200 checks.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                if (Stack().LookupHostAddress("localhost", Ko_IPv4) != "127.0.0.1") ++wrong;
                if (Stack().LookupHostAddress("::1", Ko_IPv6) != "0:0:0:0:0:0:0:1") ++wrong;
                if (Stack().ResolveToAddress("127.0.0.9", Ko_IPv4) != "127.0.0.9") ++wrong;
                // Each thread keeps its own last error, whatever the others do meanwhile.
                const std::int32_t own = t % 2 == 0 ? 10009 : 10038;
                // Even threads store 10009 and odd ones 10038; the yield gives the others a chance
                // to store theirs before this thread reads its own back.
                binding::SetLastOsError(own);
                std::this_thread::yield();
                if (Stack().LastOsError() != own) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, wrong.load());
}

TEST_F(StackPosixTest, KnowsTheHostNameAndItsAddresses) {
    std::string name;
    ASSERT_TRUE(binding::HostName(name));
    EXPECT_EQ(name, Stack().QueryHostName());
    EXPECT_EQ(name, Stack().HostNameText());
    // A machine's own name need not resolve, so a socket error here skips the rest instead of
    // failing; the name checks above have already run.
    try {
        const TStringList& addresses = Stack().LocalAddressList();
        ASSERT_GT(addresses.Count(), 0);
        EXPECT_TRUE(TKoStack::IsIPv4Text(addresses[0]));
        EXPECT_EQ(addresses[0], Stack().FirstLocalAddress());
    } catch (const EKoSocketError& e) {
        GTEST_SKIP() << "the host name does not resolve here: " << e.Message();
    }
}

TEST_F(StackPosixTest, LooksUpTheNameOfAnAddress) {
    EXPECT_EQ("localhost", Stack().LookupAddressName("127.0.0.1", Ko_IPv4));
    // Text that is no address fails in the conversion, so the error is EConvertError and not a
    // socket error.
    EXPECT_THROW(Stack().LookupAddressName("not-an-address", Ko_IPv4), EConvertError);
}

TEST_F(StackPosixTest, ConnectsAndReportsBothEndpoints) {
    test::LoopbackServer server({Accept(), HoldOpen()});
    ScopedSocket socket(test::ConnectedSocket(Stack(), server.Port()));
    std::string ip;
    std::int32_t port = 0;
    Stack().QueryPeerEndpoint(socket, ip, port);
    EXPECT_EQ("127.0.0.1", ip);
    EXPECT_EQ(server.Port(), port);
    Stack().QueryLocalEndpoint(socket, ip, port);
    EXPECT_EQ("127.0.0.1", ip);
    // The client never chose a port, so any number but 0 shows that the system assigned one.
    EXPECT_NE(0, port);
    // A socket without a peer yields ENOTCONN, which maps to 10057. The lambda's ScopedSocket is
    // closed while the exception passes through.
    EXPECT_EQ(10057, ErrorNumberOf([&] {
                  ScopedSocket unconnected(Stack().CreateSocket(SOCK_STREAM, 0, Ko_IPv4));
                  Stack().QueryPeerEndpoint(unconnected, ip, port);
              }));
}

TEST_F(StackPosixTest, ConnectsOverIPv6Loopback) {
    if (!test::IPv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6 loopback";
    EXPECT_TRUE(Stack().HasIPv6Transport());
    EXPECT_TRUE(Stack().IPVersionUsable(Ko_IPv6));
    test::LoopbackServer server({Accept(), Receive(2), HoldOpen()}, Ko_IPv6);
    ScopedSocket socket(test::ConnectedSocket(Stack(), server.Port(), Ko_IPv6));
    std::string ip;
    std::int32_t port = 0;
    Stack().QueryPeerEndpoint(socket, ip, port);
    // The peer address has the same written-out form that the lookups return, not "::1", so the
    // two can be compared as text.
    EXPECT_EQ("0:0:0:0:0:0:0:1", ip);
    EXPECT_EQ(server.Port(), port);
    EXPECT_EQ(2, Stack().SendFrom(socket, TBytes{'v', '6'}));
    EXPECT_EQ(std::vector<std::string>{"v6"}, server.Received());
}

TEST_F(StackPosixTest, BindsToTheAnyAddressOrAGivenOne) {
    ScopedSocket any(Stack().CreateSocket(SOCK_STREAM, 0, Ko_IPv4));
    // An empty address means every local address, and port 0 lets the system pick a free one,
    // which the query below reads back.
    Stack().BindToAddress(any, "", 0);
    std::string ip;
    std::int32_t port = 0;
    Stack().QueryLocalEndpoint(any, ip, port);
    EXPECT_EQ("0.0.0.0", ip);
    EXPECT_NE(0, port);

    ScopedSocket taken(Stack().CreateSocket(SOCK_STREAM, 0, Ko_IPv4));
    Stack().StartListening(any, 1);
    EXPECT_EQ(10048, ErrorNumberOf([&] { Stack().BindToAddress(taken, "127.0.0.1", port); }));
}

TEST_F(StackPosixTest, RefusesAPortOutsideTheRangeBeforeAnyOsCall) {
    // With an invalid socket an OS call would raise a socket error instead.
    for (std::int32_t port : {65536, -1, 100000}) {
        SCOPED_TRACE(port);
        // The kind of exception shows the order of checks: the range is tested before the invalid
        // handle ever reaches the system.
        EXPECT_THROW(Stack().BindToAddress(KoInvalidSocket, "", port), EKoRangeException);
        EXPECT_THROW(Stack().ConnectToPeer(KoInvalidSocket, "127.0.0.1", port), EKoRangeException);
    }
    // 65535 is the last valid port, so it passes the range check and the invalid handle then fails
    // in the system call.
    EXPECT_THROW(Stack().BindToAddress(KoInvalidSocket, "", 65535), EKoSocketError);
}

TEST_F(StackPosixTest, ARefusedConnectIs10061) {
    const std::uint16_t port = test::RefusingPort();
    ScopedSocket socket(Stack().CreateSocket(SOCK_STREAM, 0, Ko_IPv4));
    try {
        Stack().ConnectToPeer(socket, "127.0.0.1", port);
        ADD_FAILURE() << "no exception";
    } catch (const EKoSocketError& e) {
        EXPECT_EQ(10061, e.SocketErrorNumber());
        EXPECT_EQ("Socket Error # 10061\r\nConnection refused.", e.Message());
    }
}

// Sends until the stack reports the broken connection; a SIGPIPE would end the test program.
std::int32_t SendUntilFailure(TKoStack& AStack, TKoSocket ASocket) {
    // Up to 500 sends with 2 ms between them allow at least a second for the failure to show. If
    // none fails the result is 0, which the callers' expectations reject.
    const TBytes chunk(4096, 'z');
    for (int attempt = 0; attempt < 500; ++attempt) {
        try {
            AStack.SendFrom(ASocket, chunk);
        } catch (const EKoSocketError& e) {
            return e.SocketErrorNumber();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
}

TEST_F(StackPosixTest, SendingToAPeerThatWentAwayIsASocketErrorNotASignal) {
    // After a plain Close the first send can still succeed, because the peer answers with a reset
    // only when data reaches it; that is why sending is repeated. Depending on timing, the failure
    // shows as a reset, 10054, or as a broken pipe, 10058.
    for (const test::TServerStep& ending : {Reset(), Close()}) {
        test::LoopbackServer server({Accept(), ending});
        ScopedSocket socket(test::ConnectedSocket(Stack(), server.Port()));
        ASSERT_TRUE(server.WaitUntilDone());
        const std::int32_t error = SendUntilFailure(Stack(), socket);
        EXPECT_TRUE(error == 10054 || error == 10058) << error;
        // The broken connection stays broken for later sends.
        const std::int32_t again = SendUntilFailure(Stack(), socket);
        EXPECT_TRUE(again == 10054 || again == 10058) << again;
    }
}

TEST_F(StackPosixTest, AcceptsAConnectionAndReportsThePeer) {
    ScopedSocket listener(Stack().CreateSocket(SOCK_STREAM, 0, Ko_IPv4));
    // Port 0 avoids clashes with other programs; the port picked has to be read back before a
    // client can connect.
    Stack().BindToAddress(listener, "127.0.0.1", 0);
    Stack().StartListening(listener, 4);
    std::string ip;
    std::int32_t port = 0;
    Stack().QueryLocalEndpoint(listener, ip, port);
    // The system completes the handshake from the listen queue, so this blocking connect returns
    // before AcceptConnection is called and one thread is enough.
    ScopedSocket client(test::ConnectedSocket(Stack(), static_cast<std::uint16_t>(port)));

    std::string peerIP;
    std::int32_t peerPort = 0;
    ScopedSocket accepted(Stack().AcceptConnection(listener, peerIP, peerPort));
    ASSERT_NE(KoInvalidSocket, accepted.Get());
    EXPECT_EQ("127.0.0.1", peerIP);
    // The port reported for the peer must be the client's own local port, seen from the other end.
    Stack().QueryLocalEndpoint(client, ip, port);
    EXPECT_EQ(port, peerPort);
    // Accepting on a socket that does not listen gives an invalid handle and raises nothing, so
    // callers have to check the result.
    EXPECT_EQ(KoInvalidSocket, Stack().AcceptConnection(client, peerIP, peerPort));
}

TEST_F(StackPosixTest, ControlSocketReportsTheBytesWaiting) {
    test::LoopbackServer server({Accept(), Send("12345"), HoldOpen()});
    ScopedSocket socket(test::ConnectedSocket(Stack(), server.Port()));
    ASSERT_TRUE(server.WaitUntilDone());
    pollfd readable{socket.Fd(), POLLIN, 0};
    // The server being done says only that the bytes were sent; the poll waits until they have
    // reached this socket.
    ASSERT_EQ(1, ::poll(&readable, 1, 10000));
    std::uint32_t waiting = 0;
    ASSERT_EQ(0, Stack().ControlSocket(socket, FIONREAD, waiting));
    EXPECT_EQ(5u, waiting);
    // Failure here is a return value of -1, unlike the calls that raise.
    EXPECT_EQ(-1, Stack().ControlSocket(KoInvalidSocket, FIONREAD, waiting));
}

TEST_F(StackPosixTest, ReceiveWaitingNeverBlocksAndTellsNothingFromTheClose) {
    // The server holds its data back until it has read "go", so the first receive is sure to find
    // nothing.
    test::LoopbackServer server(
        {Accept(), ReceiveUntil("go"), Send("12345"), ShutdownWrite(), HoldOpen()});
    ScopedSocket socket(test::ConnectedSocket(Stack(), server.Port()));
    TBytes buffer(3);
    // Three results must be kept apart: -1 for nothing yet, 0 for the peer's close and a positive
    // count for data.
    EXPECT_EQ(-1, Stack().ReceiveWaiting(socket, buffer)) << "nothing sent yet";
    Stack().SendFrom(socket, TBytes{'g', 'o'});
    ASSERT_TRUE(server.WaitUntilDone());
    pollfd readable{socket.Fd(), POLLIN, 0};
    ASSERT_EQ(1, ::poll(&readable, 1, 10000));
    EXPECT_EQ(3, Stack().ReceiveWaiting(socket, buffer));
    EXPECT_EQ(TBytes({'1', '2', '3'}), buffer);
    // Five bytes pass through a buffer of three: first 3, then the remaining 2, and only then the
    // 0 of the close.
    EXPECT_EQ(2, Stack().ReceiveWaiting(socket, buffer));
    EXPECT_EQ(0, Stack().ReceiveWaiting(socket, buffer)) << "the orderly close";
    TBytes empty;
    // An empty buffer is refused because receiving zero bytes would return 0, which reads as a
    // close.
    EXPECT_THROW(Stack().ReceiveWaiting(socket, empty), EKoRangeException);
}

TEST_F(StackPosixTest, ReceiveToMemoryFillsOnlyTheRangeGiven) {
    test::LoopbackServer server(
        {Accept(), ReceiveUntil("go"), Send("12345"), ShutdownWrite(), HoldOpen()});
    ScopedSocket socket(test::ConnectedSocket(Stack(), server.Port()));
    TBytes memory(8, '.');
    // The last argument asks for no waiting; with false, this call would block, since the server
    // sends nothing before "go".
    EXPECT_EQ(-1, Stack().ReceiveToMemory(socket, memory.data() + 2, 3, true))
        << "nothing sent yet";
    Stack().SendFrom(socket, TBytes{'g', 'o'});
    // This form waits for the data itself, so no poll is needed before it.
    EXPECT_EQ(3, Stack().ReceiveToMemory(socket, memory.data() + 2, 3, false));
    // Three bytes written from offset 2 fill positions 2 to 4; the dots at 0, 1 and 5 to 7 show
    // that nothing outside the range was touched.
    EXPECT_EQ(std::string(memory.begin(), memory.end()), "..123...");
    ASSERT_TRUE(server.WaitUntilDone());
    // Room for eight bytes is offered but two are left, so a waiting receive returns what is there
    // and does not hold out for a full range.
    EXPECT_EQ(2, Stack().ReceiveToMemory(socket, memory.data(), memory.size(), false));
    EXPECT_EQ(0, Stack().ReceiveToMemory(socket, memory.data(), memory.size(), true))
        << "the orderly close";
    EXPECT_THROW(Stack().ReceiveToMemory(socket, memory.data(), 0, false), EKoRangeException);
}

TEST_F(StackPosixTest, ReceiveToMemoryRaisesAResetAndABadSocketEitherWay) {
    test::LoopbackServer server({Accept(), Reset()});
    ScopedSocket socket(test::ConnectedSocket(Stack(), server.Port()));
    ASSERT_TRUE(server.WaitUntilDone());
    pollfd readable{socket.Fd(), POLLIN, 0};
    // A reset also makes the socket ready, so after this poll the error is certain to be pending.
    ASSERT_EQ(1, ::poll(&readable, 1, 10000));
    std::uint8_t memory[8];
    // The first receive that reports the reset also clears it, so one connection can show it in
    // one mode only. The bad handle below fails the same way each time and is tried in both.
    EXPECT_EQ(10054, ErrorNumberOf([&] { Stack().ReceiveToMemory(socket, memory, 8, false); }));
    for (const bool withoutWaiting : {false, true}) {
        SCOPED_TRACE(withoutWaiting ? "without waiting" : "waiting");
        EXPECT_EQ(10009, ErrorNumberOf([&] {
                      Stack().ReceiveToMemory(KoInvalidSocket, memory, 8, withoutWaiting);
                  }));
    }
}

TEST_F(StackPosixTest, ReceiveWaitingRaisesAResetAndABadSocket) {
    test::LoopbackServer server({Accept(), Reset()});
    ScopedSocket socket(test::ConnectedSocket(Stack(), server.Port()));
    ASSERT_TRUE(server.WaitUntilDone());
    pollfd readable{socket.Fd(), POLLIN, 0};
    ASSERT_EQ(1, ::poll(&readable, 1, 10000));
    TBytes buffer(8);
    // A reset raises 10054 and must not come back as -1, which here means only that nothing is
    // waiting.
    EXPECT_EQ(10054, ErrorNumberOf([&] { Stack().ReceiveWaiting(socket, buffer); }));
    EXPECT_EQ(10009, ErrorNumberOf([&] { Stack().ReceiveWaiting(KoInvalidSocket, buffer); }));
}

TEST_F(StackPosixTest, ReadsAndWritesIntegerOptions) {
    ScopedSocket socket(Stack().CreateSocket(SOCK_STREAM, 0, Ko_IPv4));
    Stack().WriteIntOption(socket, IPPROTO_TCP, TCP_NODELAY, 1);
    // Checks for non-zero and not for 1, since a switched-on option need only read back as true.
    EXPECT_NE(0, Stack().ReadIntOption(socket, IPPROTO_TCP, TCP_NODELAY));
    Stack().WriteIntOption(socket, IPPROTO_TCP, TCP_NODELAY, 0);
    EXPECT_EQ(0, Stack().ReadIntOption(socket, IPPROTO_TCP, TCP_NODELAY));
    // No TCP option has the number 9999, so the system answers ENOPROTOOPT, which maps to 10042.
    EXPECT_EQ(10042, ErrorNumberOf([&] { Stack().ReadIntOption(socket, IPPROTO_TCP, 9999); }));
}

TEST_F(StackPosixTest, ANonBlockingReceiveWithNothingToReadWouldBlock) {
    test::LoopbackServer server({Accept(), HoldOpen()});
    ScopedSocket socket(test::ConnectedSocket(Stack(), server.Port()));
    Stack().SetBlockingMode(socket, false);
    std::uint8_t byte = 0;
    // OsReceive hands back the raw result and does not raise, so the caller passes it to
    // IsWouldBlock to tell an empty socket from a real failure.
    EXPECT_TRUE(Stack().IsWouldBlock(Stack().OsReceive(socket, &byte, 1, 0)));
    Stack().SetBlockingMode(socket, true);
    // Reads the flag from the descriptor itself, to show that blocking mode was really restored in
    // the system.
    EXPECT_EQ(0, ::fcntl(socket.Fd(), F_GETFL) & O_NONBLOCK);
}

TEST_F(StackPosixTest, FindsServicePortsAndNames) {
    // Numeric text needs no services database, so these checks come before the skip and run on
    // every machine.
    EXPECT_EQ(80, Stack().ServicePort("80"));
    EXPECT_EQ(8888, Stack().ServicePort("8888"));
    try {
        Stack().ServicePort("no-such-service");
        ADD_FAILURE() << "no exception";
    } catch (const EKoInvalidServiceName& e) {
        EXPECT_EQ("no-such-service is not a valid service.", e.Message());
    }
    EXPECT_THROW(Stack().ServiceNames(65536), EKoRangeException);
    std::uint16_t known = 0;
    // Probes through the binding whether "http" is known; without a database the name checks below
    // could not pass.
    if (!binding::ServiceByName("http", known)) GTEST_SKIP() << "no services database";
    EXPECT_EQ(80, Stack().ServicePort("http"));
    const std::unique_ptr<TStringList> names = Stack().ServiceNames(80);
    ASSERT_GT(names->Count(), 0);
    EXPECT_EQ("http", names->Strings(0));
}

TEST_F(StackPosixTest, StoresTheICMPv6ChecksumOverThePseudoHeader) {
    if (!test::IPv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6 loopback";
    // An echo request of ten bytes: type 128, code 0, then the checksum field at offset 2, filled
    // with junk that StoreChecksum has to replace.
    TBytes echo = {128, 0, 0xAB, 0xCD, 0x12, 0x34, 0x00, 0x01, 'h', 'i'};
    Stack().StoreChecksum(KoInvalidSocket, echo, Ko_IPv6, 0, "::1", 2);
    // Source and destination are both ::1; the sum over pseudo-header and packet must be zero.
    TBytes whole(40 + echo.size(), 0);
    // The 40 bytes in front are the pseudo-header: source in 0 to 15, destination in 16 to 31,
    // packet length in 32 to 35 and the next header, 58 for ICMPv6, in 39. Only the low byte of
    // the length is set, which suffices for 10.
    whole[15] = 1;
    whole[31] = 1;
    whole[35] = static_cast<std::uint8_t>(echo.size());
    whole[39] = 58;
    std::copy(echo.begin(), echo.end(), whole.begin() + 40);
    // A ones' complement checksum taken over data that already holds its correct checksum is 0.
    // Had the junk been summed in, it would not be.
    EXPECT_EQ(0, Stack().OnesComplementChecksum(whole));
    EXPECT_THROW(Stack().StoreChecksum(KoInvalidSocket, echo, Ko_IPv6, 70000, "::1", 2),
                 EKoRangeException);
    // The checksum takes two bytes, so in a packet of ten the last usable offset is 8; at 9 it
    // would run past the end.
    EXPECT_THROW(Stack().StoreChecksum(KoInvalidSocket, echo, Ko_IPv4, 0, "", 9),
                 EKoRangeException);
}

TEST_F(StackPosixTest, CloseConnectionFromAnotherThreadEndsABlockedConnect) {
    test::NeverAnsweringListener listener;
    // A bare handle on purpose: CloseConnection closes it, and a ScopedSocket would close the same
    // number again, by then perhaps another socket's.
    const TKoSocket socket = Stack().CreateSocket(SOCK_STREAM, 0, Ko_IPv4);
    std::atomic<bool> started{false};
    std::int32_t error = -1;
    std::thread connector([&] {
        started = true;
        error = ErrorNumberOf([&] { Stack().ConnectToPeer(socket, "127.0.0.1", listener.Port()); });
    });
    while (!started) std::this_thread::yield();
    // The flag says only that the thread is about to connect; the pause gives the connect time to
    // block, so that the close meets a pending one.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // close() alone would leave the connect waiting for its SYN retries; the shutdown that
    // CloseConnection makes first aborts it at once.
    Stack().CloseConnection(socket);
    // The join has to come before the check, both to end the thread and to make its write to error
    // visible here.
    connector.join();
    EXPECT_EQ(10054, error);
}

}  // namespace
}  // namespace ko
