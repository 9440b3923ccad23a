// A plain TCP client socket on loopback for tests: it stands for a program that is not ours (the
// far side of a SOCKS bind, a client of a test server) and is driven with the system's sockets
// alone.
//
//     LoopbackClient client(server.Port());          // connected to 127.0.0.1:<port>
//     client.Send("hello");
//     client.Receive(5);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/LoopbackServer.h"
#include "support/TestSockets.h"

namespace ko::test {

class LoopbackClient {
public:
    /// Connects to Port on the loopback address of Version; each receive and send gives up after
    /// five seconds.
    explicit LoopbackClient(std::uint16_t Port, TKoIPVersion Version = Ko_IPv4)
        : fd_(OpenSocket(detail::Family(Version), SOCK_STREAM)) {
        SetTransferTimeouts(fd_, 5);
        detail::TLoopbackAddress address(Version, Port);
        connected_ = ::connect(fd_, address.Address(), address.Length) == 0;
    }
    ~LoopbackClient() { detail::CloseFd(fd_); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool Connected() const { return connected_; }
    /// Whether all of Bytes went out.
    bool Send(const std::string& Bytes) {
        return SendBytes(fd_, Bytes.data(), Bytes.size()) == static_cast<long>(Bytes.size());
    }
    /// Count bytes, or fewer when the peer ends, fails or stays silent.
    std::string Receive(std::size_t Count) {
        std::string bytes(Count, '\0');
        std::size_t have = 0;
        while (have < Count) {
            long got = ReceiveBytes(fd_, bytes.data() + have, Count - have);
            if (got <= 0) break;
            have += static_cast<std::size_t>(got);
        }
        bytes.resize(have);
        return bytes;
    }
    /// The port the system gave this end.
    std::uint16_t LocalPort() const { return detail::LocalPort(fd_); }

private:
    TTestSocket fd_;
    bool connected_ = false;
};

}  // namespace ko::test
