// Pieces the socket benchmarks share: running the registered benchmarks, the median of the rounds,
// a loopback server thread that sends a block of bytes as fast as it can and closes, a raw client
// connect, and a stream that discards what it is given.
#pragma once

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ko/net/KoIOHandlerStack.h"
#include "ko/net/KoTCPClient.h"
#include "ko/platform/Streams.h"

namespace bench {

/// Runs the benchmarks the command line selects; false when it holds an option Google Benchmark
/// does not know (already reported).
inline bool RunBenchmarks(int& argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return true;
}

/// The median of the rounds' figures; 0 for none.
inline double Median(std::vector<double> AValues) {
    if (AValues.empty()) return 0;
    std::sort(AValues.begin(), AValues.end());
    const std::size_t middle = AValues.size() / 2;
    return AValues.size() % 2 == 1 ? AValues[middle] : (AValues[middle - 1] + AValues[middle]) / 2;
}

/// ADefault, or the size (bytes or lines, as the benchmark counts) in the environment variable
/// KO_BENCH_SIZE, for profiling runs on a smaller size.
inline std::int64_t SizeFromEnvironment(std::int64_t ADefault) {
    const char* text = std::getenv("KO_BENCH_SIZE");
    return text != nullptr ? std::strtoll(text, nullptr, 10) : ADefault;
}

/// Accepts one connection on 127.0.0.1 (port chosen by the system), sends Total bytes cut from
/// Pattern (repeated), then closes. The destructor waits for the thread.
class TSendingServer {
public:
    TSendingServer(std::string APattern, std::int64_t ATotal)
        : pattern_(std::move(APattern)), total_(ATotal) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, Address(address), length) != 0 ||
            ::listen(listener_, 1) != 0 || ::getsockname(listener_, Address(address), &length) != 0)
            throw std::runtime_error(std::string("server: ") + std::strerror(errno));
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~TSendingServer() {
        thread_.join();
        ::close(listener_);
    }
    TSendingServer(const TSendingServer&) = delete;
    TSendingServer& operator=(const TSendingServer&) = delete;

    int Port() const { return port_; }

private:
    static sockaddr* Address(sockaddr_in& AAddress) {
        return reinterpret_cast<sockaddr*>(&AAddress);
    }

    void Serve() {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        std::int64_t left = total_;
        std::size_t offset = 0;
        while (left > 0) {
            const std::size_t piece =
                static_cast<std::size_t>(std::min<std::int64_t>(left, pattern_.size() - offset));
            const ssize_t sent = ::send(connection, pattern_.data() + offset, piece, MSG_NOSIGNAL);
            if (sent <= 0) break;
            left -= sent;
            offset = (offset + static_cast<std::size_t>(sent)) % pattern_.size();
        }
        ::close(connection);
    }

    std::string pattern_;
    std::int64_t total_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

/// A blocking TCP socket connected to 127.0.0.1:APort; throws on failure.
inline int ConnectRaw(int APort) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(APort));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    return fd;
}

/// Attaches AHandler to AClient and connects them to the loopback server on APort.
inline void ConnectClient(ko::TKoTCPClient& AClient, ko::TKoIOHandlerStack& AHandler, int APort) {
    AClient.SetIOHandler(&AHandler);
    AClient.SetHost("127.0.0.1");
    AClient.SetPort(APort);
    AClient.ConnectToServer();
}

}  // namespace bench
