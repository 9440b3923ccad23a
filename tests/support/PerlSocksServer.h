// A real SOCKS 4, 4A and 5 server for tests: tests/peers/socks_server.pl (IO::Socket::Socks in
// server mode) on a free loopback port, stopped by its process id. No authentication; CONNECT
// only (BIND and UDP ASSOCIATE are answered as not supported). Names, from SOCKS 4A or a SOCKS 5
// domain address, are resolved by the server, and each request is logged as the client sent
// it, so a test can tell a name from an address the client resolved itself.
//
//     if (auto why = PerlSocksServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
//     PerlSocksServer socks;                          // the proxy at 127.0.0.1:socks.Port()
//     socks.Requests().at(0).Host;                    // "localhost", when sent as a name
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/PeerServer.h"

namespace ko::test {

class PerlSocksServer : public PeerServer {
public:
    /// One request, as the client sent it.
    struct Request {
        int Version = 0;      // 4 (SOCKS 4 and 4A) or 5
        std::string Command;  // "connect", "bind", "udpassociate", or the number sent
        std::string Type;     // "ipv4", "ipv6" or "name" (SOCKS 4A, SOCKS 5 domain)
        std::string Host;     // the address or the name, untouched
        std::uint16_t Port = 0;
    };

    /// Starts the server. Raises std::runtime_error, with perl's messages, when it does not
    /// start.
    PerlSocksServer() : PeerServer("perl-socks") {
        std::string script = (PeersDirectory() / "socks_server.pl").string();
        Start(Program(), [&](std::uint16_t APort) {
            return std::vector<std::string>{script, std::to_string(APort), Folder()};
        });
    }

    /// The installed perl, "" when there is none.
    static std::string Program() { return FindProgram("perl"); }
    /// Why these tests cannot run here ("" when they can): for GTEST_SKIP.
    static std::string WhyUnavailable() {
        if (Program().empty()) return "perl is not installed";
        static const bool hasModule = HasSocksModule();
        return hasModule ? ""
                         : "perl has no IO::Socket::Socks (scripts/install-deps.sh installs "
                           "libio-socket-socks-perl)";
    }

    /// One "VERSION COMMAND TYPE HOST PORT" line per request, e.g.
    /// "4 connect name localhost 8080". The server writes a request's line before it answers
    /// it, so once a client holds the reply its line is here.
    std::string RequestLog() const { return ReadWholeFile(Folder() + "/requests.log"); }
    /// The lines of RequestLog(), read.
    std::vector<Request> Requests() const {
        std::vector<Request> requests;
        std::istringstream lines(RequestLog());
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            Request request;
            fields >> request.Version >> request.Command >> request.Type >> request.Host >>
                request.Port;
            if (fields) requests.push_back(request);
        }
        return requests;
    }

private:
    static bool HasSocksModule() {
        ChildProcess check(Program(), {"-MIO::Socket::Socks", "-e", "1"}, "/dev/null");
        return check.WaitForExit(10000) == "exit code 0";
    }
};

}  // namespace ko::test
