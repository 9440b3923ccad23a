// The UDP echo server of the SOCKS relay tests, proven with a plain socket of the system: the
// relay tests tell the relay's address from their own by what it notes.
#include "support/UdpEchoServer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/LoopbackServer.h"
#include "support/TestSockets.h"

namespace ko::test {
namespace {

TEST(UdpEchoServerTest, SendsEachDatagramBackToItsSender) {
    UdpEchoServer echo;
    TTestSocket fd = OpenSocket(AF_INET, SOCK_DGRAM);
    ASSERT_NE(fd, NoTestSocket);
    const detail::TLoopbackAddress self(Ko_IPv4, 0);
    ASSERT_EQ(::bind(fd, self.Address(), self.Length), 0);
    const std::uint16_t selfPort = detail::LocalPort(fd);

    const std::string datagram("a datagram\0with a zero", 22);
    const detail::TLoopbackAddress to(Ko_IPv4, echo.Port());
    ASSERT_EQ(SendDatagram(fd, datagram.data(), datagram.size(), to.Address(), to.Length),
              static_cast<long>(datagram.size()));
    std::string back(100, '\0');
    sockaddr_in from{};
    socklen_t length = sizeof from;
    TPollEntry arrived{fd, POLLIN, 0};
    long got = PollSockets(&arrived, 1, 5000) == 1
                   ? ReceiveDatagramNow(fd, back.data(), back.size(),
                                        reinterpret_cast<sockaddr*>(&from), &length)
                   : -1;
    CloseSocket(fd);
    back.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    EXPECT_EQ(back, datagram);
    EXPECT_EQ(ntohs(from.sin_port), echo.Port());
    EXPECT_EQ(echo.Senders(), std::vector<std::string>{"127.0.0.1:" + std::to_string(selfPort)});
}

}  // namespace
}  // namespace ko::test
