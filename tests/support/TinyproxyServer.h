// A real HTTP proxy for tests: tinyproxy in the foreground with tests/peers/tinyproxy.conf.in
// filled in for a free loopback port and a fresh temporary folder, stopped by its process id.
// It forwards plain requests (absolute form in, origin form out, with "Via: 1.1 ko-test-proxy")
// and opens CONNECT tunnels, to any port unless told otherwise.
//
//     if (auto why = TinyproxyServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
//     TinyproxyServer proxy({.Username = "alice", .Password = "s3cret"});
//     http.ProxyParams()->SetProxyServer("127.0.0.1");
//     http.ProxyParams()->SetProxyPort(proxy.Port());
#pragma once

#include <chrono>
#include <cstddef>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/PeerServer.h"

namespace ko::test {

class TinyproxyServer : public PeerServer {
public:
    struct Options {
        std::string Username{};  // with Password: Basic authentication ("407" without it)
        std::string Password{};
        bool RefuseConnect = false;  // every CONNECT is answered "403 Access violation"
    };

    /// Starts tinyproxy. Raises std::runtime_error, with its messages, when it does not start.
    TinyproxyServer() : TinyproxyServer(Options()) {}
    explicit TinyproxyServer(const Options& AOptions) : PeerServer("tinyproxy") {
        Start(Program(), [&](std::uint16_t APort) {
            WriteWholeFile(ConfigFile(), Config(APort, AOptions));
            return std::vector<std::string>{"-d", "-c", ConfigFile()};
        });
    }

    /// The installed tinyproxy, "" when there is none.
    static std::string Program() { return FindProgram("tinyproxy"); }
    /// Why tinyproxy tests cannot run here ("" when they can): for GTEST_SKIP.
    static std::string WhyUnavailable() {
        return Program().empty()
                   ? "tinyproxy is not installed (scripts/install-deps.sh installs tinyproxy-bin)"
                   : "";
    }

    std::string ConfigFile() const { return Folder() + "/tinyproxy.conf"; }
    /// tinyproxy's log: a "Connect (file descriptor N): 127.0.0.1" line per client connection
    /// and a "Request (file descriptor N): <request line>" line per request it read.
    std::string Log() const { return ReadWholeFile(Folder() + "/tinyproxy.log"); }

    /// The request lines tinyproxy received, in order, e.g. "GET http://127.0.0.1:80/ HTTP/1.1".
    std::vector<std::string> RequestLines() const {
        return LinesAfter("]: Request (file descriptor ");
    }
    /// How many client connections tinyproxy accepted.
    std::size_t Connections() const { return LinesAfter("]: Connect (file descriptor ").size(); }

    /// RequestLines() once there are at least Count: tinyproxy logs a request after reading it,
    /// on its own thread. Gives up after ten seconds and answers what there is.
    std::vector<std::string> AwaitRequestLines(std::size_t Count) const {
        return AwaitEntries(Count, [this] { return RequestLines(); });
    }

private:
    std::string Config(std::uint16_t APort, const Options& AOptions) const {
        std::string config = ReadPeerTemplate("tinyproxy.conf.in");
        std::string options;
        if (!AOptions.Username.empty())
            options += "BasicAuth " + AOptions.Username + " " + AOptions.Password + "\n";
        if (AOptions.RefuseConnect) options += "ConnectPort 0\n";
        ReplaceAll(config, "@OPTIONS@", options);
        ReplaceAll(config, "@FOLDER@", Folder());
        ReplaceAll(config, "@PORT@", std::to_string(APort));
        return config;
    }

    // What follows Marker up to the line end, for every log line holding it. The file
    // descriptor number and "): " come between the marker and the text.
    std::vector<std::string> LinesAfter(const std::string& Marker) const {
        std::vector<std::string> found;
        std::istringstream lines(Log());
        for (std::string line; std::getline(lines, line);) {
            std::size_t at = line.find(Marker);
            if (at == std::string::npos) continue;
            std::size_t text = line.find("): ", at + Marker.size());
            if (text != std::string::npos) found.push_back(line.substr(text + 3));
        }
        return found;
    }
};

}  // namespace ko::test
