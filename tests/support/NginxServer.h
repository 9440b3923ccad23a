// A real nginx for tests: tests/peers/nginx.conf.in filled in for a free loopback port and a
// fresh temporary folder, run in the foreground as one process and stopped by its process id.
//
//     if (auto why = NginxServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
//     NginxServer nginx("location /hello { return 200 \"hi\"; }");
//     nginx.WriteDocument("a.txt", "abc");          // served as nginx.Url("/a.txt")
#pragma once

#include <string>
#include <vector>

#include "support/PeerServer.h"

namespace ko::test {

class NginxServer : public PeerServer {
public:
    /// Starts nginx with ServerDirectives inside its server block (locations) and HttpDirectives
    /// inside its http block; both may name @FOLDER@ and @PORT@, which become Folder() and
    /// Port(). Raises std::runtime_error, with nginx's messages, when the config
    /// is refused or the server does not start.
    explicit NginxServer(const std::string& ServerDirectives = {},
                         const std::string& HttpDirectives = {})
        : PeerServer("nginx") {
        std::filesystem::create_directories(Folder() + "/temp");
        Start(Program(), [&](std::uint16_t APort) {
            WriteWholeFile(ConfigFile(), Config(APort, ServerDirectives, HttpDirectives));
            return std::vector<std::string>{"-p", Folder(),    "-e", Folder() + "/error.log",
                                            "-c", ConfigFile()};
        });
    }

    /// The installed nginx, "" when there is none.
    static std::string Program() { return FindProgram("nginx"); }
    /// Why nginx tests cannot run here ("" when they can): for GTEST_SKIP.
    static std::string WhyUnavailable() {
        return Program().empty() ? "nginx is not installed (scripts/install-deps.sh installs it)"
                                 : "";
    }

    std::string ConfigFile() const { return Folder() + "/nginx.conf"; }
    /// One line per request in nginx's "combined" format, unless a test's log_format says
    /// otherwise. nginx writes a line when a request ends.
    std::string AccessLog() const { return ReadWholeFile(Folder() + "/access.log"); }
    std::string ErrorLog() const { return ReadWholeFile(Folder() + "/error.log"); }

private:
    std::string Config(std::uint16_t APort, const std::string& ServerDirectives,
                       const std::string& HttpDirectives) const {
        std::string config = ReadWholeFile(PeersDirectory() / "nginx.conf.in");
        if (config.empty())
            throw std::runtime_error("missing " + (PeersDirectory() / "nginx.conf.in").string());
        ReplaceAll(config, "@HTTP@", HttpDirectives);
        ReplaceAll(config, "@SERVER@", ServerDirectives);
        ReplaceAll(config, "@FOLDER@", Folder());
        ReplaceAll(config, "@PORT@", std::to_string(APort));
        return config;
    }

    static void ReplaceAll(std::string& Text, const std::string& Name, const std::string& Value) {
        for (std::size_t at = Text.find(Name); at != std::string::npos;
             at = Text.find(Name, at + Value.size()))
            Text.replace(at, Name.size(), Value);
    }
};

}  // namespace ko::test
