// Name lookups that never leave this machine. Tests of names that do not resolve would otherwise
// query the system's name server; this scope points the calling thread at a tiny responder on a
// loopback address that answers every query "no such name".
//
// How: the calling thread moves into a private mount namespace in which /etc/resolv.conf is a
// temporary file naming the responder; the C library notices the changed file on its next
// lookup. Needs the right to make mount namespaces (root); without it Ready() is false and the
// test skips with Why().
//
// Windows has no such scope: its name lookups (wine's, too) read the system's configuration of
// the whole machine, and no process can point its own at another server. There Ready() is
// false and every such test skips.
#pragma once

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32

namespace ko::test {

class ScopedLocalResolver {
public:
    bool Ready() const { return false; }
    const std::string& Why() const { return why_; }
    bool UseHosts(const std::string&) { return false; }

private:
    std::string why_ = "Windows cannot point one process's name lookups at a local responder";
};

}  // namespace ko::test

#else

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace ko::test {

class ScopedLocalResolver {
public:
    ScopedLocalResolver() {
        if (!StartResponder()) return;
        if (!EnterPrivateResolverConfig()) return;
        ready_ = true;
    }

    ~ScopedLocalResolver() {
        if (originalNamespace_ >= 0) {
            setns(originalNamespace_, CLONE_NEWNS);
            close(originalNamespace_);
        }
        if (!configFile_.empty()) unlink(configFile_.c_str());
        if (!hostsFile_.empty()) unlink(hostsFile_.c_str());
        if (server_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] ssize_t written = write(stop_, &one, sizeof one);
            server_.join();
        }
        if (socket_ >= 0) close(socket_);
        if (stop_ >= 0) close(stop_);
    }

    ScopedLocalResolver(const ScopedLocalResolver&) = delete;
    ScopedLocalResolver& operator=(const ScopedLocalResolver&) = delete;

    bool Ready() const { return ready_; }
    const std::string& Why() const { return why_; }

    /// Makes /etc/hosts, within this scope, the text AHosts ("127.0.0.1 dual.test\n::1
    /// dual.test\n"), so a name can have exactly the addresses a test needs. False (with Why)
    /// when it cannot.
    bool UseHosts(const std::string& AHosts) {
        if (!ready_) return false;
        char path[] = "/tmp/ko-hosts-XXXXXX";
        const int file = mkstemp(path);
        if (file < 0) return Fail("mkstemp");
        hostsFile_ = path;
        const bool written =
            write(file, AHosts.data(), AHosts.size()) == static_cast<ssize_t>(AHosts.size());
        close(file);
        if (!written) return Fail("write the hosts file");
        if (mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            return Fail("bind the hosts file");
        return true;
    }

private:
    bool Fail(const std::string& step) {
        why_ = step + ": " + std::strerror(errno);
        return false;
    }

    bool StartResponder() {
        socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (socket_ < 0) return Fail("socket");
        // Any 127.x address is this machine. Test programs run side by side, each with its own
        // responder on port 53, so each looks for an address of its own.
        const unsigned start = static_cast<unsigned>(getpid());
        for (unsigned attempt = 0; attempt < 256; ++attempt) {
            const unsigned n = (start + attempt) % 65000 + 1;
            address_ = "127.83." + std::to_string(n / 256) + "." + std::to_string(n % 256);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(53);
            inet_pton(AF_INET, address_.c_str(), &address.sin_addr);
            if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
            if (errno != EADDRINUSE || attempt == 255) return Fail("bind a responder to port 53");
        }
        stop_ = eventfd(0, EFD_CLOEXEC);
        if (stop_ < 0) return Fail("eventfd");
        server_ = std::thread([this] { Serve(); });
        return true;
    }

    bool EnterPrivateResolverConfig() {
        char path[] = "/tmp/ko-resolv-XXXXXX";
        const int file = mkstemp(path);
        if (file < 0) return Fail("mkstemp");
        configFile_ = path;
        const std::string config = "nameserver " + address_ + "\noptions attempts:1 timeout:2\n";
        const bool written =
            write(file, config.data(), config.size()) == static_cast<ssize_t>(config.size());
        close(file);
        if (!written) return Fail("write the resolver configuration");

        originalNamespace_ = open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
        if (originalNamespace_ < 0) return Fail("open the mount namespace");
        if (unshare(CLONE_NEWNS) != 0) return Fail("unshare the mount namespace");
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return Fail("make the mounts private");
        if (mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
            return Fail("bind the resolver configuration");
        return true;
    }

    void Serve() {
        pollfd waits[2] = {{socket_, POLLIN, 0}, {stop_, POLLIN, 0}};
        while (poll(waits, 2, 10000) >= 0 && !(waits[1].revents & POLLIN)) {
            if (waits[0].revents & POLLIN) AnswerOne();
        }
    }

    // Answers a query with its own header and question, flagged as a response with the
    // result "no such name" and no records.
    void AnswerOne() {
        std::uint8_t packet[512];
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        const ssize_t length = recvfrom(socket_, packet, sizeof packet, 0,
                                        reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (length < 12) return;
        std::size_t end = 12;
        while (end < static_cast<std::size_t>(length) && packet[end] != 0) end += packet[end] + 1;
        end += 1 + 4;  // the root label, then type and class
        if (end > static_cast<std::size_t>(length)) return;
        packet[2] = static_cast<std::uint8_t>((packet[2] & 0x79) | 0x80);  // response, same opcode
        packet[3] = 0x83;                                                  // recursion, no name
        std::memset(packet + 6, 0, 6);  // no answer, authority or additional records
        sendto(socket_, packet, end, 0, reinterpret_cast<sockaddr*>(&peer), peerLength);
    }

    bool ready_ = false;
    std::string why_;
    std::string address_;
    int socket_ = -1;
    int stop_ = -1;
    int originalNamespace_ = -1;
    std::string configFile_;
    std::string hostsFile_;
    std::thread server_;
};

}  // namespace ko::test

#endif

/// Declares a ScopedLocalResolver named Name for the rest of the test, or skips the test when
/// this machine does not allow it.
#define KO_LOCAL_RESOLVER_OR_SKIP(Name)   \
    ::ko::test::ScopedLocalResolver Name; \
    if (!Name.Ready()) GTEST_SKIP() << "no local resolver: " << Name.Why()
