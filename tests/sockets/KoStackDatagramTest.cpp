// A datagram received with what the system tells of it besides its bytes: the sender, the
// address it was sent to, the interface and the hop limit (recvmsg on Linux, WSARecvMsg and its
// control messages on Windows).
#include <gtest/gtest.h>

#include <string>

#include "ko/sockets/KoStackBSDBase.h"
#include "sockets/StackTestSupport.h"

namespace ko {
namespace {

using test::ScopedSocket;
using StackDatagramTest = test::StackTest;

TEST_F(StackDatagramTest, ArrivesWithItsSenderDestinationAndHopLimit) {
    ScopedSocket receiver(Stack().CreateSocket(SOCK_DGRAM, 0, Ko_IPv4));
    ScopedSocket sender(Stack().CreateSocket(SOCK_DGRAM, 0, Ko_IPv4));
    Stack().BindToAddress(receiver, "", 0);
    std::string ip;
    std::int32_t port = 0;
    Stack().QueryLocalEndpoint(receiver, ip, port);
    Stack().SendDatagram(sender, TBytes{'i', 'n', 'f', 'o'}, "127.0.0.1", port);

    TBytes buffer(16);
    TKoPacketInfo info;
    ASSERT_EQ(4, Stack().ReceiveDatagramInfo(receiver, buffer, Ko_IPv4, info));
    EXPECT_EQ("info", std::string(buffer.begin(), buffer.begin() + 4));
    EXPECT_EQ("127.0.0.1", info.SourceIP);
    Stack().QueryLocalEndpoint(sender, ip, port);
    EXPECT_EQ(port, info.SourcePort);
    EXPECT_EQ("127.0.0.1", info.DestinationIP);
    EXPECT_NE(0u, info.InterfaceIndex);
    EXPECT_NE(0, info.HopLimit);
}

}  // namespace
}  // namespace ko
