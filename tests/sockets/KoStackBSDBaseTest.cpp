#include "ko/sockets/KoStackBSDBase.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ko/core/KoException.h"
#include "sockets/StackTestSupport.h"
#include "support/LoopbackServer.h"
#include "support/TestSockets.h"

namespace ko {
namespace {

using test::ScopedSocket;

class SocketErrorTest : public test::StackTest {};

TEST_F(SocketErrorTest, RaisesTheNumberWithItsTextOnTheSecondLine) {
    struct Case {
        std::int32_t Number;
        const char* Message;
        bool NotASocket;
    };
    // Among these numbers only 10038 gives the EKoNotASocket subclass. A number without a known
    // text, such as 12345, still gets the line break, so its second line is empty.
    const Case cases[] = {
        {10060, "Socket Error # 10060\r\nConnection timed out.", false},
        {10061, "Socket Error # 10061\r\nConnection refused.", false},
        {10038, "Socket Error # 10038\r\nSocket operation on non-socket.", true},
        {11001, "Socket Error # 11001\r\nHost not found.", false},
        {12345, "Socket Error # 12345\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Number);
        try {
            Stack().ThrowSocketError(c.Number);
            ADD_FAILURE() << "no exception";
        } catch (const EKoSocketError& e) {
            EXPECT_EQ(c.Number, e.SocketErrorNumber());
            EXPECT_EQ(c.Message, e.Message());
            EXPECT_EQ(c.NotASocket, dynamic_cast<const EKoNotASocket*>(&e) != nullptr);
        }
    }
}

TEST_F(SocketErrorTest, CheckResultPassesResultsAndRaisesTheLastError) {
    EXPECT_EQ(0, Stack().CheckResult(0));
    EXPECT_EQ(42, Stack().CheckResult(42));
    test::SetLastStackError(10054);
    try {
        Stack().CheckResult(KoSocketError);
        ADD_FAILURE() << "no exception";
    } catch (const EKoSocketError& e) {
        EXPECT_EQ(10054, e.SocketErrorNumber());
    }
}

TEST_F(SocketErrorTest, CheckResultToleratingLetsListedErrorsThrough) {
    test::SetLastStackError(10035);
    EXPECT_EQ(0, Stack().CheckResultTolerating(5, {10035}));
    EXPECT_EQ(10035, Stack().CheckResultTolerating(KoSocketError, {10035}));
    EXPECT_EQ(10035, Stack().CheckResultTolerating(KoSocketError, {10053, 10035, 10058}));
    test::SetLastStackError(10054);
    try {
        Stack().CheckResultTolerating(KoSocketError, {10035});
        ADD_FAILURE() << "no exception";
    } catch (const EKoSocketError& e) {
        EXPECT_EQ(10054, e.SocketErrorNumber());
    }
    EXPECT_THROW(Stack().CheckResultTolerating(KoSocketError, {}), EKoSocketError);
}

TEST_F(SocketErrorTest, IsWouldBlockTellsWouldBlockFromOtherFailures) {
    test::SetLastStackError(10054);
    EXPECT_FALSE(Stack().IsWouldBlock(0));  // the error number is not read for a success
    EXPECT_THROW(Stack().IsWouldBlock(KoSocketError), EKoSocketError);
    test::SetLastStackError(10035);
    EXPECT_TRUE(Stack().IsWouldBlock(KoSocketError));
}

TEST_F(SocketErrorTest, CreateSocketRaisesTheOsError) {
    try {
        // A stream socket with the UDP protocol is a pair the OS refuses, which gives a real
        // failure without any setup.
        Stack().CreateSocket(SOCK_STREAM, IPPROTO_UDP, Ko_IPv4);
        ADD_FAILURE() << "no exception";
    } catch (const EKoSocketError& e) {
        EXPECT_EQ(10043, e.SocketErrorNumber());  // EPROTONOSUPPORT
    }
}

class AddressTextTest : public test::StackTest {
protected:
    // Builds the expected bytes with the platform's inet_pton, independently of the stack. The
    // array is zeroed first because an IPv4 address fills only four bytes, and whole arrays are
    // compared later.
    TKoRawAddress FromPresentation(int AFamily, const char* AText) {
        TKoRawAddress raw{};
        EXPECT_EQ(1, ::inet_pton(AFamily, AText, raw.data())) << AText;
        return raw;
    }
};

TEST_F(AddressTextTest, WritesAddressesInTheirFixedTextForms) {
    const std::pair<const char*, const char*> ipv6[] = {
        {"2001:db8::1", "2001:DB8:0:0:0:0:0:1"},
        {"::1", "0:0:0:0:0:0:0:1"},
        {"::", "0:0:0:0:0:0:0:0"},
        {"fe80::202:b3ff:fe1e:abcd", "FE80:0:0:0:202:B3FF:FE1E:ABCD"},
        {"::ffff:1.2.3.4", "0:0:0:0:0:FFFF:102:304"},
    };
    for (const auto& [text, expected] : ipv6) {
        SCOPED_TRACE(text);
        EXPECT_EQ(expected, Stack().AddressToText(FromPresentation(AF_INET6, text), Ko_IPv6));
    }
    EXPECT_EQ("192.168.0.1",
              Stack().AddressToText(FromPresentation(AF_INET, "192.168.0.1"), Ko_IPv4));
    EXPECT_EQ("0.0.0.0", Stack().AddressToText(FromPresentation(AF_INET, "0.0.0.0"), Ko_IPv4));
}

TEST_F(AddressTextTest, ReadsTextsIntoTheOsForm) {
    // Reading accepts more than writing produces: the long form, the short form and an embedded
    // dotted part.
    const std::pair<const char*, const char*> cases[] = {
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
        {"2001:db8::1", "2001:db8::1"},
        {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
    };
    for (const auto& [text, presentation] : cases) {
        SCOPED_TRACE(text);
        TKoRawAddress raw{};
        Stack().TextToAddress(text, Ko_IPv6, raw);
        EXPECT_EQ(FromPresentation(AF_INET6, presentation), raw);
    }
    // Zeroed like the array in FromPresentation, so the bytes after the four of the IPv4 address
    // compare equal.
    TKoRawAddress raw{};
    Stack().TextToAddress("10.20.30.255", Ko_IPv4, raw);
    EXPECT_EQ(FromPresentation(AF_INET, "10.20.30.255"), raw);
}

TEST_F(AddressTextTest, RefusesTextsThatAreNoAddressOfTheVersion) {
    TKoRawAddress raw{};
    // Two kinds of refusal: a text without four numeric parts is a conversion error, while a part
    // that is a number outside 0 to 255, such as 256 or -3, is a range error.
    EXPECT_THROW(Stack().TextToAddress("1.2.3", Ko_IPv4, raw), EConvertError);
    EXPECT_THROW(Stack().TextToAddress("a.b.c.d", Ko_IPv4, raw), EConvertError);
    EXPECT_THROW(Stack().TextToAddress("1.2.3.256", Ko_IPv4, raw), EKoRangeException);
    EXPECT_THROW(Stack().TextToAddress("1.2.-3.4", Ko_IPv4, raw), EKoRangeException);
    try {
        // A second "::" makes the address ambiguous, as nothing tells how many zero groups each
        // one stands for.
        Stack().TextToAddress("1::2::3", Ko_IPv6, raw);
        ADD_FAILURE() << "no exception";
    } catch (const EKoInvalidIPv6Address& e) {
        EXPECT_EQ("1::2::3 is not a valid IPv6 address", e.Message());
    }
}

class SendReceiveTest : public test::StackTest {};

TEST_F(SendReceiveTest, SendFromSendsFromTheOffsetToTheEnd) {
    using namespace test::step;
    // Receive(15) and Receive(5) split the byte stream into two records, so the server's log shows
    // where each send started and ended.
    test::LoopbackServer server({Accept(), Receive(15), Receive(5), HoldOpen()});
    ScopedSocket socket(test::ConnectedSocket(Stack(), server.Port()));
    // Holds the letters a to y. Offset 10 is k, so a send from there to the end covers 15 bytes, k
    // to y.
    TBytes bytes(25);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>('a' + i);

    // A send may take fewer bytes than offered, so the loop moves the offset on by what has gone
    // out. The length -1 means up to the end of the array.
    int sent = 0;
    while (sent < 15) sent += Stack().SendFrom(socket, bytes, 10 + sent, -1);
    EXPECT_EQ(15, sent);
    EXPECT_EQ(5, Stack().SendFrom(socket, bytes, 0, 5));
    const std::vector<std::string> expected = {"klmnopqrstuvwxy", "abcde"};
    EXPECT_EQ(expected, server.Received());
    EXPECT_EQ("", server.Failure());
}

TEST_F(SendReceiveTest, SendFromRefusesRangesOutsideTheArray) {
    const TBytes bytes(25, 'x');
    // An invalid socket shows that the check comes before any OS call.
    EXPECT_THROW(Stack().SendFrom(KoInvalidSocket, bytes, 25, -1), EKoRangeException);
    EXPECT_THROW(Stack().SendFrom(KoInvalidSocket, bytes, -1, 1), EKoRangeException);
    // 10 + 16 ends at 26, one past the 25 bytes.
    EXPECT_THROW(Stack().SendFrom(KoInvalidSocket, bytes, 10, 16), EKoRangeException);
    // An empty array has no valid offset, not even 0 with the length left open.
    EXPECT_THROW(Stack().SendFrom(KoInvalidSocket, TBytes{}, 0, -1), EKoRangeException);
    // 10 + 15 ends exactly at 25 and is allowed, so this call gets as far as the OS and fails on
    // the socket instead.
    EXPECT_THROW(Stack().SendFrom(KoInvalidSocket, bytes, 10, 15), EKoSocketError);
}

TEST_F(SendReceiveTest, ReceiveIntoFillsTheArrayAndReportsTheClose) {
    using namespace test::step;
    test::LoopbackServer server({Accept(), Send("hello"), ShutdownWrite(), HoldOpen()});
    ScopedSocket socket(test::ConnectedSocket(Stack(), server.Port()));
    TBytes buffer(16);
    std::string received;
    // The five bytes may arrive in pieces, so they are collected until 0 reports the close. Only
    // the first count bytes of the buffer belong to each receive; the rest is left over.
    for (int count; (count = Stack().ReceiveInto(socket, buffer)) > 0;)
        received.append(buffer.begin(), buffer.begin() + count);
    EXPECT_EQ("hello", received);
    TBytes empty;
    // Refused because a receive into no space could return 0, which a caller would take for the
    // close.
    EXPECT_THROW(Stack().ReceiveInto(socket, empty), EKoRangeException);
}

TEST_F(SendReceiveTest, ExchangesDatagramsWithTheirSender) {
    ScopedSocket receiver(Stack().CreateSocket(SOCK_DGRAM, 0, Ko_IPv4));
    ScopedSocket sender(Stack().CreateSocket(SOCK_DGRAM, 0, Ko_IPv4));
    // Port 0 lets the OS choose a free port, so the real numbers have to be queried before they
    // can be used or compared.
    Stack().BindToAddress(receiver, "127.0.0.1", 0);
    Stack().BindToAddress(sender, "127.0.0.1", 0);
    std::string ip;
    std::int32_t receiverPort = 0, senderPort = 0;
    Stack().QueryLocalEndpoint(receiver, ip, receiverPort);
    Stack().QueryLocalEndpoint(sender, ip, senderPort);

    EXPECT_EQ(4,
              Stack().SendDatagram(sender, TBytes{'p', 'i', 'n', 'g'}, "127.0.0.1", receiverPort));
    TBytes buffer(64);
    std::string fromIP;
    std::int32_t fromPort = 0;
    ASSERT_EQ(4, Stack().ReceiveDatagram(receiver, buffer, fromIP, fromPort));
    EXPECT_EQ("ping", std::string(buffer.begin(), buffer.begin() + 4));
    EXPECT_EQ("127.0.0.1", fromIP);
    EXPECT_EQ(senderPort, fromPort);
    TBytes empty;
    EXPECT_THROW(Stack().ReceiveDatagram(receiver, empty, fromIP, fromPort), EKoRangeException);
}

TEST_F(SendReceiveTest, ADatagramTooLargeForTheTransportIsRefused) {
    ScopedSocket sender(Stack().CreateSocket(SOCK_DGRAM, 0, Ko_IPv4));
    // An IPv4 datagram carries at most 65507 bytes: 65535 less 20 for the IP header and 8 for the
    // UDP header. The send is refused as a whole, so nobody has to listen on the port.
    const TBytes huge(70000, 'x');
    EXPECT_THROW(Stack().SendDatagram(sender, huge, "127.0.0.1", 9), EKoPackageSizeTooBig);
}

class MulticastTest : public test::StackTest {};

TEST_F(MulticastTest, SetsHopsAndLoopbackOfADatagramSocket) {
    ScopedSocket socket(Stack().CreateSocket(SOCK_DGRAM, 0, Ko_IPv4));
    Stack().SetMulticastHops(socket, 7, Ko_IPv4);
    EXPECT_EQ(7, Stack().ReadIntOption(socket, IPPROTO_IP, IP_MULTICAST_TTL));
    Stack().SetMulticastLoopback(socket, false, Ko_IPv4);
    // The option is a flag of 0 or 1, so comparing the low byte is enough.
    EXPECT_EQ(0, Stack().ReadIntOption(socket, IPPROTO_IP, IP_MULTICAST_LOOP) & 0xFF);
    Stack().SetMulticastLoopback(socket, true, Ko_IPv4);
    EXPECT_EQ(1, Stack().ReadIntOption(socket, IPPROTO_IP, IP_MULTICAST_LOOP) & 0xFF);
    // The hop limit is a single byte in the IP header, so 255 is the highest value and 256 is
    // refused.
    EXPECT_THROW(Stack().SetMulticastHops(socket, 256, Ko_IPv4), EKoRangeException);
}

TEST_F(MulticastTest, JoinsAndLeavesAGroup) {
    ScopedSocket socket(Stack().CreateSocket(SOCK_DGRAM, 0, Ko_IPv4));
    Stack().BindToAddress(socket, "", 0);
    try {
        // Only the join sits in the try block, because it depends on the machine's routes. An
        // error from the leave below still fails the test.
        Stack().JoinMulticastGroup(socket, "239.255.12.34", Ko_IPv4, "");
    } catch (const EKoSocketError& e) {
        GTEST_SKIP() << "no multicast route here: " << e.Message();
    }
    Stack().LeaveMulticastGroup(socket, "239.255.12.34", Ko_IPv4, "");
    // Leaving again is refused by the OS, which shows the first leave took effect.
    EXPECT_THROW(Stack().LeaveMulticastGroup(socket, "239.255.12.34", Ko_IPv4, ""), EKoSocketError);
}

TEST_F(MulticastTest, ATextThatIsNoGroupChangesNothing) {
    // No OS call is made: an invalid socket would raise.
    for (const char* text : {"10.0.0.1", "fe80::1", "not an address", ""}) {
        SCOPED_TRACE(text);
        EXPECT_NO_THROW(Stack().JoinMulticastGroup(KoInvalidSocket, text, Ko_IPv4, ""));
        EXPECT_NO_THROW(Stack().LeaveMulticastGroup(KoInvalidSocket, text, Ko_IPv6, ""));
    }
    // A real group address passes the text check, and the call then fails on the invalid socket.
    EXPECT_THROW(Stack().JoinMulticastGroup(KoInvalidSocket, "239.1.1.1", Ko_IPv4, ""),
                 EKoSocketError);
}

// Uses no fixture, because the test has to start without an active stack. Its one acquire is
// matched by one release, so none is left for later tests either.
TEST(ActiveBSDStackTest, IsTheActiveStackOrNothing) {
    EXPECT_EQ(nullptr, ActiveBSDStack());
    AcquireStack();
    EXPECT_EQ(ActiveStack(), ActiveBSDStack());
    ReleaseStack();
    EXPECT_EQ(nullptr, ActiveBSDStack());
}

}  // namespace
}  // namespace ko
