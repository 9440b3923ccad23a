// A real SOCKS 5 server for tests: microsocks on a free loopback port, optionally asking for a
// user name and password (RFC 1929), stopped by its process id. It connects to whatever a
// client asks for, resolving names itself; no BIND, no UDP ASSOCIATE, no SOCKS 4.
//
//     if (auto why = MicrosocksServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
//     MicrosocksServer socks("alice", "s3cret");      // the proxy at 127.0.0.1:socks.Port()
//     socks.Targets();                                // {"localhost:8080"}: what clients asked
#pragma once

#include <chrono>
#include <cstddef>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/PeerServer.h"

namespace ko::test {

class MicrosocksServer : public PeerServer {
public:
    /// Starts microsocks; with a Username it takes only clients that authenticate with it and
    /// Password. Raises std::runtime_error, with its messages, when it does not start.
    explicit MicrosocksServer(const std::string& Username = {}, const std::string& Password = {})
        : PeerServer("microsocks") {
        Start(Program(), [&](std::uint16_t APort) {
            std::vector<std::string> arguments{"-i", "127.0.0.1", "-p", std::to_string(APort)};
            if (!Username.empty())
                arguments.insert(arguments.end(), {"-u", Username, "-P", Password});
            return arguments;
        });
    }

    /// The installed microsocks, "" when there is none.
    static std::string Program() { return FindProgram("microsocks"); }
    /// Why microsocks tests cannot run here ("" when they can): for GTEST_SKIP.
    static std::string WhyUnavailable() {
        return Program().empty()
                   ? "microsocks is not installed (scripts/install-deps.sh installs it)"
                   : "";
    }

    /// The "host:port" of every connection microsocks made for a client, as the client named
    /// it ("localhost:8080" for a name, "127.0.0.1:8080" for an address). A client refused its
    /// credentials, or whose target refused it, leaves none.
    std::vector<std::string> Targets() const {
        const std::string marker = ": connected to ";
        std::vector<std::string> targets;
        std::istringstream lines(Output());
        for (std::string line; std::getline(lines, line);) {
            std::size_t at = line.find(marker);
            if (at != std::string::npos) targets.push_back(line.substr(at + marker.size()));
        }
        return targets;
    }
    /// Targets() once there are at least Count: microsocks writes its line on the client's own
    /// thread. Gives up after ten seconds and answers what there is.
    std::vector<std::string> AwaitTargets(std::size_t Count) const {
        return AwaitEntries(Count, [this] { return Targets(); });
    }
};

}  // namespace ko::test
