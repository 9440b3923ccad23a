// A real SOCKS 4 and 5 server for tests: Dante's sockd in the foreground with
// tests/peers/sockd.conf.in filled in for a free loopback port and a fresh temporary folder,
// stopped by its process id. No authentication; CONNECT, BIND and UDP ASSOCIATE for clients and
// targets on 127.0.0.0/8, all on 127.0.0.1, so a BIND or UDP ASSOCIATE reply announces
// 127.0.0.1. No SOCKS 4A: a SOCKS 4 request for a name is refused (91).
//
//     if (auto why = DanteServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
//     DanteServer dante;                             // the proxy at 127.0.0.1:dante.Port()
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/PeerServer.h"

namespace ko::test {

class DanteServer : public PeerServer {
public:
    /// Starts sockd. Raises std::runtime_error, with its messages, when it does not start.
    DanteServer() : PeerServer("sockd") {
        Start(Program(), [&](std::uint16_t APort) {
            WriteWholeFile(ConfigFile(), Config(APort));
            // Without -p, sockd writes /var/run/danted.pid, which a system sockd may own.
            return std::vector<std::string>{"-f", ConfigFile(), "-p", Folder() + "/sockd.pid"};
        });
    }

    /// The installed sockd (Debian names it danted), "" when there is none.
    static std::string Program() {
        std::string program = FindProgram("sockd");
        return program.empty() ? FindProgram("danted") : program;
    }
    /// Why Dante tests cannot run here ("" when they can): for GTEST_SKIP.
    static std::string WhyUnavailable() {
        return Program().empty()
                   ? "sockd is not installed (scripts/install-deps.sh installs dante-server)"
                   : "";
    }

    std::string ConfigFile() const { return Folder() + "/sockd.conf"; }
    /// sockd's log (Output() has it too): a "pass(1): tcp/connect [: <client> <proxy> ->
    /// <own end> <target>" line (or tcp/bind, udp/udpassociate) when a request is granted, and
    /// a "]:" line when it ends, with the byte counts and why it ended, such as "remote peer
    /// error (Connection refused)". Addresses are written "127.0.0.1.<port>".
    std::string Log() const { return ReadWholeFile(Folder() + "/sockd.log"); }

private:
    std::string Config(std::uint16_t APort) const {
        std::string config = ReadPeerTemplate("sockd.conf.in");
        ReplaceAll(config, "@USER@", UserName());
        ReplaceAll(config, "@FOLDER@", Folder());
        ReplaceAll(config, "@PORT@", std::to_string(APort));
        return config;
    }

    static std::string UserName() {
        const passwd* user = ::getpwuid(::geteuid());
        if (user == nullptr)
            throw std::runtime_error("no user name for uid " + std::to_string(::geteuid()));
        return user->pw_name;
    }
};

}  // namespace ko::test
