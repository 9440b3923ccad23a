// A UDP echo server for the tests of UDP through a SOCKS 5 relay: a socket on a free
// 127.0.0.1 port, served by a thread of the test, that sends each datagram back unchanged to
// whoever sent it and notes the sender, so a test can tell the relay's address from its own.
//
//     UdpEchoServer echo;                             // datagrams to 127.0.0.1:echo.Port()
//     echo.Senders();                                 // {"127.0.0.1:40123"}
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSockets.h"

namespace ko::test {

class UdpEchoServer {
public:
    /// Binds the socket and starts echoing. Raises std::runtime_error when it cannot bind.
    UdpEchoServer() {
        fd_ = OpenSocket(AF_INET, SOCK_DGRAM);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ == NoTestSocket ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::string why = SocketErrorText(LastSocketError());
            if (fd_ != NoTestSocket) CloseSocket(fd_);
            throw std::runtime_error("UDP echo server on 127.0.0.1: " + why);
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }

    ~UdpEchoServer() {
        stop_ = true;
        thread_.join();
        CloseSocket(fd_);
    }

    UdpEchoServer(const UdpEchoServer&) = delete;
    UdpEchoServer& operator=(const UdpEchoServer&) = delete;

    std::uint16_t Port() const { return port_; }

    /// "address:port" of the sender of every datagram echoed so far, in order.
    std::vector<std::string> Senders() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return senders_;
    }

private:
    void Serve() {
        // The largest UDP payload, so no datagram is cut short.
        std::vector<char> buffer(65535);
        TPollEntry wanted{fd_, POLLIN, 0};
        while (!stop_) {
            // A short wait, so the destructor's stop is seen soon.
            if (PollSockets(&wanted, 1, 50) <= 0) continue;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            long got = ReceiveDatagramNow(fd_, buffer.data(), buffer.size(),
                                          reinterpret_cast<sockaddr*>(&from), &length);
            if (got < 0) continue;
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            {
                // Noted before the echo leaves, so a test holding the echo finds its sender.
                std::lock_guard<std::mutex> lock(mutex_);
                senders_.push_back(std::string(text) + ":" + std::to_string(ntohs(from.sin_port)));
            }
            SendDatagram(fd_, buffer.data(), static_cast<std::size_t>(got),
                         reinterpret_cast<sockaddr*>(&from), length);
        }
    }

    TTestSocket fd_ = NoTestSocket;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> senders_;
};

}  // namespace ko::test
