// A real HTTP/1.0 server for tests: python3's http.server running tests/peers/
// close_delimited_server.py, which answers the files of DocRoot() without "Content-Length" and
// ends each body by closing the connection. Runs on a free loopback port; stopped by process id.
//
//     if (auto why = PythonHttpServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
//     PythonHttpServer python;
//     python.WriteDocument("a.bin", bytes);          // served as python.Url("/a.bin")
#pragma once

#include <string>
#include <vector>

#include "support/PeerServer.h"

namespace ko::test {

class PythonHttpServer : public PeerServer {
public:
    /// Starts the server. Raises std::runtime_error, with python's messages, when it does not
    /// start.
    PythonHttpServer() : PeerServer("python") {
        std::string script = (PeersDirectory() / "close_delimited_server.py").string();
        Start(Program(), [&](std::uint16_t APort) {
            return std::vector<std::string>{script, "--port", std::to_string(APort), "--root",
                                            DocRoot()};
        });
    }

    /// The installed python3, "" when there is none.
    static std::string Program() { return FindProgram("python3"); }
    /// Why these tests cannot run here ("" when they can): for GTEST_SKIP.
    static std::string WhyUnavailable() {
        return Program().empty() ? "python3 is not installed (scripts/install-deps.sh installs it)"
                                 : "";
    }
};

}  // namespace ko::test
