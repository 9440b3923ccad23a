// A real HTTP/1.1 server for tests that answers each request with what it received: python3
// running tests/peers/echo_server.py on a free loopback port, stopped by process id.
//
//     EchoHttpServer echo;
//     session.Send({.method = "POST", .url = echo.Url("/api"), .body = "x"}).body
//         // "POST /api HTTP/1.1\nHost: ...\n...\n\nx"
//     echo.Url("/status/404")                        // answered 404, with the same echo
#pragma once

#include <string>
#include <vector>

#include "support/PeerServer.h"

namespace ko::test {

class EchoHttpServer : public PeerServer {
public:
    /// Starts the server. Raises std::runtime_error, with python's messages, when it does not
    /// start.
    EchoHttpServer() : PeerServer("echo") {
        const std::string script = (PeersDirectory() / "echo_server.py").string();
        Start(Program(), [&](std::uint16_t APort) {
            return std::vector<std::string>{script, "--port", std::to_string(APort)};
        });
    }

    static std::string Program() { return FindProgram("python3"); }
    /// Why these tests cannot run here ("" when they can): for GTEST_SKIP.
    static std::string WhyUnavailable() {
        return Program().empty() ? "python3 is not installed (scripts/install-deps.sh installs it)"
                                 : "";
    }
};

}  // namespace ko::test
